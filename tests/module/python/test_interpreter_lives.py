"""The module in an embedding program that finalizes the interpreter and initializes it again in the same process.

The module belongs to the first interpreter that loads it: its classes, exception types and exit function are made
there, once per process. A later life of the interpreter (Py_Initialize after Py_FinalizeEx) is refused the import
with an ImportError, and nothing hangs; a process whose earlier lives never loaded the module loads it normally.

The program (embedded_lives.c) is built against the interpreter that runs the tests, with its own
pythonX.Y-config --embed, once per test session.
"""

import os
import pathlib
import subprocess
import sys
import sysconfig

import pytest

import kelvane
from server_fixtures import data_server_process, server  # noqa: F401

_module_dir = str(pathlib.Path(kelvane.__file__).parent)
_free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))

REFUSAL = ("ImportError kelvane cannot be loaded again in this process: the interpreter that loaded it has been "
           "finalized")

# A life that loads the module and makes requests: blocking from the main thread and from another one, and awaited;
# it leaves a daemon thread looping blocking requests to the interpreter's exit.
LOADS = """
import asyncio, sys, threading
sys.path.insert(0, {module_dir!r})
import kelvane
client = kelvane.init("127.0.0.1", {port}, 5)

async def awaited():
    return await asyncio.wait_for(client.send(b"awaited"), 10)

def on_another_thread():
    replies = []
    thread = threading.Thread(target=lambda: replies.append(client.send_sync(b"other thread")))
    thread.start()
    thread.join(10)
    return replies[0] if replies else "no reply within 10 s"

def loop():
    while True:
        client.send_sync(b"loop")

print("life {life}:", client.send_sync(b"blocking"), asyncio.run(awaited()), on_another_thread(), flush=True)
threading.Thread(target=loop, daemon=True).start()
"""

# A life that tries to load the module twice.
TRIES = """
import sys
sys.path.insert(0, {module_dir!r})
for attempt in range(2):
    try:
        import kelvane
        print("life {life}: loaded", flush=True)
    except ImportError as error:
        print("life {life}:", type(error).__name__, error, flush=True)
"""

WITHOUT = """
import asyncio, threading
print("life {life}: without the module", flush=True)
"""

LOADED = "life {life}: blocking awaited other thread"
REFUSED = "life {life}: " + REFUSAL

CASES = {
    "loaded in the first life": [(LOADS, [LOADED]), (TRIES, [REFUSED, REFUSED])],
    "first loaded in a later life": [(WITHOUT, ["life {life}: without the module"]), (LOADS, [LOADED]),
                                     (TRIES, [REFUSED, REFUSED])],
}


@pytest.fixture(scope="session")
def embedding_program(tmp_path_factory):
    config = pathlib.Path(sysconfig.get_config_var("BINDIR")) / (
        f"python{sysconfig.get_config_var('VERSION')}{sys.abiflags}-config")
    flags = []
    for option in ("--cflags", "--ldflags"):
        flags += subprocess.run([str(config), "--embed", option], capture_output=True, text=True,
                                check=True).stdout.split()
    # An interpreter linked statically exports its functions to the extension modules that it loads.
    flags += (sysconfig.get_config_var("LINKFORSHARED") or "").split()
    program = tmp_path_factory.mktemp("embedding") / "embedded_lives"
    source = pathlib.Path(__file__).with_name("embedded_lives.c")
    # The compiler runs without the sanitizers that the tests may preload.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    subprocess.run(["cc", "-o", str(program), str(source), *flags], check=True, env=env, timeout=300)
    return program


@pytest.mark.parametrize("case", list(CASES))
def test_a_later_life_of_the_interpreter_is_refused_the_module(server, embedding_program, case):
    lives = CASES[case]
    code = [body.format(module_dir=_module_dir, port=server.port, life=life)
            for life, (body, _) in enumerate(lives, 1)]
    expected = [line.format(life=life) for life, (_, lines) in enumerate(lives, 1) for line in lines]
    env = dict(os.environ, PYTHON_GIL="0") if _free_threaded else None
    child = subprocess.run([str(embedding_program), *code], capture_output=True, text=True, timeout=120, env=env)
    assert (child.returncode, child.stdout.splitlines(), child.stderr) == (0, expected, "")
