#!/usr/bin/env bash
# The include-cycle check must be able to fail: each row runs it on a small
# folder of headers and expects its exit status.
set -u
top="$1"
here="$top/tests/scripts/include_cycles"
check="$top/scripts/include-cycles.py"
source "$top/tests/scripts/rows.sh"
f=tests/scripts/include_cycles
row "a folder without a cycle passes" 0 $f/clean
row "a cycle through a source file fails" 1 $f/knot
row "a known cycle, shrunk since it was listed, passes" 0 --known "$here/known" $f/knot
row "a known cycle grown by one unit fails" 1 --known "$here/known" $f/grown
row "a misspelt folder fails" 1 $f/clen
row "a misspelt folder fails with a known list too" 1 --known "$here/known" $f/clen
rows_end
