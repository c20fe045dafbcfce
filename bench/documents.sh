#!/usr/bin/env bash
# Document conversion against Debian's pandoc, side by side in one run:
#   a generated 20 MB Markdown document -> html
#   a generated 20 MB DOCX (its document.xml stored, 20 MB on disk) -> txt
# and the PDF writer alone: a 200,000-line text -> pdf, with its peak memory
# (from /usr/bin/time -v) against the size of the PDF it wrote.
#   QUARVEL=path/to/quarvel bash bench/documents.sh
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
[ -x /usr/bin/pandoc ] || { echo "pandoc missing: run scripts/deps --bench" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing: run scripts/deps --bench" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$(dirname "$0")/markdown_gen.py" "$work/big.md"
python3 - "$work" <<'PY'
import random, sys, zipfile
out = sys.argv[1]
rng = random.Random(7)
words = ("alpha beta gamma delta epsilon converter terminal document paragraph "
         "table list markdown quick brown fox jumps over lazy dog 1/2 snake_case").split()
def sentence(n):
    return " ".join(rng.choice(words) for _ in range(n))

# A DOCX whose main part is about 20 MB, stored so that the file is too.
ns = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
body, size = [], 0
while size < 20_000_000:
    para = (f'<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>{sentence(3)}</w:t></w:r>'
            f'<w:r><w:t xml:space="preserve"> {sentence(14)} &amp; </w:t></w:r><w:r><w:tab/><w:t>{sentence(6)}</w:t></w:r></w:p>')
    body.append(para)
    size += len(para)
xml = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document {ns}><w:body>{"".join(body)}</w:body></w:document>'
types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
with zipfile.ZipFile(f"{out}/big.docx", "w", zipfile.ZIP_STORED) as z:
    z.writestr("[Content_Types].xml", types)
    z.writestr("_rels/.rels", rels)
    z.writestr("word/document.xml", xml)

# 200,000 lines of text, some longer than a PDF line.
with open(f"{out}/lines.txt", "w") as f:
    for n in range(200_000):
        f.write(f"{n:06d} {sentence(8 if n % 10 else 30)}\n")
PY

# Wall-clock seconds of a command, its output discarded.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
ratio() { echo "scale=1; $1 / $2" | bc -l; }
mb() { echo "scale=1; $1 / 1048576" | bc -l; }

cd "$work"
echo "inputs: big.md $(mb "$(stat -c %s big.md)") MB, big.docx $(mb "$(stat -c %s big.docx)") MB, lines.txt $(wc -l < lines.txt) lines"

q=$(seconds "$quarvel" --to html big.md)
p=$(seconds /usr/bin/pandoc -f markdown -t html -o big.pandoc.html big.md)
printf 'markdown -> html: quarvel %.2fs, pandoc %.2fs, quarvel %sx faster\n' "$q" "$p" "$(ratio "$p" "$q")"
# Its peak memory against the input (goal: at most 4x).
/usr/bin/time -f %M -o md.rss "$quarvel" --to html big.md >/dev/null 2>&1
printf 'markdown -> html: peak memory %s MB = %sx the input (goal 4x)\n' "$(mb $(($(cat md.rss) * 1024)))" \
  "$(echo "scale=2; $(cat md.rss) * 1024 / $(stat -c %s big.md)" | bc -l)"

q=$(seconds "$quarvel" --to txt big.docx)
p=$(seconds /usr/bin/pandoc -f docx -t plain -o big.pandoc.txt big.docx)
printf 'docx -> txt: quarvel %.2fs, pandoc %.2fs, quarvel %sx faster\n' "$q" "$p" "$(ratio "$p" "$q")"

/usr/bin/time -v "$quarvel" --to pdf lines.txt >/dev/null 2>time.log
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' time.log)
pdf_bytes=$(stat -c %s lines.pdf)
pages=$(grep -ac '/Type /Page ' lines.pdf || true)
printf 'text -> pdf: 200000 lines, %s pages, pdf %s MB, peak memory %s MB = %sx the output\n' \
  "$pages" "$(mb "$pdf_bytes")" "$(mb $((peak_kb * 1024)))" "$(echo "scale=2; $peak_kb * 1024 / $pdf_bytes" | bc -l)"

# A 2 MB report (big.md cut at a section boundary) laid out as PDF, beside
# pandoc with WeasyPrint as its PDF engine; peak memory against the input.
python3 - <<'PY'
text = open("big.md").read()
cut = text.rfind("\n## Section", 0, 2_000_000)
open("report.md", "w").write(text[: cut + 1])
PY
if [ -x /usr/bin/weasyprint ]; then
  /usr/bin/time -v "$quarvel" --to pdf report.md >/dev/null 2>time.log
  q=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' time.log)
  peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' time.log)
  p=$(seconds /usr/bin/pandoc --pdf-engine=weasyprint -o report.pandoc.pdf report.md)
  printf 'markdown -> pdf (2 MB, %s pages): quarvel %.2fs, pandoc with weasyprint %.2fs, quarvel %sx faster; peak memory %s MB = %sx the input\n' \
    "$(pdfinfo report.pdf | awk '/^Pages:/ {print $2}')" "$q" "$p" "$(ratio "$p" "$q")" "$(mb $((peak_kb * 1024)))" \
    "$(echo "scale=2; $peak_kb * 1024 / $(stat -c %s report.md)" | bc -l)"
else
  echo "markdown -> pdf: /usr/bin/weasyprint missing (scripts/deps --bench)"
fi
