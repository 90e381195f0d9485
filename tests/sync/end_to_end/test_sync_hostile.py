"""A server and a disk that work against the sync: answers no well-behaved server gives, ports out of
range, files planted in the target, and a folder swapped for a link while a download is under way.
Every run must end by itself with an "error: " line, write nothing outside the target and stay
within bounded memory."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import pytest

from conftest import PROGRAM, RUN_TIMEOUT_S, SECRET, Run
from e2e_support import CONNECTING, SUCCESS, file_requests, read_tree, write_tree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "servers"))
from scripted_http_server import ScriptedServer, head  # noqa: E402

MANIFEST_LIMIT_LINE = "error: manifest larger than 256 MiB"
MIB = 1 << 20
# Far above what a bounded run needs (the manifest's bound, and memory for the list), far below what
# keeping the whole of these answers took (4.1 GB and 3.7 GB).
PEAK_LIMIT_KIB = 1536 * 1024


def run_measured(*args):
    """Runs the program; its log and its peak resident memory in KiB. The peak is taken by /usr/bin/time: a process
    started from this one would count this one's memory too, which it shares until it starts the program."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile() as peak:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name, str(PROGRAM), *map(str, args)],
                                stdout=out, stderr=err, start_new_session=True)
        try:
            proc.wait(timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()
            pytest.fail("the run did not end by itself")
        out.seek(0)
        err.seek(0)
        completed = subprocess.CompletedProcess(proc.args, proc.returncode, out.read(), err.read())
        peak_kib = int(pathlib.Path(peak.name).read_text().split()[-1])
    return Run(completed), peak_kib


def scripted_sync(answer, target):
    server = ScriptedServer(answer).start()
    try:
        return run_measured("--url", f"http://127.0.0.1:{server.port}", "--secret", SECRET, "--target", target)
    finally:
        server.stop()


def endless_white_space(target, conn):
    conn.sendall(head(200))
    block = b" " * MIB
    while True:
        conn.sendall(block)


def manifest_with_path(path_bytes):
    def answer(target, conn):
        body = b'{"files":[{"path":"' + path_bytes + b'","size":1,"sha256":"00"}]}'
        conn.sendall(head(200, len(body)) + body)
    return answer


def test_a_manifest_that_never_ends_is_refused_at_its_bound(target):
    write_tree(target, {"local.bin": b"mine"})
    run, peak_kib = scripted_sync(endless_white_space, target)
    assert run.code == 1, run
    assert run.lines == [CONNECTING, MANIFEST_LIMIT_LINE]
    assert peak_kib < PEAK_LIMIT_KIB
    assert read_tree(target) == {"local.bin": b"mine"}


def test_a_path_of_100_mb_is_refused_with_a_short_line(target):
    run, peak_kib = scripted_sync(manifest_with_path(b"a" * (100 * MIB)), target)
    assert run.code == 1, run
    assert run.lines == [CONNECTING, "error: unsafe path: " + "a" * 200 + "…"]
    assert peak_kib < PEAK_LIMIT_KIB
    assert not target.exists()


# A name cannot forge a log line nor steer the console: the path is refused and shown escaped.
@pytest.mark.parametrize("raw, line", [
    ("a\\r\\nSuccess: 同步已 100% 完成！".encode(), "error: unsafe path: a\\x0D\\x0ASuccess: 同步已 100% 完成！"),
    (b"a\x1b[2Jb", "error: unsafe path: a\\x1B[2Jb"),
    ("a\u009bb".encode(), "error: unsafe path: a\\x9Bb"),  # a C1 control
])
def test_a_name_with_control_characters_is_refused_and_shown_escaped(target, raw, line):
    run, _ = scripted_sync(manifest_with_path(raw), target)
    assert run.code == 1, run
    assert run.lines == [CONNECTING, line]
    assert SUCCESS not in run.lines


# A name whose partial file ("<name>.part") would pass the file system's 255 bytes can never be downloaded: it is
# refused up front, before anything local is touched, instead of failing on every run.
@pytest.mark.parametrize("name", ["n" * 251, "年" * 84, "d/" + "n" * 255])
def test_a_name_with_no_room_for_its_partial_file_is_refused(source, target, sync, name):
    write_tree(source, {name: b"x", "ok.txt": b"y"})
    run = sync()
    assert run.code == 1, run
    shown = name if len(name) <= 200 else name[:200] + "…"
    assert run.lines == [CONNECTING, "error: unsafe path: " + shown]
    assert not target.exists()


SANITIZED = any(mark in PROGRAM.read_bytes() for mark in (b"__asan_init", b"__tsan_init"))


def listed_at_once(body):
    def answer(target, conn):
        conn.sendall(head(200, len(body)) + body)
    return answer


# The server's list stays a small multiple of its body whatever the shape of its entries: read, checked, planned
# and gone through in a pass (each entry names a folder, which is refused without a request, so that the whole
# run takes seconds). The figures the README gives, up to the 256 MiB bound, come from bench/sync/manifest_memory.py;
# 8 MiB here keeps the test short.
@pytest.mark.skipif(SANITIZED, reason="the sanitizers' own memory would be counted")
@pytest.mark.parametrize("shape", ["minimal", "full"])
def test_a_list_of_many_entries_stays_within_four_times_its_body(target, shape):
    def entry(i):
        if shape == "minimal":
            return b'{"path":"%x/","sha256":"0"}' % i
        return (b'{"path":"d%02d/f%07d.bin/","size":4096,"fast_hash":"%064x","sha256":"%064x"}' % (i % 50, i, i, i))
    entries = []
    size = 0
    while size < 8 * MIB:
        entries.append(entry(len(entries)))
        size += len(entries[-1]) + 1
    body = b'{"files":[' + b",".join(entries) + b"]}"
    run, peak_kib = scripted_sync(listed_at_once(body), target)
    assert run.lines[-1] == f"error: {len(entries)} files could not be synced", run.lines[-3:]
    assert peak_kib * 1024 < 4 * len(body), (peak_kib, len(body))


# A name may hold characters that reorder or break a shown line: it syncs, and every line shows them escaped.
def test_names_with_bidirectional_controls_and_separators_are_shown_escaped(source, target, sync):
    names = {"invoice\u202etxt.exe": b"x", "a\u2028Success\u2029b.txt": b"y", "\u2066d\u2069/\u200ef": b"z"}
    write_tree(source, names)
    run = sync()
    assert run.code == 0, run
    assert read_tree(target) == names
    shown_lines = "\n".join(run.lines)
    assert "invoice\\u202Etxt.exe" in shown_lines
    assert "a\\u2028Success\\u2029b.txt" in shown_lines
    assert "\\u2066d\\u2069/\\u200Ef" in shown_lines
    for line in run.lines:
        assert not any(ord(c) in (0x202E, 0x2028, 0x2029, 0x2066, 0x2069, 0x200E) for c in line), line


# The resolver would take 70000 for 70000 - 65536: such a port must not reach that server, nor one whose digits
# are followed by anything (the server listening on those digits).
@pytest.mark.parametrize("port", ["70000", "0", "wrap", "{}abc", "{}.5", "{}0000000", "{} ", "{}%20", "+{}"])
def test_a_port_outside_1_to_65535_reaches_no_server(served, server, target, sync, port):
    if port == "wrap":
        port = str(65536 + server.port)
    run = sync(url=f"http://127.0.0.1:{port.format(server.port)}")
    assert run.code == 1, run
    assert run.lines == [CONNECTING, "error: manifest failed, http status=0"]
    assert server.requests() == []


@pytest.mark.skipif(not hasattr(os, "link"), reason="needs hard links")
def test_a_partial_file_linked_from_outside_is_set_aside(source, server, target, sync, tmp_path):
    write_tree(source, {"f.bin": b"x" * 5000})
    victim = tmp_path / "victim.bin"
    victim.write_bytes(b"outside bytes")  # 13 bytes, which a resume would have appended to
    target.mkdir()
    os.link(victim, target / "f.bin.part")
    run = sync()
    assert run.code == 0, run
    assert victim.read_bytes() == b"outside bytes"
    assert (target / "f.bin").read_bytes() == b"x" * 5000
    assert [r["range"] for r in file_requests(server)] == [None]  # a fresh download, no resume


@pytest.mark.skipif(not hasattr(os, "symlink"), reason="needs symbolic links")
def test_a_folder_swapped_for_a_link_during_a_stalled_download_leads_nowhere(source, tmp_path):
    from sync_server import SyncServer

    write_tree(source, {"sub/f.bin": os.urandom(400_000), "top.bin": b"t"})
    target = tmp_path / "target"
    outside = tmp_path / "outside"
    outside.mkdir()
    server = SyncServer(source, SECRET, stall_seconds=1.5).start()
    server.misbehave("sub/f.bin", "stall")
    try:
        proc = subprocess.Popen([str(PROGRAM), "--url", f"http://127.0.0.1:{server.port}", "--secret", SECRET,
                                 "--target", str(target), "--retries", "2"], stdout=subprocess.PIPE)
        part = target / "sub" / "f.bin.part"
        deadline = time.monotonic() + 30
        while not (part.is_file() and part.stat().st_size > 0):
            assert time.monotonic() < deadline, "the download never started"
            time.sleep(0.01)
        # While the server holds the body back: the folder goes, a link to an outside folder takes its name.
        os.rename(target / "sub", target / "sub.old")
        os.symlink(outside, target / "sub", target_is_directory=True)
        out, _ = proc.communicate(timeout=RUN_TIMEOUT_S)
    finally:
        server.stop()
    lines = out.decode().splitlines()
    assert proc.returncode == 1, lines
    assert list(outside.iterdir()) == []
    assert "error: a link stands on the path, not downloaded: sub/f.bin" in lines
    assert (target / "top.bin").read_bytes() == b"t"


def deep_path(length):
    """A path of `length` bytes, in folders of 200 bytes and a last name of at most 200."""
    parts = []
    while length > 201:
        parts.append("d" * 199)
        length -= 200
    return "/".join(parts + ["f" * length])


# A file written through the folders held open one by one, but past what one path may hold (4095 bytes
# on Linux) with the target's own path before it, could never be read back by a scan: every later run
# would end with the target unreadable, whatever the server listed then. Such a path is refused up front.
@pytest.mark.parametrize("past_bound", [False, True])
def test_a_path_too_deep_to_scan_below_the_target_is_refused(target, past_bound):
    sha = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"  # of b"x"
    path = deep_path(4095 - len(os.fsencode(target)) - len("/") - len(".part") + past_bound)
    listed = [path, "keep"]

    def answer(request_target, conn):
        if request_target.startswith("/manifest"):
            files = [{"path": p, "size": 1, "fast_hash": sha, "sha256": sha} for p in listed]
            body = json.dumps({"files": files}).encode()
        else:
            body = b"x"
        conn.sendall(head(200, len(body)) + body)

    run, _ = scripted_sync(answer, target)
    if past_bound:
        assert run.lines == [CONNECTING, "error: unsafe path: " + path[:200] + "…"], run
        assert not target.exists()
        return
    assert run.lines[-1] == SUCCESS, run
    listed.remove(path)  # the server lists it no longer: the next run reads the target and removes it
    run, _ = scripted_sync(answer, target)
    assert run.lines[-3:] == ["[*]待下载资源数: 0个", "[*]待删除资源数: 1个", SUCCESS], run
