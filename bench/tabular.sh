#!/usr/bin/env bash
# CSV -> JSON and CSV -> TSV of a generated 100 MB CSV (10 columns, 1M rows,
# quoted fields with commas, doubled quotes and line breaks among them),
# quarvel side by side with Miller (`mlr --icsv --ojson cat`, `--otsv`).
# Prints the medians of RUNS alternating timings of each, the ratios, the
# peak resident memory of quarvel as a multiple of the input size and the load.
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

# once COMMAND...: one run; sets secs and kib (peak resident memory).
once() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/stdout" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  read -r secs kib < "$work/time"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

mkdir -p "$work/out"
printf 'input: %s (%d bytes, %s records)\n' "$(basename "$input")" "$size" "1000000"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), processors: $(nproc), medians of $runs alternating runs"
for target in json tsv; do
  qt=() mt=() q_rss=0 m_rss=0
  for _ in $(seq "$runs"); do
    rm -f "$work/out"/* "$work/mlr.$target"
    once "$quarvel" --to "$target" -d "$work/out" "$input"; qt+=("$secs"); [ "$kib" -gt "$q_rss" ] && q_rss=$kib
    once sh -c "/usr/bin/mlr --icsv --o$target cat \"\$1\" > \"\$2\"" mlr "$input" "$work/mlr.$target"; mt+=("$secs"); [ "$kib" -gt "$m_rss" ] && m_rss=$kib
  done
  q_secs=$(median "${qt[@]}") m_secs=$(median "${mt[@]}")
  awk -v t="$target" -v qs="$q_secs" -v ms="$m_secs" -v qr="$q_rss" -v mr="$m_rss" -v size="$size" 'BEGIN {
    printf "csv -> %-4s quarvel %6.2fs  /usr/bin/mlr %6.2fs  speed-up %5.1fx  peak RSS quarvel %4.0f MiB (%.2fx input)  mlr %4.0f MiB\n",
      t, qs, ms, (qs > 0 ? ms / qs : 0), qr / 1024, qr * 1024 / size, mr / 1024
  }'
  rm -f "$work/out"/* "$work/mlr.$target"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
