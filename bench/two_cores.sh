#!/usr/bin/env bash
# The big conversions on two processors (`taskset -c 0,1`): quarvel beside its
# peers, all held to the same two processors, and, where QUARVEL_SERIAL names a
# build whose conversions run on one thread (the program before its parallel
# readers and writers), quarvel beside that build, to show the parallel paths
# cost nothing where there is little to share. Medians of RUNS alternating runs.
#   QUARVEL=build/bench/quarvel [QUARVEL_SERIAL=/path/to/older/quarvel] bash bench/two_cores.sh
# Env: RUNS (default 3), CPUS (default "0,1").
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
serial=${QUARVEL_SERIAL:-}
runs=${RUNS:-3}
cpus=${CPUS:-0,1}
here=$(cd "$(dirname "$0")" && pwd)
for tool in /usr/bin/taskset /usr/bin/time /usr/bin/python3 /usr/bin/ffmpeg /usr/bin/jq /usr/bin/mlr /usr/bin/vips /usr/bin/xlsx2csv; do
  [ -x "$tool" ] || { echo "two_cores bench: $tool is missing (scripts/deps --bench)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-two-cores.XXXXXX")
trap 'rm -rf "$work"' EXIT

awk -f "$here/tabular_gen.awk" > "$work/big.csv"
/usr/bin/python3 "$here/data_gen.py" json 100 "$work/big.json"
/usr/bin/python3 "$here/spreadsheet_workbook.py" "$work/book.xlsx" 200000
/usr/bin/ffmpeg -v error -y -f lavfi \
  -i "gradients=s=6000x4000:n=6:seed=7:speed=0.5,format=yuv444p,noise=c0s=7:c1s=3:c2s=3:allf=t,format=rgb24" \
  -frames:v 1 "$work/photo.png"
/usr/bin/taskset -c "$cpus" "$quarvel" --to jpg -d "$work" "$work/photo.png" >/dev/null

# seconds CMD...: wall seconds of one run of CMD on the chosen processors, in a fresh output folder.
seconds() {
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f "%e" -o "$work/time" /usr/bin/taskset -c "$cpus" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  cat "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# compare LABEL PEER_NAME "PEER COMMAND" QUARVEL_ARGS...: alternates quarvel, the serial build and the peer.
compare() {
  local label=$1 peer_name=$2 peer=$3; shift 3
  local q=() s=() p=()
  for _ in $(seq "$runs"); do
    q+=("$(seconds "$quarvel" "$@" -d "$work/out")")
    [ -n "$serial" ] && s+=("$(seconds "$serial" "$@" -d "$work/out")")
    p+=("$(seconds /usr/bin/bash -c "$peer")")
  done
  local qm sm pm line
  qm=$(printf '%s\n' "${q[@]}" | median)
  pm=$(printf '%s\n' "${p[@]}" | median)
  line=$(printf '%-13s quarvel %6.2fs | %s %6.2fs %s/quarvel %sx' "$label" "$qm" "$peer_name" "$pm" "$peer_name" "$(ratio "$pm" "$qm")")
  if [ -n "$serial" ]; then
    sm=$(printf '%s\n' "${s[@]}" | median)
    line+=$(printf ' | serial build %6.2fs serial/quarvel %sx' "$sm" "$(ratio "$sm" "$qm")")
  fi
  echo "$line"
}

echo "processors $cpus of $(nproc); medians of $runs alternating runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
compare "csv -> json" mlr "/usr/bin/mlr --icsv --ojson cat '$work/big.csv' > '$work/out/m.json'" --to json "$work/big.csv"
compare "csv -> tsv" mlr "/usr/bin/mlr --icsv --otsv cat '$work/big.csv' > '$work/out/m.tsv'" --to tsv "$work/big.csv"
compare "json -> json" jq "/usr/bin/jq . '$work/big.json' > '$work/out/j.json'" --to json "$work/big.json"
compare "xlsx -> csv" xlsx2csv "/usr/bin/xlsx2csv '$work/book.xlsx' '$work/out/x.csv'" --to csv "$work/book.xlsx"
compare "png -> jpeg" vips "/usr/bin/vips copy '$work/photo.png' '$work/out/v.jpg[Q=92]'" --to jpg "$work/photo.png"
compare "jpeg -> png" vips "/usr/bin/vips copy '$work/photo.jpg' '$work/out/v.png'" --to png "$work/photo.jpg"
