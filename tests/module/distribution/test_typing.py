"""The type stub: checked against the installed module with mypy's stubtest, and used by mypy on a typed example."""

import pathlib
import subprocess

from distribution_util import ROOT, run

HERE = pathlib.Path(__file__).resolve().parent
ALLOWLIST = ROOT / "module" / "wheel" / "stubtest-allowlist.txt"


def test_stubtest_against_the_installed_module(checkout_venv, outside):
    run(checkout_venv.python, "-m", "mypy.stubtest", "kelvane", "--allowlist", ALLOWLIST, cwd=outside)


def test_typed_example_passes_mypy_and_runs(checkout_venv, data_server_process, outside):
    run(checkout_venv.python, "-m", "mypy", "--strict", "--no-incremental", HERE / "typed_example.py", cwd=outside)
    out = run(checkout_venv.python, HERE / "typed_example.py", data_server_process.port, cwd=outside).stdout
    assert out.strip() == ("[40, 41] [{'age': 40}, 2] True /?cmd=get&t=people&k1=key:ann&ap=get.age/idx.0 "
                           "[{'age': 40}, {'age': 41}, 'echo']")


def test_mypy_finds_misuse_through_the_stub(checkout_venv, outside):
    (outside / "misuse.py").write_text(
        "import kelvane\n"
        "client = kelvane.init(port='7899')\n"
        "client.send_sync('text')\n"
        "reveal_type(kelvane.rd.get('t').tobytes())\n")
    result = run_mypy(checkout_venv, outside / "misuse.py", outside)
    assert 'misuse.py:2: error: Argument "port" to "init" has incompatible type "str"' in result
    assert 'misuse.py:3: error: Argument 1 to "send_sync" of "KelvaneClient" has incompatible type "str"' in result
    assert 'misuse.py:4: note: Revealed type is "builtins.bytes"' in result


def run_mypy(venv, path, cwd):
    """mypy's report of a file that has errors (exit code 1)."""
    result = subprocess.run([str(venv.python), "-m", "mypy", "--no-incremental", str(path)], cwd=cwd,
                            capture_output=True, text=True)
    assert result.returncode == 1, result.stdout + result.stderr
    return result.stdout
