#include "workbook/sheet_source.h"

#include "testing/gnumeric_book.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

namespace workbook {
namespace {

using testing_support::BookCell;
using testing_support::BookSheet;

// The cells of one read are bounded over all its sheets, whatever the
// format: a sheet that would take the read past the bound is refused and
// never handed over.
TEST(SheetSourceTest, CellsAreBoundedOverEverySheetOfARead) {
  testing_support::ScratchDir dir;
  std::vector<BookSheet> sheets;
  for (const char* name : {"A", "B", "C"}) {
    BookSheet sheet{name, {}};
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 3; ++c) sheet.cells.push_back({r, c, BookCell::kNumber, std::to_string(r * 3 + c)});
    }
    sheets.push_back(std::move(sheet));
  }
  for (const char* ext : {"xlsx", "xls", "ods"}) {
    const std::string path = dir.file(std::string("book.") + ext);
    Status made = testing_support::writeWithSsconvert(sheets, path);
    ASSERT_TRUE(made) << made.error().text();
    auto book = openWorkbook(path, 14);
    ASSERT_TRUE(book) << ext << ": " << book.error().text();
    std::vector<std::string> handed;
    Status read = (*book)->readSheets(SIZE_MAX, [&](const std::string& name, workbook::Table& table) -> Status {
      handed.push_back(fmt::format("{} {}", name, table.cellCount()));
      return {};
    });
    ASSERT_FALSE(read) << ext;
    EXPECT_EQ(read.error().text(), "too large: the sheets hold more than 14 cells (sheet C)") << ext;
    EXPECT_EQ(read.error().kind(), ErrorKind::kTooLarge) << ext;
    EXPECT_EQ(handed, (std::vector<std::string>{"A 6", "B 6"})) << ext;
  }
}

}  // namespace
}  // namespace workbook
