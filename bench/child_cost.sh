#!/usr/bin/env bash
# What decoding in a fenced child process costs: N tiny SVG files (which
# always decode in the child) against the same N pictures as PNG files
# (decoded in the process), both to PNG at -j 1, medians of $RUNS rounds in
# which the two take turns; the difference a file is the child's start and
# its library's set-up. Then the cost of carrying a decoded 24-megapixel RGB
# raster (72 MB) back through a memory file, as the child's reply does: one
# write and one read of that many bytes in /dev/shm. The load is printed.
#   QUARVEL=path/to/quarvel bash bench/child_cost.sh
# Env: N (default 40), RUNS (default 3).
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
n=${N:-40}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/svg" "$work/png" "$work/out"
for i in $(seq "$n"); do
  printf '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="%d" fill="#2a6"/></svg>\n' $((i % 16 + 1)) > "$work/svg/p$i.svg"
done
"$quarvel" --to png -d "$work/png" "$work/svg"/*.svg >/dev/null 2>&1

once() {
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  seconds=$(tail -1 "$work/time")
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), processors: $(nproc), $n files, $runs rounds"
st=() pt=()
for _ in $(seq "$runs"); do
  once "$quarvel" --to png -j 1 -d "$work/out" "$work/svg"/*.svg; st+=("$seconds")
  mkdir -p "$work/in" && cp "$work/png"/*.png "$work/in/"
  once "$quarvel" --to bmp -j 1 -d "$work/out" "$work/in"/*.png; pt+=("$seconds")
done
s=$(median "${st[@]}") p=$(median "${pt[@]}")
awk -v s="$s" -v p="$p" -v n="$n" 'BEGIN { printf "tiny SVG (child) %.3f s, tiny PNG (in process) %.3f s: %.1f ms more a file in the child\n", s, p, (s - p) * 1000 / n }'
# The raster's way back: written into a memory file and read out again.
rt=()
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  /usr/bin/dd if=/dev/zero of=/dev/shm/quarvel-child-cost bs=1M count=72 status=none
  /usr/bin/dd if=/dev/shm/quarvel-child-cost of=/dev/null bs=1M status=none
  rm -f /dev/shm/quarvel-child-cost
  rt+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
done
awk -v r="$(median "${rt[@]}")" 'BEGIN { printf "a 72 MB raster through a memory file: %.1f ms\n", r * 1000 }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
