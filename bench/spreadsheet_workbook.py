#!/usr/bin/env python3
"""Writes a generated .xlsx workbook for the spreadsheet benchmark.

    spreadsheet_workbook.py OUT.xlsx ROWS [unique]

One sheet: a header row, then ROWS rows of ten columns mixing integers,
dates, date-times, formatted decimals, percentages and shared strings. The
sheet XML is streamed into the archive, so memory stays small. With
"unique", the customer column holds a shared string of its own in every
row (a shared strings part about as long as the rows), as in workbooks
whose texts are mostly distinct.
"""
import random
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"

HEADER = ["id", "date", "amount", "customer", "quantity", "share", "category", "stamp", "score", "flag"]
NAMES = ["customer %d" % i for i in range(1000)]
CATEGORIES = ["books", "music", "garden", "tools", "toys", "food", "sports", "games", "office", "health"]
FLAGS = ["yes", "no", "maybe"]
STRINGS = HEADER + NAMES + CATEGORIES + FLAGS
INDEX = {s: i for i, s in enumerate(STRINGS)}
# Cell formats: 1 date, 2 thousands with decimals, 3 percent, 4 date-time.
FORMATS = [(164, "yyyy-mm-dd"), (165, "#,##0.00"), (166, "0.0%"), (167, "yyyy-mm-dd hh:mm:ss")]


def column(n):
    name = ""
    n += 1
    while n:
        n, r = divmod(n - 1, 26)
        name = chr(65 + r) + name
    return name


COLS = [column(i) for i in range(10)]


def main():
    out, rows = sys.argv[1], int(sys.argv[2])
    unique = len(sys.argv) > 3 and sys.argv[3] == "unique"
    strings = STRINGS + ([f"customer {r:07d} of the order book" for r in range(rows)] if unique else [])
    rng = random.Random(7)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
                   '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{MAIN}" xmlns:r="{REL}">'
                   '<sheets><sheet name="Orders" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{REL}/styles" Target="styles.xml"/>'
                   f'<Relationship Id="rId3" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        numfmts = "".join(f'<numFmt numFmtId="{i}" formatCode="{c}"/>' for i, c in FORMATS)
        xfs = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' + "".join(
            f'<xf numFmtId="{i}" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>' for i, _ in FORMATS)
        z.writestr("xl/styles.xml", f'<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{MAIN}">'
                   f'<numFmts count="{len(FORMATS)}">{numfmts}</numFmts>'
                   '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
                   '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
                   '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
                   '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
                   f'<cellXfs count="{len(FORMATS) + 1}">{xfs}</cellXfs></styleSheet>')
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            f.write(f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{MAIN}" count="{len(strings)}" uniqueCount="{len(strings)}">'.encode())
            for i in range(0, len(strings), 2000):
                f.write("".join(f"<si><t>{s}</t></si>" for s in strings[i:i + 2000]).encode())
            f.write(b"</sst>")
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="{MAIN}"><sheetData>'.encode())
            head = "".join(f'<c r="{COLS[i]}1" t="s"><v>{INDEX[h]}</v></c>' for i, h in enumerate(HEADER))
            f.write(f'<row r="1">{head}</row>'.encode())
            chunk = []
            for r in range(2, rows + 2):
                c = COLS
                date = 40000 + rng.randrange(8000)
                stamp = date + rng.randrange(86400) / 86400
                cells = (
                    f'<c r="{c[0]}{r}"><v>{r - 1}</v></c>'
                    f'<c r="{c[1]}{r}" s="1"><v>{date}</v></c>'
                    f'<c r="{c[2]}{r}" s="2"><v>{rng.randrange(10000000) / 100}</v></c>'
                    f'<c r="{c[3]}{r}" t="s"><v>{len(STRINGS) + r - 2 if unique else INDEX[NAMES[rng.randrange(len(NAMES))]]}</v></c>'
                    f'<c r="{c[4]}{r}"><v>{rng.randrange(1, 500)}</v></c>'
                    f'<c r="{c[5]}{r}" s="3"><v>{rng.random():.4f}</v></c>'
                    f'<c r="{c[6]}{r}" t="s"><v>{INDEX[CATEGORIES[rng.randrange(len(CATEGORIES))]]}</v></c>'
                    f'<c r="{c[7]}{r}" s="4"><v>{stamp!r}</v></c>'
                    f'<c r="{c[8]}{r}"><v>{rng.gauss(50, 15)!r}</v></c>'
                    f'<c r="{c[9]}{r}" t="s"><v>{INDEX[FLAGS[rng.randrange(len(FLAGS))]]}</v></c>'
                )
                chunk.append(f'<row r="{r}">{cells}</row>')
                if len(chunk) == 2000:
                    f.write("".join(chunk).encode())
                    chunk = []
            f.write("".join(chunk).encode())
            f.write(b"</sheetData></worksheet>")


if __name__ == "__main__":
    main()
