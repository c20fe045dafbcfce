#!/usr/bin/env bash
# Spreadsheet to CSV: quarvel beside xlsx2csv and ssconvert (gnumeric) on one
# generated workbook of 200,000 rows x 10 columns (numbers, dates, shared
# strings), in one run. Prints each tool's wall time and peak resident memory
# (/usr/bin/time -v), the speed ratios, and quarvel's peak memory against the
# uncompressed size of the sheet XML. STRINGS=unique gives every row a shared
# string of its own (a shared strings part about as long as the rows).
#   QUARVEL=build/bench/quarvel bash bench/spreadsheet.sh [ROWS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quarvel=${QUARVEL:-$here/../build/release/quarvel}
rows=${1:-200000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/spreadsheet_workbook.py" "$work/book.xlsx" "$rows" ${STRINGS:-}
sheet_bytes=$(python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo("xl/worksheets/sheet1.xml").file_size)' "$work/book.xlsx")

# measure NAME COMMAND...: runs it under /usr/bin/time -v; sets seconds and rss_kb.
measure() {
  local name=$1; shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || { echo "$name failed:"; cat "$work/$name.out"; exit 1; }
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/$name.time")
  rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$name.time")
  printf '%-10s %8.2f s  %8d KiB peak\n' "$name" "$seconds" "$rss_kb"
}

mkdir -p "$work/q"
measure quarvel "$quarvel" --to csv -d "$work/q" "$work/book.xlsx"
q_seconds=$seconds q_rss=$rss_kb
measure xlsx2csv /usr/bin/xlsx2csv "$work/book.xlsx" "$work/xlsx2csv.csv"
x_seconds=$seconds
measure ssconvert /usr/bin/ssconvert "$work/book.xlsx" "$work/ssconvert.csv"
s_seconds=$seconds

lines=$(wc -l < "$work/q/book.csv")
[ "$lines" -eq $((rows + 1)) ] || { echo "quarvel wrote $lines lines, expected $((rows + 1))"; exit 1; }
awk -v q="$q_seconds" -v x="$x_seconds" -v s="$s_seconds" -v rss="$q_rss" -v sheet="$sheet_bytes" 'BEGIN {
  printf "rows %d x 10 columns; sheet XML %.1f MiB uncompressed\n", '"$rows"', sheet / 1048576
  printf "speed: %.1fx xlsx2csv (want >= 10x), %.1fx ssconvert (want > 1x)\n", x / q, s / q
  printf "quarvel peak memory: %.2fx the sheet XML (want <= 2x)\n", rss * 1024 / sheet
}'
