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
#   -C         make the channel-test set instead (the other options are ignored), see below
#   -h         this text
#
# The channel-test set (-C) writes, each certificate also as NAME.pem and NAME.key, all valid
# for 30 days from now unless said otherwise:
#   ca         CN=Test CA, the trusted root
#   server     CN=localhost; DNS:localhost, IP:127.0.0.1; serverAuth
#   dnsonly    CN=localhost; DNS:localhost only
#   wrongname  CN=wrong.test; DNS:wrong.test
#   expired    as server, with its validity wholly in the past
#   foreign    as server, issued by CN=Other CA (foreignca.pem), trusted nowhere
#   client     CN=Test Client; DNS:client.test; clientAuth
#   client2    CN=Other Client; clientAuth
#   srv.db/    password "pw-srv" (srv.pw): "testca" (CT,C,C), "server" with its key,
#              "client" certificate only (trust ",,")
#   cli.db/    password "pw-cli" (cli.pw): "testca" (CT,C,C), "client" with its key
#   server.p12, client.p12, client2.p12  PKCS#12 bundles (password "p12pass")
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

channel_set=0
while getopts "n:c:p:u:H:Ch" opt; do
  case $opt in
    n) server_nick=$OPTARG ;;
    c) client_nick=$OPTARG ;;
    p) password=$OPTARG ;;
    u) client_cn=$OPTARG ;;
    H) extra_san=$OPTARG ;;
    C) channel_set=1 ;;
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

# --- the channel-test set ---------------------------------------------------------
if [ "$channel_set" = 1 ]; then
  [ ! -e "$dir/srv.db" ] || die "$dir already holds srv.db"
  ext() {  # ext FILE KIND [SAN]: extension file for a CA, server or client certificate
    local f=$1 kind=$2 san=${3:-}
    case $kind in
      ca) printf '%s\n' "basicConstraints = critical, CA:TRUE" "keyUsage = critical, keyCertSign, cRLSign" \
            "subjectKeyIdentifier = hash" >"$f" ;;
      server) printf '%s\n' "basicConstraints = critical, CA:FALSE" \
            "keyUsage = critical, digitalSignature, keyEncipherment" "extendedKeyUsage = serverAuth" >"$f" ;;
      client) printf '%s\n' "basicConstraints = critical, CA:FALSE" \
            "keyUsage = critical, digitalSignature, keyEncipherment" "extendedKeyUsage = clientAuth" >"$f" ;;
    esac
    [ -z "$san" ] || echo "subjectAltName = $san" >>"$f"
  }
  root() {  # root NAME CN: a self-signed CA
    ext "$work/$1.ext" ca
    run openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=$2" -keyout "$dir/$1.key" -out "$work/$1.csr"
    run openssl x509 -req -in "$work/$1.csr" -signkey "$dir/$1.key" -sha256 -days 31 -set_serial 1 \
      -extfile "$work/$1.ext" -out "$dir/$1.pem"
  }
  serial=10
  leaf() {  # leaf NAME CN KIND SAN ISSUER
    serial=$((serial + 1))
    ext "$work/$1.ext" "$3" "$4"
    run openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=$2" -keyout "$dir/$1.key" -out "$work/$1.csr"
    run openssl x509 -req -in "$work/$1.csr" -CA "$dir/$5.pem" -CAkey "$dir/$5.key" -sha256 -days 30 \
      -set_serial "$serial" -extfile "$work/$1.ext" -out "$dir/$1.pem"
  }
  root ca "Test CA"
  root foreignca "Other CA"
  leaf server localhost server "DNS:localhost,IP:127.0.0.1" ca
  leaf dnsonly localhost server "DNS:localhost" ca
  leaf wrongname wrong.test server "DNS:wrong.test" ca
  leaf foreign localhost server "DNS:localhost,IP:127.0.0.1" foreignca
  leaf client "Test Client" client "DNS:client.test" ca
  leaf client2 "Other Client" client "" ca
  # expired: openssl ca signs with an explicit validity wholly in the past.
  mkdir -p "$work/ca.d"
  : >"$work/ca.d/index.txt"
  echo 1000 >"$work/ca.d/serial"
  cat >"$work/ca.cnf" <<EOF
[ ca ]
default_ca = test
[ test ]
dir = $work/ca.d
database = $work/ca.d/index.txt
serial = $work/ca.d/serial
new_certs_dir = $work/ca.d
default_md = sha256
policy = anything
unique_subject = no
[ anything ]
commonName = supplied
[ ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
EOF
  run openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" -keyout "$dir/expired.key" \
    -out "$work/expired.csr"
  run openssl ca -batch -config "$work/ca.cnf" -cert "$dir/ca.pem" -keyfile "$dir/ca.key" -extensions ext \
    -startdate 20200101000000Z -enddate 20200201000000Z -notext -in "$work/expired.csr" -out "$dir/expired.pem"

  printf '%s\n' pw-srv >"$dir/srv.pw"
  printf '%s\n' pw-cli >"$dir/cli.pw"
  for name in server client client2; do
    run openssl pkcs12 -export -in "$dir/$name.pem" -inkey "$dir/$name.key" -name "$name" \
      -passout pass:p12pass -out "$dir/$name.p12"
  done
  for db in srv cli; do
    mkdir -p "$dir/$db.db"
    run certutil -N -d "sql:$dir/$db.db" -f "$dir/$db.pw"
    run certutil -A -d "sql:$dir/$db.db" -f "$dir/$db.pw" -n testca -t "CT,C,C" -a -i "$dir/ca.pem"
  done
  run pk12util -i "$dir/server.p12" -d "sql:$dir/srv.db" -k "$dir/srv.pw" -W p12pass
  run certutil -A -d "sql:$dir/srv.db" -f "$dir/srv.pw" -n client -t ",," -a -i "$dir/client.pem"
  run pk12util -i "$dir/client.p12" -d "sql:$dir/cli.db" -k "$dir/cli.pw" -W p12pass
  run certutil -L -d "sql:$dir/srv.db" -n server
  run certutil -L -d "sql:$dir/cli.db" -n client
  chmod 0644 "$dir"/*.pem
  exit 0
fi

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
