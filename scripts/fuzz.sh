#!/usr/bin/env bash
# Time-boxed coverage-guided fuzzing of every fuzz target (by hand, never in CI).
#   scripts/fuzz.sh [minutes] [target...]
# Builds the targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, then runs each until it has used
# the given CPU minutes (default 10; at most three times as long in wall-clock
# time on a busy machine), at low priority, FUZZ_JOBS at once (default 4),
# each from a working copy of its seed corpus that later runs go on from.
# Prints per target the executions per second, the edges covered, the CPU
# minutes used and the findings (crash, leak, time-out and out-of-memory
# inputs, kept in build-fuzz/fuzz-findings/<target>/). A target stops at its
# first finding.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
shift || true
budget=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print (s < 1 ? 1 : s) }')
jobs=${FUZZ_JOBS:-4}
build="build-fuzz"

scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DFUZZ=ON >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-6}" --target fuzz_all

work=$build/fuzz-work
findings=$build/fuzz-findings
mkdir -p "$work" "$findings"

targets=()
declare -A corpus
while read -r name dir; do
  [ -n "$name" ] || continue
  corpus[$name]=$dir
  targets+=("$name")
done <"$build/fuzz-targets.txt"
if [ $# -gt 0 ]; then targets=("$@"); fi

# Leaks of the XML library itself are not findings of ours.
export LSAN_OPTIONS="suppressions=$PWD/tests/support/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Targets whose entry reads or writes files do so in memory where possible.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

found() { find "$findings/$1" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l; }

# Runs one target until its CPU budget is spent, it finds something, or three
# times the budget has passed. Totals go to <target>.stats: CPU seconds,
# executions, wall seconds.
run_one() {
  local name=$1 dir=$2
  local live=$work/$name out=$findings/$name
  mkdir -p "$live" "$out"
  cp -n "$dir"/* "$live"/ 2>/dev/null || true
  : >"$work/$name.log"
  local cpu=0 execs=0 wall=0 start=$SECONDS
  while [ "$(awk -v c="$cpu" -v b="$budget" 'BEGIN { print (c < b) }')" = 1 ] &&
        [ "$(found "$name")" -eq 0 ] && [ $((SECONDS - start)) -lt $((3 * budget)) ]; do
    local left
    left=$(awk -v c="$cpu" -v b="$budget" 'BEGIN { l = int(b - c); print (l < 10 ? 10 : l) }')
    local t0=$SECONDS TIMEFORMAT='%U %S'
    # -timeout: an input that runs longer than 10 s is a hang finding.
    { time nice -n 19 "$build/bin/fuzz_$name" "$live" -max_total_time="$left" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" -close_fd_mask=3 \
        >>"$work/$name.log" 2>&1 || true; } 2>"$work/$name.cpu"
    cpu=$(awk -v c="$cpu" '{ printf "%.1f", c + $1 + $2 }' "$work/$name.cpu")
    execs=$((execs + $(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -1 || echo 0)))
    wall=$((wall + SECONDS - t0))
  done
  echo "$cpu $execs $wall" >"$work/$name.stats"
}

running=0
for t in "${targets[@]}"; do
  [ -n "${corpus[$t]:-}" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  echo "fuzz: $t for $minutes CPU minutes"
  run_one "$t" "${corpus[$t]}" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

printf '%-22s %10s %8s %8s  %s\n' target exec/s edges cpu-min findings
for t in "${targets[@]}"; do
  read -r cpu execs wall <"$work/$t.stats" || { cpu=0; execs=0; wall=0; }
  edges=$(grep -o 'cov: [0-9]*' "$work/$t.log" | tail -1 | cut -d' ' -f2)
  n=$(found "$t")
  printf '%-22s %10s %8s %8s  %s\n' "$t" "$(awk -v e="$execs" -v w="$wall" 'BEGIN { printf "%d", (w > 0 ? e / w : 0) }')" \
    "${edges:-?}" "$(awk -v c="$cpu" 'BEGIN { printf "%.1f", c / 60 }')" \
    "$n$( [ "$n" -gt 0 ] && echo " (see $findings/$t)")"
done
