#!/usr/bin/env bash
# Runs portkit_bench KIND [iterations], building it first when missing.
set -euo pipefail
kind=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -x "$build/bin/portkit_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target portkit_bench -j6
fi
exec "$build/bin/portkit_bench" "$kind" "${2:-10000000}"
