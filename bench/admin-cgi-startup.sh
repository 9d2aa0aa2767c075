#!/usr/bin/env bash
# CGI start-up cost of the administration programs: runs hostdeck's tabs
# frame (library start-up, list file, server.xml through Xerces) N times as a
# CGI process and the same count of a minimal POSIX-shell CGI (the peer, dash)
# that prints a page of the same size; prints both figures and their ratio.
#   bench/admin-cgi-startup.sh [build-dir] [runs]
BUILD_DIR=${1:-${BUILD_DIR:-}}
. "$(dirname "$0")/lib.sh"
build=$BENCH_BUILD
runs=${2:-300}
work=$BENCH_WORK

root=$work/root
mkdir -p "$root/bin/https/admin/bin" "$root/admin-server/config" "$root/https-b1/conf_bk"
cp -r "$build/kit/bin/https/admin/html" "$root/bin/https/admin/"
cp -r "$build/kit/lib" "$root/"
ln -s "$build/bin/hostdeck" "$root/bin/https/admin/bin/hostdeck"
echo "https:Corvane Application Server" > "$root/admin-server/config/servers.lst"
{
  echo '<?xml version="1.0"?><server>'
  for c in 1 2 3; do
    echo "<VSCLASS id=\"c$c\">"; for v in 1 2 3 4 5; do echo "<VS id=\"vs$c$v\"/>"; done; echo '</VSCLASS>'
  done
  echo '</server>'
} > "$root/https-b1/conf_bk/server.xml"

cd "$root/bin/https/admin/bin"
export ORLEN_ROOT=$root SERVER_NAMES=https-b1 CLASS_NAME=c1 REQUEST_METHOD=GET QUERY_STRING='tabs&vsid=vs11'
size=$(./hostdeck | wc -c)
cat > peer.sh <<PEER
#!/bin/dash
printf 'Content-type: text/html\n\n'
head -c $size /dev/zero | tr '\0' 'x'
PEER
chmod +x peer.sh

measure() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(( (end - start) / runs / 1000 ))
}
ours=$(measure ./hostdeck)
peer=$(measure ./peer.sh)
echo "hostdeck tabs frame: ${ours} us per request ($runs runs)"
echo "dash CGI (peer):     ${peer} us per request ($runs runs)"
echo "ratio hostdeck/dash: $(bench_ratio "$ours" "$peer")"
