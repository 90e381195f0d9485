#!/usr/bin/env bash
# The main job: builds the module and the Windows sync program and shows both at work.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# A data server of our own on 127.0.0.1, stopped when the demo ends.
PYTHONPATH=build/python/abi3:tests/servers /usr/bin/python3 - <<'PY'
import asyncio

import kelvane
from data_server_control import DataServerProcess

server = DataServerProcess()
try:
    print("data server listening on 127.0.0.1 port", server.port)
    client = kelvane.init("127.0.0.1", server.port, socket_timeout=5)

    print("set users/alice ->", client.set("users", "alice", {"age": 31, "tags": ["admin"]}).do())
    print("set users/bob   ->", client.set("users", "bob", {"age": 27}).do())
    query = client.get("users", "alice")
    print("packet of get   ->", query.tobytes(), "| as a URL:", query.url())
    print("get users/alice ->", query.do(), "| its age:", query["age"])
    print("len users       ->", client.len("users").do())
    print("pipeline        ->", client.pipe().mget("users", "alice").mget("users", "bob").do())
    print("send_sync       ->", repr(client.send_sync(b"raw bytes come back as text")))

    async def main():
        one = await client.send(b"awaited")
        many = await asyncio.gather(*[client.get("users", name) for name in ("alice", "bob", "carol")])
        return one, many

    print("asyncio send    ->", asyncio.run(main()))
    client.close()
    print("closed the pool; requests seen by the server:", len(server.stats()["requests"]))
finally:
    server.stop()
PY

# The Windows program, cross-built and run under Wine on a virtual display against our test sync server.
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-win -j "$(nproc)" --target kelvane-sync win_probe
/usr/bin/python3 scripts/demo_sync_windows.py build-win build
