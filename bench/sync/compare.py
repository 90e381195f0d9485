#!/usr/bin/python3
"""Times the sync core's file hashing and folder scan against standard tools, side by side.

Usage: compare.py BUILD_DIR [--work DIR] [--runs N] [--cpu N] [--baseline OTHER_BUILD]
Creates its data under --work (default: a folder in /tmp, removed afterwards): one 1 GiB file, 20,000
files of 4 KiB and 1,000 files of 1 MiB. Every command of a table runs once to warm the page cache, then
the commands take turns, N rounds; medians, spread and ratios are printed. --baseline times another
build's tools (an earlier commit's, say) in the same rounds, in rows marked @base.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_data(root):
    big = os.path.join(root, "big.bin")
    chunk = os.urandom(1 << 20)
    with open(big, "wb") as f:
        for _ in range(1024):
            f.write(chunk)
    for name, count, size in (("small", 20000, 4096), ("large", 1000, 1 << 20)):
        folder = os.path.join(root, name)
        for i in range(count):
            sub = os.path.join(folder, "d%02d" % (i % 50))
            os.makedirs(sub, exist_ok=True)
            with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f:
                f.write(os.urandom(size) if size <= 4096 else chunk[:size - 8] + i.to_bytes(8, "little"))
    return big


def pinned(cmd, cpu):
    return cmd if cpu is None else ["taskset", "-c", str(cpu)] + cmd


def timed_rows(rows, runs):
    """[(label, command)] to [(label, times)]: each command once to warm up, then in turns, `runs` rounds, so
    that a change of the machine's load falls on every row alike."""
    def once(cmd):
        shell = isinstance(cmd, str)
        start = time.perf_counter()
        subprocess.run(cmd, shell=shell, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start

    for _, cmd in rows:
        once(cmd)
    times = [[] for _ in rows]
    for _ in range(runs):
        for (_, cmd), row_times in zip(rows, times):
            row_times.append(once(cmd))
    return [(label, row_times) for (label, _), row_times in zip(rows, times)]


def report(title, rows, per_unit=None):
    print(f"\n{title}")
    base = statistics.median(rows[0][1])
    for label, times in rows:
        med = statistics.median(times)
        rate = per_unit[0] / med if per_unit else 0
        extra = (f"  {rate:,.2f} {per_unit[1]}" if rate < 100 else f"  {rate:,.0f} {per_unit[1]}") if per_unit else ""
        print(f"  {label:40s} median {med * 1000:8.1f} ms  (min {min(times) * 1000:.1f}, max {max(times) * 1000:.1f})"
              f"  x{med / base:.2f} of first{extra}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--work")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--baseline", help="another build folder whose tools are timed in the same rounds")
    args = ap.parse_args()
    cpu = args.cpu if args.cpu >= 0 else None

    builds = [("", args.build)] + ([(" @base", args.baseline)] if args.baseline else [])
    hash_tools = [(mark, os.path.join(build, "bench/sync/kelvane_sync_hash_file")) for mark, build in builds]
    scan_tools = [(mark, os.path.join(build, "bench/sync/kelvane_sync_scan")) for mark, build in builds]
    work = args.work or tempfile.mkdtemp(prefix="kelvane-sync-bench-")
    try:
        if not os.path.exists(os.path.join(work, "big.bin")):
            make_data(work)
        big = os.path.join(work, "big.bin")
        gib = (1 << 30) / 1e9
        report("sha256 of a 1 GiB page-cached file", timed_rows(
            [("openssl dgst -sha256", pinned(["openssl", "dgst", "-sha256", big], cpu))]
            + [(f"sha256_file (kelvane_sync_hash_file){mark}", pinned([tool, big], cpu)) for mark, tool in hash_tools]
            + [("sha256sum", pinned(["sha256sum", big], cpu))], args.runs), per_unit=(gib, "GB/s"))
        for name, count in (("small", 20000), ("large", 1000)):
            folder = os.path.join(work, name)
            find_cmd = f"find {folder} -type f -print0 | xargs -0 sha256sum"
            if cpu is not None:
                find_cmd = f"taskset -c {cpu} sh -c '{find_cmd}'"
            report(f"scan of {count} files ({name})", timed_rows(
                [("find | xargs sha256sum", find_cmd)]
                + [(f"scan_local_files (kelvane_sync_scan){mark}", pinned([tool, folder], cpu))
                   for mark, tool in scan_tools], args.runs), per_unit=(count, "files/s"))
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
