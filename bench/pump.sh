#!/usr/bin/env bash
# Throughput of the plug-in's pump: a 1 GiB response body moved from a backend
# to a client over loopback through one exchange, against the same bytes moved
# by socat between the same two ends in the same run. Prints both rates and the
# ratio (target: at least 0.9; the pump copies nothing between its rings).
#   bench/pump.sh [MiB] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target pump_bench -j6
"$build/bin/pump_bench" "${1:-1024}" "${2:-3}"
