// OpenDocument spreadsheets (.ods) read through our zip module and the one
// XML parser: content.xml is streamed, each cell taking its value and type
// from its office: attributes, its displayed text from its paragraphs and
// its number-format code from its data style. Repeated rows and columns are
// expanded only up to the last non-empty cell, so the million empty rows a
// sheet may declare are never allocated.
#pragma once

#include "base/error.h"
#include "workbook/sheet_source.h"
#include "zip/archive.h"

#include <memory>
#include <string>
#include <vector>

namespace workbook {

// True when the archive is an OpenDocument file (by its mimetype entry, or
// a content.xml without a workbook part).
bool isOpenDocument(const zip::Archive& archive);

class OdsWorkbook {
 public:
  // Opens the document and reads its shared styles. Errors are those of the
  // zip module and "parsing styles.xml: ...".
  static Expected<OdsWorkbook> fromArchive(zip::Archive&& archive);
  static Expected<OdsWorkbook> fromMemory(std::string data);

  OdsWorkbook(OdsWorkbook&&) noexcept;
  OdsWorkbook& operator=(OdsWorkbook&&) noexcept;
  ~OdsWorkbook();

  // Streams content.xml, handing each of the first `count` tables to
  // `onSheet` as soon as it ends. A document without tables (not a
  // spreadsheet) hands over none. Repeats are counted before they are
  // made: the tables together hold at most `maxCells` cells and show at
  // most 2 GiB of text. Errors: "parsing content.xml: ...", "cell repeated
  // past column 16384 in row N", "too large: the sheets hold more than N
  // cells (sheet NAME)", "too large: the cell texts of the sheets exceed N
  // bytes (sheet NAME)", the zip module's bounds; `onSheet`'s error unchanged.
  // With `names`, the whole of content.xml is parsed and `names` set to the
  // name of every table, those past `count` skipped unread. With `pick`,
  // only the tables it takes are read, the others skipped. With
  // `formulas`, the cells' formulas are kept too (Table::formulas), in
  // OOXML's form; those that cannot be translated are counted as kept as values.
  Status readSheets(size_t count, const SheetSource::SheetFn& onSheet, size_t maxCells = kMaxReadCells,
                    std::vector<std::string>* names = nullptr, const SheetSource::SheetPick& pick = {},
                    bool formulas = false);

  // The same for a content.xml held in memory, without a document around it.
  static Status readContent(std::string_view content, size_t count, const SheetSource::SheetFn& onSheet,
                            size_t maxCells = kMaxReadCells, bool formulas = false);

 private:
  struct State;
  explicit OdsWorkbook(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace workbook
