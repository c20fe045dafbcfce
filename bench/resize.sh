#!/usr/bin/env bash
# Making photos smaller, against the single-purpose tools: a 24-megapixel
# JPEG to a 1920-pixel JPEG at quality 92, once and for 200 photos at a time.
# Median wall time of $RUNS runs, peers and quarvel alternating, the ratios
# (peer / quarvel: above 1 means quarvel is faster) and the load before each case.
#   QUARVEL=path/to/quarvel bash bench/resize.sh
# Goals: one photo at least as fast as vipsthumbnail --size 1920 and at least
# 5x convert -resize 1920x1920; 200 photos with -j at least as fast as xargs -P
# over vipsthumbnail, both on every processor.
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-5}
photos=${PHOTOS:-200}
jobs=$(nproc)
for tool in /usr/bin/ffmpeg /usr/bin/convert /usr/bin/vipsthumbnail /usr/bin/xargs; do
  [ -x "$tool" ] || { echo "resize bench: $tool is missing (scripts/deps --bench)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

width=6000 height=4000
/usr/bin/ffmpeg -v error -y -f lavfi \
  -i "gradients=s=${width}x${height}:n=6:seed=7:speed=0.5,format=yuv444p,noise=c0s=7:c1s=3:c2s=3:allf=t,format=rgb24" \
  -frames:v 1 "$work/photo.png"
"$quarvel" --to jpg -d "$work" "$work/photo.png" >/dev/null 2>&1
rm "$work/photo.png"
mkdir "$work/many"
for i in $(seq -w 1 "$photos"); do ln "$work/photo.jpg" "$work/many/photo-$i.jpg"; done

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  end=$(date +%s.%N)
  awk "BEGIN{printf \"%.3f\", $end - $start}"
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk "BEGIN{ if ($2 == 0) print \"inf\"; else printf \"%.2f\", $1 / $2 }"; }

# compare LABEL "QUARVEL COMMAND" "PEER NAME" "PEER COMMAND" ...: alternates them $RUNS times.
compare() {
  local label=$1 ours=$2; shift 2
  local -a q=() names=() cmds=() times
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  declare -A t
  echo "load before $label: $(cut -d' ' -f1-3 /proc/loadavg)"
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir "$work/out"
    q+=("$(eval seconds "$ours")")
    for i in "${!cmds[@]}"; do
      rm -rf "$work/out" && mkdir "$work/out"
      t[$i]+=" $(eval seconds "${cmds[$i]}")"
    done
  done
  local qm line
  qm=$(median "${q[@]}")
  line=$(printf '%-12s quarvel %7.3fs' "$label" "$qm")
  for i in "${!cmds[@]}"; do
    # shellcheck disable=SC2086
    times=$(median ${t[$i]})
    line+=$(printf ' | %s %7.3fs, %s/quarvel %sx' "${names[$i]}" "$times" "${names[$i]}" "$(ratio "$times" "$qm")")
  done
  echo "$line"
}

echo "input: ${width}x${height} photo-like JPEG ($(($(stat -c %s "$work/photo.jpg") / 1024)) KiB), to 1920 pixels at quality 92; $jobs processors; median of $runs"
compare "1 photo" "\"$quarvel\" --to jpg --quality 92 --resize 1920 -d \"$work/out\" \"$work/photo.jpg\"" \
  vipsthumbnail "/usr/bin/vipsthumbnail \"$work/photo.jpg\" --size 1920 -o \"$work/out/%s.jpg[Q=92]\"" \
  convert "/usr/bin/convert \"$work/photo.jpg\" -resize 1920x1920 -quality 92 \"$work/out/c.jpg\""
# The peer's batch: every photo through vipsthumbnail, $jobs at a time.
cat > "$work/vips-all.sh" <<SH
find "$work/many" -name '*.jpg' -print0 | /usr/bin/xargs -0 -P $jobs -n 1 /usr/bin/vipsthumbnail --size 1920 -o "$work/out/%s.jpg[Q=92]"
SH
runs=${BATCH_RUNS:-3} compare "$photos photos" "\"$quarvel\" --to jpg --quality 92 --resize 1920 -j $jobs -d \"$work/out\" \"$work/many\"" \
  "xargs-vipsthumbnail" "bash \"$work/vips-all.sh\""
