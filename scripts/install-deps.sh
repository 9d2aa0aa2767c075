#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need.
# Idempotent: packages already present are skipped without touching apt.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config git ca-certificates
  libnspr4-dev libnss3-dev libicu-dev icu-devtools libxerces-c-dev
  openjdk-17-jdk-headless junit5
  libgtest-dev libgmock-dev googletest libbenchmark-dev libhttp-parser-dev
  # peers and tools the tests run against
  libnss3-tools openssl curl wrk apache2 apache2-utils nginx libnginx-mod-http-echo haproxy
  socat netcat-openbsd softhsm2 opensc xmlstarlet iso-codes
  faketime tzdata
  e2fsprogs util-linux python3 perl libxml2-utils shellcheck dash strace ldap-utils iproute2
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian starts nginx and Apache on install; tests run their own copies on free ports.
for svc in nginx apache2; do
  if command -v service >/dev/null 2>&1; then service "$svc" stop >/dev/null 2>&1 || true; fi
done

# Node packages for the browser tests (pinned in package.json / package-lock.json).
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/package.json" ] && [ ! -d "$here/node_modules" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
exit 0
