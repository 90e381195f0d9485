"""Installing the module: from a checkout as the README says, and from the wheel file into a plain virtual
environment; either way it imports from outside the source tree and runs a request against our data server."""

import pathlib

from conftest import ROOT, Venv, run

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


def test_pip_install_from_the_checkout(checkout_venv, data_server, outside):
    check_installed(checkout_venv, outside, data_server.port)


def test_wheel_in_a_plain_virtual_environment(wheels, data_server, outside):
    venv = Venv(outside / "venv", system_site_packages=False)
    venv.install(wheels["linux"], cwd=outside)
    check_installed(venv, outside, data_server.port)
    listed = run(*venv.pip, "show", "--files", "kelvane", cwd=outside).stdout
    assert "kelvane-stubs/__init__.pyi" in listed and "kelvane.pyi" in listed
    assert ROOT.as_posix() not in listed
