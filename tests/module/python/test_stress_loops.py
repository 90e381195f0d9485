"""Event loops made one after another, and on many threads at once, each awaiting requests: every await completes.

A loop made after another has died may live at the dead one's address; it must still be told of its own
completions. Every await is bounded, so a lost completion fails the test instead of hanging it.
"""

import asyncio

import pytest

import kelvane
from server_fixtures import data_server_process, server  # noqa: F401
from stress_util import run_together, scaled

AWAIT_LIMIT = 30  # seconds: far beyond a reply from the local server, even under the sanitizers


async def one_and_a_pair(client, tag):
    first = await asyncio.wait_for(client.send(tag), AWAIT_LIMIT)
    pair = await asyncio.wait_for(asyncio.gather(client.send(tag + b"-a"), client.send(tag + b"-b")), AWAIT_LIMIT)
    return [first, *pair]


def runs_one_loop_after_another(client_for_run, runs, label):
    for run in range(runs):
        tag = f"{label}-{run}".encode()
        replies = asyncio.run(one_and_a_pair(client_for_run(), tag))
        assert replies == [tag.decode(), tag.decode() + "-a", tag.decode() + "-b"], f"run {run}"


def new_client(server):
    return kelvane.init("127.0.0.1", server.port, socket_timeout=10)


# A client per run starts a runtime, and its worker threads, per run: far fewer of those, which also keeps the threads
# that ThreadSanitizer has to track within its means.
@pytest.mark.parametrize(("clients", "runs"), [("one client", 2000), ("a client per run", 200)])
def test_asyncio_run_again_and_again(server, clients, runs):
    shared = new_client(server)
    client_for_run = (lambda: shared) if clients == "one client" else (lambda: new_client(server))
    runs_one_loop_after_another(client_for_run, scaled(runs), "run")


def test_a_loop_per_thread_again_and_again(server):
    client = new_client(server)
    run_together(4, lambda index: runs_one_loop_after_another(lambda: client, scaled(400), f"thread{index}"))
