#!/bin/bash
# The core, the plug-ins and their tests against the nanoflann releases of
# Debian's bookworm, trixie and sid (fetched by tests/releases/fetch.sh into
# the cache), or against every release in a folder of releases, each an
# installed tree <folder>/<release>/{include,share} with its CMake package:
#
#   tests/releases/run.sh [folder]
#
# Each release gets a build tree build-nanoflann-<release>, where only what
# its tests need is built, whose core, host and fuzz-replay tests must pass
# and whose values (host_values.txt) must equal those of the Linux build
# build/, bit for bit; a release whose header is the system's own, which
# build/ was built with, is not built again. Then the
# Octave package of build/ is installed once with the newest release's
# header in front of the system's (CPPFLAGS=-I..., as a user points the
# package at a header), and its values must equal build/octave's. A release
# that cannot be fetched, or a folder without releases, is a failure.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/debian/archive.sh
if [ ! -f build/host_values.txt ]; then
  echo "build/host_values.txt is missing: run the Linux build's tests first." >&2
  exit 1
fi
failed=0
if [ $# -ge 1 ]; then
  folder=$1
else
  folder=$(arvel_cache_dir)/nanoflann
  bash tests/releases/fetch.sh "$folder" || failed=1
fi

# The releases: the folders of $folder that hold a header and a share/
# tree, by version, oldest first. Names come only from such folders.
if [ -z "$folder" ] || [ ! -d "$folder" ]; then
  echo "FAIL: '$folder' is not a folder of nanoflann releases"
  exit 1
fi
releases=()
while IFS= read -r name; do
  [ -f "$folder/$name/include/nanoflann.hpp" ] && [ -d "$folder/$name/share" ] &&
    releases+=("$name")
done < <(find "$folder/" -mindepth 1 -maxdepth 1 -type d ! -name '.*' \
           -printf '%f\n' | sort -V)
if ((${#releases[@]} == 0)); then
  echo "FAIL: no nanoflann release in $folder (none of its folders holds" \
       "include/nanoflann.hpp and share/)"
  exit 1
fi

# What the tests below run: the core tests, the host tests on Arvel.mexa64
# and the replay of the fuzz inputs; nothing else is built.
targets=(arvel_core_tests arvel_thread_start_tests arvel_host_tests
         arvel_alloc_failure arvel_glibc_compat_test Arvel.mexa64
         arvel_fuzz_replay)
tests='^(core|host|fuzz)\.'
logs=build-cross-logs
mkdir -p "$logs"
for release in "${releases[@]}"; do
  b=build-nanoflann-$release
  log=$logs/nanoflann-$release.log
  if cmp -s "$folder/$release/include/nanoflann.hpp" /usr/include/nanoflann.hpp; then
    echo "PASS nanoflann $release: the system's own header, tested in build/"
    continue
  fi
  config=$(find "$folder/$release/share" -name nanoflannConfig.cmake | head -1)
  if [ -n "$config" ] &&
     cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=Release -DARVEL_WERROR=ON \
       -DARVEL_BUILD_TESTS=ON -DARVEL_BUILD_BENCH=OFF -DARVEL_BUILD_OCTAVE=OFF \
       -Dnanoflann_DIR="$(cd "$(dirname "$config")" && pwd)" \
       > "$log" 2>&1 &&
     cmake --build "$b" -j"$(nproc)" --target "${targets[@]}" >> "$log" 2>&1 &&
     (cd "$b" && ctest --output-on-failure -j"$(nproc)" -R "$tests") >> "$log" 2>&1 &&
     cmp -s "$b/host_values.txt" build/host_values.txt; then
    echo "PASS nanoflann $release: $(grep 'tests passed' "$log" | tail -1);" \
      "values equal build/'s"
  else
    echo "FAIL nanoflann $release (log: $log)"
    tail -30 "$log"
    failed=1
  fi
done

newest=${releases[${#releases[@]}-1]}
package=$(ls build/arvel-*.tar.gz 2>/dev/null | head -1)
if [ -n "$package" ] && [ -d build/octave ]; then
  log=$logs/nanoflann-package.log
  if CPPFLAGS="-I$(cd "$folder/$newest" && pwd)/include" \
     octave-cli -q -f -H --no-gui --eval \
       "addpath('$PWD/tests/octave'); test_package('$PWD/$package', '$PWD/build/octave')" \
       > "$log" 2>&1; then
    echo "PASS Octave package with nanoflann $newest: $(grep 'values of the installed' "$log")"
  else
    echo "FAIL Octave package with nanoflann $newest (log: $log)"
    tail -30 "$log"
    failed=1
  fi
fi
exit $failed
