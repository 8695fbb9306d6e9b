# A table of rows for the scripts' own tests, sourced by each *_test.sh:
# `row NAME EXPECTED-STATUS ARGS...` runs "$check" with ARGS and counts the
# row passed when it exits with EXPECTED-STATUS; `rows_end` prints the
# counts ("N passed, N failed") and returns non-zero when a row failed.
passed=0 failed=0
row() {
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
rows_end() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
