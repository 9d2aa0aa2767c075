#!/usr/bin/env bash
# libportkit buffer benchmark: ours against the C library's equivalent, with their ratio.
#   bench/portkit-buffer.sh [iterations]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -x "$build/bin/portkit_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target portkit_bench -j6
fi
exec "$build/bin/portkit_bench" buffer "${1:-2000000}"
