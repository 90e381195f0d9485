"""kelvane-sync.exe end to end under Wine on a virtual display: its window as drawn, the single
instance, and how it ends."""
import time

SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768
WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000

BACKGROUND = (240, 240, 240)
LOG_TEXT = (60, 60, 60)
BAR_TRACK = (220, 220, 220)
BAR_FILL = (99, 102, 241)
FIGURES = (100, 100, 100)
ID_TEXT = (140, 140, 140)

CONNECTING = "正在连接服务器..."
BAD_URL = "error: only http://host:port is supported"
LINE_WAIT_S = 20


def wait_for_line(program, predicate, timeout=LINE_WAIT_S):
    """Polls the console output until a line satisfies `predicate` (bounded)."""
    deadline = time.monotonic() + timeout
    while True:
        lines = program.console_lines()
        if any(predicate(line) for line in lines):
            return lines
        if time.monotonic() > deadline or not program.running():
            raise AssertionError(f"no such line; console: {lines}")
        time.sleep(0.05)


class Layout:
    """Where the log window draws, for a client area of the given size (content inset by 15)."""

    def __init__(self, width, height):
        self.left, self.top, self.right, self.bottom = 15, 15, width - 15, height - 15
        self.bar_top, self.bar_bottom = self.bottom - 41, self.bottom - 29
        self.log_area = (self.left, self.top, self.right, height - 70)
        self.figures_area = (self.left + 160, self.bottom - 45, self.right, self.bottom - 25)
        self.id_area = (self.left, self.bottom - 20, self.right, self.bottom)


def capture_when(program, condition, timeout=LINE_WAIT_S):
    """Captures the log window until `condition(image, layout)` holds or the time is up (paints follow
    the state asynchronously); returns the last capture and its layout."""
    deadline = time.monotonic() + timeout
    while True:
        image = program.capture()
        layout = Layout(image.width, image.height)
        if condition(image, layout) or time.monotonic() > deadline:
            return image, layout
        time.sleep(0.1)


def tray_visible(program):
    """Wine shows its own tray window while it holds at least one icon (no tray manager runs)."""
    code, info = program.probe("shell-tray")
    return code == 0 and info.get("visible") == "1"


def test_idle_window_is_placed_and_drawn_then_closes_cleanly(launch):
    program = launch("--url", "ftp://127.0.0.1/", "--secret", "unused-ab")
    window = program.log_window()
    assert (window["x"], window["y"], window["width"], window["height"]) == (
        (SCREEN_WIDTH - 420) // 2, (SCREEN_HEIGHT - 320) // 2, 420, 320)
    assert window["visible"] == 1
    style = window["style"]
    assert style & WS_CAPTION == WS_CAPTION and style & WS_SYSMENU
    assert not style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)

    wait_for_line(program, lambda line: line == BAD_URL)
    # The line reaches the console before the window's first paint when the machine is busy.
    image, layout = capture_when(program, lambda image, layout: image.darkest(*layout.log_area) == LOG_TEXT)
    assert image.darkest(*layout.log_area) == LOG_TEXT
    assert image.darkest(*layout.id_area) == ID_TEXT
    # No sync was planned: neither bar nor figures.
    for colour in (BAR_TRACK, BAR_FILL, FIGURES):
        assert image.count(colour, layout.left, layout.bar_top - 5, layout.right, layout.bar_bottom + 5) == 0
    assert tray_visible(program)

    assert program.close_log_window()
    assert program.wait() == 0
    assert program.console_lines() == [CONNECTING, BAD_URL]
    assert not tray_visible(program)


def test_without_an_address_it_logs_what_is_missing_and_syncs_nothing(launch, tmp_path):
    program = launch("--secret", "unused-ab")
    lines = wait_for_line(program, lambda line: line.startswith("error: "))
    assert "--url" in lines[-1]
    assert not (tmp_path / "data").exists()
    assert program.close_log_window()
    assert program.wait() == 0


def test_second_instance_brings_the_first_window_forward_and_exits(launch, tmp_path):
    first = launch("--url", "ftp://127.0.0.1/", "--secret", "unused-ab", name="first")
    first.log_window()
    # Hidden, as a double click on the tray icon does.
    assert first.probe("tray-dblclick")[0] == 0
    assert first.probe("wait-visible", "0", "5000")[0] == 0

    second = launch("--url", "http://127.0.0.1:9/", "--target", "second", "--secret", "unused-ab", name="second")
    assert second.wait() == 0
    assert first.probe("wait-foreground", "5000")[0] == 0
    # The second start touched neither the folder nor the network, and logged nothing.
    assert second.console_lines() == []
    assert not (tmp_path / "second").exists()

    assert first.running()
    assert first.close_log_window()
    assert first.wait() == 0


# --- with our test sync server ------------------------------------------------------------------------------

SUCCESS = "Success: 同步已 100% 完成！"
MiB = 1 << 20


def pattern(size, seed):
    return bytes((i * 31 + seed) & 0xFF for i in range(size))


def shown_path(path):
    """How a manifest path appears in a log line: decoded from UTF-8 (these names hold no control characters)."""
    return path


def server_options(server):
    return ["--url", f"http://127.0.0.1:{server.port}", "--secret", server.secret.decode()]


def test_sync_mirrors_the_folder_and_shows_the_finished_bar(launch, sync_server, tmp_path):
    files = {
        "readme.txt": b"hello from the server\n",
        "数据/报告 2024.bin": pattern(300_000, 1),
        "café/naïve.dat": pattern(70_000, 2),
    }
    server = sync_server(files)
    # A target outside any ANSI code page reaches the program intact only through the wide command line.
    target = tmp_path / "目标 données"
    (target / "stale").mkdir(parents=True)
    (target / "stale" / "old.txt").write_bytes(b"not on the server")

    program = launch(*server_options(server), "--target", target.name, "--threads", "2")
    lines = wait_for_line(program, lambda line: line == SUCCESS)

    for path, data in files.items():
        assert (target / path).read_bytes() == data, path
    assert not (target / "stale" / "old.txt").exists()
    assert (target / ".sync_manifest.json").read_bytes() == server.manifest_body()
    assert lines[:2] == [CONNECTING, "[*]正在计算同步数据..."]
    assert "[*]待下载资源数: 3个" in lines and "[*]待删除资源数: 1个" in lines
    for path in files:
        assert any(line.startswith("进度 [") and line.endswith(f"] ok {shown_path(path)}") for line in lines), path
    assert lines[-1] == SUCCESS

    # The finished state: the whole track filled, the figures drawn in their colour.
    image, layout = capture_when(program, lambda image, layout: image.run_length(BAR_FILL, layout.left,
                                                                                  layout.bar_top) == 150)
    for y in range(layout.bar_top, layout.bar_bottom):
        assert image.run_length(BAR_FILL, layout.left, y) == 150, y
    assert image.at(layout.left + 150, layout.bar_top) == BACKGROUND
    assert image.darkest(*layout.figures_area) == FIGURES
    assert image.darkest(*layout.log_area) == LOG_TEXT

    assert program.close_log_window()
    assert program.wait() == 0
    assert not tray_visible(program)


def test_during_a_sync_close_hides_the_window_and_exit_asks_first(launch, sync_server):
    # The server sends a quarter of the only file and then holds the connection: the sync stays at 25%.
    server = sync_server({"big.bin": pattern(4 * MiB, 3)}, stall_seconds=120)
    server.misbehave("big.bin", "stall")
    program = launch(*server_options(server))
    wait_for_line(program, lambda line: line.startswith("进度 [1/1] 正在下载"))

    # 150 x 0.25 = 37.5 pixels of fill: the fraction is dropped; the rest of the track stays grey.
    image, layout = capture_when(program, lambda image, layout: image.run_length(BAR_FILL, layout.left,
                                                                                  layout.bar_top) == 37)
    for y in range(layout.bar_top, layout.bar_bottom):
        assert image.run_length(BAR_FILL, layout.left, y) == 37, y
        assert image.run_length(BAR_TRACK, layout.left + 37, y) == 150 - 37, y
    assert image.darkest(*layout.figures_area) == FIGURES

    # Closing only hides the window while the sync runs; the menu brings it back.
    assert program.close_log_window()
    assert program.probe("wait-visible", "0", "5000")[0] == 0
    assert program.running()
    assert program.probe("tray-menu", "1")[0] == 0  # "显示日志"
    assert program.probe("wait-foreground", "5000")[0] == 0

    # Exit asks first, No being the default; No keeps everything running, Yes ends the process.
    assert program.probe("tray-menu", "2")[0] == 0  # "退出"
    code, info = program.probe("warning", "5000")
    assert code == 0 and info["default_button"] == "no"
    assert program.probe("answer", "no")[0] == 0
    assert program.probe("warning-gone", "5000")[0] == 0
    # Still there: the menu command asks again.
    assert program.probe("tray-menu", "2")[0] == 0
    assert program.probe("warning", "5000")[0] == 0
    assert program.probe("answer", "yes")[0] == 0
    assert program.wait() == 0


# Names Windows takes for devices, and a name whose partial file ("<name>.part") would pass 255 UTF-16 units, are
# refused before anything local is touched instead of failing on every run.
def test_device_names_and_names_without_room_for_their_partial_file_are_unsafe(launch, sync_server, tmp_path):
    for name in ["CONIN$", "conout$.txt", "COM\u00b9.txt", "lpt0", "n" * 251]:
        server = sync_server({name: b"x", "fine.txt": b"y"})
        program = launch(*server_options(server), "--target", "unsafe", name="unsafe")
        lines = wait_for_line(program, lambda line: line.startswith("error: "))
        shown = name if len(name) <= 200 else name[:200] + "\u2026"
        assert lines[-1] == "error: unsafe path: " + shown, name
        assert not (tmp_path / "unsafe").exists(), name
        assert program.close_log_window()
        assert program.wait() == 0
