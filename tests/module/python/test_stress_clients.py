"""Clients under many threads at once: one client shared by blocking calls, asyncio loops and close(), and clients made
and released on many threads while their requests run. Every reply must be the one its request asked for."""

import asyncio
import gc

import kelvane
from server_fixtures import data_server_process, server  # noqa: F401
from stress_util import run_together, scaled


def test_one_client_shared_by_blocking_calls_asyncio_loops_and_close(server):
    client = kelvane.init("127.0.0.1", server.port, socket_timeout=30)
    assert client.set("t", "shared", [1, "two"]).do() is True
    rounds = scaled(40)

    def blocking(index):
        for i in range(rounds):
            message = f"b{index}.{i}"
            assert client.send_sync(message.encode()) == message
            assert client.get("t", "shared").do() == [1, "two"]

    def asyncio_loop(index):
        async def main():
            messages = [f"a{index}.{i}" for i in range(rounds)]
            replies = await asyncio.gather(*[client.send(m.encode()) for m in messages])
            assert replies == messages
            assert await client.get("t", "shared") == [1, "two"]

        for _ in range(2):
            asyncio.run(main())

    def closer(_index):
        # Emptying the pool while requests run must cost them nothing but new connections.
        for i in range(rounds):
            assert client.close() is None
            assert client.send_sync(f"c{i}".encode()) == f"c{i}"

    roles = [blocking] * 8 + [asyncio_loop] * 7 + [closer]
    run_together(len(roles), lambda index: roles[index](index))


def test_clients_made_and_released_on_many_threads_while_requests_run(server):
    """The last holder of a runtime is by turns a Python thread, a worker of that runtime and a query."""
    rounds = scaled(6)

    def body(index):
        for i in range(rounds):
            client = kelvane.init("127.0.0.1", server.port, socket_timeout=30)
            assert client.send_sync(f"s{index}.{i}".encode()) == f"s{index}.{i}"

            async def main():
                future = client.send(f"f{index}.{i}".encode())
                query = client.set("t", f"k{index}", i)
                return future, query

            async def finish(future, query):
                return await future, await query

            loop = asyncio.new_event_loop()
            try:
                future, query = loop.run_until_complete(main())
                del client  # the request in flight and the query keep the runtime
                assert loop.run_until_complete(finish(future, query)) == (f"f{index}.{i}", True)
                del future, query
            finally:
                loop.close()
            gc.collect()

    run_together(16, body)
    client = kelvane.init("127.0.0.1", server.port)
    assert client.pipe().mget("t", "k0").mget("t", "k15").do() == [rounds - 1, rounds - 1]
