"""Reply decoding: one JSON document becomes its value; anything else comes back as str, or as bytes."""

import math

import pytest

from server_fixtures import client, data_server_process, server  # noqa: F401  (fixtures)


@pytest.fixture
def decode(server, client):
    def run(reply):
        server.fixed_reply(reply.decode("latin-1"))
        return client.send_sync(b"x")
    return run


def nested(depth):
    return b"[" * depth + b"]" * depth


@pytest.mark.parametrize("reply, expected", [
    (b"5", 5), (b"0", 0), (b"18446744073709551615", 2**64 - 1), (b"-9223372036854775808", -2**63),
    (b"-5", -5), (b"1.0", 1.0), (b"1e-400", 0.0), (b"0e400", 0.0),
    # numbers whose conversion once crashed the client or came out wrong
    (b"0." + b"0" * 350 + b"1", 0.0), (b"0e40", 0.0), (b"0e-40", 0.0), (b"1e-324", 0.0),
    (b"184467440737095516156", 1.8446744073709552e+20),
    (b'{"a": [1, 2.5, "x", true, false, null], "b": {}}', {"a": [1, 2.5, "x", True, False, None], "b": {}}),
    (b'"ok"', "ok"), (b'"\\ud83d\\ude00 \\u00e9\\n"', "\U0001F600 \u00e9\n"),
    (b' {"a":1}\r\n', {"a": 1}), (b'"\xc3\xa9"', "\u00e9"), (b"[]", []),
])
def test_json_documents(decode, reply, expected):
    value = decode(reply)
    assert value == expected
    assert type(value) is type(expected)


@pytest.mark.parametrize("reply, kind", [
    (b"18446744073709551616", float), (b"-9223372036854775809", float), (b"2.5e3", float), (b"7", int),
])
def test_number_types(decode, reply, kind):
    assert type(decode(reply)) is kind


def test_negative_zero_is_a_float(decode):
    value = decode(b"-0")
    assert value == 0.0 and type(value) is float and math.copysign(1.0, value) == -1.0


def test_repeated_member_keeps_its_first_position_and_last_value(decode):
    value = decode(b'{"a": 1, "b": 2, "a": 3}')
    assert list(value.items()) == [("a", 3), ("b", 2)]


def test_nesting_budget(decode):
    value = decode(nested(127))
    depth = 0
    while value:
        value = value[0]
        depth += 1
    assert depth == 126 and value == []
    assert decode(nested(128)) == nested(128).decode()


@pytest.mark.parametrize("reply", [
    b"", b"   ", b"1e400", b"-1e400", b"01", b"5 6", b"123abc", b'{"a":1},', b"\xef\xbb\xbf1", b'"\\udc00"',
    b'"\\ud800"', b"[1,]", b"NaN", b"'a'", b"tru", b'"a\tb"', b"5\x00junk", b'{"\\udc00": 1}',
])
def test_replies_that_are_not_json_come_back_as_text(decode, reply):
    value = decode(reply)
    assert type(value) is str and value == reply.decode()


@pytest.mark.parametrize("reply", [
    b"\xff", b'"\xff"', b"[1, \xc0\xaf]", b'"\xed\xa0\x80"', b'{"\xff": 1}', b'["\xc0\xaf"]', b'"\xf4\x90\x80\x80"',
])
def test_replies_that_are_not_utf8_come_back_as_bytes(decode, reply):
    value = decode(reply)
    assert type(value) is bytes and value == reply


def test_json_string_and_plain_text_look_alike(decode):
    assert decode(b'"ok"') == decode(b"ok") == "ok"


def test_member_names_shared_across_objects_decode_alike(decode):
    # Many objects repeating a few names, past the number of names kept for reuse, plus long and non-ASCII names.
    long_name = "n" * 100
    rows = [{"id": i, f"k{i}": i, long_name: "v", "\u00e9t\u00e9": [i]} for i in range(5000)]
    import json
    value = decode(json.dumps(rows).encode())
    assert value == rows
    assert [list(row) for row in value[:2]] == [list(row) for row in rows[:2]]
