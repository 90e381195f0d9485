"""A whole sync run against the sync server: what ends up on disk, what the server was asked, and the
log lines the program printed."""

import json
import os
import pathlib
import socket

import pytest

from conftest import SECRET

CONNECTING = "正在连接服务器..."
CALCULATING = "[*]正在计算同步数据..."
SUCCESS = "Success: 同步已 100% 完成！"
MANIFEST_COPY = ".sync_manifest.json"

BIG = "数据/子目录/大 文件.bin"  # several 32 KiB pieces, and over the fast hash's whole-file limit
FILES = {
    "top.txt": b"hello\n",
    "empty.bin": b"",
    "é/b c.txt": b"accents and spaces\n",
    BIG: bytes((i * 7 + 3) & 0xFF for i in range(200_000)),
    "deep/a/b/c/d.bin": os.urandom(70_000),
}


def counts(downloads, deletions):
    return [f"[*]待下载资源数: {downloads}个", f"[*]待删除资源数: {deletions}个"]


def shown(path):
    """A path as a log line shows it: one character per UTF-8 byte."""
    return path.encode("utf-8").decode("latin-1")


def write_tree(root, files):
    for rel, data in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def read_tree(root):
    """Every regular file below `root` but the manifest copy at the top, by '/'-separated path."""
    out = {}
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
            if rel != MANIFEST_COPY:
                out[rel] = (pathlib.Path(dirpath) / name).read_bytes()
    return out


def manifest_paths(server):
    return [e["path"] for e in json.loads(server.manifest_body())["files"]]


def file_requests(server, path=None):
    return [r for r in server.requests() if r["kind"] == "file" and (path is None or r["path"] == path)]


def error_lines(run):
    return [line for line in run.lines if line.startswith(("error: ", "retry ", "failed "))]


@pytest.fixture
def served(source):
    write_tree(source, FILES)
    return source


def test_fresh_folder_is_mirrored_with_its_log_lines_in_order(served, server, target, sync):
    run = sync()
    assert run.code == 0, run
    assert read_tree(target) == FILES
    assert (target / MANIFEST_COPY).read_bytes() == server.manifest_body()
    assert not list(target.rglob("*.part"))

    # The fixed lines in order, and for each file a progress line that ended as "ok" with its position.
    assert run.lines[:4] == [CONNECTING, CALCULATING, *counts(len(FILES), 0)], run
    assert run.lines[-1] == SUCCESS
    progress = run.lines[4:-1]
    assert len(progress) == 2 * len(FILES), run
    for i, path in enumerate(manifest_paths(server), start=1):
        started = progress.index(f"进度 [{i}/{len(FILES)}] 正在下载 {shown(path)}")
        assert progress.index(f"进度 [{i}/{len(FILES)}] ok {shown(path)}") > started

    kinds = [r["kind"] for r in server.requests()]
    assert kinds == ["manifest"] + ["file"] * len(FILES)
    assert sorted(r["path"] for r in file_requests(server)) == sorted(FILES)
    assert all(r["range"] is None and r["status"] == 200 for r in file_requests(server))


def test_folder_in_place_downloads_nothing(served, server, target, sync):
    assert sync().code == 0
    server.clear_requests()
    (target / MANIFEST_COPY).write_bytes(b"stale")

    run = sync()
    assert run.code == 0, run
    assert run.lines == [CONNECTING, CALCULATING, *counts(0, 0), SUCCESS]
    assert [r["kind"] for r in server.requests()] == ["manifest"]
    assert (target / MANIFEST_COPY).read_bytes() == server.manifest_body()


def test_changed_files_are_replaced_and_unlisted_ones_deleted(served, server, target, sync):
    assert sync().code == 0
    server.clear_requests()
    (target / "top.txt").write_bytes(b"HELLO\n")  # same size, other bytes
    (target / BIG).write_bytes(FILES[BIG][:1000])
    extras = {"extra.bin": b"x", "数据/多余.bin": b"y", "sub/" + MANIFEST_COPY: b"{}"}
    write_tree(target, extras)

    run = sync()
    assert run.code == 0, run
    assert run.lines[:4] == [CONNECTING, CALCULATING, *counts(2, len(extras))]
    assert read_tree(target) == FILES
    assert sorted(r["path"] for r in file_requests(server)) == sorted(["top.txt", BIG])


def test_interrupted_download_resumes_with_only_the_missing_tail(served, server, target, sync):
    size = len(FILES[BIG])
    # Every answer for the big file breaks off halfway: the first pass leaves half of it, the second
    # pass resumes and gets half of the rest, and then the run gives up.
    server.misbehave(BIG, "cut")
    run = sync("--retries", "1")
    assert run.code == 1, run
    assert [r["range"] for r in file_requests(server, BIG)] == [None, f"bytes={size // 2}-"]
    kept = size // 2 + (size - size // 2) // 2
    part = target / (BIG + ".part")
    assert part.read_bytes() == FILES[BIG][:kept]
    assert not (target / BIG).exists()
    assert error_lines(run) == [f"retry 1/1 {shown(BIG)}", f"failed {shown(BIG)}"] * 2 + [
        "error: 1 files could not be synced"]
    assert SUCCESS not in run.lines
    assert not (target / MANIFEST_COPY).exists()

    server.behave()
    server.clear_requests()
    run = sync()
    assert run.code == 0, run
    [resumed] = file_requests(server)
    assert (resumed["path"], resumed["range"], resumed["status"]) == (BIG, f"bytes={kept}-", 206)
    assert resumed["sent"] == size - kept
    assert read_tree(target) == FILES
    assert not part.exists()


def test_corrupted_download_never_replaces_the_destination(served, server, target, sync):
    assert sync().code == 0
    old_manifest = server.manifest_body()
    (served / "top.txt").write_bytes(b"newer contents\n")
    server.misbehave("top.txt", "corrupt")
    (target / "unlisted.bin").write_bytes(b"planned for deletion")

    run = sync("--retries", "2")
    assert run.code == 1, run
    assert (target / "top.txt").read_bytes() == FILES["top.txt"]
    assert error_lines(run) == ["retry 1/2 top.txt", "retry 2/2 top.txt", "failed top.txt",
                                "error: 1 files could not be synced"]
    assert SUCCESS not in run.lines
    assert not any(line.startswith("[*]自检") for line in run.lines)  # the pass brought nothing: no second one
    assert not (target / "unlisted.bin").exists()  # the planned deletions still happen
    assert (target / MANIFEST_COPY).read_bytes() == old_manifest  # the last finished sync's copy stays


# One bad answer for the big file, then good ones: the job's next attempts bring it in. `ranges` are the
# Range headers of the file's requests in order; a part of 1000 bytes exists first where `part` says so.
@pytest.mark.parametrize("kind, part, ranges", [
    ("404", False, [None, None]),
    ("500", False, [None, None]),
    ("cut", False, [None, "bytes=100000-"]),
    ("stall", False, [None, "bytes=50000-"]),
    ("extra", False, [None, None]),  # the part grew past the entry: removed before the next request
    ("corrupt", False, [None, "bytes=200000-", None]),  # a complete but wrong part: 416, removed, fresh
    ("ignore-range", True, ["bytes=1000-", None]),  # 200 to a range request: the part is removed
])
def test_one_bad_answer_is_recovered_by_the_next_attempts(served, server, target, sync, kind, part, ranges):
    if part:
        write_tree(target, {BIG + ".part": FILES[BIG][:1000]})
    server.misbehave(BIG, kind, times=1)
    run = sync()
    assert run.code == 0, run
    assert read_tree(target) == FILES
    assert [r["range"] for r in file_requests(server, BIG)] == ranges
    assert error_lines(run) == [f"retry {n}/3 {shown(BIG)}" for n in range(1, len(ranges))]


def test_a_server_sending_too_much_cannot_fill_the_disk(served, server, target, sync):
    server.misbehave(BIG, "extra")  # the file and 1 MiB more, every time
    run = sync("--retries", "1")
    assert run.code == 1, run
    # The receive loop stops within one 32 KiB piece (plus what came with the head) past the entry's size.
    assert len(FILES[BIG]) < (target / (BIG + ".part")).stat().st_size <= len(FILES[BIG]) + 2 * 32768
    assert not (target / BIG).exists()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A manifest that cannot be used ends the run before anything local is touched.
@pytest.mark.parametrize("how, line", [
    ("404", "error: manifest failed, http status=404"),
    ("500", "error: manifest failed, http status=500"),
    ("unreachable", "error: manifest failed, http status=0"),
    ("wrong secret", "error: manifest failed, http status=403"),
    ("malformed", "error: bad manifest JSON"),
    ("stall", "error: bad manifest JSON"),  # the body ends early when the server closes
    ("unsafe", "error: unsafe path: ../outside.bin"),
    ("conflict", None),  # the first file listed again with other contents
])
def test_unusable_manifest_changes_nothing(served, server, target, sync, tmp_path, how, line):
    write_tree(target, {"local.bin": b"mine", "top.txt": b"old"})
    if how == "unreachable":
        run = sync(url=f"http://127.0.0.1:{closed_port()}")
    elif how == "wrong secret":
        run = sync(secret=SECRET + "x")
    else:
        server.misbehave("/manifest", how)
        run = sync()
    if line is None:
        line = "error: duplicate path: " + shown(manifest_paths(server)[0])
    assert run.code == 1, run
    assert run.lines == [CONNECTING, line]
    assert read_tree(target) == {"local.bin": b"mine", "top.txt": b"old"}
    assert not (tmp_path / "outside.bin").exists()
    assert file_requests(server) == []


def test_a_path_listed_twice_alike_is_one_file(served, server, target, sync):
    server.misbehave("/manifest", "duplicate")
    run = sync()
    assert run.code == 0, run
    assert run.lines[2] == counts(len(FILES), 0)[0]
    assert read_tree(target) == FILES
    assert len(file_requests(server)) == len(FILES)


def test_passes_continue_while_they_bring_files_in_and_stop_at_three(source, server, target, sync):
    write_tree(source, {"a.bin": b"a" * 10, "b.bin": b"b" * 10, "c.bin": b"c" * 10})
    server.misbehave("a.bin", "404", times=1)  # in place after the second pass
    server.misbehave("b.bin", "404", times=3)  # fails in every pass
    run = sync("--retries", "1")
    assert run.code == 1, run
    checks = [line for line in run.lines if line.startswith("[*]自检")]
    assert checks == ["[*]自检发现有 2 个文件未完成，正在自动补齐下载...",
                      "[*]自检发现有 1 个文件未完成，正在自动补齐下载..."]
    assert run.lines[-1] == "error: 1 files could not be synced"
    assert [len(file_requests(server, p)) for p in ("a.bin", "b.bin", "c.bin")] == [2, 3, 1]
    assert "进度 [1/2] ok a.bin" in run.lines  # a.bin was first of two in the second pass
    assert (target / "a.bin").read_bytes() == b"a" * 10


def test_a_name_the_scan_never_lists_ends_the_passes(source, server, target, sync):
    # Names ending in ".part" are downloads in progress to the scan, so this entry never counts as in place.
    write_tree(source, {"notes.part": b"n", "ok.bin": b"o"})
    run = sync()
    assert run.code == 1, run
    assert len(file_requests(server, "notes.part")) == 2  # the second pass brought nothing new in
    assert run.lines[-1] == "error: 1 files could not be synced"


def test_empty_manifest_deletes_everything_but_the_top_manifest_copy(source, server, target, sync):
    write_tree(target, {"a.bin": b"1", "d/b.bin": b"2", MANIFEST_COPY: b"old", "d/" + MANIFEST_COPY: b"x"})
    run = sync()
    assert run.code == 0, run
    assert run.lines == [CONNECTING, CALCULATING, *counts(0, 3), SUCCESS]
    assert read_tree(target) == {}
    assert (target / MANIFEST_COPY).read_bytes() == server.manifest_body()


def test_empty_manifest_and_no_target_create_nothing(source, server, target, sync):
    run = sync()
    assert run.code == 0, run
    assert run.lines == [CONNECTING, CALCULATING, *counts(0, 0), SUCCESS]
    assert not target.exists()


def test_base_path_of_the_url_prefixes_every_request(served, target, tmp_path):
    from conftest import run_program
    from sync_server import SyncServer

    server = SyncServer(served, SECRET, base="/sync/data").start()
    try:
        run = run_program("--url", f"http://127.0.0.1:{server.port}/sync/data", "--secret", SECRET,
                          "--target", target, "--threads", "1")
        assert run.code == 0, run
        assert read_tree(target) == FILES
        assert all(r["target"].startswith("/sync/data/") for r in server.requests())
    finally:
        server.stop()


@pytest.mark.parametrize("args, line", [
    (["--secret", SECRET], "error: missing --url (this build has no default)"),
    (["--url", "https://127.0.0.1:1", "--secret", SECRET], "error: only http://host:port is supported"),
    (["--url", "--target", "x", "--secret", SECRET], "error: only http://host:port is supported"),
])
def test_unusable_options_end_the_run_with_an_error(args, line, tmp_path):
    from conftest import run_program

    os.chdir(tmp_path)  # a default target "data" would land here
    run = run_program(*args)
    assert run.code == 1, run
    assert run.lines == [CONNECTING, line]
    assert list(tmp_path.iterdir()) == []


@pytest.mark.skipif(not hasattr(os, "symlink"), reason="needs symbolic links")
def test_links_below_the_target_are_never_written_through(served, server, target, sync, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    victim = tmp_path / "victim.txt"
    victim.write_bytes(b"precious")
    target.mkdir()
    (target / "数据").symlink_to(outside, target_is_directory=True)  # a folder of the manifest
    (target / "top.txt.part").symlink_to(victim)  # a part file planted by someone else

    run = sync()
    assert run.code == 1, run
    assert list(outside.iterdir()) == []
    assert victim.read_bytes() == b"precious"
    # Once in each of the two passes (the first brought the other files in, the second nothing).
    refused = sorted(line for line in run.lines if line.startswith("error: a link"))
    assert refused == sorted([f"error: a link stands on the path, not downloaded: {shown(BIG)}.part",
                              "error: a link stands on the path, not downloaded: top.txt.part"] * 2)
    assert not any(line.startswith("retry ") for line in run.lines)  # refused once, not retried
    assert (target / "é/b c.txt").read_bytes() == FILES["é/b c.txt"]  # the others are synced


# A target that cannot be created or read ends the run with an error line, and no success is claimed.
@pytest.mark.parametrize("where, line", [
    ("below a file", "error: cannot create the target folder"),
    ("is a file", "error: the target folder cannot be read completely"),
])
def test_unusable_target_folder_is_reported(served, server, tmp_path, where, line):
    from conftest import run_program

    blocker = tmp_path / "blocker"
    blocker.write_bytes(b"a file, not a folder")
    target = blocker / "target" if where == "below a file" else blocker
    run = run_program("--url", f"http://127.0.0.1:{server.port}", "--secret", SECRET, "--target", target)
    assert run.code == 1, run
    assert line in run.lines
    assert SUCCESS not in run.lines
    assert blocker.read_bytes() == b"a file, not a folder"
    assert file_requests(server) == []
