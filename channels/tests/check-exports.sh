#!/usr/bin/env bash
# check-exports.sh LIBRARY EXPECTED - the library's dynamic symbol table holds exactly the names
# listed in EXPECTED (one a line, '#' lines ignored): the JNI natives and JNI_OnLoad, no more.
set -euo pipefail
lib=$1 expected=$2
got=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sort)
want=$(grep -v '^#' "$expected" | sed '/^$/d' | sort)
if [ "$got" != "$want" ]; then
  echo "exported symbols differ from $expected (< exported, > expected):"
  diff <(echo "$got") <(echo "$want") || true
  exit 1
fi
echo "liborvel exports $(echo "$got" | wc -l) symbols, as expected"
