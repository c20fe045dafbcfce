#!/usr/bin/env bash
# PDF pages drawn as PNG at 150 DPI against Debian's pdftoppm, side by side
# in one run, on a 10-page document typeset by quarvel itself (text, headings,
# lists, tables); each page also compared with /usr/bin/pdftocairo's (PSNR).
#   QUARVEL=path/to/quarvel bash bench/pdf_pages.sh
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
for tool in /usr/bin/pdftoppm /usr/bin/pdftocairo /usr/bin/compare; do
  [ -x "$tool" ] || { echo "$tool missing: run scripts/deps" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench-pdf.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import random
rng = random.Random(11)
words = "alpha beta gamma delta report quarter sales region growth market figure table summary".split()
def s(n): return " ".join(rng.choice(words) for _ in range(n))
parts = []
for i in range(1, 46):
    parts.append(f"## Section {i}\n\n{s(40)} **{s(3)}** *{s(2)}*.\n\n- {s(6)}\n- {s(5)}\n\n")
    if i % 8 == 0:
        parts.append("| a | b | c |\n|---|---|---|\n" + "".join(f"| {s(1)} | {s(2)} | {rng.randint(1, 9999)} |\n" for _ in range(5)) + "\n")
open("report.md", "w").write("".join(parts))
PY
"$quarvel" -q --to pdf report.md >/dev/null 2>&1
python3 - <<'PY'
import subprocess
pages = int([l.split()[1] for l in subprocess.run(["pdfinfo", "report.pdf"], capture_output=True, text=True).stdout.splitlines() if l.startswith("Pages:")][0])
print(f"input: report.pdf, {pages} pages")
PY

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
ratio() { echo "scale=1; $1 / $2" | bc -l; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), processors: $(nproc)"
q=$(seconds "$quarvel" --to png report.pdf)
p=$(seconds /usr/bin/pdftoppm -r 150 -png report.pdf ppm)
printf 'pdf -> png (150 dpi, every page): quarvel %.2fs, pdftoppm %.2fs, quarvel %sx faster\n' "$q" "$p" "$(ratio "$p" "$q")"
/usr/bin/pdftocairo -png -r 150 report.pdf cairo
worst=inf
for ours in report-*.png; do
  n=${ours#report-}; n=${n%.png}
  ref=$(ls cairo-*.png | awk -v n="$((10#$n))" -F'[-.]' '$2 + 0 == n')
  psnr=$(/usr/bin/compare -metric PSNR "$ours" "$ref" null: 2>&1 || true)
  [ "$psnr" = inf ] || { [ "$worst" = inf ] || [ "$(echo "$psnr < $worst" | bc -l)" = 1 ]; } && [ "$psnr" != inf ] && worst=$psnr
done
echo "pdf -> png against pdftocairo -r 150: lowest PSNR over the pages $worst dB (inf: identical)"
