#!/usr/bin/env bash
# The front-and-backends demo on loopback, until Ctrl-C: two backend tesvadd
# instances, each with a page that names it, and a front tesvadd whose
# libferrow plug-in routes to them, with its status page.
#   DEMO_PORT=8080 scripts/demo-run.sh   to choose the front's port (default: a free one)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tesvadd="$here/build/bin/tesvadd"
ferrow="$here/build/lib/libferrow.so"
[ -x "$tesvadd" ] || { echo "demo: build first (build/bin/tesvadd is missing)" >&2; exit 1; }
[ -f "$ferrow" ] || { echo "demo: build first (build/lib/libferrow.so is missing)" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/kx-demo.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts the instance in $1 and waits until it answers on port $2.
start() {
  "$tesvadd" -d "$1/config" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$2/"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { echo "demo: tesvadd did not start in $1:" >&2; cat "$1/logs/errors" >&2 || true; exit 1; }
    sleep 0.1
  done
  echo "demo: $1 did not answer on port $2" >&2
  exit 1
}

load="Init fn=load-modules shlib=\"$ferrow\" funcs=\"init-ferrow,auth-ferrow,check-ferrow,service-ferrow,stats-ferrow\""

servers=""
for name in backend-1 backend-2; do
  port=$(freeport)
  inst="$root/$name"
  "$here/scripts/write-instance.sh" "$inst" "$port" "$name"
  echo "$load" >>"$inst/config/init.conf"
  # Client facts are taken only from the front on loopback; pings are answered.
  sed -i 's|^NameTrans|AuthTrans fn=auth-ferrow trusted-fronts="127.0.0.1"\nNameTrans|' "$inst/config/obj.conf"
  cat >"$inst/docs/index.html" <<HTML
<!DOCTYPE html>
<html><head><title>$name</title></head>
<body><h1>Served by $name</h1><p>Port $port. Reload to see the front rotate between the backends.</p></body></html>
HTML
  start "$inst" "$port"
  servers="${servers:+$servers,}127.0.0.1:$port"
  echo "Backend $name: http://127.0.0.1:$port/index.html"
done

port=${DEMO_PORT:-$(freeport)}
front="$root/front"
"$here/scripts/write-instance.sh" "$front" "$port" front
{ echo "$load"; echo "Init fn=init-ferrow ping-interval=\"5\""; } >>"$front/config/init.conf"
cat >"$front/config/obj.conf" <<CONF

<Object name="default">
NameTrans fn=document-root root="\$docroot"
ObjectType fn=check-ferrow
ObjectType fn=type-by-extension
ObjectType fn=force-type type=text/plain
Service method=(GET|HEAD) type=*~brontal-internal/* fn=send-file
Service type=brontal-internal/ferrow fn=service-ferrow servers="$servers" retries="2" keep-alive-timeout="20000"
AddLog fn=flex-log name="access"
</Object>

<Object ppath="*/ferrow-status">
Service fn=stats-ferrow
</Object>

CONF
echo "This file is served by the front itself." >"$front/docs/local.txt"
start "$front" "$port"

echo
echo "Front (routes to both backends): http://127.0.0.1:$port/index.html"
echo "Front's status page:             http://127.0.0.1:$port/ferrow-status"
echo "A file the front serves itself:  http://127.0.0.1:$port/local.txt"
echo "Logs under $root/*/logs  (Ctrl-C stops all three servers)"
wait "${pids[@]}"
