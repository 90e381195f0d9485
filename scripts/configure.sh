#!/usr/bin/env bash
# Configures a build folder the way the test run and the demo both do, so that each reuses what the other built:
# configured with other settings, every object would be compiled again.
#
#   scripts/configure.sh DIR [cmake arguments...]     (arguments given here win over the defaults)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=$1
shift
# The build's Python tools and the tests' servers run on the interpreter that scripts/test.sh runs the tests with, and
# the module builds against its development files; given every time, so that an earlier one does not linger.
python=$(command -v "${KELVANE_PYTHON:-/usr/bin/python3}") || {
  echo "configure.sh: no interpreter ${KELVANE_PYTHON:-/usr/bin/python3}" >&2
  exit 1
}
cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON \
  -DKELVANE_PYTHON="$python" "$@" >/dev/null
