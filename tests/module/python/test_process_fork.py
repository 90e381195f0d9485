"""A client used before os.fork(): the child's requests, blocking and awaited, go out on connections of its own, and
the parent goes on with its connections untouched. The test server answers each request with the number of the
connection it came on."""

import asyncio
import contextlib
import json
import os
import pathlib
import signal
import subprocess
import sys
import sysconfig
import textwrap
import threading
import time
import warnings

import pytest

import kelvane
from server_fixtures import data_server_process, server  # noqa: F401

CHILD_TIMEOUT = 30

# GCC 12's AddressSanitizer takes no lock of its allocator around fork(): a child forked while one of the runtime's
# workers is inside it waits for ever on its mutex. The fork handling is tested on the plain builds.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="AddressSanitizer's allocator is not fork-safe")


@pytest.fixture
def numbering(server):
    server.mode("connection_number")
    return server


async def awaited(client, message=b"x"):
    return await asyncio.wait_for(client.send(message), CHILD_TIMEOUT)


async def awaited_pair(client):
    return sorted(await asyncio.gather(awaited(client, b"a"), awaited(client, b"b")))


def in_child(work):
    """Runs work() in a forked child; its result (JSON) or its exception's repr."""
    read_end, write_end = os.pipe()
    with warnings.catch_warnings():
        # 3.12 and later warn about forking a process with threads (the runtime's workers among them).
        warnings.simplefilter("ignore", DeprecationWarning)
        pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            try:
                outcome = {"result": work()}
            except BaseException as error:  # noqa: B036 - reported to the parent
                outcome = {"error": repr(error)}
            os.write(write_end, json.dumps(outcome).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    deadline = time.monotonic() + CHILD_TIMEOUT
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung")
        time.sleep(0.02)
    with os.fdopen(read_end, "rb") as reader:
        return json.loads(reader.read() or b'{"error": "the child reported nothing"}')


def child_requests(client):
    return lambda: [client.send_sync(b"x"), asyncio.run(awaited(client)), client.get("t", "k").do(),
                    asyncio.run(awaited_pair(client))]


def test_child_requests_use_connections_of_its_own(numbering):
    client = kelvane.init("127.0.0.1", numbering.port, 5)
    # Two pooled connections, used blocking and from asyncio (the delay keeps the pair's requests in flight together).
    assert client.send_sync(b"x") == 1
    assert asyncio.run(awaited(client)) == 1
    numbering.delay(0.1)
    assert asyncio.run(awaited_pair(client)) == [1, 2]
    numbering.delay(0)

    outcome = in_child(child_requests(client))
    assert "error" not in outcome, outcome
    blocking, awaited_one, query, pair = outcome["result"]
    assert blocking == awaited_one == query == 3
    assert set(pair) <= {3, 4}
    connections = numbering.stats()["connections"]

    # The parent's connections are still open (the child closed its copies only) and still pooled.
    assert {client.send_sync(b"x"), asyncio.run(awaited(client))} <= {1, 2}
    numbering.delay(0.1)
    assert asyncio.run(awaited_pair(client)) == [1, 2]
    assert numbering.stats()["connections"] == connections


def test_fork_with_requests_in_flight_leaves_the_parent_untouched(numbering):
    client = kelvane.init("127.0.0.1", numbering.port, 5)
    assert client.send_sync(b"x") == 1
    numbering.delay(0.5)
    replies = {}
    started = threading.Barrier(3)

    def blocking():
        started.wait()
        replies["blocking"] = client.send_sync(b"in flight")

    def on_a_loop():
        async def main():
            started.wait()
            return await awaited_pair(client)
        replies["asyncio"] = asyncio.run(main())

    threads = [threading.Thread(target=blocking), threading.Thread(target=on_a_loop)]
    for thread in threads:
        thread.start()
    started.wait()
    time.sleep(0.2)  # the three requests are on their connections, waiting for the replies
    outcome = in_child(lambda: [client.send_sync(b"x"), asyncio.run(awaited(client))])
    for thread in threads:
        thread.join(CHILD_TIMEOUT)

    assert "error" not in outcome, outcome
    child_blocking, child_awaited = outcome["result"]
    assert child_blocking == child_awaited >= 4
    assert sorted([replies["blocking"], *replies["asyncio"]]) == [1, 2, 3]
    numbering.delay(0)
    assert client.send_sync(b"after") in {1, 2, 3}


def test_client_made_in_the_parent_and_released_unused_in_the_child(numbering):
    client = kelvane.init("127.0.0.1", numbering.port, 5)
    assert asyncio.run(awaited(client)) == 1

    def release():
        nonlocal client
        del client  # joins no thread of the parent, and cuts none of its connections
        return "released"

    assert in_child(release) == {"result": "released"}
    assert client.send_sync(b"x") == 1


# The scenarios below run in scripts of their own, since a child must exit as a program does. Each prints what went
# wrong, or what its children report; these helpers start every script, with a bounded wait for a child.
SCRIPT_HELPERS = """
import asyncio, atexit, os, sys, threading, time, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # 3.12 and later warn about forking a process with threads

def wait_for_child(pid, failure):
    # The child's exit code; None, after printing `failure`, when it outlives the time limit.
    deadline = time.monotonic() + {timeout}
    while True:
        reaped, status = os.waitpid(pid, os.WNOHANG)
        if reaped:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            print(failure)
            return None
        time.sleep(0.02)
"""


def run_script(server, body, **fields):
    """Runs SCRIPT_HELPERS and then `body`, formatted with the module's folder, the server's port, the children's time
    limit and `fields`, in an interpreter of its own; what it printed, its error stream and its exit code. The script
    runs in a session of its own, ended with all its processes when it is done: a descendant that hangs is not left
    behind."""
    module_dir = str(pathlib.Path(kelvane.__file__).parent)
    script = textwrap.dedent(SCRIPT_HELPERS + body).format(module_dir=module_dir, port=server.port,
                                                           timeout=CHILD_TIMEOUT // 3, **fields)
    flags = ["-X", "gil=0"] if sysconfig.get_config_var("Py_GIL_DISABLED") else []
    with subprocess.Popen([sys.executable, *flags, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, start_new_session=True) as process:
        try:
            out, err = process.communicate(timeout=CHILD_TIMEOUT * 2)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            err += "(the script or one of its descendants hung)"
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
        return process.returncode, out, err


# A worker that completes an asyncio future for a loop that watches no descriptors goes through the interpreter's exit
# gate, and the loop's call_soon_threadsafe holds it there while the main thread forks. The child has no such worker:
# its ordinary exit (atexit, finalization) must not wait for it.
FORK_WHILE_THROUGH_THE_GATE = """
sys.path.insert(0, {module_dir!r})
import kelvane

in_call = threading.Event()
release = threading.Event()

class UnwatchedLoop(asyncio.SelectorEventLoop):
    def add_reader(self, *args):
        raise NotImplementedError

    def call_soon_threadsafe(self, *args, **kwargs):
        in_call.set()
        release.wait({timeout})
        return super().call_soon_threadsafe(*args, **kwargs)

client = kelvane.init("127.0.0.1", {port}, 5)

def on_a_loop():
    async def main():
        return await client.send(b"x")
    loop = UnwatchedLoop()
    loop.run_until_complete(main())
    loop.close()

thread = threading.Thread(target=on_a_loop)
thread.start()
if not in_call.wait({timeout}):
    print("the worker never reached the loop")
pid = os.fork()
if pid == 0:
    sys.exit(0)
release.set()
wait_for_child(pid, "the child hung in its exit")
thread.join()
"""


def test_child_forked_while_a_worker_is_through_the_exit_gate_exits(server):
    assert run_script(server, FORK_WHILE_THROUGH_THE_GATE) == (0, "", "")


# A thread forks while the interpreter runs its exit functions, after the module's own has closed the way into Python
# for its workers (an exit function registered before the import runs after it). A child forked by another thread is
# an ordinary process whose interpreter is not exiting: its requests, blocking and awaited, complete. A child forked by
# the exiting thread goes on with that exit, where an asyncio request is refused as it is in its parent.
FORK_DURING_THE_EXIT = """
def requests():
    async def awaited():
        return await asyncio.wait_for(client.send(b"awaited"), {timeout})
    replies = [client.send_sync(b"blocking")]
    try:
        replies.append(asyncio.run(awaited()))
    except RuntimeError as error:
        replies.append(str(error))
    return replies

def fork_and_report():
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.write(write_end, repr(requests()).encode())
        os.close(write_end)
        {child_ends}
        return
    os.close(write_end)
    wait_for_child(pid, "the child hung")
    print(os.read(read_end, 1000).decode())

exiting = threading.Event()
reported = threading.Event()

def on_another_thread():
    exiting.wait()
    fork_and_report()
    reported.set()

def after_the_modules_exit_function():
    if {by_the_exiting_thread}:
        fork_and_report()
    else:
        exiting.set()
        reported.wait({timeout} * 2)

atexit.register(after_the_modules_exit_function)
sys.path.insert(0, {module_dir!r})
import kelvane
client = kelvane.init("127.0.0.1", {port}, 5)
threading.Thread(target=on_another_thread, daemon=True).start()
"""


# The child ends at once (os._exit), or as its forking thread does: a daemon thread's by returning from its function, the
# exiting thread's by going on with the exit.
@pytest.mark.parametrize("child_ends", ["os._exit(0)", "pass"], ids=["os._exit", "by returning"])
@pytest.mark.parametrize("by_the_exiting_thread, replies", [
    pytest.param(False, "['blocking', 'awaited']", id="by another thread"),
    pytest.param(True, "['blocking', 'the interpreter is exiting: asyncio requests can no longer complete']",
                 id="by the exiting thread"),
])
def test_child_forked_during_the_exit_goes_on_as_its_forking_thread_does(server, by_the_exiting_thread, replies,
                                                                       child_ends):
    assert run_script(server, FORK_DURING_THE_EXIT, by_the_exiting_thread=by_the_exiting_thread,
                      child_ends=child_ends) == (0, replies + "\n", "")


# A child forked by a thread other than the main one never exits its interpreter: CPython ends it when its last thread
# ends, with status 0 however that thread ends (a SystemExit ends only the thread). The module's workers must not keep
# it alive. The forking thread ends by returning or by sys.exit() after one of these, each printing what it got:
# - an awaited request (the inherited client's workers start anew);
# - a new client, kept;
# - an awaited request, while another thread joins the forking thread and lives on after it: the process lives as
#   long as that thread, whose requests, blocking and awaited, still complete;
# - a grandchild forked by another thread of the child, which makes an awaited request and ends as the child does;
# - an awaited request in a child forked before the module was loaded, which loads it: in the forking thread, in
#   another thread once the forking one has ended, or in another thread while the forking one waits for it.
FORKED_BY_A_THREAD = """
sys.path.insert(0, {module_dir!r})

def load():
    global kelvane, client
    import kelvane
    client = kelvane.init("127.0.0.1", {port}, 5)

def awaited(message):
    async def main():
        return await asyncio.wait_for(client.send(message), {timeout})
    return asyncio.run(main())

def ends():
    if {by_sys_exit}:
        sys.exit(3)

def awaited_request():
    print("awaited:", awaited(b"x"), flush=True)

def keeps_a_client():
    global kept
    kept = kelvane.init("127.0.0.1", {port}, 5)

def outlived_by_another_thread():
    forking_thread = threading.current_thread()

    def other():
        forking_thread.join({timeout})
        print("forking thread alive:", forking_thread.is_alive(), flush=True)
        print("other thread:", client.send_sync(b"blocking"), awaited(b"awaited"), flush=True)

    threading.Thread(target=other).start()
    awaited_request()

def forks_a_grandchild():
    def forking():
        fork_and_wait(awaited_request, "grandchild")

    thread = threading.Thread(target=forking)
    thread.start()
    thread.join()

def fork_and_wait(in_child, name):
    pid = os.fork()
    if pid == 0:
        in_child()
        ends()
        return
    status = wait_for_child(pid, name + " hung")
    if status is not None:
        print(name, "exit status:", status, flush=True)

def loaded_in_the_child():
    load()
    awaited_request()

def loaded_by_another_thread_after_the_forking_one():
    forking_thread = threading.current_thread()

    def other():
        forking_thread.join({timeout})
        loaded_in_the_child()

    threading.Thread(target=other).start()

def loaded_by_another_thread_meanwhile():
    loaded = threading.Event()

    def other():
        loaded_in_the_child()
        loaded.set()

    threading.Thread(target=other).start()
    loaded.wait({timeout})

if not {case}.__name__.startswith("loaded_"):
    load()
thread = threading.Thread(target=fork_and_wait, args=({case}, "child"))
thread.start()
thread.join()
"""


@pytest.mark.parametrize("by_sys_exit", [False, True], ids=["returns", "sys.exit"])
@pytest.mark.parametrize("case, printed", [
    ("awaited_request", ["awaited: x"]),
    ("keeps_a_client", []),
    ("outlived_by_another_thread", ["awaited: x", "forking thread alive: False", "other thread: blocking awaited"]),
    ("forks_a_grandchild", ["awaited: x", "grandchild exit status: 0"]),
    ("loaded_in_the_child", ["awaited: x"]),
    ("loaded_by_another_thread_after_the_forking_one", ["awaited: x"]),
    # The first thread watches itself in a pending call, which runs on the interpreter's main thread: the free-threaded
    # 3.13 never runs it in a child forked by a thread.
    pytest.param("loaded_by_another_thread_meanwhile", ["awaited: x"],
                 marks=pytest.mark.xfail(bool(sysconfig.get_config_var("Py_GIL_DISABLED")), strict=True,
                                         reason="no pending call runs in the child")),
])
def test_child_forked_by_a_thread_exits_when_its_last_thread_ends(server, case, printed, by_sys_exit):
    status, out, err = run_script(server, FORKED_BY_A_THREAD, case=case, by_sys_exit=by_sys_exit)
    assert (status, out.splitlines(), err) == (0, [*printed, "child exit status: 0"], "")


# Python code that a runtime worker runs (the call_soon_threadsafe of a loop that watches no descriptors) forks. The
# child's one thread is a copy of that worker, whose I/O context is the parent's and shares its epoll set and sockets
# with the parent: once the code has returned, that copy must not go back to it (it would take the parent's events and
# replies, so that the parent's requests time out), and the child ends as one whose last thread has ended, with status
# 0, once the threads that its code started have ended. In the child the code either returns at once, or makes a
# blocking request and starts a thread that makes an awaited one later.
FORKED_ON_A_WORKER = """
sys.path.insert(0, {module_dir!r})
import kelvane

client = kelvane.init("127.0.0.1", {port}, 5)
client.send_sync(b"warm")
children = []
read_end, write_end = os.pipe()

def in_the_child():
    if {child_requests}:
        os.write(write_end, ("blocking: " + client.send_sync(b"blocking") + "\\n").encode())

        def later():
            time.sleep(0.2)
            async def awaited():
                return await asyncio.wait_for(client.send(b"awaited"), {timeout})
            os.write(write_end, ("thread: " + asyncio.run(awaited()) + "\\n").encode())

        threading.Thread(target=later).start()

class UnwatchedLoop(asyncio.SelectorEventLoop):
    def add_reader(self, *args):
        raise NotImplementedError

    def call_soon_threadsafe(self, *args, **kwargs):
        if not children:
            pid = os.fork()
            if pid == 0:
                in_the_child()
            else:
                children.append(pid)
        return super().call_soon_threadsafe(*args, **kwargs)

async def requests(count):
    for number in range(count):
        try:
            await asyncio.wait_for(client.send(b"after"), 2)
        except BaseException as error:
            return "request " + str(number) + " after the fork: " + repr(error)
    return "done"

loop = UnwatchedLoop()
loop.run_until_complete(requests(1))
os.close(write_end)
print("on its loop:", loop.run_until_complete(requests(50)), flush=True)
loop.close()
print("on another loop:", asyncio.run(requests(50)), flush=True)
print("blocking:", [client.send_sync(b"b") for _ in range(20)] == ["b"] * 20, flush=True)
status = wait_for_child(children[0], "the child hung")
print("child exit status:", status, flush=True)
with os.fdopen(read_end) as reader:
    print(reader.read(), end="")
"""


@pytest.mark.parametrize("child_requests, printed", [
    pytest.param(False, [], id="returns"),
    pytest.param(True, ["blocking: blocking", "thread: awaited"], id="requests and a thread"),
])
def test_child_forked_on_a_worker_leaves_the_parent_alone_and_exits(server, child_requests, printed):
    status, out, err = run_script(server, FORKED_ON_A_WORKER, child_requests=child_requests)
    assert (status, out.splitlines(), err) == (0, ["on its loop: done", "on another loop: done", "blocking: True",
                                                   "child exit status: 0", *printed], "")


# The main thread forks over and over while another thread makes the process's first awaited request, which makes
# the module's objects for asyncio once per process: a thread that waits for one of them holds its lock while it asks
# for the interpreter, so some of the children are forked with that lock held by a thread they do not have. Each child
# makes an awaited request of its own, and must not wait for that lock for ever. A long switch interval keeps the
# other thread waiting for the interpreter while the main thread forks. (asyncio's own policy is made first: asyncio
# makes it under a lock of its own, which a fork could leave held just as well.)
FORK_WHILE_ANOTHER_THREAD_STARTS_ASYNCIO = """
sys.path.insert(0, {module_dir!r})
import kelvane

client = kelvane.init("127.0.0.1", {port}, 5)
client.send_sync(b"warm")
asyncio.get_event_loop_policy()
sys.setswitchinterval(0.05)

def awaited(message):
    async def main():
        return await asyncio.wait_for(client.send(message), {timeout})
    return asyncio.run(main())

replies = []
started = threading.Barrier(2)

def first_awaited():
    started.wait()
    replies.append(awaited(b"first"))

thread = threading.Thread(target=first_awaited)
thread.start()
started.wait()
children = []
while thread.is_alive() and len(children) < 100:
    pid = os.fork()
    if pid == 0:
        awaited(b"child")
        os._exit(0)
    children.append(pid)
thread.join()
statuses = set()
for pid in children:
    statuses.add(wait_for_child(pid, "a child hung"))
    if None in statuses:
        break
print(replies, statuses)
"""


def test_children_forked_while_another_thread_makes_the_first_awaited_request_exit(server):
    assert run_script(server, FORK_WHILE_ANOTHER_THREAD_STARTS_ASYNCIO) == (0, "['first'] {0}\n", "")


# A signal handler forks while the main thread waits for the reply to a blocking request. The child's copy of that
# request would wait on the parent's connection and could take the parent's reply (the parent then times out and sends
# its request again): the child gives it up, as abandoned, and the parent gets its reply on its own connection.
FORK_IN_A_SIGNAL_HANDLER = """
import signal
sys.path.insert(0, {module_dir!r})
import kelvane

client = kelvane.init("127.0.0.1", {port}, 5)
client.send_sync(b"warm")
parent = os.getpid()
children = []

def on_alarm(signum, frame):
    pid = os.fork()
    if pid:
        children.append(pid)

signal.signal(signal.SIGALRM, on_alarm)
signal.setitimer(signal.ITIMER_REAL, 0.3)
try:
    reply = client.send_sync(b"x")
except Exception as error:
    reply = type(error).__name__ + ": " + str(error)
if os.getpid() != parent:
    print("child:", reply, flush=True)
    os._exit(0)
status = wait_for_child(children[0], "the child hung")
print("parent:", reply, flush=True)
print("child exit status:", status, flush=True)
"""


def test_child_forked_by_a_signal_handler_during_a_blocking_request_gives_it_up(numbering):
    numbering.delay(1)
    status, out, err = run_script(numbering, FORK_IN_A_SIGNAL_HANDLER)
    assert (status, out.splitlines(), err) == (0, ["child: KelvaneError: request abandoned", "parent: 1",
                                                   "child exit status: 0"], "")
