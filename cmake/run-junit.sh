#!/usr/bin/env bash
# run-junit.sh JAVA LIBDIR CONSOLE_JAR CLASSPATH [SELECTOR...]
# Runs the JUnit 5 tests on CLASSPATH (all of them, or those the console launcher's selectors
# name, e.g. --select-class=a.b.C) with -Xcheck:jni; fails on a test failure, on no test found,
# and on any JNI check warning.
set -uo pipefail
java=$1 libdir=$2 console=$3 cp=$4
shift 4
selectors=("$@")
[ ${#selectors[@]} -gt 0 ] || selectors=(--scan-class-path)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$java" -Xcheck:jni -Djava.library.path="$libdir" -jar "$console" \
  --class-path "$cp" "${selectors[@]}" --fail-if-no-tests --disable-banner --disable-ansi-colors \
  --details=tree 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if grep -q -e "WARNING in native method" -e "WARNING: JNI local refs" "$log"; then
  echo "run-junit: JNI check warnings found" >&2
  exit 1
fi
exit "$rc"
