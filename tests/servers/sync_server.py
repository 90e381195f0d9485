#!/usr/bin/python3
"""A sync server of our own, for the tests, the demo and anyone who needs one on 127.0.0.1.

It serves a folder: GET <base>/manifest lists every regular file below it (path, size, fast_hash,
sha256; names outside ASCII as raw UTF-8), and GET <base>/file?path=P sends one of those files, from an
offset when the request carries "Range: bytes=N-" (206; 416 when N is not inside the file). Every
request must carry X-Sync-HWID and X-Sync-Signature (the lower-case hex SHA-256 of the secret, ":" and
the hardware id), and the manifest request also the query keys hwid and sig with the same values;
otherwise the answer is 403. The manifest is read from the folder again at every manifest request.

It records every request, and can be told to misbehave for a path (a manifest path, or "/manifest"):

  for files:        cut, corrupt, extra, ignore-range, stall, 404, 500
  for the manifest: malformed, unsafe, duplicate, conflict, stall, 404, 500

cut sends about half of the body and closes; corrupt sends the right length with one byte changed;
extra sends 1 MiB more than the file holds; ignore-range answers a range request with 200 and the whole
file; stall sends the head and a little of the body, waits --stall-seconds and closes; malformed cuts
the manifest short; unsafe adds the path "../outside.bin"; duplicate lists the first file twice;
conflict lists the first file's path a second time with other contents.

Command line (prints the port on its first line of output, then serves until SIGTERM or SIGINT, or
until standard input closes with --until-stdin-closes):

  sync_server.py --folder DIR --secret TEXT [--port N (0: any free port)] [--base /PATH]
                 [--misbehave PATH=KIND[:TIMES]]... [--stall-seconds S] [--record FILE]

--record appends one JSON line per request: method, target, kind, path, range, status, sent (body
bytes written), hwid. From Python: SyncServer(folder, secret).start(), .port, .requests(),
.misbehave(path, kind, times=None), .manifest_body(), .stop().
"""

import argparse
import hashlib
import http.server
import json
import os
import signal
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sync_manifest import manifest_body, manifest_entries  # noqa: E402

SIGNATURE_SEPARATOR = b":"
CHUNK = 64 * 1024
EXTRA_BYTES = 1 << 20
FILE_KINDS = {"cut", "corrupt", "extra", "ignore-range", "stall", "404", "500"}
MANIFEST_KINDS = {"malformed", "unsafe", "duplicate", "conflict", "stall", "404", "500"}
MANIFEST = "/manifest"
REASONS = {200: "OK", 206: "Partial Content", 403: "Forbidden", 404: "Not Found", 416: "Range Not Satisfiable",
           500: "Internal Server Error"}


def signature(secret, hwid):
    return hashlib.sha256(secret + SIGNATURE_SEPARATOR + hwid).hexdigest().encode()


def parse_query(query):
    """Query keys to their percent-decoded values, as bytes; the first occurrence of a key counts."""
    out = {}
    for part in query.split("&"):
        key, _, value = part.partition("=")
        out.setdefault(key, urllib.parse.unquote_to_bytes(value))
    return out


class SyncServer:
    def __init__(self, folder, secret, port=0, base="", stall_seconds=2.0, record=None):
        self.folder = os.path.abspath(folder)
        self.secret = secret.encode() if isinstance(secret, str) else secret
        self.base = base.rstrip("/")
        self.stall_seconds = stall_seconds
        self._record_file = record
        self._lock = threading.Lock()
        self._requests = []
        self._misbehaviour = {}  # path -> [kind, remaining times or None for always]
        self._entries = []
        self._files = {}  # path bytes -> absolute path bytes
        self._body = b""
        self.refresh()
        handler = type("Handler", (_Handler,), {"server_state": self})
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self._httpd.daemon_threads = True
        self.port = self._httpd.server_address[1]
        self._thread = None

    # --- control -------------------------------------------------------------------------------------------

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        if self._thread:
            self._thread.join(10)

    def misbehave(self, path, kind, times=None):
        """Makes the next `times` requests of `path` (all of them when None) misbehave as `kind`."""
        kinds = MANIFEST_KINDS if path == MANIFEST else FILE_KINDS
        if kind not in kinds:
            raise ValueError(f"unknown misbehaviour {kind!r} for {path!r}")
        with self._lock:
            self._misbehaviour[path] = [kind, times]

    def behave(self):
        with self._lock:
            self._misbehaviour.clear()

    def requests(self):
        with self._lock:
            return list(self._requests)

    def clear_requests(self):
        with self._lock:
            self._requests.clear()

    def manifest_body(self):
        with self._lock:
            return self._body

    def refresh(self):
        entries = manifest_entries(self.folder)
        files = {e["path"].encode("utf-8"): os.path.join(os.fsencode(self.folder), e["path"].encode("utf-8"))
                 for e in entries}
        with self._lock:
            self._entries, self._files, self._body = entries, files, manifest_body(entries)

    # --- used by the handler -------------------------------------------------------------------------------

    def take_misbehaviour(self, path):
        with self._lock:
            rule = self._misbehaviour.get(path)
            if rule is None:
                return None
            kind, times = rule
            if times is not None:
                if times <= 0:
                    return None
                rule[1] = times - 1
            return kind

    def record(self, entry):
        with self._lock:
            self._requests.append(entry)
            if self._record_file:
                with open(self._record_file, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def file_path(self, path):
        with self._lock:
            return self._files.get(path)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_state = None  # the SyncServer, set on the subclass

    def log_message(self, *args):
        pass

    def do_GET(self):
        state = self.server_state
        target, _, query = self.path.partition("?")
        hwid = self.headers.get("X-Sync-HWID", "").encode("latin-1")
        self.entry = {"method": "GET", "target": self.path, "kind": None, "path": None,
                      "range": self.headers.get("Range"), "status": None, "sent": 0,
                      "hwid": hwid.decode("utf-8", "replace")}
        try:
            if not target.startswith(state.base + "/"):
                return self.reply(404, b"not here")
            route = target[len(state.base):]
            keys = parse_query(query)
            expected = signature(state.secret, hwid)
            signed = self.headers.get("X-Sync-Signature", "").encode("latin-1") == expected
            if route == MANIFEST:
                self.entry["kind"] = "manifest"
                signed = signed and keys.get("hwid") == hwid and keys.get("sig") == expected
                if not signed:
                    return self.reply(403, b"bad signature")
                return self.send_manifest(state.take_misbehaviour(MANIFEST))
            if route == "/file":
                self.entry["kind"] = "file"
                path = keys.get("path", b"")
                self.entry["path"] = path.decode("utf-8", "replace")
                if not signed:
                    return self.reply(403, b"bad signature")
                return self.send_file(path)
            return self.reply(404, b"no such route")
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            self.close_connection = True
            state.record(self.entry)

    # --- answers -------------------------------------------------------------------------------------------

    def head(self, status, length, extra=()):
        self.entry["status"] = status
        lines = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}", f"Content-Length: {length}",
                 "Connection: close", *extra]
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def body(self, data):
        self.wfile.write(data)
        self.entry["sent"] += len(data)

    def reply(self, status, data):
        self.head(status, len(data))
        self.body(data)

    def stall(self, length, first, status=200, extra=()):
        self.head(status, length, extra)
        self.body(first)
        self.wfile.flush()
        time.sleep(self.server_state.stall_seconds)

    def send_manifest(self, kind):
        state = self.server_state
        if kind in ("404", "500"):
            return self.reply(int(kind), b"manifest unavailable")
        state.refresh()
        with state._lock:
            entries = [dict(e) for e in state._entries]
            body = state._body
        if kind == "malformed":
            body = body[: len(body) // 2]
        elif kind == "unsafe":
            entries.append({"path": "../outside.bin", "size": 1, "fast_hash": "00", "sha256": "00"})
            body = manifest_body(entries)
        elif kind in ("duplicate", "conflict") and entries:
            twin = dict(entries[0])
            if kind == "conflict":
                twin["size"] += 1
            entries.append(twin)
            body = manifest_body(entries)
        if kind == "stall":
            return self.stall(len(body), body[:10])
        self.reply(200, body)

    def send_file(self, path):
        state = self.server_state
        full = state.file_path(path)
        kind = state.take_misbehaviour(path.decode("utf-8", "replace"))
        if full is None or kind == "404":
            return self.reply(404, b"no such file")
        if kind == "500":
            return self.reply(500, b"server error")
        size = os.path.getsize(full)
        start = 0
        status = 200
        extra = []
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes=") and wanted.endswith("-") and kind != "ignore-range":
            try:
                start = int(wanted[len("bytes="):-1])
            except ValueError:
                return self.reply(416, b"bad range")
            if start >= size:
                return self.head(416, 0, [f"Content-Range: bytes */{size}"])
            status = 206
            extra = [f"Content-Range: bytes {start}-{size - 1}/{size}"]
        length = size - start
        with open(full, "rb") as f:
            f.seek(start)
            if kind == "stall":
                return self.stall(length, f.read(max(1, length // 4)), status, extra)
            if kind == "cut":
                length_sent = length // 2
                self.head(status, length, extra)
                self.body(f.read(length_sent))
                return
            if kind == "extra":
                self.head(status, length + EXTRA_BYTES, extra)
                self.stream(f)
                self.body(b"\xa5" * EXTRA_BYTES)
                return
            self.head(status, length, extra)
            self.stream(f, corrupt=(kind == "corrupt"))

    def stream(self, f, corrupt=False):
        first = True
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                if first and corrupt:
                    self.body(b"!")  # an empty file: one byte too many is as wrong as a changed one
                return
            if first and corrupt:
                middle = len(chunk) // 2
                chunk = chunk[:middle] + bytes([chunk[middle] ^ 0xFF]) + chunk[middle + 1:]
            first = False
            self.body(chunk)


def parse_misbehaviour(text):
    path, sep, rest = text.rpartition("=")
    if not sep or not path:
        raise argparse.ArgumentTypeError(f"expected PATH=KIND[:TIMES], got {text!r}")
    kind, _, times = rest.partition(":")
    return path, kind, int(times) if times else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--folder", required=True)
    ap.add_argument("--secret", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--base", default="")
    ap.add_argument("--misbehave", type=parse_misbehaviour, action="append", default=[])
    ap.add_argument("--stall-seconds", type=float, default=2.0)
    ap.add_argument("--record")
    ap.add_argument("--until-stdin-closes", action="store_true")
    args = ap.parse_args()

    server = SyncServer(args.folder, args.secret, args.port, args.base, args.stall_seconds, args.record)
    for path, kind, times in args.misbehave:
        server.misbehave(path, kind, times)
    server.start()
    print(server.port, flush=True)

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    if args.until_stdin_closes:
        def wait_for_eof():
            sys.stdin.buffer.read()
            done.set()
        threading.Thread(target=wait_for_eof, daemon=True).start()
    while not done.wait(0.5):
        pass
    server.stop()


if __name__ == "__main__":
    main()
