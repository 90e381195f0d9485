"""A raw HTTP server on 127.0.0.1 whose answers a test writes byte by byte: for what a well-behaved
server never does (a body that never ends, a trickle, a manifest built by hand).

ScriptedServer(answer).start() accepts connections on its own threads; for each it reads the request
head and calls answer(target, conn), where target is the request target (path and query, as sent) and
conn the socket, which is closed afterwards. .port, .targets() (every target received), .stop().
"""

import socket
import threading


class ScriptedServer:
    def __init__(self, answer):
        self._answer = answer
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._targets = []
        self._stopping = threading.Event()

    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def stop(self):
        self._stopping.set()
        self._listener.close()

    def stopping(self):
        """True once stop() was called: an answer that never ends by itself should end then."""
        return self._stopping.is_set()

    def targets(self):
        with self._lock:
            return list(self._targets)

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                piece = conn.recv(65536)
                if not piece:
                    return
                head += piece
            target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
            with self._lock:
                self._targets.append(target)
            try:
                self._answer(target, conn)
            except OSError:
                pass  # the client went away: that is how most of these answers end


def head(status=200, length=None):
    lines = [f"HTTP/1.1 {status} Status", "Connection: close"]
    if length is not None:
        lines.append(f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
