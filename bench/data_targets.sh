#!/usr/bin/env bash
# Data targets, quarvel beside its peers in one run:
#   the 100 MB CSV of the tabular benchmark to XLSX against `ssconvert in.csv
#   out.xlsx` (gnumeric) and against bench/xlsx_floor.cpp, which writes the
#   same cells straight through libxlsxwriter (the floor the library sets);
#   the 100 MB JSON of the data benchmark (data_gen.py) to properties against
#   our own JSON -> JSON.
# quarvel, the floor and JSON -> JSON run RUNS times each, alternated, and the
# medians are compared; ssconvert, which takes minutes, runs SSCONVERT_RUNS
# times. Peak resident memory of quarvel against the input size.
# Env: QUARVEL (the binary), RUNS (default 3), SSCONVERT_RUNS (default 1).
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-3}
ssruns=${SSCONVERT_RUNS:-1}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-targets-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/q" "$work/f" "$work/s" "$work/j" "$work/p"

g++ -O2 -std=c++17 "$here/xlsx_floor.cpp" -o "$work/xlsx_floor" $(pkg-config --cflags --libs xlsxwriter)

# The CSV of bench/tabular.sh: 10 columns, 1M rows, quoted fields among them.
awk -f "$here/tabular_gen.awk" > "$work/big.csv"
python3 "$here/data_gen.py" json 100 "$work/j/big.json"

# run VAR CMD...: appends the wall seconds to the list VAR; peak RSS (KiB) in $kib.
run() {
  local var=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r secs kib <"$work/time"
  eval "$var+=\" $secs\""
}
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

csv=$(stat -c %s "$work/big.csv"); json=$(stat -c %s "$work/j/big.json")
q=""; f=""; s=""; qp=""; qj=""; qkib=0; pkib=0
for i in $(seq "$runs"); do
  run q "$quarvel" --to xlsx -d "$work/q" "$work/big.csv"; qkib=$kib
  run f "$work/xlsx_floor" "$work/big.csv" "$work/f/big.xlsx"
  if [ "$i" -le "$ssruns" ]; then run s /usr/bin/ssconvert "$work/big.csv" "$work/s/big.xlsx"; fi
  run qp "$quarvel" --to properties -d "$work/p" "$work/j/big.json"; pkib=$kib
  run qj "$quarvel" --to json -d "$work/p" "$work/j/big.json"
  rm -f "$work/q"/* "$work/f"/* "$work/s"/* "$work/p"/*
done
mq=$(median "$q"); mf=$(median "$f"); ms=$(median "$s"); mqp=$(median "$qp"); mqj=$(median "$qj")
echo "csv -> xlsx ($((csv / 1048576)) MiB): quarvel ${mq}s (runs:$q), floor ${mf}s (runs:$f), ssconvert ${ms}s (runs:$s)"
echo "  quarvel / floor $(ratio "$mq" "$mf")x (goal at most 1.5x); ssconvert / quarvel $(ratio "$ms" "$mq")x (goal at least 5x)"
echo "  peak RSS quarvel $((qkib / 1024)) MiB = $(ratio $((qkib * 1024)) "$csv")x input (goal at most 2x)"
echo "json -> properties ($((json / 1048576)) MiB): quarvel ${mqp}s (runs:$qp), json -> json ${mqj}s (runs:$qj)"
echo "  properties / json $(ratio "$mqp" "$mqj")x (goal at most 1.5x); peak RSS $((pkib / 1024)) MiB = $(ratio $((pkib * 1024)) "$json")x input"
