#!/usr/bin/python3
"""Peak memory of a sync over a large manifest, as a multiple of the manifest's body: the console program
natively, and kelvane-sync.exe under Wine, for manifests of several shapes.

Usage: manifest_memory.py [--native PROGRAM]... [--windows EXE]... [--mib N] [--shapes NAME,...] [--runs N]
                          [--files N] [--wine-dir DIR]

Shapes: minimal (short paths, nothing but what an entry needs), full (every field, paths of 20 bytes), long
(paths of 160 bytes), escaped (paths of 40 characters outside ASCII, each sent as a \\u escape). Every entry
names a folder (its path ends in '/'), which a download refuses without a request: a run reads, checks and
plans the whole list, goes through its passes and ends in seconds with "error: N files could not be synced".
Two more shapes sync a target folder that already holds every listed file (--files N of them, default
100,000, of 64 bytes, in 50 folders): in-place (each spelled as listed) and in-place-other-case (each folder
and file spelled in upper case where the manifest has lower case, which a program on Windows finds by asking the
file system which file each listed path opens; under Wine only); --mib does not apply to them. Each run is also timed (start
to its last line).
Natively the peak is GNU time's maximum resident set. Under Wine it is the VmHWM of the program's process,
read before its window is closed, shown whole and less the same program's peak on an empty manifest (what
Wine and the program hold whatever the manifest). The body is about --mib MiB (default 32). --wine-dir keeps
the Wine prefix (and a copy to restore it from) for the next run; without it one is made in a temporary folder.
"""
import argparse
import os
import shutil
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
IN_PLACE = ("in-place", "in-place-other-case")


def finished(line):
    return line == SUCCESS or (line.startswith("error: ") and line.endswith("files could not be synced"))


def in_place_folder(root, files):
    """A folder of `files` small files and the body of the manifest that lists them; the other-case copy of the
    folder spells every name in upper case."""
    from sync_manifest import manifest_body, manifest_entries

    folder = os.path.join(root, "in-place")
    for i in range(files):
        sub = os.path.join(folder, "d%02d" % (i % 50))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "f%07d.bin" % i), "wb") as f:
            f.write(i.to_bytes(8, "little") * 8)
    body = manifest_body(manifest_entries(folder))
    other = os.path.join(root, "in-place-other-case")
    for name in os.listdir(folder):
        os.makedirs(os.path.join(other, name.upper()))
        for file in os.listdir(os.path.join(folder, name)):
            os.link(os.path.join(folder, name, file), os.path.join(other, name.upper(), file.upper()))
    return body, {"in-place": folder, "in-place-other-case": other}


def target_copy(shape, folders, work):
    """Where a run of `shape` syncs: a copy (hard links) of the prepared folder for the in-place shapes."""
    target = os.path.join(work, "target")
    if shape in folders:
        shutil.copytree(folders[shape], target, copy_function=os.link)
    return target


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


def native_peak_kib(program, body, shape, folders):
    """Peak resident KiB and seconds of one run."""
    server = serving(body)
    try:
        with tempfile.TemporaryDirectory() as work, tempfile.NamedTemporaryFile() as peak:
            target = target_copy(shape, folders, work)
            start = time.monotonic()
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, program, "--url",
                            f"http://127.0.0.1:{server.port}", "--secret", SECRET, "--target", target],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            elapsed = time.monotonic() - start
            with open(peak.name) as f:
                return int(f.read().split()[-1]), elapsed
    finally:
        server.stop()


def wine_peak_kib(session, exe, probe, body, shape=None, folders=None):
    """Peak resident KiB and seconds of one run."""
    from sync_program import SyncProgram

    server = serving(body)
    try:
        with tempfile.TemporaryDirectory() as work:
            target_copy(shape, folders or {}, work)
            start = time.monotonic()
            program = SyncProgram(session, exe, probe, work, ["--url", f"http://127.0.0.1:{server.port}", "--secret",
                                                              SECRET, "--target", "target"])
            try:
                deadline = time.monotonic() + 600
                while not any(finished(line) for line in program.console_lines()):
                    if time.monotonic() > deadline or not program.running():
                        raise RuntimeError(f"the sync did not end: {program.console_lines()}")
                    time.sleep(0.1)
                elapsed = time.monotonic() - start
                if program.console_lines()[-1] != SUCCESS and shape in IN_PLACE:
                    raise RuntimeError(f"the in-place sync failed: {program.console_lines()[-3:]}")
                with open(f"/proc/{program.process.pid}/cmdline", "rb") as f:
                    if b"kelvane-sync" not in f.read():
                        raise RuntimeError("the started process is not the program's")
                with open(f"/proc/{program.process.pid}/status") as f:
                    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
                program.close_log_window()
                program.wait()
                return peak, elapsed
            finally:
                program.kill()
    finally:
        server.stop()


def measure_natively(programs, shapes, bodies, runs, folders):
    for program in programs:
        # Natively names differ by case: the other-case folder holds none of the listed files.
        for shape in (s for s in shapes if s != "in-place-other-case"):
            size = len(bodies[shape])
            measured = [native_peak_kib(program, bodies[shape], shape, folders) for _ in range(runs)]
            peaks = [m[0] for m in measured]
            ratios = [p * 1024 / size for p in peaks]
            print(f"native {program}: {shape:8} body {size / (1 << 20):6.1f} MiB  peak {max(peaks) / 1024:7.1f} MiB"
                  f"  {statistics.median(ratios):.2f}x (max {max(ratios):.2f}x)"
                  f"  {statistics.median(m[1] for m in measured):.2f} s", flush=True)


def measure_under_wine(session, programs, shapes, bodies, runs, folders):
    for exe in programs:
        exe = os.path.abspath(exe)
        probe = os.path.join(os.path.dirname(exe), "win_probe.exe")
        if not os.path.exists(probe):
            probe = os.path.join(os.path.dirname(exe), "..", "..", "tests", "sync", "windows", "win_probe.exe")
        base = min(wine_peak_kib(session, exe, probe, bodies["empty"])[0] for _ in range(runs))
        print(f"wine {exe}: empty manifest peak {base / 1024:.1f} MiB", flush=True)
        for shape in shapes:
            size = len(bodies[shape])
            measured = [wine_peak_kib(session, exe, probe, bodies[shape], shape, folders) for _ in range(runs)]
            peaks = [m[0] for m in measured]
            whole = [p * 1024 / size for p in peaks]
            own = [(p - base) * 1024 / size for p in peaks]
            print(f"wine {exe}: {shape:8} body {size / (1 << 20):6.1f} MiB  peak {max(peaks) / 1024:7.1f} MiB"
                  f"  {statistics.median(whole):.2f}x whole, {statistics.median(own):.2f}x less the empty run"
                  f" (max {max(whole):.2f}x, {max(own):.2f}x)  {statistics.median(m[1] for m in measured):.2f} s",
                  flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--native", action="append", default=[], help="a console program (kelvane-sync-console)")
    parser.add_argument("--windows", action="append", default=[], help="kelvane-sync.exe, win_probe.exe beside "
                        "it or in its build's tests/sync/windows")
    parser.add_argument("--mib", type=int, default=32)
    parser.add_argument("--shapes", default="minimal,full,long,escaped")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--wine-dir")
    args = parser.parse_args()
    shapes = args.shapes.split(",")
    bodies = {shape: body_of(shape, args.mib) for shape in ["empty"] + shapes if shape not in IN_PLACE}

    with tempfile.TemporaryDirectory() as data:
        folders = {}
        if any(shape in IN_PLACE for shape in shapes):
            body, folders = in_place_folder(data, args.files)
            bodies.update({shape: body for shape in IN_PLACE})
        measure_natively(args.native, shapes, bodies, args.runs, folders)
        if args.windows:
            from wine_session import WineSession

            with tempfile.TemporaryDirectory() as work:
                wine_dir = os.path.abspath(args.wine_dir or work)
                with WineSession(os.path.join(wine_dir, "wine"), os.path.join(wine_dir, "wine-cache")) as session:
                    measure_under_wine(session, args.windows, shapes, bodies, args.runs, folders)


if __name__ == "__main__":
    main()
