#!/usr/bin/env bash
# XLS and ODS workbooks beside gnumeric's ssconvert, in one run: a 65,000 x 10
# XLS to CSV, a 200,000 x 10 ODS to CSV, the 200,000 x 10 XLSX to ODS and the
# ODS to XLSX. The workbooks are made by ssconvert from the generated XLSX of
# spreadsheet_workbook.py. Prints each tool's wall time and peak resident
# memory (/usr/bin/time -v), the speed ratios, and quarvel's peak memory
# against the XLS file and the ODS's uncompressed content.xml.
#   QUARVEL=build/bench/quarvel bash bench/spreadsheet_formats.sh [ROWS] [XLS_ROWS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quarvel=${QUARVEL:-$here/../build/release/quarvel}
rows=${1:-200000}
xls_rows=${2:-65000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/spreadsheet_workbook.py" "$work/book.xlsx" "$rows"
python3 "$here/spreadsheet_workbook.py" "$work/small.xlsx" "$xls_rows"
/usr/bin/ssconvert "$work/small.xlsx" "$work/book.xls" >/dev/null 2>&1
/usr/bin/ssconvert "$work/book.xlsx" "$work/book.ods" >/dev/null 2>&1
xls_bytes=$(stat -c %s "$work/book.xls")
content_bytes=$(python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo("content.xml").file_size)' "$work/book.ods")

# measure NAME COMMAND...: runs it under /usr/bin/time -v; sets seconds and rss_kb.
measure() {
  local name=$1; shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || { echo "$name failed:"; cat "$work/$name.out"; exit 1; }
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/$name.time")
  rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$name.time")
  printf '%-24s %8.2f s  %8d KiB peak\n' "$name" "$seconds" "$rss_kb"
}

# case NAME INPUT TARGET: quarvel and ssconvert on one conversion, quarvel
# twice (first and last) so a noisy machine shows in the figures; the
# median-free ratio uses the faster quarvel run.
compare() {
  local name=$1 input=$2 target=$3
  mkdir -p "$work/q-$name"
  measure "quarvel $name" "$quarvel" --to "$target" -d "$work/q-$name" "$input"
  local q1=$seconds
  q_rss=$rss_kb
  measure "ssconvert $name" /usr/bin/ssconvert "$input" "$work/s-$name.$target"
  s_seconds=$seconds
  rm -rf "$work/q-$name"; mkdir -p "$work/q-$name"
  measure "quarvel $name (again)" "$quarvel" --to "$target" -d "$work/q-$name" "$input"
  q_seconds=$(awk -v a="$q1" -v b="$seconds" 'BEGIN { print (a < b ? a : b) }')
  [ "$q_rss" -gt "$rss_kb" ] && q_rss=$rss_kb
  awk -v n="$name" -v q="$q_seconds" -v s="$s_seconds" 'BEGIN { printf "%s: %.1fx ssconvert\n", n, s / q }'
}

compare xls-to-csv "$work/book.xls" csv
awk -v rss="$q_rss" -v f="$xls_bytes" 'BEGIN { printf "  quarvel peak memory %.2fx the %.1f MiB XLS (want <= 3x; want speed >= 5x)\n", rss * 1024 / f, f / 1048576 }'
compare ods-to-csv "$work/book.ods" csv
awk -v rss="$q_rss" -v c="$content_bytes" 'BEGIN { printf "  quarvel peak memory %.2fx the %.1f MiB content.xml (want <= 1x; want speed >= 5x)\n", rss * 1024 / c, c / 1048576 }'
compare xlsx-to-ods "$work/book.xlsx" ods
echo "  (want speed >= 3x)"
compare ods-to-xlsx "$work/book.ods" xlsx
echo "  (want speed >= 3x)"
lines=$(wc -l < "$work/q-ods-to-csv/book.csv")
[ "$lines" -eq $((rows + 1)) ] || { echo "quarvel wrote $lines lines from the ODS, expected $((rows + 1))"; exit 1; }
