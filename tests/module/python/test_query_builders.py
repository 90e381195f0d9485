"""Builders of both classes: what each one keeps, copies and shares, and the borrow rules around them."""

import gc
import sys

import pytest

import kelvane
from packet_util import blocks


@pytest.fixture(scope="module")
def client():
    return kelvane.init()


def text(query):
    return query.url()[2:]


@pytest.mark.parametrize("method, command", [
    ("get", "get"), ("set", "set"), ("delete", "del"), ("len", "len"),
    ("keys", "keys"), ("setl", "setl"), ("setr", "setr"), ("vals", "vals"),
])
def test_client_builders_store_their_command_and_table(client, method, command):
    query = getattr(client, method)("users")
    assert isinstance(query, kelvane.QueryResult)
    assert text(query) == f"cmd={command}&t=users"


def test_client_builder_keeps_non_str_keys_in_order(client):
    # The int and None keys render nothing but still count: "x" is the third key, so it is not rendered either,
    # while "a" is the first key.
    assert text(client.get("t", "a", 5, None)) == "cmd=get&t=t&k1=key:a"
    assert text(client.get("t", 5, "b")) == "cmd=get&t=t&k2=key:b"
    assert text(client.get(table="t")) == "cmd=get&t=t"


def test_client_builders_reject_a_non_str_table_with_a_note(client):
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'$") as info:
        client.get(5)
    assert info.value.__notes__ == ["while processing 'table'"]
    with pytest.raises(UnicodeEncodeError) as info:
        client.set("\udc80")
    assert info.value.__notes__ == ["while processing 'table'"]


def test_client_mget_and_mset(client):
    assert text(client.mget()) == "cmd=get&t="
    assert text(client.mset("t")) == "cmd=set&t=t"
    assert client.mset("t", "k", 5).tobytes() == client.set("t", "k", 5).tobytes()
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'$") as info:
        client.mget(5)
    assert not getattr(info.value, "__notes__", None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'table'"):
        client.mget(table="t")


def test_pipe_is_an_empty_operation(client):
    assert text(client.pipe()) == "cmd=&t="


def test_path_extenders_return_new_queries_and_leave_the_stem(client):
    stem = client.get("users", "alice")
    a = stem.get("profile")
    b = stem.get("settings")
    assert a is not stem and b is not a
    assert text(stem) == "cmd=get&t=users&k1=key:alice"
    assert text(a).endswith("&ap=get.profile") and text(b).endswith("&ap=get.settings")
    chained = stem.all().len().keys().vals().set("x").get("")
    assert text(chained).endswith("&ap=all/len/keys/vals/set.x/get.")


def test_path_extenders_copy_pending_operations(client):
    pipeline = client.pipe().mget("a", "k").mget("b", "k")
    extended = pipeline.get("f")
    pipeline.mget("c", "k")   # changes only the original
    assert blocks(extended.tobytes())[1] == b"$cmd=get&t=a&k1=key:k\x00\x01\x00cmd=get&t=b&k1=key:k&ap=get.f"
    assert blocks(pipeline.tobytes())[1].count(b"\x00\x01\x00") == 2
    assert pipeline.url() == "/?cmd=get&t=c&k1=key:k"


def test_key_extenders_check_their_argument(client):
    query = client.get("t")
    with pytest.raises(TypeError, match="^'None' is not an instance of 'str'$") as info:
        query.get(None)
    assert info.value.__notes__ == ["while processing 'key'"]
    with pytest.raises(TypeError, match=r"^QueryResult.get\(\) takes 1 positional arguments but 2 were given$"):
        query.get("a", "b")


def test_val_appends_the_value_and_becomes_update(client):
    base = client.pipe().mget("p", "k").get("f")
    updated = base.val({"n": 1})
    assert text(updated) == "cmd=update&t=p&k1=key:k&ap=get.f"
    assert text(base) == "cmd=get&t=p&k1=key:k&ap=get.f"
    assert blocks(updated.tobytes())[1:] == [b"cmd=update&t=p&k1=key:k&ap=get.f", b"\x81\xa1n\x01"]
    twice = client.get("t", "a").val(1).val(2)   # the last key is the value; "a" and 1 are keys
    assert blocks(twice.tobytes())[1:] == [b"cmd=update&t=t&k1=key:a", b"\x02"]


def test_val_renders_the_value_as_it_is_when_the_packet_is_built(client):
    value = [1]
    query = client.get("t", "k").val(value)
    value.append(2)
    assert blocks(query.tobytes())[2] == b"\x92\x01\x02"
    pipeline = client.pipe().mget("t", "k").val(value)
    pipeline.mget("u")    # queues the update with the value as it is now
    value.append(3)
    assert b"\x92\x01\x02\x00\x01\x00" in blocks(pipeline.tobytes())[1]


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("key, item", [
    (0, "idx.0"), (-3, "get.-3"), (True, "idx.1"), (Index(7), "idx.7"),
    (-2**63, "get.-9223372036854775808"), (2**63 - 1, "idx.9223372036854775807"),
])
def test_subscript_by_integer_appends_its_decimal_text(client, key, item):
    stem = client.get("t")
    assert text(stem[key]) == f"cmd=get&t=t&ap={item}"
    assert text(stem) == "cmd=get&t=t"


@pytest.mark.parametrize("key, number", [
    (slice(1, 3), "3"), (slice(None), None), (slice(None, None, 2), None), (slice(-2, None), "-2"),
    (slice(True, None), None), (slice("a", "b"), None), (slice(1.5, None), None),
])
def test_subscript_by_slice_appends_a_range_item(client, key, number):
    query = client.get("t")[key]
    assert text(query) == "cmd=get&t=t" + (f"&num={number}" if number else "")


def test_slice_bounds_use_their_str_text(client):
    class Bound:
        def __str__(self):
            return " 4 "

    assert text(client.get("t")[Bound():]) == "cmd=get&t=t&num=4"
    assert text(client.get("t")[1:Bound()]) == "cmd=get&t=t&num=4"


@pytest.mark.parametrize("key", [2**63, -2**63 - 1, 1.5, b"x", None, "\udc80", object()])
def test_subscript_by_anything_else_is_refused(client, key):
    with pytest.raises(TypeError, match=r"^Index must be str, int, or slice$"):
        client.get("t")[key]


def test_sequence_protocol_reaches_the_subscript(client):
    import operator
    query = client.get("t")
    assert text(operator.getitem(query, 3)) == text(query[3])


def test_exclusive_use_inside_a_shared_borrow_is_refused(client):
    query = client.get("t")
    seen = []

    class Sneaky:
        def __index__(self):
            try:
                query.mget("other")
            except RuntimeError as error:
                seen.append(str(error))
            return 1

    assert text(query[Sneaky()]) == "cmd=get&t=t&ap=idx.1"
    assert seen == ["Already borrowed"]
    assert text(query) == "cmd=get&t=t"


def test_reading_during_an_exclusive_borrow_is_refused(client):
    query = client.pipe().mget("t", "k")
    seen = []

    class Key:
        def __del__(self):
            try:
                query.get("x")
            except RuntimeError as error:
                seen.append(str(error))

    query.mget("t2", Key())
    query.mget("t3")   # releases the Key while the query is held exclusively
    gc.collect()
    assert seen == ["Already mutably borrowed"]
    assert text(query) == "cmd=get&t=t3"


def test_query_outlives_its_client():
    query = kelvane.init().get("t", "k")
    gc.collect()
    assert text(query) == "cmd=get&t=t&k1=key:k"


def test_keys_are_released_with_the_query(client):
    key = object()
    before = sys.getrefcount(key)
    query = client.get("t", key).get("x").val(key)
    assert sys.getrefcount(key) > before
    del query
    gc.collect()
    assert sys.getrefcount(key) == before


@pytest.mark.parametrize("cls, methods", [
    (kelvane.KelvaneClient, {
        "pipe": "($self)", "get": "($self, table, *args)", "set": "($self, table, *args)",
        "delete": "($self, table, *args)", "len": "($self, table, *args)", "keys": "($self, table, *args)",
        "setl": "($self, table, *args)", "setr": "($self, table, *args)", "vals": "($self, table, *args)",
        "mget": "($self, *args)", "mset": "($self, *args)"}),
    (kelvane.QueryResult, {
        "get": "($self, key)", "all": "($self)", "vals": "($self)", "keys": "($self)", "len": "($self)",
        "set": "($self, key)", "val": "($self, value)", "mget": "($self, table, *args)", "tobytes": "($self)",
        "url": "($self)"}),
])
def test_builder_methods_publish_their_signatures_in_table_order(cls, methods):
    listed = [name for name in cls.__dict__ if name in methods]
    assert listed == list(methods)
    for name, signature in methods.items():
        method = cls.__dict__[name]
        assert method.__text_signature__ == signature, name
        assert method.__doc__ is None, name
