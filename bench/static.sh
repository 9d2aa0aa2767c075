#!/usr/bin/env bash
# Static-file benchmark: tesvadd against nginx (4 workers) on loopback, same
# 1 KB file, each server pinned to the same 4 CPUs and wrk to 4 others.
#   bench/static.sh            build/ must hold tesvadd (./test.sh or cmake --build build)
#   DURATION=10s CONNS=64 WORKERS=16 bench/static.sh   (WORKERS: KxWorkerThreads, default the server's)
# Prints both rates, p99 latencies, socket errors, the ratio (target >= 0.9),
# and tesvadd's resident memory with 1,000 idle keep-alive connections.
. "$(dirname "$0")/lib.sh"
here=$BENCH_ROOT
tesvadd="$BENCH_BUILD/bin/tesvadd"
bench_need_files "$tesvadd"
bench_need_tools wrk nginx taskset curl python3

duration=${DURATION:-10s}
conns=${CONNS:-64}
bench_cpus
server_cpus=$BENCH_FRONT_CPUS client_cpus=$BENCH_CLIENT_CPUS
work=$BENCH_WORK
free_port() { bench_free_port; }
wait_port() { for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$1/index.html" && return 0; sleep 0.1; done; return 1; }

# Our instance.
kx_port=$(free_port)
KX_EXTRA_SETTINGS="${WORKERS:+KxWorkerThreads $WORKERS}" "$here/scripts/write-instance.sh" "$work/kx" "$kx_port" bench
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 >"$work/kx/docs/index.html"
taskset -c "$server_cpus" "$tesvadd" -d "$work/kx/config" &
kx_pid=$!
bench_track "$kx_pid"

# nginx with the same file.
ng_port=$(free_port)
mkdir -p "$work/nginx/logs" "$work/nginx/docs"
cp "$work/kx/docs/index.html" "$work/nginx/docs/index.html"
cat >"$work/nginx/nginx.conf" <<CONF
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

wait_port "$kx_port" || { echo "bench: tesvadd did not start" >&2; cat "$work/kx/logs/errors" >&2; exit 1; }
wait_port "$ng_port" || { echo "bench: nginx did not start" >&2; cat "$work/nginx/stderr" >&2; exit 1; }

run_wrk() {  # name port -> prints "rate p99"; the whole output stays in wrk-<name>.txt
  local out rate p99
  out=$(taskset -c "$client_cpus" wrk -t4 -c"$conns" -d"$duration" --latency "http://127.0.0.1:$2/index.html")
  echo "$out" >"$work/wrk-$1.txt"
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rate ${p99:-?}"
}

echo "server CPUs $server_cpus, wrk CPUs $client_cpus, -t4 -c$conns -d$duration, 1 KB file"
taskset -c "$client_cpus" wrk -t4 -c"$conns" -d2s "http://127.0.0.1:$kx_port/index.html" >/dev/null   # warm-up
taskset -c "$client_cpus" wrk -t4 -c"$conns" -d2s "http://127.0.0.1:$ng_port/index.html" >/dev/null
read -r kx_rate kx_p99 <<<"$(run_wrk tesvadd "$kx_port")"
read -r ng_rate ng_p99 <<<"$(run_wrk nginx "$ng_port")"
printf '%-8s %12s req/s   p99 %-8s socket errors: %s\n' tesvadd "$kx_rate" "$kx_p99" "$(grep -h 'Socket errors' "$work/wrk-tesvadd.txt" || echo none)"
printf '%-8s %12s req/s   p99 %-8s socket errors: %s\n' nginx "$ng_rate" "$ng_p99" "$(grep -h 'Socket errors' "$work/wrk-nginx.txt" || echo none)"
ratio=$(bench_ratio "$kx_rate" "$ng_rate")
echo "ratio tesvadd/nginx: $ratio (target >= 0.90)"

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
