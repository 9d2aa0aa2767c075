#!/usr/bin/env bash
# make-nssdb.sh - test certificates and an NSS database, made at test time.
#
# Usage: make-nssdb.sh [options] DIR
#
# Creates DIR (when missing) and writes into it:
#   cert9.db key4.db pkcs11.txt  NSS sql: database (open it as "sql:DIR") holding
#                                 - the CA              nickname "KX-Test-CA", trust CT,C,C
#                                 - the server cert+key nickname "Server-Cert" (-n)
#                                 - the client cert+key nickname "Client-Cert" (-c)
#   ca.pem ca.key                 the CA (PEM), e.g. for curl --cacert / openssl -CAfile
#   server.pem server.key         server certificate and key (PEM), for openssl s_server and friends
#   client.pem client.key         client certificate and key (PEM), for curl --cert/--key, s_client
#   client.p12                    client certificate, key and CA chain (PKCS#12, password = -p)
#   password.txt                  the database password (empty line when there is none), for
#                                 certutil/pk12util -f and for tools that read a password file
#
# The server certificate is issued to CN=localhost with subjectAltName DNS:localhost and
# IP:127.0.0.1 (more with -H), usable for TLS servers; the client certificate is usable for
# TLS client authentication. Both are signed by the CA, valid from now for 30 days,
# RSA 2048 with SHA-256.
#
# Options:
#   -n NICK    nickname of the server certificate in the database (default "Server-Cert")
#   -c NICK    nickname of the client certificate in the database (default "Client-Cert")
#   -p PASS    password of the database and of client.p12 (default: empty)
#   -u CN      common name of the client certificate (default "kx-test-client")
#   -H NAMES   extra subjectAltName entries for the server, e.g. "DNS:front.test,IP:127.0.0.2"
#   -h         this text
#
# Subjects: CA "CN=KX Test CA,O=KX Test", server "CN=localhost,O=KX Test",
# client "CN=<-u>,O=KX Test". Everything runs offline and leaves nothing outside DIR.
# Exit status 0 on success; on failure a message on standard error and status 1.
set -euo pipefail

server_nick="Server-Cert"
client_nick="Client-Cert"
ca_nick="KX-Test-CA"
password=""
client_cn="kx-test-client"
extra_san=""

usage() { sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
die() { echo "make-nssdb: $*" >&2; exit 1; }

while getopts "n:c:p:u:H:h" opt; do
  case $opt in
    n) server_nick=$OPTARG ;;
    c) client_nick=$OPTARG ;;
    p) password=$OPTARG ;;
    u) client_cn=$OPTARG ;;
    H) extra_san=$OPTARG ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 1 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { usage >&2; exit 1; }
dir=$1

for tool in certutil pk12util openssl; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool not found (package libnss3-tools / openssl)"
done
mkdir -p "$dir" || die "cannot create $dir"
dir=$(cd "$dir" && pwd)
[ ! -e "$dir/cert9.db" ] || die "$dir already holds cert9.db"

work=$(mktemp -d "${TMPDIR:-/tmp}/make-nssdb.XXXXXX")
trap 'rm -rf "$work"' EXIT
log="$work/log"
run() { "$@" >>"$log" 2>&1 || { cat "$log" >&2; die "failed: $*"; }; }

umask 077
printf '%s\n' "$password" >"$dir/password.txt"

# --- CA -------------------------------------------------------------------
cat >"$work/ca.ext" <<EOF
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF
run openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/O=KX Test/CN=KX Test CA" \
  -keyout "$dir/ca.key" -out "$work/ca.csr"
run openssl x509 -req -in "$work/ca.csr" -signkey "$dir/ca.key" -sha256 -days 31 \
  -set_serial 1 -extfile "$work/ca.ext" -out "$dir/ca.pem"

# issue NAME SUBJECT SERIAL EXTFILE: NAME.key and NAME.pem signed by the CA.
issue() {
  local name=$1 subject=$2 serial=$3 ext=$4
  run openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "$subject" \
    -keyout "$dir/$name.key" -out "$work/$name.csr"
  run openssl x509 -req -in "$work/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -sha256 -days 30 -set_serial "$serial" -extfile "$ext" -out "$dir/$name.pem"
}

# --- server ---------------------------------------------------------------
san="DNS:localhost,IP:127.0.0.1"
[ -z "$extra_san" ] || san="$san,$extra_san"
cat >"$work/server.ext" <<EOF
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $san
EOF
issue server "/O=KX Test/CN=localhost" 2 "$work/server.ext"

# --- client ---------------------------------------------------------------
cat >"$work/client.ext" <<EOF
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
EOF
issue client "/O=KX Test/CN=$client_cn" 3 "$work/client.ext"

# --- PKCS#12 bundles --------------------------------------------------------
run openssl pkcs12 -export -in "$dir/client.pem" -inkey "$dir/client.key" -certfile "$dir/ca.pem" \
  -name "$client_nick" -passout "pass:$password" -out "$dir/client.p12"
run openssl pkcs12 -export -in "$dir/server.pem" -inkey "$dir/server.key" -certfile "$dir/ca.pem" \
  -name "$server_nick" -passout "pass:$password" -out "$work/server.p12"

# --- NSS database -----------------------------------------------------------
if [ -z "$password" ]; then
  run certutil -N -d "sql:$dir" --empty-password
else
  run certutil -N -d "sql:$dir" -f "$dir/password.txt"
fi
printf '%s\n' "$password" >"$work/p12pass"
run certutil -A -d "sql:$dir" -f "$dir/password.txt" -n "$ca_nick" -t "CT,C,C" -a -i "$dir/ca.pem"
run pk12util -i "$work/server.p12" -d "sql:$dir" -k "$dir/password.txt" -w "$work/p12pass"
run pk12util -i "$dir/client.p12" -d "sql:$dir" -k "$dir/password.txt" -w "$work/p12pass"
# pk12util takes the nicknames from the bundles' friendly names; check they arrived.
for nick in "$server_nick" "$client_nick"; do
  run certutil -L -d "sql:$dir" -n "$nick"
done
# The CA keeps the trust set above (the bundles carried it as an untrusted chain cert).
run certutil -M -d "sql:$dir" -f "$dir/password.txt" -n "$ca_nick" -t "CT,C,C"

chmod 0644 "$dir/ca.pem" "$dir/server.pem" "$dir/client.pem"
exit 0
