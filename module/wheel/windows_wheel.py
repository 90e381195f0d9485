#!/usr/bin/python3
"""Packs the cross-built Windows module into kelvane-<version>-cp311-abi3-win_amd64.whl.

    windows_wheel.py PYD [-d OUTDIR] [--strip STRIP]

PYD is the stable-ABI kelvane.pyd of the Windows cross build (build-win/python/abi3/kelvane.pyd). The wheel holds it
without its debug information, and the type stub, laid out as in the Linux wheel and with the same metadata: METADATA
comes from the project's own build backend, and `wheel pack` writes the RECORD. Prints the wheel's path.
"""

import argparse
import contextlib
import io
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "module" / "kelvane.pyi"
TAG = "cp311-abi3-win_amd64"  # the stable ABI of CPython 3.11 (Py_LIMITED_API 0x030B0000), 64-bit Windows


def check_pyd(path):
    """Refuses anything but a 64-bit x86 Windows DLL: a wrong file must not end up in the wheel."""
    data = path.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0] if data[:2] == b"MZ" and len(data) > 0x40 else None
    if pe is None or data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path} is not a Windows executable")
    machine, characteristics = struct.unpack_from("<H", data, pe + 4)[0], struct.unpack_from("<H", data, pe + 22)[0]
    if machine != 0x8664 or not characteristics & 0x2000:  # IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_DLL
        sys.exit(f"{path} is not an x86-64 DLL")


def project_metadata(into):
    """The dist-info folder that the build backend makes for the Linux wheel (METADATA, top_level.txt)."""
    sys.path.insert(0, str(ROOT / "module" / "wheel"))
    import kelvane_build_backend

    into.mkdir()
    cwd = os.getcwd()
    os.chdir(ROOT)  # setuptools runs setup.py from the current folder
    chatter = io.StringIO()
    try:
        # setuptools reports every step; shown only when it fails.
        with contextlib.redirect_stdout(chatter), contextlib.redirect_stderr(chatter):
            name = kelvane_build_backend.prepare_metadata_for_build_wheel(str(into))
    except BaseException:
        sys.stderr.write(chatter.getvalue())
        raise
    finally:
        os.chdir(cwd)
    return into / name


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pyd", type=pathlib.Path)
    parser.add_argument("-d", "--dest", type=pathlib.Path, default=ROOT / "build-wheel" / "dist")
    parser.add_argument("--strip", default="x86_64-w64-mingw32-strip", help="MinGW-w64's strip (default: %(default)s)")
    args = parser.parse_args()
    check_pyd(args.pyd)

    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        metadata = project_metadata(temp / "metadata")
        tree = temp / metadata.name.removesuffix(".dist-info")
        dist_info = tree / metadata.name
        dist_info.mkdir(parents=True)
        for name in ("METADATA", "top_level.txt"):
            shutil.copyfile(metadata / name, dist_info / name)
        (dist_info / "WHEEL").write_text(
            f"Wheel-Version: 1.0\nGenerator: kelvane windows_wheel.py\nRoot-Is-Purelib: false\nTag: {TAG}\n")
        # The build keeps its debug information (most of the file); the wheel's copy goes without it.
        subprocess.run([args.strip, "--strip-debug", "-o", str(tree / "kelvane.pyd"), str(args.pyd)], check=True)
        (tree / "kelvane-stubs").mkdir()
        shutil.copyfile(STUB, tree / "kelvane.pyi")
        shutil.copyfile(STUB, tree / "kelvane-stubs" / "__init__.pyi")

        args.dest.mkdir(parents=True, exist_ok=True)
        subprocess.run([sys.executable, "-m", "wheel", "pack", "-d", str(args.dest), str(tree)], check=True,
                       stdout=subprocess.DEVNULL)
    wheel = args.dest / f"{tree.name}-{TAG}.whl"
    if not wheel.is_file():
        sys.exit(f"wheel pack did not make {wheel}")
    print(wheel)


if __name__ == "__main__":
    main()
