#!/usr/bin/env bash
# vmtoggle on an instance of 512 classes, each class file the installer's
# object file: one save that switches Java on for the server and every
# class, and one that switches it off, each a real CGI run with its
# write-through, fsynced edits. The peer does the same per-file line edits
# with sed -i on a copy of the same tree (the NameTrans before document-root,
# the JSP rule, the "jsp" object and the three Init lines; off removes them
# and keeps the "jsp" object, as vmtoggle does). Prints both wall times per
# save and the ratio ours/peer (target: each save under 3 s, ratio 2 or less).
#   bench/admin-vmtoggle.sh [build-dir]
BUILD_DIR=${1:-${BUILD_DIR:-}}
. "$(dirname "$0")/lib.sh"
build=$BENCH_BUILD
work=$BENCH_WORK

export KX_BUILD_DIR=$build
out=$("$build/bin/admin_vmtoggle_bench" "$work/peer")
ours_on=$(awk '$1 == "on" { print $2 }' <<<"$out")
ours_off=$(awk '$1 == "off" { print $2 }' <<<"$out")

cfg=$work/peer
init_lines='Init fn="load-modules" shlib="/R/bin/https/lib/libKXServletPlugin.so" funcs="KXServletEarlyInit,KXServletLateInit,KXServletNameTrans,KXServletService" shlib_flags="(global|now)"\nInit fn="KXServletEarlyInit" EarlyInit="yes"\nInit fn="KXServletLateInit" LateInit="yes"'
now() { date +%s.%N; }

start=$(now)
sed -i "\$a $init_lines" "$cfg/init.conf"
for f in "$cfg"/c*.obj.conf; do
  sed -i -e '/^NameTrans fn=document-root/i NameTrans fn="KXServletNameTrans" name="servlet"' \
         -e '/^Error fn="error-j2ee"/i Service fn="KXServletService" type="brontal-internal/jsp"' \
         -e '$a <Object name="jsp">\nService fn="KXServletService"\n</Object>\n' "$f"
done
peer_on=$(echo "$(now) - $start" | bc)

start=$(now)
sed -i -e '/^Init fn="load-modules" shlib=".*libKXServletPlugin.so"/d' \
       -e '/^Init fn="KXServletEarlyInit"/d' -e '/^Init fn="KXServletLateInit"/d' "$cfg/init.conf"
for f in "$cfg"/c*.obj.conf; do
  sed -i -e '/^NameTrans fn="KXServletNameTrans"/d' \
         -e '/^Service fn="KXServletService" type="brontal-internal\/jsp"/d' "$f"
done
peer_off=$(echo "$(now) - $start" | bc)

grep -q 'KXServletService' "$cfg/c512.obj.conf" || { echo "peer edits did not apply" >&2; exit 1; }
printf 'vmtoggle 512 classes  on:  ours %.3f s  peer (sed -i) %.3f s  ratio %.2f\n' \
  "$ours_on" "$peer_on" "$(echo "$ours_on / $peer_on" | bc -l)"
printf 'vmtoggle 512 classes  off: ours %.3f s  peer (sed -i) %.3f s  ratio %.2f\n' \
  "$ours_off" "$peer_off" "$(echo "$ours_off / $peer_off" | bc -l)"
