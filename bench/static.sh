#!/usr/bin/env bash
# Static-file benchmark: tesvadd against nginx (4 workers) on loopback, same
# 1 KB file, each server pinned to the same 4 CPUs and wrk to 4 others.
#   bench/static.sh            build/ must hold tesvadd (./test.sh or cmake --build build)
#   DURATION=10s CONNS=64 WORKERS=4 bench/static.sh   (WORKERS: KxWorkerThreads, default the server's;
#   KxMaxRequests is set to CONNS)
#   ROUNDS=5 bench/static.sh   (default 3 rounds, each measuring both servers in turn)
# Prints, as medians of the rounds, both rates, p99 latencies, CPU time and
# voluntary context switches per request (from /proc, every thread of each
# server's processes), the ratio (target >= 0.9), then tesvadd's resident
# memory with 1,000 idle keep-alive connections; the heap allocations per
# request (a separate copy of tesvadd with a counter preloaded).
. "$(dirname "$0")/lib.sh"
here=$BENCH_ROOT
tesvadd="$BENCH_BUILD/bin/tesvadd"
bench_need_files "$tesvadd"
bench_need_tools wrk nginx taskset curl python3

duration=${DURATION:-10s}
conns=${CONNS:-64}
rounds=${ROUNDS:-3}
bench_cpus
server_cpus=$BENCH_FRONT_CPUS client_cpus=$BENCH_CLIENT_CPUS
work=$BENCH_WORK
free_port() { bench_free_port; }
wait_port() { for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$1/index.html" && return 0; sleep 0.1; done; return 1; }

# Our instance.
kx_port=$(free_port)
KX_EXTRA_SETTINGS="KxMaxRequests $conns${WORKERS:+
KxWorkerThreads $WORKERS}" "$here/scripts/write-instance.sh" "$work/kx" "$kx_port" bench
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 >"$work/kx/docs/index.html"
taskset -c "$server_cpus" "$tesvadd" -d "$work/kx/config" &
kx_pid=$!
bench_track "$kx_pid"
# A second copy, with the allocation counter preloaded, only counts heap
# allocations per request.
alloc_env=$(bench_alloc_env "$work/allocs")
if [ -n "$alloc_env" ]; then
  ac_port=$(free_port)
  KX_EXTRA_SETTINGS="KxMaxRequests $conns${WORKERS:+
KxWorkerThreads $WORKERS}" "$here/scripts/write-instance.sh" "$work/kx-counted" "$ac_port" bench >/dev/null
  cp "$work/kx/docs/index.html" "$work/kx-counted/docs/index.html"
  # shellcheck disable=SC2086
  env $alloc_env taskset -c "$server_cpus" "$tesvadd" -d "$work/kx-counted/config" &
  bench_track "$!"
fi

# nginx with the same file.
ng_port=$(free_port)
mkdir -p "$work/nginx/logs" "$work/nginx/docs"
cp "$work/kx/docs/index.html" "$work/nginx/docs/index.html"
# Run as root, nginx's workers drop to nobody, who cannot read the scratch
# directory: every answer would be a 403.
cat >"$work/nginx/nginx.conf" <<CONF
$( [ "$(id -u)" = 0 ] && echo "user root;" )
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$ng_port; root $work/nginx/docs; }
}
CONF
mkdir -p "$work/nginx/tmp"
taskset -c "$server_cpus" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
bench_track "$!"
ng_pid=$!

wait_port "$kx_port" || { echo "bench: tesvadd did not start" >&2; cat "$work/kx/logs/errors" >&2; exit 1; }
wait_port "$ng_port" || { echo "bench: nginx did not start" >&2; cat "$work/nginx/stderr" >&2; exit 1; }

echo "server CPUs $server_cpus, wrk CPUs $client_cpus, -t4 -c$conns -d$duration, 1 KB file, $rounds rounds"
taskset -c "$client_cpus" wrk -t4 -c"$conns" -d2s "http://127.0.0.1:$kx_port/index.html" >/dev/null   # warm-up
taskset -c "$client_cpus" wrk -t4 -c"$conns" -d2s "http://127.0.0.1:$ng_port/index.html" >/dev/null
ng_pids=$(bench_pids_of "$ng_pid")
declare -A R P C V
ratios=""
for r in $(seq 1 "$rounds"); do
  declare -A round=()
  for n in tesvadd nginx; do
    if [ "$n" = tesvadd ]; then port=$kx_port pids=$kx_pid; else port=$ng_port pids=$ng_pids; fi
    # shellcheck disable=SC2086
    read -r rps p99 cpu vcs err < <(bench_wrk_measured "$client_cpus" "http://127.0.0.1:$port/index.html" "$conns" \
      "${duration%s}" $pids)
    [ "$err" = 0 ] || echo "bench: $n had $err failed requests in round $r" >&2
    R[$n]+=" $rps" P[$n]+=" $p99" C[$n]+=" $cpu" V[$n]+=" $vcs"
    round[$n]=$rps
  done
  ratios+=" $(bench_ratio "${round[tesvadd]}" "${round[nginx]}")"
done
printf '%-8s %11s %8s %11s %11s\n' "" "requests/s" "p99 ms" "CPU us/req" "vol.sw/req"
for n in tesvadd nginx; do
  printf '%-8s %11.0f %8.2f %11.2f %11.3f\n' "$n" "$(bench_median <<<"${R[$n]}")" "$(bench_median <<<"${P[$n]}")" \
    "$(bench_median <<<"${C[$n]}")" "$(bench_median <<<"${V[$n]}")"
done
echo "ratio tesvadd/nginx (median of the rounds): $(bench_median <<<"$ratios") (target >= 0.90)"
if [ -n "$alloc_env" ] && wait_port "$ac_port"; then
  taskset -c "$client_cpus" wrk -t4 -c"$conns" -d1s "http://127.0.0.1:$ac_port/index.html" >/dev/null   # warm-up
  echo "tesvadd: $(bench_allocs_per_request "$client_cpus" "http://127.0.0.1:$ac_port/index.html" "$conns" 3 \
    "$work/allocs") heap allocations per request (malloc, calloc, realloc, aligned: every thread)"
fi

# Resident memory with 1,000 idle keep-alive connections.
rss_before=$(awk '/VmRSS/ {print $2}' "/proc/$kx_pid/status")
python3 - "$kx_port" "$kx_pid" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
socks = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
    socks.append(s)
for s in socks:
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    head, _, body = data.partition(b"\r\n\r\n")
    length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0])
    while len(body) < length:
        body += s.recv(4096)
time.sleep(0.5)
rss = [l.split()[1] for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS")][0]
print(f"tesvadd resident memory with 1000 idle keep-alive connections: {rss} kB")
PY
echo "tesvadd resident memory before: $rss_before kB"
