"""Fixtures of the distribution tests: the two wheels, fresh virtual environments and our test data server.

The wheels are taken from KELVANE_WHEEL_DIR (default build-wheel/dist), where scripts/test.sh builds them:

    /usr/bin/python3 -m pip wheel --no-build-isolation --no-deps -w build-wheel/dist .
    /usr/bin/python3 module/wheel/windows_wheel.py build-win/python/abi3/kelvane.pyd -d build-wheel/dist

KELVANE_ZERO_BACKOFF, when set, is preloaded into the interpreters that run requests which fail on purpose (the
README's examples), so that the engine's back-off delays are 0.
"""

import os
import pathlib
import subprocess
import sys
import tomllib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "module" / "python"))

from server_fixtures import data_server_process  # noqa: E402,F401  (our test data server, one per test file)

VERSION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
WHEEL_NAMES = {
    "linux": f"kelvane-{VERSION}-cp311-abi3-linux_x86_64.whl",
    "windows": f"kelvane-{VERSION}-cp311-abi3-win_amd64.whl",
}


def run(*command, **kwargs):
    """Runs a command; on failure the assertion shows its output."""
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{command} failed:\n{result.stdout}\n{result.stderr}"
    return result


class Venv:
    """A fresh virtual environment of Debian's interpreter."""

    def __init__(self, path, system_site_packages):
        options = ["--system-site-packages"] if system_site_packages else []
        run("/usr/bin/python3", "-m", "venv", *options, path)
        self.path = path
        self.python = path / "bin" / "python"
        self.pip = [self.python, "-m", "pip", "--disable-pip-version-check", "--no-input"]

    def install(self, *what, cwd):
        return run(*self.pip, "install", "--no-index", *what, cwd=cwd)


@pytest.fixture(scope="session")
def wheels():
    folder = pathlib.Path(os.environ.get("KELVANE_WHEEL_DIR", ROOT / "build-wheel" / "dist"))
    found = {kind: folder / name for kind, name in WHEEL_NAMES.items()}
    missing = [str(path) for path in found.values() if not path.is_file()]
    if missing:
        pytest.fail(f"wheels not built: {', '.join(missing)} (see {__file__})")
    return found


@pytest.fixture(scope="session")
def checkout_venv(tmp_path_factory):
    """A virtual environment with the module installed as the README says: pip install --no-build-isolation ."""
    venv = Venv(tmp_path_factory.mktemp("checkout") / "venv", system_site_packages=True)
    venv.install("--no-build-isolation", ROOT, cwd=venv.path)
    return venv


@pytest.fixture
def outside(tmp_path):
    """A working folder outside the source tree, so that nothing of the checkout can be imported by accident."""
    assert ROOT not in tmp_path.parents
    return tmp_path


def zero_backoff_env():
    env = dict(os.environ)
    if os.environ.get("KELVANE_ZERO_BACKOFF"):
        env["LD_PRELOAD"] = os.environ["KELVANE_ZERO_BACKOFF"]
    return env
