"""init(): argument binding, conversions, errors with their notes, and independent clients."""

import os
import time

import pytest

import kelvane


def test_init_signature():
    assert kelvane.init.__text_signature__ == '(host="localhost", port=7899, socket_timeout=10, password=None)'
    assert kelvane.init.__doc__ is None
    assert kelvane.init.__module__ == "kelvane"
    assert kelvane.init.__name__ == "init"


@pytest.mark.parametrize("kwargs", [
    {},
    {"host": "", "port": 65535, "socket_timeout": 0, "password": ""},
    {"host": "no-such-host.invalid", "port": True, "password": None},
    {"port": 0, "socket_timeout": 2**64 - 1},
])
def test_init_accepts(kwargs):
    client = kelvane.init(**kwargs)
    assert isinstance(client, kelvane.KelvaneClient)
    assert client is not kelvane.rd


def test_init_positional_and_index_objects():
    class Port:
        def __index__(self):
            return 7000
    assert isinstance(kelvane.init("localhost", Port(), 3, "pw"), kelvane.KelvaneClient)


class StrSub(str):
    pass


def test_init_accepts_str_subclass():
    assert isinstance(kelvane.init(StrSub("h"), password=StrSub("p")), kelvane.KelvaneClient)


@pytest.mark.parametrize("kwargs, exc, message, param", [
    ({"host": 5}, TypeError, "'int' object is not an instance of 'str'", "host"),
    ({"host": None}, TypeError, "'None' is not an instance of 'str'", "host"),
    ({"host": "\udc80"}, UnicodeEncodeError, None, "host"),
    ({"port": 65536}, OverflowError, "out of range integral type conversion attempted", "port"),
    ({"port": -1}, OverflowError, "out of range integral type conversion attempted", "port"),
    ({"port": 2**40}, OverflowError, "Python int too large to convert to C int", "port"),
    ({"port": "80"}, TypeError, None, "port"),
    ({"port": 80.0}, TypeError, None, "port"),
    ({"socket_timeout": -1}, OverflowError, None, "socket_timeout"),
    ({"socket_timeout": 2**64}, OverflowError, None, "socket_timeout"),
    ({"socket_timeout": 2.5}, TypeError, None, "socket_timeout"),
    ({"password": 1}, TypeError, "'int' object is not an instance of 'str'", "password"),
    ({"password": b"pw"}, TypeError, "'bytes' object is not an instance of 'str'", "password"),
])
def test_init_conversion_errors_carry_note(kwargs, exc, message, param):
    with pytest.raises(exc) as info:
        kelvane.init(**kwargs)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_conversion_order_reports_first_failure():
    with pytest.raises(TypeError) as info:
        kelvane.init(5, -1)
    assert info.value.__notes__ == ["while processing 'host'"]


@pytest.mark.parametrize("args, kwargs, message", [
    ((1, 2, 3, 4, 5), {}, "init() takes from 0 to 4 positional arguments but 5 were given"),
    ((), {"timeout": 1}, "init() got an unexpected keyword argument 'timeout'"),
    (("a",), {"host": "b"}, "init() got multiple values for argument 'host'"),
])
def test_init_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        kelvane.init(*args, **kwargs)
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


def _thread_count():
    return len(os.listdir("/proc/self/task"))


def _settled_thread_count():
    # Runtimes released by earlier tests may still be joining their workers on a thread of their own.
    count = _thread_count()
    for _ in range(100):
        time.sleep(0.05)
        now = _thread_count()
        if now == count:
            return count
        count = now
    return count


def _fd_count():
    return len(os.listdir("/proc/self/fd"))


def _thread_ids():
    return set(os.listdir("/proc/self/task"))


def test_each_client_owns_its_worker_threads():
    # Thread ids, not counts: threads of runtimes released by earlier tests may still come and go meanwhile.
    before = _thread_ids()
    a = kelvane.init()
    with_a = _thread_ids()
    b = kelvane.init()
    with_both = _thread_ids()
    with_b = with_both - with_a
    assert a is not b
    # One worker per processor this process may use: its affinity mask and any CPU quota can make that fewer than
    # os.cpu_count().
    workers = len(with_b)
    assert 1 <= workers <= os.cpu_count()
    del a
    gone_with_a = ((with_a - before) & with_both) - _thread_ids()
    assert len(gone_with_a) == workers
    assert not gone_with_a & with_b
    del b
    assert len(with_b - _thread_ids()) == workers


def test_clients_made_and_dropped_release_everything():
    threads, fds = _settled_thread_count(), _fd_count()
    for _ in range(200):
        client = kelvane.init("127.0.0.1", 1)
        del client
    assert (_settled_thread_count(), _fd_count()) == (threads, fds)
