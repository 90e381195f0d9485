"""Packets and pipelines, byte for byte: framing, values, pending operations, and the checks that keep a request
from meaning something else on the server."""

import pytest

import kelvane
from packet_util import SEPARATOR, blocks


@pytest.fixture(scope="module")
def client():
    return kelvane.init()


def test_worked_examples(client):
    assert client.get("users", "alice").tobytes() == b"4\nexec\n28\ncmd=get&t=users&k1=key:alice\n\n"
    assert client.set("users", "alice", 5).tobytes() == \
        b"4\nexec\n28\ncmd=set&t=users&k1=key:alice\n1\n\x05\n\n"
    assert client.pipe().mget("a", "k").mget("b", "k2").tobytes() == \
        b"4\nexec\n45\n$cmd=get&t=a&k1=key:k\x00\x01\x00cmd=get&t=b&k1=key:k2\n\n"
    assert client.pipe().tobytes() == b"4\nexec\n7\ncmd=&t=\n\n"


@pytest.mark.parametrize("build, expected", [
    (lambda c: c.set("t", 5), [b"exec", b"cmd=set&t=t", b"\x05"]),        # the one key is the value
    (lambda c: c.set("t"), [b"exec", b"cmd=set&t=t"]),                    # no key, no value block
    (lambda c: c.mset("t", "k", None), [b"exec", b"cmd=set&t=t&k1=key:k", b"\xc0"]),
    (lambda c: c.get("t", "k").val("v"), [b"exec", b"cmd=update&t=t&k1=key:k", b"\xa1v"]),
    (lambda c: c.get("t", 5), [b"exec", b"cmd=get&t=t"]),                 # not set-like: no value
    (lambda c: c.get("t\u00e9", "\u20ac"), [b"exec", "cmd=get&t=t\u00e9&k1=key:\u20ac".encode()]),
])
def test_single_query_blocks(client, build, expected):
    assert blocks(build(client).tobytes()) == expected


def test_lengths_count_utf8_bytes(client):
    packet = client.get("\u20ac").tobytes()
    assert packet.startswith(b"4\nexec\n13\ncmd=get&t=\xe2\x82\xac\n")


def test_pipeline_pieces(client):
    query = client.pipe().mset("t", "k", [1, 2]).mget("u", "x")
    body = blocks(query.tobytes())[1]
    assert body == b"$cmd=set&t=t&k1=key:k\n\x92\x01\x02" + SEPARATOR + b"cmd=get&t=u&k1=key:x"


def test_pipeline_ends_with_the_current_operation_even_without_table(client):
    query = client.get("a", "k").mget("b").mfoo()
    assert blocks(query.tobytes())[1] == b"$cmd=get&t=a&k1=key:k" + SEPARATOR + b"cmd=get&t=b" + SEPARATOR + b"cmd=foo&t="


def test_operation_without_table_is_dropped_when_another_is_chained(client):
    query = client.mget().mget("t", "k")
    assert query.tobytes() == client.get("t", "k").tobytes()


def test_mget_returns_the_same_query_and_later_extenders_use_the_new_operation(client):
    pipeline = client.pipe()
    assert pipeline.mget("t", "k") is pipeline
    assert pipeline.tobytes() == client.get("t", "k").tobytes()   # the root left no trace
    query = client.get("a", "k")
    assert query.mget("t2", "k") is query
    extended = query.get("f")
    assert blocks(extended.tobytes())[1].endswith(SEPARATOR + b"cmd=get&t=t2&k1=key:k&ap=get.f")


def test_tobytes_is_repeatable(client):
    query = client.pipe().mset("t", "k", {"a": 1}).mget("u")
    assert query.tobytes() == query.tobytes()


def test_mget_table_errors(client):
    query = client.get("t")
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'$") as info:
        query.mget(5)
    assert info.value.__notes__ == ["while processing 'table'"]
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'table'"):
        query.mget()


def test_mget_conversion_error_comes_before_the_borrow_conflict(client):
    query = client.get("t")
    errors = []

    class Sneaky:
        def __index__(self):
            for table in (5, "ok"):
                try:
                    query.mget(table)
                except (TypeError, RuntimeError) as error:
                    errors.append(type(error).__name__)
            return 0

    query[Sneaky()]
    assert errors == ["TypeError", "RuntimeError"]


def test_value_that_cannot_be_encoded_leaves_the_query_unchanged(client):
    query = client.mset("t", "k", {1, 2})
    before = query.url()
    with pytest.raises(TypeError, match="^Object is not msgpack serializable$"):
        query.mget("u")
    with pytest.raises(TypeError, match="^Object is not msgpack serializable$"):
        query.mfoo("u")
    with pytest.raises(TypeError, match="^Object is not msgpack serializable$"):
        query.tobytes()
    assert query.url() == before
    assert query.get("x").url() == before + "&ap=get.x"


@pytest.mark.parametrize("build, part", [
    (lambda c: c.get("t&cmd=del", "k"), "table"),
    (lambda c: c.get("t", "k&t=other"), "first key"),
    (lambda c: c.get("t", "a", "b&c"), "second key"),
    (lambda c: c.set("t", "k&x", "v"), "first key"),
    (lambda c: c.get("t").get("a&cmd=del"), "path item 1"),
    (lambda c: c.get("t")[1].set("x&y"), "path item 2"),
])
def test_ampersand_in_a_rendered_part_is_refused(client, build, part):
    query = build(client)
    with pytest.raises(ValueError, match=f"^the {part} contains '&'"):
        query.tobytes()
    with pytest.raises(ValueError, match=f"^the {part} contains '&'"):
        query.mget("next")
    with pytest.raises(ValueError, match=f"^the {part} contains '&'"):
        query.mnext()
    assert "&" in query.url()[len("/?cmd=get&t="):]   # url() still shows the text as it is


@pytest.mark.parametrize("build", [
    lambda c: c.set("t", "k", "a&b"),        # the value travels as MessagePack, not in the text
    lambda c: c.get("t", 5, b"&"),           # keys that do not render
    lambda c: c.get("t", "a", "b", "c&d"),   # a third key is never rendered
    lambda c: c.get("t")["a&b":"c"],         # a range item that yields no element
])
def test_ampersand_outside_the_request_text_is_fine(client, build):
    build(client).tobytes()


HOLDS_LINE_FEED = "the request text of pipeline operation {} contains a line feed"
HOLDS_SEPARATOR = "pipeline operation {} contains the separator bytes 0x00 0x01 0x00"
RUNS_INTO = "pipeline operation {} ends with bytes that run into the separator"


@pytest.mark.parametrize("build, message", [
    (lambda c: c.pipe().mget("a\nb").mget("c"), HOLDS_LINE_FEED.format(1)),
    (lambda c: c.pipe().mget("a").mget("c", "k\n"), HOLDS_LINE_FEED.format(2)),   # the last operation too
    (lambda c: c.pipe().mget("a\x00\x01\x00").mget("c"), HOLDS_SEPARATOR.format(1)),
    (lambda c: c.pipe().mget("a", "k\x00\x01").mget("c"), RUNS_INTO.format(1)),   # a key that ends the text
    # ordinary values whose MessagePack holds the separator, or ends where one follows
    (lambda c: c.pipe().mset("a", "k", [0, 1, 0]).mget("c"), HOLDS_SEPARATOR.format(1)),
    (lambda c: c.pipe().mset("a", "k", 65536).mget("c"), HOLDS_SEPARATOR.format(1)),
    (lambda c: c.pipe().mset("a", "k", {"a": [5, 0, 1, 0]}).mget("c"), HOLDS_SEPARATOR.format(1)),
    (lambda c: c.pipe().mset("a", "k", [0, 1]).mget("c"), RUNS_INTO.format(1)),
    (lambda c: c.pipe().mset("a", "k", "x\x00\x01\x00").mget("c"), HOLDS_SEPARATOR.format(1)),
    (lambda c: c.pipe().mset("a", "k", b"\x00\x01").mget("c"), RUNS_INTO.format(1)),
])
def test_pipeline_that_cannot_be_framed_is_refused(client, build, message):
    with pytest.raises(ValueError) as caught:
        build(client).tobytes()
    assert str(caught.value) == "cannot frame the pipeline: " + message


@pytest.mark.parametrize("build", [
    lambda c: c.pipe().mget("c").mget("a", "k\x00\x01"),        # the last operation may end with 0x00 0x01
    lambda c: c.pipe().mget("a", "k\x00\x01", "j").mget("c"),   # a key that the text goes on after
    lambda c: c.pipe().mget("a", "k", "j", "x\n").mget("c"),     # a third key is never rendered
])
def test_pipeline_keys_that_frame(client, build):
    build(client).tobytes()


def test_line_feed_is_fine_in_a_single_query(client):
    assert blocks(client.get("a\nb").tobytes())[1] == b"cmd=get&t=a\nb"
    assert blocks(client.set("t", [0, 1, 0]).tobytes())[2] == b"\x93\x00\x01\x00"
