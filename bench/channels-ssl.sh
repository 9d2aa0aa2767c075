#!/usr/bin/env bash
# channels-ssl.sh [SECONDS] - SSL handshake rate of liborvel's server channel against NSS selfserv.
# Ours: a Java server looping on acceptNativeAll, one reading thread per connection, close() at
# the peer's end. The peer: selfserv on the same database and nickname. openssl s_time -new
# (SECONDS, default 5) gives connections per second for each; prints both and the ratio
# ours/selfserv (target >= 0.5), then s_time -reuse -tls1_2 against ours and its ratio to ours'
# -new rate (target >= 3, the session cache at work).
# Needs a build: cmake -S . -B build -G Ninja && cmake --build build (BUILD_DIR to override).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build}
secs=${1:-5}
jdk=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
jar=$build/java/orvel.jar
lib=$build/lib
[ -f "$jar" ] && [ -f "$lib/liborvel.so" ] || { echo "channels-ssl: build first ($jar, $lib/liborvel.so)" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$root/tests/support/make-nssdb.sh" -C "$work/certs"
"$jdk/bin/javac" -d "$work" -cp "$jar" "$here/channels-ssl/SslBenchServer.java"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
await_port() {
  for _ in $(seq 1 200); do
    ss -ltn "sport = :$1" | grep -q LISTEN && return 0
    sleep 0.05
  done
  echo "channels-ssl: nothing listens on $1" >&2; exit 1
}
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
"$jdk/bin/java" -Djava.library.path="$lib" -cp "$jar:$work" SslBenchServer "$work/certs/srv.db" pw-srv "$ours" \
  >"$work/ours.log" 2>&1 &
pids+=($!)
await_port "$ours"

peer=$(free_port)
selfserv -d "sql:$work/certs/srv.db" -n server -p "$peer" -f "$work/certs/srv.pw" >"$work/selfserv.log" 2>&1 &
pids+=($!)
await_port "$peer"

ours_new=$(rate "$ours" -new)
peer_new=$(rate "$peer" -new)
ours_reuse=$(rate "$ours" -reuse -tls1_2)
echo "ours (liborvel acceptNativeAll), -new:  $ours_new connections/s"
echo "peer (NSS selfserv), -new:              $peer_new connections/s"
awk -v a="$ours_new" -v b="$peer_new" 'BEGIN { printf "ratio ours/selfserv: %.2f (target >= 0.5)\n", (b > 0 ? a / b : 0) }'
echo "ours, -reuse -tls1_2:                   $ours_reuse connections/s"
awk -v a="$ours_reuse" -v b="$ours_new" 'BEGIN { printf "ratio reuse/new (ours): %.2f (target >= 3)\n", (b > 0 ? a / b : 0) }'
