#!/usr/bin/env bash
# Batch mode at scale, in one run beside its peer: -j N against -j 1, and
# against the way users parallelize today (find | xargs -P N vips copy).
#   QUARVEL=path/to/quarvel bash bench/batch.sh
# N is the number of processors the process may use, at most 8. Cases:
#   1. 400 generated 2-megapixel PNGs to JPEG: -j N at least 0.6 x N times
#      faster than -j 1, and 1.5x faster than xargs -P N vips copy (Q=92).
#   2. 5,000 generated JSON files of about 4 KB to YAML: -j N at least
#      0.5 x N times faster than -j 1.
#   3. 30 generated 100 MB CSV files to TSV with -j 8: peak memory at most a
#      quarter of the available memory times the single-file peak ratio
#      (peak / input size), plus 100 MB.
# Times are medians of $RUNS runs (default 3), the tools alternating; the
# machine may be shared, so figures are noisy. PNGS, JSONS, CSVS and CSV_MB
# shrink the cases for a quick look.
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-3}
pngs=${PNGS:-400} jsons=${JSONS:-5000} csvs=${CSVS:-30} csv_mb=${CSV_MB:-100}
for tool in /usr/bin/ffmpeg /usr/bin/vips /usr/bin/xargs /usr/bin/find /usr/bin/time /usr/bin/python3; do
  [ -x "$tool" ] || { echo "batch bench: $tool is missing (scripts/deps --bench)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
procs=$(nproc)
n=$((procs < 8 ? procs : 8))
echo "processors: $procs, N = $n; median of $runs runs"

median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ratio() { awk "BEGIN{ if ($2 == 0) print \"inf\"; else printf \"%.2f\", $1 / $2 }"; }

# timed FILE COMMAND...: appends the wall time in seconds to FILE.
timed() {
  local into=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { tail -5 "$work/err"; exit 1; }
  read -r seconds kib < "$work/time"
  echo "$seconds" >> "$into"
  echo "$kib" > "$work/last_rss"
}

# 1. PNG to JPEG.
mkdir -p "$work/png"
/usr/bin/ffmpeg -v error -f lavfi \
  -i "gradients=s=1632x1224:n=5:seed=3:speed=0.02,format=yuv444p,noise=c0s=5:allf=t,format=rgb24" \
  -frames:v "$pngs" "$work/png/p%04d.png"
rm -f "$work"/t_*
for _ in $(seq "$runs"); do
  rm -rf "$work/o" && mkdir "$work/o"
  timed "$work/t_q1" "$quarvel" --to jpg -j 1 -d "$work/o" "$work/png"
  rm -rf "$work/o" && mkdir "$work/o"
  timed "$work/t_qn" "$quarvel" --to jpg -j "$n" -d "$work/o" "$work/png"
  rm -f "$work"/png/*.jpg
  timed "$work/t_v" /usr/bin/bash -c "cd '$work/png' && /usr/bin/find . -name '*.png' -print0 | /usr/bin/xargs -0 -P $n -I{} /usr/bin/vips copy {} {}.jpg[Q=92]"
  rm -f "$work"/png/*.jpg
done
q1=$(median < "$work/t_q1") qn=$(median < "$work/t_qn") v=$(median < "$work/t_v")
echo "png->jpeg x$pngs: -j 1 ${q1}s | -j $n ${qn}s | speed-up $(ratio "$q1" "$qn")x (bar $(awk "BEGIN{print 0.6 * $n}")x) | xargs -P $n vips ${v}s | vips/quarvel $(ratio "$v" "$qn")x (bar 1.5x)"
rm -rf "$work/png" "$work/o"

# 2. JSON to YAML.
/usr/bin/python3 - "$work/json" "$jsons" <<'PY'
import json, os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
rng = random.Random(5)
for i in range(count):
    rows = [{"id": i * 100 + k, "name": f"item {rng.randrange(10**6)}", "price": round(rng.uniform(0, 999), 2),
             "tags": rng.sample(["red", "green", "blue", "big", "small", "new"], 3), "ok": rng.random() < 0.5}
            for k in range(34)]
    with open(os.path.join(folder, f"d{i:05}.json"), "w") as f:
        json.dump(rows, f)
PY
rm -f "$work"/t_*
for _ in $(seq "$runs"); do
  rm -rf "$work/o" && mkdir "$work/o"
  timed "$work/t_q1" "$quarvel" --to yaml -j 1 -d "$work/o" "$work/json"
  rm -rf "$work/o" && mkdir "$work/o"
  timed "$work/t_qn" "$quarvel" --to yaml -j "$n" -d "$work/o" "$work/json"
done
q1=$(median < "$work/t_q1") qn=$(median < "$work/t_qn")
echo "json->yaml x$jsons ($(($(du -sk "$work/json" | cut -f1) / jsons)) KiB each): -j 1 ${q1}s | -j $n ${qn}s | speed-up $(ratio "$q1" "$qn")x (bar $(awk "BEGIN{print 0.5 * $n}")x)"
rm -rf "$work/json" "$work/o"

# 3. CSV to TSV: peak memory.
/usr/bin/python3 - "$work/csv/c00.csv" "$csv_mb" <<'PY'
import os, sys
path, mb = sys.argv[1], int(sys.argv[2])
os.makedirs(os.path.dirname(path))
line = 0
with open(path, "w") as f:
    while f.tell() < mb * 1048576:
        f.write("".join(f"{line + k},name {line + k},{(line + k) * 7 % 1000}.25,\"a, quoted\"\n" for k in range(1000)))
        line += 1000
PY
for i in $(seq 1 $((csvs - 1))); do cp "$work/csv/c00.csv" "$work/csv/c$(printf %02d "$i").csv"; done
size_kib=$(($(stat -c %s "$work/csv/c00.csv") / 1024))
avail_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
rm -rf "$work/o" && mkdir "$work/o"
timed "$work/t_single" "$quarvel" --to tsv -j 1 -d "$work/o" "$work/csv/c00.csv"
single=$(cat "$work/last_rss")
rm -rf "$work/o" && mkdir "$work/o"
timed "$work/t_many" "$quarvel" --to tsv -j 8 -d "$work/o" "$work/csv"
many=$(cat "$work/last_rss")
bound=$(awk "BEGIN{printf \"%d\", $avail_kib / 4 * $single / $size_kib + 102400}")
echo "csv->tsv x$csvs of $((size_kib / 1024)) MiB: one file peak $((single / 1024)) MiB (ratio $(ratio "$single" "$size_kib")) | -j 8 peak $((many / 1024)) MiB in $(cat "$work/t_many")s | bound $((bound / 1024)) MiB (available $((avail_kib / 1024)) MiB) | $( [ "$many" -le "$bound" ] && echo met || echo NOT met)"
