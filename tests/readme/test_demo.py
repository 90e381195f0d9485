"""The README's first command, `bash scripts/demo.sh`, run as written in the checkout: it ends with exit code 0 after
showing each sync it runs complete, file by file, and the checks it makes itself; and it leaves both screenshots of
the log window, neither of them blank.

The demo builds what it lacks first (configured as scripts/test.sh configures the same folders), so after the test
run's builds it only runs.
"""

import re
import subprocess

import pytest

from readme_commands import DEMO_COMMAND, ROOT, commands

DEMO_S = 3000  # the builds of a fresh checkout included
pytestmark = pytest.mark.timeout(DEMO_S + 60)
SCREENSHOTS = [ROOT / "build" / "kelvane-sync-during.png", ROOT / "build" / "kelvane-sync.png"]
SUCCESS = "Success: 同步已 100% 完成！"

# Each sync of the demo, in order: the files it downloads. Names outside ASCII are shown as they are.
SYNCS = [
    ("console program, first sync", ["empty.dat", "readme.txt", "images/photo 1.bin", "文档/报告/第一季度.txt"]),
    ("console program, after the server's folder changed", ["readme.txt", "文档/新文件.txt"]),
    ("kelvane-sync.exe under Wine",
     ["readme.txt", "报告/2024 年度.csv", "café/menu.json", "images/logo.bin", "资料/大文件.bin"]),
]

# What the demo says it has checked, in this order.
CLAIMS = [
    "target and server folder are identical",
    "each one as the server serves it",
    "exit code after closing the log window: 0",
]


def sync_logs(output):
    """The log lines of each sync in the demo's output: after each command line of the console program, and after the
    Windows program's console heading, up to the line that ends the sync."""
    logs, log = [], None
    for line in output.splitlines():
        if line.startswith("$ kelvane-sync-console ") or line == "kelvane-sync.exe wrote to its console:":
            log = []
            logs.append(log)
        elif log is not None:
            log.append(line.strip())
            if not line.strip().startswith(("进度 ", "[*]", "正在连接服务器", "retry ")):
                log = None
    return logs


def colours_and_size(png):
    """ImageMagick's count of the image's distinct colours, and its width and height."""
    out = subprocess.run(["identify", "-format", "%k %w %h", str(png)], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    return tuple(map(int, out.split()))


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    assert DEMO_COMMAND in commands(), "the README no longer names the demo's command"
    for png in SCREENSHOTS:
        png.unlink(missing_ok=True)
    log = tmp_path_factory.mktemp("demo") / "output.txt"
    with open(log, "wb") as out:
        code = subprocess.run(["bash", "-c", DEMO_COMMAND], cwd=ROOT, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=DEMO_S).returncode
    output = log.read_text(encoding="utf-8", errors="replace")
    return code, output


def test_demo_ends_with_exit_code_0(demo):
    code, output = demo
    assert code == 0, output


@pytest.mark.parametrize("index", range(len(SYNCS)), ids=[name for name, _ in SYNCS])
def test_each_sync_completes_file_by_file(demo, index):
    _, output = demo
    logs = sync_logs(output)
    assert len(logs) == len(SYNCS), output
    name, files = SYNCS[index]
    log = logs[index]
    assert log[-1] == SUCCESS, f"{name}:\n" + "\n".join(log)
    done = sorted(match[1] for match in (re.fullmatch(rf"进度 \[\d+/{len(files)}\] ok (.*)", line) for line in log)
                  if match)
    assert done == sorted(files), f"{name}:\n" + "\n".join(log)


def test_the_demo_shows_its_checks_held(demo):
    _, output = demo
    lines = output.splitlines()
    assert all(claim in lines for claim in CLAIMS), output
    assert [lines.index(claim) for claim in CLAIMS] == sorted(lines.index(claim) for claim in CLAIMS), output


@pytest.mark.parametrize("png", SCREENSHOTS, ids=[png.name for png in SCREENSHOTS])
def test_screenshot_written_and_not_blank(demo, png):
    assert png.is_file(), demo[1]
    colours, width, height = colours_and_size(png)
    assert width >= 200 and height >= 150
    # The log window: frame, title bar, text smoothed against its background, the progress bar.
    assert colours >= 16
    assert f"screenshots: {SCREENSHOTS[0]} and {SCREENSHOTS[1]}" in demo[1].splitlines()
