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

# The system, made once: debootstrap writes the marker file last.
if [ ! -f "$root/.arvel-debootstrap-done" ]; then
  mirror=$(arvel_debian_mirror) || exit 1
  echo "Making a Debian 13 system in $root from $mirror"
  $sudo rm -rf "$root"
  mkdir -p "$(dirname "$root")"
  if ! $sudo debootstrap --variant=minbase trixie "$root" "$mirror" \
       > "$logs/debootstrap.log" 2>&1; then
    echo "FAIL: debootstrap (log: $logs/debootstrap.log)"
    tail -20 "$logs/debootstrap.log"
    exit 1
  fi
  # No service starts from a package's installation inside it.
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$root/usr/sbin/policy-rc.d" > /dev/null
  $sudo chmod 755 "$root/usr/sbin/policy-rc.d"
  $sudo touch "$root/.arvel-debootstrap-done"
fi

# A clean clone of HEAD, and the name server for apt.
$sudo rm -rf "$root/root/arvel"
$sudo git clone -q "$here" "$root/root/arvel" || exit 1
$sudo cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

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
probe_here=$(mktemp -d)
trap 'rm -rf "$probe_here"' EXIT
g++ -O2 -o "$probe_here/probe" tests/debian/libm_probe.cpp || exit 1
here_libm=$("$probe_here/probe")
there_libm=$(cat "$root/root/arvel/build/libm_probe.txt")
values=$root/root/arvel/build/host_values.txt
if [ "$here_libm" = "$there_libm" ]; then
  echo "log and pow: the same bits in both C libraries ($here_libm)"
  perl tests/windows/compare_values.pl --exact "$values" build/host_values.txt
else
  echo "log and pow differ between the C libraries: here $here_libm, there $there_libm"
  perl tests/windows/compare_values.pl "$values" build/host_values.txt 1e-12
fi
