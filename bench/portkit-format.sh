#!/usr/bin/env bash
# libportkit time formatting (ThreadSafe::strftime) against glibc strftime, with the ratio.
#   bench/portkit-format.sh [iterations]
exec "$(dirname "$0")/portkit/run.sh" format "$@"
