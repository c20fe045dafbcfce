#!/usr/bin/env bash
# Document-model outputs against their peers, side by side in one run:
#   a generated 20 MB Markdown document -> docx and -> epub, against pandoc,
#   with quarvel's peak memory (from /usr/bin/time -v) against the input's size;
#   a 2,000-slide PPTX (written by pandoc from generated Markdown) -> txt,
#   against LibreOffice Impress converting it to HTML.
# Each pair runs RUNS times (default 3), quarvel and the peer alternating;
# the medians are compared. SIZE_MB (default 20) and SLIDES (default 2000)
# scale the inputs down for a quick look on a busy machine.
#   QUARVEL=path/to/quarvel bash bench/documents_model.sh
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-3}
size_mb=${SIZE_MB:-20}
slides=${SLIDES:-2000}
for tool in /usr/bin/pandoc /usr/bin/time /usr/bin/soffice; do
  [ -x "$tool" ] || { echo "$tool missing: run scripts/deps --bench" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench-model.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$size_mb" "$slides" <<'PY'
import random, sys
out, size_mb, slide_count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(11)
words = ("alpha beta gamma delta epsilon converter terminal document paragraph "
         "table list markdown quick brown fox jumps over lazy dog").split()
def sentence(n):
    return " ".join(rng.choice(words) for _ in range(n))

parts, size, i = [], 0, 0
while size < size_mb * 1_000_000:
    i += 1
    block = (f"## Section {i}\n\n"
             f"{sentence(20)} **{sentence(2)}** and *{sentence(2)}*, `code {i}` and a "
             f"[link](http://example.com/{i}).\n{sentence(15)}\n\n"
             f"- {sentence(6)}\n- {sentence(5)}\n  1. {sentence(4)}\n\n"
             f"```\nint x = {i};\n```\n\n"
             f"| a | b |\n|---|---|\n| {sentence(2)} | {sentence(3)} |\n\n"
             f"> {sentence(12)}\n\n")
    parts.append(block)
    size += len(block)
open(f"{out}/big.md", "w").write("".join(parts))

slides = []
for n in range(1, slide_count + 1):
    slides.append(f"# Slide {n}\n\n{sentence(10)}\n\n- {sentence(5)}\n- {sentence(6)}\n\n"
                  f"::: notes\n{sentence(8)}\n:::\n")
open(f"{out}/deck.md", "w").write("\n".join(slides))
PY
cd "$work"
/usr/bin/pandoc deck.md -o deck.pptx

# Wall-clock seconds of a command, its output discarded.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { echo "scale=1; $1 / $2" | bc -l; }
mb() { echo "scale=1; $1 / 1048576" | bc -l; }

# compare LABEL QUARVEL_FUNCTION PEER_FUNCTION
compare() {
  local label=$1 qs=() ps=()
  for _ in $(seq "$runs"); do
    qs+=("$(seconds "$2")")
    ps+=("$(seconds "$3")")
  done
  local q p
  q=$(median "${qs[@]}")
  p=$(median "${ps[@]}")
  printf '%s: quarvel %.2fs, peer %.2fs (medians of %s), quarvel %sx faster\n' "$label" "$q" "$p" "$runs" "$(ratio "$p" "$q")"
}

peak() {  # peak resident memory of a command, in bytes
  /usr/bin/time -v "$@" >/dev/null 2>time.log
  echo $(( $(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' time.log) * 1024 ))
}

q_docx() { rm -f big.docx; "$quarvel" --to docx big.md; }
p_docx() { /usr/bin/pandoc big.md -o big.pandoc.docx; }
q_epub() { rm -f big.epub; "$quarvel" --to epub big.md; }
p_epub() { /usr/bin/pandoc big.md -o big.pandoc.epub; }
q_deck() { rm -f deck.txt; "$quarvel" --to txt deck.pptx; }
p_deck() {
  /usr/bin/soffice "-env:UserInstallation=file://$work/lo" --headless "--infilter=Impress MS PowerPoint 2007 XML" \
    --convert-to html --outdir "$work/lo-out" deck.pptx
}

echo "inputs: big.md $(mb "$(stat -c %s big.md)") MB, deck.pptx $(mb "$(stat -c %s deck.pptx)") MB, $slides slides"
compare "markdown -> docx" q_docx p_docx
compare "markdown -> epub" q_epub p_epub
input=$(stat -c %s big.md)
for target in docx epub; do
  rm -f "big.$target"
  bytes=$(peak "$quarvel" --to "$target" big.md)
  printf 'markdown -> %s: peak memory %s MB = %sx the input\n' "$target" "$(mb "$bytes")" "$(echo "scale=2; $bytes / $input" | bc -l)"
done
p_deck >/dev/null 2>&1  # LibreOffice's first start sets up its profile
compare "pptx -> txt ($slides slides)" q_deck p_deck
