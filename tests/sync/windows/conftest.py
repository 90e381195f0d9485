"""Fixtures of the end-to-end tests: one Wine session for the whole run, and programs started in a
fresh folder per test and never left running."""
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from sync_program import SyncProgram  # noqa: E402
from wine_session import WineSession  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
BUILD_DIR = os.environ.get("KELVANE_WIN_BUILD_DIR", os.path.join(REPO, "build-win"))
PROGRAM = os.path.join(BUILD_DIR, "sync", "windows", "kelvane-sync.exe")
PROBE = os.path.join(BUILD_DIR, "tests", "sync", "windows", "win_probe.exe")


@pytest.fixture(scope="session")
def wine():
    for path in (PROGRAM, PROBE):
        if not os.path.exists(path):
            pytest.fail(f"{path} is missing: cross-build the Windows targets first")
    with WineSession(os.path.join(BUILD_DIR, "e2e-wine"), os.path.join(BUILD_DIR, "wine-cache")) as session:
        yield session


@pytest.fixture
def launch(wine, tmp_path):
    """launch(*args, name=...) starts kelvane-sync.exe in tmp_path; whatever still runs at the end of
    the test is ended, so one failing test can hold neither the instance mutex nor a tray icon for the next."""
    started = []

    def start(*args, name="program"):
        program = SyncProgram(wine, PROGRAM, PROBE, str(tmp_path), args, name=name)
        started.append(program)
        return program

    yield start
    for program in started:
        program.end()


SERVERS = os.path.join(REPO, "tests", "servers")
SECRET = "e2e-secret"


@pytest.fixture
def sync_server(tmp_path):
    """sync_server(files, **options) writes `files` ({manifest path: bytes}) into a fresh folder and
    serves it on 127.0.0.1 with our test sync server; returns the server (its .port, .misbehave(...))."""
    sys.path.insert(0, SERVERS)
    from sync_server import SyncServer

    servers = []

    def start(files, **options):
        folder = tmp_path / f"server{len(servers)}"
        for path, data in files.items():
            full = folder / path
            full.parent.mkdir(parents=True, exist_ok=True)
            full.write_bytes(data)
        server = SyncServer(str(folder), SECRET, **options).start()
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()
