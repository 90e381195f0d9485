"""Driving kelvane-sync.exe under Wine from outside, as a user and the shell would: start it, find and
close its log window, post tray commands, capture the window's pixels, and read its console output.
Shared by the end-to-end tests and the demo."""
import os
import struct
import subprocess

PROGRAM_EXIT_S = 30   # a program asked to end must be gone well within this
PROBE_S = 30


def parse_words(text):
    """"key=value key=value" into a dict."""
    return dict(word.split("=", 1) for word in text.split() if "=" in word)


class Bitmap:
    """A 24-bit bottom-up BMP as win_probe writes it; pixels as (r, g, b) with y from the top."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] != b"BM":
            raise ValueError("not a BMP file")
        offset = struct.unpack_from("<I", data, 10)[0]
        self.width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
        if bits != 24 or height <= 0:
            raise ValueError("expected a 24-bit bottom-up BMP")
        self.height = height
        self._stride = (self.width * 3 + 3) & ~3
        self._data = data
        self._offset = offset

    def at(self, x, y):
        row = self.height - 1 - y
        i = self._offset + row * self._stride + x * 3
        b, g, r = self._data[i:i + 3]
        return (r, g, b)

    def count(self, colour, left, top, right, bottom):
        return sum(1 for y in range(top, bottom) for x in range(left, right) if self.at(x, y) == colour)

    def darkest(self, left, top, right, bottom):
        """The darkest pixel of the rectangle. Text darker than its background is drawn in exactly its
        colour where a stroke covers a pixel whole; smoothed edges blend towards the background, so
        they are lighter."""
        return min((self.at(x, y) for y in range(top, bottom) for x in range(left, right)), key=sum)

    def run_length(self, colour, x, y):
        """How many pixels of `colour` follow one another from (x, y) to the right."""
        n = 0
        while x + n < self.width and self.at(x + n, y) == colour:
            n += 1
        return n


class SyncProgram:
    """One start of kelvane-sync.exe in `work_dir` (its current folder), console output to a file."""

    def __init__(self, wine, exe, probe_exe, work_dir, args, name="program"):
        self.wine = wine
        self.probe_exe = probe_exe
        self.work_dir = work_dir
        self.console_path = os.path.join(work_dir, f"{name}-console.txt")
        self._console = open(self.console_path, "wb")
        self.process = wine.start(exe, *args, cwd=work_dir, stdin=subprocess.DEVNULL, stdout=self._console,
                                  stderr=subprocess.STDOUT)

    def wait(self, timeout=PROGRAM_EXIT_S):
        """The exit code, once the program has ended."""
        code = self.process.wait(timeout=timeout)
        self._console.close()
        return code

    def running(self):
        return self.process.poll() is None

    def end(self):
        """Ends the program as closing its window does where that ends it, so that its tray icon goes with it (Wine's
        shell keeps the icon of a killed program, which a later test would see); otherwise kills it."""
        if self.running() and self.close_log_window():
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        self.kill()

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait(timeout=PROGRAM_EXIT_S)
        self._console.close()

    def console_lines(self):
        """What the program wrote to its console stream: UTF-8 lines (CRLF on Windows)."""
        with open(self.console_path, "rb") as f:
            text = f.read().decode("utf-8")
        return [line for line in text.replace("\r\n", "\n").split("\n") if line]

    def probe(self, *args):
        """Runs win_probe with `args`; returns (exit code, dict of its key=value words)."""
        result = self.wine.wine(self.probe_exe, *args, capture_output=True, text=True, timeout=PROBE_S,
                                stdin=subprocess.DEVNULL)
        return result.returncode, parse_words(result.stdout)

    def log_window(self, timeout_ms=10000):
        code, info = self.probe("find", str(timeout_ms))
        if code != 0:
            raise AssertionError("the log window did not appear")
        return {k: int(v, 0) for k, v in info.items()}

    def capture(self, name="capture"):
        path = os.path.join(self.work_dir, f"{name}.bmp")
        code, info = self.probe("capture", path)
        if code != 0:
            raise AssertionError(f"capture failed: {info}")
        return Bitmap(path)

    def close_log_window(self):
        return self.probe("close")[0] == 0

    def screenshot(self, png_path):
        """The log window with its frame, from the virtual screen."""
        w = self.log_window()
        self.wine.screenshot(png_path, crop=(w["x"], w["y"], w["width"], w["height"]))
