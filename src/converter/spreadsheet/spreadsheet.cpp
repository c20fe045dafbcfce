#include "converter/spreadsheet/spreadsheet.h"

#include "converter/value/value.h"
#include "converter/value/yaml_writer.h"
#include "xlsx/workbook.h"

#include <vector>

namespace converter {

namespace {

// The most cells (records times header width) the writers that build their
// output in memory accept: a few GiB at most.
constexpr size_t kMaxInMemoryCells = size_t{1} << 25;

// The delimited writers stream, so a big dense sheet costs them nothing; a
// sparse one they would pad out field by field (three cells at A1, XFD1 and
// A1048576 make 17 GB of commas). They refuse a sheet whose padded size is
// beyond the in-memory bound and more than this many times the cells it holds.
constexpr size_t kMaxPaddingRatio = 100;

}  // namespace

std::span<const Value> SheetRecords::record(size_t r) {
  table_.rowTexts(first_ + r, header_.size(), cells_);
  for (size_t i = 0; i < cells_.size(); ++i) fields_[i] = Value::stringRef(cells_[i]);
  return fields_;
}

Status convertSpreadsheet(const std::string& input, const std::string& output, const std::string& /*ext*/, const std::string& target) {
  auto book = xlsx::Workbook::open(input);
  if (!book) return wrapError("opening spreadsheet", std::move(book).error());
  // Closing the workbook (when `book` goes away) cannot fail in a way that matters here.
  const std::vector<std::string>& names = book->sheetNames();
  if (names.empty() || names[0].empty()) return Error("no sheets found in spreadsheet");
  auto table = book->readRows(0);
  if (!table) return wrapError("reading rows", std::move(table).error());
  book->close();

  // Rows above the first row that has a cell are blank lines above the table, not its header.
  size_t headerRow = 0;
  while (headerRow < table->rowCount() && table->rowWidth(headerRow) == 0) ++headerRow;
  if (headerRow == table->rowCount()) return Error("spreadsheet is empty");

  std::vector<std::string_view> header;
  table->rowTexts(headerRow, table->rowWidth(headerRow), header);
  SheetRecords records(*table, headerRow + 1, header);

  if (target == "csv" || target == "tsv") {
    const size_t padded = (records.size() + 1) * header.size();
    if (padded > kMaxInMemoryCells && padded > kMaxPaddingRatio * table->cellCount()) {
      return Error("sheet too sparse to write as CSV");
    }
  }
  if (target == "csv") return writeDelimited(records, output, ',');
  if (target == "tsv") return writeDelimited(records, output, '\t');
  const bool inMemory = target == "json" || target == "yaml" || target == "yml" || target == "xml" || target == "html";
  if (inMemory && records.size() * header.size() > kMaxInMemoryCells) {
    // Padding every record to a wide header can turn a small sparse sheet
    // into billions of cells; the in-memory writers refuse that up front.
    return errorf("sheet too large to write as {}: {} records of {} columns", target, records.size(), header.size());
  }
  if (target == "json") return writeRowsJSON(records, output);
  if (target == "yaml" || target == "yml") {
    Document doc;
    std::vector<Value> rows = rowObjects(doc, records);
    return writeYAML(doc.list(rows), output);  // no records: []
  }
  if (target == "xml") return writeXMLRows(records, output, {.root = "spreadsheet", .everyColumn = true});
  if (target == "html") return writeHTMLTable(records, output, HTMLFrame::Page);
  return errorf("unsupported target for spreadsheet: {}", target);
}

}  // namespace converter
