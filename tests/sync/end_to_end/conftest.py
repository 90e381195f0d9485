"""The whole sync, natively: the console program against the sync server of tests/servers, in-process.

KELVANE_SYNC_PROGRAM names the program (default: build/sync/console/kelvane-sync-console at the top of
the repository); ctest sets it for each build, sanitizer builds included.
"""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "servers"))

from sync_server import SyncServer  # noqa: E402

PROGRAM = pathlib.Path(os.environ.get("KELVANE_SYNC_PROGRAM", ROOT / "build/sync/console/kelvane-sync-console"))
SECRET = "abcd-efgh"
RUN_TIMEOUT_S = 120  # far above any run here; a hang fails the test instead of the whole suite


class Run:
    def __init__(self, completed):
        self.code = completed.returncode
        self.lines = completed.stdout.decode("utf-8").splitlines()
        self.stderr = completed.stderr.decode("utf-8", "replace")

    def __repr__(self):
        return f"exit {self.code}\n" + "\n".join(self.lines) + ("\n" + self.stderr if self.stderr else "")


def run_program(*args):
    if not PROGRAM.is_file():
        pytest.fail(f"no program at {PROGRAM}: build first (scripts/test.sh does)")
    return Run(subprocess.run([str(PROGRAM), *map(str, args)], capture_output=True, timeout=RUN_TIMEOUT_S))


@pytest.fixture
def source(tmp_path):
    """The server's data folder."""
    folder = tmp_path / "server"
    folder.mkdir()
    return folder


@pytest.fixture
def server(source):
    s = SyncServer(source, SECRET, stall_seconds=0.5).start()
    yield s
    s.stop()


@pytest.fixture
def target(tmp_path):
    return tmp_path / "target"


@pytest.fixture
def sync(server, target):
    """Runs one sync of `target` against `server`."""

    def run(*extra, url=None, secret=SECRET):
        return run_program("--url", url or f"http://127.0.0.1:{server.port}", "--secret", secret,
                           "--target", target, *extra)

    return run


@pytest.fixture
def served(source):
    """The server's folder holding the files of e2e_support.FILES."""
    from e2e_support import FILES, write_tree

    write_tree(source, FILES)
    return source
