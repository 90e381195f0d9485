"""Puts one built variant of the module on sys.path before any test imports it.

KELVANE_BUILD_DIR names the build tree (default: build/ at the top of the repository) and KELVANE_VARIANT the
variant: "abi3" (the stable-ABI build, the default) or "ft" (the free-threaded variant).
"""

import os
import pathlib
import sys

_root = pathlib.Path(__file__).resolve().parents[3]
_build = pathlib.Path(os.environ.get("KELVANE_BUILD_DIR", _root / "build"))
_variant = os.environ.get("KELVANE_VARIANT", "abi3")
_module_dir = _build / "python" / _variant

if not _module_dir.is_dir():
    raise RuntimeError(f"no built module at {_module_dir}: build first (scripts/test.sh does)")
sys.path.insert(0, str(_module_dir))


def pytest_report_header(config):
    return f"kelvane variant: {_variant} ({_module_dir})"
