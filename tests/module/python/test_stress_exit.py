"""Interpreter exit with requests still in flight, in child interpreters: it must end cleanly, every time.

A runtime worker that finishes a request while the interpreter exits must not attach to it: attaching during
finalization ends the thread from inside the module's frames and aborts the process. Each case runs many times,
several children at once, since the outcome depends on where the completion falls in the exit.
"""

import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import kelvane
from server_fixtures import data_server_process, server  # noqa: F401
from stress_util import lock_disabled, scaled

RUNS = scaled(50)

_module_dir = str(pathlib.Path(kelvane.__file__).parent)
_flags = ["-X", "gil=0"] if sysconfig.get_config_var("Py_GIL_DISABLED") else []

# The script's end, wherever its requests are. A global whose finalizer takes a while keeps the interpreter inside its
# finalization while replies come in (the server delays them), as a slow teardown of a large program would.
PRELUDE = """
import asyncio, sys, time
sys.path.insert(0, {module_dir!r})
import kelvane

class SlowTeardown:
    def __del__(self, sleep=time.sleep):
        sleep({teardown})

keep = SlowTeardown()
client = kelvane.init("127.0.0.1", {port})
"""

CASES = {
    # An awaited send cancelled while the request keeps running; the script ends before its reply arrives.
    "cancelled send": ("""
async def main():
    task = asyncio.ensure_future(client.send(b"late"))
    await asyncio.sleep(0)
    task.cancel()

asyncio.run(main())
""", 0.1, 0.2),
    # Many asyncio requests, some awaited, the rest left running; the client is never closed.
    "unclosed client": ("""
async def main():
    sends = [client.send(str(i).encode()) for i in range(64)]
    await asyncio.gather(*sends[:32])

asyncio.run(main())
""", 0.0, 0.05),
    # Requests completing for event loops of other threads that end with the script.
    "loops in threads": ("""
import threading

def loop():
    async def main():
        await asyncio.gather(*[client.send(b"x") for _ in range(16)])
    asyncio.run(main())

threads = [threading.Thread(target=loop, daemon=True) for _ in range(4)]
for thread in threads:
    thread.start()
""", 0.01, 0.05),
    # A daemon thread inside a blocking call whose reply comes while the interpreter finalizes.
    "blocking call in a daemon thread": ("""
import threading

entered = threading.Event()

def blocking():
    entered.set()
    client.send_sync(b"late")

threading.Thread(target=blocking, daemon=True).start()
entered.wait()
""", 0.1, 0.2),
    # A daemon thread inside Python code that the module called (the message's items) while the interpreter exits.
    "daemon thread inside a call back": ("""
import threading

entered = threading.Event()

class Message:
    def __len__(self):
        return 1

    def __getitem__(self, index, sleep=time.sleep):
        if index:
            raise IndexError(index)
        entered.set()
        sleep(0.1)
        return 120

threading.Thread(target=client.send_sync, args=(Message(),), daemon=True).start()
entered.wait()
""", 0.0, 0.2),
}


# Daemon threads polling the server in a loop until the script ends, the everyday pattern: a blocking call of each
# kind, on one thread and on four, and asyncio loops of awaited sends.
LOOP_BODIES = {
    "send_sync": "client.send_sync(b'x')",
    "do()": "client.get('t', 'k').do()",
    "len() of a query": "len(client.get('t', 'k'))",
}
DAEMON_LOOPS = """
import threading

def loop():
    while True:
        {body}

def asyncio_loop():
    async def main():
        while True:
            await client.send(b"x")
    asyncio.run(main())

for _ in range({threads}):
    threading.Thread(target={target}, daemon=True).start()
time.sleep(0.1)
"""
for _name, _body in LOOP_BODIES.items():
    for _threads in (1, 4):
        CASES[f"{_threads} daemon threads looping {_name}"] = (
            DAEMON_LOOPS.format(body=_body, threads=_threads, target="loop"), 0.0, 0.0)
CASES["4 daemon threads looping asyncio sends"] = (
    DAEMON_LOOPS.format(body="pass", threads=4, target="asyncio_loop"), 0.0, 0.0)


def _thread_stacks(pid):
    """Every thread's stack of a child that did not end, as gdb prints it (empty where gdb is not installed)."""
    if shutil.which("gdb") is None:
        return ""
    dump = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"], capture_output=True,
                          text=True, timeout=60)
    return dump.stdout


def _interpreters_own_deadlock(pid, stacks):
    """Whether a hung exit is the free-threaded 3.13 interpreter's own deadlock. Its main thread, finalizing, waits for
    one of the interpreter's mutexes, which the interpreter handed to a daemon thread parked on it; that thread, woken
    with the mutex, either waits for ever to attach to an interpreter that will never let it, or is ended by the
    interpreter on its way back in, and holds the mutex for ever, or took it with it. Then no thread left runs any of
    the interpreter's code but the main one (the module's workers are idle). Any reference dropped at the wrong moment
    does it, whoever's code drops it (later releases of CPython mend it)."""
    if not lock_disabled():
        return False
    threads = [t for t in re.split(r"\n(?=Thread \d+ \(Thread )", stacks) if t.startswith("Thread ")]
    main = [t for t in threads if f"(LWP {pid})" in t]
    if len(main) != 1 or "_Py_Finalize" not in main[0]:
        return False
    mutex = r"_PyMutex_LockTimed \([^)]*\bm=(?:m@entry=)?"
    waited = re.search(mutex + r"(0x[0-9a-f]+)", main[0])
    if waited is None:
        return False
    others = [t for t in threads if t is not main[0]]
    handed = re.compile(r"tstate_wait_attach[\s\S]*" + mutex + waited.group(1))
    in_the_interpreter = re.compile(r" at (Python|Objects|Modules|Include)/")
    return any(handed.search(t) for t in others) or not any(in_the_interpreter.search(t) for t in others)


def run_child(script, tries=2):
    child = subprocess.Popen([sys.executable, *_flags, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=dict(os.environ, PYTHONFAULTHANDLER="1"))
    try:
        stdout, stderr = child.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        # An exit that hangs: keep where each thread stands, for the failure's report.
        stacks = _thread_stacks(child.pid)
        child.kill()
        stdout, stderr = child.communicate()
        if tries > 1 and _interpreters_own_deadlock(child.pid, stacks):
            # Rare, and not the module's: the run is made again, once; the same again fails the test.
            return run_child(script, tries - 1)
        stderr += "\nthe child did not end within 120 s; its threads:\n" + stacks[-20000:]
    return subprocess.CompletedProcess(child.args, child.returncode, stdout, stderr)


@pytest.mark.parametrize("case", list(CASES))
def test_exit_with_requests_in_flight_is_clean(server, case):
    body, delay, teardown = CASES[case]
    server.delay(delay)
    script = textwrap.dedent(PRELUDE).format(module_dir=_module_dir, port=server.port, teardown=teardown) + body
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(run_child, [script] * RUNS))
    failures = [(r.returncode, r.stdout, r.stderr) for r in results if (r.returncode, r.stdout, r.stderr) != (0, "", "")]
    assert failures == [], f"{len(failures)} of {RUNS} runs did not exit cleanly; first: {failures[:1]}"


def test_requests_from_an_exit_function_that_runs_after_the_modules_own(server):
    # Registered before the import, so it runs after the module's exit function has closed the module to its workers:
    # an asyncio request is refused rather than left waiting for ever, and a blocking call still works.
    script = textwrap.dedent("""
        import asyncio, atexit, sys

        def late():
            try:
                asyncio.run(asyncio.wait_for(client.send(b"x"), 5))
            except RuntimeError as error:
                assert "exiting" in str(error), error
            else:
                raise AssertionError("an asyncio request was started")
            assert client.send_sync(b"y") == "y"

        atexit.register(late)
        sys.path.insert(0, {module_dir!r})
        import kelvane
        client = kelvane.init("127.0.0.1", {port})
        """).format(module_dir=_module_dir, port=server.port)
    result = run_child(script)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
