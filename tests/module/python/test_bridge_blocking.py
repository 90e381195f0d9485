"""Blocking calls and the result proxy of queries, against the data server of tests/servers."""

import concurrent.futures
import threading
import time

import pytest

import kelvane
from server_fixtures import DataServerProcess, client, data_server_process, server, unused_port  # noqa: F401


@pytest.mark.parametrize(
    "message, sent",
    [
        (b"", ""),
        (b"hello", "hello"),
        (bytearray(b"x"), "x"),
        ([104, 105], "hi"),
        ((104, 105), "hi"),
        (memoryview(b"mv"), "mv"),
    ],
)
def test_send_sync_sends_the_message_bytes(client, server, message, sent):
    assert client.send_sync(message) == sent  # the server echoes a message that is no packet
    assert server.stats()["requests"] == [sent]


@pytest.mark.parametrize(
    "message, error, text",
    [
        ("text", TypeError, "'str' object cannot be converted to a byte sequence"),
        (5, TypeError, "'int' object is not an instance of 'Sequence'"),
        (None, TypeError, "'None' is not an instance of 'Sequence'"),
        ([256], OverflowError, "out of range integral type conversion attempted"),
        ([-1], OverflowError, "out of range integral type conversion attempted"),
        ([1.5], TypeError, None),
    ],
)
def test_send_sync_refuses_bad_messages_and_sends_nothing(client, server, message, error, text):
    with pytest.raises(error) as caught:
        client.send_sync(message)
    if text is not None:
        assert str(caught.value) == text
    assert "while processing 'message'" in getattr(caught.value, "__notes__", [])
    assert server.stats()["requests"] == []


def test_pipeline_that_cannot_be_framed_sends_nothing_and_its_operation_goes_alone(client, server):
    with pytest.raises(ValueError) as caught:
        client.pipe().mset("t", "k", 65536).mget("t", "k").do()
    assert str(caught.value) == \
        "cannot frame the pipeline: pipeline operation 1 contains the separator bytes 0x00 0x01 0x00"
    assert server.stats()["requests"] == []
    assert client.set("t", "k", 65536).do() is True
    assert client.get("t", "k").do() == 65536


def test_send_sync_argument_binding(client):
    assert client.send_sync(message=b"k") == "k"
    with pytest.raises(TypeError, match=r"KelvaneClient.send_sync\(\) missing 1 required positional argument"):
        client.send_sync()


@pytest.mark.parametrize(
    "reply, length, truth, items, text",
    [
        ("5", 0, True, TypeError, "5"),
        ("[]", 0, False, [], "[]"),
        ('{"a": 1, "b": 2}', 2, True, ["a", "b"], "{'a': 1, 'b': 2}"),
        ("abc", 3, True, ["a", "b", "c"], "'abc'"),
        ("null", 0, False, TypeError, "None"),
    ],
)
def test_result_proxy_slots_act_on_the_reply(client, server, reply, length, truth, items, text):
    server.fixed_reply(reply)
    q = client.get("t", "k")
    assert len(q) == length
    assert bool(q) is truth
    if items is TypeError:
        with pytest.raises(TypeError):
            iter(q)
    else:
        assert list(iter(q)) == items
    assert repr(q) == text
    assert len(server.stats()["requests"]) == 4  # nothing is cached: every use sends again


def test_subscript_by_str_key_runs_the_query(client, server):
    server.fixed_reply('{"name": "ann"}')
    q = client.get("users", "ann")
    assert q["name"] == "ann"
    with pytest.raises(KeyError):
        q["missing"]

    class Key(str):
        def __hash__(self):
            raise AssertionError("the key's own hashing must play no part")

    assert q[Key("name")] == "ann"
    server.fixed_reply("[1, 2]")
    with pytest.raises(TypeError):
        q["name"]
    assert len(server.stats()["requests"]) == 4


def test_queries_round_trip_through_the_store(client):
    assert client.set("users", "alice", {"age": 30}).do() is True
    assert client.get("users", "alice").do() == {"age": 30}
    assert client.pipe().mget("users", "alice").mget("users", "bob").do() == [{"age": 30}, None]


def test_close_empties_the_pool_and_the_client_stays_usable(client, server):
    assert client.close() is None  # empty pool
    client.send_sync(b"a")
    client.send_sync(b"b")
    assert server.stats()["connections"] == 1
    assert client.close() is None
    assert client.send_sync(b"c") == "c"
    assert server.stats()["connections"] == 2


def test_stale_idle_connection_is_retried_once(client, server):
    server.mode("close_idle")
    assert client.send_sync(b"one") == "one"
    time.sleep(0.05)
    assert client.send_sync(b"two") == "two"  # the first attempt reads the closed stream, the retry succeeds
    assert server.stats()["connections"] == 2


def test_failures_reach_every_blocking_call_as_the_module_exceptions(server):
    """All the slow failure paths at once, each on its own thread: the waits overlap."""
    unreachable = kelvane.init("127.0.0.1", unused_port(), socket_timeout=5)
    q = unreachable.get("t", "k")
    refused = f"Connect error: Connection refused (os error 111)"
    cases = [
        (lambda: unreachable.send_sync(b"x"), kelvane.ConnectionError, refused),
        (q.do, kelvane.ConnectionError, refused),
        (lambda: len(q), kelvane.ConnectionError, refused),
        (lambda: bool(q), kelvane.ConnectionError, refused),
        (lambda: iter(q), kelvane.ConnectionError, refused),
        (lambda: repr(q), kelvane.ConnectionError, refused),
    ]
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        futures = [pool.submit(call) for call, _, _ in cases]
        for future, (_, error, text) in zip(futures, cases):
            with pytest.raises(error) as caught:
                future.result(timeout=60)
            assert caught.value.args == (text,)


MISBEHAVIOURS = [
    ("noauth", None, 5, kelvane.ConnectionError, "AuthenticationError: Authentication required"),
    ("normal", "wrong", 5, kelvane.AuthenticationError, "Auth failed: denied"),
    ("bad_length", None, 5, kelvane.ConnectionError, "ConnectionError: Invalid data length"),
    ("truncated", None, 5, kelvane.ConnectionError, "ConnectionError: early eof"),
    ("huge_length", None, 5, kelvane.ConnectionError,
     "ConnectionError: Declared data length too large for this platform"),
    ("stall", None, 1, kelvane.TimeoutError, "Read timeout"),
]


def test_misbehaving_servers():
    """Each case on its own server and thread, so that the engine's back-off delays overlap."""

    def run(case):
        mode, password, timeout, error, text = case
        own = DataServerProcess()
        try:
            own.mode(mode)
            c = kelvane.init("127.0.0.1", own.port, socket_timeout=timeout, password=password)
            with pytest.raises(error) as caught:
                c.send_sync(b"x")
            assert caught.value.args == (text,)
            assert own.stats()["connections"] == 4  # every attempt opens a new connection
        finally:
            own.stop()

    with concurrent.futures.ThreadPoolExecutor(len(MISBEHAVIOURS)) as pool:
        for future in [pool.submit(run, case) for case in MISBEHAVIOURS]:
            future.result(timeout=60)


def test_password_is_sent_once_per_connection(data_server_process):
    data_server_process.command(cmd="password", password="s3cret")
    try:
        c = kelvane.init("127.0.0.1", data_server_process.port, password="s3cret")
        assert c.send_sync(b"a") == "a"
        assert c.send_sync(b"b") == "b"
        assert data_server_process.stats()["auths"] == ["s3cret"]
    finally:
        data_server_process.command(cmd="password", password=None)


def test_other_threads_run_while_a_blocking_call_waits(client, server):
    server.delay(0.5)
    ticks = 0
    stop = threading.Event()

    def tick():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        assert client.send_sync(b"slow") == "slow"
    finally:
        stop.set()
        ticker.join()
    assert ticks > 100


def test_concurrent_blocking_calls_from_many_threads(client, server):
    def work(i):
        return [client.send_sync(f"{i}-{j}".encode()) for j in range(20)]

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(work, range(8)))
    assert results == [[f"{i}-{j}" for j in range(20)] for i in range(8)]
    assert server.stats()["connections"] <= 8
