#!/usr/bin/python3
"""The module against its yardsticks, side by side in one run, on the C++ benchmark server (127.0.0.1).

  blocking round trip: q.do() for a small GET vs the C++ blocking client (the limit) and a pure-Python socket client
  asyncio throughput: 10,000 awaits with 64 in flight on one client vs a pure-Python asyncio client (64 connections)
  decoding: a 5 MB JSON reply through send_sync vs a plain socket + json.loads (and orjson.loads where present)

Usage: bench_module.py <build dir> [--cpus A,B]   (with --cpus, the server runs on CPU A and the clients on CPU B)
"""

import argparse
import asyncio
import json
import os
import socket
import statistics
import subprocess
import sys
import time


def start_server(build, cpu):
    cmd = [os.path.join(build, "bench/module/kelvane_bench_server")]
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    process = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    return process, int(process.stdout.readline().split()[1])


def read_reply(sock, buffer):
    lines = 0
    at = 0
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
            return buffer[at:need - 2], buffer[need:]
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("closed")
        buffer += chunk


def median_micros(run, n):
    samples = []
    for _ in range(n):
        start = time.perf_counter()
        run()
        samples.append((time.perf_counter() - start) * 1e6)
    return statistics.median(samples)


def python_socket_client(port, packet, n):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    state = {"buffer": b""}
    message = packet + b"\r\n"

    def once():
        sock.sendall(message)
        data, state["buffer"] = read_reply(sock, state["buffer"])
        return json.loads(data)

    result = median_micros(once, n)
    sock.close()
    return result


async def python_asyncio_client(port, packet, total, in_flight):
    message = packet + b"\r\n"
    connections = [await asyncio.open_connection("127.0.0.1", port) for _ in range(in_flight)]
    idle = asyncio.Queue()
    for c in connections:
        idle.put_nowait(c)

    async def request():
        reader, writer = await idle.get()
        writer.write(message)
        await reader.readline()
        await reader.readline()
        length = int(await reader.readline())
        data = await reader.readexactly(length + 2)
        idle.put_nowait((reader, writer))
        return json.loads(data[:-2])

    start = time.perf_counter()
    await run_limited(request, total, in_flight)
    elapsed = time.perf_counter() - start
    for _, writer in connections:
        writer.close()
    return total / elapsed


async def run_limited(make, total, in_flight):
    remaining = total

    async def lane():
        nonlocal remaining
        while remaining > 0:
            remaining -= 1
            await make()

    await asyncio.gather(*[lane() for _ in range(in_flight)])


async def module_asyncio(client, total, in_flight):
    start = time.perf_counter()
    await run_limited(lambda: client.get("users", "alice"), total, in_flight)
    return total / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--cpus")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python", "abi3"))
    import kelvane

    server_cpu = client_cpu = None
    if args.cpus:
        server_cpu, client_cpu = args.cpus.split(",")
        os.sched_setaffinity(0, {int(client_cpu)})
    server, port = start_server(args.build, server_cpu)
    try:
        client = kelvane.init("127.0.0.1", port, socket_timeout=10)
        query = client.get("users", "alice")
        packet = query.tobytes()
        escaped = (packet + b"\r\n").decode().replace("\n", "\\n").replace("\r", "\\r")
        cpp = [os.path.join(args.build, "bench/module/kelvane_bench_client"), str(port), "20000", escaped]
        if client_cpu is not None:
            cpp = ["taskset", "-c", client_cpu] + cpp

        rows = {"c++ blocking client": [], "python socket client": [], "q.do()": []}
        for _ in range(args.rounds):
            rows["c++ blocking client"].append(float(subprocess.check_output(cpp)))
            rows["python socket client"].append(python_socket_client(port, packet, 20000))
            query.do()
            rows["q.do()"].append(median_micros(query.do, 20000))
        print("blocking round trip, small GET (median of medians, us; spread over rounds):")
        limit = statistics.median(rows["c++ blocking client"])
        for name, values in rows.items():
            m = statistics.median(values)
            print(f"  {name:22s} {m:8.2f}  [{min(values):.2f} .. {max(values):.2f}]  x{m / limit:.2f} of the C++ limit")

        total, in_flight = 10_000, 64
        ours, theirs = [], []
        for _ in range(args.rounds):
            ours.append(asyncio.run(module_asyncio(client, total, in_flight)))
            theirs.append(asyncio.run(python_asyncio_client(port, packet, total, in_flight)))
        print(f"asyncio throughput, {total} awaits with {in_flight} in flight (requests/s):")
        print(f"  module send/await      {statistics.median(ours):10.0f}  [{min(ours):.0f} .. {max(ours):.0f}]")
        print(f"  pure-Python asyncio    {statistics.median(theirs):10.0f}  [{min(theirs):.0f} .. {max(theirs):.0f}]")
        print(f"  ratio                  x{statistics.median(ours) / statistics.median(theirs):.2f}")

        big = client.get("big", "all")
        big_packet = big.tobytes()
        sock = socket.create_connection(("127.0.0.1", port))
        state = {"buffer": b""}

        def fetch():
            sock.sendall(big_packet + b"\r\n")
            data, state["buffer"] = read_reply(sock, state["buffer"])
            return data

        size = len(fetch())
        decoders = {"send_sync + decode": lambda: client.send_sync(big_packet),
                    "socket + json.loads": lambda: json.loads(fetch())}
        try:
            import orjson

            decoders["socket + orjson.loads"] = lambda: orjson.loads(fetch())
        except ImportError:
            pass
        assert client.send_sync(big_packet) == json.loads(fetch())
        print(f"decoding a {size / 1e6:.1f} MB JSON reply (median ms over {args.rounds * 5} runs):")
        results = {name: [] for name in decoders}
        for _ in range(args.rounds * 5):
            for name, run in decoders.items():
                start = time.perf_counter()
                run()
                results[name].append((time.perf_counter() - start) * 1e3)
        base = statistics.median(results["socket + json.loads"])
        for name, values in results.items():
            m = statistics.median(values)
            print(f"  {name:22s} {m:8.2f}  [{min(values):.2f} .. {max(values):.2f}]  x{base / m:.2f} the speed of json.loads")
        sock.close()
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
