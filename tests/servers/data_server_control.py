"""Starting, steering and stopping tests/servers/data_server.py from tests and scripts."""

import json
import os
import socket
import subprocess

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data_server.py")
# The server runs on the interpreter of the build's tools, whichever interpreter runs the tests.
PYTHON = os.environ.get("KELVANE_PYTHON", "/usr/bin/python3")


class DataServerProcess:
    def __init__(self, password=None, port=0):
        args = [PYTHON, SERVER, "--port", str(port)]
        if password is not None:
            args += ["--password", password]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if not line or line[0] != "ready":
            self.process.kill()
            raise RuntimeError("the data server did not start")
        self.port, self.control_port = int(line[1]), int(line[2])
        self._control = socket.create_connection(("127.0.0.1", self.control_port), timeout=10)
        self._answers = self._control.makefile("rb")

    def command(self, **request):
        self._control.sendall(json.dumps(request).encode() + b"\n")
        return json.loads(self._answers.readline())

    def mode(self, mode):
        return self.command(cmd="mode", mode=mode)

    def fixed_reply(self, data):
        return self.command(cmd="fixed_reply", data=data)

    def delay(self, seconds):
        return self.command(cmd="delay", seconds=seconds)

    def stats(self):
        return self.command(cmd="stats")

    def reset(self):
        return self.command(cmd="reset")

    def stop(self):
        self._answers.close()
        self._control.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
