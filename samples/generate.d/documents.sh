#!/usr/bin/env bash
# Makes the binary document samples in the scratch folder $1:
#   report.docx  a small Word document written by the Python below (two
#                paragraphs with bold and italic runs, a tab, a line break,
#                tab stops, an entity and a deleted run that is not text);
#   guide.pdf    a two-page PDF made by quarvel ($2) from a generated text.
#   samples/generate.d/documents.sh SCRATCH QUARVEL
set -euo pipefail
out=$1; bin=${2:-}
python3 - "$out/report.docx" <<'PY'
import sys, zipfile
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
def run(text, props=""):
    return f'<w:r>{"<w:rPr>" + props + "</w:rPr>" if props else ""}<w:t xml:space="preserve">{text}</w:t></w:r>'
body = (
    '<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr>' + run("Quarterly report") + '</w:p>'
    '<w:p>' + run("Sales rose by ") + run("12 %", "<w:b/>") + run(" in the ") + run("second", "<w:i/>") + run(" quarter &amp; costs fell.") + '</w:p>'
    '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="2880"/></w:tabs></w:pPr>' + run("Region") + '<w:r><w:tab/></w:r>' + run("North")
    + '<w:r><w:br/></w:r>' + run("Caf\u00e9 sales") + '<w:r><w:tab/></w:r>' + run("1,344")
    + '<w:del w:id="1" w:author="x"><w:r><w:delText>withdrawn figure</w:delText></w:r></w:del></w:p>'
)
document = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>'
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
               '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr("word/document.xml", document)
PY

if [ -n "$bin" ]; then
  text=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-docs.XXXXXX")
  trap 'rm -rf "$text"' EXIT
  {
    echo "A guide in two pages"
    echo
    for n in $(seq 1 70); do
      echo "Step $n: read the line, convert the file, check the result and go on to the next step."
    done
  } > "$text/guide.txt"
  "$bin" --to pdf -d "$out" "$text/guide.txt" >/dev/null
fi
