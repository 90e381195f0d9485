"""Numbers in replies decode to what Python's own int() and float() make of the same text.

The module's rules: an integer without fraction or exponent is an int from -2**63 to 2**64 - 1, -0 is the float -0.0,
every other number is the correctly rounded float; too large for a float is no JSON (the reply comes back as text),
too small is 0.0 or the subnormal it rounds to.
"""

import math
import random

import pytest

from server_fixtures import client, data_server_process, server  # noqa: F401  (fixtures)

INT_RANGE = range(-2**63, 2**64)
DOUBLE_MAX_INTEGER = str(int(1.7976931348623157e308))


def expected_value(text):
    """The module's value for a number text, or None when the reply is not JSON."""
    if text == "-0":
        return -0.0
    if not any(c in text for c in ".eE") and int(text) in INT_RANGE:
        return int(text)
    value = float(text)
    return None if math.isinf(value) else value


def boundary_texts():
    texts = ["0", "-0", "0.0", "-0.0", "0e400", "-0E-400", "0.000e+999999999999", "1e-999999999999"]
    for edge in (2**63, 2**64, 10**19, 10**20):
        for delta in (-2, -1, 0, 1, 2):
            texts += [str(edge + delta), str(-(edge + delta))]
    texts += [
        # subnormals and the smallest normal numbers
        "5e-324", "4.9406564584124654e-324", "2.4703282292062328e-324", "2.4703282292062327e-324",
        "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234"
        "77233e-324",
        "1e-320", "2.2250738585072011e-308", "2.2250738585072014e-308", "2.5e-308", "1e-400", "-1e-400",
        # the largest double, the texts just around where rounding goes to infinity
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "-1.7976931348623157e+308",
        DOUBLE_MAX_INTEGER, "-" + DOUBLE_MAX_INTEGER, DOUBLE_MAX_INTEGER + "0", DOUBLE_MAX_INTEGER + ".5",
        "1" + "0" * 400 + "e-300", "0." + "0" * 400 + "1e400", "1e308", "1e309", "10e308", "0.1e309",
        # long mantissas, halfway cases
        "0." + "0" * 350 + "1", "9007199254740993", "9007199254740993.0000000000000000000000000000001",
        "1." + "0" * 800 + "1", "3." + "14159265358979323846" * 40, "1" * 1000,
    ]
    return texts


def random_texts(rng, count):
    texts = []
    for _ in range(count):
        sign = "-" if rng.random() < 0.3 else ""
        length = rng.choice([1, 2, 5, 15, 17, 18, 19, 20, 21, 25, 40, 120, 330])
        whole = "0" if rng.random() < 0.2 else str(rng.randint(1, 9)) + "".join(
            rng.choice("0123456789") for _ in range(length - 1))
        fraction = ""
        if rng.random() < 0.5:
            fraction = "." + "".join(rng.choice("0123456789") for _ in range(rng.choice([1, 3, 16, 30, 400])))
        exponent = ""
        if rng.random() < 0.5:
            power = rng.choice([rng.randint(-30, 30), rng.randint(-30, 30), rng.randint(-400, 400),
                                rng.randint(-340, -300), rng.randint(280, 320), -10**rng.randint(3, 12),
                                10**rng.randint(3, 12)])
            letter = rng.choice("eE")
            exponent = letter + (rng.choice(["", "+"]) if power >= 0 else "-") + str(abs(power))
        texts.append(sign + whole + fraction + exponent)
    return texts


@pytest.fixture
def decode(server, client):
    def run(reply):
        server.fixed_reply(reply)
        return client.send_sync(b"x")
    return run


def check(decoded, text, expected):
    assert type(decoded) is type(expected), text
    assert decoded == expected, text
    if isinstance(expected, float):
        assert math.copysign(1.0, decoded) == math.copysign(1.0, expected), text


def test_numbers_decode_as_python_reads_them(decode):
    rng = random.Random(20261214)
    texts = boundary_texts() + random_texts(rng, 6000)
    valid = [(text, expected_value(text)) for text in texts]
    too_large = [text for text, value in valid if value is None]
    valid = [(text, value) for text, value in valid if value is not None]
    assert len(too_large) > 100 and len(valid) > 4500  # the generator reaches both sides

    # Many numbers per reply: one JSON array, compared element by element.
    for start in range(0, len(valid), 500):
        batch = valid[start:start + 500]
        decoded = decode("[" + ",".join(text for text, _ in batch) + "]")
        assert type(decoded) is list and len(decoded) == len(batch)
        for value, (text, expected) in zip(decoded, batch):
            check(value, text, expected)
    # Each one on its own too, as the whole reply, where the top-level path differs.
    for text, expected in valid[:300]:
        check(decode(text), text, expected)

    # A number too large for a double makes the whole reply text, alone or inside a document.
    for text in too_large:
        assert decode(text) == text
        assert decode("[1, " + text + "]") == "[1, " + text + "]"
