"""Installing the module: from a checkout as the README says, and from the wheel file into a plain virtual
environment; either way it imports from outside the source tree and runs a request against our data server."""

import os
import pathlib
import re
import subprocess

from distribution_util import ROOT, Venv, run

REQUEST = """
import sys, kelvane
client = kelvane.init("127.0.0.1", int(sys.argv[1]), socket_timeout=5)
assert client.set("install", "k", {"v": [1, "two"]}).do() is True
print(kelvane.__file__)
print(client.get("install", "k").do())
"""


def check_installed(venv, folder, port):
    result = run(venv.python, "-c", REQUEST, port, cwd=folder)
    module_file, reply = result.stdout.splitlines()
    parts = pathlib.Path(module_file).relative_to(venv.path).parts  # lib/python3.X/site-packages/kelvane.abi3.so
    assert (parts[0], parts[2:]) == ("lib", ("site-packages", "kelvane.abi3.so"))
    assert reply == "{'v': [1, 'two']}"


def test_pip_install_from_the_checkout(checkout_venv, data_server_process, outside):
    check_installed(checkout_venv, outside, data_server_process.port)


def test_wheel_in_a_plain_virtual_environment(wheels, data_server_process, outside):
    venv = Venv(outside / "venv", system_site_packages=False)
    venv.install(wheels["linux"], cwd=outside)
    check_installed(venv, outside, data_server_process.port)
    listed = run(*venv.pip, "show", "--files", "kelvane", cwd=outside).stdout
    assert "kelvane-stubs/__init__.pyi" in listed and "kelvane.pyi" in listed
    assert ROOT.as_posix() not in listed


def built_setting(name):
    """The value of a build setting in the header that CMake generated for pip's last build."""
    headers = list(ROOT.glob("build-wheel/temp.*/cmake/module/generated/kelvane_build_settings.hpp"))
    assert len(headers) == 1, headers
    return re.search(rf'#define {name} "(.*)"', headers[0].read_text())[1]


def test_build_settings_reach_cmake(checkout_venv, outside):
    def build(*options, env=None):
        return subprocess.run(
            [*map(str, checkout_venv.pip), "wheel", "--no-index", "--no-build-isolation", "--no-deps",
             "-w", str(outside), *options, str(ROOT)],
            cwd=outside, capture_output=True, text=True, env={**os.environ, **(env or {})})

    for options, env, expected in [
        (["--config-settings", "KELVANE_RD_PASSWORD=Settings1"], None, "Settings1"),
        ([], {"KELVANE_RD_PASSWORD": "Environment2"}, "Environment2"),
        ([], None, ""),  # a setting left out is not kept from the build before
    ]:
        result = build(*options, env=env)
        assert result.returncode == 0, result.stdout + result.stderr
        assert built_setting("KELVANE_RD_PASSWORD") == expected

    wrong = build("--config-settings", "KELVANE_RD_PASWORD=x")
    assert wrong.returncode != 0 and "unknown build setting KELVANE_RD_PASWORD" in wrong.stdout + wrong.stderr
    refused = build(env={"KELVANE_RD_PASSWORD": "not-letters"})  # CMake's own check of the password
    assert refused.returncode != 0
    assert "KELVANE_RD_PASSWORD must be ASCII letters and digits" in refused.stdout + refused.stderr
