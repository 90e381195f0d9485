"""Awaiting requests from asyncio, against the data server of tests/servers."""

import asyncio
import gc
import os
import socket
import threading
import time
import weakref

import pytest

import kelvane
from server_fixtures import client, data_server_process, server, unused_port  # noqa: F401


def run(coro):
    return asyncio.run(coro)


def test_send_outside_a_running_loop_raises_and_sends_nothing(client, server):
    with pytest.raises(RuntimeError, match="no running event loop"):
        client.send(b"x")
    assert server.stats()["requests"] == []


def test_send_gives_what_send_sync_gives(client, server):
    server.fixed_reply('{"a": [1, 2]}')

    async def main():
        return await client.send(b"x")

    assert run(main()) == client.send_sync(b"x") == {"a": [1, 2]}


def test_bad_message_raises_at_the_call(client, server):
    async def main():
        with pytest.raises(OverflowError) as caught:
            client.send([300])
        assert "while processing 'message'" in caught.value.__notes__

    run(main())
    assert server.stats()["requests"] == []


def test_awaiting_a_query_sends_it_each_time(client, server):
    async def main():
        assert await client.set("t", "k", [1, 2]) is True
        q = client.get("t", "k")
        return await q, await q

    assert run(main()) == ([1, 2], [1, 2])
    assert len(server.stats()["requests"]) == 3


def test_awaiting_a_query_that_cannot_be_encoded_sends_nothing(client, server):
    async def main():
        with pytest.raises(TypeError):
            await client.set("t", "k", object())

    run(main())
    assert server.stats()["requests"] == []


def test_concurrent_sends_each_get_their_own_reply(client, server):
    async def main():
        return await asyncio.gather(*[client.send(f"m{i}".encode()) for i in range(200)])

    assert run(main()) == [f"m{i}" for i in range(200)]


def test_cancelled_await_lets_the_request_finish_quietly(client, server):
    server.delay(0.3)
    errors = []

    async def main():
        asyncio.get_running_loop().set_exception_handler(lambda loop, context: errors.append(context))
        task = asyncio.ensure_future(client.send(b"slow"))
        await asyncio.sleep(0.05)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        timed = client.send(b"slow")
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(timed, 0.05)
        await asyncio.sleep(0.6)  # both requests end meanwhile and schedule their completions

    run(main())
    assert errors == []  # no InvalidStateError from completing a cancelled future
    server.delay(0)
    assert client.send_sync(b"next") == "next"
    assert server.stats()["connections"] == 2  # both connections went back to the pool and were reused


def test_releasing_the_client_does_not_strand_pending_awaits(server):
    server.delay(0.3)

    async def main():
        c = kelvane.init("127.0.0.1", server.port)
        future = c.send(b"still here")
        q = c.get("t", "k")
        del c
        awaited = q.__await__()
        del q
        gc.collect()
        return await future

    assert run(main()) == "still here"


def test_empty_host_fails_alike_blocking_and_awaited():
    """An empty host is a name like any other: the first request fails with ConnectionError on both paths."""
    c = kelvane.init("", unused_port())
    blocking = {}

    def call_blocking():
        try:
            c.send_sync(b"x")
        except kelvane.KelvaneError as error:
            blocking["error"] = error

    async def main():
        worker = threading.Thread(target=call_blocking)  # the two requests' back-off delays overlap
        worker.start()
        try:
            with pytest.raises(kelvane.ConnectionError) as caught:
                await c.send(b"x")
        finally:
            await asyncio.to_thread(worker.join, 60)
        return caught.value

    awaited = run(main())
    assert isinstance(blocking["error"], kelvane.ConnectionError)
    assert awaited.args == blocking["error"].args
    assert awaited.args[0].startswith("Connect error: ")


def test_unreachable_server_fails_the_future_while_the_loop_keeps_running(server):
    unreachable = kelvane.init("127.0.0.1", unused_port())
    # The back-off delays may be 0 (scripts/test.sh makes them so): a slow reply keeps a request pending for sure.
    slow = kelvane.init("127.0.0.1", server.port)
    server.delay(0.3)

    async def main():
        ticks = 0

        async def tick():
            nonlocal ticks
            while True:
                ticks += 1
                await asyncio.sleep(0.01)

        ticker = asyncio.ensure_future(tick())
        with pytest.raises(kelvane.ConnectionError) as caught:
            await unreachable.send(b"x")
        assert await slow.send(b"y") == "y"
        ticker.cancel()
        return caught.value, ticks

    error, ticks = run(main())
    assert error.args == ("Connect error: Connection refused (os error 111)",)
    assert ticks > 10


def test_blocking_call_does_not_hold_up_asyncio_completions(server):
    """A blocking call waits on a request whose reply comes only once awaits of another client have completed: it
    returns only if those completions went ahead while it waited."""
    completed = threading.Event()
    listener = socket.create_server(("127.0.0.1", 0))
    served = []

    def reply_once_completed():
        # No upper time bound on the completions: the reply waits for them, up to a limit that only ends a hang.
        connection, _ = listener.accept()
        with connection:
            request = b""
            while not request.endswith(b"\r\n"):
                request += connection.recv(1024)
            served.append(completed.wait(timeout=60))
            connection.sendall(b"+\nok\n1\nb\r\n")

    replier = threading.Thread(target=reply_once_completed)
    replier.start()
    blocked = kelvane.init("127.0.0.1", listener.getsockname()[1], socket_timeout=0)
    other = kelvane.init("127.0.0.1", server.port)
    results = []

    def loop_thread():
        async def main():
            return await asyncio.gather(*[other.send(f"a{i}".encode()) for i in range(4)])

        results.append(run(main()))
        completed.set()

    worker = threading.Thread(target=loop_thread)
    worker.start()
    try:
        assert blocked.send_sync(b"b") == "b"
    finally:
        completed.set()
        replier.join(timeout=90)
        worker.join(timeout=30)
        listener.close()
    assert results and results[0] == ["a0", "a1", "a2", "a3"]
    assert served == [True]


def test_send_sync_on_a_runtime_worker_thread(client, server):
    """Python code that runs on a runtime worker: a loop whose call_soon_threadsafe is called there (a loop that
    watches no descriptors gets its completions that way)."""
    seen = {}

    class Loop(asyncio.SelectorEventLoop):
        def add_reader(self, *args):
            raise NotImplementedError

        def call_soon_threadsafe(self, callback, *args, **kwargs):
            if "reply" not in seen:
                seen["thread"] = threading.current_thread() is not threading.main_thread()
                seen["reply"] = client.send_sync(b"from a worker")
            return super().call_soon_threadsafe(callback, *args, **kwargs)

    async def main():
        return await client.send(b"outer")

    loop = Loop()
    try:
        assert loop.run_until_complete(main()) == "outer"
    finally:
        loop.close()
    assert seen == {"thread": True, "reply": "from a worker"}


def test_completion_on_a_closed_loop_is_dropped(client, server):
    server.delay(0.2)
    loop = asyncio.new_event_loop()

    async def start():
        return client.send(b"late")

    future = loop.run_until_complete(start())
    loop.close()
    time.sleep(0.5)  # the completion meets a closed loop; nothing must escape
    assert not future.done()
    server.delay(0)
    assert client.send_sync(b"after") == "after"


class RefusingLoop(asyncio.SelectorEventLoop):
    """A loop whose add_reader raises the given exception."""

    def __init__(self, error):
        super().__init__()
        self.error = error

    def add_reader(self, fd, callback, *args):
        raise self.error


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.filterwarnings("ignore::ResourceWarning")
@pytest.mark.parametrize("make_loop", [asyncio.new_event_loop, lambda: RefusingLoop(NotImplementedError())],
                         ids=["watching its queue", "called back"])
def test_loops_dropped_unclosed_with_requests_in_flight_are_freed(client, server, make_loop):
    async def start():
        return client.send(b"late")

    async def early():
        return await client.send(b"early")

    assert asyncio.run(early()) == "early"  # the runtime's own descriptors, made at its first use
    client.close()
    gc.collect()
    descriptors = open_descriptors()
    server.delay(0.2)
    loops = []
    for _ in range(20):
        loop = make_loop()
        loop.run_until_complete(start())  # its future, still pending, goes with the loop
        loops.append(weakref.ref(loop))
        del loop
    deadline = time.monotonic() + 10
    while any(ref() is not None for ref in loops) and time.monotonic() < deadline:
        time.sleep(0.05)
        gc.collect()
    assert [ref for ref in loops if ref() is not None] == []
    client.close()  # the connections that the requests left in the pool
    assert open_descriptors() == descriptors
    server.delay(0)
    assert client.send_sync(b"after") == "after"


class ForgetfulLoop(asyncio.SelectorEventLoop):
    """Takes the reader it is given and keeps nothing of it."""

    def add_reader(self, fd, callback, *args):
        return None


@pytest.mark.parametrize("make_loop", [
    lambda: RefusingLoop(NotImplementedError()),
    lambda: RefusingLoop(OSError(22, "not watchable")),
    ForgetfulLoop,
], ids=["refuses-not-implemented", "refuses-os-error", "drops-the-reader"])
def test_a_loop_that_does_not_watch_the_descriptor_still_completes_requests(client, make_loop):
    loop = make_loop()

    async def main():
        return await asyncio.wait_for(client.send(b"x"), 10), await asyncio.wait_for(
            asyncio.gather(client.send(b"y"), client.send(b"z")), 10)

    try:
        assert loop.run_until_complete(main()) == ("x", ["y", "z"])
    finally:
        loop.close()


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_an_exception_from_add_reader_reaches_the_caller(client, server, error):
    loop = RefusingLoop(error())

    async def main():
        with pytest.raises(error):
            client.send(b"x")
        loop.error = NotImplementedError()  # asked again at the next request
        return await asyncio.wait_for(client.send(b"y"), 10)

    try:
        assert loop.run_until_complete(main()) == "y"
    finally:
        loop.close()
    assert server.stats()["requests"] == ["y"]


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_while_futures_are_completed_stops_the_loop(client, error):
    """Ctrl-C landing in Python code that completing a future runs (its callbacks' scheduling, say)."""

    class InterruptedFuture(asyncio.Future):
        def set_result(self, value):
            raise error

    class InterruptedLoop(asyncio.SelectorEventLoop):
        def create_future(self):
            return InterruptedFuture(loop=self)

    loop = InterruptedLoop()

    async def main():
        return await client.send(b"x")

    loop.call_later(10, loop.stop)  # bounds the wait without a future of the loop's making
    try:
        with pytest.raises(error):
            loop.run_until_complete(main())
    finally:
        loop.close()
