#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   SANITIZE=address,undefined ./test.sh   sanitizer build of the same tests (build-asan/)
#   SANITIZE=thread ./test.sh              ThreadSanitizer build, tests labelled tsan (build-tsan/)
#   extra arguments go to ctest, e.g. ./test.sh -L proxy
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

jobs=$(nproc)
build=build
cmake_args=(-G Ninja)
ctest_args=()
if [ -n "${SANITIZE:-}" ]; then
  case "$SANITIZE" in
    thread) build=build-tsan; ctest_args+=(-L tsan) ;;
    *) build=build-asan; ctest_args+=(-LE 'e2e|bench') ;;
  esac
  cmake_args+=(-DSANITIZE="$SANITIZE")
fi

cmake -S . -B "$build" "${cmake_args[@]}"
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" "${ctest_args[@]}" "$@"
