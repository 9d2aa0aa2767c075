#!/usr/bin/env bash
# The reverse proxy against the ones people use today, in one run, in front of
# the same nginx backend (small static answer, keep-alive): straight to the
# backend; through our front (tesvadd with libferrow); through nginx
# (proxy_pass with an upstream keepalive pool, 4 workers); through HAProxy
# (4 threads, http-reuse always). Every front is pinned to the same 4 CPUs,
# the backend and wrk to others. Prints, as medians of several rounds (each
# round measures every front once, in turn), requests per second, p99
# latency, each front's CPU time and voluntary context switches per request
# (from /proc, every thread of its processes) and the ratios to ours, then
# the transfer rate of a 20 MiB file through each (4 connections, in rounds
# as well, medians).
#   bench/proxy.sh [seconds]     (default 10 per measurement)
#   ROUNDS=5 bench/proxy.sh      (default 3 rounds)
. "$(dirname "$0")/lib.sh"
cd "$BENCH_ROOT" || exit 1
bench_build tesvadd ferrow kx_alloccount
build=$BENCH_BUILD
secs=${1:-10}
rounds=${ROUNDS:-3}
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
bpid=$!
waitport "$bport"

# Our front (a second copy, started with the allocation counter preloaded,
# only counts heap allocations per request: the counter's own cost stays out
# of the timed figures).
start_ours() {  # dir port [env...]
  local dir=$1 port=$2
  shift 2
  # As many requests at once as wrk keeps open (the default, 16, is the old
  # worker count the load test's bound on backend connections rests on).
  KX_EXTRA_SETTINGS="KxMaxRequests 64" scripts/write-instance.sh "$dir" "$port" front >/dev/null
  cat >>"$dir/config/init.conf" <<CONF
Init fn=load-modules shlib="$build/lib/libferrow.so" funcs="init-ferrow,check-ferrow,service-ferrow"
Init fn=init-ferrow
CONF
  cat >"$dir/config/obj.conf" <<CONF
<Object name="default">
NameTrans fn=document-root root="\$docroot"
ObjectType fn=check-ferrow
Service type=brontal-internal/ferrow fn=service-ferrow servers="127.0.0.1:$bport" retries="1"
</Object>
CONF
  env "$@" taskset -c "$front_cpus" "$build/bin/tesvadd" -d "$dir/config" &
  started_pid=$!
  bench_track "$started_pid"
  waitport "$port"
}
oport=$(freeport)
start_ours "$root/ours" "$oport"
opid=$started_pid
aport=$(freeport)
alloc_env=$(bench_alloc_env "$root/allocs")
# shellcheck disable=SC2086
[ -z "$alloc_env" ] || start_ours "$root/ours-counted" "$aport" $alloc_env

# nginx in front.
nport=$(freeport)
nginx_conf "$root/nginx" "$nport" "upstream backend { server 127.0.0.1:$bport; keepalive 64; }
  server { listen 127.0.0.1:$nport;
    location / { proxy_pass http://backend; proxy_http_version 1.1; proxy_set_header Connection \"\";
                 proxy_buffering on; } }" 4
taskset -c "$front_cpus" /usr/sbin/nginx -p "$root/nginx" -c "$root/nginx/nginx.conf" -g "daemon off;" &
bench_track $!
npid=$!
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
hpid=$!
waitport "$hport"

# wrk (the transfer runs): its whole output.
measure() {  # port path connections seconds
  taskset -c "$wrk_cpus" wrk -t4 -c"$3" -d"$4"s --latency "http://127.0.0.1:$1$2" 2>&1
}
# A figure only counts when every answer was a success.
check() {  # name output
  if grep -qE "Non-2xx|Socket errors" <<<"$2"; then
    echo "bench: $1 had failed requests:" >&2
    grep -E "Non-2xx|Socket errors" <<<"$2" >&2
  fi
}
rate() {
  awk '/^Transfer\/sec/ { v = $2; if (v ~ /GB$/) { sub(/GB$/, "", v); v *= 1024 } else if (v ~ /MB$/) { sub(/MB$/, "", v) }
        else if (v ~ /KB$/) { sub(/KB$/, "", v); v /= 1024 } print v }'
}

names=(direct ours nginx haproxy)
declare -A PORT=([direct]=$bport [ours]=$oport [nginx]=$nport [haproxy]=$hport)
declare -A PIDS=([direct]="$(bench_pids_of "$bpid")" [ours]="$opid" [nginx]="$(bench_pids_of "$npid")"
                 [haproxy]="$(bench_pids_of "$hpid")")
declare -A R P C V Q T
for r in $(seq 1 "$rounds"); do
  declare -A round=()
  for k in "${!names[@]}"; do
    n=${names[$(((k + r) % ${#names[@]}))]}
    # shellcheck disable=SC2086
    read -r rps p99 cpu vcs err < <(bench_wrk_measured "$wrk_cpus" "http://127.0.0.1:${PORT[$n]}/small" 64 "$secs" ${PIDS[$n]})
    [ "$err" = 0 ] || echo "bench: $n had $err failed requests in round $r" >&2
    R[$n]+=" $rps" P[$n]+=" $p99" C[$n]+=" $cpu" V[$n]+=" $vcs"
    round[$n]=$rps
  done
  for n in "${names[@]}"; do Q[$n]+=" $(bench_ratio "${round[ours]}" "${round[$n]}")"; done
done
allocs=n/a
if [ -n "$alloc_env" ]; then
  taskset -c "$wrk_cpus" wrk -t4 -c64 -d1s "http://127.0.0.1:$aport/small" >/dev/null 2>&1   # warm-up
  allocs=$(bench_allocs_per_request "$wrk_cpus" "http://127.0.0.1:$aport/small" 64 3 "$root/allocs")
fi
# The transfers in rounds too, each round in turn, since one transfer's rate
# moves with the machine's load far more than the small answers' figures.
declare -A TQ
for r in $(seq 1 "$rounds"); do
  declare -A tround=()
  for k in "${!names[@]}"; do
    n=${names[$(((k + r) % ${#names[@]}))]}
    out=$(measure "${PORT[$n]}" /big.bin 4 "$secs")
    check "$n" "$out"
    tround[$n]=$(rate <<<"$out")
    T[$n]+=" ${tround[$n]}"
  done
  for n in "${names[@]}"; do TQ[$n]+=" $(bench_ratio "${tround[ours]}" "${tround[$n]}")"; done
done

echo
echo "medians of $rounds rounds of ${secs}s, 64 connections, small answer (CPU and switches: per request, every thread)"
printf '%-9s %11s %8s %11s %11s %10s %11s %10s\n' "" "requests/s" "p99 ms" "CPU us/req" "vol.sw/req" \
  "ours/this" "20MiB MB/s" "ours/this"
for n in "${names[@]}"; do
  printf '%-9s %11.0f %8.2f %11.2f %11.3f %10.2f %11.0f %10.2f\n' "$n" "$(bench_median <<<"${R[$n]}")" \
    "$(bench_median <<<"${P[$n]}")" "$(bench_median <<<"${C[$n]}")" "$(bench_median <<<"${V[$n]}")" \
    "$(bench_median <<<"${Q[$n]}")" "$(bench_median <<<"${T[$n]}")" "$(bench_median <<<"${TQ[$n]}")"
done
echo "ours: $allocs heap allocations per request (malloc, calloc, realloc, aligned: every thread)"
echo
echo "Targets: ours at least 1.0x HAProxy's and 0.9x nginx's requests/s, p99 no worse than HAProxy's,"
echo "at most 17 us of CPU, 5.3 system calls and 0.01 context switches per request,"
echo "20 MiB transfer at least 0.8x HAProxy's."
