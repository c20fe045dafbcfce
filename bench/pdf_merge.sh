#!/usr/bin/env bash
# PDFs joined into one against Debian's qpdf and JPEG files joined into one
# PDF against img2pdf, side by side in one run: 50 PDFs (25 typeset by
# quarvel, 25 by LibreOffice) with --merge beside qpdf --empty --pages (the
# page count and pdftotext's text checked against the inputs), and 100 JPEG
# photos beside img2pdf.
#   QUARVEL=path/to/quarvel bash bench/pdf_merge.sh
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
for tool in /usr/bin/qpdf /usr/bin/img2pdf /usr/bin/soffice /usr/bin/pdftotext; do
  [ -x "$tool" ] || { echo "$tool missing: run scripts/deps --bench" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench-merge.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import random, struct, zlib
rng = random.Random(7)
words = "alpha beta gamma delta report quarter sales region growth market figure table summary".split()
def s(n): return " ".join(rng.choice(words) for _ in range(n))
for d in range(50):
    parts = [f"# Document {d}\n\n"]
    for i in range(1, 12):
        parts.append(f"## Section {i}\n\n{s(60)} **{s(3)}**.\n\n- {s(6)}\n- {s(5)}\n\n")
    open(f"doc{d:02}.md", "w").write("".join(parts))
# A photo-like picture: smooth colour with noise, 1200 x 900.
w, h = 1200, 900
rows = bytearray()
for y in range(h):
    rows.append(0)
    for x in range(w):
        rows += bytes(((x * 255 // w + rng.randint(0, 40)) % 256, (y * 255 // h + rng.randint(0, 40)) % 256, (x + y + rng.randint(0, 40)) % 256))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
open("photo.png", "wb").write(png)
PY
mkdir -p ours lo jpg
"$quarvel" -q --to pdf -d ours doc0*.md doc1*.md doc20.md doc21.md doc22.md doc23.md doc24.md >/dev/null 2>&1
"$quarvel" -q --to docx -d lo doc2[5-9].md doc3*.md doc4*.md >/dev/null 2>&1
(cd lo && /usr/bin/soffice --headless --convert-to pdf *.docx >/dev/null 2>&1 && rm -f *.docx)
inputs=(ours/*.pdf lo/*.pdf)
"$quarvel" -q --to jpg photo.png -o jpg/photo00.jpg >/dev/null 2>&1
for i in $(seq -w 1 99); do cp jpg/photo00.jpg "jpg/photo$i.jpg"; done
pages=0
for f in "${inputs[@]}"; do pages=$((pages + $(/usr/bin/qpdf --show-npages "$f"))); done
echo "inputs: ${#inputs[@]} PDFs, $pages pages; 100 JPEG files of 1200 x 900 ($(stat -c %s jpg/photo00.jpg) bytes each)"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), processors: $(nproc)"
q=$(seconds "$quarvel" --merge "${inputs[@]}" -o merged-quarvel.pdf)
p=$(seconds /usr/bin/qpdf --empty --pages "${inputs[@]}" -- merged-qpdf.pdf)
printf '50 PDFs merged: quarvel %.3fs, qpdf --empty --pages %.3fs, quarvel %sx as fast\n' "$q" "$p" "$(ratio "$p" "$q")"
got=$(/usr/bin/qpdf --show-npages merged-quarvel.pdf)
for f in "${inputs[@]}"; do /usr/bin/pdftotext "$f" -; done > inputs.txt
/usr/bin/pdftotext merged-quarvel.pdf merged.txt
same=$(cmp -s inputs.txt merged.txt && echo same || echo DIFFERENT)
echo "merged: $got pages (inputs $pages), pdftotext text $same as the inputs'"
q=$(seconds "$quarvel" --merge jpg/*.jpg -o photos-quarvel.pdf)
p=$(seconds /usr/bin/img2pdf jpg/*.jpg -o photos-img2pdf.pdf)
printf '100 JPEGs to one PDF: quarvel %.3fs, img2pdf %.3fs, quarvel %sx as fast\n' "$q" "$p" "$(ratio "$p" "$q")"
