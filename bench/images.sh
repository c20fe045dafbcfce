#!/usr/bin/env bash
# The in-process image codecs of the newer formats against the single-purpose
# tools, on a generated 24-megapixel photo-like picture and a generated
# 4000 x 3000 drawing: median wall time of $RUNS runs, peers and quarvel
# alternating, and the ratios (peer / quarvel: above 1 means quarvel is faster).
#   QUARVEL=path/to/quarvel bash bench/images.sh
# Goals: HEIC->JPEG at least 1.5x faster than heif-convert and faster than
# convert; PNG->WebP no slower than cwebp -q 90; PNG->AVIF at least 20x
# faster than ffmpeg's libaom-av1 (run once: it takes minutes); SVG->PNG
# within 1.2x of rsvg-convert.
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-5}
for tool in /usr/bin/ffmpeg /usr/bin/convert /usr/bin/heif-enc /usr/bin/heif-convert /usr/bin/cwebp /usr/bin/rsvg-convert python3; do
  [ -x "$tool" ] || command -v "$tool" >/dev/null || { echo "images bench: $tool is missing (scripts/deps --bench)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

width=6000 height=4000
/usr/bin/ffmpeg -v error -y -f lavfi \
  -i "gradients=s=${width}x${height}:n=6:seed=7:speed=0.5,format=yuv444p,noise=c0s=7:c1s=3:c2s=3:allf=t,format=rgb24" \
  -frames:v 1 "$work/photo.png"
/usr/bin/heif-enc -q 90 "$work/photo.png" -o "$work/photo.heic" >/dev/null
# 1,000 shapes: rectangles, circles, paths, some filled with gradients.
python3 - "$work/drawing.svg" <<'PY'
import random, sys
r = random.Random(11)
out = ['<svg xmlns="http://www.w3.org/2000/svg" width="4000" height="3000"><defs>']
for i in range(20):
    out.append(f'<linearGradient id="g{i}" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#{r.randrange(1<<24):06x}"/>'
               f'<stop offset="1" stop-color="#{r.randrange(1<<24):06x}"/></linearGradient>')
out.append('</defs><rect width="4000" height="3000" fill="#f4f0e8"/>')
for i in range(1000):
    fill = f'url(#g{r.randrange(20)})' if r.random() < 0.4 else f'#{r.randrange(1<<24):06x}'
    x, y = r.uniform(0, 4000), r.uniform(0, 3000)
    kind = i % 3
    if kind == 0:
        out.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="{r.uniform(20,400):.1f}" height="{r.uniform(20,300):.1f}" fill="{fill}" opacity="0.8"/>')
    elif kind == 1:
        out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r.uniform(10,200):.1f}" fill="{fill}" stroke="#222" stroke-width="2"/>')
    else:
        pts = ' '.join(f'L{x + r.uniform(-300,300):.1f} {y + r.uniform(-300,300):.1f}' for _ in range(5))
        out.append(f'<path d="M{x:.1f} {y:.1f} {pts} Z" fill="{fill}" fill-opacity="0.6" stroke="#000"/>')
out.append('</svg>')
open(sys.argv[1], 'w').write('\n'.join(out))
PY

# seconds COMMAND...: the wall time of one run.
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
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir "$work/out"
    q+=("$(eval seconds "$ours")")
    for i in "${!cmds[@]}"; do t[$i]+=" $(eval seconds "${cmds[$i]}")"; done
  done
  local qm line
  qm=$(median "${q[@]}")
  line=$(printf '%-10s quarvel %7.2fs' "$label" "$qm")
  for i in "${!cmds[@]}"; do
    # shellcheck disable=SC2086
    times=$(median ${t[$i]})
    line+=$(printf ' | %s %7.2fs, %s/quarvel %sx' "${names[$i]}" "$times" "${names[$i]}" "$(ratio "$times" "$qm")")
  done
  echo "$line"
}

echo "inputs: ${width}x${height} photo (png $(($(stat -c %s "$work/photo.png") / 1048576)) MiB, heic $(($(stat -c %s "$work/photo.heic") / 1048576)) MiB), 4000x3000 drawing of 1000 shapes; median of $runs"
compare "heic->jpeg" "\"$quarvel\" --to jpg -d \"$work/out\" \"$work/photo.heic\"" \
  heif-convert "/usr/bin/heif-convert -q 92 \"$work/photo.heic\" \"$work/out/h.jpg\"" \
  convert "/usr/bin/convert \"$work/photo.heic\" -quality 92 \"$work/out/c.jpg\""
compare "png->webp" "\"$quarvel\" --to webp -d \"$work/out\" \"$work/photo.png\"" \
  cwebp "/usr/bin/cwebp -q 90 \"$work/photo.png\" -o \"$work/out/c.webp\""
compare "svg->png" "\"$quarvel\" --to png -d \"$work/out\" \"$work/drawing.svg\"" \
  rsvg-convert "/usr/bin/rsvg-convert \"$work/drawing.svg\" -o \"$work/out/r.png\""
runs=1 compare "png->avif" "\"$quarvel\" --to avif -d \"$work/out\" \"$work/photo.png\"" \
  ffmpeg "/usr/bin/ffmpeg -v error -y -i \"$work/photo.png\" -c:v libaom-av1 -still-picture 1 \"$work/out/f.avif\""
