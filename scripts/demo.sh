#!/usr/bin/env bash
# The main job: builds the module and shows it at work.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

PYTHONPATH=build/python/abi3 /usr/bin/python3 - <<'PY'
import kelvane
print("kelvane exports", kelvane.__all__)
client = kelvane.init("127.0.0.1", 7899, socket_timeout=5)
print("made a client:", client)
PY
