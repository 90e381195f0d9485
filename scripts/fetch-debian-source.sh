#!/usr/bin/env bash
# Downloads a Debian source package (its .dsc and tarballs, checked against the signed archive index) into a folder.
#
#   scripts/fetch-debian-source.sh <package> <suite> <destination folder>
#   scripts/fetch-debian-source.sh --version <package> <suite>
#
# The archive is the one this machine already installs from: the deb-src entry is made at run time from the first
# URIs line of the machine's own apt sources and lives, with the index it fetches, in a private state folder, so the
# machine's apt configuration is left as it was. Prints the path of the .dsc on its last line; with --version, prints
# only the version that would be fetched, and downloads nothing but the index.
set -euo pipefail

version_only=0
if [ "${1:-}" = --version ]; then
  version_only=1
  shift
fi
if ((version_only ? $# != 2 : $# != 3)); then
  echo "usage: $0 <package> <suite> <destination folder> | $0 --version <package> <suite>" >&2
  exit 2
fi
package=$1 suite=$2 dest=${3:-}

uris=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  uris=$(awk '/^URIs:/ { print $2; exit }' "$f")
  [ -n "$uris" ] && break
done
if [ -z "$uris" ]; then
  echo "no URIs line in /etc/apt/sources.list.d/*.sources" >&2
  exit 1
fi

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
mkdir -p "$state/parts" "$state/lists/partial" "$state/cache/archives/partial"
cat >"$state/parts/source.sources" <<SOURCES
Types: deb-src
URIs: $uris
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES

apt_options=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$state/parts"
  -o Dir::State::Lists="$state/lists"
  -o Dir::Cache="$state/cache"
  -o APT::Sandbox::User=root
)
apt-get "${apt_options[@]}" -qq update
if ((version_only)); then
  # The .dsc's file name is <package>_<version>.dsc.
  apt-get "${apt_options[@]}" -qq source --print-uris "$package" |
    awk -v prefix="${package}_" '$2 ~ /\.dsc$/ { v = $2; sub("^" prefix, "", v); sub(/\.dsc$/, "", v); print v; exit }'
  exit
fi
mkdir -p "$dest"
(cd "$dest" && apt-get "${apt_options[@]}" -qq source --download-only "$package" >/dev/null)
ls "$dest"/"${package}"_*.dsc | tail -n 1
