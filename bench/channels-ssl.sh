#!/usr/bin/env bash
# channels-ssl.sh [SECONDS] - SSL handshake rate of liborvel's server channel against NSS selfserv.
# Ours: a Java server looping on acceptNativeAll, one reading thread per connection, close() at
# the peer's end. The peer: selfserv on the same database and nickname. openssl s_time (SECONDS
# each, default 5) gives connections per second for each server, new handshakes (-new) and
# resumed TLS 1.2 sessions (-reuse -tls1_2, the server session cache), plus each server's CPU
# time per connection (less moved by the machine's noise). Prints the four rates and the ratios
# ours/selfserv for new (target >= 0.8) and resumed handshakes, and resumed/new for each (target
# for ours >= 3).
# Needs a build: cmake -S . -B build -G Ninja && cmake --build build (BUILD_DIR to override).
. "$(dirname "$0")/lib.sh"
here=$BENCH_ROOT/bench
root=$BENCH_ROOT
secs=${1:-5}
jar=$BENCH_BUILD/java/orvel.jar
lib=$BENCH_BUILD/lib
bench_need_files "$jar" "$lib/liborvel.so"
work=$BENCH_WORK

"$root/tests/support/make-nssdb.sh" -C "$work/certs"
"$JDK/bin/javac" -d "$work" -cp "$jar" "$here/channels-ssl/SslBenchServer.java"
free_port() { bench_free_port; }
await_port() { bench_await_port "$1"; }
ticks=$(getconf CLK_TCK)
# cpu_ticks PID: user plus system CPU time of a process so far, in clock ticks
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# rate PORT PID ARGS...: "connections/s CPU-ms-per-connection" from s_time against the server PID
rate() {
  local port=$1 pid=$2; shift 2
  local out before after
  before=$(cpu_ticks "$pid")
  out=$(openssl s_time -connect "127.0.0.1:$port" -time "$secs" "$@" 2>/dev/null)
  after=$(cpu_ticks "$pid")
  echo "$out" | awk -v cpu=$((after - before)) -v hz="$ticks" '/connections in [0-9.]+ real seconds/ {
      for (i = 1; i <= NF; i++) if ($i == "connections") { n = $(i-1) }
      for (i = 1; i <= NF; i++) if ($i == "real") { t = $(i-1) }
    } END { if (t > 0 && n > 0) printf "%.1f %.2f\n", n / t, cpu * 1000 / hz / n; else print "0 0" }'
}

ours=$(free_port)
"$JDK/bin/java" -Djava.library.path="$lib" -cp "$jar:$work" SslBenchServer "$work/certs/srv.db" pw-srv "$ours" \
  >"$work/ours.log" 2>&1 &
ours_pid=$!
bench_track $ours_pid
await_port "$ours"

peer=$(free_port)
selfserv -d "sql:$work/certs/srv.db" -n server -p "$peer" -f "$work/certs/srv.pw" >"$work/selfserv.log" 2>&1 &
peer_pid=$!
bench_track $peer_pid
await_port "$peer"

read -r ours_new ours_new_cpu < <(rate "$ours" $ours_pid -new)
read -r peer_new peer_new_cpu < <(rate "$peer" $peer_pid -new)
read -r ours_reuse ours_reuse_cpu < <(rate "$ours" $ours_pid -reuse -tls1_2)
read -r peer_reuse peer_reuse_cpu < <(rate "$peer" $peer_pid -reuse -tls1_2)
printf '%-44s %8s connections/s  %6s ms CPU each\n' \
  "ours (liborvel acceptNativeAll), new:" "$ours_new" "$ours_new_cpu" \
  "peer (NSS selfserv), new:" "$peer_new" "$peer_new_cpu" \
  "ours, resumed (-reuse -tls1_2):" "$ours_reuse" "$ours_reuse_cpu" \
  "peer, resumed (-reuse -tls1_2):" "$peer_reuse" "$peer_reuse_cpu"
echo "ratio ours/selfserv, new:      $(bench_ratio "$ours_new" "$peer_new") (target >= 0.8)"
echo "ratio ours/selfserv, resumed:  $(bench_ratio "$ours_reuse" "$peer_reuse")"
echo "ratio resumed/new, ours:       $(bench_ratio "$ours_reuse" "$ours_new") (target >= 3)"
echo "ratio resumed/new, selfserv:   $(bench_ratio "$peer_reuse" "$peer_new")"
