#!/usr/bin/env bash
# An animated GIF of 100 frames to animated WebP against Debian's gif2webp
# (package webp), side by side in one run: median wall time of $RUNS runs,
# quarvel and the peer alternating, the ratio (peer / quarvel: above 1 means
# quarvel is faster), each output's size and how close its frames come to
# the GIF's (PSNR and the largest difference of a channel, over every frame
# as ImageMagick composes both). Each default against the other (both
# lossless for a GIF's frames), --quality 90 against gif2webp -lossy -q 90,
# and gif2webp -mixed (lossy or lossless, whichever is smaller, frame by frame).
#   QUARVEL=path/to/quarvel bash bench/animation.sh
# Goal: at least as fast as gif2webp.
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-5}
for tool in /usr/bin/gif2webp /usr/bin/ffmpeg /usr/bin/convert /usr/bin/compare; do
  [ -x "$tool" ] || { echo "animation bench: $tool is missing (scripts/deps --bench)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench-animation.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 100 frames of 480 x 270 at 25 a second, moving shapes and text, one palette.
/usr/bin/ffmpeg -v error -f lavfi -i "testsrc2=s=480x270:r=25:d=4" \
  -vf "split[a][b];[a]palettegen=max_colors=200[p];[b][p]paletteuse=dither=none" -loop 0 "$work/anim.gif"
frames=$(/usr/bin/identify "$work/anim.gif" | wc -l)

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  end=$(date +%s.%N)
  awk "BEGIN{printf \"%.3f\", $end - $start}"
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk "BEGIN{ if ($2 == 0) print \"inf\"; else printf \"%.2f\", $1 / $2 }"; }

# closeness FILE: "PSNR dB, largest difference N" of its frames against the GIF's.
/usr/bin/convert "$work/anim.gif" -coalesce -depth 8 "$work/gif.rgba"
closeness() {
  /usr/bin/convert "$1" -coalesce -depth 8 "$work/other.rgba"
  python3 - "$work/gif.rgba" "$work/other.rgba" <<'PY'
import math, operator, sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
if len(a) != len(b):
    print("frames differ in size"); sys.exit()
d = list(map(operator.sub, a, b))
se = sum(map(operator.mul, d, d))
print(f"PSNR {99 if se == 0 else 10 * math.log10(255 * 255 * len(a) / se):.1f} dB, largest difference {max(map(abs, d))}")
PY
}

# compare LABEL OUT "QUARVEL ARGS" PEER-OUT "PEER ARGS"
compare() {
  local label=$1 out=$2 ours=$3 theirs=$4 peer=$5 q=() p=()
  for _ in $(seq "$runs"); do
    rm -f "$work/$out" "$work/$theirs"
    # shellcheck disable=SC2086
    q+=("$(seconds "$quarvel" -q -o "$work/$out" $ours "$work/anim.gif")")
    # shellcheck disable=SC2086
    p+=("$(seconds /usr/bin/gif2webp $peer "$work/anim.gif" -o "$work/$theirs")")
  done
  local qm pm
  qm=$(median "${q[@]}") pm=$(median "${p[@]}")
  printf '%-9s quarvel %6.2fs %7d bytes (%s) | gif2webp %s %6.2fs %7d bytes (%s) | gif2webp/quarvel %sx\n' \
    "$label" "$qm" "$(stat -c %s "$work/$out")" "$(closeness "$work/$out")" "$peer" "$pm" \
    "$(stat -c %s "$work/$theirs")" "$(closeness "$work/$theirs")" "$(ratio "$pm" "$qm")"
}

echo "input: ${frames} frames of 480x270 GIF ($(stat -c %s "$work/anim.gif") bytes); median of $runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
compare default default.webp "--to webp" peer-default.webp ""
compare lossy lossy.webp "--to webp --quality 90" peer-lossy.webp "-lossy -q 90"
compare mixed default.webp "--to webp" peer-mixed.webp "-mixed"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
