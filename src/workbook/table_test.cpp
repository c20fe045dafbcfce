#include "workbook/table.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

namespace workbook {
namespace {

// A text longer than a cell holds is an error, not a cell left out.
TEST(TableTest, RefusesACellLongerThanItHolds) {
  // Pages reserved and never touched: the text is only looked at for its size.
  const size_t size = Table::kMaxCellText + 1;
  void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const std::string_view text(static_cast<const char*>(pages), size);
  Table table;
  table.addRow();
  for (bool view : {false, true}) {
    Status added = view ? table.addCellView(0, text) : table.addCell(0, text);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(), "too large: cell text of 536870912 bytes (at most 536870911)");
    EXPECT_EQ(added.error().kind(), ErrorKind::kTooLarge);
  }
  EXPECT_EQ(table.cellCount(), 0u);
  EXPECT_TRUE(table.addCellView(0, text.substr(0, Table::kMaxCellText)));
  EXPECT_EQ(table.textBytes(), Table::kMaxCellText);
  ::munmap(pages, size);
}

}  // namespace
}  // namespace workbook
