"""A server that keeps a connection alive with a byte now and then: the floor rate (less than 1 KiB in a
minute fails the request like a time-out) ends the run, instead of reading it for ever. Its own file, so
that its minute runs beside the other tests."""

import os
import sys
import time

from conftest import run_program, SECRET
from e2e_support import CONNECTING

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "servers"))
from scripted_http_server import ScriptedServer, head  # noqa: E402


def test_a_manifest_trickling_a_byte_at_a_time_fails_within_the_floor_window(target):
    def trickle(request_target, conn):
        conn.sendall(head(200))
        while True:
            conn.sendall(b" ")
            time.sleep(1)

    server = ScriptedServer(trickle).start()
    try:
        started = time.monotonic()
        run = run_program("--url", f"http://127.0.0.1:{server.port}", "--secret", SECRET, "--target", target)
        took = time.monotonic() - started
    finally:
        server.stop()
    assert run.code == 1, run
    assert run.lines == [CONNECTING, "error: manifest failed, http status=0"]
    assert 55 < took < 90
    assert not target.exists()
