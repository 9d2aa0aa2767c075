#!/usr/bin/env bash
# The reverse proxy against the ones people use today, in one run, in front of
# the same nginx backend (small static answer, keep-alive): straight to the
# backend; through our front (tesvadd with libferrow); through nginx
# (proxy_pass with an upstream keepalive pool, 4 workers); through HAProxy
# (4 threads, http-reuse always). Every front is pinned to the same 4 CPUs,
# the backend and wrk to others. Prints requests per second, p99 latency and
# each ratio to ours, then the transfer rate of a 20 MiB file through each.
#   bench/proxy.sh [seconds]     (default 15)
. "$(dirname "$0")/lib.sh"
cd "$BENCH_ROOT" || exit 1
bench_build tesvadd ferrow
build=$BENCH_BUILD
secs=${1:-15}
bench_cpus
front_cpus=$BENCH_FRONT_CPUS backend_cpus=$BENCH_BACKEND_CPUS wrk_cpus=$BENCH_CLIENT_CPUS
root=$BENCH_WORK
freeport() { bench_free_port; }
waitport() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/small" && return 0
    sleep 0.1
  done
  echo "bench: nothing answers on port $1" >&2
  exit 1
}
nginx_conf() {  # dir port body
  mkdir -p "$1/docs"
  cat >"$1/nginx.conf" <<CONF
$( [ "$(id -u)" = 0 ] && echo "user root;" )
worker_processes ${4:-2};
error_log $1/error.log;
pid $1/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $1/body; proxy_temp_path $1/proxy;
  fastcgi_temp_path $1/fastcgi; uwsgi_temp_path $1/uwsgi; scgi_temp_path $1/scgi;
  keepalive_requests 1000000;
  $3
}
CONF
}

# The backend.
bport=$(freeport)
nginx_conf "$root/backend" "$bport" "server { listen 127.0.0.1:$bport; root $root/backend/docs;
    location = /small { return 200 \"a small static answer\\n\"; } }" 2
head -c $((20 << 20)) /dev/urandom >"$root/backend/docs/big.bin"
taskset -c "$backend_cpus" /usr/sbin/nginx -p "$root/backend" -c "$root/backend/nginx.conf" -g "daemon off;" &
bench_track $!
waitport "$bport"

# Our front.
oport=$(freeport)
KX_EXTRA_SETTINGS="KxWorkerThreads 64" scripts/write-instance.sh "$root/ours" "$oport" front >/dev/null
cat >>"$root/ours/config/init.conf" <<CONF
Init fn=load-modules shlib="$build/lib/libferrow.so" funcs="init-ferrow,check-ferrow,service-ferrow"
Init fn=init-ferrow
CONF
cat >"$root/ours/config/obj.conf" <<CONF
<Object name="default">
NameTrans fn=document-root root="\$docroot"
ObjectType fn=check-ferrow
Service type=brontal-internal/ferrow fn=service-ferrow servers="127.0.0.1:$bport" retries="1"
</Object>
CONF
taskset -c "$front_cpus" "$build/bin/tesvadd" -d "$root/ours/config" &
bench_track $!
waitport "$oport"

# nginx in front.
nport=$(freeport)
nginx_conf "$root/nginx" "$nport" "upstream backend { server 127.0.0.1:$bport; keepalive 64; }
  server { listen 127.0.0.1:$nport;
    location / { proxy_pass http://backend; proxy_http_version 1.1; proxy_set_header Connection \"\";
                 proxy_buffering on; } }" 4
taskset -c "$front_cpus" /usr/sbin/nginx -p "$root/nginx" -c "$root/nginx/nginx.conf" -g "daemon off;" &
bench_track $!
waitport "$nport"

# HAProxy in front.
hport=$(freeport)
cat >"$root/haproxy.cfg" <<CONF
global
  nbthread 4
  maxconn 4096
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
  http-reuse always
frontend f
  bind 127.0.0.1:$hport
  default_backend b
backend b
  server s1 127.0.0.1:$bport
CONF
taskset -c "$front_cpus" /usr/sbin/haproxy -f "$root/haproxy.cfg" -db &
bench_track $!
waitport "$hport"

# wrk: requests/s, p99 in ms, transfer rate in MB/s.
measure() {  # port path connections seconds
  taskset -c "$wrk_cpus" wrk -t4 -c"$3" -d"$4"s --latency "http://127.0.0.1:$1$2" 2>&1
}
rps() { awk '/^Requests\/sec/ {print $2}'; }
# A figure only counts when every answer was a success.
check() {  # name output
  if grep -qE "Non-2xx|Socket errors" <<<"$2"; then
    echo "bench: $1 had failed requests:" >&2
    grep -E "Non-2xx|Socket errors" <<<"$2" >&2
  fi
}
p99() {
  awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) }
        else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } print v }'
}
rate() {
  awk '/^Transfer\/sec/ { v = $2; if (v ~ /GB$/) { sub(/GB$/, "", v); v *= 1024 } else if (v ~ /MB$/) { sub(/MB$/, "", v) }
        else if (v ~ /KB$/) { sub(/KB$/, "", v); v /= 1024 } print v }'
}

declare -A R P T
names=(direct ours nginx haproxy)
declare -A PORT=([direct]=$bport [ours]=$oport [nginx]=$nport [haproxy]=$hport)
for n in "${names[@]}"; do
  out=$(measure "${PORT[$n]}" /small 64 "$secs")
  check "$n" "$out"
  R[$n]=$(rps <<<"$out")
  P[$n]=$(p99 <<<"$out")
  out=$(measure "${PORT[$n]}" /big.bin 4 10)
  check "$n" "$out"
  T[$n]=$(rate <<<"$out")
done

printf '\n%-9s %12s %9s %12s %12s %12s\n' "" "requests/s" "p99 ms" "ours/this" "20MiB MB/s" "ours/this"
for n in "${names[@]}"; do
  printf '%-9s %12.0f %9.2f %12.2f %12.0f %12.2f\n' "$n" "${R[$n]:-0}" "${P[$n]:-0}" \
    "$(bench_ratio "${R[ours]:-0}" "${R[$n]:-0}")" "${T[$n]:-0}" "$(bench_ratio "${T[ours]:-0}" "${T[$n]:-0}")"
done
echo
echo "Targets: ours at least 1.0x nginx's and HAProxy's requests/s, p99 no worse than HAProxy's,"
echo "20 MiB transfer at least 0.8x HAProxy's."
