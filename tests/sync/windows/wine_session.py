"""A headless Windows session for the end-to-end tests and the demo: a virtual X display (Xvfb) and a
Wine prefix prepared once and then restored from a cached copy.

The prefix gets the settings the program's window needs to look as it does on Windows: "Microsoft
YaHei" drawn with a CJK font installed from Debian, CJK in Wine's own title bars, and windows that Wine
decorates itself (no window manager runs on the virtual display).
"""
import hashlib
import os
import select
import shutil
import subprocess
import tarfile
import tempfile

# Bounded waits only: nothing here may hang a CI run.
XVFB_START_S = 20
WINEBOOT_S = 180
WINE_COMMAND_S = 60

REGISTRY_SETTINGS = {
    r"HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements": {
        "Microsoft YaHei": ("sz", "WenQuanYi Micro Hei"),
    },
    r"HKEY_CURRENT_USER\Software\Wine\X11 Driver": {
        # Wine draws the title bars itself (they show in screenshots) and closes windows at once.
        "Managed": ("sz", "N"),
    },
    r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink": {
        "Tahoma": ("multi_sz", ["wqy-microhei.ttc,WenQuanYi Micro Hei", "MSYH.TTC,Microsoft YaHei UI"]),
    },
}


def registry_file_text():
    """The settings as a .reg file that `wine regedit /S` imports."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in REGISTRY_SETTINGS.items():
        lines.append(f"[{key}]")
        for name, (kind, value) in values.items():
            if kind == "sz":
                lines.append(f'"{name}"="{value}"')
            else:
                data = ("\0".join(value) + "\0\0").encode("utf-16-le")
                lines.append(f'"{name}"=hex(7):' + ",".join(f"{b:02x}" for b in data))
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


def wine_version():
    return subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=WINE_COMMAND_S).stdout.strip()


class WineSession:
    """Xvfb plus a ready Wine prefix. Use as a context manager; `env` is the environment for wine."""

    def __init__(self, work_dir, cache_dir, screen="1024x768x24"):
        self.work_dir = os.path.abspath(work_dir)
        self.cache_dir = os.path.abspath(cache_dir)
        self.screen = screen
        self.prefix = os.path.join(self.work_dir, "prefix")
        self.xvfb = None
        self.env = None

    def __enter__(self):
        os.makedirs(self.work_dir, exist_ok=True)
        try:
            self._start_display()
            self.env = dict(os.environ, DISPLAY=self.display, WINEPREFIX=self.prefix, WINEARCH="win64",
                            WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
            self._prepare_prefix()
            # One wineserver for the whole session, so that the first wine command of a pipeline does
            # not start one that holds the pipe open.
            subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=WINE_COMMAND_S)
            # The first Windows program starts Wine's own services and desktop, which live on and would
            # inherit (and hold open) the output pipes of whatever program started them.
            subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, timeout=WINE_COMMAND_S, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.env is not None:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=WINE_COMMAND_S, check=False,
                           stderr=subprocess.DEVNULL)
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    def _start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display_pipe:
            # Xvfb writes the display number once it accepts clients; the pipe closes if it dies.
            ready, _, _ = select.select([display_pipe], [], [], XVFB_START_S)
            number = display_pipe.readline().strip() if ready else ""
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def _cache_file(self):
        key = hashlib.sha256((wine_version() + registry_file_text()).encode()).hexdigest()[:16]
        return os.path.join(self.cache_dir, f"wineprefix-{key}.tar")

    def _prepare_prefix(self):
        # A prefix counts once it is whole: one left half made by a run that was stopped is made anew.
        ready = os.path.join(self.work_dir, "prefix.ready")
        if os.path.isdir(self.prefix) and os.path.exists(ready):
            return
        shutil.rmtree(self.prefix, ignore_errors=True)
        self._make_prefix()
        with open(ready, "w", encoding="ascii"):
            pass

    def _make_prefix(self):
        cache = self._cache_file()
        if os.path.exists(cache):
            with tarfile.open(cache) as tar:
                tar.extractall(self.work_dir)
            return
        subprocess.run(["wineboot", "--init"], env=self.env, check=True, timeout=WINEBOOT_S,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False, encoding="utf-16") as reg:
            reg.write(registry_file_text())
        try:
            subprocess.run(["wine", "regedit", "/S", reg.name], env=self.env, check=True, timeout=WINE_COMMAND_S,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.unlink(reg.name)
        # Settings are read when wineserver starts: stop it so they are written out and then used.
        subprocess.run(["wineserver", "-w"], env=self.env, check=True, timeout=WINEBOOT_S)
        os.makedirs(self.cache_dir, exist_ok=True)
        partial = cache + ".partial"
        with tarfile.open(partial, "w") as tar:
            tar.add(self.prefix, arcname="prefix")
        os.replace(partial, cache)

    def wine(self, *args, **kwargs):
        """Runs a Windows program to its end; returns the CompletedProcess."""
        kwargs.setdefault("timeout", WINE_COMMAND_S)
        return subprocess.run(["wine", *args], env=self.env, **kwargs)

    def start(self, *args, **kwargs):
        """Starts a Windows program and returns its Popen."""
        return subprocess.Popen(["wine", *args], env=self.env, **kwargs)

    def screenshot(self, png_path, crop=None):
        """The virtual screen (or the `crop` rectangle x, y, width, height of it) as a PNG."""
        command = ["/usr/bin/import", "-display", self.display, "-window", "root"]
        if crop:
            x, y, w, h = crop
            command += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        subprocess.run(command + [png_path], check=True, timeout=WINE_COMMAND_S)
