"""The manifest of a data folder as the sync server sends it: one record per regular file, with the
file's size, its fast hash and its SHA-256 in lower-case hex. Used by the test sync server and by the
benchmarks, which serve the same manifest as a static file.
"""

import hashlib
import json
import os

FAST_HASH_WHOLE_FILE_LIMIT = 65535  # files up to this size are hashed whole by the fast hash
FAST_HASH_WINDOW = 8192  # bytes taken from the start and from the end of a larger file
READ_CHUNK = 1 << 20


def file_hashes(path):
    """(size, fast_hash, sha256) of one file, reading it once."""
    size = os.path.getsize(path)
    whole = hashlib.sha256()
    head = b""
    tail = b""
    with open(path, "rb") as f:
        while True:
            chunk = f.read(READ_CHUNK)
            if not chunk:
                break
            if len(head) < FAST_HASH_WINDOW:
                head += chunk[: FAST_HASH_WINDOW - len(head)]
            tail = (tail + chunk)[-FAST_HASH_WINDOW:]
            whole.update(chunk)
    sha256 = whole.hexdigest()
    if size <= FAST_HASH_WHOLE_FILE_LIMIT:
        return size, sha256, sha256
    fast = hashlib.sha256(head + tail + b"_" + str(size).encode()).hexdigest()
    return size, fast, sha256


def relative_paths(folder):
    """'/'-separated paths of the regular files below `folder` (links neither listed nor entered), as
    the file system names them: bytes, taken to be UTF-8."""
    root = os.fsencode(folder)
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if not os.path.islink(os.path.join(dirpath, d)))
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            if os.path.isfile(full) and not os.path.islink(full):
                out.append(os.path.relpath(full, root).replace(os.sep.encode(), b"/"))
    return out


def manifest_entries(folder):
    """The records of every regular file below `folder`: dicts with path (str), size, fast_hash, sha256."""
    entries = []
    for rel in relative_paths(folder):
        size, fast, sha = file_hashes(os.path.join(os.fsencode(folder), rel))
        entries.append({"path": rel.decode("utf-8"), "size": size, "fast_hash": fast, "sha256": sha})
    return entries


def manifest_body(entries):
    """The manifest text as bytes; names outside ASCII travel as raw UTF-8, as the client expects."""
    return json.dumps({"files": entries}, ensure_ascii=False, indent=1).encode("utf-8")
