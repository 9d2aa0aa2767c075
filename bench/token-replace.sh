#!/usr/bin/env bash
# Template token replacement: TokenReplacer (through bench/token-replace's driver) against
# GNU sed with the same 18 substitutions, over a 50 MB template of lines holding the 18
# instance tokens, lines without tokens and 1 MB lines without tokens. Checks that both
# outputs are identical and prints both times and their ratio (ours / sed; target <= 1.0).
#   bench/token-replace.sh [build-dir]
BUILD_DIR=${1:-${BUILD_DIR:-}}
. "$(dirname "$0")/lib.sh"
driver=$BENCH_BUILD/bin/token_replace_bench
bench_need_files "$driver"
work=$BENCH_WORK

names="FILE_PREFIX SERVER_ROOT HTTP_PORT SERVER_NAME SERVER_ID INSTANCE_ROOT DEFAULT_DOC_ROOT
JMS_SERVICE_PORT JMS_SERVICE_USER_NAME JMS_SERVICE_PASSWORD JAVA_HOME XBR_BIN XBR_LIB
DEFAULT_LOCALE WEBSERVICES_LIB ORB_LISTENER1_PORT INSTALL_CONFIG_ROOT JAVA_SEP"

python3 - "$work/template" $names <<'PY'
import sys
path, names = sys.argv[1], sys.argv[2:]
token_line = "".join('<e n="%s" v="%%%%%%%s%%%%%%"/>' % (n, n) for n in names) + "\n"
plain = '<property name="plain" value="no tokens in this line at all"/>\n'
mega = "x" * (1 << 20) + "\n"
target, size = 50 << 20, 0
with open(path, "w") as f:
    while size < target:
        for chunk in (token_line * 200, plain * 200, mega):
            f.write(chunk)
            size += len(chunk)
PY

args=()
sedargs=()
i=0
for n in $names; do
    v="value$i-for-$n"
    args+=("$n=$v")
    sedargs+=(-e "s/%%%$n%%%/$v/g")
    i=$((i + 1))
done

now() { date +%s.%N; }
t0=$(now); "$driver" "$work/template" "$work/ours" "${args[@]}"; t1=$(now)
sed "${sedargs[@]}" "$work/template" > "$work/sed"; t2=$(now)
cmp -s "$work/ours" "$work/sed" || { echo "token-replace: outputs differ" >&2; exit 1; }
python3 - "$t0" "$t1" "$t2" <<'PY'
import sys
t0, t1, t2 = map(float, sys.argv[1:])
ours, sed = t1 - t0, t2 - t1
print("TokenReplacer: %.3f s" % ours)
print("GNU sed:       %.3f s" % sed)
print("ratio (ours/sed): %.2f" % (ours / sed))
PY
