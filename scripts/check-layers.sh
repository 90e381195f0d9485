#!/usr/bin/env bash
# Checks the layers. The module's includes point downward only: core < engine < the Python layer, and inside the Python
# layer binding < codec < client < query < bridge < classes < the module definition; the binding uses nothing of the
# core but the process's life across forks (core/process_fork.hpp), which it shares with the engine.
set -euo pipefail
cd "$(dirname "$0")/../module/src"

# allowed <folder>: the folders whose headers it may include, and single headers it may include from other folders
allowed() {
  case $1 in
    core) echo "core" ;;
    engine) echo "core engine" ;;
    python/binding) echo "core/process_fork.hpp binding" ;;
    python/codec) echo "core binding codec" ;;
    python/client) echo "core engine binding codec client" ;;
    python/query) echo "core engine binding codec client query" ;;
    python/bridge) echo "core engine binding codec client query bridge" ;;
    python/classes) echo "core engine binding codec client query bridge classes" ;;
  esac
}

status=0
for folder in core engine python/binding python/codec python/client python/query python/bridge python/classes; do
  ok=" $(allowed "$folder") "
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#include "([^"]*)".*/\1/' <<<"$line")
    top=${header%%/*}
    if [[ $ok != *" $top "* && $ok != *" $header "* ]]; then
      echo "$folder/$file includes $header: not of a layer below it, nor a header of one that it may use"
      status=1
    fi
  done < <(cd "$folder" && grep -HE '^#include "[a-z_]+/' -- *.hpp *.cpp 2>/dev/null || true)
done
# The core builds without Asio and sockets, the engine without Python.
if grep -lE '#include <(asio|sys/socket|winsock2|netdb)' core/*; then
  echo "the core includes Asio or sockets"
  status=1
fi
if grep -lE '#include <Python' core/* engine/*; then
  echo "the layers below Python include Python"
  status=1
fi

# The sync program: its core includes only its own headers (never the window program's), public ones by their
# sync_core/ path and private ones beside the file that includes them; the two deliverables never include each other;
# and the Windows headers are included in one place.
cd ../..
beside_includer() {  # reads grep's file:line:#include "name" lines, prints those whose name is not a file beside them
  local file line name
  while IFS=: read -r file line rest; do
    name=${rest#\#include \"}; name=${name%%\"*}
    [[ $name != */* && -f $(dirname "$file")/$name ]] || echo "$file:$line:$rest"
  done
}
if grep -rnE '^#include "' sync/core | grep -vE '#include "sync_core/' | beside_includer | grep .; then
  echo "the sync core includes something other than its own headers"
  status=1
fi
if grep -rnE '^#include "sync_core/' module; then
  echo "the module includes the sync program"
  status=1
fi
if grep -rnE '^#include "(core|engine|binding|codec|client|query|bridge|classes)/' sync; then
  echo "the sync program includes the module"
  status=1
fi
# The Windows headers come in through one header of the sync core, which sets them up for the whole program.
windows_headers=sync/core/include/sync_core/windows_headers.hpp
if grep -rnE '^#include <(windows|winsock2)\.h>' sync tests/sync | grep -v "^$windows_headers:"; then
  echo "the sync program includes the Windows headers other than through sync_core/windows_headers.hpp"
  status=1
fi
exit $status
