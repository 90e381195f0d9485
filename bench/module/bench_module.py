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
                      a plain asyncio streams client with IN_FLIGHT connections (a queue of them, json.loads per
                      reply) and the leanest plain asyncio client (a connection per task, no queue, no JSON)
  blocking round trip kelvane `q.do()` against a plain blocking Python socket client and the C++ client (the limit)
  blocking threads    kelvane, THREADS threads each looping `client.get(...).do()` on one shared client, against a
                      plain blocking socket client per thread; with --ft-python also on the free-threaded variant
                      (rows marked "@ft"), the plain client then running on that interpreter too
  decoding            a 5 MB JSON reply through `send_sync` against a plain socket + json.loads (and orjson.loads)

--cpus N,M,... runs the asyncio clients on each number of client CPUs ("all": every CPU but the server's) and
--threads N,M,... the threaded clients with each number of threads; each setting gets a table of its own.

With --baseline OTHER_BUILD, the module's clients also run with the module of that build (rows marked "@base"),
interleaved with the others, so that a change is compared with what it replaces under the same load.

Usage: bench_module.py BUILD [--rounds N] [--server-cpu C] [--client-cpus A,B] [--clients NAME,...] [--breakdown]
                       [--baseline OTHER_BUILD] [--cpus 2,4,all] [--threads 1,4,8,16] [--ft-python PYTHON]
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
    "asyncio-lean": ("asyncio", "small", 20000, 2000),
    "kelvane-blocking": ("blocking", "small", 10000, 1000),
    "socket-blocking": ("blocking", "small", 10000, 1000),
    "c++-blocking": ("blocking", "small", 10000, 1000),
    "kelvane-threads": ("threads", "small", 40000, 4000),
    "socket-threads": ("threads", "small", 40000, 4000),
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


def client_command(name, build, port, packet, requests, warmup, in_flight, threads, python):
    if name == "c++-blocking":
        return [os.path.join(build, "bench/module/kelvane_bench_client"), str(port), str(warmup), str(requests),
                packet.hex()]
    interpreter = [python, "-X", "gil=0"] if python != sys.executable else [python]
    return interpreter + [os.path.join(HERE, "bench_clients.py"), name, "--build", build, "--port", str(port),
                          "--packet", packet.hex(), "--requests", str(requests), "--warmup", str(warmup),
                          "--in-flight", str(in_flight), "--threads", str(threads)]


def client_cpu_sets(cpus_sweep, client_cpus, server_cpus):
    """The client CPU lists to run on: --client-cpus alone, or the first N CPUs of this process that the server does
    not use, for each N of --cpus."""
    if not cpus_sweep:
        return [client_cpus]
    taken = set(server_cpus)
    free = [c for c in sorted(os.sched_getaffinity(0)) if c not in taken]
    sets = []
    for count in cpus_sweep.split(","):
        n = len(free) if count == "all" else int(count)
        if n > len(free):
            raise SystemExit(f"--cpus {count}: only {len(free)} CPUs besides the server's")
        sets.append(",".join(map(str, free[:n])))
    return sets


def parse_cpu_list(text):
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus += range(int(first), int(last or first) + 1)
    return cpus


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
    parser.add_argument("--cpus", help="numbers of client CPUs for the asyncio clients, e.g. 2,4,all")
    parser.add_argument("--threads", default="8", help="numbers of threads for the threaded clients, e.g. 1,4,8,16")
    parser.add_argument("--ft-python", help="a free-threaded interpreter: the threaded clients run on it as well")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    requested = [n for n in args.clients.split(",") if n]
    unknown = [n for n in requested if n not in CLIENTS]
    if unknown:
        parser.error(f"unknown clients: {', '.join(unknown)}")
    # (row name, client, build of the module it loads, interpreter)
    rows = [(n, n, build, sys.executable) for n in requested]
    if args.baseline:
        rows += [(n + "@base", n, os.path.abspath(args.baseline), sys.executable)
                 for n in requested if n.startswith("kelvane-")]
    if args.ft_python:
        rows += [(r[0] + "@ft", r[1], r[2], args.ft_python) for r in list(rows) if CLIENTS[r[1]][0] == "threads"]

    # Settings: (label, client CPUs, threads); the asyncio clients vary the CPUs, the threaded ones the threads.
    cpu_sets = client_cpu_sets(args.cpus, args.client_cpus, parse_cpu_list(args.server_cpu))
    thread_counts = [int(t) for t in args.threads.split(",")]
    widest = cpu_sets[-1] if args.cpus else args.client_cpus
    runs = []  # (row name, client, build, interpreter, setting label, client CPUs, threads)
    for name, client, row_build, python in rows:
        group = CLIENTS[client][0]
        if group == "asyncio":
            for cpus in cpu_sets:
                runs.append((name, client, row_build, python, f"{len(parse_cpu_list(cpus))} client CPUs ({cpus})",
                             cpus, 1))
        elif group == "threads":
            for threads in thread_counts:
                runs.append((name, client, row_build, python,
                             f"{threads} threads, client CPUs {widest}", widest, threads))
        else:
            runs.append((name, client, row_build, python, f"client CPUs {args.client_cpus}", args.client_cpus, 1))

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
    results = {run: [] for run in runs}
    loads = []
    try:
        with tempfile.TemporaryDirectory() as workdir:
            for round_ in range(args.rounds):
                order = runs[round_ % len(runs):] + runs[:round_ % len(runs)]
                for run in order:
                    name, client, row_build, python, _, cpus, threads = run
                    _, packet, requests, warmup = CLIENTS[client]
                    command = client_command(client, row_build, port, packets[packet], requests, warmup,
                                             args.in_flight, threads, python)
                    loads.append(load_average())
                    figures, counts = run_client(command, cpus, env, perf_events, workdir)
                    if "skipped" not in figures:
                        results[run].append((figures, counts))
    finally:
        server.terminate()
        server.wait()

    print(f"server on CPUs {args.server_cpu}, each client in its own process, GLIBC_TUNABLES={args.tunables}, "
          f"{args.rounds} rounds, {args.in_flight} in flight for the asyncio clients")
    print(f"load average (1 min) at the client starts: {spread(loads, '{:.1f}')}")
    for group in ("asyncio", "blocking", "threads", "decoding"):
        settings = []
        for run in runs:
            if CLIENTS[run[1]][0] == group and results[run] and run[4] not in settings:
                settings.append(run[4])
        for setting in settings:
            shown = [run for run in runs if CLIENTS[run[1]][0] == group and run[4] == setting and results[run]]
            print(f"\n{group}, {setting}: median [min..max] over rounds")
            print(f"  {'client':22s} {'requests/s':>24s} {'CPU us/request':>22s} {'syscalls/request':>22s} "
                  f"{'ctx switches/request':>22s} {'voluntary':>10s} {'median round trip us':>24s}")
            rate_of, cpu_of = {}, {}
            for run in shown:
                name = run[0]
                measured = results[run]
                rates = [f["requests"] / f["seconds"] for f, _ in measured]
                rate_of[name] = statistics.median(rates)
                cpu = [(f["cpu_user"] + f["cpu_sys"]) / f["requests"] * 1e6 for f, _ in measured]
                cpu_of[name] = statistics.median(cpu)
                ctx = [(f["ctx_voluntary"] + f["ctx_involuntary"]) / f["requests"] for f, _ in measured]
                voluntary = statistics.median(f["ctx_voluntary"] / f["requests"] for f, _ in measured)
                calls = [c["raw_syscalls:sys_enter"] / f["requests"] for f, c in measured
                         if "raw_syscalls:sys_enter" in c]
                latency = [f["median_latency"] * 1e6 for f, _ in measured if "median_latency" in f]
                print(f"  {name:22s} {spread(rates, '{:.0f}'):>24s} {spread(cpu, '{:.1f}'):>22s} "
                      f"{spread(calls, '{:.2f}') if calls else '-':>22s} {spread(ctx, '{:.2f}'):>22s} "
                      f"{voluntary:10.2f} {spread(latency, '{:.1f}') if latency else '-':>24s}")
            for name in rate_of:
                suffix = name[len(name.split("@")[0]):]
                for yardstick in ("asyncio-streams", "asyncio-lean", "socket-threads"):
                    against = yardstick + ("@ft" if "@ft" in suffix else "")
                    if name.startswith("kelvane-") and against in rate_of and CLIENTS[yardstick][0] == group:
                        print(f"  {name} / {against}: x{rate_of[name] / rate_of[against]:.2f} requests/s, "
                              f"x{cpu_of[name] / cpu_of[against]:.2f} CPU per request")
    for run in runs:
        count = sum(f["exit_failed"] for f, _ in results[run])
        if count:
            print(f"  note: {run[0]} ({run[4]}) failed at exit in {count} of {len(results[run])} runs, after its figures")
    if args.breakdown and perf_events:
        print("\nsystem calls per request, by call (medians):")
        print("  " + " ".join(f"{n[:10]:>10s}" for n in ["client"] + BREAKDOWN))
        for run in runs:
            if not results[run]:
                continue
            cells = []
            for call in BREAKDOWN:
                values = [c.get(f"syscalls:sys_enter_{call}", 0) / f["requests"] for f, c in results[run]]
                cells.append(f"{statistics.median(values):10.2f}")
            print(f"  {run[0][:10]:>10s} " + " ".join(cells) + f"  ({run[4]})")


if __name__ == "__main__":
    main()
