#!/usr/bin/python3
"""One benchmark client, run in a process of its own by bench_module.py; prints one JSON line of figures.

Clients:
  kelvane-send      kelvane, `await client.send(packet)`, IN_FLIGHT requests at a time on one client
  kelvane-await     kelvane, `await client.get(...)` (a query built and awaited), IN_FLIGHT at a time
  asyncio-streams   a plain asyncio streams client of the same protocol, IN_FLIGHT connections taken from a queue,
                    each reply parsed with json.loads
  asyncio-lean      the leanest plain asyncio client: IN_FLIGHT tasks, each with a connection of its own, writing a
                    request and reading its reply with readuntil/readexactly; no queue, no JSON
  kelvane-blocking  kelvane, `q.do()`, one request at a time
  kelvane-threads   kelvane, THREADS threads each looping `client.get("users", "alice").do()` on one shared client
  socket-threads    THREADS threads, each with a plain blocking socket client of its own (sendall, then recv)
  socket-blocking   a plain blocking Python socket client, one request at a time
  kelvane-decode    kelvane, `client.send_sync(packet)` with a large JSON reply (decoded into Python objects)
  socket-json       a plain socket with `json.loads` of the same large reply
  socket-orjson     the same with orjson.loads, where orjson is installed

Each client warms up first (connections opened and pooled), then measures a window of REQUESTS requests: wall time,
CPU time of all its threads and their context switches (getrusage), and, when bench_module.py runs it under
`perf stat`, the system calls, which the window switches on and off through perf's control FIFOs
(KELVANE_BENCH_PERF_CTL and KELVANE_BENCH_PERF_ACK). Replies are read with at most 64 KiB per recv.
"""

import argparse
import asyncio
import json
import os
import resource
import socket
import statistics
import sys
import sysconfig
import time

READ_SIZE = 64 * 1024


class Window:
    """The measured stretch of a run: perf's counters are on only inside it."""

    def __init__(self):
        ctl, ack = os.environ.get("KELVANE_BENCH_PERF_CTL"), os.environ.get("KELVANE_BENCH_PERF_ACK")
        self.ctl = os.open(ctl, os.O_WRONLY) if ctl else None
        self.ack = os.open(ack, os.O_RDONLY) if ack else None

    def _perf(self, command):
        if self.ctl is not None:
            os.write(self.ctl, command)
            os.read(self.ack, 16)

    def begin(self):
        self._perf(b"enable\n")
        self.usage = resource.getrusage(resource.RUSAGE_SELF)
        self.start = time.perf_counter()

    def end(self, requests, **extra):
        seconds = time.perf_counter() - self.start
        usage = resource.getrusage(resource.RUSAGE_SELF)
        self._perf(b"disable\n")
        return {
            "requests": requests,
            "seconds": seconds,
            "cpu_user": usage.ru_utime - self.usage.ru_utime,
            "cpu_sys": usage.ru_stime - self.usage.ru_stime,
            "ctx_voluntary": usage.ru_nvcsw - self.usage.ru_nvcsw,
            "ctx_involuntary": usage.ru_nivcsw - self.usage.ru_nivcsw,
            **extra,
        }


def read_reply(sock, buffer):
    """One reply (three lines, the data, two closing bytes) from `buffer` (a bytearray, which grows in place: a
    large reply is not copied once per chunk) and the socket: (data, rest of buffer)."""
    lines = 0
    at = 0
    need = 0
    while True:
        if lines < 3:
            nl = buffer.find(b"\n", at)
            if nl >= 0:
                lines += 1
                if lines == 3:
                    need = nl + 1 + int(buffer[at:nl]) + 2
                at = nl + 1
                continue
        elif len(buffer) >= need:
            return bytes(memoryview(buffer)[at:need - 2]), buffer[need:]
        chunk = sock.recv(READ_SIZE)
        if not chunk:
            raise ConnectionError("closed")
        buffer += chunk


def timed_sequence(call, warmup, requests, window):
    """Runs `call` one at a time; the window's figures and the median latency."""
    for _ in range(warmup):
        call()
    samples = []
    window.begin()
    for _ in range(requests):
        start = time.perf_counter()
        call()
        samples.append(time.perf_counter() - start)
    return window.end(requests, median_latency=statistics.median(samples))


def socket_call(port, message, decode):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    state = {"buffer": bytearray()}

    def call():
        sock.sendall(message)
        data, state["buffer"] = read_reply(sock, state["buffer"])
        return decode(data)

    return call


async def run_lanes(make, requests, in_flight):
    remaining = requests

    async def lane():
        nonlocal remaining
        while remaining > 0:
            remaining -= 1
            await make()

    await asyncio.gather(*[lane() for _ in range(in_flight)])


async def timed_lanes(make, warmup, requests, in_flight, window):
    await run_lanes(make, warmup, in_flight)
    window.begin()
    await run_lanes(make, requests, in_flight)
    return window.end(requests)


async def streams_client(port, message, warmup, requests, in_flight, window):
    connections = [await asyncio.open_connection("127.0.0.1", port) for _ in range(in_flight)]
    idle = asyncio.Queue()
    for connection in connections:
        idle.put_nowait(connection)

    async def request():
        reader, writer = await idle.get()
        writer.write(message)
        await reader.readline()
        await reader.readline()
        length = int(await reader.readline())
        data = await reader.readexactly(length + 2)
        idle.put_nowait((reader, writer))
        return json.loads(data[:-2])

    figures = await timed_lanes(request, warmup, requests, in_flight, window)
    for _, writer in connections:
        writer.close()
    return figures


async def lean_client(port, message, warmup, requests, in_flight, window):
    connections = [await asyncio.open_connection("127.0.0.1", port) for _ in range(in_flight)]

    async def lanes(total):
        remaining = total

        async def lane(reader, writer):
            nonlocal remaining
            while remaining > 0:
                remaining -= 1
                writer.write(message)
                await reader.readuntil(b"\n")
                await reader.readuntil(b"\n")
                length = int(await reader.readuntil(b"\n"))
                await reader.readexactly(length + 2)

        await asyncio.gather(*[lane(r, w) for r, w in connections])

    await lanes(warmup)
    window.begin()
    await lanes(requests)
    figures = window.end(requests)
    for _, writer in connections:
        writer.close()
    return figures


def timed_threads(make_call, threads, warmup, requests, window):
    """THREADS threads, each running its own call (made on the thread) in a loop: its share of the warm-up, then of
    the measured requests, all of them started together."""
    import threading

    ready = threading.Barrier(threads + 1)
    go = threading.Event()
    errors = []

    def worker(share_warmup, share):
        try:
            call = make_call()
            for _ in range(share_warmup):
                call()
        except BaseException as error:  # reported by the main thread
            errors.append(error)
        ready.wait()
        go.wait()
        if errors:
            return
        try:
            for _ in range(share):
                call()
        except BaseException as error:
            errors.append(error)

    shares = [requests // threads + (i < requests % threads) for i in range(threads)]
    workers = [threading.Thread(target=worker, args=(max(1, warmup // threads), share)) for share in shares]
    for thread in workers:
        thread.start()
    ready.wait()
    window.begin()
    go.set()
    for thread in workers:
        thread.join()
    figures = window.end(requests, threads=threads)
    if errors:
        raise errors[0]
    return figures


def import_kelvane(build):
    variant = "ft" if sysconfig.get_config_var("Py_GIL_DISABLED") else "abi3"
    sys.path.insert(0, os.path.join(build, "python", variant))
    import kelvane

    return kelvane


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind")
    parser.add_argument("--build", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--packet", required=True, help="the request packet, hex")
    parser.add_argument("--requests", type=int, required=True)
    parser.add_argument("--warmup", type=int, required=True)
    parser.add_argument("--in-flight", type=int, default=64)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    packet = bytes.fromhex(args.packet)
    message = packet + b"\r\n"
    window = Window()
    kind = args.kind

    if kind in ("kelvane-send", "kelvane-await", "kelvane-blocking", "kelvane-decode", "kelvane-threads"):
        kelvane = import_kelvane(args.build)
        client = kelvane.init("127.0.0.1", args.port, socket_timeout=10)
        if kind == "kelvane-send":
            make = lambda: client.send(packet)  # noqa: E731
        elif kind == "kelvane-await":
            make = lambda: client.get("users", "alice")  # noqa: E731
        elif kind == "kelvane-threads":
            figures = timed_threads(lambda: lambda: client.get("users", "alice").do(), args.threads, args.warmup,
                                    args.requests, window)
        elif kind == "kelvane-blocking":
            figures = timed_sequence(client.get("users", "alice").do, args.warmup, args.requests, window)
        else:
            figures = timed_sequence(lambda: client.send_sync(packet), args.warmup, args.requests, window)
        if kind in ("kelvane-send", "kelvane-await"):

            async def lanes():
                async def request():
                    return await make()

                return await timed_lanes(request, args.warmup, args.requests, args.in_flight, window)

            figures = asyncio.run(lanes())
    elif kind == "asyncio-streams":
        figures = asyncio.run(streams_client(args.port, message, args.warmup, args.requests, args.in_flight, window))
    elif kind == "asyncio-lean":
        figures = asyncio.run(lean_client(args.port, message, args.warmup, args.requests, args.in_flight, window))
    elif kind == "socket-threads":
        figures = timed_threads(lambda: socket_call(args.port, message, bytes), args.threads, args.warmup,
                                args.requests, window)
    elif kind in ("socket-blocking", "socket-json", "socket-orjson"):
        decode = json.loads
        if kind == "socket-orjson":
            try:
                import orjson
            except ImportError:
                print(json.dumps({"skipped": "orjson is not installed"}))
                return
            decode = orjson.loads
        figures = timed_sequence(socket_call(args.port, message, decode), args.warmup, args.requests, window)
    else:
        parser.error(f"unknown client {kind}")
    print(json.dumps(figures), flush=True)


if __name__ == "__main__":
    main()
