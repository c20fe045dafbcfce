/*
 * Generates the XML parts of a small workbook as zip entries and hands them to writeZip.
 * workbookEntries gathers the sheet list and the relationships while it emits the sheets, strings
 * and styles, then writes the workbook and its relationships from what it gathered. The caller's
 * own parts are applied last, so they can replace anything generated.
 */
#include "testing/xlsx_builder.h"

#include <fmt/format.h>

namespace testing_support {

namespace {

const char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPkgRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// Turns a 0-based column into letters, last letter first. There is no zero digit, hence the c - 1:
// column 25 is "Z", 26 is "AA", and 27 starts with c = 28, gives 'B', then c = 1 gives 'A', so
// "AB".
std::string columnName(size_t column) {
  std::string name;
  for (size_t c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

}  // namespace

// Looks at each input character once, so the ampersands it adds are not escaped again. Single
// quotes pass through, so attribute values must stand in double quotes, as they do here.
std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string inlineRows(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    out += fmt::format("<row r=\"{}\">", r + 1);
    for (size_t c = 0; c < rows[r].size(); ++c) {
      // The column index still advances past an empty text, so later cells keep their place: {"a",
      // "", "c"} gives A1 and C1.
      if (rows[r][c].empty()) continue;
      out += fmt::format("<c r=\"{}{}\" t=\"inlineStr\"><is><t xml:space=\"preserve\">{}</t></is></c>", columnName(c), r + 1,
                         xmlEscape(rows[r][c]));
    }
    out += "</row>";
  }
  return out;
}

std::vector<ZipEntry> workbookEntries(const WorkbookLayout& layout) {
  std::vector<ZipEntry> entries;
  std::string types = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
  entries.push_back({"[Content_Types].xml", types});
  entries.push_back({"_rels/.rels", fmt::format("<?xml version=\"1.0\"?><Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" "
                                                "Type=\"{}/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>",
                                                kPkgRelNs, kRelNs)});
  std::string sheets, rels;
  for (size_t i = 0; i < layout.sheets.size(); ++i) {
    // The number i + 1 ties three places together: the first sheet has r:id rId1 here, the same Id
    // in the relationships, and the file sheet1.xml. Change them together.
    sheets += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", xmlEscape(layout.sheets[i].name), i + 1, i + 1);
    rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\"/>", i + 1, kRelNs, i + 1);
    // Sheet rows go in as raw XML without escaping, so a test can supply any markup; only the
    // sheet's name is escaped.
    entries.push_back({fmt::format("xl/worksheets/sheet{}.xml", i + 1),
                       fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"{}\"><sheetData>{}</sheetData></worksheet>",
                                   kMainNs, layout.sheets[i].rows)});
  }
  const size_t n = layout.sheets.size();
  // A list that is present but empty still produces the part; only an absent one leaves it out.
  if (layout.sharedStrings) {
    std::string items;
    for (const std::string& s : *layout.sharedStrings) items += fmt::format("<si><t xml:space=\"preserve\">{}</t></si>", xmlEscape(s));
    entries.push_back({"xl/sharedStrings.xml", fmt::format("<?xml version=\"1.0\"?><sst xmlns=\"{}\" count=\"{}\">{}</sst>", kMainNs,
                                                           layout.sharedStrings->size(), items)});
    // Sheets use rId1 to rIdN, so the strings take n + 1 and the styles n + 2. With two sheets
    // these are rId3 and rId4, and the styles keep rId4 even when there are no shared strings.
    rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/sharedStrings\" Target=\"sharedStrings.xml\"/>", n + 1, kRelNs);
  }
  if (!layout.formats.empty()) {
    // The plain format comes first and takes index 0, so formats[0] becomes cell format 1; this is
    // also why the cellXfs count is one more than the number of formats. Custom number format ids
    // start at 164, as lower ones are reserved for built-in formats.
    std::string numFmts, xfs = "<xf numFmtId=\"0\"/>";
    for (size_t i = 0; i < layout.formats.size(); ++i) {
      numFmts += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", 164 + i, xmlEscape(layout.formats[i]));
      xfs += fmt::format("<xf numFmtId=\"{}\" applyNumberFormat=\"1\"/>", 164 + i);
    }
    entries.push_back({"xl/styles.xml",
                       fmt::format("<?xml version=\"1.0\"?><styleSheet xmlns=\"{}\"><numFmts count=\"{}\">{}</numFmts>"
                                   "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs><cellXfs count=\"{}\">{}</cellXfs></styleSheet>",
                                   kMainNs, layout.formats.size(), numFmts, layout.formats.size() + 1, xfs)});
    rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/styles\" Target=\"styles.xml\"/>", n + 2, kRelNs);
  }
  entries.push_back({"xl/workbook.xml", fmt::format("<?xml version=\"1.0\"?><workbook xmlns=\"{}\" xmlns:r=\"{}\">{}<sheets>{}</sheets></workbook>",
                                                    kMainNs, kRelNs, layout.date1904 ? "<workbookPr date1904=\"1\"/>" : "", sheets)});
  entries.push_back({"xl/_rels/workbook.xml.rels", fmt::format("<?xml version=\"1.0\"?><Relationships xmlns=\"{}\">{}</Relationships>", kPkgRelNs, rels)});
  for (const ZipEntry& part : layout.parts) {
    bool replaced = false;
    for (ZipEntry& e : entries) {
      // Replaces the whole entry, compression choice included. Entries added earlier in this loop
      // are searched too, so the later of two parts with the same name wins.
      if (e.name == part.name) { e = part; replaced = true; }
    }
    if (!replaced) entries.push_back(part);
  }
  return entries;
}

bool writeWorkbook(const std::string& path, const WorkbookLayout& layout) { return writeZip(path, workbookEntries(layout)); }

}  // namespace testing_support
