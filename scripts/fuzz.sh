#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang's libFuzzer under AddressSanitizer and UBSan, and runs each for a bounded
# time on a working copy of its seed corpus; fuzz/corpus/<name>/ is only read.
#
#   scripts/fuzz.sh [seconds per target (default 60)] [target names (default all)]
#
# Targets run side by side (each on one thread), as many at once as there are processors. A target that finds a fault stops, and its
# input is left in build-fuzz/artifacts/<name>/: add it to fuzz/corpus/<name>/ with the fix, so that the replay tests
# of the ordinary build keep running it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(reply_reader auth_reply_reader json_reader manifest_reader http_head)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON \
  -DKELVANE_FUZZ=ON -DKELVANE_TESTS=OFF -DKELVANE_SANITIZE="address;undefined" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target kelvane_fuzzers

run_target() {  # run_target <name>: prints one line, returns libFuzzer's status
  local name=$1 dir=build-fuzz/runs/$1
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "build-fuzz/artifacts/$name"
  local status=0
  build-fuzz/fuzz/kelvane_fuzz_"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build-fuzz/artifacts/$name/" "$dir/corpus" "fuzz/corpus/$name" >"$dir/log" 2>&1 || status=$?
  if ((status)); then
    echo "FAULT in $name (exit $status); input in build-fuzz/artifacts/$name/:"
    grep -E "check failed|ERROR|SUMMARY|runtime error" "$dir/log" | head -n 5
  else
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$dir/log"), $(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$dir/log" | tail -n 1)"
  fi
  return $status
}

parallel=$(nproc)
failed=0
pids=() names=()
for name in "${targets[@]}"; do
  run_target "$name" &
  pids+=($!) names+=("$name")
  if ((${#pids[@]} >= parallel)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}") names=("${names[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
