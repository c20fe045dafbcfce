#include "converter/spreadsheet/spreadsheet.h"

#include "converter/spreadsheet/spreadsheet_formats.h"
#include "converter/spreadsheet/typed_records.h"
#include "workbook/sheet_source.h"
#include "base/paths.h"
#include "text/printable.h"
#include "workbook/workbook_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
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

// What a one-sheet target says of the sheets after the first.
std::string droppedSheets(size_t sheets) {
  return fmt::format("kept sheet 1 of {} (--sheet all for every sheet)", sheets);
}

// Warns of the formulas read without a stored result (nothing here evaluates them).
void warnOfFormulas(const Conversion& job, size_t withoutResult) {
  if (withoutResult == 1) job.warn("1 formula has no stored result");
  else if (withoutResult > 1) job.warn(fmt::format("{} formulas have no stored result", withoutResult));
}

// The sheet names of a workbook as a list for a message: "Data", "Totals".
std::string listedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += fmt::format("{}\"{}\"", text.empty() ? "" : ", ", name);
  return text;
}

// What --sheet asks for: every sheet, or one by its name or its number
// from 1. A sheet whose name is the value wins over the sheet at that number.
struct SheetChoice {
  bool all = false;
  std::string name;
  size_t number = 0;  // 0: not a number

  static SheetChoice of(const std::string& value) {
    SheetChoice choice;
    if (value == "all") {
      choice.all = true;
      return choice;
    }
    choice.name = value;
    size_t n = 0;
    const bool digits = !value.empty() && value.size() <= 9 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      for (char c : value) n = n * 10 + static_cast<size_t>(c - '0');
      choice.number = n;
    }
    return choice;
  }
  bool byName(const std::string& sheet) const { return sheet == name; }
  bool byNumber(size_t index) const { return number > 0 && index + 1 == number; }
};

// Reads the one sheet `choice` names; fails listing the workbook's sheets
// when it has none of that name or number.
Status readChosenSheet(workbook::SheetSource& book, const SheetChoice& choice, const std::string& given,
                       std::string& name, workbook::Table& table) {
  std::optional<std::pair<std::string, workbook::Table>> named, numbered;
  std::vector<std::string> names;
  bool noSheets = false;
  Status read = book.readSheets(
      SIZE_MAX,
      [&](const std::string& sheet, workbook::Table& t) -> Status {
        if (sheet.empty() && names.empty()) {
          noSheets = true;
          return Error("no sheets");
        }
        auto& slot = choice.byName(sheet) && !named ? named : numbered;
        slot.emplace(sheet, std::move(t));
        return {};
      },
      &names, [&](size_t index, const std::string& sheet) { return choice.byName(sheet) || choice.byNumber(index); });
  if (noSheets || (read && names.empty())) return Error("no sheets found in spreadsheet");
  if (!read) return wrapError("reading rows", std::move(read).error());
  auto& chosen = named ? named : numbered;
  if (!chosen) {
    return kindError(ErrorKind::kBadInput, "--sheet {}: the workbook has no such sheet; its sheets are {}", given,
                     listedNames(names));
  }
  name = std::move(chosen->first);
  table = std::move(chosen->second);
  return {};
}

// The whole workbook to XLSX or ODS: every sheet kept (or the one --sheet
// names), nothing written when every sheet is empty.
Status convertWorkbook(const Conversion& job, workbook::SheetSource& book, const SpreadsheetWriter& writer) {
  const std::string& output = job.output;
  size_t sheets = 0;
  bool anyCells = false;
  bool noSheets = false;  // the book's one sheet is the reader's stand-in for none
  size_t withoutResult = 0;
  // Every sheet is read before any is written, so a workbook whose sheets
  // together pass the read's bound is refused before anything is made.
  std::vector<std::pair<std::string, workbook::Table>> read;
  const std::optional<SheetChoice> choice =
      job.settings.sheet && *job.settings.sheet != "all" ? std::optional(SheetChoice::of(*job.settings.sheet)) : std::nullopt;
  if (choice) {
    read.emplace_back();
    QV_TRY(readChosenSheet(book, *choice, *job.settings.sheet, read[0].first, read[0].second));
    sheets = 1;
    const workbook::Table& table = read[0].second;
    for (size_t r = 0; r < table.rowCount() && !anyCells; ++r) anyCells = table.rowWidth(r) > 0;
    withoutResult = table.formulasWithoutResult();
  } else {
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
  }
  if (sheets == 0) return Error("no sheets found in spreadsheet");
  if (!anyCells) return Error("spreadsheet is empty");
  warnOfFormulas(job, withoutResult);
  auto out = writer.createBook(output);
  if (!out) return std::move(out).error();
  size_t keptAsValues = 0;
  for (auto& [name, table] : read) {
    keptAsValues += table.formulasKeptAsValues();
    QV_TRY((*out)->addSheet(name, table));
    table = workbook::Table();
  }
  QV_TRY((*out)->close());
  keptAsValues += (*out)->formulasKeptAsValues();
  if (keptAsValues == 1) job.warn("1 formula kept as a value");
  else if (keptAsValues > 1) job.warn(fmt::format("{} formulas kept as values", keptAsValues));
  return {};
}

// The first row that has a cell, or the row count when none has.
size_t headerRowOf(const workbook::Table& table) {
  size_t row = 0;
  while (row < table.rowCount() && table.rowWidth(row) == 0) ++row;
  return row;
}

// One sheet as a one-sheet writer takes it: its header and its records, as
// texts or as values, whichever the writer takes.
class WrittenSheet {
 public:
  WrittenSheet(const workbook::Table& table, const std::string& name, const std::string& output,
               const SpreadsheetWriter& writer)
      : table_(table), headerRow_(headerRowOf(table)) {
    if (headerRow_ < table.rowCount()) table.rowTexts(headerRow_, table.rowWidth(headerRow_), header_);
    texts_.emplace(table, headerRow_ + 1, header_);
    if (writer.cells != SpreadsheetWriter::Cells::kShown) {
      values_.emplace(table, headerRow_ + 1, header_, writer.needs == Needs::kWhole,
                      writer.cells == SpreadsheetWriter::Cells::kValuesTimesAsText);
    }
    sheet_.emplace(FirstSheet{table, headerRow_, header_, name, output});
  }
  bool empty() const { return headerRow_ == table_.rowCount(); }
  const FirstSheet& sheet() const { return *sheet_; }
  Records& records() { return values_ ? static_cast<Records&>(*values_) : *texts_; }

  // Whether the writer may take it: the bounds of the padding and of the records held in memory.
  Status check(const SpreadsheetWriter& writer, std::string_view target) {
    Records& rows = records();
    if (writer.needs == Needs::kRows) {
      const size_t padded = (rows.size() + 1) * header_.size();
      if (padded > kMaxInMemoryCells && padded > kMaxPaddingRatio * table_.cellCount()) {
        return Error(ErrorKind::kTooLarge, fmt::format("sheet too sparse to write as {}", writer.shownAs));
      }
    } else if (rows.size() * header_.size() > kMaxInMemoryCells) {
      // Padding every record to a wide header can turn a small sparse sheet
      // into billions of cells; the in-memory writers refuse that up front.
      return kindError(ErrorKind::kTooLarge, "sheet too large to write as {}: {} records of {} columns", target,
                       rows.size(), header_.size());
    }
    return {};
  }

 private:
  const workbook::Table& table_;
  size_t headerRow_;
  std::vector<std::string_view> header_;
  std::optional<SheetRecords> texts_;
  std::optional<TypedSheetRecords> values_;
  std::optional<FirstSheet> sheet_;
};

// A sheet name as part of a file name: "/", "\\", control characters and a
// leading "." become "_".
std::string fileNamePart(std::string_view name) {
  std::string part(name);
  for (char& c : part) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (!part.empty() && part[0] == '.') part[0] = '_';
  return part;
}

// Every sheet to a one-sheet target: into one file where the target holds
// many tables, else one file a sheet (BOOK-SHEET.EXT), each named and
// reserved as any output. Every sheet is read and checked before anything is
// written.
Status convertEverySheet(const Conversion& job, workbook::SheetSource& book, const SpreadsheetWriter& writer) {
  std::vector<std::pair<std::string, workbook::Table>> read;
  bool noSheets = false;
  Status status = book.readSheets(SIZE_MAX, [&](const std::string& name, workbook::Table& table) -> Status {
    if (read.empty() && name.empty()) {
      noSheets = true;
      return Error("no sheets");
    }
    read.emplace_back(name, std::move(table));
    return {};
  });
  if (!status && noSheets) return Error("no sheets found in spreadsheet");
  if (!status) return wrapError("reading rows", std::move(status).error());
  if (read.empty()) return Error("no sheets found in spreadsheet");

  size_t withoutResult = 0;
  for (const auto& [name, table] : read) withoutResult += table.formulasWithoutResult();

  std::vector<std::string> outputs;
  if (!writer.writeSheets) {
    for (const auto& [name, table] : read) {
      std::string path = job.nameOutput("-" + fileNamePart(name));
      if (path.empty()) {
        return kindError(ErrorKind::kUnsupported, "--sheet all writes one {} file a sheet; the output names one file",
                         job.target);
      }
      outputs.push_back(std::move(path));
    }
  }
  std::vector<std::unique_ptr<WrittenSheet>> sheets;
  bool anyCells = false;
  for (size_t i = 0; i < read.size(); ++i) {
    sheets.push_back(std::make_unique<WrittenSheet>(read[i].second, read[i].first, outputs.empty() ? job.output : outputs[i], writer));
    anyCells = anyCells || !sheets.back()->empty();
    QV_TRY(sheets.back()->check(writer, job.target));
  }
  if (!anyCells) return Error("spreadsheet is empty");
  warnOfFormulas(job, withoutResult);

  if (writer.writeSheets) {
    std::vector<BookSheet> parts;
    for (auto& sheet : sheets) parts.push_back(BookSheet{sheet->sheet(), sheet->records()});
    return writer.writeSheets(parts, job.output);
  }
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i]->empty()) {
      job.warn(fmt::format("sheet \"{}\" is empty: no file written", read[i].first));
      continue;
    }
    Status written = writer.writeSheet(sheets[i]->sheet(), sheets[i]->records());
    // Where outputs are kept (-n), a sheet's file that exists stays as it
    // is, named with the others and said to be kept.
    if (!written && written.error().kind() == ErrorKind::kIO && written.error().errnum() == EEXIST) {
      job.warn(fmt::format("{} exists: kept", text::shownName(paths::baseName(outputs[i]))));
    } else {
      QV_TRY(written);
    }
    job.wrote(outputs[i]);
  }
  return {};
}

}  // namespace

Status convertSpreadsheet(const Conversion& job) {
  const SpreadsheetReader* reader = spreadsheetReader(job.ext);
  const SpreadsheetWriter* writer = spreadsheetWriter(job.target);
  if (!reader) return kindError(ErrorKind::kUnsupported, "unsupported file type: {}", job.ext);
  if (!writer) return kindError(ErrorKind::kUnsupported, "unsupported target for spreadsheet: {}", job.target);

  // Every sheet of a workbook target is read, costs it more a cell,
  // and keeps its formulas.
  auto book = reader->open(job.input, writer->createBook ? kMaxWorkbookCells : workbook::kMaxReadCells, writer->createBook != nullptr);
  if (!book) return wrapError("opening spreadsheet", std::move(book).error());
  if (writer->createBook) return convertWorkbook(job, **book, *writer);
  if (job.settings.sheet && *job.settings.sheet == "all") return convertEverySheet(job, **book, *writer);

  // Only the first sheet is read, or the one --sheet names.
  std::optional<std::string> sheetName;
  workbook::Table table;
  std::vector<std::string> names;
  if (job.settings.sheet) {
    sheetName.emplace();
    QV_TRY(readChosenSheet(**book, SheetChoice::of(*job.settings.sheet), *job.settings.sheet, *sheetName, table));
  } else {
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
  }
  book->reset();

  if (names.size() > 1) job.warn(droppedSheets(names.size()));
  warnOfFormulas(job, table.formulasWithoutResult());

  WrittenSheet sheet(table, *sheetName, job.output, *writer);
  if (sheet.empty()) return Error("spreadsheet is empty");
  QV_TRY(sheet.check(*writer, job.target));
  return writer->writeSheet(sheet.sheet(), sheet.records());
}

bool writesFilePerSheet(std::string_view target) {
  const SpreadsheetWriter* writer = spreadsheetWriter(target);
  return writer && !writer->createBook && !writer->writeSheets;
}

}  // namespace converter
