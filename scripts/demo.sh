#!/usr/bin/env bash
# The main job: builds the module and both sync programs and shows them at work. Fails (exit code 1) when anything it
# shows does not hold. Jobs: ${KELVANE_JOBS:-$(nproc)}; Python: ${KELVANE_PYTHON:-/usr/bin/python3}, as for the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KELVANE_JOBS:-$(nproc)}
python=${KELVANE_PYTHON:-/usr/bin/python3}
bash scripts/install-deps.sh
# Configured as the test run configures them, so that either reuses what the other built.
bash scripts/configure.sh build
cmake --build build -j "$jobs" --target kelvane_abi3 kelvane_sync_console

# A data server of our own on 127.0.0.1, stopped when the demo ends.
PYTHONPATH=build/python/abi3:tests/servers "$python" - <<'PY'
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

# A sync run: our test sync server serves a small folder (names outside ASCII included) on 127.0.0.1, and the
# console build of the sync program mirrors it, printing the log lines the Windows program shows in its window.
demo=build/demo-sync
secret=demo-key1
rm -rf "$demo"
mkdir -p "$demo/server/文档/报告" "$demo/server/images"
printf 'hello from the sync server\n' > "$demo/server/readme.txt"
printf 'quarterly figures\n' > "$demo/server/文档/报告/第一季度.txt"
head -c 300000 /dev/urandom > "$demo/server/images/photo 1.bin"
: > "$demo/server/empty.dat"
"$python" tests/servers/sync_server.py --folder "$demo/server" --secret "$secret" > "$demo/server.out" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/server.out" ] && break; sleep 0.1; done
port=$(head -n 1 "$demo/server.out")
sync_once() {
  echo
  echo "\$ kelvane-sync-console --url http://127.0.0.1:$port --secret … --target $demo/target"
  if ! build/sync/console/kelvane-sync-console --url "http://127.0.0.1:$port" --secret "$secret" \
    --target "$demo/target"; then
    echo "the sync did not complete"
    exit 1
  fi
}
echo
echo "sync server on 127.0.0.1 port $port serving $demo/server"
sync_once
echo "files in place:"; (cd "$demo/target" && find . -type f | sort)
echo
echo "the server's folder changes: readme.txt is rewritten, empty.dat goes, a file is added; and once more:"
printf 'hello again\n' > "$demo/server/readme.txt"
rm "$demo/server/empty.dat"
printf 'new\n' > "$demo/server/文档/新文件.txt"
sync_once
if ! diff -r --exclude=.sync_manifest.json "$demo/server" "$demo/target"; then
  echo "target and server folder differ"
  exit 1
fi
echo "target and server folder are identical"

# The Windows program, cross-built and run under Wine on a virtual display against our test sync server.
bash scripts/configure.sh build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-win -j "$jobs" --target kelvane-sync win_probe
"$python" scripts/demo_sync_windows.py build-win build
