#!/usr/bin/env bash
# libportkit in-memory file (NsprBuffer writes) against glibc open_memstream, with the ratio.
#   bench/portkit-buffer.sh [iterations]
exec "$(dirname "$0")/portkit/run.sh" buffer "$@"
