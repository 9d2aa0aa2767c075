#!/usr/bin/env bash
# run-junit.sh JAVA LIBDIR CONSOLE_JAR CLASSPATH
# Runs every JUnit 5 test on CLASSPATH with -Xcheck:jni; fails on a test failure,
# on no test found, and on any JNI check warning.
set -uo pipefail
java=$1 libdir=$2 console=$3 cp=$4
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$java" -Xcheck:jni -Djava.library.path="$libdir" -jar "$console" \
  --class-path "$cp" --scan-class-path --fail-if-no-tests --disable-banner \
  --details=tree 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if grep -q "WARNING in native method" "$log"; then
  echo "run-junit: JNI check warnings found" >&2
  exit 1
fi
exit "$rc"
