#!/usr/bin/python3
"""Times a whole sync by the console program against parallel curl, both downloading one generated
folder from nginx on 127.0.0.1, and a sync of the folder in place against a bare fast-hash scan.

Usage: sync_vs_curl.py BUILD_DIR [--work DIR] [--runs N] [--sets NAME,...] [--parallel N] [--baseline PROGRAM]

Sets: many-1m (1,000 files of 1 MiB), small-4k (20,000 files of 4 KiB), huge-256m (4 files of
256 MiB). nginx (run as root with a private prefix and a config of our own on a free port) serves a
static /manifest made from the folder, and /file maps its `path` argument onto the folder (ASCII
names, which the request carries unchanged). The sync runs with --threads N (default 10) and curl
with --parallel --parallel-max N; both start every run from an empty folder and alternate, once
unmeasured to warm the page cache, then N times, all with the same allocator settings. Medians with
their spread, ratios and the sync's peak resident memory are printed. --baseline names another build's
console program (an earlier commit's, say), timed in the same rounds, so that a change is measured side by
side under the same load.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "servers"))
from sync_manifest import manifest_body, manifest_entries  # noqa: E402

SETS = {"many-1m": (1000, 1 << 20), "small-4k": (20000, 4096), "huge-256m": (4, 256 << 20)}
SECRET = "bench-key"  # nginx checks nothing; the program needs one
# The same allocator settings for every measured program, so that none of them pays for fresh memory
# mappings the others do not (see shared notes on benchmarking).
ENV = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.mmap_threshold=4194304:glibc.malloc.trim_threshold=8388608")


def make_folder(root, count, size):
    block = os.urandom(min(size, 1 << 20))
    for i in range(count):
        sub = os.path.join(root, "d%02d" % (i % 50))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f:
            left = size
            while left > 0:
                piece = block[: min(left, len(block))]
                # Every file and every MiB differs, so no two files share a hash.
                f.write(piece[:-8] + (i * 4096 + left).to_bytes(8, "little") if len(piece) >= 8 else piece)
                left -= len(piece)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, prefix, data, manifest):
        self.port = free_port()
        os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""
user root;
worker_processes 4;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen 127.0.0.1:{self.port} backlog=4096;
        location = /manifest {{ default_type application/json; alias {manifest}; }}
        location = /file {{ root {data}; try_files /$arg_path =404; }}
        location / {{ internal; root {data}; }}
    }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-p", prefix, "-c", conf, "-g", "daemon off;"])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("nginx did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def run_measured(cmd, rss_file=None):
    """Elapsed seconds of one run, and with `rss_file` its peak resident memory in KiB as GNU time
    reports it (the rusage of our own child would count the forked Python too); fails on a non-zero
    exit."""
    if rss_file:
        cmd = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, env=ENV, check=True)
    elapsed = time.perf_counter() - start
    if not rss_file:
        return elapsed, None
    with open(rss_file) as f:
        return elapsed, int(f.read().split()[-1])


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def curl_config(path, port, entries, dest):
    with open(path, "w") as f:
        for e in entries:
            f.write(f'url = "http://127.0.0.1:{port}/file?path={e["path"]}"\noutput = "{dest}/{e["path"]}"\n')


def summary(times):
    med = statistics.median(times)
    return med, f"median {med * 1000:8.1f} ms (min {min(times) * 1000:.1f}, max {max(times) * 1000:.1f})"


def bench_set(name, args, work, sync_program, scan_tool, baseline=None):
    count, size = SETS[name]
    data = os.path.join(work, name, "data")
    manifest = os.path.join(work, name, "manifest.json")
    if not os.path.exists(manifest):
        print(f"generating {name}: {count} files of {size} bytes", flush=True)
        make_folder(data, count, size)
        with open(manifest + ".tmp", "wb") as f:
            f.write(manifest_body(manifest_entries(data)))
        os.replace(manifest + ".tmp", manifest)
    with open(manifest, "rb") as f:
        entries = json.loads(f.read())["files"]

    nginx = Nginx(os.path.join(work, name, "nginx"), data, manifest)
    try:
        ours_dest = os.path.join(work, name, "ours")
        curl_dest = os.path.join(work, name, "curl")
        config = os.path.join(work, name, "curl.cfg")
        rss_file = os.path.join(work, name, "rss.txt")
        curl_config(config, nginx.port, entries, curl_dest)
        sync_cmd = [sync_program, "--url", f"http://127.0.0.1:{nginx.port}", "--secret", SECRET,
                    "--target", ours_dest, "--threads", str(args.parallel)]
        curl_cmd = ["curl", "--silent", "--show-error", "--no-progress-meter", "--fail", "--create-dirs", "--parallel",
                    "--parallel-max", str(args.parallel), "--config", config]

        base_dest = os.path.join(work, name, "baseline")
        base_cmd = baseline and [{sync_program: baseline, ours_dest: base_dest}.get(a, a) for a in sync_cmd]

        full, bare, rss, curl_rss, base_full, base_in_place, base_rss = [], [], [], [], [], [], []
        for run in range(args.runs + 1):
            # The baseline goes first in every other round: the program that runs right after another
            # one's gigabyte of writes pays for that write-back, whichever it is.
            if base_cmd and run % 2:
                fresh(base_dest)
                bt, bm = run_measured(base_cmd, rss_file)
            fresh(ours_dest)
            t, m = run_measured(sync_cmd, rss_file)
            fresh(curl_dest)
            c, cm = run_measured(curl_cmd, rss_file)
            if base_cmd and not run % 2:
                fresh(base_dest)
                bt, bm = run_measured(base_cmd, rss_file)
            if run:  # the first round only warms the caches
                full.append(t)
                bare.append(c)
                rss.append(m)
                curl_rss.append(cm)
                if base_cmd:
                    base_full.append(bt)
                    base_rss.append(bm)
        in_place, scan = [], []
        for run in range(args.runs + 1):
            if base_cmd and run % 2:
                bt, _ = run_measured(base_cmd, rss_file)
            t, m = run_measured(sync_cmd, rss_file)
            s, _ = run_measured([scan_tool, ours_dest], rss_file)
            if base_cmd and not run % 2:
                bt, _ = run_measured(base_cmd, rss_file)
            rss.append(m)
            if run:
                in_place.append(t)
                scan.append(s)
                if base_cmd:
                    base_in_place.append(bt)
    finally:
        nginx.stop()
        for folder in ("ours", "curl", "baseline"):
            shutil.rmtree(os.path.join(work, name, folder), ignore_errors=True)

    f_med, f_text = summary(full)
    b_med, b_text = summary(bare)
    i_med, i_text = summary(in_place)
    s_med, s_text = summary(scan)
    print(f"\n{name}: {count} files of {size} bytes, {args.runs} runs, {args.parallel} at once")
    print(f"  full sync (kelvane-sync-console)   {f_text}")
    print(f"  parallel curl, bare download       {b_text}")
    print(f"  ratio sync / curl                  x{f_med / b_med:.2f}  (goal: at most 1.3)")
    print(f"  sync of the folder in place        {i_text}")
    print(f"  fast-hash scan (kelvane_sync_scan) {s_text}")
    print(f"  ratio in place / scan              x{i_med / s_med:.2f}  (goal: at most 1.2)")
    print(f"  peak resident memory of the sync   max {max(rss) / 1024:.1f} MiB, median "
          f"{statistics.median(rss) / 1024:.1f} MiB (curl: max {max(curl_rss) / 1024:.1f} MiB)", flush=True)
    if base_full:
        bf_med, bf_text = summary(base_full)
        bi_med, bi_text = summary(base_in_place)
        print(f"  baseline full sync                 {bf_text}")
        print(f"  ratio sync / baseline, full        x{f_med / bf_med:.2f}")
        print(f"  baseline sync in place             {bi_text}")
        print(f"  ratio sync / baseline, in place    x{i_med / bi_med:.2f}")
        print(f"  peak resident memory of baseline   max {max(base_rss) / 1024:.1f} MiB", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--work")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sets", default=",".join(SETS))
    ap.add_argument("--parallel", type=int, default=10)
    ap.add_argument("--baseline", help="another console program timed in the same rounds")
    args = ap.parse_args()
    # Stopped from outside, the clean-up below still stops nginx.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if os.geteuid() != 0:
        sys.exit("run as root: nginx runs with a private prefix as root")
    sync_program = os.path.join(args.build, "sync/console/kelvane-sync-console")
    scan_tool = os.path.join(args.build, "bench/sync/kelvane_sync_scan")
    for tool in (sync_program, scan_tool):
        if not os.path.isfile(tool):
            sys.exit(f"missing {tool}: configure with -DKELVANE_BENCH=ON and build")
    work = args.work or tempfile.mkdtemp(prefix="kelvane-sync-bench-")
    try:
        for name in args.sets.split(","):
            bench_set(name, args, work, sync_program, scan_tool, args.baseline)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
