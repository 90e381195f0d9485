"""One query used from many threads at once, and values changed by other threads while they are encoded.

A query's borrow state is its only guard without the interpreter lock: a thread that meets another's borrow gets
RuntimeError "Already borrowed" or "Already mutably borrowed", never a crash, a torn query or a wrong reply. A list or
dict that changes while it is encoded gives a packet that reads back whole, or RuntimeError; never a header that
disagrees with what follows it.
"""

import os
import threading
import time

import msgpack
import pytest

import kelvane
from packet_util import SEPARATOR, blocks
from server_fixtures import client, data_server_process, server  # noqa: F401
from stress_util import JOIN_TIMEOUT, lock_disabled, run_together, scaled

SHARED_HELD = "Already borrowed"
EXCLUSIVE_HELD = "Already mutably borrowed"
GET = b"cmd=get&t=t&k1=key:k"


def borrow_error(call, message):
    """Runs call(); returns None, or the borrow error it raised, which must be `message`."""
    try:
        call()
    except RuntimeError as error:
        assert str(error) == message
        return error
    return None


def await_request_at_server(server, count):
    deadline = time.monotonic() + JOIN_TIMEOUT
    while len(server.stats()["requests"]) < count:
        assert time.monotonic() < deadline, "the request never reached the server"
        time.sleep(0.01)


def test_a_request_in_flight_holds_its_query_against_other_threads(client, server):
    query = client.get("t", "k")
    before = query.tobytes()
    server.delay(1.0)  # ample for the checks below, which take microseconds once the request is at the server
    replies = []
    runner = threading.Thread(target=lambda: replies.append(query.do()))
    runner.start()
    await_request_at_server(server, 1)
    assert borrow_error(lambda: query.mget("t2"), SHARED_HELD)
    assert borrow_error(lambda: query.mfoo("t2"), SHARED_HELD)
    assert query.tobytes() == before  # reading shares the borrow
    runner.join(JOIN_TIMEOUT)
    assert replies == [None]
    assert query.tobytes() == before


def test_a_query_held_exclusively_refuses_other_threads(client):
    query = client.pipe().mget("t", "k")
    inside, resume = threading.Event(), threading.Event()

    class Key:
        def __del__(self):  # runs inside the next mget, which holds the query exclusively
            inside.set()
            resume.wait(JOIN_TIMEOUT)

    def write():
        # The key is made and dropped on the writer's thread, so that it is finalized there, at once.
        query.mget("t2", Key())
        query.mget("t3")

    writer = threading.Thread(target=write)
    writer.start()
    try:
        assert inside.wait(JOIN_TIMEOUT)
        for read in (query.tobytes, query.url, query.do, lambda: query.get("x"), lambda: query[0]):
            assert borrow_error(read, EXCLUSIVE_HELD)
        assert borrow_error(lambda: query.mget("t4"), SHARED_HELD)
    finally:
        resume.set()
        writer.join(JOIN_TIMEOUT)
    pieces = blocks(query.tobytes())[1][1:].split(SEPARATOR)
    assert (len(pieces), pieces[0], pieces[2]) == (3, GET, b"cmd=get&t=t3")


@pytest.mark.skipif(not lock_disabled(), reason="under the interpreter lock a writer gets its turn mostly while a "
                    "request holds the query, so the mix hardly forms")
def test_one_query_used_by_many_threads_at_once(client):
    """Readers send the query and read its packet while writers lengthen its pipeline. Every reply and packet is one
    of the query's states, a reader never sees the pipeline shrink, and refusals are the borrow errors alone."""
    assert client.set("t", "k", 7).do() is True
    query = client.pipe().mget("t", "k")  # one GET; each further mget queues one more
    writers, readers, rounds = 6, 10, scaled(25)
    writers_left, writers_done = threading.Semaphore(0), threading.Event()
    refusals = {SHARED_HELD: 0, EXCLUSIVE_HELD: 0}
    count_lock = threading.Lock()

    def attempt(call, message):
        error = borrow_error(call, message)
        if error is not None:
            with count_lock:
                refusals[message] += 1
        return error is None

    def write(_index):
        # Readers hold the query most of the time: a writer tries until its mgets got through.
        deadline = time.monotonic() + JOIN_TIMEOUT
        done = 0
        while done < rounds:
            assert time.monotonic() < deadline, "a writer never got the query"
            if attempt(lambda: query.mget("t", "k"), SHARED_HELD):
                done += 1
            else:
                os.sched_yield()
        writers_left.release()

    def read(index):
        seen = 1
        reads = 0
        while reads < rounds or not writers_done.is_set():
            reads += 1
            replies, packets = [], []
            # A request holds the query for its whole length: with more than one reader sending, writers would
            # hardly ever find it free.
            if index == writers:
                attempt(lambda: replies.append(query.do()), EXCLUSIVE_HELD)
            attempt(lambda: packets.append(query.tobytes()), EXCLUSIVE_HELD)
            for reply in replies:
                length = 1 if reply == 7 else len(reply)
                assert reply == 7 or (length >= 2 and reply == [7] * length), reply
                assert length >= seen
                seen = length
            for packet in packets:
                exec_block, body = blocks(packet)
                assert exec_block == b"exec"
                gets = [body] if body == GET else body[1:].split(SEPARATOR)
                assert gets == [GET] * len(gets) and (len(gets) == 1 or body.startswith(b"$"))
                assert len(gets) >= seen
                seen = len(gets)

    def watch_writers():
        for _ in range(writers):
            writers_left.acquire(timeout=JOIN_TIMEOUT)
        writers_done.set()

    watcher = threading.Thread(target=watch_writers)
    watcher.start()
    try:
        run_together(writers + readers, lambda index: (write if index < writers else read)(index))
    finally:
        writers_done.set()
        watcher.join(JOIN_TIMEOUT)
    assert query.do() == [7] * (1 + writers * rounds)


def encode_while_changing(make_value, change, check):
    """Encodes the value on several threads while other threads change it; each encoding must read back whole."""
    value = make_value()
    changers, encoders, rounds = 4, 12, scaled(300)
    stop = threading.Event()
    outcomes = {"packets": 0, "refused": 0, "encoders left": encoders}
    lock = threading.Lock()
    client = kelvane.init()

    def changer(index):
        i = 0
        while not stop.is_set():
            change(value, index, i)
            i += 1

    def encoder(_index):
        try:
            for _ in range(rounds):
                try:
                    packet = client.set("t", "k", value).tobytes()
                except RuntimeError as error:
                    assert "changed size while it was encoded to msgpack" in str(error), error
                    kind = "refused"
                else:
                    exec_block, text, encoded = blocks(packet)
                    assert (exec_block, text) == (b"exec", b"cmd=set&t=t&k1=key:k")
                    # Raises when a header announces more items than follow it, or fewer (the rest is extra data).
                    check(msgpack.unpackb(encoded, raw=False, strict_map_key=False))
                    kind = "packets"
                with lock:
                    outcomes[kind] += 1
        finally:
            with lock:
                outcomes["encoders left"] -= 1
                if not outcomes["encoders left"]:
                    stop.set()

    run_together(changers + encoders, lambda index: (changer if index < changers else encoder)(index))
    assert outcomes["packets"] + outcomes["refused"] == encoders * rounds
    if not lock_disabled():
        # Under the interpreter lock an encoding is never interrupted, so it never sees a change.
        assert outcomes["refused"] == 0


ITEMS = [None, 1, -2, 3.5, "text", b"bytes", [1, 2], {"n": 1}]


def change_list(items, index, i):
    if i % 3 == 0:
        items.append(ITEMS[i % len(ITEMS)])
    elif i % 3 == 1 and len(items) > 20:
        items.pop()
    else:
        try:
            items[(index + i) % len(items)] = ITEMS[(index * i) % len(ITEMS)]
        except IndexError:
            pass  # another changer shortened the list meanwhile


def check_list(decoded):
    assert isinstance(decoded, list)
    assert all(item in ITEMS for item in decoded), decoded


def change_dict(mapping, index, i):
    key = f"k{(index * 7 + i) % 64}"
    if i % 2:
        mapping.pop(key, None)
    else:
        mapping[key] = ITEMS[i % len(ITEMS)]


def check_dict(decoded):
    assert isinstance(decoded, dict)
    assert all(key.startswith("k") and value in ITEMS for key, value in decoded.items()), decoded


def change_nested(value, index, i):
    change_list(value[1], index, i)


def check_nested(decoded):
    assert len(decoded) == 2 and decoded[0] == {"stable": True}
    check_list(decoded[1])


@pytest.mark.parametrize("make_value, change, check", [
    (lambda: list(ITEMS * 3), change_list, check_list),
    (lambda: {f"k{i}": ITEMS[i % len(ITEMS)] for i in range(32)}, change_dict, check_dict),
    # The changing container nested inside one that stays put.
    (lambda: [{"stable": True}, list(ITEMS * 3)], change_nested, check_nested),
], ids=["list", "dict", "nested list"])
def test_values_changed_by_other_threads_encode_whole_or_refuse(make_value, change, check):
    encode_while_changing(make_value, change, check)
