#!/usr/bin/env bash
# channels-tcp.sh [BYTES] - liborvel's blocking TCP channels against java.nio over loopback.
# Moves BYTES (default 1 GiB) in 64 KiB chunks from a sender thread to a receiver thread of one
# JVM: (a) sendNative/recvFullyNative on direct buffers, (b) sendBANative/recvBAFullyNative on
# byte arrays, (c) java.nio SocketChannel/ServerSocketChannel in blocking mode with direct
# buffers. Prints MB/s for each and the ratios a/c (target >= 0.8) and b/c (target >= 0.6).
# Needs a build: cmake -S . -B build -G Ninja && cmake --build build (BUILD_DIR to override).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build}
jdk=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
jar=$build/java/orvel.jar
lib=$build/lib
[ -f "$jar" ] && [ -f "$lib/liborvel.so" ] || { echo "channels-tcp: build first ($jar, $lib/liborvel.so)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$jdk/bin/javac" -d "$work" -cp "$jar" "$here/channels-tcp/ChannelsTcpBench.java"
"$jdk/bin/java" -Djava.library.path="$lib" -cp "$jar:$work" ChannelsTcpBench "${1:-1073741824}"
