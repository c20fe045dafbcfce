#!/usr/bin/env bash
# CSV -> JSON and CSV -> TSV of a generated 100 MB CSV (10 columns, 1M rows,
# quoted fields with commas, doubled quotes and line breaks among them),
# quarvel side by side with Miller (`mlr --icsv --ojson cat`, `--otsv`).
# Prints the best of RUNS timings of each, the ratios and the peak resident
# memory of quarvel as a multiple of the input size.
#   QUARVEL=build/bench/quarvel bash bench/tabular.sh
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

input="$work/big.csv"
awk -f "$here/tabular_gen.awk" > "$input"
size=$(stat -c %s "$input")

# measure NAME COMMAND...: best wall seconds and the peak RSS (KiB) of that run.
measure() {
  local best="" rss=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/stdout" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
    read -r secs kib < "$work/time"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; rss=$kib; fi
  done
  echo "$best $rss"
}

mkdir -p "$work/out"
printf 'input: %s (%d bytes, %s records)\n' "$(basename "$input")" "$size" "1000000"
for target in json tsv; do
  read -r q_secs q_rss < <(measure "$quarvel" --to "$target" -d "$work/out" "$input")
  read -r m_secs m_rss < <(measure sh -c "/usr/bin/mlr --icsv --o$target cat \"\$1\" > \"\$2\"" mlr "$input" "$work/mlr.$target")
  awk -v t="$target" -v qs="$q_secs" -v ms="$m_secs" -v qr="$q_rss" -v mr="$m_rss" -v size="$size" 'BEGIN {
    printf "csv -> %-4s quarvel %6.2fs  mlr %6.2fs  speed-up %5.1fx  peak RSS quarvel %4.0f MiB (%.2fx input)  mlr %4.0f MiB\n",
      t, qs, ms, (qs > 0 ? ms / qs : 0), qr / 1024, qr * 1024 / size, mr / 1024
  }'
  rm -f "$work/out"/* "$work/mlr.$target"
done
