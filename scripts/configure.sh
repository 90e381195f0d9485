#!/usr/bin/env bash
# Configures a build folder the way the test run and the demo both do, so that each reuses what the other built:
# configured with other settings, every object would be compiled again.
#
#   scripts/configure.sh DIR [cmake arguments...]     (arguments given here win over the defaults)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=$1
shift
cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON "$@" >/dev/null
