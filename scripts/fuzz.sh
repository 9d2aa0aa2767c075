#!/usr/bin/env bash
# Time-boxed coverage-guided fuzzing of every fuzz target (by hand, never in CI).
#   scripts/fuzz.sh [minutes] [target...]
# Builds the targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, runs each for the given minutes
# (default 10) at low priority, FUZZ_JOBS at once (default 4), each from a
# working copy of its seed corpus, and prints per target the executions per
# second, the edges covered and the findings (crash, leak, time-out and
# out-of-memory inputs, kept in build-fuzz/fuzz-findings/<target>/).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
shift || true
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print (s < 1 ? 1 : s) }')
jobs=${FUZZ_JOBS:-4}
build=build-fuzz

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

run_one() {
  local name=$1 dir=$2
  local live=$work/$name out=$findings/$name
  mkdir -p "$live" "$out"
  cp -n "$dir"/* "$live"/ 2>/dev/null || true
  # -timeout: an input that runs longer is a hang finding. The CPU time
  # (user + system seconds) goes to <target>.cpu.
  local TIMEFORMAT='%U %S'
  { time nice -n 19 "$build/bin/fuzz_$name" "$live" -max_total_time=$seconds -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" -close_fd_mask=3 \
      >"$work/$name.log" 2>&1 || true; } 2>"$work/$name.cpu"
}

running=0
for t in "${targets[@]}"; do
  [ -n "${corpus[$t]:-}" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  echo "fuzz: $t for $minutes min"
  run_one "$t" "${corpus[$t]}" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

printf '%-22s %12s %8s %9s  %s\n' target exec/s edges cpu-min findings
for t in "${targets[@]}"; do
  log=$work/$t.log
  eps=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  cpu=$(awk '{printf "%.1f", ($1 + $2) / 60}' "$work/$t.cpu" 2>/dev/null || echo '?')
  found=$(find "$findings/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-22s %12s %8s %9s  %s\n' "$t" "${eps:-?}" "${edges:-?}" "$cpu" \
    "$found$( [ "$found" -gt 0 ] && echo " (see $findings/$t)")"
done
