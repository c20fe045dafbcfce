#include "converter/spreadsheet/spreadsheet.h"

#include "base/files.h"
#include "base/html.h"
#include "converter/data/delimited.h"
#include "converter/value/json_writer.h"
#include "converter/value/text_output.h"
#include "converter/value/value.h"
#include "converter/data/xml_names.h"
#include "converter/value/yaml_writer.h"
#include "xlsx/workbook.h"

#include <unordered_map>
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

// One key per distinct header text, with the column whose value it takes
// (the rightmost of equal texts).
std::vector<std::pair<std::string_view, size_t>> recordKeys(SheetHeader header) {
  std::vector<std::pair<std::string_view, size_t>> keys;
  std::unordered_map<std::string_view, size_t> index;
  for (size_t column = 0; column < header.size(); ++column) {
    auto [it, added] = index.emplace(header[column], keys.size());
    if (added) keys.emplace_back(header[column], column);
    else keys[it->second].second = column;
  }
  return keys;
}

// The list of record objects; absent when there are no records.
Value recordList(Document& doc, SheetHeader header, const SheetRecords& records) {
  if (records.size() == 0) return Value::absent();
  const auto keys = recordKeys(header);
  Value* items = doc.arena.allocateArray<Value>(records.size());
  std::vector<std::string_view> cells;
  for (size_t r = 0; r < records.size(); ++r) {
    records.table.rowTexts(records.first + r, header.size(), cells);
    Member* members = doc.arena.allocateArray<Member>(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      // Texts point into the table (or the header), which outlives the document.
      new (&members[k]) Member{keys[k].first, Value::stringRef(cells[keys[k].second])};
    }
    new (&items[r]) Value(Value::objectRef(std::span<const Member>(members, keys.size())));
  }
  return Value::listRef(std::span<const Value>(items, records.size()));
}

}  // namespace

Status writeSpreadsheetDelimited(SheetHeader header, const SheetRecords& records, const std::string& output, char delimiter) {
  auto writer = files::StreamWriter::create(output, 4096);
  if (!writer) return std::move(writer).error();
  DelimitedLines lines(delimiter);
  Status status = writer->write(lines.line(header));
  std::vector<std::string_view> cells;
  for (size_t r = 0; status && r < records.size(); ++r) {
    records.table.rowTexts(records.first + r, header.size(), cells);
    status = writer->write(lines.line(cells));
  }
  Status closed = writer->close();
  if (!status) return status;
  return closed;
}

Status writeSpreadsheetJSON(SheetHeader header, const SheetRecords& records, const std::string& output) {
  Document doc;
  return writeJSON(recordList(doc, header, records), output);
}

Status writeSpreadsheetYAML(SheetHeader header, const SheetRecords& records, const std::string& output) {
  Document doc;
  Value list = recordList(doc, header, records);
  if (list.isAbsent()) list = Value::listRef({});
  return writeYAML(list, output);
}

Status writeSpreadsheetXML(SheetHeader header, const SheetRecords& records, const std::string& output) {
  std::vector<std::string> names;
  names.reserve(header.size());
  for (std::string_view h : header) names.push_back(escapeHTML(validXMLName(h)));
  OutputText out;
  out.text() += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spreadsheet>\n";
  std::vector<std::string_view> cells;
  for (size_t r = 0; r < records.size(); ++r) {
    records.table.rowTexts(records.first + r, header.size(), cells);
    std::string& text = out.text();
    text += "  <row>\n";
    for (size_t c = 0; c < names.size(); ++c) {
      text += "    <";
      text += names[c];
      text += '>';
      appendEscapedHTML(text, cells[c]);
      text += "</";
      text += names[c];
      text += ">\n";
    }
    text += "  </row>\n";
    out.spillIfFull();
  }
  out.text() += "</spreadsheet>";
  return out.writeTo(output);
}

Status writeSpreadsheetHTML(SheetHeader header, const SheetRecords& records, const std::string& output) {
  OutputText out;
  std::string& head = out.text();
  head += "<html><body>\n<table border=\"1\">\n<thead>\n<tr>";
  for (std::string_view h : header) {
    head += "<th>";
    appendEscapedHTML(head, h);
    head += "</th>";
  }
  head += "</tr>\n</thead>\n<tbody>\n";
  std::vector<std::string_view> cells;
  for (size_t r = 0; r < records.size(); ++r) {
    records.table.rowTexts(records.first + r, header.size(), cells);
    std::string& text = out.text();
    text += "<tr>";
    for (std::string_view cell : cells) {
      text += "<td>";
      appendEscapedHTML(text, cell);
      text += "</td>";
    }
    text += "</tr>\n";
    out.spillIfFull();
  }
  out.text() += "</tbody>\n</table>\n</body></html>";
  return out.writeTo(output);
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
  const SheetRecords records{*table, headerRow + 1};

  if (target == "csv" || target == "tsv") {
    const size_t padded = (records.size() + 1) * header.size();
    if (padded > kMaxInMemoryCells && padded > kMaxPaddingRatio * table->cellCount()) {
      return Error("sheet too sparse to write as CSV");
    }
  }
  if (target == "csv") return writeSpreadsheetDelimited(header, records, output, ',');
  if (target == "tsv") return writeSpreadsheetDelimited(header, records, output, '\t');
  const bool inMemory = target == "json" || target == "yaml" || target == "yml" || target == "xml" || target == "html";
  if (inMemory && records.size() * header.size() > kMaxInMemoryCells) {
    // Padding every record to a wide header can turn a small sparse sheet
    // into billions of cells; the in-memory writers refuse that up front.
    return errorf("sheet too large to write as {}: {} records of {} columns", target, records.size(), header.size());
  }
  if (target == "json") return writeSpreadsheetJSON(header, records, output);
  if (target == "yaml" || target == "yml") return writeSpreadsheetYAML(header, records, output);
  if (target == "xml") return writeSpreadsheetXML(header, records, output);
  if (target == "html") return writeSpreadsheetHTML(header, records, output);
  return errorf("unsupported target for spreadsheet: {}", target);
}

}  // namespace converter
