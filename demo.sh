#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on loopback until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/bin/tesvadd ]; then
  echo "demo: the server launcher is not built yet; nothing to run" >&2
  exit 1
fi
exec scripts/demo-run.sh
