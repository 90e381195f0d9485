"""Sync runs that must not change anything, or not through links: unusable manifests, options and
target folders."""

import os

import pytest

from conftest import SECRET, run_program
from e2e_support import (BIG, CONNECTING, FILES, SUCCESS, closed_port, file_requests, manifest_paths, read_tree, shown,
                         write_tree)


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


@pytest.mark.parametrize("args, line", [
    (["--secret", SECRET], "error: missing --url (this build has no default)"),
    (["--url", "https://127.0.0.1:1", "--secret", SECRET], "error: only http://host:port is supported"),
    (["--url", "--target", "x", "--secret", SECRET], "error: only http://host:port is supported"),
])
def test_unusable_options_end_the_run_with_an_error(args, line, tmp_path):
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
    # The folder link is refused once in each of the two passes (the first brought the other files in, the
    # second nothing); the planted part file is set aside and its file downloaded afresh.
    refused = [line for line in run.lines if line.startswith("error: a link")]
    assert refused == [f"error: a link stands on the path, not downloaded: {shown(BIG)}"] * 2
    assert not any(line.startswith("retry ") for line in run.lines)  # refused once, not retried
    assert (target / "top.txt").read_bytes() == FILES["top.txt"]
    assert not (target / "top.txt.part").exists()
    assert (target / "é/b c.txt").read_bytes() == FILES["é/b c.txt"]  # the others are synced


# A target that cannot be created or read ends the run with an error line, and no success is claimed.
@pytest.mark.parametrize("where, line", [
    ("below a file", "error: cannot create the target folder"),
    ("is a file", "error: the target folder cannot be read completely"),
])
def test_unusable_target_folder_is_reported(served, server, tmp_path, where, line):
    blocker = tmp_path / "blocker"
    blocker.write_bytes(b"a file, not a folder")
    target = blocker / "target" if where == "below a file" else blocker
    run = run_program("--url", f"http://127.0.0.1:{server.port}", "--secret", SECRET, "--target", target)
    assert run.code == 1, run
    assert line in run.lines
    assert SUCCESS not in run.lines
    assert blocker.read_bytes() == b"a file, not a folder"
    assert file_requests(server) == []
