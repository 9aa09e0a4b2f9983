#!/bin/bash
# The project on Debian 13 (trixie): a clean clone of this checkout's HEAD,
# built and tested in a trixie system made with debootstrap from the mirror
# of this machine's own apt sources, and kept between runs in the cache
# (made anew when missing or unfinished):
#
#   tests/debian/debian13.sh
#
# In it (tests/debian/inside.sh): the README's demo command, the Linux
# build's core, host and Octave tests (the case table, the toolbox's tests,
# pkg install of the Octave package) and a dry run of the test command's
# package list. Then its values are compared with those of this machine's
# build in build/. The chroot's mounts live in a mount namespace of their
# own, so they are gone whenever the step ends, however it ends; nothing of
# this machine's system is changed.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/debian/archive.sh
here=$PWD
root=$(arvel_cache_dir)/debian13
logs=$here/build-cross-logs
mkdir -p "$logs"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
if [ ! -f build/host_values.txt ]; then
  echo "build/host_values.txt is missing: run the Linux build's tests first." >&2
  exit 1
fi
command -v debootstrap > /dev/null || {
  echo "FAIL: debootstrap is not installed (bash scripts/setup.sh test)" >&2
  exit 1
}

# Mounts made below the system are removed with it only if nothing is
# mounted there any more: rm never walks into a live mount.
remove_system() {
  if findmnt -rn -o TARGET |
     awk -v r="$root" '$0 == r || index($0, r "/") == 1 { f = 1 } END { exit !f }'; then
    echo "FAIL: something is still mounted below $root; unmount it first"
    return 1
  fi
  $sudo rm -rf --one-file-system "$root"
}

# The system, made once: the marker file is written after debootstrap and
# the setup below have finished. debootstrap runs in a mount namespace of
# its own too, so that its mounts of proc and sys end with it.
if [ ! -f "$root/.arvel-debootstrap-done" ]; then
  mirror=$(arvel_debian_mirror) || exit 1
  case $mirror in
    http://*|https://*) ;;
    *) echo "FAIL: debootstrap cannot use the mirror $mirror (http or https only)"
       exit 1 ;;
  esac
  echo "Making a Debian 13 system in $root from $mirror"
  remove_system || exit 1
  mkdir -p "$(dirname "$root")"
  if ! $sudo unshare --mount --propagation private \
       debootstrap --variant=minbase --include=ca-certificates trixie \
       "$root" "$mirror" > "$logs/debootstrap.log" 2>&1; then
    echo "FAIL: debootstrap (log: $logs/debootstrap.log)"
    tail -20 "$logs/debootstrap.log"
    exit 1
  fi
  # No service starts from a package's installation inside it.
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$root/usr/sbin/policy-rc.d" > /dev/null
  $sudo chmod 755 "$root/usr/sbin/policy-rc.d"
  $sudo touch "$root/.arvel-debootstrap-done"
fi

# A clean clone of HEAD, made from a bundle of this user's, so that git
# run as root does not refuse a repository of another owner; and the name
# server for apt, written over whatever the system holds there.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git bundle create -q "$work/arvel.bundle" HEAD || exit 1
chmod 755 "$work"
$sudo rm -rf "$root/root/arvel"
$sudo git -c advice.detachedHead=false clone -q "$work/arvel.bundle" "$root/root/arvel" || exit 1
$sudo cp --remove-destination /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

log=$logs/debian13.log
echo "Building and testing a clean clone in Debian 13 (log: $log)"
$sudo unshare --mount --propagation private /bin/bash -c '
  set -e
  root=$1
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    /bin/bash /root/arvel/tests/debian/inside.sh' _ "$root" > "$log" 2>&1
status=$?
grep '^==' "$log"
if [ $status -ne 0 ]; then
  echo "FAIL: in Debian 13 (log: $log)"
  tail -40 "$log"
  exit 1
fi

# The values: bit for bit where the two C libraries' log and pow give the
# same bits over the probe's arguments, else within 1e-12.
g++ -O2 -o "$work/probe" tests/debian/libm_probe.cpp || exit 1
here_libm=$("$work/probe")
there_libm=$($sudo cat "$root/root/arvel/build/libm_probe.txt")
values=$logs/debian13_host_values.txt
$sudo cat "$root/root/arvel/build/host_values.txt" > "$values" || exit 1
if [ "$here_libm" = "$there_libm" ]; then
  echo "log and pow: the same bits in both C libraries ($here_libm)"
  perl tests/compare_values.pl --exact "$values" build/host_values.txt
else
  echo "log and pow differ between the C libraries: here $here_libm, there $there_libm"
  perl tests/compare_values.pl "$values" build/host_values.txt 1e-12
fi
