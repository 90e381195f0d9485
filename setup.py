"""Builds the wheel of the extension module through the project's CMake build; see pyproject.toml.

Only the stable-ABI module target is built (no tests, no sync program), in build-wheel/ so that a repeated
`pip install` rebuilds only what changed. Build settings come from the environment (KELVANE_RD_PASSWORD, or pip's
--config-settings through the in-tree backend); CMAKE_BUILD_PARALLEL_LEVEL bounds the build's jobs.
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
STUB = ROOT / "module" / "kelvane.pyi"
sys.path.insert(0, str(ROOT / "module" / "wheel"))

from kelvane_build_backend import BUILD_SETTINGS  # noqa: E402


class CMakeExtension(Extension):
    """An extension that CMake builds: `target` makes `built`, a path inside the CMake build folder."""

    def __init__(self, name, target, built):
        super().__init__(name, sources=[], py_limited_api=True)
        self.target = target
        self.built = built


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        # Every setting is passed, the empty ones too, so that one left out now does not linger in the CMake cache.
        settings = [f"-D{name}={os.environ.get(name, '')}" for name in BUILD_SETTINGS]
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(cmake_dir), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DKELVANE_TESTS=OFF", "-DKELVANE_SYNC=OFF", "-DKELVANE_PYTHON_MODULE=ON", "-DKELVANE_FT_PYTHON=",
             *settings],
            check=True)
        subprocess.run(["cmake", "--build", str(cmake_dir), "--target", ext.target], check=True)
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(cmake_dir / ext.built, destination)
        # The type stub travels beside the module, where editors look for it, and as the stub-only package
        # kelvane-stubs, the form in which type checkers (mypy) find the stub of a single-module distribution.
        for stub in (destination.parent / STUB.name, destination.parent / "kelvane-stubs" / "__init__.pyi"):
            stub.parent.mkdir(exist_ok=True)
            shutil.copyfile(STUB, stub)


setup(
    packages=[],  # the wheel holds the module and its stub, nothing else of the checkout
    py_modules=[],
    ext_modules=[CMakeExtension("kelvane", "kelvane_abi3", "python/abi3/kelvane.abi3.so")],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": "build-wheel"},
        # The module uses the stable ABI of CPython 3.11 (Py_LIMITED_API 0x030B0000): one wheel for 3.11 and later.
        "bdist_wheel": {"py_limited_api": "cp311"},
    },
)
