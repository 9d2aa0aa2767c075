#!/usr/bin/env bash
# channels-ssl.sh [SECONDS] - SSL handshake rate of liborvel's server channel against NSS selfserv.
# Ours: a Java server looping on acceptNativeAll, one reading thread per connection, close() at
# the peer's end. The peer: selfserv on the same database and nickname. openssl s_time -new
# (SECONDS, default 5) gives connections per second for each; prints both and the ratio
# ours/selfserv (target >= 0.5), then s_time -reuse -tls1_2 against ours and its ratio to ours'
# -new rate (target >= 3, the session cache at work).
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
# rate PORT ARGS...: connections per second from s_time
rate() {
  local port=$1; shift
  local out
  out=$(openssl s_time -connect "127.0.0.1:$port" -time "$secs" "$@" 2>/dev/null)
  echo "$out" | awk '/connections in [0-9.]+ real seconds/ {
      for (i = 1; i <= NF; i++) if ($i == "connections") { n = $(i-1) }
      for (i = 1; i <= NF; i++) if ($i == "real") { t = $(i-1) }
    } END { if (t > 0) printf "%.1f\n", n / t; else print 0 }'
}

ours=$(free_port)
"$JDK/bin/java" -Djava.library.path="$lib" -cp "$jar:$work" SslBenchServer "$work/certs/srv.db" pw-srv "$ours" \
  >"$work/ours.log" 2>&1 &
bench_track $!
await_port "$ours"

peer=$(free_port)
selfserv -d "sql:$work/certs/srv.db" -n server -p "$peer" -f "$work/certs/srv.pw" >"$work/selfserv.log" 2>&1 &
bench_track $!
await_port "$peer"

ours_new=$(rate "$ours" -new)
peer_new=$(rate "$peer" -new)
ours_reuse=$(rate "$ours" -reuse -tls1_2)
echo "ours (liborvel acceptNativeAll), -new:  $ours_new connections/s"
echo "peer (NSS selfserv), -new:              $peer_new connections/s"
echo "ratio ours/selfserv: $(bench_ratio "$ours_new" "$peer_new") (target >= 0.5)"
echo "ours, -reuse -tls1_2:                   $ours_reuse connections/s"
echo "ratio reuse/new (ours): $(bench_ratio "$ours_reuse" "$ours_new") (target >= 3)"
