#!/usr/bin/python3
"""Peak memory of a sync over a large manifest, as a multiple of the manifest's body: the console program
natively, and kelvane-sync.exe under Wine, for manifests of several shapes.

Usage: manifest_memory.py [--native PROGRAM]... [--windows EXE]... [--mib N] [--shapes NAME,...] [--runs N]
                          [--wine-dir DIR]

Shapes: minimal (short paths, nothing but what an entry needs), full (every field, paths of 20 bytes), long
(paths of 160 bytes), escaped (paths of 40 characters outside ASCII, each sent as a \\u escape). Every entry
names a folder (its path ends in '/'), which a download refuses without a request: a run reads, checks and
plans the whole list, goes through its passes and ends in seconds with "error: N files could not be synced".
Natively the peak is GNU time's maximum resident set. Under Wine it is the VmHWM of the program's process,
read before its window is closed, shown whole and less the same program's peak on an empty manifest (what
Wine and the program hold whatever the manifest). The body is about --mib MiB (default 32). --wine-dir keeps
the Wine prefix (and a copy to restore it from) for the next run; without it one is made in a temporary folder.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "servers"))
sys.path.insert(0, os.path.join(REPO, "tests", "sync", "windows"))
from scripted_http_server import ScriptedServer, head  # noqa: E402

SECRET = "bench-key"
SUCCESS = "Success: 同步已 100% 完成！"


def finished(line):
    return line == SUCCESS or (line.startswith("error: ") and line.endswith("files could not be synced"))


def entry(shape, i):
    if shape == "minimal":
        return b'{"path":"%x/","sha256":"0"}' % i
    if shape == "full":
        return b'{"path":"d%02d/f%07d.bin/","size":4096,"fast_hash":"%064x","sha256":"%064x"}' % (i % 50, i, i, i)
    if shape == "long":
        return b'{"path":"d%02d/%s-%07d/","sha256":"0"}' % (i % 50, b"n" * 148, i)
    if shape == "escaped":
        return b'{"path":"d%02d/%s-%07d/","sha256":"0"}' % (i % 50, b"\\u957f" * 30, i)
    raise ValueError(shape)


def body_of(shape, mib):
    if shape == "empty":
        return b'{"files":[]}'
    entries = []
    size = 0
    while size < mib << 20:
        entries.append(entry(shape, len(entries)))
        size += len(entries[-1]) + 1
    return b'{"files":[' + b",".join(entries) + b"]}"


def serving(body):
    def answer(target, conn):
        conn.sendall(head(200, len(body)) + body)
    return ScriptedServer(answer).start()


def native_peak_kib(program, body):
    server = serving(body)
    try:
        with tempfile.TemporaryDirectory() as work, tempfile.NamedTemporaryFile() as peak:
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, program, "--url",
                            f"http://127.0.0.1:{server.port}", "--secret", SECRET, "--target",
                            os.path.join(work, "target")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=600)
            with open(peak.name) as f:
                return int(f.read().split()[-1])
    finally:
        server.stop()


def wine_peak_kib(session, exe, probe, body):
    from sync_program import SyncProgram

    server = serving(body)
    try:
        with tempfile.TemporaryDirectory() as work:
            program = SyncProgram(session, exe, probe, work, ["--url", f"http://127.0.0.1:{server.port}", "--secret",
                                                              SECRET, "--target", "target"])
            try:
                deadline = time.monotonic() + 600
                while not any(finished(line) for line in program.console_lines()):
                    if time.monotonic() > deadline or not program.running():
                        raise RuntimeError(f"the sync did not end: {program.console_lines()}")
                    time.sleep(0.1)
                with open(f"/proc/{program.process.pid}/cmdline", "rb") as f:
                    if b"kelvane-sync" not in f.read():
                        raise RuntimeError("the started process is not the program's")
                with open(f"/proc/{program.process.pid}/status") as f:
                    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
                program.close_log_window()
                program.wait()
                return peak
            finally:
                program.kill()
    finally:
        server.stop()


def measure_natively(programs, shapes, bodies, runs):
    for program in programs:
        for shape in shapes:
            size = len(bodies[shape])
            peaks = [native_peak_kib(program, bodies[shape]) for _ in range(runs)]
            ratios = [p * 1024 / size for p in peaks]
            print(f"native {program}: {shape:8} body {size / (1 << 20):6.1f} MiB  peak {max(peaks) / 1024:7.1f} MiB"
                  f"  {statistics.median(ratios):.2f}x (max {max(ratios):.2f}x)", flush=True)


def measure_under_wine(session, programs, shapes, bodies, runs):
    for exe in programs:
        exe = os.path.abspath(exe)
        probe = os.path.join(os.path.dirname(exe), "win_probe.exe")
        if not os.path.exists(probe):
            probe = os.path.join(os.path.dirname(exe), "..", "..", "tests", "sync", "windows", "win_probe.exe")
        base = min(wine_peak_kib(session, exe, probe, bodies["empty"]) for _ in range(runs))
        print(f"wine {exe}: empty manifest peak {base / 1024:.1f} MiB", flush=True)
        for shape in shapes:
            size = len(bodies[shape])
            peaks = [wine_peak_kib(session, exe, probe, bodies[shape]) for _ in range(runs)]
            whole = [p * 1024 / size for p in peaks]
            own = [(p - base) * 1024 / size for p in peaks]
            print(f"wine {exe}: {shape:8} body {size / (1 << 20):6.1f} MiB  peak {max(peaks) / 1024:7.1f} MiB"
                  f"  {statistics.median(whole):.2f}x whole, {statistics.median(own):.2f}x less the empty run"
                  f" (max {max(whole):.2f}x, {max(own):.2f}x)", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--native", action="append", default=[], help="a console program (kelvane-sync-console)")
    parser.add_argument("--windows", action="append", default=[], help="kelvane-sync.exe, win_probe.exe beside "
                        "it or in its build's tests/sync/windows")
    parser.add_argument("--mib", type=int, default=32)
    parser.add_argument("--shapes", default="minimal,full,long,escaped")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--wine-dir")
    args = parser.parse_args()
    shapes = args.shapes.split(",")
    bodies = {shape: body_of(shape, args.mib) for shape in ["empty"] + shapes}

    measure_natively(args.native, shapes, bodies, args.runs)
    if args.windows:
        from wine_session import WineSession

        with tempfile.TemporaryDirectory() as work:
            wine_dir = os.path.abspath(args.wine_dir or work)
            with WineSession(os.path.join(wine_dir, "wine"), os.path.join(wine_dir, "wine-cache")) as session:
                measure_under_wine(session, args.windows, shapes, bodies, args.runs)


if __name__ == "__main__":
    main()
