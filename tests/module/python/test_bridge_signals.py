"""Ctrl-C during a blocking request in the main thread: the interpreter's signal handlers run within a fraction of a
second, and when one raises, the request is abandoned (its connection closed, never pooled, the pool's lock free, no
retry) and the exception is the call's."""

import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import kelvane
from server_fixtures import data_server_process, server  # noqa: F401

SIGNAL_AT = 0.3
# Far less than a time limit or a retry would take, and far more than the module needs.
PROMPTLY = 2.0


@pytest.fixture(autouse=True)
def default_sigint_handler():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def send_sigint_later(to_thread=None):
    """SIGINT to the process (which the main thread takes) or to one thread, SIGNAL_AT seconds from now."""
    def send():
        if to_thread is None:
            os.kill(os.getpid(), signal.SIGINT)
        else:
            signal.pthread_kill(to_thread, signal.SIGINT)

    timer = threading.Timer(SIGNAL_AT, send)
    timer.start()
    return timer


def interrupted_after(call):
    """Runs call() until it raises KeyboardInterrupt; the seconds from the signal to the exception."""
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        call()
    return time.monotonic() - start - SIGNAL_AT


@pytest.fixture
def idle_thread():
    """A thread of the process that waits for nothing in particular: a signal sent to it interrupts no wait of the
    main thread, whose blocking request must then notice the signal at its own interval."""
    stop = threading.Event()
    thread = threading.Thread(target=stop.wait)
    thread.start()
    yield thread.ident
    stop.set()
    thread.join()


@pytest.mark.parametrize("socket_timeout", [0, 3])
@pytest.mark.parametrize("delivered_to", ["main thread", "another thread"])
def test_ctrl_c_ends_a_blocking_request_to_a_silent_server(server, idle_thread, socket_timeout, delivered_to):
    client = kelvane.init("127.0.0.1", server.port, socket_timeout)
    server.mode("stall")
    timer = send_sigint_later(idle_thread if delivered_to == "another thread" else None)
    assert interrupted_after(lambda: client.send_sync(b"never answered")) < PROMPTLY
    timer.join()
    server.mode("connection_number")
    # The stalled connection was closed, not pooled: the next request opens the second one. Nothing was sent again.
    assert client.send_sync(b"next") == 2
    stats = server.stats()
    assert stats["connections"] == 2
    assert stats["requests"] == ["never answered", "next"]


@pytest.mark.parametrize("run", [lambda query: query.do(), len], ids=["do()", "len()"])
def test_ctrl_c_ends_a_query_and_the_proxy_operations(server, run):
    query = kelvane.init("127.0.0.1", server.port, 0).get("t", "k")
    server.mode("stall")
    send_sigint_later()
    assert interrupted_after(lambda: run(query)) < PROMPTLY
    server.mode("normal")
    assert query.do() is None


class SilentAuthServer:
    """Accepts connections and reads what comes, but answers the authentication of the first one only when told."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)

    def answer_first(self):
        """Accepts the authentication of the first connection and answers its request."""
        connection = self.connections[0]
        connection.sendall(b"+\nok\n\n")
        request = b""
        while not request.endswith(b"\r\n"):
            request += connection.recv(4096)
        connection.sendall(b"+\nok\n4\nlate\r\n")

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


@pytest.mark.parametrize("wait", [lambda client: client.send_sync(b"second"), lambda client: client.close()],
                         ids=["send_sync", "close"])
def test_ctrl_c_while_waiting_for_the_pool_lock_leaves_the_other_threads_request_alone(wait):
    silent = SilentAuthServer()
    try:
        # Without a time limit the other thread holds the pool's lock while it waits for the authentication reply.
        client = kelvane.init("127.0.0.1", silent.port, 0, password="pw")
        outcome = {}
        other = threading.Thread(target=lambda: outcome.setdefault("reply", client.send_sync(b"first")))
        other.start()
        deadline = time.monotonic() + 10
        while not silent.connections and time.monotonic() < deadline:
            time.sleep(0.01)
        assert silent.connections, "the other thread's request never connected"
        send_sigint_later()
        assert interrupted_after(lambda: wait(client)) < PROMPTLY
        assert other.is_alive() and len(silent.connections) == 1
        silent.answer_first()
        other.join(10)
        assert outcome == {"reply": "late"}
        # The lock is free and the connection pooled: the next request takes it.
        silent.connections[0].sendall(b"+\nok\n4\nnext\r\n")
        assert client.send_sync(b"third") == "next"
    finally:
        silent.close()


def test_a_signal_handler_that_returns_lets_the_request_go_on(server):
    client = kelvane.init("127.0.0.1", server.port, 5)
    server.delay(SIGNAL_AT + 0.5)
    handled = []
    previous = signal.signal(signal.SIGUSR1, lambda *_: handled.append(threading.current_thread()))
    try:
        timer = threading.Timer(SIGNAL_AT, os.kill, (os.getpid(), signal.SIGUSR1))
        timer.start()
        assert client.send_sync(b"slow") == "slow"
        timer.join()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert handled == [threading.main_thread()]
    assert server.stats()["requests"] == ["slow"]



# A process whose first blocking request on the main thread (or the first after a fork) meets a pending signal: the
# alarm rings while the message is still being converted, before the request starts waiting on a server that never
# answers, and nothing but the handler ends that wait.
FIRST_REQUEST_CHILD = r"""
import os, signal, socket, sys, time
sys.path.insert(0, sys.argv[1])
import kelvane

ALARM_AFTER = 0.02

class Alarm(Exception):
    pass

def ring(signum, frame):
    raise Alarm

silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(8)  # connections complete in the backlog; nothing is ever read or answered
client = kelvane.init("127.0.0.1", silent.getsockname()[1], socket_timeout=0)

def first_request():
    signal.signal(signal.SIGALRM, ring)
    message = [0x61] * 5_000_000
    signal.setitimer(signal.ITIMER_REAL, ALARM_AFTER)
    start = time.monotonic()
    try:
        client.send_sync(message)
    except Alarm:
        print(time.monotonic() - start - ALARM_AFTER, flush=True)
        os._exit(0)
    os._exit(3)

if sys.argv[2] == "after a fork":
    nobody = socket.socket()
    nobody.bind(("127.0.0.1", 0))
    refused = kelvane.init("127.0.0.1", nobody.getsockname()[1], socket_timeout=1)
    nobody.close()
    try:
        refused.send_sync(b"x")  # the parent's first request
    except kelvane.ConnectionError:
        pass
    pid = os.fork()
    if pid == 0:
        first_request()
    for _ in range(200):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            os._exit(os.waitstatus_to_exitcode(status))
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)
    os._exit(4)
first_request()
"""


@pytest.mark.parametrize("process", ["fresh", "after a fork"])
def test_a_signal_pending_at_the_first_blocking_request_is_raised_there(process):
    module_dir = os.path.dirname(kelvane.__file__)
    child = subprocess.run([sys.executable, "-c", FIRST_REQUEST_CHILD, module_dir, process], capture_output=True,
                           text=True, timeout=30)
    assert child.returncode == 0, child.stderr
    assert float(child.stdout) < PROMPTLY
