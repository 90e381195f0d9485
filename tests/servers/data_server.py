#!/usr/bin/python3
"""A data server of our own for tests and demos: keeps tables of keyed values in memory and speaks the client's
wire protocol byte for byte. It listens on 127.0.0.1 only.

Start: data_server.py [--port N] [--password PW]
It prints one line "ready <data port> <control port>" when it listens. The control port takes one JSON object per
line and answers one JSON line: {"cmd": "mode", "mode": ...}, {"cmd": "password", "password": ...},
{"cmd": "fixed_reply", "data": <latin-1 text> | null}, {"cmd": "delay", "seconds": s}, {"cmd": "stats"},
{"cmd": "reset"}.

Misbehaviours ("mode"): normal, stall (read requests, never answer), bad_length, noauth, truncated (declare more
data than is sent, then close), close_idle (close each connection after its reply), huge_length (declare 2^64 - 1).
Mode connection_number answers every request with the number of the connection it came on (1 for the first since
the start or the last reset).
"""

import argparse
import asyncio
import json
import sys

try:
    import msgpack
except ImportError:  # values of set-like requests are then kept as raw bytes
    msgpack = None

MAX_BLOCK = 64 * 1024 * 1024


class Store:
    def __init__(self):
        self.tables = {}

    def run(self, text, value):
        fields = {}
        for part in text.split("&"):
            name, _, rest = part.partition("=")
            fields.setdefault(name, rest)
        cmd, table = fields.get("cmd", ""), fields.get("t", "")
        key = fields.get("k1", "")
        key = key.split(":", 1)[1] if ":" in key else key
        rows = self.tables.setdefault(table, {})
        if cmd in ("set", "setl", "setr", "update"):
            rows[key] = value
            return True
        if cmd == "get":
            if fields.get("k1", "").startswith("all:") or "k1" not in fields:
                return rows
            return rows.get(key)
        if cmd == "delete" or cmd == "del":
            return rows.pop(key, None) is not None
        if cmd == "len":
            return len(rows)
        if cmd == "keys":
            return sorted(rows)
        return {"error": "unknown command", "cmd": cmd}


class DataServer:
    def __init__(self, password=None):
        self.password = password
        self.mode = "normal"
        self.delay = 0.0  # seconds before each reply
        self.fixed_reply = None
        self.store = Store()
        self.connections = 0
        self.requests = []
        self.auths = []

    # ---- protocol ----
    async def read_packet(self, reader, first):
        """Blocks after the length line `first`, up to the empty line."""
        blocks = []
        line = first
        while line != b"\n":
            length = int(line)
            if length > MAX_BLOCK:
                raise ValueError("block too large")
            body = await reader.readexactly(length + 1)
            blocks.append(body[:-1])
            line = await reader.readline()
            if not line:
                raise asyncio.IncompleteReadError(b"", None)
        return blocks

    def reply(self, data, status=b"ok"):
        return b"+\n" + status + b"\n" + str(len(data)).encode() + b"\n" + data + b"\r\n"

    def answer(self, blocks, raw):
        if self.fixed_reply is not None:
            return self.fixed_reply
        if raw is not None:
            return raw  # a message that is no packet comes back as it came
        if len(blocks) < 2 or blocks[0] != b"exec":
            return json.dumps({"error": "bad packet"}).encode()
        body = blocks[1]
        if body.startswith(b"$"):
            results = []
            for piece in body[1:].split(b"\x00\x01\x00"):
                text, _, value = piece.partition(b"\n")
                results.append(self.store.run(text.decode(), self.unpack(value)))
            return json.dumps(results).encode()
        value = self.unpack(blocks[2]) if len(blocks) > 2 else None
        return json.dumps(self.store.run(body.decode(), value)).encode()

    @staticmethod
    def unpack(value):
        if not value:
            return None
        if msgpack is None:
            return value.decode("latin-1")
        decoded = msgpack.unpackb(value, raw=False)
        return decoded.decode("latin-1") if isinstance(decoded, bytes) else decoded

    async def serve(self, reader, writer):
        self.connections += 1
        number = self.connections
        authed = self.password is None
        try:
            while True:
                line = await reader.readline()
                if not line:
                    return
                raw = None
                blocks = []
                if line.rstrip(b"\n").isdigit():
                    blocks = await self.read_packet(reader, line)
                    if blocks[:1] == [b"auth"]:
                        given = blocks[1].decode("utf-8", "replace") if len(blocks) > 1 else ""
                        self.auths.append(given)
                        authed = self.password is not None and given == self.password
                        writer.write(b"+\n" + (b"ok" if authed else b"denied") + b"\n\n")
                        await writer.drain()
                        continue
                    if await reader.readexactly(2) != b"\r\n":
                        return
                else:
                    while not line.endswith(b"\r\n"):
                        more = await reader.readline()
                        if not more:
                            return
                        line += more
                    raw = line[:-2]
                self.requests.append(raw if raw is not None else b"\n".join(blocks))
                if self.mode == "stall":
                    continue
                if self.delay:
                    await asyncio.sleep(self.delay)
                if self.mode == "noauth" or not authed:
                    writer.write(b"-\nnoauth\n\n")
                elif self.mode == "bad_length":
                    writer.write(b"+\nok\nnot-a-length\n")
                elif self.mode == "huge_length":
                    writer.write(b"+\nok\n18446744073709551615\nxyz")
                elif self.mode == "connection_number":
                    writer.write(self.reply(str(number).encode()))
                elif self.mode == "truncated":
                    writer.write(b"+\nok\n10\nabc")
                    await writer.drain()
                    return
                else:
                    writer.write(self.reply(self.answer(blocks, raw)))
                await writer.drain()
                if self.mode == "close_idle":
                    return
        except (asyncio.IncompleteReadError, ConnectionError, ValueError):
            return
        finally:
            writer.close()

    # ---- control ----
    async def control(self, reader, writer):
        try:
            while line := await reader.readline():
                request = json.loads(line)
                cmd = request["cmd"]
                if cmd == "mode":
                    self.mode = request["mode"]
                elif cmd == "password":
                    self.password = request["password"]
                elif cmd == "fixed_reply":
                    data = request["data"]
                    self.fixed_reply = None if data is None else data.encode("latin-1")
                elif cmd == "delay":
                    self.delay = float(request["seconds"])
                elif cmd == "reset":
                    self.__init__(self.password)
                answer = {
                    "ok": True,
                    "connections": self.connections,
                    "requests": [r.decode("latin-1") for r in self.requests],
                    "auths": self.auths,
                }
                writer.write(json.dumps(answer).encode() + b"\n")
                await writer.drain()
        finally:
            writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--password")
    args = parser.parse_args()
    server = DataServer(args.password)
    data = await asyncio.start_server(server.serve, "127.0.0.1", args.port)
    # Fixed replies of a few megabytes travel as one control line.
    control = await asyncio.start_server(server.control, "127.0.0.1", 0, limit=16 << 20)
    data_port = data.sockets[0].getsockname()[1]
    control_port = control.sockets[0].getsockname()[1]
    print(f"ready {data_port} {control_port}", flush=True)
    async with data, control:
        await asyncio.gather(data.serve_forever(), control.serve_forever())


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
