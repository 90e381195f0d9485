#!/usr/bin/env bash
# Builds everything and runs every test, in named stages:
#
#   bash scripts/test.sh              every stage, in the order --list shows
#   bash scripts/test.sh --list       the stages, one a line: the name, then what it runs
#   bash scripts/test.sh STAGE...     only the stages named, in the order given
#
# Every stage first builds what it needs (an interpreter, a build folder), which costs a few seconds when it is built
# already, so any stage also runs alone. Together they run the C++ suites, the Python suite against both module
# variants (the stable-ABI one on Debian's 3.11 and on CPython 3.13 with its lock, the free-threaded one on a
# free-threaded 3.13 with its lock disabled), the same under AddressSanitizer/UBSan, ThreadSanitizer for the tests
# labelled tsan and for the free-threaded stress tests, the fuzz targets for a bounded time, and the Windows cross
# build with its tests under Wine, the program's end-to-end tests on a virtual display included; then the module's
# wheels for Linux and Windows, installed into fresh virtual environments, its type stub and the README's examples;
# last, the README's shell commands as written, and the demo.
#
# Settings: KELVANE_JOBS (parallel jobs, default the number of processors), KELVANE_PYTHON (the interpreter that runs
# the tests and the build's Python tools, and whose development files the module builds against: a CPython 3.11 or later
# with its lock; default Debian's /usr/bin/python3), KELVANE_FUZZ_SECONDS (each fuzz target's time, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KELVANE_JOBS:-$(nproc)}
python=${KELVANE_PYTHON:-/usr/bin/python3}
fuzz_seconds=${KELVANE_FUZZ_SECONDS:-30}

stages=(
  "interpreters       CPython 3.13 built free-threaded, free-threaded with ThreadSanitizer, and with its lock"
  "layers             the module's includes point downward only; the sync core and the two programs keep to their own"
  "format             the C++ sources as .clang-format lays them out"
  "cpp                native build, its C++ tests"
  "python-abi3        Python tests, stable-ABI variant, on Debian's CPython 3.11"
  "python-ft          Python tests, free-threaded variant, on free-threaded CPython 3.13"
  "python-abi3-3.13   Python tests, stable-ABI variant, on CPython 3.13 with its lock"
  "asan-cpp           AddressSanitizer + UBSan build, its C++ tests"
  "asan-python-abi3   Python tests under AddressSanitizer + UBSan, stable-ABI variant"
  "asan-python-ft     Python tests under AddressSanitizer + UBSan, free-threaded variant"
  "tsan-cpp           ThreadSanitizer build, its C++ tests labelled tsan"
  "tsan-stress        free-threaded stress tests under ThreadSanitizer"
  "fuzz               fuzz targets (libFuzzer, AddressSanitizer + UBSan), KELVANE_FUZZ_SECONDS each"
  "windows-cpp        Windows cross build (MinGW-w64), its C++ tests under Wine"
  "windows-e2e        kelvane-sync.exe end to end under Wine, on a virtual display"
  "wheels             wheels for Linux and Windows in fresh virtual environments; the type stub; the README's examples"
  "readme             the README's shell commands, as written"
  "demo               scripts/demo.sh, its output and screenshots checked"
)

stage_names=()
declare -A stage_text
for line in "${stages[@]}"; do
  read -r name text <<<"$line"
  stage_names+=("$name")
  stage_text[$name]=$text
done

usage() {
  echo "usage: bash scripts/test.sh [--list | STAGE...]" >&2
  exit 2
}

if [[ ${1:-} == --list ]]; then
  (($# == 1)) || usage
  printf '%s\n' "${stages[@]}"
  exit 0
fi
selected=("$@")
((${#selected[@]})) || selected=("${stage_names[@]}")
for name in "${selected[@]}"; do
  [[ -n ${stage_text[$name]:-} ]] || { echo "no stage named '$name' (bash scripts/test.sh --list)" >&2; usage; }
done

bash scripts/install-deps.sh

failed=0

# A test that hangs fails alone, with every thread's stack, instead of holding the run until the CI gives up.
ctest_args=(--output-on-failure --timeout 600 -j "$jobs")
pytest_args=(-q -p no:cacheprovider --timeout=600 --timeout-method=thread)

step() { printf '\n==== [%s s] %s\n' "$SECONDS" "$*"; }
run() { "$@" || { echo "FAILED: $*"; failed=1; }; }

# The CPython 3.13 interpreters, each built once and then taken from the cache (scripts/free-threaded-python.sh).
declare -A interpreter interpreter_flag=([ft]="" [ft-tsan]=--tsan [gil]=--with-gil)
need_interpreters() {  # need_interpreters NAME...: their paths in ${interpreter[NAME]}
  # Side by side: one build alone keeps the processors busy only three quarters of the time (configure and the
  # install run on one).
  local name missing=() logs
  declare -A builds
  for name; do [[ -n ${interpreter[$name]:-} ]] || missing+=("$name"); done
  ((${#missing[@]})) || return 0
  logs=$(mktemp -d)
  for name in "${missing[@]}"; do
    # shellcheck disable=SC2086  # the flag is one word or none
    KELVANE_JOBS=$jobs bash scripts/free-threaded-python.sh ${interpreter_flag[$name]} >"$logs/$name" \
      2>"$logs/$name.log" &
    builds[$name]=$!
  done
  for name in "${missing[@]}"; do
    if ! wait "${builds[$name]}"; then
      cat "$logs/$name.log"
      echo "FAILED: the $name interpreter"
      kill "${builds[@]}" 2>/dev/null || true
      exit 1
    fi
    cat "$logs/$name.log"
    interpreter[$name]=$(tail -n 1 "$logs/$name")
  done
  rm -rf "$logs"
}

# The build folders, each configured and built once per run.
declare -A built
need_build() {  # need_build DIR
  local dir=$1 args=() win_python
  [[ -z ${built[$dir]:-} ]] || return 0
  case $dir in
    build)
      need_interpreters ft
      args=(-DKELVANE_FT_PYTHON="${interpreter[ft]}") ;;
    build-asan)
      need_interpreters ft
      args=(-DKELVANE_SANITIZE="address;undefined" -DCMAKE_BUILD_TYPE=Debug -DKELVANE_FT_PYTHON="${interpreter[ft]}") ;;
    build-tsan)
      need_interpreters ft-tsan
      args=(-DKELVANE_SANITIZE=thread -DKELVANE_FT_PYTHON="${interpreter[ft-tsan]}") ;;
    build-win)
      # The module for Windows is built against CPython's own headers and an import library of python3.dll.
      win_python=$(bash scripts/prepare-windows-python.sh | tail -n 1)
      args=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKELVANE_PYTHON_MODULE=ON
            -DKELVANE_WINDOWS_PYTHON="$win_python") ;;
    *) echo "no build folder $dir" >&2; exit 1 ;;
  esac
  printf -- '---- [%s s] building %s\n' "$SECONDS" "$dir"
  bash scripts/configure.sh "$dir" "${args[@]}"
  cmake --build "$dir" -j "$jobs"
  built[$dir]=1
}

# The failure tests retry with the engine's back-off; this preloaded clock makes those delays 0.
zero_backoff="$PWD/build/python/libkelvane_zero_backoff_clock.so"

# pytest on one of the interpreters, as the array pytest_command. The 3.13 ones borrow Debian's pytest (pure Python;
# msgpack falls back to its pure-Python reader), and the free-threaded ones run with their lock disabled; that
# pytest's assertion rewriting warns about names deprecated since 3.12.
use_pytest_of() {  # use_pytest_of debian|ft|ft-tsan|gil
  if [[ $1 == debian ]]; then
    pytest_command=("$python" -m pytest)
    return
  fi
  need_interpreters "$1"
  pytest_command=(PYTHONPATH=/usr/lib/python3/dist-packages "${interpreter[$1]}")
  [[ $1 == gil ]] || pytest_command+=(-X gil=0)
  pytest_command+=(-m pytest -W "ignore::DeprecationWarning:_pytest.assertion.rewrite")
}

python_suite() {  # python_suite <build dir> <variant> <interpreter> [env...]: the module's Python tests
  local dir=$1 variant=$2
  use_pytest_of "$3"
  shift 3
  need_build build  # the zero back-off clock
  need_build "$dir"
  run env KELVANE_BUILD_DIR="$PWD/$dir" KELVANE_VARIANT="$variant" "$@" "${pytest_command[@]}" \
    tests/module/python "${pytest_args[@]}"
}

stage_interpreters() {
  need_interpreters ft ft-tsan gil
}

stage_layers() {
  run bash scripts/check-layers.sh
}

stage_format() {
  local sources
  mapfile -d '' sources < <(git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c')
  run clang-format --dry-run --Werror "${sources[@]}"
}

stage_cpp() {
  need_build build
  run ctest --test-dir build "${ctest_args[@]}"
}

stage_python_abi3() {
  python_suite build abi3 debian LD_PRELOAD="$zero_backoff"
}

stage_python_ft() {
  python_suite build ft ft LD_PRELOAD="$zero_backoff"
}

# The stable ABI promises 3.11 and later; 3.13 is where it is most likely to break. The stress tests run half their
# rounds here (25 exits per case): the full rounds run on 3.11, and this keeps a 2-core CI run in its time.
stage_python_abi3_3.13() {
  python_suite build abi3 gil LD_PRELOAD="$zero_backoff" KELVANE_STRESS_SCALE=0.5
}

stage_asan_cpp() {
  need_build build-asan
  run env ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan "${ctest_args[@]}"
}

# The interpreter itself is not instrumented: its own allocations would be reported as leaks. The stress tests run a
# quarter of their rounds: the sanitizers slow each one down many times.
asan_python_suite() {  # asan_python_suite <variant> <interpreter>
  local asan_preload
  asan_preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
  python_suite build-asan "$1" "$2" LD_PRELOAD="$asan_preload:$zero_backoff" ASAN_OPTIONS=detect_leaks=0 \
    KELVANE_STRESS_SCALE=0.25
}

stage_asan_python_abi3() {
  asan_python_suite abi3 debian
}

stage_asan_python_ft() {
  asan_python_suite ft ft
}

stage_tsan_cpp() {
  need_build build-tsan
  run ctest --test-dir build-tsan -L tsan "${ctest_args[@]}"
}

# Any report fails the run (exit code 66); tsan.supp suppresses only what is not the module's. pytest captures only
# sys.stderr, so that reports written straight to the error stream are shown even when the tests pass.
stage_tsan_stress() {
  need_build build-tsan
  use_pytest_of ft-tsan
  run env KELVANE_BUILD_DIR="$PWD/build-tsan" KELVANE_VARIANT=ft KELVANE_STRESS_SCALE=0.25 \
    TSAN_OPTIONS="suppressions=$PWD/tests/module/python/tsan.supp exitcode=66" \
    "${pytest_command[@]}" tests/module/python/test_stress_*.py "${pytest_args[@]}" --capture=sys
}

stage_fuzz() {
  echo "$fuzz_seconds s each"
  run bash scripts/fuzz.sh "$fuzz_seconds"
}

stage_windows_cpp() {
  need_build build-win
  local prefix="$PWD/build-win/wineprefix"
  # Made before the test programs start side by side: several first Wine processes on a missing prefix race to make it
  # (and one fails to reach the server the other started).
  if [[ ! -f $prefix/system.reg ]]; then
    WINEDEBUG=-all WINEPREFIX="$prefix" wineboot --init >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
  fi
  run env WINEDEBUG=-all WINEPREFIX="$prefix" ctest --test-dir build-win "${ctest_args[@]}"
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
}

# Its own Wine prefix, prepared once and then restored from build-win/wine-cache (the demo restores it too).
stage_windows_e2e() {
  need_build build-win
  run env KELVANE_WIN_BUILD_DIR="$PWD/build-win" "$python" -m pytest tests/sync/windows "${pytest_args[@]}"
}

# The Linux wheel builds the module alone in build-wheel/; the Windows one packs the cross-built kelvane.pyd.
stage_wheels() {
  local wheels="$PWD/build-wheel/dist"
  need_build build
  need_build build-win
  rm -f "$wheels"/kelvane-*.whl
  run env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" "$python" -m pip wheel --no-build-isolation --no-deps --no-index -q \
    -w "$wheels" .
  run "$python" module/wheel/windows_wheel.py build-win/python/abi3/kelvane.pyd -d "$wheels" >/dev/null
  run env KELVANE_WHEEL_DIR="$wheels" KELVANE_ZERO_BACKOFF="$zero_backoff" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    "$python" -m pytest tests/module/distribution "${pytest_args[@]}"
}

# They build the module in build-wheel/ (as the wheels stage does, so after it only what changed) and pack the
# Windows build's kelvane.pyd.
stage_readme() {
  need_build build-win
  run env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" "$python" -m pytest tests/readme/test_readme_commands.py \
    "${pytest_args[@]}"
}

# The demo builds what it lacks itself, configured as here, so after the builds above it only runs.
stage_demo() {
  run env KELVANE_JOBS="$jobs" "$python" -m pytest tests/readme/test_demo.py "${pytest_args[@]}"
}

for name in "${selected[@]}"; do
  step "$name: ${stage_text[$name]}"
  "stage_${name//-/_}"
done

echo
step "done"
if ((failed)); then
  echo "SOME TESTS FAILED"
  exit 1
fi
echo "ALL TESTS PASSED"
