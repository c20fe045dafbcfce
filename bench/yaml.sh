#!/usr/bin/env bash
# YAML -> JSON against python3-yaml's C loader and json.dump, on the same
# generated file (a block sequence of records, 99 MB by default): median
# wall time of $RUNS rounds in which quarvel and the peer take turns, the
# largest peak resident memory of quarvel against the input size, and the
# ratio (peer / quarvel: above 1 means quarvel is faster). The load before
# and after is printed.
#   QUARVEL=path/to/quarvel bash bench/yaml.sh
# Goals: at least 60x faster than the peer; peak memory at most 3x the input.
# Env: YAML_BENCH_MB (default 99), RUNS (default 3).
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
mb=${YAML_BENCH_MB:-99}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
for tool in /usr/bin/python3 /usr/bin/time; do
  [ -x "$tool" ] || { echo "yaml bench: $tool is missing (scripts/deps --bench)"; exit 1; }
done
/usr/bin/python3 -c 'import yaml; yaml.CLoader' 2>/dev/null || { echo "yaml bench: python3-yaml with its C loader is missing"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-yaml-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/data_gen.py" yaml "$mb" "$work/big.yaml"
size_kib=$(( $(stat -c %s "$work/big.yaml") / 1024 ))

once() {
  rm -f "$work/out.json"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  read -r seconds kib < "$work/time"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk "BEGIN{ if ($2 == 0) print \"inf\"; else printf \"%.2f\", $1 / $2 }"; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), processors: $(nproc), input $((size_kib / 1024)) MiB, $runs rounds"
qt=() pt=() qr=0
for _ in $(seq "$runs"); do
  once "$quarvel" --to json "$work/big.yaml" -o "$work/out.json"; qt+=("$seconds"); [ "$kib" -gt "$qr" ] && qr=$kib
  once /usr/bin/python3 -c '
import json, sys, yaml
with open(sys.argv[1]) as f:
    data = yaml.load(f, Loader=yaml.CLoader)
with open(sys.argv[2], "w") as f:
    json.dump(data, f)' "$work/big.yaml" "$work/out.json"
  pt+=("$seconds")
done
q=$(median "${qt[@]}") p=$(median "${pt[@]}")
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "YAML -> JSON: quarvel ${q} s, /usr/bin/python3 yaml.CLoader + json.dump ${p} s: $(ratio "$p" "$q")x faster (goal >= 60x)"
echo "  peak memory: $((qr / 1024)) MiB, $(ratio "$qr" "$size_kib")x the input (goal <= 3x)"
