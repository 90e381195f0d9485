"""The two wheels: names, tags, layout and RECORD, checked with the wheel tools and pip's own tag handling."""

import email.parser
import pathlib
import subprocess
import sys
import zipfile

import pytest
from pip._vendor.packaging import tags
from pip._vendor.packaging.utils import parse_wheel_filename

from distribution_util import ROOT, VERSION, run

MODULE_FILE = {"linux": "kelvane.abi3.so", "windows": "kelvane.pyd"}
PLATFORM = {"linux": "linux_x86_64", "windows": "win_amd64"}
STUB = (ROOT / "module" / "kelvane.pyi").read_bytes()


@pytest.mark.parametrize("kind", ["linux", "windows"])
def test_name_tags_layout_and_record(wheels, kind, tmp_path):
    path = wheels[kind]
    name, version, build, wheel_tags = parse_wheel_filename(path.name)
    assert (name, str(version), build) == ("kelvane", VERSION, ())
    assert wheel_tags == {tags.Tag("cp311", "abi3", PLATFORM[kind])}

    dist_info = f"kelvane-{VERSION}.dist-info"
    # wheel unpack checks every member against its RECORD hash and size.
    run(sys.executable, "-m", "wheel", "unpack", "-d", tmp_path, path)
    tree = tmp_path / f"kelvane-{VERSION}"
    contents = {p.relative_to(tree).as_posix(): p.read_bytes() for p in tree.rglob("*") if p.is_file()}
    assert set(contents) == {
        MODULE_FILE[kind], "kelvane.pyi", "kelvane-stubs/__init__.pyi",
        *(f"{dist_info}/{f}" for f in ("METADATA", "WHEEL", "RECORD", "top_level.txt")),
    }
    assert contents["kelvane.pyi"] == contents["kelvane-stubs/__init__.pyi"] == STUB
    record = {line.split(",")[0] for line in contents[f"{dist_info}/RECORD"].decode().splitlines()}
    assert record == set(contents)

    parse = email.parser.BytesParser().parsebytes
    wheel_meta = parse(contents[f"{dist_info}/WHEEL"])
    assert wheel_meta.get_all("Tag") == [f"cp311-abi3-{PLATFORM[kind]}"]
    assert wheel_meta["Root-Is-Purelib"] == "false"
    metadata = parse(contents[f"{dist_info}/METADATA"])
    assert (metadata["Name"], metadata["Version"], metadata["Requires-Python"]) == ("kelvane", VERSION, ">=3.11")


def test_both_wheels_carry_the_same_metadata(wheels):
    def metadata(path):
        with zipfile.ZipFile(path) as wheel:
            return wheel.read(f"kelvane-{VERSION}.dist-info/METADATA")

    assert metadata(wheels["linux"]) == metadata(wheels["windows"])


def test_windows_module_still_exports_and_imports_what_it_must(wheels, tmp_path):
    # The wheel's kelvane.pyd is the build's without debug information: the build's own check must still hold.
    with zipfile.ZipFile(wheels["windows"]) as wheel:
        wheel.extract("kelvane.pyd", tmp_path)
    run("cmake", f"-DPYD={tmp_path / 'kelvane.pyd'}", "-DOBJDUMP=x86_64-w64-mingw32-objdump",
        "-P", ROOT / "cmake" / "CheckPydImports.cmake")


@pytest.mark.parametrize("python_version", [(3, 11), (3, 13)])
def test_pip_takes_the_windows_wheel_for_windows_cpython(wheels, tmp_path, python_version):
    supported = set(tags.cpython_tags(python_version, abis=[f"cp{python_version[0]}{python_version[1]}"],
                                      platforms=["win_amd64"]))
    assert tags.Tag("cp311", "abi3", "win_amd64") in supported
    # pip itself, installing for that platform into a plain folder, accepts the wheel and lays it out.
    target = tmp_path / "site-packages"
    run(sys.executable, "-m", "pip", "install", "--disable-pip-version-check", "--no-index", "--no-deps",
        "--only-binary=:all:", "--platform", "win_amd64", "--implementation", "cp",
        "--python-version", "".join(map(str, python_version)), "--target", target, wheels["windows"])
    assert {p.name for p in target.iterdir()} >= {"kelvane.pyd", "kelvane.pyi", "kelvane-stubs"}


def test_pip_refuses_each_wheel_where_it_does_not_fit(wheels, tmp_path):
    here = set(tags.sys_tags())
    assert tags.Tag("cp311", "abi3", "linux_x86_64") in here
    assert tags.Tag("cp311", "abi3", "win_amd64") not in here
    refused = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--disable-pip-version-check", "--no-index", "--no-deps",
         "--target", str(tmp_path / "t"), str(wheels["windows"])], capture_output=True, text=True)
    assert refused.returncode != 0 and "is not a supported wheel on this platform" in refused.stderr
    old = set(tags.cpython_tags((3, 10), abis=["cp310"], platforms=["linux_x86_64"]))
    assert tags.Tag("cp311", "abi3", "linux_x86_64") not in old  # the stable ABI of 3.11: not for 3.10
