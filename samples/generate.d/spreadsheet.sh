#!/usr/bin/env bash
# Makes samples/orders.xlsx in the scratch folder $1: a small workbook written
# by the Python below (shared and inline strings, a blank first row, dates,
# formatted numbers, a boolean, a formula's cached result, and a second sheet).
#   samples/generate.d/spreadsheet.sh SCRATCH [QUARVEL]
set -euo pipefail
out=$1
python3 - "$out/orders.xlsx" <<'PY'
import sys, zipfile
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
strings = ["order", "date", "customer", "amount", "paid", "note", "Ann Lee", "Bob Stone", "Smith, John", "first order"]
def s(ref, i): return f'<c r="{ref}" t="s"><v>{i}</v></c>'
def n(ref, v, style=0): return f'<c r="{ref}" s="{style}"><v>{v}</v></c>'
rows = [
    # Row 1 is left blank, as above many real tables.
    '<row r="2">' + "".join(s(f"{c}2", i) for c, i in zip("ABCDEF", range(6))) + '</row>',
    '<row r="3">' + n("A3", 1001) + n("B3", 45000, 1) + s("C3", 6) + n("D3", 1234.5, 2) + '<c r="E3" t="b"><v>1</v></c>' + s("F3", 9) + '</row>',
    '<row r="4">' + n("A4", 1002) + n("B4", 45031.5, 3) + s("C4", 7) + '<c r="D4" s="2"><f>D3*2</f><v>2469</v></c><c r="E4" t="b"><v>0</v></c></row>',
    '<row r="5">' + n("A5", 1003) + n("B5", 45062, 1) + s("C5", 8) + n("D5", 0.5, 2) + '<c r="E5" t="inlineStr"><is><t>unknown</t></is></c></row>',
]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
               '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
               '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
               '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
               '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
               '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
    z.writestr("_rels/.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
               '<sheet name="Orders" sheetId="1" r:id="rId1"/><sheet name="Notes" sheetId="2" r:id="rId2"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">'
               f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
               f'<Relationship Id="rId2" Type="{REL}/worksheet" Target="worksheets/sheet2.xml"/>'
               f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/>'
               f'<Relationship Id="rId4" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    z.writestr("xl/styles.xml", f'<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{MAIN}">'
               '<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>'
               '<fonts count="1"><font/></fonts><fills count="1"><fill/></fills><borders count="1"><border/></borders>'
               '<cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs><cellXfs count="4"><xf numFmtId="0"/>'
               '<xf numFmtId="164" applyNumberFormat="1"/><xf numFmtId="4" applyNumberFormat="1"/><xf numFmtId="22" applyNumberFormat="1"/></cellXfs></styleSheet>')
    z.writestr("xl/sharedStrings.xml", f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{MAIN}">' + "".join(f"<si><t>{t}</t></si>" for t in strings) + "</sst>")
    z.writestr("xl/worksheets/sheet1.xml", f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN}"><sheetData>{"".join(rows)}</sheetData></worksheet>')
    z.writestr("xl/worksheets/sheet2.xml", f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN}"><sheetData>'
               '<row r="1"><c r="A1" t="inlineStr"><is><t>Only the first sheet is converted.</t></is></c></row></sheetData></worksheet>')
PY
