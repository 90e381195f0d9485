"""Whole sync runs that complete: what ends up on disk, what the server was asked, and the log
lines the program printed."""

from conftest import SECRET, run_program
from e2e_support import (BIG, CALCULATING, CONNECTING, FILES, MANIFEST_COPY, SUCCESS, counts, file_requests, manifest_paths,
                         read_tree, shown, write_tree)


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


def test_a_path_listed_twice_alike_is_one_file(served, server, target, sync):
    server.misbehave("/manifest", "duplicate")
    run = sync()
    assert run.code == 0, run
    assert run.lines[2] == counts(len(FILES), 0)[0]
    assert read_tree(target) == FILES
    assert len(file_requests(server)) == len(FILES)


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
