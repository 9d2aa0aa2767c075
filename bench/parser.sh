#!/usr/bin/env bash
# Response-header parsing rate of the plug-in's parser against libhttp-parser
# (Debian's libhttp-parser-dev), on the same bytes in the same run: a small
# nginx header, a 2 KiB header with cookies and one near the 128-field limit.
# Prints bytes per second of both, the ratio, and allocations per parse.
. "$(dirname "$0")/lib.sh"
bench_build parser_bench
out=$BENCH_WORK/parser.json
"$BENCH_BUILD/bin/parser_bench" --benchmark_repetitions="${REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {}
for r in runs:
    if r.get("aggregate_name") != "median":
        continue
    kind, idx = r["run_name"].split("/")
    median[(kind, r.get("label", idx))] = r
labels = []
for kind, label in median:
    if label not in labels:
        labels.append(label)
print("%-20s %14s %14s %7s %12s %12s" % ("header", "ours MB/s", "http-parser", "ratio", "allocs ours", "allocs peer"))
for label in labels:
    a = median[("BM_Ferrow", label)]
    b = median[("BM_HttpParser", label)]
    ra, rb = a["bytes_per_second"], b["bytes_per_second"]
    print("%-20s %14.1f %14.1f %6.2fx %12.2f %12.2f" % (label, ra / 1e6, rb / 1e6, ra / rb,
          a.get("allocs_per_parse", 0), b.get("allocs_per_parse", 0)))
PY
