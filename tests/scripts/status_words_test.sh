#!/usr/bin/env bash
# The check of the room's wire words must be able to fail: each row runs it
# on a small folder and expects its exit status.
set -u
top="$1"
cd "$top" || exit 1
check="scripts/status-words.py"
source "$top/tests/scripts/rows.sh"
f=tests/scripts/status_words
row "aliases and look-alike values pass" 0 $f/clean
row "a member's bit as a constexpr in a namespace is refused" 1 $f/constexpr
row "a member's bit as a macro is refused" 1 $f/define
row "room status word bits as enumerators are refused" 1 $f/enum
row "the other-mode channel as a class constant is refused" 1 $f/channel
row "an OR of members' bits is refused" 1 $f/mask
row "a definition on the allowed list passes" 0 --allowed $f/allowed $f/constexpr
row "the allowed list lets only its own name through" 1 --allowed $f/allowed $f/constexpr $f/define
row "a misspelt folder fails" 1 $f/clen
rows_end
