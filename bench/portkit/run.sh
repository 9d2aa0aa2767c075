#!/usr/bin/env bash
# Runs portkit_bench KIND [iterations], building it first when missing.
. "$(dirname "$0")/../lib.sh"
kind=$1
[ -x "$BENCH_BUILD/bin/portkit_bench" ] || bench_build portkit_bench
"$BENCH_BUILD/bin/portkit_bench" "$kind" "${2:-10000000}"
