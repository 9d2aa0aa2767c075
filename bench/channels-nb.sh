#!/usr/bin/env bash
# channels-nb.sh [CLIENTS] [BYTES] - liborvel's non-blocking TCP channels against java.nio.
# Two single-threaded echo servers, one after the other in the same run, each serving CLIENTS
# (default 64) concurrent socat clients that send BYTES (default 16 MiB) and read the echo back:
# (a) an event loop on the non-blocking natives and TCPPoll.pollNative, (b) a java.nio Selector
# server with non-blocking SocketChannels and direct buffers. Prints both aggregate throughputs
# and the ratio a/b (target >= 0.5), then the mean time of one pollNative over 1,000 idle
# connected channels with time-out 0 (target <= 2 ms) beside Selector.selectNow() over 1,000
# idle channels. Everything runs on 127.0.0.1; the socat clients are stopped by pid.
# Needs a build: cmake -S . -B build -G Ninja && cmake --build build (BUILD_DIR to override).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build}
jdk=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
jar=$build/java/orvel.jar
lib=$build/lib
[ -f "$jar" ] && [ -f "$lib/liborvel.so" ] || { echo "channels-nb: build first ($jar, $lib/liborvel.so)" >&2; exit 1; }
command -v socat >/dev/null || { echo "channels-nb: socat is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c "${2:-16777216}" /dev/urandom > "$work/input"
"$jdk/bin/javac" -d "$work" -cp "$jar" "$here/channels-nb/ChannelsNbBench.java"
ulimit -n 8192 2>/dev/null || true
"$jdk/bin/java" -Djava.library.path="$lib" -cp "$jar:$work" ChannelsNbBench "${1:-64}" "$work/input"
