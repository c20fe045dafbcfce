// Fuzzes the workbook reader. An input that starts like a zip is read as a
// whole file; any other input is split at NUL bytes into the sheet XML, the
// shared strings, the styles and the workbook part of a workbook put
// together here, so the XML readers and number formats get most of the work.
// In the sheet XML, a part between "|" and "|" stands for that part repeated
// 2000 times, so that deep nesting is a short input away. Each workbook is
// also read with its sheets and shared strings cut into small pieces (of a
// size the input picks), which must give the same cells, formulas and
// layout, or the same error.
#include "base/endian.h"
#include "base/parallel.h"
#include "workbook/xlsx_reader.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

uint32_t crc32Of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A zip of stored entries.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, data] : entries) {
    const uint32_t crc = crc32Of(data);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    endian::appendLE32(out, 0x04034b50); endian::appendLE16(out, 20); endian::appendLE16(out, 0); endian::appendLE16(out, 0); endian::appendLE16(out, 0); endian::appendLE16(out, 0);
    endian::appendLE32(out, crc); endian::appendLE32(out, static_cast<uint32_t>(data.size())); endian::appendLE32(out, static_cast<uint32_t>(data.size()));
    endian::appendLE16(out, static_cast<uint32_t>(name.size())); endian::appendLE16(out, 0);
    out += name;
    out += data;
    endian::appendLE32(central, 0x02014b50); endian::appendLE16(central, 20); endian::appendLE16(central, 20); endian::appendLE16(central, 0); endian::appendLE16(central, 0);
    endian::appendLE16(central, 0); endian::appendLE16(central, 0);
    endian::appendLE32(central, crc); endian::appendLE32(central, static_cast<uint32_t>(data.size())); endian::appendLE32(central, static_cast<uint32_t>(data.size()));
    endian::appendLE16(central, static_cast<uint32_t>(name.size())); endian::appendLE16(central, 0); endian::appendLE16(central, 0); endian::appendLE16(central, 0); endian::appendLE16(central, 0);
    endian::appendLE32(central, 0); endian::appendLE32(central, offset);
    central += name;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  endian::appendLE32(out, 0x06054b50); endian::appendLE16(out, 0); endian::appendLE16(out, 0);
  endian::appendLE16(out, static_cast<uint32_t>(entries.size())); endian::appendLE16(out, static_cast<uint32_t>(entries.size()));
  endian::appendLE32(out, static_cast<uint32_t>(central.size())); endian::appendLE32(out, centralOffset); endian::appendLE16(out, 0);
  return out;
}

const char kWorkbook[] =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const char kRels[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/></Relationships>";

// Every cell of the table, or the error.
std::string dump(const Expected<workbook::Table>& table) {
  if (!table) return "error: " + table.error().text();
  std::string out;
  std::vector<workbook::SheetCell> cells;
  for (size_t r = 0; r < table->rowCount(); ++r) {
    table->rowCells(r, table->rowWidth(r), cells);
    out += '\n';
    for (const workbook::SheetCell& c : cells) {
      out += fmt::format("{}|{}|{}|{};", static_cast<int>(c.type), c.number, c.text, table->formatCode(c.format));
    }
  }
  for (const workbook::CellFormula& f : table->formulas())
    out += fmt::format("\nf{}:{} {} {} {}x{}", f.row, f.column, f.text, f.shared, f.arrayRows, f.arrayColumns);
  out += fmt::format("\nkept {}", table->formulasKeptAsValues());
  const workbook::SheetLayout& layout = table->layout();
  for (const auto& w : layout.widths) out += fmt::format("\nw{}-{} {}", w.first, w.last, w.width);
  for (const auto& m : layout.merges) out += fmt::format("\nm{}:{}-{}:{}", m.firstRow, m.firstColumn, m.lastRow, m.lastColumn);
  out += fmt::format("\nfrozen {} {}", layout.frozenRows, layout.frozenColumns);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string file;
  if (input.rfind("PK", 0) == 0) {
    file = std::move(input);
  } else {
    std::vector<std::string> parts(4);
    size_t part = 0;
    for (char c : input) {
      if (c == '\0' && part + 1 < parts.size()) ++part;
      else parts[part] += c;
    }
    if (size_t open = parts[0].find('|'), close = parts[0].find('|', open + 1);
        open != std::string::npos && close != std::string::npos) {
      const std::string piece = parts[0].substr(open + 1, close - open - 1);
      std::string sheet = parts[0].substr(0, open);
      for (int i = 0; i < 2000; ++i) sheet += piece;
      parts[0] = sheet + parts[0].substr(close + 1);
    }
    std::vector<std::pair<std::string, std::string>> entries = {
        {"xl/workbook.xml", parts[3].empty() ? kWorkbook : parts[3]},
        {"xl/_rels/workbook.xml.rels", kRels},
        {"xl/worksheets/sheet1.xml", parts[0]},
    };
    if (!parts[1].empty()) entries.push_back({"xl/sharedStrings.xml", parts[1]});
    if (!parts[2].empty()) entries.push_back({"xl/styles.xml", parts[2]});
    file = storedZip(entries);
  }
  // Two threads read the pieces: enough to cut, few to start for each input.
  parallel::WorkerBudget budget(2);
  const workbook::ReadOptions whole{.pieces = false, .formulas = true};
  const workbook::ReadOptions cut{.pieceBytes = size % 61 + 1, .minBytes = 0, .formulas = true};
  auto book = workbook::XlsxWorkbook::fromMemory(file, whole);
  auto cutBook = workbook::XlsxWorkbook::fromMemory(std::move(file), cut);
  if (!book != !cutBook || (!book && book.error().text() != cutBook.error().text())) __builtin_trap();
  if (!book) return 0;
  for (size_t i = 0; i < book->sheetNames().size() && i < 4; ++i) {
    const std::string expected = dump(book->readRows(i, whole));
    if (dump(book->readRows(i, cut)) != expected || dump(cutBook->readRows(i, whole)) != expected) __builtin_trap();
  }
  return 0;
}
