#!/usr/bin/env bash
# Prepares what the Windows build of the module needs from CPython's own sources (the upstream tarball of Debian's
# python3.11 source package, fetched by fetch-debian-source.sh): the headers, Include/ with PC/pyconfig.h, and an
# import library for python3.dll, the stable-ABI DLL, made with MinGW's dlltool from the export list in
# PC/python3dll.c. The result is cached outside the repository, one folder per source version, and the folder's path
# is printed on the last line:
#
#   <cache>/cpython-windows/<version>/include/            Python.h and the rest, pyconfig.h among them
#   <cache>/cpython-windows/<version>/lib/libpython3.a    the import library
#   <cache>/cpython-windows/<version>/python3.def         the export list it was made from
#
# <cache> is $KELVANE_CACHE_DIR, else $XDG_CACHE_HOME/kelvane, else ~/.cache/kelvane. Asking for the current version
# fetches only the archive's index; the sources are downloaded when that version is not cached yet.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

package=python3.11
suite=bookworm
dlltool=x86_64-w64-mingw32-dlltool
cache=${KELVANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane}/cpython-windows

version=$(bash "$here/fetch-debian-source.sh" --version "$package" "$suite")
if [ -z "$version" ]; then
  echo "no source package $package in $suite" >&2
  exit 1
fi
if [ -f "$cache/$version/complete" ]; then
  echo "$cache/$version"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

dsc=$(bash "$here/fetch-debian-source.sh" "$package" "$suite" "$work/download" | tail -n 1)
version=$(basename "$dsc" .dsc)
version=${version#"${package}_"}
orig=$(ls "$work/download/${package}_"*.orig.tar.*)

# Only the upstream sources: CPython's headers as a Windows build of CPython has them, without Debian's patches.
mkdir -p "$work/src" "$work/out/include" "$work/out/lib"
tar -xf "$orig" -C "$work/src" --strip-components=1 --wildcards '*/Include/*' '*/PC/pyconfig.h' '*/PC/python3dll.c'
cp -R "$work/src/Include/." "$work/out/include/"
cp "$work/src/PC/pyconfig.h" "$work/out/include/"

# PC/python3dll.c lists what python3.dll forwards, one EXPORT_FUNC(name) or EXPORT_DATA(name) a line.
{
  echo "LIBRARY python3.dll"
  echo "EXPORTS"
  sed -nE 's/^EXPORT_FUNC\(([A-Za-z0-9_]+)\)$/    \1/p; s/^EXPORT_DATA\(([A-Za-z0-9_]+)\)$/    \1 DATA/p' \
    "$work/src/PC/python3dll.c"
} >"$work/out/python3.def"
for name in PyModuleDef_Init PyType_FromSpec "PyExc_Exception DATA"; do
  if ! grep -qx "    $name" "$work/out/python3.def"; then
    echo "the export list made from PC/python3dll.c lacks $name" >&2
    exit 1
  fi
done
"$dlltool" --input-def "$work/out/python3.def" --dllname python3.dll --output-lib "$work/out/lib/libpython3.a"

echo "$package $version" >"$work/out/complete"
rm -rf "${cache:?}/$version"
mv "$work/out" "$cache/$version"
echo "$cache/$version"
