"""What the end-to-end tests share: the served folder, the fixed log lines, and helpers to look at
folders, log lines and the server's record."""

import json
import os
import pathlib
import socket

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


# Characters that would reorder or break a shown line: the bidirectional controls and the line and paragraph
# separators.
LINE_STEERING = {0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A), 0x2028, 0x2029}


def shown(path):
    """A path as a log line shows it: decoded from UTF-8, control characters as \\xHH escapes and the characters
    that steer a line as \\uHHHH ones."""
    def one(c):
        if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F:
            return f"\\x{ord(c):02X}"
        return f"\\u{ord(c):04X}" if ord(c) in LINE_STEERING else c
    return "".join(one(c) for c in path)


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


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
