"""kelvane-sync.exe under Wine against the target folder as Wine shows it: Unix symbolic links that
Wine presents as plain files and folders, names that differ only in letter case, paths past 260
characters, and a tree that changes its shape."""
import os
import subprocess

import pytest

from test_program_e2e import SUCCESS, pattern, server_options, wait_for_line

MANIFEST_COPY = ".sync_manifest.json"


def finished(line):
    return line == SUCCESS or (line.startswith("error: ") and line.endswith("files could not be synced"))


def sync_once(launch, server, target, name):
    """One start of the program on `target` until its sync has ended; its console lines."""
    program = launch(*server_options(server), "--target", target.name, "--retries", "1", name=name)
    lines = wait_for_line(program, finished, timeout=60)
    assert program.close_log_window()
    assert program.wait() == 0
    return lines


def file_requests(server):
    return [(r["path"], r["range"]) for r in server.requests() if r["kind"] == "file"]


def snapshot(folder):
    """Every entry below `folder` as it is on disk, links not followed: {path: bytes, "<dir>" or link target}."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                out[rel] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                out[rel] = "<dir>"
            else:
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


# Each case plants Unix symbolic links below the target, pointing outside; Wine shows them as a plain
# folder or file. Nothing outside may be created, written, appended to or deleted, on either run. The
# outside folder lies elsewhere, or beside the target under the target's own name in capitals, so that
# where a link leads differs from where its name would be only in letter case.
def plant_folder_link(target, outside):
    (outside / "d").mkdir()
    os.symlink(outside / "d", target / "d")


def plant_partial_link(target, outside):
    (outside / "g.bin.part").write_bytes(pattern(50_000, 7)[:1000])  # a prefix: a resume would append to it
    os.symlink(outside / "g.bin.part", target / "g.bin.part")


def plant_manifest_copy_link(target, outside):
    (outside / "manifest.json").write_bytes(b"someone else's file")
    os.symlink(outside / "manifest.json", target / MANIFEST_COPY)


def plant_file_links(target, outside):
    (outside / "top.txt").write_bytes(b"someone else's top.txt")
    (outside / "stale.txt").write_bytes(b"someone else's file, not on the server")
    (outside / "gone.part").write_bytes(b"someone else's partial file")
    os.symlink(outside / "top.txt", target / "top.txt")
    os.symlink(outside / "stale.txt", target / "stale.txt")
    os.symlink(outside / "gone.part", target / "gone.part")


def plant_link_to_the_servers_file(target, outside):
    # It leads to what the server lists: taken as in place, the listed path would open a file outside.
    (outside / "top.txt").write_bytes(b"the server's top.txt\n")
    os.symlink(outside / "top.txt", target / "top.txt")


def plant_links_to_nowhere(target, outside):
    os.symlink(outside / "nowhere.part", target / "g.bin.part")
    os.symlink(outside / "nowhere.txt", target / "top.txt")


def plant_deeper_folder_link(target, outside):
    # A linked folder one level down, holding a file the server does not list.
    (outside / "sub").mkdir()
    (outside / "sub" / "old.txt").write_bytes(b"someone else's file")
    (target / "d").mkdir()
    os.symlink(outside / "sub", target / "d" / "sub")


def plant_folder_link_where_a_file_goes(target, outside):
    # Looks like a leftover folder (only folders and partial files) where the file top.txt must go.
    (outside / "left" / "inner").mkdir(parents=True)
    (outside / "left" / "x.part").write_bytes(b"someone else's partial file")
    (outside / "left" / "inner" / "y.part").write_bytes(b"another")
    os.symlink(outside / "left", target / "top.txt")


LINKS = {
    "folder": plant_folder_link,
    "deeper folder": plant_deeper_folder_link,
    "folder where a file goes": plant_folder_link_where_a_file_goes,
    "links to nowhere": plant_links_to_nowhere,
    "partial file": plant_partial_link,
    "manifest copy": plant_manifest_copy_link,
    "files": plant_file_links,
    "to the server's file": plant_link_to_the_servers_file,
}


@pytest.mark.parametrize("outside_name", ["outside", "TARGET"], ids=["elsewhere", "target in capitals"])
@pytest.mark.parametrize("plant", LINKS.values(), ids=LINKS.keys())
def test_nothing_is_done_through_a_unix_link_below_the_target(launch, sync_server, tmp_path, plant, outside_name):
    files = {"d/f.bin": pattern(3000, 1), "g.bin": pattern(50_000, 7), "top.txt": b"the server's top.txt\n"}
    server = sync_server(files)
    target = tmp_path / "target"
    outside = tmp_path / outside_name
    target.mkdir()
    outside.mkdir()
    plant(target, outside)
    before = snapshot(outside)

    for run in ("first", "second"):
        lines = sync_once(launch, server, target, run)
        assert snapshot(outside) == before, run
        # Every file but one where a linked folder stands is in place, as a file of the target's own.
        for path, data in files.items():
            if not os.path.isdir(target / path.split("/")[0]) or not os.path.islink(target / path.split("/")[0]):
                assert not os.path.islink(target / path) and (target / path).read_bytes() == data, (run, path)
        if os.path.islink(target / "d"):
            assert "error: a link stands on the path, not downloaded: d/f.bin" in lines, lines
        elif os.path.isdir(target / "top.txt"):
            assert lines[-1] != SUCCESS, lines
            assert "error: a link stands on the path, not downloaded: top.txt" in lines, "\n".join(lines)
        else:
            assert lines[-1] == SUCCESS, lines
            assert not os.path.islink(target / MANIFEST_COPY)
            assert (target / MANIFEST_COPY).read_bytes() == server.manifest_body()


def test_names_differing_only_in_case_are_one_file(launch, sync_server, tmp_path):
    # The server (on Linux) lists folders that differ only in case; on Windows they are one folder.
    files = {"d/f.bin": pattern(2000, 2), "d/x.bin": pattern(100, 3), "D/y.bin": pattern(200, 4)}
    server = sync_server(files)
    target = tmp_path / "target"
    (target / "D").mkdir(parents=True)
    (target / "D" / "f.bin").write_bytes(files["d/f.bin"])  # in place but for the case of its folder

    lines = sync_once(launch, server, target, "first")
    assert lines[-1] == SUCCESS, lines
    assert "[*]待删除资源数: 0个" in lines
    # The local D/f.bin was in place as it is: not downloaded again, not renamed, not deleted.
    assert ("d/f.bin", None) not in file_requests(server)
    assert sorted(os.listdir(target)) == [MANIFEST_COPY, "D"]
    assert {p: (target / "D" / p).read_bytes() for p in os.listdir(target / "D")} == {
        "f.bin": files["d/f.bin"], "x.bin": files["d/x.bin"], "y.bin": files["D/y.bin"]}

    server.clear_requests()
    lines = sync_once(launch, server, target, "second")
    assert lines[-3:] == ["[*]待下载资源数: 0个", "[*]待删除资源数: 0个", SUCCESS]
    assert file_requests(server) == []


def test_paths_past_260_characters_are_synced(launch, sync_server, tmp_path):
    deep = "/".join(["长" * 40 + "-folder-" + str(i) for i in range(6)]) + "/file.bin"
    files = {deep: pattern(70_000, 5), "short.txt": b"short\n"}
    server = sync_server(files)
    target = tmp_path / "target"
    assert len(str(target)) + len(deep) > 300
    lines = sync_once(launch, server, target, "first")
    assert lines[-1] == SUCCESS, lines
    assert (target / deep).read_bytes() == files[deep]

    # And removed again when the server no longer lists it, with a partial file left beside it.
    (tmp_path / "server0" / deep).unlink()
    (target / (deep + "x.part")).write_bytes(b"left by an interrupted run")
    server.refresh()
    lines = sync_once(launch, server, target, "second")
    assert lines[-1] == SUCCESS, lines
    assert "[*]待删除资源数: 2个" in lines
    assert not (target / deep).exists() and not (target / (deep + "x.part")).exists()


def test_a_folder_that_becomes_a_file_converges_in_one_run(launch, sync_server, tmp_path):
    server = sync_server({"docs/readme": b"old readme\n"})
    target = tmp_path / "target"
    assert sync_once(launch, server, target, "first")[-1] == SUCCESS
    (tmp_path / "server0" / "docs" / "readme").unlink()
    (tmp_path / "server0" / "docs").rmdir()
    (tmp_path / "server0" / "docs").write_bytes(b"docs is a file now\n")
    server.refresh()
    lines = sync_once(launch, server, target, "second")
    assert lines[-1] == SUCCESS, lines
    assert (target / "docs").read_bytes() == b"docs is a file now\n"


# Windows compares names one UTF-16 unit at a time, so a letter outside the basic plane (a surrogate pair) keeps
# its case: "𐐀.txt" and "𐐨.txt" are two files. In the basic plane names fold only where the
# system's table does: "σ" is "Σ", while "ς" and "ǅ" stay names of their own.
CAPITAL, SMALL = "\U00010400.txt", "\U00010428.txt"
TWO_NAMES = {  # local files, the server's files, the target afterwards (besides the manifest copy)
    "a local capital, the small one listed alike": (
        {CAPITAL: b"alike\n"}, {SMALL: b"alike\n"}, {SMALL: b"alike\n"}),
    "both listed with other contents": (
        {}, {CAPITAL: b"capital\n", SMALL: b"small\n"}, {CAPITAL: b"capital\n", SMALL: b"small\n"}),
    "both listed alike": ({}, {CAPITAL: b"alike\n", SMALL: b"alike\n"}, {CAPITAL: b"alike\n", SMALL: b"alike\n"}),
    "a local capital, the small one listed": ({CAPITAL: b"other\n"}, {SMALL: b"small\n"}, {SMALL: b"small\n"}),
    "basic-plane letters": (
        {"\u03a3.txt": b"sigma\n"},
        {"\u03c3.txt": b"sigma\n", "\u03c2.txt": b"final sigma\n", "\u01c5.txt": b"dz\n", "\u01c6.txt": b"small dz\n"},
        # The local capital sigma is the listed small one, in place under its own spelling.
        {"\u03a3.txt": b"sigma\n", "\u03c2.txt": b"final sigma\n", "\u01c5.txt": b"dz\n", "\u01c6.txt": b"small dz\n"}),
    # A tree made where names differ by case (by a Linux program, or in a folder that heeds case) may hold two
    # spellings of one name; Wine, as such a folder does, looks the listed spelling up first. The other one is
    # a file of its own: deleted when the server does not list it, never taken for the listed one.
    "two spellings of a local file": (
        {"a.txt": b"listed\n", "A.txt": b"other\n"}, {"a.txt": b"listed\n"}, {"a.txt": b"listed\n"}),
    "two spellings of a local folder": (
        {"d/x": b"x\n", "D/y": b"y\n"}, {"d/x": b"x\n", "d/y": b"y\n"},
        {"d": "<dir>", "D": "<dir>", "d/x": b"x\n", "d/y": b"y\n"}),
}


@pytest.mark.parametrize("local, files, after", TWO_NAMES.values(), ids=TWO_NAMES.keys())
def test_names_the_file_system_tells_apart_are_two_files(launch, sync_server, tmp_path, local, files, after):
    server = sync_server(files)
    target = tmp_path / "target"
    target.mkdir()
    for name, data in local.items():
        (target / name).parent.mkdir(exist_ok=True)
        (target / name).write_bytes(data)

    lines = sync_once(launch, server, target, "first")
    assert lines[-1] == SUCCESS, lines
    assert snapshot(target) == {**after, MANIFEST_COPY: server.manifest_body()}

    server.clear_requests()
    lines = sync_once(launch, server, target, "second")
    assert lines[-3:] == ["[*]待下载资源数: 0个", "[*]待删除资源数: 0个", SUCCESS]
    assert file_requests(server) == []


def opened_bytes(wine, path):
    """The bytes that a Windows program opening `path` by name gets, or None when it opens nothing."""
    from conftest import PROBE
    from sync_program import PROBE_S, parse_words

    windows_path = "Z:" + str(path).replace("/", "\\")
    result = wine.wine(PROBE, "read", windows_path, capture_output=True, text=True, timeout=PROBE_S,
                       stdin=subprocess.DEVNULL)
    words = parse_words(result.stdout)
    return bytes.fromhex(words["bytes"]) if result.returncode == 0 else None


def plant(target, outside, local):
    """Makes the local tree: {path: bytes}, {path: DIR} for a folder, {path: ("link", name)} for a Unix symbolic
    link to `outside`/name."""
    for name, what in local.items():
        path = target / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if what is DIR:
            path.mkdir()
        elif isinstance(what, tuple):
            os.symlink(outside / what[1], path)
        else:
            path.write_bytes(what)


DIR = "<dir>"
X, OLD = b"the server's x\n", b"an older x\n"
BIG = pattern(50_000, 9)
# A folder holding two spellings of one name on the way to a listed path (a tree made where names differ by case,
# as a folder that heeds case holds on Windows): Wine, as such a folder does, looks the listed spelling up first,
# so the listed path may open nothing, or something else than the file of the other spelling. Local tree, the
# server's files, and the tree afterwards (besides the manifest copy), or the error line of a run that must fail.
TWO_SPELLINGS_ON_THE_WAY = {
    # The file d goes (it stands where the folder must be), and the download then lands in D/x: d\x opens it.
    "a file where the listed folder goes": ({"d": b"a file d\n", "D/x": OLD}, {"d/x": X}, {"D": DIR, "D/x": X}),
    # The folder a.txt holds a file and stands where the file goes: it goes, and a.txt then opens A.TXT.
    "a folder where the listed file goes": (
        {"a.txt/y": b"y\n", "A.TXT": OLD}, {"a.txt": X}, {"A.TXT": X}),
    # d\x opens nothing (the empty d is found first): downloaded there, and D/x, which no listed path opens, goes.
    "an empty folder of the listed spelling": (
        {"d": DIR, "D/x": X}, {"d/x": X}, {"d": DIR, "d/x": X, "D": DIR}),
    "two levels down": (
        {"a/b": DIR, "A/B/c": X}, {"a/b/c": X}, {"a": DIR, "a/b": DIR, "a/b/c": X, "A": DIR, "A/B": DIR}),
    # d is a link to a folder outside holding a file x of the same contents: d\x opens it, through the link.
    "a link of the listed spelling": (
        {"d": ("link", "d"), "D/x": X}, {"d/x": X}, "error: a link stands on the path, not downloaded: d/x"),
    # The server lists both spellings alike, as one file where names ignore case; here they open two.
    "both spellings listed, both folders there": (
        {"d": DIR, "D": DIR}, {"D/X": X, "d/x": X}, "error: two spellings of one path open two files here: D/X, d/x"),
    # Both partial files are the download's: one is resumed, the other removed once the file is in place.
    "partial files of two spellings": (
        {"a.txt.part": BIG[:20_000], "A.TXT.part": b"another partial file"}, {"a.txt": BIG}, {"a.txt": BIG}),
}


@pytest.mark.parametrize("local, files, after", TWO_SPELLINGS_ON_THE_WAY.values(), ids=TWO_SPELLINGS_ON_THE_WAY.keys())
def test_a_listed_path_opens_its_verified_file_or_the_run_fails(wine, launch, sync_server, tmp_path, local, files,
                                                                 after):
    server = sync_server(files)
    target = tmp_path / "target"
    outside = tmp_path / "outside"
    (outside / "d").mkdir(parents=True)
    (outside / "d" / "x").write_bytes(X)
    target.mkdir()
    plant(target, outside, local)
    outside_before = snapshot(outside)

    lines = sync_once(launch, server, target, "first")
    assert snapshot(outside) == outside_before
    if isinstance(after, str):
        # An honest failure, the same on a second run, and nothing under a listed name deleted.
        assert lines[-1] != SUCCESS and after in lines, lines
        listed = {path.upper() for path in files}
        before = snapshot(target)
        for path, what in local.items():
            if isinstance(what, bytes) and path.upper() in listed:
                assert before[path] == what, path
        lines = sync_once(launch, server, target, "second")
        assert lines[-1] != SUCCESS and after in lines, lines
        assert snapshot(target) == before and snapshot(outside) == outside_before
        return
    assert lines[-1] == SUCCESS, lines
    assert snapshot(target) == {**after, MANIFEST_COPY: server.manifest_body()}
    for path, data in files.items():
        assert opened_bytes(wine, target / path) == data, path

    server.clear_requests()
    lines = sync_once(launch, server, target, "second")
    assert lines[-3:] == ["[*]待下载资源数: 0个", "[*]待删除资源数: 0个", SUCCESS]
    assert file_requests(server) == []
    assert snapshot(target) == {**after, MANIFEST_COPY: server.manifest_body()}


def test_the_programs_own_names_in_another_case_are_its_own(launch, sync_server, tmp_path):
    # On Windows the program's own names open these: the manifest copy is written over, not deleted as unlisted,
    # and the partial file is resumed.
    files = {"a.txt": BIG}
    server = sync_server(files)
    target = tmp_path / "target"
    target.mkdir()
    (target / ".SYNC_MANIFEST.JSON").write_bytes(b"an older copy")
    (target / "a.txt.PART").write_bytes(BIG[:30_000])

    lines = sync_once(launch, server, target, "first")
    assert lines[-1] == SUCCESS, lines
    assert "[*]待删除资源数: 0个" in lines
    assert file_requests(server) == [("a.txt", "bytes=30000-")]
    assert snapshot(target) == {".SYNC_MANIFEST.JSON": server.manifest_body(), "a.txt": BIG}
