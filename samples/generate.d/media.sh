#!/usr/bin/env bash
# Makes the image, audio, video and font samples in the scratch folder $1:
#   sunset.bmp  a 96 x 64 gradient written by this script itself (always)
#   pattern.png ffmpeg's test pattern, tone.wav a 2-second tone and clip.mp4 a
#               2-second test video with sound (when ffmpeg is installed)
#   DejaVuSans.ttf a copy of the Debian font (when fonts-dejavu-core is installed)
#   samples/generate.d/media.sh SCRATCH [QUARVEL]
set -euo pipefail
out=$1

# A 24-bit bottom-up BMP: headers, then rows of blue, green, red bytes (each
# row of 96 * 3 bytes is already a multiple of 4).
w=96 h=64
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
{
  printf 'BM'; le32 $((54 + w * h * 3)); le32 0; le32 54
  le32 40; le32 $w; le32 $h; le16 1; le16 24; le32 0; le32 $((w * h * 3)); le32 2835; le32 2835; le32 0; le32 0
  for ((y = 0; y < h; y++)); do
    row=""
    for ((x = 0; x < w; x++)); do
      row+=$(printf '\\x%02x\\x%02x\\x%02x' $((64 + y * 2)) $((40 + x + y)) $((255 - y * 2)))
    done
    printf "$row"
  done
} > "$out/sunset.bmp"

if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120 -frames:v 1 "$out/pattern.png"
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=2" "$out/tone.wav"
  ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15:duration=2 -f lavfi -i "sine=frequency=660:duration=2" \
    -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac "$out/clip.mp4"
fi

font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -e "$font" ] && cp "$font" "$out/DejaVuSans.ttf"
exit 0
