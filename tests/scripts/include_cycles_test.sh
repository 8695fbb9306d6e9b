#!/usr/bin/env bash
# The include-cycle check must be able to fail: each row runs it on a small
# folder of headers and expects its exit status.
set -u
top="$1"
here="$top/tests/scripts/include_cycles"
check="$top/scripts/include-cycles.py"
passed=0 failed=0
row() {  # row NAME EXPECTED-STATUS ARGS...
  local name="$1" want="$2"
  shift 2
  local out got
  out="$("$check" "$@" 2>&1)"
  got=$?
  if [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name: exit $got, expected $want"
    printf '%s\n' "$out" | sed 's/^/    /'
  fi
}
f=tests/scripts/include_cycles
row "a folder without a cycle passes" 0 $f/clean
row "a cycle through a source file fails" 1 $f/knot
row "a known cycle, shrunk since it was listed, passes" 0 --known "$here/known" $f/knot
row "a known cycle grown by one unit fails" 1 --known "$here/known" $f/grown
row "a misspelt folder fails" 1 $f/clen
row "a misspelt folder fails with a known list too" 1 --known "$here/known" $f/clen
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
