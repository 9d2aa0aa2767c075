# bench/lib.sh - the preamble every benchmark shares. Source it first:
#   . "$(dirname "$0")/lib.sh"
# Sets BENCH_ROOT (the source tree), BENCH_BUILD (BUILD_DIR, else build/ of the tree; absolute),
# BENCH_WORK (this run's scratch directory, removed at exit) and JDK. Processes handed to
# bench_track are stopped at exit (SIGTERM, then waited for), also when the script fails.
# shellcheck shell=bash disable=SC2034
set -euo pipefail
BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD=$(realpath -m "${BUILD_DIR:-$BENCH_ROOT/build}")
JDK=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
BENCH_WORK=$(mktemp -d "${TMPDIR:-/tmp}/kx-bench.XXXXXX")
bench_pids=()

bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${bench_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$BENCH_WORK"
}
trap bench_cleanup EXIT

# bench_track PID...: stop these processes at exit.
bench_track() { bench_pids+=("$@"); }

# bench_build TARGET...: installs what is missing, configures BENCH_BUILD and builds the targets.
bench_build() {
  "$BENCH_ROOT/scripts/install-deps.sh" >/dev/null
  cmake -S "$BENCH_ROOT" -B "$BENCH_BUILD" -G Ninja >/dev/null
  cmake --build "$BENCH_BUILD" --target "$@" -j6 >/dev/null
}

# bench_need_files FILE...: stops with "build first" when one is missing.
bench_need_files() {
  local f
  for f in "$@"; do
    [ -e "$f" ] || { echo "bench: $f is missing; build first (cmake --build build)" >&2; exit 1; }
  done
}

# bench_need_tools TOOL...: stops when a tool is not installed.
bench_need_tools() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "bench: needs $t (scripts/install-deps.sh)" >&2; exit 1; }
  done
}

# bench_free_port: a port free on 127.0.0.1 now.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# bench_await_port PORT: waits up to 10 s until something listens on PORT; stops otherwise.
bench_await_port() {
  local _
  for _ in $(seq 1 200); do
    ss -ltn "sport = :$1" | grep -q LISTEN && return 0
    sleep 0.05
  done
  echo "bench: nothing listens on port $1" >&2
  exit 1
}

# bench_ratio A B: A/B with two decimals (0.00 when B is 0 or empty).
bench_ratio() {
  awk -v a="${1:-0}" -v b="${2:-0}" 'BEGIN { printf "%.2f\n", (b > 0 ? a / b : 0) }'
}

# bench_cpus: sets BENCH_FRONT_CPUS (4 CPUs for the servers measured), BENCH_BACKEND_CPUS and
# BENCH_CLIENT_CPUS (wrk), apart where the machine has 10 CPUs or more, shared otherwise.
bench_cpus() {
  local n
  n=$(nproc)
  if [ "$n" -ge 10 ]; then
    BENCH_FRONT_CPUS=0-3 BENCH_BACKEND_CPUS=4-5 BENCH_CLIENT_CPUS=6-9
  else
    echo "bench: only $n CPUs; servers, backend and wrk share them" >&2
    BENCH_FRONT_CPUS=0-$((n - 1)) BENCH_BACKEND_CPUS=0-$((n - 1)) BENCH_CLIENT_CPUS=0-$((n - 1))
  fi
}

# bench_pids_of PID: PID and its children (nginx's workers), one per line.
bench_pids_of() {
  echo "$1"
  pgrep -P "$1" || true
}

# bench_snap PID...: "ticks voluntary" for these processes: CPU clock ticks (user and system)
# and voluntary context switches, summed over every thread, from /proc.
bench_snap() {
  local p t=0 v=0 ut st a s
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    read -r ut st < <(awk '{print $14, $15}' "/proc/$p/stat")
    t=$((t + ut + st))
    for s in /proc/"$p"/task/*/status; do
      a=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$s" 2>/dev/null || echo 0)
      v=$((v + ${a:-0}))
    done
  done
  echo "$t $v"
}

# bench_wrk_measured CPUS URL CONNS SECS PID...: runs wrk against URL and prints one line
# "requests/s p99_ms cpu_us_per_request voluntary_switches_per_request errors" for the given
# server processes (errors: 0, or the count of non-2xx answers and socket errors).
bench_wrk_measured() {
  local cpus=$1 url=$2 conns=$3 secs=$4 out t0 v0 t1 v1
  shift 4
  read -r t0 v0 < <(bench_snap "$@")
  out=$(taskset -c "$cpus" wrk -t4 -c"$conns" -d"$secs"s --latency "$url" 2>&1)
  read -r t1 v1 < <(bench_snap "$@")
  awk -v dt=$((t1 - t0)) -v dv=$((v1 - v0)) -v hz="$(getconf CLK_TCK)" '
    /requests in/ { req = $1 }
    /^Requests\/sec/ { rps = $2 }
    /Non-2xx/ { err += $NF }
    /Socket errors/ { gsub(/,/, ""); err += $4 + $6 + $8 + $10 }
    $1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) }
                  else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } p99 = v }
    END { if (req == 0) req = 1
          printf "%.0f %.2f %.2f %.3f %d\n", rps, p99, dt * 1e6 / hz / req, dv / req, err }' <<<"$out"
}

# bench_median: the median of the numbers on standard input (one per line or blank-separated).
bench_median() {
  tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print 0;
    else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# bench_alloc_env FILE: the environment (for env) that preloads the allocation counter into a
# server and keeps its counts in FILE; empty when the counter is not built (sanitizer builds).
bench_alloc_env() {
  local lib="$BENCH_BUILD/lib/libkx_alloccount.so"
  [ -e "$lib" ] && echo "LD_PRELOAD=$lib KX_ALLOCCOUNT_FILE=$1"
}

# bench_alloc_total FILE: the heap allocations counted so far in FILE (0 when it is missing).
bench_alloc_total() {
  python3 - "$1" <<'PY'
import os, struct, sys
path = sys.argv[1]
if not os.path.exists(path):
    print(0); sys.exit()
data = open(path, "rb").read()
print(sum(struct.unpack_from("<Q", data, off)[0] for off in range(0, len(data) - 7, 64)))
PY
}

# bench_allocs_per_request CPUS URL CONNS SECS FILE: runs wrk against a server started with
# bench_alloc_env FILE and prints the heap allocations per request during the run.
bench_allocs_per_request() {
  local a0 a1 out
  a0=$(bench_alloc_total "$5")
  out=$(taskset -c "$1" wrk -t4 -c"$3" -d"$4"s "$2" 2>&1)
  a1=$(bench_alloc_total "$5")
  awk -v da=$((a1 - a0)) '/requests in/ { req = $1 } END { printf "%.1f\n", (req > 0 ? da / req : 0) }' <<<"$out"
}
