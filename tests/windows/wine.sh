#!/bin/sh
# Runs a Windows program under wine, as the emulator of the cross builds'
# tests: quietly, without windows or dialogs, in a prefix of the build tree.
#
#   wine.sh PROGRAM.exe [ARGUMENTS...]
#   wine.sh --init PROGRAM.exe  (makes the prefix before the tests share it)
#
# WINEPREFIX defaults to wineprefix/ in the build tree that holds PROGRAM
# (the nearest directory above it with a CMakeCache.txt). DLLs are found
# next to PROGRAM and on WINEPATH. A 32-bit program that no 32-bit wine can
# run is not run: that is said on standard output and the exit status is 77,
# which the tests take as skipped.
set -eu

init=
if [ "$1" = --init ]; then
  init=1
  shift
fi
program=$1
shift
case $program in /*) ;; *) program=$PWD/$program ;; esac

if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(dirname "$program")
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do
    dir=$(dirname "$dir")
  done
  [ "$dir" = / ] && dir=$(dirname "$program")
  WINEPREFIX=$dir/wineprefix
fi
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installer on first start, no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if ! command -v wine >/dev/null 2>&1; then
  echo "wine.sh: wine is not installed: cannot run $program" >&2
  exit 1
fi

# The machine field of the PE header: 0x14c for i386, 0x8664 for x86-64.
# Debian's wine runs 32-bit programs with its 32-bit loader, a 32-bit Linux
# program itself.
pe=$(od -An -tu4 -j60 -N4 "$program" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$program" | tr -d ' ')
if [ "$machine" = 014c ] && [ -x /usr/lib/wine/wine64 ]; then
  why=
  if [ ! -x /usr/lib/wine/wine ]; then
    why="32-bit wine (Debian's wine32:i386) is not installed"
  elif ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    why="this kernel does not run 32-bit x86 programs, 32-bit wine among them"
  fi
  if [ -n "$why" ]; then
    echo "SKIPPED: $(basename "$program") is a 32-bit program and $why."
    exit 77
  fi
fi

# A prefix made by a wine of other architectures (one made before wine32
# was installed, say) fails to load kernel32.dll: --init makes it anew
# whenever the installed loaders or wine's version differ from its own.
if [ -n "$init" ]; then
  stamp="$(wine --version) loaders:$(cd /usr/lib/wine 2>/dev/null &&
    ls wine wine64 2>/dev/null | tr '\n' ' ')"
  # Only a prefix of ours: one with our stamp, or the build tree's own.
  ours=
  [ -f "$WINEPREFIX/.arvel-wine" ] && ours=1
  case $WINEPREFIX in
    */wineprefix) [ -f "$(dirname "$WINEPREFIX")/CMakeCache.txt" ] && ours=1 ;;
  esac
  if [ -n "$ours" ] && [ -d "$WINEPREFIX" ] &&
     [ "$(cat "$WINEPREFIX/.arvel-wine" 2>/dev/null)" != "$stamp" ]; then
    echo "wine changed since the prefix was made ($stamp): making it anew"
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$WINEPREFIX"
  echo "wine prefix $WINEPREFIX"
  wine wineboot --init || exit 1
  echo "$stamp" > "$WINEPREFIX/.arvel-wine"
  exit 0
fi
mkdir -p "$WINEPREFIX"
exec wine "$program" "$@"
