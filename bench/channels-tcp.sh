#!/usr/bin/env bash
# channels-tcp.sh [BYTES] - liborvel's blocking TCP channels against java.nio over loopback.
# Moves BYTES (default 1 GiB) in 64 KiB chunks from a sender thread to a receiver thread of one
# JVM: (a) sendNative/recvFullyNative on direct buffers, (b) sendBANative/recvBAFullyNative on
# byte arrays, (c) java.nio SocketChannel/ServerSocketChannel in blocking mode with direct
# buffers. Prints MB/s for each and the ratios a/c (target >= 0.8) and b/c (target >= 0.6).
# Needs a build: cmake -S . -B build -G Ninja && cmake --build build (BUILD_DIR to override).
. "$(dirname "$0")/lib.sh"
here=$BENCH_ROOT/bench
jar=$BENCH_BUILD/java/orvel.jar
lib=$BENCH_BUILD/lib
bench_need_files "$jar" "$lib/liborvel.so"
work=$BENCH_WORK
"$JDK/bin/javac" -d "$work" -cp "$jar" "$here/channels-tcp/ChannelsTcpBench.java"
"$JDK/bin/java" -Djava.library.path="$lib" -cp "$jar:$work" ChannelsTcpBench "${1:-1073741824}"
