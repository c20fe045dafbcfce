#!/usr/bin/env bash
# Start-up: `quarvel --version` and a small JSON -> YAML conversion beside
# `/usr/bin/jq --version`, each started COUNT times in a row, ROUNDS rounds
# taking turns; the median round per start, as a ratio to jq's, with the
# number of shared objects the loader maps at start for each (LD_DEBUG=files).
#   QUARVEL=build/bench/quarvel bash bench/startup.sh
# Env: ROUNDS (default 7), COUNT (default 100).
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
rounds=${ROUNDS:-7}
count=${COUNT:-100}
jq=/usr/bin/jq
[ -x "$jq" ] || { echo "startup bench: $jq is missing (scripts/deps --bench)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '{"name": "quarvel", "tags": ["a", "b"], "size": 3}\n' > "$work/small.json"
mkdir -p "$work/out"

# Microseconds per start of CMD..., over COUNT starts.
per_start() {
  local start end i
  start=$(date +%s%N)
  for ((i = 0; i < count; i++)); do "$@" >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo $(((end - start) / count / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Objects the loader maps before main for CMD... (the program and the vDSO not counted).
mapped() { LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'generating link map' || true; }

: > "$work/jq" ; : > "$work/version" ; : > "$work/yaml"
for ((r = 0; r < rounds; r++)); do
  per_start "$jq" --version >> "$work/jq"
  per_start "$quarvel" --version >> "$work/version"
  per_start "$quarvel" --to yaml -d "$work/out" "$work/small.json" >> "$work/yaml"
done
jq_us=$(median < "$work/jq")
version_us=$(median < "$work/version")
yaml_us=$(median < "$work/yaml")
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; $rounds rounds of $count starts"
printf '%-34s %8s %8s %8s\n' "" "us/start" "x jq" "mapped"
printf '%-34s %8d %8s %8d\n' "/usr/bin/jq --version" "$jq_us" "1.0" "$(mapped "$jq" --version)"
printf '%-34s %8d %8.1f %8d\n' "quarvel --version" "$version_us" "$(awk -v a="$version_us" -v b="$jq_us" 'BEGIN { print a / b }')" \
  "$(mapped "$quarvel" --version)"
printf '%-34s %8d %8.1f %8d\n' "quarvel --to yaml (small JSON)" "$yaml_us" "$(awk -v a="$yaml_us" -v b="$jq_us" 'BEGIN { print a / b }')" \
  "$(mapped "$quarvel" --to yaml -d "$work/out" "$work/small.json")"
