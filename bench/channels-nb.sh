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
. "$(dirname "$0")/lib.sh"
here=$BENCH_ROOT/bench
jar=$BENCH_BUILD/java/orvel.jar
lib=$BENCH_BUILD/lib
bench_need_files "$jar" "$lib/liborvel.so"
bench_need_tools socat
work=$BENCH_WORK
head -c "${2:-16777216}" /dev/urandom > "$work/input"
"$JDK/bin/javac" -d "$work" -cp "$jar" "$here/channels-nb/ChannelsNbBench.java"
ulimit -n 8192 2>/dev/null || true
"$JDK/bin/java" -Djava.library.path="$lib" -cp "$jar:$work" ChannelsNbBench "${1:-64}" "$work/input"
