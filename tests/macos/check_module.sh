#!/bin/sh
# Checks a macOS build of the plug-in from its Mach-O file, with LLVM's
# tools, for what MATLAB needs to load it and what the module must not
# take from the process:
# - a bundle of the architecture its name says (.mexmaci64 x86-64,
#   .mexmaca64 arm64), for macOS 11.0 at the oldest (arm64: 11.0 or 12.0),
#   linked in the two-level namespace with every symbol bound (NOUNDEFS);
# - it loads @rpath/libmex.dylib, @rpath/libmx.dylib and @rpath/libmat.dylib
#   (compatibility and current version 0.0.0, as MATLAB's) and
#   /usr/lib/libSystem.B.dylib, and nothing else: no C++ runtime library,
#   its own is linked in; it has no rpath of its own;
# - it exports _mexFunction alone, and binds nothing weakly;
# - every symbol it imports is bound to one of those libraries, the host's
#   mex* and mx* functions to libmex and libmx, log, pow and sin to
#   libSystem;
# - no fused multiply-add instruction: the build's -ffp-contract=off
#   reached the compiler;
# - on arm64 a code signature (ad hoc), whose code directory holds the
#   SHA-256 of every page of the file up to the signature.
#
#   check_module.sh OBJDUMP NM OTOOL MODULE
set -eu
objdump=$1
nm=$2
otool=$3
module=$4
status=0
fail() {
  echo "FAIL: $module: $*"
  status=1
}

case $module in
*.mexmaci64) arch=X86_64 minos="11.0" ;;
*.mexmaca64) arch=ARM64 minos="11.0 12.0" ;;
*) echo "FAIL: $module: neither .mexmaci64 nor .mexmaca64"; exit 1 ;;
esac

headers=$("$objdump" --macho --private-headers "$module")

# magic cputype cpusubtype caps filetype ncmds sizeofcmds flags...
set -- $(printf '%s\n' "$headers" | awk '/^ *magic +cputype/ { getline; print; exit }')
[ "$2" = "$arch" ] || fail "cputype $2, not $arch"
[ "$5" = BUNDLE ] || fail "file type $5, not BUNDLE"
shift 7
flags=" $* "
for flag in NOUNDEFS DYLDLINK TWOLEVEL; do
  case $flags in *" $flag "*) ;; *) fail "header flags$flags lack $flag" ;; esac
done

# Load commands, one line each: "LC_NAME key=value ...".
commands=$(printf '%s\n' "$headers" | awk '
  /^Load command/ { if (line) print line; line = ""; next }
  $1 == "cmd" { line = $2; next }
  line && NF >= 2 && $1 ~ /^[a-z_]+$/ { line = line " " $1 "=" $2 }
  END { if (line) print line }')
build=$(printf '%s\n' "$commands" | grep '^LC_BUILD_VERSION ' || true)
case " $build " in
*" platform=macos "*) ;;
*) fail "no LC_BUILD_VERSION for macOS: $build" ;;
esac
found_minos=$(printf '%s\n' "$build" | sed -n 's/.* minos=\([^ ]*\).*/\1/p')
case " $minos " in
*" $found_minos "*) ;;
*) fail "minimum macOS $found_minos, not $minos" ;;
esac
if printf '%s\n' "$commands" | grep -q '^LC_RPATH'; then
  fail "has an rpath: $(printf '%s\n' "$commands" | grep '^LC_RPATH' | tr '\n' ' ')"
fi

# Libraries: every load command of a dylib, with its versions.
libraries=$("$otool" -L "$module" | sed -n 's/^[[:space:]]\{1,\}//p')
expected="/usr/lib/libSystem.B.dylib
@rpath/libmat.dylib (compatibility version 0.0.0, current version 0.0.0)
@rpath/libmex.dylib (compatibility version 0.0.0, current version 0.0.0)
@rpath/libmx.dylib (compatibility version 0.0.0, current version 0.0.0)"
found=$(printf '%s\n' "$libraries" |
  sed 's|^\(/usr/lib/libSystem\.B\.dylib\) (.*|\1|' | LC_ALL=C sort)
if [ "$found" != "$expected" ]; then
  fail "loads other libraries than libmex, libmx, libmat and libSystem:"
  printf '%s\n' "$libraries" | sed 's/^/  /'
fi

exports=$("$objdump" --macho --exports-trie "$module" |
  awk 'table { print $NF } /^Exports trie:/ { table = 1 }')
[ "$exports" = _mexFunction ] || fail "exports: $(echo $exports), not _mexFunction alone"

# llvm-nm -m: "(section) external NAME", "(undefined) external NAME (from LIB)".
symbols=$("$nm" -m "$module")
defined=$(printf '%s\n' "$symbols" |
  awk '$0 !~ /\(undefined\)/ && / external / && !/non-external/ { print $NF }')
[ "$defined" = _mexFunction ] || fail "external definitions: $(echo $defined)"
undefined=$(printf '%s\n' "$symbols" | awk '/\(undefined\)/ {
  from = "none"
  if (match($0, /\(from [^)]*\)/)) from = substr($0, RSTART + 6, RLENGTH - 7)
  for (i = 1; i <= NF; i++) if ($i == "external") name = $(i + 1)
  print name, from }')
wrong=$(printf '%s\n' "$undefined" | awk '
  $2 !~ /^(libSystem|libmex|libmx)$/ ||
  ($1 ~ /^_mex/ && $2 != "libmex") || ($1 ~ /^_mx/ && $2 != "libmx")')
[ -z "$wrong" ] || fail "symbols from elsewhere: $(echo $wrong)"

# Binding: what dyld binds, eagerly or lazily, and to which library.
binds=$( { "$objdump" --macho --bind "$module" | awk 'table { print $NF, $(NF - 1) } /^segment/ { table = 1 }'
           "$objdump" --macho --lazy-bind "$module" | awk 'table { print $NF, $(NF - 1) } /^segment/ { table = 1 }'; })
wrong=$(printf '%s\n' "$binds" | awk '$2 !~ /^(libSystem|libmex|libmx)$/')
[ -z "$wrong" ] || fail "bound elsewhere than to libSystem, libmex, libmx: $(echo $wrong)"
for f in _log _pow _sin; do
  printf '%s\n' "$binds" | grep -qx "$f libSystem" || fail "$f is not bound to libSystem"
done
weak=$("$objdump" --macho --weak-bind "$module" | awk 'table { print $NF } /^segment/ { table = 1 }')
[ -z "$weak" ] || fail "binds weakly: $(echo $weak)"

fma=$("$objdump" -d "$module" | grep -cE '[[:space:]](v?fn?m(add|sub)[a-z0-9]*|fml[as])[[:space:]]' || true)
[ "$fma" -eq 0 ] || fail "$fma fused multiply-add instructions"

# The code signature: a SuperBlob (big-endian) at dataoff, whose code
# directory (slot 0) holds one hash per page of the file up to dataoff.
signature=$(printf '%s\n' "$commands" | grep '^LC_CODE_SIGNATURE ' || true)
if [ -z "$signature" ]; then
  [ "$arch" != ARM64 ] || fail "no code signature (arm64 runs signed code only)"
  signed=none
else
  dataoff=$(printf '%s\n' "$signature" | sed -n 's/.* dataoff=\([0-9]*\).*/\1/p')
  u32() { od -An -tu1 -j "$1" -N 4 "$module" | awk '{ printf "%.0f\n", ((($1 * 256) + $2) * 256 + $3) * 256 + $4 }'; }
  u8() { od -An -tu1 -j "$1" -N 1 "$module" | tr -d ' '; }
  cd=
  signed=invalid
  if [ "$(u32 "$dataoff")" -eq 4208856256 ]; then  # 0xfade0cc0
    i=0
    count=$(u32 $((dataoff + 8)))
    while [ "$i" -lt "$count" ]; do
      if [ "$(u32 $((dataoff + 12 + 8 * i)))" -eq 0 ]; then
        cd=$((dataoff + $(u32 $((dataoff + 16 + 8 * i)))))
      fi
      i=$((i + 1))
    done
  fi
  if [ -z "$cd" ] || [ "$(u32 "$cd")" -ne 4208856066 ]; then  # 0xfade0c02
    fail "no code directory in the signature at $dataoff"
  else
    cs_flags=$(u32 $((cd + 12)))
    hashes=$((cd + $(u32 $((cd + 16)))))
    slots=$(u32 $((cd + 28)))
    limit=$(u32 $((cd + 32)))
    page=$((1 << $(u8 $((cd + 39)))))
    [ $((cs_flags & 2)) -ne 0 ] || fail "signature flags $cs_flags: not ad hoc"
    [ "$(u8 $((cd + 36)))" -eq 32 ] && [ "$(u8 $((cd + 37)))" -eq 2 ] ||
      fail "code directory hashes are not SHA-256"
    [ "$limit" -eq "$dataoff" ] || fail "signature covers $limit bytes, not $dataoff"
    [ "$slots" -eq $(((limit + page - 1) / page)) ] ||
      fail "$slots page hashes for $limit bytes"
    i=0
    bad=0
    while [ "$i" -lt "$slots" ]; do
      length=$((limit - i * page))
      [ "$length" -le "$page" ] || length=$page
      actual=$(dd if="$module" bs="$page" skip="$i" count=1 2>/dev/null |
               head -c "$length" | sha256sum | cut -c1-64)
      recorded=$(od -An -v -tx1 -j $((hashes + 32 * i)) -N 32 "$module" | tr -d ' \n')
      [ "$actual" = "$recorded" ] || bad=$((bad + 1))
      i=$((i + 1))
    done
    [ "$bad" -eq 0 ] || fail "$bad of $slots page hashes do not match the file"
    signed="ad hoc, $slots pages of $page bytes hashed"
  fi
fi

echo "$module: $arch bundle for macOS $found_minos; exports $(echo $exports)"
echo "$module: loads $(printf '%s\n' "$libraries" | sed 's/ (.*//' | tr '\n' ' ')"
echo "$module: $(printf '%s\n' "$undefined" | wc -l) imported symbols, log, pow, sin from libSystem; signature: $signed"
exit $status
