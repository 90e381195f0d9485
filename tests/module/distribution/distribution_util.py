"""Helpers of the distribution tests: the checkout, the version, running commands and virtual environments.

KELVANE_ZERO_BACKOFF, when set, is preloaded into the interpreters that run requests which fail on purpose (the
README's examples), so that the engine's back-off delays are 0.
"""

import os
import pathlib
import subprocess
import tomllib

ROOT = pathlib.Path(__file__).resolve().parents[3]
VERSION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]


def run(*command, **kwargs):
    """Runs a command; on failure the assertion shows its output."""
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{command} failed:\n{result.stdout}\n{result.stderr}"
    return result


class Venv:
    """A fresh virtual environment of Debian's interpreter."""

    def __init__(self, path, system_site_packages):
        options = ["--system-site-packages"] if system_site_packages else []
        run("/usr/bin/python3", "-m", "venv", *options, path)
        self.path = path
        self.python = path / "bin" / "python"
        self.pip = [self.python, "-m", "pip", "--disable-pip-version-check", "--no-input"]

    def install(self, *what, cwd):
        return run(*self.pip, "install", "--no-index", *what, cwd=cwd)


def zero_backoff_env():
    env = dict(os.environ)
    if os.environ.get("KELVANE_ZERO_BACKOFF"):
        env["LD_PRELOAD"] = os.environ["KELVANE_ZERO_BACKOFF"]
    return env
