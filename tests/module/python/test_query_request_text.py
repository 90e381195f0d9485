"""The request text as the data server reads it, shown through url(): commands, keys, patterns and paths."""

import pytest

import kelvane


@pytest.fixture(scope="module")
def client():
    return kelvane.init()


def text(query):
    url = query.url()
    assert url.startswith("/?")
    return url[2:]


def test_worked_examples(client):
    assert text(client.get("users", "alice")) == "cmd=get&t=users&k1=key:alice"
    assert text(client.get("users", "al*")) == "cmd=get&t=users&k1=qz:al"
    assert text(client.get("users", "*")) == "cmd=get&t=users&k1=all:"
    assert text(client.get("px", "a > b")) == "cmd=get&t=px&k1=fwz:a,b"
    assert text(client.set("users", "alice", {"any": "value"})) == "cmd=set&t=users&k1=key:alice"
    assert text(client.get("users", "alice").get("profile")[0:10]) == \
        "cmd=get&t=users&k1=key:alice&ap=get.profile&num=10"
    assert text(client.get("t").all()[3][-1]) == "cmd=get&t=t&ap=all/idx.3/get.-1"
    assert text(client.pipe()) == "cmd=&t="


@pytest.mark.parametrize("key, part", [
    ("**", "hz:*"), ("*a*", "bh:a"), ("a*b*c", "bh:abc"), ("a*b*", "qz:a*b"), ("*ab*c", "hz:ab*c"),
    ("a>b>c", "key:a>b>c"), ("a>", "key:a>"), (">b", "key:>b"), (" a > b ", "fwz:a,b"),
    ("a\u3000>\u00a0b", "fwz:a,b"), ("a<b", "fwd:a,b"), ("a<b>", "key:a<b>"), ("", "key:"),
    ("\u00e9*", "qz:\u00e9"),
])
def test_key_patterns(client, key, part):
    assert text(client.get("t", key)) == f"cmd=get&t=t&k1={part}"


class StrSub(str):
    def __str__(self):
        return "not this"


@pytest.mark.parametrize("keys, parts", [
    ((5, "x"), "&k2=key:x"),
    ((b"bytes",), ""),
    (("\udc80", "ok"), "&k2=key:ok"),
    ((StrSub("own"),), "&k1=key:own"),
    (("a", "b", "c"), "&k1=key:a&k2=key:b"),
])
def test_only_usable_str_keys_render(client, keys, parts):
    assert text(client.get("t", *keys)) == "cmd=get&t=t" + parts


@pytest.mark.parametrize("method, keys, parts", [
    ("set", ("v",), ""),
    ("set", ("a*", "v"), "&k1=key:a*"),
    ("setl", ("a", "b", "c", "v"), "&k1=key:a&k2=key:b"),
    ("setr", ("a", 1, "v"), "&k1=key:a"),
])
def test_set_like_keys_are_never_patterns_and_never_the_value(client, method, keys, parts):
    assert text(getattr(client, method)("t", *keys)) == f"cmd={method}&t=t" + parts


@pytest.mark.parametrize("attribute, command", [
    ("mGet", "get"), ("mSetL", "setl"), ("mSETS", "sets"),
    ("m\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"),     # final sigma at the end of the word
    ("m\u0130", "i\u0307"),                          # one character lower-cases to two
    ("m\u00c9T\u00c9", "\u00e9t\u00e9"),
])
def test_commands_are_lower_cased_by_the_full_unicode_mapping(client, attribute, command):
    assert text(getattr(client, attribute)("t")) == f"cmd={command}&t=t"


def test_set_like_test_uses_the_lower_cased_command(client):
    assert text(client.mSetL("t", "k", "v")) == "cmd=setl&t=t&k1=key:k"
    assert text(client.mSETS("t", "k", "v")) == "cmd=sets&t=t&k1=key:k&k2=key:v"


@pytest.mark.parametrize("build, rendered", [
    (lambda q: q.get("a,get,b"), "&ap=get.a,get.b"),
    (lambda q: q.get("set,x"), "&ap=get.set,x"),
    (lambda q: q.set("a,set,"), "&ap=set.a,set."),
    (lambda q: q.get("[5]").get(""), "&ap=get.[5]/get."),
    (lambda q: q[7][-5], "&ap=idx.7/get.-5"),
    (lambda q: q[2:], "&num=2"),
    (lambda q: q[:3], "&num=3"),
    (lambda q: q[-3:], "&num=-3"),
    (lambda q: q[" 1 ":" 5 "], "&num=5"),
    (lambda q: q["a":"b"][:]["1":"2:3"], ""),
    (lambda q: q[1:"-"], "&num=-"),
    (lambda q: q[0:10]["x":"y"], "&num=10"),
    (lambda q: q[0:10][2:], "&num=2"),
    (lambda q: q.get("x")[1:2].len(), "&ap=get.x/len&num=2"),
    (lambda q: q.get("\u00e9")["\u3000":"\u20029\u2029"], "&ap=get.\u00e9&num=9"),
])
def test_path_items(client, build, rendered):
    assert text(build(client.get("t"))) == "cmd=get&t=t" + rendered


def test_nothing_is_escaped_in_url(client):
    query = client.get("a&b=c", "k/=&").get("x y")
    assert query.url() == "/?cmd=get&t=a&b=c&k1=key:k/=&&ap=get.x y"
