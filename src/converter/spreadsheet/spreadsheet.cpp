#include "converter/spreadsheet/spreadsheet.h"

#include "converter/spreadsheet/spreadsheet_formats.h"
#include "converter/spreadsheet/typed_records.h"
#include "workbook/sheet_source.h"
#include "workbook/workbook_output.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace converter {

namespace {

// The most cells (records times header width) the writers that build their
// output in memory accept: a few GiB at most.
constexpr size_t kMaxInMemoryCells = size_t{1} << 25;

// The writers that take records one at a time (Needs::kRows) stream, so a
// big dense sheet costs them nothing; a sparse one they would pad out field
// by field (three cells at A1, XFD1 and A1048576 make 17 GB of commas). They
// refuse a sheet whose padded size is beyond the in-memory bound and more
// than this many times the cells it holds.
constexpr size_t kMaxPaddingRatio = 100;

// The workbook writers cost far more a cell than the others (libxlsxwriter
// about a microsecond a cell, ODS a hundred bytes of XML), so a workbook
// written as XLSX or ODS may hold at most this many cells, refused while it
// is read, before anything is written.
constexpr size_t kMaxWorkbookCells = size_t{1} << 23;

}  // namespace

std::span<const Value> SheetRecords::record(size_t r) {
  table_.rowTexts(first_ + r, header_.size(), cells_);
  for (size_t i = 0; i < cells_.size(); ++i) fields_[i] = Value::stringRef(cells_[i]);
  return fields_;
}

namespace {

// What a one-sheet target says of the sheets after the first: how many there
// were, and the names of the first few dropped.
std::string droppedSheets(const std::vector<std::string>& names) {
  constexpr size_t kNamed = 5;
  std::string text = fmt::format("kept sheet 1 of {} (dropped ", names.size());
  for (size_t i = 1; i < names.size() && i <= kNamed; ++i) text += fmt::format("{}\"{}\"", i > 1 ? ", " : "", names[i]);
  if (names.size() - 1 > kNamed) text += fmt::format(" and {} more", names.size() - 1 - kNamed);
  return text + ")";
}

// Warns of the formulas read without a stored result (nothing here evaluates them).
void warnOfFormulas(const Conversion& job, size_t withoutResult) {
  if (withoutResult == 1) job.warn("1 formula has no stored result");
  else if (withoutResult > 1) job.warn(fmt::format("{} formulas have no stored result", withoutResult));
}

// The whole workbook to XLSX or ODS: every sheet kept, nothing written when
// every sheet is empty.
Status convertWorkbook(const Conversion& job, workbook::SheetSource& book, const SpreadsheetWriter& writer) {
  const std::string& output = job.output;
  auto out = writer.createBook(output);
  if (!out) return std::move(out).error();
  size_t sheets = 0;
  bool anyCells = false;
  bool noSheets = false;  // the book's one sheet is the reader's stand-in for none
  size_t withoutResult = 0;
  // Every sheet is read before any is written, so a workbook whose sheets
  // together pass the read's bound is refused before anything is made.
  std::vector<std::pair<std::string, workbook::Table>> read;
  Status status = book.readSheets(SIZE_MAX, [&](const std::string& name, workbook::Table& table) -> Status {
    if (sheets++ == 0 && name.empty()) {
      noSheets = true;
      return Error("no sheets");
    }
    for (size_t r = 0; r < table.rowCount() && !anyCells; ++r) anyCells = table.rowWidth(r) > 0;
    withoutResult += table.formulasWithoutResult();
    read.emplace_back(name, std::move(table));
    return {};
  });
  if (!status && noSheets) return Error("no sheets found in spreadsheet");
  if (!status) return wrapError("reading rows", std::move(status).error());
  if (sheets == 0) return Error("no sheets found in spreadsheet");
  if (!anyCells) return Error("spreadsheet is empty");
  warnOfFormulas(job, withoutResult);
  for (auto& [name, table] : read) {
    QV_TRY((*out)->addSheet(name, table));
    table = workbook::Table();
  }
  return (*out)->close();
}

}  // namespace

Status convertSpreadsheet(const Conversion& job) {
  const SpreadsheetReader* reader = spreadsheetReader(job.ext);
  const SpreadsheetWriter* writer = spreadsheetWriter(job.target);
  if (!reader) return kindError(ErrorKind::kUnsupported, "unsupported file type: {}", job.ext);
  if (!writer) return kindError(ErrorKind::kUnsupported, "unsupported target for spreadsheet: {}", job.target);

  // Every sheet of a workbook target is read, and costs it more a cell.
  auto book = reader->open(job.input, writer->createBook ? kMaxWorkbookCells : workbook::kMaxReadCells);
  if (!book) return wrapError("opening spreadsheet", std::move(book).error());
  if (writer->createBook) return convertWorkbook(job, **book, *writer);

  // Only the first sheet is read.
  std::optional<std::string> sheetName;
  workbook::Table table;
  std::vector<std::string> names;
  Status read = (*book)->readSheets(
      1,
      [&](const std::string& name, workbook::Table& t) -> Status {
        sheetName = name;
        table = std::move(t);
        return {};
      },
      &names);
  if (read && (!sheetName || sheetName->empty())) return Error("no sheets found in spreadsheet");
  if (!read) return wrapError("reading rows", std::move(read).error());
  book->reset();

  if (names.size() > 1) job.warn(droppedSheets(names));
  warnOfFormulas(job, table.formulasWithoutResult());

  // Rows above the first row that has a cell are blank lines above the table, not its header.
  size_t headerRow = 0;
  while (headerRow < table.rowCount() && table.rowWidth(headerRow) == 0) ++headerRow;
  if (headerRow == table.rowCount()) return Error("spreadsheet is empty");

  std::vector<std::string_view> header;
  table.rowTexts(headerRow, table.rowWidth(headerRow), header);
  SheetRecords texts(table, headerRow + 1, header);
  std::optional<TypedSheetRecords> values;
  if (writer->cells != SpreadsheetWriter::Cells::kShown) {
    values.emplace(table, headerRow + 1, header, writer->needs == Needs::kWhole,
                   writer->cells == SpreadsheetWriter::Cells::kValuesTimesAsText);
  }
  Records& records = values ? static_cast<Records&>(*values) : texts;

  if (writer->needs == Needs::kRows) {
    const size_t padded = (records.size() + 1) * header.size();
    if (padded > kMaxInMemoryCells && padded > kMaxPaddingRatio * table.cellCount()) {
      return Error(ErrorKind::kTooLarge, fmt::format("sheet too sparse to write as {}", writer->shownAs));
    }
  } else if (records.size() * header.size() > kMaxInMemoryCells) {
    // Padding every record to a wide header can turn a small sparse sheet
    // into billions of cells; the in-memory writers refuse that up front.
    return kindError(ErrorKind::kTooLarge, "sheet too large to write as {}: {} records of {} columns", job.target, records.size(), header.size());
  }
  return writer->writeSheet(FirstSheet{table, headerRow, header, *sheetName, job.output}, records);
}

}  // namespace converter
