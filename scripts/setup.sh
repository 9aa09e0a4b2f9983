#!/bin/bash
# Installs the Debian packages that are missing, from Debian's archive.
#   bash scripts/setup.sh demo   what the Octave demo needs
#   bash scripts/setup.sh test   what every test needs
#   bash scripts/setup.sh compare   what the comparison with other tools needs
#   bash scripts/setup.sh linux  what the Linux build's own tests need
# With ARVEL_SETUP_DRY_RUN=1 it installs nothing: apt-get only simulates the
# installation of the whole set, which fails where a name is unknown.
# Works on Debian 12 (bookworm) and 13 (trixie).
set -euo pipefail

# "a|b": any of them will do; if none is installed, the first that apt
# knows is.
demo=(cmake make g++ libnanoflann-dev octave "octave-dev|liboctave-dev"
      "gnuplot-nox|gnuplot-qt|gnuplot-x11")
linux=("${demo[@]}" libgtest-dev python3)
test=("${linux[@]}" clang "libclang-rt-dev|libclang-rt-14-dev" g++-multilib
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
      binutils-mingw-w64-i686 wine wine64 qemu-user debootstrap lld llvm
      npm python3-unicorn)
compare=("${demo[@]}" python3-scipy python3-sklearn r-cran-fnn)

set=${1:-test}
case "$set" in
  demo) wanted=("${demo[@]}") ;;
  linux) wanted=("${linux[@]}") ;;
  test) wanted=("${test[@]}") ;;
  compare) wanted=("${compare[@]}") ;;
  *) echo "usage: $0 demo|linux|test|compare" >&2; exit 2 ;;
esac
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

missing=()
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" ||
    # npm also comes with Node.js builds of other origins.
    { [ "$1" = npm ] && command -v npm > /dev/null; }
}
# Read whole before matching: grep -q would close the pipe at its first
# match, and with pipefail apt-cache's broken pipe would say "unknown".
known() {
  local policy
  policy=$(LC_ALL=C apt-cache policy "$1" 2>/dev/null)
  [[ $policy == *"Candidate: "[!\(]* ]]
}
dry=${ARVEL_SETUP_DRY_RUN:-}
for p in "${wanted[@]}"; do
  IFS='|' read -ra alternatives <<< "$p"
  found=
  for a in "${alternatives[@]}"; do
    if [ -z "$dry" ] && installed "$a"; then found=1; break; fi
  done
  [ -n "$found" ] || missing+=("$p")
done
# The test set also takes Debian's 32-bit wine (wine32:i386), for the host
# tests of Arvel.mexw32, wherever the kernel runs 32-bit x86 programs: the
# 32-bit dynamic loader (from g++-multilib) is one. Where it cannot be
# installed, the tests that need it say so: the rest still run.
wine32() {
  [ "$set" = test ] && ! installed wine32:i386 || return 0
  if ! /lib/ld-linux.so.2 --help > /dev/null 2>&1; then
    echo "== not installing wine32:i386: the 32-bit x86 loader does not run" \
         "here (no g++-multilib, or a kernel without 32-bit programs)"
    return 0
  fi
  if [ -n "$dry" ]; then
    echo "== would add the i386 architecture and install wine32:i386"
    return 0
  fi
  echo "== installing wine32:i386"
  local added=
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386 && added=1
  fi
  if $sudo apt-get update -q &&
     DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q wine32:i386; then
    return 0
  fi
  echo "== wine32:i386 could not be installed: the host tests of Arvel.mexw32 will say NOT RUN"
  [ -z "$added" ] || $sudo dpkg --remove-architecture i386 2> /dev/null || true
  [ -z "$added" ] || $sudo apt-get update -q > /dev/null 2>&1 || true
  return 0
}
if ((${#missing[@]})); then
  $sudo apt-get update -q
  names=()
  for p in "${missing[@]}"; do
    IFS='|' read -ra alternatives <<< "$p"
    name=${alternatives[0]}
    for a in "${alternatives[@]}"; do
      if known "$a"; then name=$a; break; fi
    done
    names+=("$name")
  done
  if [ -n "$dry" ]; then
    echo "== would install: ${names[*]}"
    apt-get install -s -q "${names[@]}" > /dev/null
  else
    echo "== installing: ${names[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${names[@]}"
  fi
fi
wine32
