#!/usr/bin/env bash
# The console's navigation pages through Apache mod_cgi: 500 sequential
# requests each for hostdeck's index, tabs, options and messages pages,
# against the same count to a minimal C CGI (the peer, built here) that
# prints a page of the same size. The root has one class of 1024 virtual
# servers and a list file of 10 categories with 10 options each. Prints the
# mean latency of each and the ratio ours/peer (target: 5 or less, and a
# mean under 30 ms per page).
#   bench/admin-pages.sh [build-dir] [requests]
BUILD_DIR=${1:-${BUILD_DIR:-}}
. "$(dirname "$0")/lib.sh"
build=$BENCH_BUILD
runs=${2:-500}
work=$BENCH_WORK
pidfile=$work/apache/logs/httpd.pid
# Apache detaches: it is stopped by the pid it writes, before the shared clean-up.
stop_apache() {
  if [[ -s $pidfile ]]; then
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
}
trap 'stop_apache; bench_cleanup' EXIT

# The fixture root.
root=$work/root
bin=$root/bin/https/admin/bin
html=$root/bin/https/admin/html
mkdir -p "$bin" "$root/admin-server/config" "$root/admin-server/logs" "$root/https-b1/conf_bk" "$root/https-b1/config"
cp -r "$build/kit/bin/https/admin/html" "$root/bin/https/admin/"
cp -r "$build/kit/lib" "$root/"
ln -s admin-server "$root/https-admserv"
cp "$build/bin/hostdeck" "$bin/hostdeck"
echo "https:Stratoline" > "$root/admin-server/config/servers.lst"
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<server>'
  echo '  <VSCLASS id="c1" objectfile="c1.obj.conf">'
  for v in $(seq 1 1024); do echo "    <VS id=\"vs$v\" connections=\"ls1\" urlhosts=\"vs$v\"/>"; done
  echo '  </VSCLASS>'
  echo '</server>'
} > "$root/https-b1/conf_bk/server.xml"
{
  echo '; 10 categories of 10 programs'
  for c in $(seq 1 10); do
    echo "--Category:cat$c,Category $c"
    for o in $(seq 1 10); do echo "--Option:prog${c}_$o,Program $c.$o"; done
  done
} > "$html/hostdeck.lst"

# The peer: prints a header and as many bytes as its query asks for.
cat > "$work/peer.c" <<'PEER'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {
    const char* q = getenv("QUERY_STRING");
    long n = q ? strtol(q, NULL, 10) : 0;
    static char page[1 << 20];
    if (n < 0 || n > (long)sizeof page) n = 0;
    memset(page, 'x', (size_t)n);
    fputs("Content-type: text/html\n\n", stdout);
    fwrite(page, 1, (size_t)n, stdout);
    return 0;
}
PEER
cc -O2 -o "$bin/peer" "$work/peer.c"

# Apache on a free loopback port.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/apache/logs"
user_lines=""
if [[ $(id -u) -eq 0 ]]; then
  user_lines=$'User www-data\nGroup www-data'
  chmod 755 "$work"
  chown -R www-data:www-data "$root"
fi
mods=/usr/lib/apache2/modules
cat > "$work/apache/httpd.conf" <<CONF
ServerRoot "$work/apache"
Listen 127.0.0.1:$port
ServerName 127.0.0.1
PidFile "$pidfile"
DefaultRuntimeDir "$work/apache/logs"
ErrorLog "$work/apache/logs/error_log"
LogLevel warn
LoadModule mpm_prefork_module $mods/mod_mpm_prefork.so
LoadModule authz_core_module $mods/mod_authz_core.so
LoadModule alias_module $mods/mod_alias.so
LoadModule cgi_module $mods/mod_cgi.so
LoadModule env_module $mods/mod_env.so
LoadModule setenvif_module $mods/mod_setenvif.so
$user_lines
StartServers 4
MinSpareServers 2
MaxSpareServers 8
KeepAlive Off
SetEnv ORLEN_ROOT "$root"
SetEnvIf Host "^(.+)$" SERVER_URL=http://\$1
SetEnvIf Request_URI "^/([^/]+)/" SERVER_NAMES=\$1
SetEnvIf Request_URI "^/[^/]+/class-([^/]+)/" CLASS_NAME=\$1
ScriptAliasMatch "^/[^/]+/(?:bin|class-[^/]+)/([A-Za-z0-9_]+)(/.*)?$" "$bin/\$1\$2"
<Directory />
  Require all denied
</Directory>
<Directory "$bin">
  Options +ExecCGI
  Require all granted
</Directory>
CONF
/usr/sbin/apache2 -f "$work/apache/httpd.conf" -k start
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

base=http://127.0.0.1:$port/https-b1/class-c1
# Mean milliseconds of $runs sequential requests to one URL (one curl process,
# a new connection per request).
mean_ms() {
  local url=$1 cfg=$work/curl.cfg
  : > "$cfg"
  for ((i = 0; i < runs; i++)); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >> "$cfg"; done
  curl -s -K "$cfg" -w '%{time_total}\n' | awk '{ t += $1; n++ } END { printf "%.3f", t * 1000 / n }'
}
size_of() { curl -s "$1" | wc -c; }

printf '%-9s %12s %12s %8s\n' page "ours (ms)" "peer (ms)" ratio
for page in index tabs options messages; do
  case $page in
    index) url="$base/hostdeck?index&vsid=vs1" ;;
    tabs) url="$base/hostdeck?tabs&vsid=vs1" ;;
    options) url="$base/hostdeck?options%2bcat5%26vsid=vs1" ;;
    messages) url="$base/hostdeck/prog5_5" ;;
  esac
  size=$(size_of "$url")
  ours=$(mean_ms "$url")
  peer=$(mean_ms "$base/peer?$size")
  awk -v p="$page" -v a="$ours" -v b="$peer" 'BEGIN { printf "%-9s %12.3f %12.3f %8.2f\n", p, a, b, a / b }'
done
if grep -q "Premature end of script headers" "$work/apache/logs/error_log"; then
  echo "error log: Premature end of script headers" >&2
  exit 1
fi
