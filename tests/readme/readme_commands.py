"""The shell commands that the README asks a user to type: the indented code blocks of its sections on setting up
and on using the module, one command a line (a line ending in a backslash goes on in the next)."""

import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
SECTIONS = ("## Set-up and use", "## Using the module")
# The two that run everything, each run as written elsewhere: the demo by test_demo.py, the test command by the CI.
DEMO_COMMAND = "bash scripts/demo.sh"
TEST_COMMAND = "bash scripts/test.sh"


def section(readme, heading):
    """The section whose heading starts with `heading`, up to the next one of its level."""
    start = readme.index("\n" + heading)
    end = readme.find("\n## ", start + 1)
    return readme[start:end if end >= 0 else None]


def command_blocks(text):
    """The indented code blocks of a Markdown text (outside fenced blocks), each as its lines without the indent."""
    blocks, block, fenced, after_blank = [], None, False, True
    for line in text.splitlines():
        if line.startswith("```"):
            fenced, block = not fenced, None
        elif not fenced and line.startswith("    ") and (block is not None or after_blank):
            if block is None:
                block = []
                blocks.append(block)
            block.append(line[4:])
        elif not fenced and line.strip():
            block = None
        after_blank = not line.strip()
    return blocks


def commands(readme=None):
    """Every command of the sections, in the README's order."""
    if readme is None:
        readme = (ROOT / "README.md").read_text(encoding="utf-8")
    found = []
    for heading in SECTIONS:
        for block in command_blocks(section(readme, heading)):
            command = ""
            for line in block:
                command += line
                if command.endswith("\\"):
                    command += "\n"
                else:
                    found.append(command)
                    command = ""
            assert not command, f"a block ends in a backslash: {block}"
    return found
