#!/usr/bin/env bash
# Serves a static page from a fresh tesvadd instance on loopback until Ctrl-C.
#   DEMO_PORT=8080 scripts/demo-run.sh   to choose the port (default: a free one)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tesvadd="$here/build/bin/tesvadd"
[ -x "$tesvadd" ] || { echo "demo: build first (build/bin/tesvadd is missing)" >&2; exit 1; }

inst=$(mktemp -d "${TMPDIR:-/tmp}/kx-demo.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$inst"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

port=${DEMO_PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
"$here/scripts/write-instance.sh" "$inst" "$port" demo
cat >"$inst/docs/index.html" <<HTML
<!DOCTYPE html>
<html><head><title>Lumetra web tier demo</title></head>
<body><h1>It works</h1>
<p>This page comes from <code>tesvadd</code>, the web-server core's launcher, serving
<code>$inst/docs</code>.</p></body></html>
HTML

"$tesvadd" -d "$inst/config" &
pid=$!
for _ in $(seq 1 100); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/"; then break; fi
  kill -0 "$pid" 2>/dev/null || { echo "demo: tesvadd did not start:" >&2; cat "$inst/logs/errors" >&2 || true; exit 1; }
  sleep 0.1
done
echo "Serving a static page on http://127.0.0.1:$port/index.html"
echo "Access log: $inst/logs/access  (Ctrl-C stops the server)"
wait "$pid"
