#include "workbook/sheet_source.h"

#include "workbook/ods_reader.h"
#include "workbook/xls_reader.h"
#include "workbook/xlsx_reader.h"

namespace workbook {

namespace {

// Runs the reads of a workbook whose sheet names are known up front.
template <typename Book, typename Read>
Status readNamed(Book& book, size_t count, const SheetSource::SheetFn& onSheet, Read read) {
  const std::vector<std::string> names = book.sheetNames();
  for (size_t i = 0; i < names.size() && i < count; ++i) {
    if (i == 0 && names[0].empty()) {
      Table none;
      return onSheet(names[0], none);
    }
    auto table = read(i);
    if (!table) return std::move(table).error();
    QV_TRY(onSheet(names[i], *table));
  }
  return {};
}

class XlsxSource final : public SheetSource {
 public:
  explicit XlsxSource(XlsxWorkbook book) : book_(std::move(book)) {}
  Status readSheets(size_t count, const SheetFn& onSheet) override {
    return readNamed(book_, count, onSheet, [&](size_t i) { return book_.readRows(i); });
  }

 private:
  XlsxWorkbook book_;
};

class XlsSource final : public SheetSource {
 public:
  explicit XlsSource(XlsWorkbook book) : book_(std::move(book)) {}
  Status readSheets(size_t count, const SheetFn& onSheet) override {
    return readNamed(book_, count, onSheet, [&](size_t i) { return book_.readSheet(i); });
  }

 private:
  XlsWorkbook book_;
};

class OdsSource final : public SheetSource {
 public:
  explicit OdsSource(OdsWorkbook book) : book_(std::move(book)) {}
  Status readSheets(size_t count, const SheetFn& onSheet) override { return book_.readSheets(count, onSheet); }

 private:
  OdsWorkbook book_;
};

}  // namespace

Expected<std::unique_ptr<SheetSource>> openWorkbook(const std::string& path) {
  if (isCompoundDocument(path)) {
    auto book = XlsWorkbook::open(path);
    if (!book) return std::move(book).error();
    return std::unique_ptr<SheetSource>(std::make_unique<XlsSource>(std::move(*book)));
  }
  auto archive = zip::Archive::open(path);
  if (!archive) return std::move(archive).error();
  if (isOpenDocument(*archive)) {
    auto book = OdsWorkbook::fromArchive(std::move(*archive));
    if (!book) return std::move(book).error();
    return std::unique_ptr<SheetSource>(std::make_unique<OdsSource>(std::move(*book)));
  }
  auto book = XlsxWorkbook::fromArchive(std::move(*archive));
  if (!book) return std::move(book).error();
  return std::unique_ptr<SheetSource>(std::make_unique<XlsxSource>(std::move(*book)));
}

}  // namespace workbook
