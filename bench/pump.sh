#!/usr/bin/env bash
# Throughput of the plug-in's pump: a 1 GiB response body moved from a backend
# to a client over loopback through one exchange, against the same bytes moved
# by socat between the same two ends in the same run. Prints both rates and the
# ratio (target: at least 0.9; the pump copies nothing between its rings).
#   bench/pump.sh [MiB] [rounds]
. "$(dirname "$0")/lib.sh"
bench_build pump_bench
"$BENCH_BUILD/bin/pump_bench" "${1:-1024}" "${2:-3}"
