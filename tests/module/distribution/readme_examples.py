"""Runs the examples of the README's "Using the module" section as one doctest session, in their order.

    readme_examples.py README PORT

The examples talk to a data server on the module's default port 7899; here it listens on PORT, which replaces
that number in the examples. Every code block of the section must be a pycon block (examples with their output):
a block of another kind would go unchecked, and fails the run.
"""

import doctest
import re
import sys

SECTION = "## Using the module"


def examples(readme):
    """The section's code blocks: (line number in the README of the block's first line, block text)."""
    start = readme.index("\n" + SECTION + "\n")
    end = readme.find("\n## ", start + 1)
    blocks = []
    for match in re.finditer(r"^```(\w*)\n(.*?)^```$", readme[:end if end >= 0 else None], flags=re.S | re.M):
        if match.start() < start:
            continue
        if match.group(1) != "pycon":
            sys.exit(f"a code block that is not pycon in {SECTION!r}: {match.group(1) or '(plain)'}")
        blocks.append((readme.count("\n", 0, match.start(2)), match.group(2)))
    return blocks


def main():
    path, port = sys.argv[1], sys.argv[2]
    blocks = examples(open(path, encoding="utf-8").read())
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    session = {"__name__": "__main__"}  # one namespace: each block goes on from the ones before it
    for line, body in blocks:
        test = doctest.DocTestParser().get_doctest(body.replace("7899", port), session, "README", path, line)
        runner.run(test, clear_globs=False)
        session = test.globs  # the doctest ran on a copy
    failed, attempted = runner.summarize(verbose=False)
    print(f"{attempted} examples in {len(blocks)} blocks, {failed} failed")
    sys.exit(1 if failed or not attempted else 0)


if __name__ == "__main__":
    main()
