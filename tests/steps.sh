# The reporting of the cross tests' scripts (tests/windows/run.sh,
# tests/macos/run.sh): PASS, FAIL and NOT RUN lines, kept for a closing
# summary, and steps run quietly into logs in $log. Sourced, not run.
failures=0
summary=
note() { summary="$summary$1
"; }
pass() { echo "PASS: $1"; note "PASS     $1"; }
fail() { echo "FAIL: $1"; note "FAIL     $1"; failures=$((failures + 1)); }
notrun() { echo "NOT RUN: $1"; note "NOT RUN  $1"; }

# Runs a step quietly into a log; prints the log's tail when it fails.
step() {
  what=$1
  shift
  file=$log/$(echo "$what" | tr ' /' '__').log
  echo "== $what"
  if "$@" >"$file" 2>&1; then
    return 0
  fi
  tail -n 40 "$file"
  echo "(full log: $file)"
  return 1
}

have() { command -v "$1" >/dev/null 2>&1; }
