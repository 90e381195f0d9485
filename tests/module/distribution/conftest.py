"""Fixtures of the distribution tests: the two wheels, a virtual environment set up as the README says, and our test
data server.

The wheels are taken from KELVANE_WHEEL_DIR (default build-wheel/dist), where scripts/test.sh builds them:

    /usr/bin/python3 -m pip wheel --no-build-isolation --no-deps -w build-wheel/dist .
    /usr/bin/python3 module/wheel/windows_wheel.py build-win/python/abi3/kelvane.pyd -d build-wheel/dist
"""

import os
import pathlib
import sys

import pytest

from distribution_util import ROOT, VERSION, Venv

sys.path.insert(0, str(ROOT / "tests" / "module" / "python"))

from server_fixtures import data_server_process  # noqa: E402,F401  (our test data server, one per test file)

WHEEL_NAMES = {
    "linux": f"kelvane-{VERSION}-cp311-abi3-linux_x86_64.whl",
    "windows": f"kelvane-{VERSION}-cp311-abi3-win_amd64.whl",
}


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

