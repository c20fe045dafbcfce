/*
 * Opens a workbook by its content and reads its sheets through one interface. openWorkbook picks
 * the format and wraps the opened book in a source that also keeps the cell bound and the formulas
 * flag, so each readSheets starts from the same limits. Two of the sources share a loop that reads
 * sheet by sheet, while the third leaves the whole loop to its workbook.
 */
#include "workbook/sheet_source.h"

#include "workbook/ods_reader.h"
#include "workbook/xls_reader.h"
#include "workbook/xlsx_reader.h"

namespace workbook {

namespace {

// Runs the reads of a workbook whose sheet names are known up front;
// read(i, cellsBefore) reads sheet i after sheets holding cellsBefore cells.
template <typename Book, typename Read>
Status readNamed(Book& book, size_t count, const SheetSource::SheetFn& onSheet, std::vector<std::string>* all,
                 const SheetSource::SheetPick& pick, Read read) {
  const std::vector<std::string> names = book.sheetNames();
  if (all) *all = names;
  size_t cells = 0;
  for (size_t i = 0; i < names.size() && i < count; ++i) {
    // A nameless first sheet goes out as an empty table and ends the read at once, before pick is
    // asked and whatever sheets follow.
    if (i == 0 && names[0].empty()) {
      Table none;
      return onSheet(names[0], none);
    }
    if (pick && !pick(i, names[i])) continue;
    auto table = read(i, cells);
    if (!table) return std::move(table).error();
    // Counted before onSheet, which may take the table's contents. Skipped sheets add nothing:
    // with three sheets of 6 cells, the third is read with 12 before it, or with 6 if pick left
    // one out.
    cells += table->cellCount();
    QV_TRY(onSheet(names[i], *table));
  }
  return {};
}

class XlsxSource final : public SheetSource {
 public:
  XlsxSource(XlsxWorkbook book, size_t maxCells, bool formulas) : book_(std::move(book)), maxCells_(maxCells), formulas_(formulas) {}
  Status readSheets(size_t count, const SheetFn& onSheet, std::vector<std::string>* names, const SheetPick& pick) override {
    return readNamed(book_, count, onSheet, names, pick,
                     [&](size_t i, size_t before) {
      return book_.readRows(i, {.maxCells = maxCells_, .cellsBefore = before, .formulas = formulas_});
    });
  }

 private:
  XlsxWorkbook book_;
  size_t maxCells_;
  bool formulas_;
};

class XlsSource final : public SheetSource {
 public:
  XlsSource(XlsWorkbook book, size_t maxCells, bool formulas) : book_(std::move(book)), maxCells_(maxCells), formulas_(formulas) {}
  Status readSheets(size_t count, const SheetFn& onSheet, std::vector<std::string>* names, const SheetPick& pick) override {
    return readNamed(book_, count, onSheet, names, pick, [&](size_t i, size_t before) { return book_.readSheet(i, maxCells_, before, formulas_); });
  }

 private:
  XlsWorkbook book_;
  size_t maxCells_;
  bool formulas_;
};

// Hands count, pick and the bound to the workbook instead of using readNamed, as the names and the
// sheets come out of the same parse.
class OdsSource final : public SheetSource {
 public:
  OdsSource(OdsWorkbook book, size_t maxCells, bool formulas) : book_(std::move(book)), maxCells_(maxCells), formulas_(formulas) {}
  Status readSheets(size_t count, const SheetFn& onSheet, std::vector<std::string>* names, const SheetPick& pick) override {
    return book_.readSheets(count, onSheet, maxCells_, names, pick, formulas_);
  }

 private:
  OdsWorkbook book_;
  size_t maxCells_;
  bool formulas_;
};

}  // namespace

Expected<std::unique_ptr<SheetSource>> openWorkbook(const std::string& path, size_t maxCells, bool formulas) {
  // Tested on the path first, since a compound document is not a zip and Archive::open is meant
  // only for the other two formats.
  if (isCompoundDocument(path)) {
    auto book = XlsWorkbook::open(path);
    if (!book) return std::move(book).error();
    return std::unique_ptr<SheetSource>(std::make_unique<XlsSource>(std::move(*book), maxCells, formulas));
  }
  auto archive = zip::Archive::open(path);
  if (!archive) return std::move(archive).error();
  // The archive is opened once, looked into here and then moved into whichever workbook is built
  // from it, so it must not be used after either fromArchive.
  if (isOpenDocument(*archive)) {
    auto book = OdsWorkbook::fromArchive(std::move(*archive));
    if (!book) return std::move(book).error();
    return std::unique_ptr<SheetSource>(std::make_unique<OdsSource>(std::move(*book), maxCells, formulas));
  }
  auto book = XlsxWorkbook::fromArchive(std::move(*archive));
  if (!book) return std::move(book).error();
  return std::unique_ptr<SheetSource>(std::make_unique<XlsxSource>(std::move(*book), maxCells, formulas));
}

}  // namespace workbook
