#!/usr/bin/python3
"""HTTP/1.1 server on 127.0.0.1 for the sync core's client tests.

Prints its port on the first line of stdout, serves until stdin closes (the test ends) or a hard time
limit passes. The request path picks the behaviour; see ROUTES.
"""
import http.server
import socket
import sys
import threading
import time

HARD_LIMIT_S = 300  # never outlive a stuck test run for long
STALL_S = 20        # longer than any time-out a test sets, bounded all the same


def pattern(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def raw_request(self):
        text = self.raw_requestline.decode("latin-1")
        for name, value in self.headers.raw_items():
            text += f"{name}: {value}\r\n"
        return (text + "\r\n").encode("latin-1")

    def send_all_at_once(self, status_line, body, extra=b""):
        # Head and body in one write, so the client receives them together.
        head = status_line + b"\r\nContent-Length: %d\r\nConnection: close\r\n" % len(body) + extra + b"\r\n"
        self.wfile.write(head + body)
        self.close_connection = True

    def do_GET(self):
        route = self.path.split("?", 1)[0]
        handler = ROUTES.get(route, Handler.echo)
        handler(self)

    def echo(self):
        self.send_all_at_once(b"HTTP/1.1 200 OK", self.raw_request())

    def big(self):
        self.send_all_at_once(b"HTTP/1.1 200 OK", pattern(300000))

    def missing(self):
        self.send_all_at_once(b"HTTP/1.1 404 Not Found", b"no such file")

    def close_after_head(self):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
        self.wfile.flush()
        self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True

    def stall_head(self):
        time.sleep(STALL_S)
        self.close_connection = True

    def stall_body(self):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")
        self.wfile.flush()
        time.sleep(STALL_S)
        self.close_connection = True

    def slow_head(self):
        # One byte per send: the blank line arrives across several receives.
        for b in b"HTTP/1.1 200 OK\r\nX-Slow: yes\r\n\r\nbody":
            self.wfile.write(bytes([b]))
            self.wfile.flush()
            time.sleep(0.001)
        self.close_connection = True

    def huge_head(self):
        self.wfile.write(b"HTTP/1.1 200 OK\r\n" + b"X-Pad: " + b"a" * 70000 + b"\r\n")
        self.wfile.flush()
        time.sleep(STALL_S)
        self.close_connection = True

    def trickle_body(self):
        # Never silent for long, never fast: one byte every 20 ms until the client gives up.
        self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        deadline = time.monotonic() + STALL_S
        try:
            while time.monotonic() < deadline:
                self.wfile.write(b".")
                self.wfile.flush()
                time.sleep(0.02)
        except OSError:
            pass
        self.close_connection = True

    def trickle_head(self):
        try:
            for b in b"HTTP/1.1 200 OK\r\n" + b"X-Pad: " + b"a" * 60000:
                self.wfile.write(bytes([b]))
                self.wfile.flush()
                time.sleep(0.02)
        except OSError:
            pass
        self.close_connection = True

    def slow_close(self):
        # A whole, small body at once, then a pause, then the close that ends it.
        self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nsmall")
        self.wfile.flush()
        time.sleep(0.5)
        self.close_connection = True

    def slow_last_piece(self):
        # The head and the start at once; the body's last bytes after a pause, and the close right after them.
        self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst")
        self.wfile.flush()
        time.sleep(0.5)
        self.wfile.write(b" last")
        self.wfile.flush()
        self.close_connection = True

    def garbage(self):
        self.wfile.write(b"hello\r\n\r\nbody")
        self.close_connection = True


ROUTES = {
    "/big": Handler.big,
    "/missing": Handler.missing,
    "/close-after-head": Handler.close_after_head,
    "/stall-head": Handler.stall_head,
    "/stall-body": Handler.stall_body,
    "/slow-head": Handler.slow_head,
    "/huge-head": Handler.huge_head,
    "/garbage": Handler.garbage,
    "/trickle-body": Handler.trickle_body,
    "/trickle-head": Handler.trickle_head,
    "/slow-close": Handler.slow_close,
    "/slow-last-piece": Handler.slow_last_piece,
}


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)

    done = threading.Event()

    def wait_for_stdin_eof():
        sys.stdin.buffer.read()
        done.set()

    threading.Thread(target=wait_for_stdin_eof, daemon=True).start()
    done.wait(HARD_LIMIT_S)
    server.shutdown()


if __name__ == "__main__":
    main()
