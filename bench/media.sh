#!/usr/bin/env bash
# Image conversion against ImageMagick's convert and libvips' vips copy (at
# its default concurrency, what a user runs, and with one worker thread), on a generated 24-megapixel photo-like picture: wall time
# (best of $RUNS) and peak resident memory of each, and the ratios.
#   QUARVEL=path/to/quarvel bash bench/media.sh
# Goals: PNG->JPEG and JPEG->PNG at least 2x faster than convert and at most
# 1.25x the time of vips; PNG->GIF at least 2x faster than convert; peak
# memory at most 2.5x the decoded raster.
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-3}
for tool in /usr/bin/ffmpeg /usr/bin/convert /usr/bin/vips /usr/bin/time; do
  [ -x "$tool" ] || { echo "media bench: $tool is missing (scripts/deps --bench)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

width=6000 height=4000
raster=$((width * height * 3))
# Smooth colour fields with fine film-like grain: compresses like a photograph.
/usr/bin/ffmpeg -v error -y -f lavfi \
  -i "gradients=s=${width}x${height}:n=6:seed=7:speed=0.5,format=yuv444p,noise=c0s=7:c1s=3:c2s=3:allf=t,format=rgb24" \
  -frames:v 1 "$work/photo.png"
"$quarvel" --to jpg -d "$work" "$work/photo.png" >/dev/null

# measure NAME COMMAND...: sets best (seconds) and rss (KiB, the largest seen).
measure() {
  best="" rss=0
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
    read -r seconds kib < "$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
    if [ "$kib" -gt "$rss" ]; then rss=$kib; fi
  done
}

ratio() { awk "BEGIN{ if ($2 == 0) print \"inf\"; else printf \"%.2f\", $1 / $2 }"; }

report() {  # label quarvel-seconds quarvel-rss convert-seconds [vips-seconds vips-one-thread-seconds]
  local line
  line=$(printf '%-9s quarvel %6.2fs %5d MiB | convert %6.2fs' "$1" "$2" $(($3 / 1024)) "$4")
  line+=" | convert/quarvel $(ratio "$4" "$2")x"
  if [ -n "${5:-}" ]; then
    line+=$(printf ' | vips %6.2fs vips/quarvel %sx | vips one thread %6.2fs vips1/quarvel %sx' "$5" "$(ratio "$5" "$2")" "$6" "$(ratio "$6" "$2")")
  fi
  line+=" | rss/raster $(ratio "$(($3 * 1024))" "$raster")"
  echo "$line"
}

echo "input: ${width}x${height} RGB, raster $((raster / 1048576)) MiB; png $(($(stat -c %s "$work/photo.png") / 1048576)) MiB, jpeg $(($(stat -c %s "$work/photo.jpg") / 1048576)) MiB; best of $runs"

measure "$quarvel" --to jpg -d "$work/out" "$work/photo.png"; q=$best qr=$rss
measure /usr/bin/convert "$work/photo.png" -quality 92 "$work/out/c.jpg"; c=$best
measure /usr/bin/vips copy "$work/photo.png" "$work/out/v.jpg[Q=92]"; v=$best
measure env VIPS_CONCURRENCY=1 /usr/bin/vips copy "$work/photo.png" "$work/out/v.jpg[Q=92]"; v1=$best
report "png->jpeg" "$q" "$qr" "$c" "$v" "$v1"

measure "$quarvel" --to png -d "$work/out" "$work/photo.jpg"; q=$best qr=$rss
measure /usr/bin/convert "$work/photo.jpg" "$work/out/c.png"; c=$best
measure /usr/bin/vips copy "$work/photo.jpg" "$work/out/v.png"; v=$best
measure env VIPS_CONCURRENCY=1 /usr/bin/vips copy "$work/photo.jpg" "$work/out/v.png"; v1=$best
report "jpeg->png" "$q" "$qr" "$c" "$v" "$v1"

measure "$quarvel" --to gif -d "$work/out" "$work/photo.png"; q=$best qr=$rss
measure /usr/bin/convert "$work/photo.png" "$work/out/c.gif"; c=$best
report "png->gif" "$q" "$qr" "$c"
