#!/usr/bin/env bash
# Builds a free-threaded CPython 3.13 from Debian's python3.13 source package, installs it into a cache folder outside
# the repository and prints the interpreter's path on its last line. A build already in the cache is reused.
#
#   scripts/free-threaded-python.sh [--tsan | --with-gil]
#
# --tsan builds the same interpreter instrumented with ThreadSanitizer, for the module's stress tests.
# --with-gil builds the default CPython 3.13 from the same source, with its interpreter lock: the stable-ABI build of
# the module promises 3.11 and later, and 3.13 is where it is most likely to break.
#
# The cache folder is $KELVANE_CACHE_DIR, else $XDG_CACHE_HOME/kelvane, else ~/.cache/kelvane; each build lives in a
# folder named after the source version and the configure flags, so a new Debian upload or a change of flags builds
# anew beside the old one.
# Jobs: ${KELVANE_JOBS:-$(nproc)}. Needs the build dependencies that scripts/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian 12 does not carry 3.13: the source comes from the next release's suite.
package=python3.13
suite=trixie
flags=(--disable-gil --without-ensurepip --disable-test-modules)
tag=ft
interpreter_name=python3.13t
case "${1:-}" in
  "") ;;
  --tsan) flags+=(--with-thread-sanitizer); tag=ft-tsan ;;
  --with-gil) flags=(--without-ensurepip --disable-test-modules); tag=gil; interpreter_name=python3.13 ;;
  *) echo "usage: $0 [--tsan | --with-gil]" >&2; exit 2 ;;
esac

cache=${KELVANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane}
jobs=${KELVANE_JOBS:-$(nproc)}
mkdir -p "$cache"

# The archive keeps only the current upload of a suite, so the version is asked of its index; the sources are
# downloaded only when that version is not built yet.
version=$(bash scripts/fetch-debian-source.sh --version "$package" "$suite")
if [ -z "$version" ]; then
  echo "no $package in $suite's sources" >&2
  exit 1
fi
flags_hash=$(printf '%s\n' "${flags[@]}" | sha256sum | cut -c1-12)
prefix="$cache/cpython-$version-$tag-$flags_hash"
interpreter="$prefix/bin/$interpreter_name"

# One build per key at a time; a second run waits here and then finds the finished build.
exec 9>"$prefix.lock"
flock 9

if [ -f "$prefix/.complete" ]; then
  echo "reusing $prefix" >&2
  echo "$interpreter"
  exit 0
fi
rm -rf "$prefix"  # a build that was interrupted

work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
bash scripts/fetch-debian-source.sh "$package" "$suite" "$work/src" >/dev/null

# The upstream tarball is all that is needed: Debian's own patches concern its packaging layout.
upstream=$(ls "$work"/src/"${package}"_*.orig.tar.xz)
tar -xf "$upstream" -C "$work"
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'Python-*')

echo "building CPython $version (${flags[*]}) into $prefix with $jobs jobs" >&2
start=$SECONDS
(
  cd "$source_dir"
  ./configure --prefix="$prefix" "${flags[@]}" >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; exit 1; }
  make -j "$jobs" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
  make install >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
)
gil_expected=$([ "$tag" = gil ] && echo True || echo False)
"$interpreter" -c "import sys; assert sys._is_gil_enabled() is $gil_expected" >&2
touch "$prefix/.complete"
echo "built in $((SECONDS - start)) s" >&2
echo "$interpreter"
