"""MessagePack encoding of values, read back from the value block of a set-like query's packet."""

import collections
import random
import struct
import sys

import msgpack
import pytest

import kelvane
from packet_util import value_of

CLIENT = kelvane.init()


def short_id(value):
    text = repr(value)
    return text if len(text) <= 32 else text[:29] + "..."


def pack(value):
    return value_of(CLIENT.set("t", value))


@pytest.mark.parametrize("value, encoded", [
    (None, b"\xc0"), (False, b"\xc2"), (True, b"\xc3"), (1, b"\x01"),
    (0, b"\x00"), (127, b"\x7f"), (128, b"\xcc\x80"), (255, b"\xcc\xff"), (256, b"\xcd\x01\x00"),
    (65535, b"\xcd\xff\xff"), (65536, b"\xce\x00\x01\x00\x00"), (2**32 - 1, b"\xce\xff\xff\xff\xff"),
    (2**32, b"\xcf\x00\x00\x00\x01\x00\x00\x00\x00"), (2**63, b"\xcf\x80" + bytes(7)), (2**64 - 1, b"\xcf" + b"\xff" * 8),
    (-1, b"\xff"), (-32, b"\xe0"), (-33, b"\xd0\xdf"), (-128, b"\xd0\x80"), (-129, b"\xd1\xff\x7f"),
    (-32768, b"\xd1\x80\x00"), (-32769, b"\xd2\xff\xff\x7f\xff"), (-2**31, b"\xd2\x80\x00\x00\x00"),
    (-2**31 - 1, b"\xd3\xff\xff\xff\xff\x7f\xff\xff\xff"), (-2**63, b"\xd3\x80" + bytes(7)),
    (1.0, b"\xcb\x3f\xf0" + bytes(6)), (-0.0, b"\xcb\x80" + bytes(7)), (float("-inf"), b"\xcb\xff\xf0" + bytes(6)),
    (b"", b"\xc4\x00"), (bytearray(b"ab"), b"\xc4\x02ab"), (b"x" * 256, b"\xc5\x01\x00" + b"x" * 256),
    (b"x" * 65536, b"\xc6\x00\x01\x00\x00" + b"x" * 65536),
    ("", b"\xa0"), ("a" * 31, b"\xbf" + b"a" * 31), ("a" * 32, b"\xd9\x20" + b"a" * 32),
    ("\U0001F600" * 10, b"\xd9\x28" + "\U0001F600".encode() * 10), ("\u20ac" * 10, b"\xbe" + "\u20ac".encode() * 10), ("a" * 256, b"\xda\x01\x00" + b"a" * 256),
    ("a" * 65536, b"\xdb\x00\x01\x00\x00" + b"a" * 65536),
    ([], b"\x90"), ((), b"\x90"), ({}, b"\x80"), ([1] * 15, b"\x9f" + b"\x01" * 15),
    ([1] * 16, b"\xdc\x00\x10" + b"\x01" * 16), ([0] * 65536, b"\xdd\x00\x01\x00\x00" + bytes(65536)),
    ({i: 0 for i in range(16)}, b"\xde\x00\x10" + b"".join(bytes([i, 0]) for i in range(16))),
    ({(1, 2): [True]}, b"\x81\x92\x01\x02\x91\xc3"),
], ids=short_id)
def test_formats(value, encoded):
    assert pack(value) == encoded


class IntSub(int):
    pass


class FloatSub(float):
    pass


class ListSub(list):
    pass


class DictSub(dict):
    def __iter__(self):
        return iter(["ignored"])

    def items(self):
        return [("ignored", 0)]


class StrSub(str):
    pass


Point = collections.namedtuple("Point", "x y")


@pytest.mark.parametrize("value, same_as", [
    (IntSub(300), 300), (FloatSub(2.5), 2.5), (ListSub([1, "a"]), [1, "a"]), (Point(1, 2), [1, 2]),
    (DictSub(a=1, b=2), {"a": 1, "b": 2}), (StrSub("s"), "s"), (type("B", (bytes,), {})(b"q"), b"q"),
])
def test_subclasses_encode_as_their_base(value, same_as):
    assert pack(value) == pack(same_as)


class Indexable:
    def __index__(self):
        return 1


class Truthy:
    def __bool__(self):
        return True


@pytest.mark.parametrize("value", [
    {1}, frozenset(), memoryview(b"x"), 1j, Indexable(), Truthy(), object(), [1, {"a": [2, {3}]}], {"k": print},
    {(1, object()): 1},
])
def test_unsupported_values_are_refused(value):
    with pytest.raises(TypeError, match="^Object is not msgpack serializable$"):
        pack(value)


@pytest.mark.parametrize("value", [2**64, -2**63 - 1, [1, 10**30], {"a": -10**30}])
def test_integers_outside_64_bits_are_refused(value):
    with pytest.raises(OverflowError, match="^Integer is too large for msgpack$"):
        pack(value)


def test_str_that_is_not_utf8_raises_the_interpreters_error():
    with pytest.raises(UnicodeEncodeError):
        pack(["ok", "\udc80"])


def test_value_containing_itself_raises_recursion_error():
    looped = [1]
    looped.append(looped)
    with pytest.raises(RecursionError):
        pack(looped)
    mapping = {}
    mapping["self"] = mapping
    with pytest.raises(RecursionError):
        pack(mapping)


def test_nesting_is_bounded_by_the_recursion_limit_not_the_stack():
    deep = []
    for _ in range(200_000):
        deep = [deep]
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(1_000_000)
    try:
        encoded = pack(deep)   # far deeper than a native stack would allow for recursion
    finally:
        sys.setrecursionlimit(old)
    assert encoded == b"\x91" * 200_000 + b"\x90"
    with pytest.raises(RecursionError):
        pack(deep)
    shallow = []
    for _ in range(old - 10):
        shallow = [shallow]
    assert len(pack(shallow)) == old - 9


ALPHABET = "A\u00e9\u20ac\U0001F600\u4e2d\x00\x7f"


def random_value(rng, depth=0):
    kinds = ["none", "bool", "int", "float", "bytes", "str"] + (["list", "tuple", "dict"] if depth < 4 else [])
    kind = rng.choice(kinds)
    if kind == "none":
        return None
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "int":
        bits = rng.choice([3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63])
        value = rng.getrandbits(bits)
        if bits == 63:
            return rng.getrandbits(64) if rng.random() < 0.5 else -rng.getrandbits(63) - 1
        return -value - 1 if rng.random() < 0.5 else value
    if kind == "float":
        value = rng.choice([struct.unpack("<d", rng.randbytes(8))[0], rng.random() * 1e6, float("inf"), -0.0])
        return 0.5 if value != value else value
    if kind == "bytes":
        return rng.randbytes(rng.choice([0, 1, 31, 255, 256, 70000 if depth == 0 else 2]))
    if kind == "str":
        length = rng.choice([0, 5, 31, 32, 255, 256, 70000 if depth == 0 else 8])
        return "".join(rng.choices(ALPHABET, k=length))
    size = rng.choice([0, 1, 15, 16, 17])
    if kind == "dict":
        return {rng.random(): random_value(rng, depth + 1) for _ in range(size)}
    items = [random_value(rng, depth + 1) for _ in range(size)]
    return items if kind == "list" else tuple(items)


def normalise(value):
    """The value as msgpack reads it back: tuples become lists."""
    if isinstance(value, (list, tuple)):
        return [normalise(item) for item in value]
    if isinstance(value, dict):
        return {key: normalise(item) for key, item in value.items()}
    return value


@pytest.mark.parametrize("seed", range(40))
def test_independent_reader_agrees(seed):
    rng = random.Random(seed)
    value = random_value(rng)
    encoded = pack(value)
    decoded = msgpack.unpackb(encoded, raw=False, strict_map_key=False, use_list=True)
    assert decoded == normalise(value)
    # The smallest-format rules are msgpack's own too; floats take float 64 in both.
    assert encoded == msgpack.packb(value, use_bin_type=True, use_single_float=False)
