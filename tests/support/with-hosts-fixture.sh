#!/usr/bin/env bash
# with-hosts-fixture.sh HOSTS NSSWITCH COMMAND... - runs COMMAND in a private mount namespace in
# which HOSTS is bound over /etc/hosts and NSSWITCH over /etc/nsswitch.conf, so every name lookup
# reads the fixture file only and no name server is asked. The machine's files are not touched.
# Fails (never runs COMMAND elsewhere) when the namespace or a bind mount cannot be made.
set -euo pipefail
hosts=$1 nss=$2
shift 2
exec unshare --mount --propagation private sh -c \
  'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec "$@"' \
  sh "$hosts" "$nss" "$@"
