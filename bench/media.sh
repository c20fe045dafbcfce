#!/usr/bin/env bash
# Image conversion against ImageMagick's convert and libvips' vips copy (at
# its default concurrency, what a user runs, and with one worker thread), on a
# generated 24-megapixel photo-like picture: median wall time of $RUNS rounds
# in which quarvel and the peers take turns, the largest peak resident memory
# of quarvel, and the ratios (peer / quarvel: above 1 means quarvel is faster).
#   QUARVEL=path/to/quarvel bash bench/media.sh
# Goals: PNG->JPEG at least 2x faster than vips and faster than vips on one
# thread; JPEG->PNG at least 3x faster than vips and 4x faster than convert;
# PNG->GIF at least 2x faster than convert; peak memory at most 2.5x the
# decoded raster.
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

# once COMMAND...: sets seconds and kib (peak resident memory) of one run.
once() {
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  read -r seconds kib < "$work/time"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# rounds QUARVEL-ARGS -- PEER-COMMAND... [-- PEER-COMMAND...]: runs quarvel and
# each peer in turn, $runs times; sets q (median seconds), qr (largest KiB)
# and peers (the peers' medians, in order).
rounds() {
  local qargs=() cmds=() cmd=() i
  while [ "$1" != -- ]; do qargs+=("$1"); shift; done
  shift
  for arg in "$@" --; do
    if [ "$arg" = -- ]; then cmds+=("$(printf '%q ' "${cmd[@]}")"); cmd=(); else cmd+=("$arg"); fi
  done
  local qt=() pt=()
  qr=0
  for _ in $(seq "$runs"); do
    once "$quarvel" "${qargs[@]}"; qt+=("$seconds"); [ "$kib" -gt "$qr" ] && qr=$kib
    for i in "${!cmds[@]}"; do eval "once ${cmds[$i]}"; pt[$i]="${pt[$i]:-} $seconds"; done
  done
  q=$(median "${qt[@]}")
  peers=()
  for i in "${!cmds[@]}"; do peers+=("$(median ${pt[$i]})"); done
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

echo "input: ${width}x${height} RGB, raster $((raster / 1048576)) MiB; png $(($(stat -c %s "$work/photo.png") / 1048576)) MiB, jpeg $(($(stat -c %s "$work/photo.jpg") / 1048576)) MiB; medians of $runs alternating rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"

rounds --to jpg -d "$work/out" "$work/photo.png" -- /usr/bin/convert "$work/photo.png" -quality 92 "$work/out/c.jpg" \
  -- /usr/bin/vips copy "$work/photo.png" "$work/out/v.jpg[Q=92]" \
  -- env VIPS_CONCURRENCY=1 /usr/bin/vips copy "$work/photo.png" "$work/out/v.jpg[Q=92]"
report "png->jpeg" "$q" "$qr" "${peers[0]}" "${peers[1]}" "${peers[2]}"

# The same picture as ImageMagick writes it (gAMA, cHRM, bKGD, pHYs, tIME
# before the image data, tEXt after it), and stripped of those chunks.
# Goals: at least 2x and 2.5x faster than vips copy.
/usr/bin/convert "$work/photo.png" "$work/im.png"
/usr/bin/convert "$work/photo.png" -strip "$work/im-stripped.png"
for name in im im-stripped; do
  rounds --to jpg -d "$work/out" "$work/$name.png" -- /usr/bin/vips copy "$work/$name.png" "$work/out/v.jpg[Q=92]"
  line=$(printf '%-9s quarvel %6.2fs %5d MiB | vips %6.2fs vips/quarvel %sx' "$name.png->jpeg" "$q" $((qr / 1024)) \
    "${peers[0]}" "$(ratio "${peers[0]}" "$q")")
  echo "$line (goal $([ "$name" = im ] && echo 2 || echo 2.5)x) | rss/raster $(ratio "$((qr * 1024))" "$raster")"
done
rm -f "$work/im.png" "$work/im-stripped.png"

rounds --to png -d "$work/out" "$work/photo.jpg" -- /usr/bin/convert "$work/photo.jpg" "$work/out/c.png" \
  -- /usr/bin/vips copy "$work/photo.jpg" "$work/out/v.png" \
  -- env VIPS_CONCURRENCY=1 /usr/bin/vips copy "$work/photo.jpg" "$work/out/v.png"
report "jpeg->png" "$q" "$qr" "${peers[0]}" "${peers[1]}" "${peers[2]}"

rounds --to gif -d "$work/out" "$work/photo.png" -- /usr/bin/convert "$work/photo.png" "$work/out/c.gif"
report "png->gif" "$q" "$qr" "${peers[0]}"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
