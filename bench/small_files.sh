#!/usr/bin/env bash
# Many small files, in one run beside the file system's own speed:
#   1. 5,000 generated JSON files of about 4 KB to YAML with -j 8, against
#      `/usr/bin/cp -r` of the same folder (bar: at most 1.5x cp's time);
#      -j 1 is shown beside them.
#   2. 2,000 generated JSON files of about 100 KB to YAML: -j 8 against -j 1
#      (bar: -j 8 at least 1.5x faster).
# Each round runs every tool once, in turn, into a fresh folder on the same
# file system; times are medians of $RUNS rounds (default 5). The load is
# printed before each case: on a shared machine the figures are noisy.
# SMALL and LARGE shrink the file counts for a quick look; with STRACE=1 the
# system calls of one -j 1 run of case 1 are counted (strace -f -c), per file.
#   QUARVEL=path/to/quarvel bash bench/small_files.sh
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-5}
small=${SMALL:-5000} large=${LARGE:-2000}
for tool in /usr/bin/cp /usr/bin/time /usr/bin/python3; do
  [ -x "$tool" ] || { echo "small files bench: $tool is missing (scripts/deps --bench)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-small.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ratio() { awk "BEGIN{ if ($2 == 0) print \"inf\"; else printf \"%.2f\", $1 / $2 }"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# timed FILE COMMAND...: appends the wall time in seconds to FILE.
timed() {
  local into=$1
  shift
  /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { tail -5 "$work/err"; exit 1; }
  cat "$work/time" >> "$into"
}

# make FOLDER COUNT ROWS: COUNT JSON files of ROWS records each (34 rows: about 4 KB).
make_json() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import json, os, random, sys
folder, count, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder)
rng = random.Random(5)
for i in range(count):
    data = [{"id": i * 100 + k, "name": f"item {rng.randrange(10**6)}", "price": round(rng.uniform(0, 999), 2),
             "tags": rng.sample(["red", "green", "blue", "big", "small", "new"], 3), "ok": rng.random() < 0.5}
            for k in range(rows)]
    with open(os.path.join(folder, f"d{i:05}.json"), "w") as f:
        json.dump(data, f)
PY
}

fresh() { rm -rf "$work/o" && mkdir "$work/o"; }

# 1. 5,000 files of 4 KB: -j 8 and -j 1 against cp -r.
make_json "$work/small" "$small" 34
echo "load before case 1: $(load)"
rm -f "$work"/t_*
for _ in $(seq "$runs"); do
  rm -rf "$work/copy"
  timed "$work/t_cp" /usr/bin/cp -r "$work/small" "$work/copy"
  fresh
  timed "$work/t_q8" "$quarvel" --to yaml -j 8 -d "$work/o" "$work/small"
  fresh
  timed "$work/t_q1" "$quarvel" --to yaml -j 1 -d "$work/o" "$work/small"
done
cp_s=$(median < "$work/t_cp") q8=$(median < "$work/t_q8") q1=$(median < "$work/t_q1")
each=$(($(du -sk "$work/small" | cut -f1) / small))
echo "json->yaml x$small (${each} KiB each): cp -r ${cp_s}s | -j 8 ${q8}s | -j 1 ${q1}s |" \
  "-j 8 / cp $(ratio "$q8" "$cp_s")x (bar 1.5x) | -j 1 / -j 8 $(ratio "$q1" "$q8")x | load $(load)"
if [ "${STRACE:-0}" = 1 ] && [ -x /usr/bin/strace ]; then
  fresh
  /usr/bin/strace -f -c -o "$work/strace" "$quarvel" --to yaml -j 1 -d "$work/o" "$work/small" >/dev/null 2>&1
  # strace -c: "% time, seconds, usecs/call, calls, [errors,] syscall"
  awk -v n="$small" '$4 ~ /^[0-9]+$/ && $NF != "total" && $4 / n >= 0.5 { printf "  %-12s %5.2f per file\n", $NF, $4 / n }' \
    "$work/strace"
fi
rm -rf "$work/small" "$work/copy" "$work/o"

# 2. 2,000 files of 100 KB: -j 8 against -j 1.
make_json "$work/large" "$large" 1000
echo "load before case 2: $(load)"
rm -f "$work"/t_*
for _ in $(seq "$runs"); do
  fresh
  timed "$work/t_q8" "$quarvel" --to yaml -j 8 -d "$work/o" "$work/large"
  fresh
  timed "$work/t_q1" "$quarvel" --to yaml -j 1 -d "$work/o" "$work/large"
done
q8=$(median < "$work/t_q8") q1=$(median < "$work/t_q1")
each=$(($(du -sk "$work/large" | cut -f1) / large))
echo "json->yaml x$large (${each} KiB each): -j 8 ${q8}s | -j 1 ${q1}s | -j 1 / -j 8 $(ratio "$q1" "$q8")x (bar 1.5x) | load $(load)"
