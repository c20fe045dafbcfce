#!/usr/bin/env python3
"""Compares quarvel's displayed cell texts with gnumeric's ssconvert.

    QUARVEL=build/release/quarvel python3 bench/spreadsheet_compare.py

Not part of CI or `make bench`: it writes a workbook holding one value per
(format code, value) pair, converts it with quarvel to CSV and with ssconvert
(format=preserve, which applies number formats), and lists every cell where
the two differ. ssconvert's minus sign (U+2212) is read as "-".
"""
import csv
import os
import subprocess
import sys
import tempfile
import zipfile
from html import escape

CASES = [
    ("General", [0, 42, -0.5, 0.1 + 0.2, 123456789012, 0.0001, 0.00001234, 1e20]),
    ("0", [2.5, -2.5, 0.4, 1234.5]),
    ("0.0", [1.25, -1.25, 0.05]),
    ("0.00", [1.005, 2.675, 0.125, 3, 9.999]),
    ("#,##0", [1234567, 123, 0, -9876]),
    ("#,##0.00", [-1234.5, 0.5, 1e6]),
    ("0%", [0.125, 0.285, 1]),
    ("0.00%", [0.5, 0.12345]),
    ("0.00E+00", [12345, 0.000123, 0, 99999]),
    ("##0.0E+0", [12345, 0.0012345]),
    ("# ?/?", [1.25, 0.5, 2, 3.14159]),
    ("# ??/??", [3.14159, 0.3333333]),
    ("?/?", [1.5]),
    ("# ?/8", [3.14159]),
    ("0\" kg\"", [12]),
    ("\\$0.00", [3.5]),
    ("0;(0)", [-5, 5]),
    ("0;-0;\"zero\"", [0, -2]),
    ("[Red]0.0;[Blue]-0.0", [-1.25]),
    ("[>=100]\"big\";[<0]\"neg\";0", [150, -1, 42]),
    ("(###) ###-####", [5555551234]),
    ("yyyy-mm-dd", [1, 59, 61, 45000, 2958465]),
    ("m/d/yyyy", [45000]),
    ("d-mmm-yy", [45000]),
    ("dddd, mmmm d, yyyy", [45000]),
    ("ddd mmm", [45001]),
    ("h:mm", [0.75, 0.999]),
    ("hh:mm:ss", [45000.5]),
    ("h:mm AM/PM", [0.75, 0]),
    ("h:mm:ss", [0.99999999]),
    ("mm:ss", [1 / 1440 * 2.5]),
    ("mm:ss.0", [1 / 86400 * 1.26]),
    ("[h]:mm:ss", [1.5]),
    ("[h]:mm", [2 + 3 / 24 + 7 / 1440]),
    ("[mm]:ss", [0.05]),
    ("m/d/yyyy h:mm", [45000.75]),
    ("@", [12.5]),
]

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def write_workbook(path):
    codes = [c for c, _ in CASES]
    rows = ['<row r="1"><c r="A1" t="inlineStr"><is><t>code</t></is></c><c r="B1" t="inlineStr"><is><t>value</t></is></c>'
            '<c r="C1" t="inlineStr"><is><t>shown</t></is></c></row>']
    r = 2
    for k, (code, values) in enumerate(CASES):
        for v in values:
            rows.append(f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t xml:space="preserve">{escape(code)}</t></is></c>'
                        f'<c r="B{r}"><v>{v!r}</v></c><c r="C{r}" s="{k + 1}"><v>{v!r}</v></c></row>')
            r += 1
    numfmts = "".join(f'<numFmt numFmtId="{164 + i}" formatCode="{escape(c)}"/>' for i, c in enumerate(codes))
    xfs = '<xf numFmtId="0"/>' + "".join(f'<xf numFmtId="{164 + i}" applyNumberFormat="1"/>' for i in range(len(codes)))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>')
        z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG}"><Relationship Id="rId1" '
                   f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
                   '<sheet name="Formats" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{REL}/styles" Target="styles.xml"/></Relationships>')
        z.writestr("xl/styles.xml", f'<?xml version="1.0"?><styleSheet xmlns="{MAIN}"><numFmts count="{len(codes)}">{numfmts}</numFmts>'
                   '<fonts count="1"><font/></fonts><fills count="1"><fill/></fills><borders count="1"><border/></borders>'
                   '<cellStyleXfs count="1"><xf/></cellStyleXfs>'
                   f'<cellXfs count="{len(codes) + 1}">{xfs}</cellXfs></styleSheet>')
        # Wide columns, so that General is not shortened to fit.
        z.writestr("xl/worksheets/sheet1.xml", f'<?xml version="1.0"?><worksheet xmlns="{MAIN}">'
                   '<cols><col min="1" max="3" width="80" customWidth="1"/></cols>'
                   f'<sheetData>{"".join(rows)}</sheetData></worksheet>')


def main():
    quarvel = os.environ.get("QUARVEL", "build/release/quarvel")
    with tempfile.TemporaryDirectory() as work:
        book = os.path.join(work, "formats.xlsx")
        write_workbook(book)
        subprocess.run([quarvel, "--to", "csv", "-d", work, book], check=True, capture_output=True)
        subprocess.run(["ssconvert", "-T", "Gnumeric_stf:stf_assistant", "-O", "format=preserve separator=, quoting-mode=always",
                        book, os.path.join(work, "ss.txt")], check=True, capture_output=True)
        with open(os.path.join(work, "formats.csv"), newline="") as f:
            ours = list(csv.reader(f))[1:]
        with open(os.path.join(work, "ss.txt"), newline="", encoding="utf-8") as f:
            theirs = list(csv.reader(f))[1:]
    same = 0
    differ = []
    for a, b in zip(ours, theirs):
        shown = b[2].replace("\u2212", "-") if len(b) > 2 else ""
        if a[2] == shown:
            same += 1
        else:
            differ.append((a[0], a[1], a[2], shown))
    print(f"{same} of {len(ours)} cells display the same")
    for code, value, mine, other in differ:
        print(f"  {code!r:32} {value:>22}  quarvel {mine!r:28} ssconvert {other!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
