"""Fixtures that run tests/servers/data_server.py for the engine and bridge tests (127.0.0.1 only)."""

import gc
import pathlib
import socket
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "servers"))

from data_server_control import DataServerProcess  # noqa: E402


@pytest.fixture(scope="module")
def data_server_process():
    server = DataServerProcess()
    yield server
    server.stop()


@pytest.fixture
def server(data_server_process):
    data_server_process.reset()
    yield data_server_process
    data_server_process.reset()


@pytest.fixture
def client(server):
    import kelvane

    c = kelvane.init("127.0.0.1", server.port, socket_timeout=5)
    yield c
    del c
    gc.collect()


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
