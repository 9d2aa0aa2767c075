#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need.
# Idempotent: packages already present are skipped without touching apt.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config git ca-certificates patchelf
  libnspr4-dev libnss3-dev libicu-dev icu-devtools libxerces-c-dev
  openjdk-17-jdk-headless junit5
  libgtest-dev libgmock-dev googletest libbenchmark-dev libhttp-parser-dev
  # the fuzz build (FUZZ=1 ./test.sh, scripts/fuzz.sh): clang and its libFuzzer runtime
  clang libclang-rt-14-dev
  # peers and tools the tests run against
  libnss3-tools openssl curl wrk apache2 apache2-utils nginx libnginx-mod-http-echo haproxy
  socat netcat-openbsd softhsm2 opensc xmlstarlet iso-codes
  faketime tzdata
  # request-path measurements (bench/, ../shared/perf-lab/)
  bpftrace linux-perf
  e2fsprogs util-linux python3 perl libxml2-utils shellcheck dash strace ldap-utils iproute2
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm for the browser tests, only where no npm is there: a Node.js that brings its
# own npm conflicts with Debian's npm package.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  # Debian starts nginx and Apache when it installs them; tests run their own copies on free ports.
  for svc in nginx apache2; do
    case " ${missing[*]} " in
      *" $svc "*)
        if command -v service >/dev/null 2>&1; then $SUDO service "$svc" stop >/dev/null 2>&1 || true; fi ;;
    esac
  done
fi

# Node packages for the browser tests (pinned in the package files beside those tests).
tests=$(cd "$(dirname "$0")/.." && pwd)/admin/common/testing
if [ -f "$tests/package.json" ] && [ ! -d "$tests/node_modules" ]; then
  (cd "$tests" && npm ci --no-audit --no-fund)
fi
exit 0
