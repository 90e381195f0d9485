#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a fresh Debian 12 machine.
# Idempotent: does nothing when every package is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  python3 python3-dev python3-pytest python3-pytest-timeout python3-msgpack
  # pip install of the module (no CMake build backend in Debian: setuptools drives CMake), and its type checks
  python3-pip python3-setuptools python3-wheel python3-venv python3-mypy
  libasio-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev valgrind
  time  # peak memory of the sync program in its end-to-end tests
  nginx-light curl
  # building the free-threaded CPython (scripts/free-threaded-python.sh): its source and the libraries of the standard
  # modules the tests use
  xz-utils libssl-dev libffi-dev zlib1g-dev libbz2-dev liblzma-dev
  g++-mingw-w64-x86-64-posix
  wine64 wine xvfb xauth xdotool imagemagick fonts-wine fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
