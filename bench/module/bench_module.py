#!/usr/bin/python3
"""The module against plain clients of the same protocol, on the C++ benchmark server (127.0.0.1).

Every client runs in a process of its own (bench_clients.py, or the C++ client), all of them pinned to the same CPUs
and with the same allocator settings, the server on a CPU of its own; each client is run ROUNDS times, in an order
that rotates from round to round. Per client the table gives medians over the rounds, with their spread:
  requests/s, CPU time per request (all threads of the client), system calls per request (perf stat; counted only
  while the client measures) and context switches per request (getrusage; all, and the median of the voluntary
  ones: a thread that waits and is woken, where the others are preemptions), and the median round trip of the
  blocking clients; and the machine's load (/proc/loadavg) while the rounds ran.

  asyncio throughput  kelvane `await client.send(...)` and `await query`, IN_FLIGHT at a time on one client, against
                      a plain asyncio streams client with IN_FLIGHT connections
  blocking round trip kelvane `q.do()` against a plain blocking Python socket client and the C++ client (the limit)
  decoding            a 5 MB JSON reply through `send_sync` against a plain socket + json.loads (and orjson.loads)

With --baseline OTHER_BUILD, the module's clients also run with the module of that build (rows marked "@base"),
interleaved with the others, so that a change is compared with what it replaces under the same load.

Usage: bench_module.py BUILD [--rounds N] [--server-cpu C] [--client-cpus A,B] [--clients NAME,...] [--breakdown]
                       [--baseline OTHER_BUILD]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Large buffers (asyncio reads up to 256 KiB at a time) would otherwise come from fresh memory mappings, whose
# unmapping costs these VMs more than a request, by an amount that changes from run to run.
DEFAULT_TUNABLES = "glibc.malloc.mmap_threshold=4194304:glibc.malloc.trim_threshold=8388608"

# name: (group, packet, requests, warmup)
CLIENTS = {
    "kelvane-send": ("asyncio", "small", 20000, 2000),
    "kelvane-await": ("asyncio", "small", 20000, 2000),
    "asyncio-streams": ("asyncio", "small", 20000, 2000),
    "kelvane-blocking": ("blocking", "small", 10000, 1000),
    "socket-blocking": ("blocking", "small", 10000, 1000),
    "c++-blocking": ("blocking", "small", 10000, 1000),
    "kelvane-decode": ("decoding", "big", 20, 3),
    "socket-json": ("decoding", "big", 20, 3),
    "socket-orjson": ("decoding", "big", 20, 3),
}

BREAKDOWN = ["futex", "epoll_wait", "epoll_ctl", "sendto", "recvfrom", "write", "read", "getpid", "getsockname",
             "ioctl", "timerfd_settime", "poll", "ppoll", "sched_yield", "mmap", "munmap", "madvise"]


def start_server(build, cpu, env):
    process = subprocess.Popen(["taskset", "-c", str(cpu), os.path.join(build, "bench/module/kelvane_bench_server")],
                               stdout=subprocess.PIPE, text=True, env=env)
    return process, int(process.stdout.readline().split()[1])


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def client_command(name, build, port, packet, requests, warmup, in_flight):
    if name == "c++-blocking":
        return [os.path.join(build, "bench/module/kelvane_bench_client"), str(port), str(warmup), str(requests),
                packet.hex()]
    return [sys.executable, os.path.join(HERE, "bench_clients.py"), name, "--build", build, "--port", str(port),
            "--packet", packet.hex(), "--requests", str(requests), "--warmup", str(warmup), "--in-flight",
            str(in_flight)]


def run_client(command, cpus, env, perf_events, workdir):
    """Runs one client pinned to `cpus`, under perf stat when `perf_events`; its figures and perf's counts."""
    env = dict(env)
    prefix = ["taskset", "-c", cpus]
    out = os.path.join(workdir, "perf.txt")
    if perf_events:
        ctl, ack = os.path.join(workdir, "ctl"), os.path.join(workdir, "ack")
        for fifo in (ctl, ack):
            if not os.path.exists(fifo):
                os.mkfifo(fifo)
        env["KELVANE_BENCH_PERF_CTL"], env["KELVANE_BENCH_PERF_ACK"] = ctl, ack
        prefix += ["perf", "stat", "-D", "-1", "--control", f"fifo:{ctl},{ack}", "-x", ",", "-o", out,
                   "-e", ",".join(perf_events), "--"]
    done = subprocess.run(prefix + command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = done.stdout.strip().splitlines()
    if not lines or not lines[-1].startswith("{"):
        raise RuntimeError(f"{command[0]} failed: {done.stderr.strip()[-2000:]}")
    figures = json.loads(lines[-1])
    # A client that printed its figures and then failed while the interpreter shut down is counted, and reported.
    figures["exit_failed"] = done.returncode != 0
    counts = {}
    if perf_events and "skipped" not in figures:
        with open(out) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[0].replace(".", "").isdigit():
                    counts[fields[2]] = float(fields[0])
    return figures, counts


def spread(values, fmt):
    m = statistics.median(values)
    return f"{fmt.format(m)} [{fmt.format(min(values))}..{fmt.format(max(values))}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--server-cpu", default="2")
    parser.add_argument("--client-cpus", default="0,1")
    parser.add_argument("--in-flight", type=int, default=64)
    parser.add_argument("--clients", default=",".join(CLIENTS), help="which clients to run, comma-separated")
    parser.add_argument("--tunables", default=DEFAULT_TUNABLES, help="GLIBC_TUNABLES for the server and every client")
    parser.add_argument("--no-perf", action="store_true", help="skip perf stat (no system call counts)")
    parser.add_argument("--breakdown", action="store_true", help="also count the main system calls one by one")
    parser.add_argument("--baseline", help="another build whose module runs beside this one's")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    requested = [n for n in args.clients.split(",") if n]
    unknown = [n for n in requested if n not in CLIENTS]
    if unknown:
        parser.error(f"unknown clients: {', '.join(unknown)}")
    # (row name, client, build of the module it loads)
    rows = [(n, n, build) for n in requested]
    if args.baseline:
        rows += [(n + "@base", n, os.path.abspath(args.baseline)) for n in requested if n.startswith("kelvane-")]
    names = [row[0] for row in rows]
    client_of = {row[0]: row[1] for row in rows}
    build_of = {row[0]: row[2] for row in rows}

    sys.path.insert(0, os.path.join(build, "python", "abi3"))
    import kelvane  # only to build the packets: the clients run elsewhere

    packets = {"small": kelvane.init().get("users", "alice").tobytes(), "big": kelvane.init().get("big", "all").tobytes()}
    env = dict(os.environ, GLIBC_TUNABLES=args.tunables)
    perf_events = []
    if not args.no_perf:
        perf_events = ["raw_syscalls:sys_enter"]
        if args.breakdown:
            perf_events += [f"syscalls:sys_enter_{name}" for name in BREAKDOWN]

    server, port = start_server(build, args.server_cpu, env)
    results = {name: [] for name in names}
    loads = []
    try:
        with tempfile.TemporaryDirectory() as workdir:
            for round_ in range(args.rounds):
                order = names[round_ % len(names):] + names[:round_ % len(names)]
                for name in order:
                    _, packet, requests, warmup = CLIENTS[client_of[name]]
                    command = client_command(client_of[name], build_of[name], port, packets[packet], requests, warmup,
                                             args.in_flight)
                    loads.append(load_average())
                    figures, counts = run_client(command, args.client_cpus, env, perf_events, workdir)
                    if "skipped" not in figures:
                        results[name].append((figures, counts))
    finally:
        server.terminate()
        server.wait()

    print(f"server on CPU {args.server_cpu}, each client in its own process on CPUs {args.client_cpus}, "
          f"GLIBC_TUNABLES={args.tunables}, {args.rounds} rounds, {args.in_flight} in flight for the asyncio clients")
    print(f"load average (1 min) at the client starts: {spread(loads, '{:.1f}')}")
    rate_of = {}
    for group in ("asyncio", "blocking", "decoding"):
        shown = [n for n in names if CLIENTS[client_of[n]][0] == group and results[n]]
        if not shown:
            continue
        print(f"\n{group}: median [min..max] over rounds")
        print(f"  {'client':18s} {'requests/s':>24s} {'CPU us/request':>22s} {'syscalls/request':>22s} "
              f"{'ctx switches/request':>22s} {'voluntary':>10s} {'median round trip us':>24s}")
        for name in shown:
            runs = results[name]
            rates = [f["requests"] / f["seconds"] for f, _ in runs]
            rate_of[name] = statistics.median(rates)
            cpu = [(f["cpu_user"] + f["cpu_sys"]) / f["requests"] * 1e6 for f, _ in runs]
            ctx = [(f["ctx_voluntary"] + f["ctx_involuntary"]) / f["requests"] for f, _ in runs]
            voluntary = statistics.median(f["ctx_voluntary"] / f["requests"] for f, _ in runs)
            calls = [c["raw_syscalls:sys_enter"] / f["requests"] for f, c in runs if "raw_syscalls:sys_enter" in c]
            latency = [f["median_latency"] * 1e6 for f, _ in runs if "median_latency" in f]
            print(f"  {name:18s} {spread(rates, '{:.0f}'):>24s} {spread(cpu, '{:.1f}'):>22s} "
                  f"{spread(calls, '{:.2f}') if calls else '-':>22s} {spread(ctx, '{:.2f}'):>22s} {voluntary:10.2f} "
                  f"{spread(latency, '{:.1f}') if latency else '-':>24s}")
    if "asyncio-streams" in rate_of:
        for name in [n for n in names if client_of[n] in ("kelvane-send", "kelvane-await")]:
            if name in rate_of:
                print(f"  {name} / asyncio-streams: x{rate_of[name] / rate_of['asyncio-streams']:.2f} requests/s")
    exit_failures = {n: sum(f["exit_failed"] for f, _ in results[n]) for n in names}
    for name, count in exit_failures.items():
        if count:
            print(f"  note: {name} failed at exit in {count} of {len(results[name])} runs, after its figures")
    if args.breakdown and perf_events:
        print("\nsystem calls per request, by call (medians):")
        print("  " + " ".join(f"{n[:10]:>10s}" for n in ["client"] + BREAKDOWN))
        for name in names:
            if not results[name]:
                continue
            cells = []
            for call in BREAKDOWN:
                values = [c.get(f"syscalls:sys_enter_{call}", 0) / f["requests"] for f, c in results[name]]
                cells.append(f"{statistics.median(values):10.2f}")
            print(f"  {name[:10]:>10s} " + " ".join(cells))


if __name__ == "__main__":
    main()
