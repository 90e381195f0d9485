"""Sync runs against a server that misbehaves: resumed parts, retries, the bound on passes, and
what a failed run leaves behind."""


import pytest

from e2e_support import BIG, CONNECTING, FILES, MANIFEST_COPY, SUCCESS, error_lines, file_requests, read_tree, shown, write_tree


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


# A name the program writes itself is never a manifest entry: the manifest is refused before anything
# changes (a server listing "big.bin" and "big.bin.part" used to have one job install the other's file).
@pytest.mark.parametrize("owned", ["big.bin.part", "sub/notes.part", ".sync_manifest.json"])
def test_a_manifest_listing_the_programs_own_names_is_refused(source, server, target, sync, owned):
    write_tree(source, {"big.bin": b"b" * 100_000, owned: b"junk"})
    write_tree(target, {"big.bin": b"mine"})
    run = sync()
    assert run.code == 1, run
    assert run.lines == [CONNECTING, f"error: unsafe path: {owned}"]
    assert read_tree(target) == {"big.bin": b"mine"}
    assert file_requests(server) == []
