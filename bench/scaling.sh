#!/usr/bin/env bash
# Cost as the work grows: JSON -> JSON, CSV -> TSV and YAML -> JSON on inputs
# of 10 MB, 100 MB and 1 GB (1 GB only where the machine has the memory),
# with time and peak memory per size and the change of the cost per byte from
# 100 MB to 1 GB.
#   QUARVEL=build/bench/quarvel bash bench/scaling.sh
# Env: SCALING_SIZES (default "10 100 1000", in MB), RUNS (default 3: each
# size is converted that many times and the fastest run is shown).
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
sizes=${SCALING_SIZES:-"10 100 1000"}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT
available_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)

csv_of() {  # MB PATH: about MB megabytes of the tabular benchmark's rows
  awk -v rows="$(($1 * 10000))" -f "$here/tabular_gen.awk" > "$2"
}

# run KIND MB: converts one generated input and prints its line; sets per_mb.
run() {
  local kind=$1 mb=$2 dir="$work/$1-$2" input target
  mkdir -p "$dir/out"
  case "$kind" in
    json) input="$dir/in.json" target=json; /usr/bin/python3 "$here/data_gen.py" json "$mb" "$input" ;;
    yaml) input="$dir/in.yaml" target=json; /usr/bin/python3 "$here/data_gen.py" yaml "$mb" "$input" ;;
    csv) input="$dir/in.csv" target=tsv; csv_of "$mb" "$input" ;;
  esac
  local bytes; bytes=$(stat -c %s "$input")
  local secs="" kb=0 s k
  for _ in $(seq "$runs"); do
    rm -rf "$dir/out" && mkdir "$dir/out"
    /usr/bin/time -f "%e %M" -o "$dir/time" "$quarvel" --to "$target" -d "$dir/out" "$input" >/dev/null 2>"$dir/err" || { cat "$dir/err"; exit 1; }
    read -r s k < "$dir/time"
    if [ -z "$secs" ] || awk -v a="$s" -v b="$secs" 'BEGIN { exit !(a < b) }'; then secs=$s; fi
    if [ "$k" -gt "$kb" ]; then kb=$k; fi
  done
  per_mb=$(awk -v s="$secs" -v b="$bytes" 'BEGIN { printf "%.5f", s / (b / 1048576) }')
  awk -v k="$kind" -v t="$target" -v b="$bytes" -v s="$secs" -v kb="$kb" -v p="$per_mb" 'BEGIN {
    printf "%-4s -> %-4s %8.1f MB  %7.2f s  %8.4f s/MB  peak %6.0f MiB (%.2fx input)\n", k, t, b / 1048576, s, p, kb / 1024, kb * 1024 / b }'
  rm -rf "$dir"
}

for kind in json csv yaml; do
  declare -A cost=()
  for mb in $sizes; do
    # YAML builds the most per byte: about 12x its size at peak; the others less.
    if [ $((mb * 1024 * 12)) -gt "$available_kb" ]; then
      echo "$kind: skipping $mb MB (needs about $((mb * 12)) MB of memory, $((available_kb / 1024)) MB available)"
      continue
    fi
    run "$kind" "$mb"
    cost[$mb]=$per_mb
  done
  if [ -n "${cost[100]:-}" ] && [ -n "${cost[1000]:-}" ]; then
    awk -v k="$kind" -v a="${cost[100]}" -v b="${cost[1000]}" 'BEGIN {
      printf "%s: cost per byte from 100 MB to 1 GB changes by %+.1f%% (target at most +10%%)\n", k, (b / a - 1) * 100 }'
  fi
  unset cost
done
