"""Attribute names beginning with "m" that a class does not define are command callables."""

import gc

import pytest

import kelvane
from packet_util import SEPARATOR, blocks


@pytest.fixture(scope="module")
def client():
    return kelvane.init()


def text(query):
    return query.url()[2:]


def test_client_command_starts_a_new_query(client):
    query = client.mfoo("t", "k", "v")
    assert isinstance(query, kelvane.QueryResult)
    assert text(query) == "cmd=foo&t=t&k1=key:k&k2=key:v"
    assert text(client.mfoo()) == "cmd=foo&t="
    assert text(client.m("t")) == "cmd=&t=t"


def test_query_command_queues_the_current_operation_and_returns_the_query(client):
    query = client.get("a", "k").get("f")
    assert query.mfoo("t", "k", "v") is query
    assert text(query) == "cmd=foo&t=t&k1=key:k&k2=key:v"
    assert blocks(query.tobytes())[1] == b"$cmd=get&t=a&k1=key:k&ap=get.f" + SEPARATOR + text(query).encode()


def test_query_command_without_arguments(client):
    query = client.get("a")
    query.mbar()
    assert text(query) == "cmd=bar&t="
    query.mbaz()   # the table of bar is empty: it is dropped
    assert blocks(query.tobytes())[1] == b"$cmd=get&t=a" + SEPARATOR + b"cmd=baz&t="


def test_mset_on_a_query_is_a_set_like_command(client):
    query = client.pipe().mset("t", "k", 5)
    assert text(query) == "cmd=set&t=t&k1=key:k"
    assert query.tobytes() == client.set("t", "k", 5).tobytes()


def test_real_methods_are_not_commands(client):
    assert client.mget.__name__ == "mget" and client.mset.__name__ == "mset"
    assert client.get("t").mget.__name__ == "mget"
    assert type(client).__dict__["mget"] is not None


@pytest.mark.parametrize("name", ["Mget", "foo", "_m", "x"])
def test_other_missing_names_raise_attribute_error_with_the_bare_name(client, name):
    for target in (client, client.get("t")):
        with pytest.raises(AttributeError) as info:
            getattr(target, name)
        assert info.value.args == (name,)


def test_empty_name_raises_attribute_error(client):
    with pytest.raises(AttributeError) as info:
        getattr(client, "")
    assert info.value.args == ("",)


def test_name_that_is_not_utf8_raises_with_a_note(client):
    with pytest.raises(UnicodeEncodeError) as info:
        getattr(client.get("t"), "m\udc80")
    assert info.value.__notes__ == ["while processing 'name'"]


def test_callables_are_new_each_time_and_share_a_name(client):
    first, second = client.mfoo, client.mfoo
    assert first is not second
    assert first.__name__ == second.__name__ == client.get("t").mbar.__name__
    assert first.__doc__ is None


def test_keywords_are_ignored(client):
    assert text(client.mfoo("t", "k", table="x", other=1)) == "cmd=foo&t=t&k1=key:k"
    query = client.get("a")
    assert query.mfoo("t", extra=True) is query


def test_first_argument_must_be_str_and_nothing_changes(client):
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'$") as info:
        client.mfoo(5)
    assert not getattr(info.value, "__notes__", None)
    query = client.get("a", "k")
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'$"):
        query.mfoo(5)
    assert text(query) == "cmd=get&t=a&k1=key:k"
    assert query.tobytes() == client.get("a", "k").tobytes()


def test_query_callable_keeps_its_query_alive(client):
    callable_ = client.get("a").mfoo
    gc.collect()
    query = callable_("t")
    assert text(query) == "cmd=foo&t=t"


def test_client_callable_keeps_the_client_settings_alive():
    callable_ = kelvane.init(port=1234).mfoo
    gc.collect()
    assert text(callable_("t")) == "cmd=foo&t=t"


def test_query_command_conflicts_with_a_borrow(client):
    query = client.get("t")
    seen = []

    class Index:
        def __index__(self):
            try:
                query.mfoo("x")
            except RuntimeError as error:
                seen.append(str(error))
            return 0

    query[Index()]
    assert seen == ["Already borrowed"]
    assert text(query) == "cmd=get&t=t"
