"""The module in subinterpreters: its import is refused in every interpreter but the main one, and neither that
refusal nor the subinterpreter's end changes anything for the main interpreter's clients, whichever imports first.

Each case runs in a fresh process, since what a subinterpreter could break belongs to the whole process. The
subinterpreters share the main interpreter's lock ("legacy") or have their own ("isolated"; on 3.11, which has no
such interpreters, one that may not start threads).
"""

import os
import pathlib
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import kelvane
from server_fixtures import data_server_process, server  # noqa: F401

_module_dir = str(pathlib.Path(kelvane.__file__).parent)
_free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
_flags = ["-X", "gil=0"] if _free_threaded else []

# The exec step's own refusal, and the interpreter's: it refuses before the exec step runs where the subinterpreter
# checks its extensions (an isolated one from 3.12 on, every one of a free-threaded interpreter).
OWN_REFUSAL = "ImportError: kelvane runs only in the main interpreter: it cannot be loaded in a subinterpreter"
INTERPRETER_REFUSAL = "ImportError: module kelvane does not support loading in subinterpreters"

CHILD = """
import asyncio, faulthandler, os, sys, threading
faulthandler.dump_traceback_later(60, exit=True)  # a request that never returns: every thread's stack, then the end
sys.path.insert(0, {module_dir!r})
try:
    import _interpreters
except ImportError:  # 3.11
    import _xxsubinterpreters as _interpreters

# As an embedding application would: the import, a client and a request, each line flushed in its order.
IMPORT = '''
import sys
sys.path.insert(0, {module_dir!r})
try:
    import kelvane
    client = kelvane.init("127.0.0.1", {port}, 5)
    print("subinterpreter:", client.send_sync(b"from a subinterpreter"), flush=True)
except ImportError as error:
    print("subinterpreter: ImportError:", error, flush=True)
'''

def import_in_subinterpreter(kind):
    if hasattr(_interpreters, "exec"):
        interpreter = _interpreters.create(kind)
        failure = _interpreters.exec(interpreter, IMPORT)
    else:
        interpreter = _interpreters.create(isolated=kind == "isolated")
        failure = _interpreters.run_string(interpreter, IMPORT)
    _interpreters.destroy(interpreter)
    assert failure is None, failure

def os_threads():
    return len(os.listdir("/proc/self/task"))

# A blocking request on the thread that destroyed the subinterpreter, an awaited one, and a blocking one on another
# thread, each bounded; each prints its reply or its error.
def report(name, request):
    try:
        print(name + ":", request(), flush=True)
    except Exception as error:
        print(name + ":", type(error).__name__, error, flush=True)

def requests(client):
    async def awaited():
        return await asyncio.wait_for(client.send(b"awaited"), 10)
    def on_another_thread():
        replies = []
        thread = threading.Thread(target=lambda: replies.append(client.send_sync(b"other thread")), daemon=True)
        thread.start()
        thread.join(10)
        return replies[0] if replies else "no reply within 10 s"
    report("blocking", lambda: client.send_sync(b"blocking"))
    report("awaited", lambda: asyncio.run(awaited()))
    report("other thread", on_another_thread)
"""

REQUESTS = ["blocking: blocking", "awaited: awaited", "other thread: other thread"]

CASES = {
    # The subinterpreter imports first and ends before the main interpreter imports: the refused import leaves no
    # thread behind, and the main interpreter's module is whole.
    "subinterpreter first": ("legacy", """
        before = os_threads()
        import_in_subinterpreter("legacy")
        print("threads left by the subinterpreter:", os_threads() - before, flush=True)
        import kelvane
        requests(kelvane.init("127.0.0.1", {port}, 5))
        """, ["{refusal}", "threads left by the subinterpreter: 0", *REQUESTS]),
    # The main interpreter imports first and goes on using its client between the subinterpreters.
    "main interpreter first": ("legacy", """
        import kelvane
        client = kelvane.init("127.0.0.1", {port}, 5)
        for _ in range(3):
            requests(client)
            import_in_subinterpreter("legacy")
        requests(client)
        """, [*REQUESTS, "{refusal}"] * 3 + REQUESTS),
    "isolated subinterpreter": ("isolated", """
        import_in_subinterpreter("isolated")
        import kelvane
        requests(kelvane.init("127.0.0.1", {port}, 5))
        """, ["{refusal}", *REQUESTS]),
}


def refusal(kind):
    if _free_threaded or (kind == "isolated" and sys.version_info >= (3, 12)):
        return INTERPRETER_REFUSAL
    return OWN_REFUSAL


@pytest.mark.parametrize("case", list(CASES))
def test_subinterpreters_are_refused_and_leave_the_main_interpreter_whole(server, case):
    kind, body, expected = CASES[case]
    script = textwrap.dedent(CHILD).format(module_dir=_module_dir, port=server.port) + textwrap.dedent(body).format(
        port=server.port)
    child = subprocess.run([sys.executable, *_flags, "-c", script], capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, PYTHONFAULTHANDLER="1"))
    expected = [line.format(refusal="subinterpreter: " + refusal(kind)) for line in expected]
    assert (child.returncode, child.stdout.splitlines(), child.stderr) == (0, expected, "")
