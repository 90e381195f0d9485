"""A tree that changes its shape between runs, and the partial files that no download needs any more:
one run brings the target into line, and leaves no folder, partial file or error behind."""

import os

import pytest

from e2e_support import MANIFEST_COPY, SUCCESS, counts, error_lines, read_tree, write_tree


def folders(root):
    """Every folder below `root`, by '/'-separated path."""
    return sorted(os.path.relpath(os.path.join(d, name), root).replace(os.sep, "/")
                  for d, names, _ in os.walk(root) for name in names)


def replace_tree(root, files):
    for dirpath, _, filenames in os.walk(root, topdown=False):
        for name in filenames:
            os.remove(os.path.join(dirpath, name))
        if dirpath != str(root):
            os.rmdir(dirpath)
    write_tree(root, files)


# Before and after: a folder becomes a file of its name and the reverse, at the top and deeper down, and
# a folder whose files all go (with a partial file of an old download inside) becomes a file.
SHAPES = {
    "folder becomes file": ({"docs/readme": b"old readme\n", "keep.txt": b"k"},
                            {"docs": b"docs is a file now\n", "keep.txt": b"k"}),
    "file becomes folder": ({"docs": b"docs as a file\n", "keep.txt": b"k"},
                            {"docs/readme": b"new readme\n", "keep.txt": b"k"}),
    "deep folder becomes file": ({"a/b/c/d.bin": b"d", "a/b/c/e/f.bin": b"f", "a/x.bin": b"x"},
                                 {"a/b": b"b is a file\n", "a/x.bin": b"x"}),
    "deep file becomes folder": ({"a/b": b"b is a file\n"},
                                 {"a/b/c/d.bin": b"d", "a/b/e.bin": b"e"}),
    # The old tree's folder stands where the new file's partial file goes.
    "folder on a partial file's name": ({"x.part/y": b"y", "d/x.part/z/w": b"w"},
                                        {"x": b"x is a file\n", "d/x": b"so is d/x\n"}),
}


@pytest.mark.parametrize("before, after", SHAPES.values(), ids=SHAPES.keys())
def test_a_tree_that_changes_shape_converges_in_one_run(source, server, target, sync, before, after):
    write_tree(source, before)
    server.refresh()
    assert sync().code == 0
    assert read_tree(target) == before

    replace_tree(source, after)
    server.refresh()
    run = sync()
    assert run.code == 0, run
    assert run.lines[-1] == SUCCESS
    assert error_lines(run) == []
    assert read_tree(target) == after
    # No folder is left but those the new files lie in.
    assert folders(target) == sorted({"/".join(p.split("/")[:i]) for p in after for i in range(1, p.count("/") + 1)})
    assert sync().lines[-3:] == counts(0, 0) + [SUCCESS]


def test_an_empty_folder_or_one_holding_partial_files_gives_way_to_a_file(source, server, target, sync):
    write_tree(source, {"docs": b"a file\n", "other": b"o"})
    server.refresh()
    (target / "docs" / "old" / "deeper").mkdir(parents=True)
    (target / "docs" / "old" / "x.bin.part").write_bytes(b"half of an old download")
    (target / "other").mkdir()
    run = sync()
    assert run.code == 0, run
    assert read_tree(target) == {"docs": b"a file\n", "other": b"o"}


def test_a_folder_holding_a_file_the_run_does_not_own_is_left_and_reported(source, server, target, sync):
    write_tree(source, {"docs": b"a file\n"})
    server.refresh()
    # A name the scan never lists (unsafe to join), so no deletion takes it: it is not the run's to remove.
    (target / "docs").mkdir(parents=True)
    (target / "docs" / "a:b").write_bytes(b"the user's")
    run = sync("--retries", "1")
    assert run.code == 1, run
    assert (target / "docs" / "a:b").read_bytes() == b"the user's"
    assert "error: a folder that is not empty stands on the path, not downloaded: docs" in run.lines
    assert not any("link" in line for line in run.lines)


def test_something_the_run_does_not_own_where_a_folder_must_go_is_reported(source, server, target, sync):
    write_tree(source, {"d/f": b"x"})
    server.refresh()
    target.mkdir()
    os.mkfifo(target / "d")  # neither listed nor deleted: not a regular file
    run = sync("--retries", "1")
    assert run.code == 1, run
    assert "error: a file stands on the path, not downloaded: d/f" in run.lines
    assert not any("link" in line for line in run.lines)


def test_partial_files_that_no_download_resumes_are_deleted(source, server, target, sync):
    files = {"kept.txt": b"in place", "sub/wanted.bin": bytes(range(256)) * 40}
    write_tree(source, files)
    server.refresh()
    write_tree(target, {
        "kept.txt": b"in place",
        "kept.txt.part": b"stale: its file is in place",
        "gone.bin.part": b"x" * 4096,  # its file left the manifest
        "deep/er/orphan.part": b"y",
        "sub/wanted.bin.part": files["sub/wanted.bin"][:1000],  # resumed, then moved into place
    })
    run = sync()
    assert run.code == 0, run
    assert counts(1, 3) == run.lines[2:4]
    assert read_tree(target) == files
    requests = [r for r in server.requests() if r["kind"] == "file"]
    assert [(r["path"], r["range"]) for r in requests] == [("sub/wanted.bin", "bytes=1000-")]
    assert (target / MANIFEST_COPY).is_file()
