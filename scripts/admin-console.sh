#!/usr/bin/env bash
# admin-console.sh - the browser console on loopback, from the build: installs the build
# into a temporary server root, creates the administration server and one instance
# (https-inst1) through the Java installer driver, starts the administration server under
# tesvadd and prints the console's URL and login. Ctrl-C stops it (by its pid) and removes
# the root (KEEP=1 keeps it). Run as root, the server serves as the user "daemon".
#   scripts/admin-console.sh            (after cmake --build build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
jar=$build/java/installconfig.jar
if [ ! -x "$build/bin/tesvadd" ] || [ ! -f "$jar" ]; then
    echo "admin-console: build first: cmake -S . -B build -G Ninja && cmake --build build -j6" >&2
    exit 1
fi
java=${JAVA:-$(command -v java)}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

root=$(mktemp -d "${TMPDIR:-/tmp}/kxconsole.XXXXXX")
chmod 755 "$root"
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid"
        wait "$pid" 2>/dev/null || true
    fi
    if [ "${KEEP:-0}" = 1 ]; then echo "kept $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cmake --install "$build" --prefix "$root" >/dev/null
if [ "$(id -u)" = 0 ]; then user=daemon; else user=$(id -un); fi
password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
admin_port=${ADMIN_PORT:-$(free_port)}
port=${PORT:-$(free_port)}
driver() {
    LC_ALL=C.UTF-8 "$java" -Djava.library.path="$root/lib" -cp "$jar" lumetra.kiv.installer.core.installConfig "$@"
}
# The server root is the domain root: the programs find instances under OrlenRoot.
driver adm en /icu /ws /usr/bin "$root" localhost @null "$root" "$admin_port" "$user" admin "$password" \
    "$root/admin-docs" @null @null @null @null jmsuser jmspass 7676 /xb /xl /jh 3700 /icr false >/dev/null
driver svr en /icu /ws /usr/bin https-inst1 "$port" "$root" "$root" "$user" localhost @null localhost \
    "$root/docs1" 7676 jmsuser jmspass /xb /xl /jh 3700 /icr >/dev/null

# Deploy the instance's configuration to the console as its pages expect it: server.xml in
# conf_bk, and the class's own object file (the one the class pages edit) named there.
inst=$root/https-inst1
class=$(sed -n 's/.*<VSCLASS id="\([^"]*\)" objectfile="obj.conf".*/\1/p' "$inst/config/server.xml" | head -n 1)
sed -i "s/objectfile=\"obj.conf\"/objectfile=\"$class.obj.conf\"/" "$inst/config/server.xml"
cp "$inst/config/obj.conf" "$inst/config/$class.obj.conf"
mkdir -p "$inst/conf_bk"
cp "$inst/config/server.xml" "$inst/conf_bk/server.xml"
if [ "$user" != "$(id -un)" ]; then chown -R "$user:" "$inst"; fi

"$root/bin/tesvadd" -d "$root/admin-server/config" &
pid=$!
for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$admin_port") 2>/dev/null; then break; fi
    kill -0 "$pid" 2>/dev/null || { echo "admin-console: the administration server did not start" >&2; exit 1; }
    sleep 0.1
done
cat <<TEXT
Console:        http://127.0.0.1:$admin_port/https-inst1/class-$class/hostdeck?vsid=https-inst1
Class manager:  http://127.0.0.1:$admin_port/https-inst1/bin/groupdeck
Login:          admin / $password
Instance:       $inst (start: $inst/bin/startserv, then http://127.0.0.1:$port/)
Logs:           $root/admin-server/logs/errors
Ctrl-C stops the administration server.
TEXT
wait "$pid"
