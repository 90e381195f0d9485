"""Every example of the README's "Using the module" section runs, with the output it shows, in a virtual
environment set up as the README says and against our test data server."""

import pathlib
import re

from distribution_util import ROOT, run, zero_backoff_env

HERE = pathlib.Path(__file__).resolve().parent


def test_readme_examples(checkout_venv, data_server_process, outside):
    data_server_process.reset()
    result = run(checkout_venv.python, HERE / "readme_examples.py", ROOT / "README.md", data_server_process.port,
                 cwd=outside, env=zero_backoff_env())
    attempted = int(re.search(r"(\d+) examples in", result.stdout)[1])
    assert attempted >= 20, result.stdout  # the section's examples were found
