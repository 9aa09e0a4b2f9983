#!/bin/bash
# Fetches libnanoflann-dev from Debian's bookworm, trixie and sid with a
# private apt state (its own sources list, lists and archives, on the mirror
# of this machine's own sources) and unpacks each into the cache:
#
#   tests/releases/fetch.sh [folder]   default: <cache>/nanoflann
#
# Leaves each release's usr/ tree in <folder>/<version>: its header in
# include/ and its CMake package (share/cmake/nanoflann, or in older
# packages share/nanoflann/cmake), as tests/releases/run.sh expects. Nothing of the system's apt
# state changes. A suite whose package cannot be fetched or unpacked is a
# failure, with apt's reason.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/debian/archive.sh
folder=${1:-$(arvel_cache_dir)/nanoflann}
suites=(bookworm trixie sid)

mirror=$(arvel_debian_mirror) || exit 1
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
mkdir -p "$state"/{lists/partial,archives/partial} "$folder"
for suite in "${suites[@]}"; do
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main"
done > "$state/sources.list"
apt_private=(-o Dir::Etc::SourceList="$state/sources.list"
  -o Dir::Etc::SourceParts=/nonexistent -o Dir::State::Lists="$state/lists"
  -o Dir::State::Status=/dev/null -o Dir::Cache="$state"
  -o Dir::Cache::Archives="$state/archives" -o APT::Architectures::=amd64
  -o Acquire::Languages=none -o Debug::NoLocking=1 -q)
# As root, apt would hand the download to its own user, who cannot enter
# the private folder.
[ "$(id -u)" -ne 0 ] || apt_private+=(-o APT::Sandbox::User=root)

if ! apt-get "${apt_private[@]}" update > "$state/update.log" 2>&1 ||
   grep -q '^[WE]:' "$state/update.log"; then
  echo "FAIL: apt-get update of ${suites[*]} from $mirror:" >&2
  cat "$state/update.log" >&2
  exit 1
fi

# A release counts as fetched once its folder holds the marker, written
# after it was unpacked beside the cache and renamed into place.
failed=0
for suite in "${suites[@]}"; do
  mkdir -p "$state/debs-$suite"
  if ! (cd "$state/debs-$suite" &&
        apt-get "${apt_private[@]}" download "libnanoflann-dev/$suite") \
       > "$state/$suite.log" 2>&1; then
    echo "FAIL: libnanoflann-dev of $suite:" >&2
    cat "$state/$suite.log" >&2
    failed=1
    continue
  fi
  deb=$(ls "$state/debs-$suite"/libnanoflann-dev_*.deb | head -1)
  version=$(dpkg-deb -f "$deb" Version)
  release=${version%%[-+~]*}
  dest=$folder/$release
  if [ ! -f "$dest/.arvel-fetched" ]; then
    unpacked=$folder/.unpacking-$release
    rm -rf "$dest" "$unpacked"
    if dpkg-deb -x "$deb" "$unpacked" &&
       [ -f "$unpacked/usr/include/nanoflann.hpp" ] &&
       [ -n "$(find "$unpacked/usr/share" -name nanoflannConfig.cmake)" ]; then
      rm -rf "$unpacked/usr/share/doc"
      touch "$unpacked/usr/.arvel-fetched"
      mv "$unpacked/usr" "$dest" && rm -rf "$unpacked"
    else
      rm -rf "$unpacked"
      echo "FAIL: $(basename "$deb") holds no usr/include/nanoflann.hpp and nanoflannConfig.cmake" >&2
      failed=1
      continue
    fi
  fi
  echo "nanoflann $release ($suite, libnanoflann-dev $version)"
done
exit $failed
