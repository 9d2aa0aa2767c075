#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   SANITIZE=address,undefined ./test.sh   sanitizer build of the same tests (build-asan/)
#   SANITIZE=thread ./test.sh              ThreadSanitizer build, tests labelled tsan (build-tsan/)
#   FUZZ=1 ./test.sh                       clang libFuzzer build of the fuzz targets (build-fuzz/),
#                                          each run over its seed corpus (scripts/fuzz.sh fuzzes them)
#   extra arguments go to ctest, e.g. ./test.sh -L proxy
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

jobs=$(nproc)
build=build
cmake_args=(-G Ninja)
ctest_args=()
build_target=()
if [ -n "${FUZZ:-}" ]; then
  build=build-fuzz
  export CC=clang CXX=clang++
  cmake_args+=(-DFUZZ=ON)
  build_target=(--target fuzz_all)
  ctest_args+=(-L fuzz)
elif [ -n "${SANITIZE:-}" ]; then
  case "$SANITIZE" in
    thread) build=build-tsan; ctest_args+=(-L tsan) ;;
    *) build=build-asan; ctest_args+=(-LE 'e2e|bench') ;;
  esac
  cmake_args+=(-DSANITIZE="$SANITIZE")
fi

cmake -S . -B "$build" "${cmake_args[@]}"
cmake --build "$build" -j "$jobs" "${build_target[@]}"
cd "$build"
ctest --output-on-failure -j "$jobs" "${ctest_args[@]}" "$@"
