#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suites, the Python suite against both module variants (the stable-ABI
# one on Debian's 3.11 and on CPython 3.13 with its lock, the free-threaded one on a free-threaded 3.13 with its lock
# disabled), the same under AddressSanitizer/UBSan, ThreadSanitizer for the tests labelled tsan and for the
# free-threaded stress tests, the fuzz targets for a bounded time (KELVANE_FUZZ_SECONDS each, default 30), and the
# Windows cross build with its tests under Wine, the program's end-to-end tests on a virtual display included; last,
# the module's wheels for Linux and Windows, installed into fresh virtual environments, its type stub and the README's
# examples.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
python=/usr/bin/python3
failed=0

# A test that hangs fails alone, with every thread's stack, instead of holding the run until the CI gives up.
ctest_args=(--output-on-failure --timeout 600 -j "$jobs")
pytest_args=(-q -p no:cacheprovider --timeout=600 --timeout-method=thread)

step() { printf '\n==== [%s s] %s\n' "$SECONDS" "$*"; }
run() { "$@" || { echo "FAILED: $*"; failed=1; }; }

configure() {  # configure <dir> [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON "$@" >/dev/null
}

step "CPython 3.13 interpreters: free-threaded, plain and with ThreadSanitizer, and with its lock (built once, side by side, then taken from the cache)"
# Side by side: one build alone keeps the processors busy only three quarters of the time (configure and the install
# run on one).
interpreters=$(mktemp -d)
build_interpreter() {  # build_interpreter <name> [flag]: the interpreter's path in $interpreters/<name>
  local name=$1; shift
  KELVANE_JOBS=$jobs bash scripts/free-threaded-python.sh "$@" >"$interpreters/$name" 2>"$interpreters/$name.log"
}
declare -A interpreter_builds
build_interpreter ft & interpreter_builds[ft]=$!
build_interpreter ft-tsan --tsan & interpreter_builds[ft-tsan]=$!
build_interpreter gil --with-gil & interpreter_builds[gil]=$!
for name in ft ft-tsan gil; do
  if ! wait "${interpreter_builds[$name]}"; then
    cat "$interpreters/$name.log"
    echo "FAILED: the $name interpreter"
    kill $(jobs -p) 2>/dev/null || true
    exit 1
  fi
  cat "$interpreters/$name.log"
done
ft_python=$(tail -n 1 "$interpreters/ft")
ft_tsan_python=$(tail -n 1 "$interpreters/ft-tsan")
gil_python=$(tail -n 1 "$interpreters/gil")

# pytest on each interpreter. The 3.13 ones borrow Debian's pytest (pure Python; msgpack falls back to its pure-Python
# reader), and the free-threaded ones run with their lock disabled; that pytest's assertion rewriting warns about names
# deprecated since 3.12.
abi3_pytest=($python -m pytest)
pytest_on() {  # pytest_on <interpreter> [interpreter options...]: the command line, one word per line
  printf '%s\n' PYTHONPATH=/usr/lib/python3/dist-packages "$@" -m pytest \
    -W "ignore::DeprecationWarning:_pytest.assertion.rewrite"
}
mapfile -t ft_pytest < <(pytest_on "$ft_python" -X gil=0)
mapfile -t ft_tsan_pytest < <(pytest_on "$ft_tsan_python" -X gil=0)
mapfile -t abi3_313_pytest < <(pytest_on "$gil_python")

pytest_module() {  # pytest_module <build dir> <variant> [pytest command's name] [env...]
  local dir=$1 variant=$2 command=${variant}_pytest; shift 2
  if [[ ${1:-} == *_pytest ]]; then command=$1; shift; fi
  local -n pytest_command=$command
  run env KELVANE_BUILD_DIR="$PWD/$dir" KELVANE_VARIANT="$variant" "$@" "${pytest_command[@]}" \
    tests/module/python "${pytest_args[@]}"
}

step "layers"
run bash scripts/check-layers.sh

step "native build"
configure build -DKELVANE_FT_PYTHON="$ft_python"
cmake --build build -j "$jobs"

step "C++ tests"
run ctest --test-dir build "${ctest_args[@]}"

# The failure tests retry with the engine's back-off; this preloaded clock makes those delays 0.
zero_backoff="$PWD/build/python/libkelvane_zero_backoff_clock.so"
for variant in abi3 ft; do
  step "Python tests, $variant variant"
  pytest_module build "$variant" LD_PRELOAD="$zero_backoff"
done
# The stable ABI promises 3.11 and later; 3.13 is where it is most likely to break. The stress tests run half their
# rounds here (25 exits per case): the full rounds ran on 3.11 above, and this keeps a 2-core CI run in its time.
step "Python tests, abi3 variant on CPython 3.13 with its lock"
pytest_module build abi3 abi3_313_pytest LD_PRELOAD="$zero_backoff" KELVANE_STRESS_SCALE=0.5

step "AddressSanitizer + UBSan build"
configure build-asan -DKELVANE_SANITIZE="address;undefined" -DCMAKE_BUILD_TYPE=Debug -DKELVANE_FT_PYTHON="$ft_python"
cmake --build build-asan -j "$jobs"
run env ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan "${ctest_args[@]}"
asan_preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
for variant in abi3 ft; do
  step "Python tests under AddressSanitizer, $variant variant"
  # The interpreter itself is not instrumented: its own allocations would be reported as leaks. The stress tests
  # run a quarter of their rounds: the sanitizers slow each one down many times.
  pytest_module build-asan "$variant" LD_PRELOAD="$asan_preload:$zero_backoff" ASAN_OPTIONS=detect_leaks=0 \
    KELVANE_STRESS_SCALE=0.25
done

step "ThreadSanitizer (tests labelled tsan)"
configure build-tsan -DKELVANE_SANITIZE=thread -DKELVANE_FT_PYTHON="$ft_tsan_python"
cmake --build build-tsan -j "$jobs"
run ctest --test-dir build-tsan -L tsan "${ctest_args[@]}"

step "Free-threaded stress tests under ThreadSanitizer"
# Any report fails the run (exit code 66); tsan.supp suppresses only what is not the module's. pytest captures
# only sys.stderr, so that reports written straight to the error stream are shown even when the tests pass.
run env KELVANE_BUILD_DIR="$PWD/build-tsan" KELVANE_VARIANT=ft KELVANE_STRESS_SCALE=0.25 \
  TSAN_OPTIONS="suppressions=$PWD/tests/module/python/tsan.supp exitcode=66" \
  "${ft_tsan_pytest[@]}" tests/module/python/test_stress_*.py "${pytest_args[@]}" --capture=sys

step "Fuzz targets (libFuzzer, AddressSanitizer + UBSan), ${KELVANE_FUZZ_SECONDS:=30} s each"
run bash scripts/fuzz.sh "$KELVANE_FUZZ_SECONDS"

step "Windows cross build (MinGW-w64), and its tests under Wine"
# The module for Windows is built against CPython's own headers and an import library of python3.dll.
win_python=$(bash scripts/prepare-windows-python.sh | tail -n 1)
configure build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKELVANE_PYTHON_MODULE=ON \
  -DKELVANE_WINDOWS_PYTHON="$win_python"
cmake --build build-win -j "$jobs"
export WINEDEBUG=-all WINEPREFIX="$PWD/build-win/wineprefix"
run ctest --test-dir build-win "${ctest_args[@]}"
wineserver -w 2>/dev/null || true

step "kelvane-sync.exe end to end under Wine, on a virtual display"
# Its own Wine prefix, prepared once and then restored from build-win/wine-cache.
run env KELVANE_WIN_BUILD_DIR="$PWD/build-win" $python -m pytest tests/sync/windows "${pytest_args[@]}"

step "Wheels (Linux and Windows), installed into fresh virtual environments; the type stub; the README's examples"
# The Linux wheel builds the module alone in build-wheel/; the Windows one packs the cross-built kelvane.pyd above.
wheels="$PWD/build-wheel/dist"
rm -f "$wheels"/kelvane-*.whl
run env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" $python -m pip wheel --no-build-isolation --no-deps --no-index -q \
  -w "$wheels" .
run $python module/wheel/windows_wheel.py build-win/python/abi3/kelvane.pyd -d "$wheels" >/dev/null
run env KELVANE_WHEEL_DIR="$wheels" KELVANE_ZERO_BACKOFF="$zero_backoff" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
  "${abi3_pytest[@]}" tests/module/distribution "${pytest_args[@]}"

echo
step "done"
if ((failed)); then
  echo "SOME TESTS FAILED"
  exit 1
fi
echo "ALL TESTS PASSED"
