"""The sync server started from its command line, as scripts and the Windows program's tests start it."""

import json
import signal
import subprocess
import sys

from conftest import ROOT, SECRET, run_program

SERVER = ROOT / "tests" / "servers" / "sync_server.py"


def test_command_line_server_misbehaves_records_and_stops(tmp_path):
    source = tmp_path / "server"
    (source / "数据").mkdir(parents=True)
    (source / "数据" / "a.txt").write_bytes(b"alpha")
    (source / "b.bin").write_bytes(b"b" * 100_000)
    record = tmp_path / "requests.jsonl"
    server = subprocess.Popen(
        [sys.executable, SERVER, "--folder", source, "--secret", SECRET, "--port", "0", "--record", record,
         "--misbehave", "数据/a.txt=500:1", "--misbehave", "b.bin=cut:1"],
        stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        run = run_program("--url", f"http://127.0.0.1:{port}", "--secret", SECRET, "--target", tmp_path / "target")
        assert run.code == 0, run
        assert (tmp_path / "target" / "数据" / "a.txt").read_bytes() == b"alpha"
    finally:
        server.send_signal(signal.SIGTERM)
        assert server.wait(timeout=10) == 0

    requests = [json.loads(line) for line in record.read_text(encoding="utf-8").splitlines()]
    by_path = {}
    for r in requests:
        by_path.setdefault(r["path"], []).append((r["status"], r["range"]))
    assert by_path[None] == [(200, None)]  # the manifest
    assert by_path["数据/a.txt"] == [(500, None), (200, None)]
    assert by_path["b.bin"] == [(200, None), (206, "bytes=50000-")]
