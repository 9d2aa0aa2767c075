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
