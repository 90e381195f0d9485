#!/usr/bin/python3
"""The demo's Windows part: kelvane-sync.exe mirrors a small generated folder from our test sync server,
under Wine on a virtual display. Prints the log lines the program wrote to its console stream, saves a
screenshot of the log window during the sync (one file held back by the server for a few seconds) and
after it, and ends the program by closing its window. Exits with 1 unless the target folder then holds what the
server serves and the program ended with exit code 0.

usage: demo_sync_windows.py BUILD_WIN_DIR OUTPUT_DIR
"""
import os
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "sync", "windows"))
sys.path.insert(0, os.path.join(REPO, "tests", "servers"))

from sync_program import SyncProgram  # noqa: E402
from sync_server import SyncServer  # noqa: E402
from wine_session import WineSession  # noqa: E402

SECRET = "demo-secret"
HELD_BACK = "资料/大文件.bin"
HOLD_SECONDS = 4
WAIT_S = 60


def demo_files():
    def pattern(size, seed):
        return bytes((i * 131 + seed) & 0xFF for i in range(size))

    return {
        "readme.txt": b"kelvane-sync demo folder\n",
        "报告/2024 年度.csv": b"month,value\n" + b"".join(b"%d,%d\n" % (m, m * 7) for m in range(1, 13)),
        "café/menu.json": b'{"items": ["cr\xc3\xa8me br\xc3\xbbl\xc3\xa9e", "th\xc3\xa9"]}\n',
        "images/logo.bin": pattern(200_000, 1),
        HELD_BACK: pattern(6 << 20, 2),
    }


def target_files(target):
    """The files below `target` by path (with "/"), with their contents; the program's own manifest copy left out."""
    files = {}
    for folder, _, names in os.walk(target):
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), target).replace(os.sep, "/")
            if path != ".sync_manifest.json":
                with open(os.path.join(folder, name), "rb") as f:
                    files[path] = f.read()
    return files


def wait_for_line(program, predicate):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if any(predicate(line) for line in program.console_lines()):
            return
        if not program.running():
            break
        time.sleep(0.1)
    raise SystemExit("the program did not log what was expected; its console:\n" + "\n".join(program.console_lines()))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build_dir = os.path.abspath(sys.argv[1])
    output_dir = os.path.abspath(sys.argv[2])
    os.makedirs(output_dir, exist_ok=True)
    exe = os.path.join(build_dir, "sync", "windows", "kelvane-sync.exe")
    probe = os.path.join(build_dir, "tests", "sync", "windows", "win_probe.exe")

    with tempfile.TemporaryDirectory(prefix="kelvane-sync-demo-") as work:
        folder = os.path.join(work, "server")
        for path, data in demo_files().items():
            os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
            with open(os.path.join(folder, path), "wb") as f:
                f.write(data)
        server = SyncServer(folder, SECRET, stall_seconds=HOLD_SECONDS).start()
        server.misbehave(HELD_BACK, "stall", times=1)
        print(f"sync server on 127.0.0.1 port {server.port}, serving {len(demo_files())} files")
        try:
            with WineSession(os.path.join(build_dir, "demo-wine"), os.path.join(build_dir, "wine-cache")) as wine:
                program = SyncProgram(wine, exe, probe, work, [
                    "--url", f"http://127.0.0.1:{server.port}", "--secret", SECRET, "--target", "本地数据"])
                try:
                    wait_for_line(program, lambda line: "正在下载" in line and line.endswith(HELD_BACK))
                    time.sleep(1)  # let the bar settle on what arrived before the server held back
                    program.screenshot(os.path.join(output_dir, "kelvane-sync-during.png"))
                    wait_for_line(program, lambda line: line.startswith("Success: "))
                    time.sleep(0.6)  # one more timer tick repaints the finished state
                    program.screenshot(os.path.join(output_dir, "kelvane-sync.png"))
                    program.close_log_window()
                    code = program.wait()
                finally:
                    program.kill()
        finally:
            server.stop()

        print("kelvane-sync.exe wrote to its console:")
        for line in program.console_lines():
            print("   ", line)
        target = os.path.join(work, "本地数据")
        synced = target_files(target)
        print("files synced into the target folder:", ", ".join(sorted(synced)))
        if synced != demo_files():
            sys.exit("the target folder does not hold what the server serves")
        print("each one as the server serves it")
        print("exit code after closing the log window:", code)
        if code != 0:
            sys.exit(1)
        print("screenshots:", os.path.join(output_dir, "kelvane-sync-during.png"), "and",
              os.path.join(output_dir, "kelvane-sync.png"))


if __name__ == "__main__":
    main()
