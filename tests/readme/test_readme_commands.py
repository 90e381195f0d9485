"""Every shell command that the README asks a user to type runs as written: in the checkout, in the README's order,
one after another in one shell, as a user would type them. The data server that the last of them leaves running on
port 7899 then answers the module that they installed into the virtual environment they made. (The README's Python
examples run in tests/module/distribution, in a virtual environment set up alike.)

The two commands that run everything are run as written elsewhere: the demo by test_demo.py, the test command by
the CI (.ci/run).
"""

import os
import re
import shlex
import signal
import socket
import subprocess
import time

import pytest

from readme_commands import DEMO_COMMAND, ROOT, TEST_COMMAND, commands

DATA_PORT = 7899
REQUESTS = f"""
import kelvane
client = kelvane.init("127.0.0.1", {DATA_PORT}, socket_timeout=5)
assert client.set("users", "alice", {{"age": 31}}).do() is True
print("the data server answers:", client.get("users", "alice").do())
"""
COMMANDS_S = 1500  # a first build of the module in build-wheel/ included
RUN_ELSEWHERE = {DEMO_COMMAND, TEST_COMMAND}
pytestmark = pytest.mark.timeout(COMMANDS_S + 60)


def test_commands_run_elsewhere_are_the_readme_commands():
    assert RUN_ELSEWHERE <= set(commands())
    assert f"exec {TEST_COMMAND}" in (ROOT / ".ci" / "run").read_text().splitlines()


def session_script(typed):
    """A shell session: each command shown, then run; the first that fails ends it. After them, requests to the data
    server they started; the session's background jobs are stopped when it ends."""
    lines = ["set -euo pipefail", "trap 'kill $(jobs -p) 2>/dev/null || true' EXIT"]
    for command in typed:
        lines += [f"printf '$ %s\\n' {shlex.quote(command)}", command]
    lines += [
        f"for _ in $(seq 100); do (: </dev/tcp/127.0.0.1/{DATA_PORT}) 2>/dev/null && break; sleep 0.1; done",
        f".venv/bin/python -c {shlex.quote(REQUESTS)}",
        "[ -n \"$(jobs -rp)\" ] || { echo 'the data server is not running'; exit 1; }",
    ]
    return "\n".join(lines) + "\n"


def port_is_free(port):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def test_readme_commands_run_as_written(tmp_path):
    typed = [command for command in commands() if command not in RUN_ELSEWHERE]
    assert any(command.endswith(f"--port {DATA_PORT} &") for command in typed)
    assert port_is_free(DATA_PORT), f"port {DATA_PORT}, where the README starts the data server, is in use"
    # No package index here: pip is kept from asking one (it needs none for these commands).
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    script = tmp_path / "session.sh"
    script.write_text(session_script(typed), encoding="utf-8")
    log = tmp_path / "session.txt"
    started = time.time()
    with open(log, "wb") as out:
        session = subprocess.Popen(["bash", str(script)], cwd=ROOT, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            code = session.wait(timeout=COMMANDS_S)
        finally:
            try:
                os.killpg(session.pid, signal.SIGKILL)  # anything the session left behind
            except ProcessLookupError:
                pass
            session.wait()
    output = log.read_text(encoding="utf-8", errors="replace")
    assert code == 0, output

    assert "the data server answers: {'age': 31}" in output.splitlines(), output
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    wheels = set(re.findall(r"`(dist/kelvane-[^`]+\.whl)`", readme))
    assert len(wheels) == 2
    for wheel in wheels:  # the wheels the README names, made by its commands
        assert (ROOT / wheel).stat().st_mtime >= started - 1, wheel
