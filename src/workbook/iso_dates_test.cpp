#include "workbook/iso_dates.h"

#include <gtest/gtest.h>

namespace workbook {
namespace {

// One parser for what XLSX and ODS store: the 1900 system with its phantom
// 29 February, the 1904 system, times of day, and fields out of range refused.
TEST(IsoDates, SerialsOfBothDateSystems) {
  struct Case {
    std::string_view text;
    bool date1904;
    std::optional<double> serial;
  } cases[] = {
      {"1900-01-01", false, 1},
      {"1900-02-28", false, 59},
      {"1900-03-01", false, 61},
      {"2023-03-15", false, 45000},
      {"2023-03-15T18:00:00Z", false, 45000.75},
      {"2023-03-15T07:04:57.5", false, 45000 + (7 * 3600 + 4 * 60 + 57.5) / 86400},
      {"1904-01-01", true, 0},
      {"2023-03-15", true, 45000 - 1462},
      {"2023-13-01", false, std::nullopt},
      {"2023-03-15T24:00", false, std::nullopt},
      {"2023-03-15T12:60", false, std::nullopt},
      {"2023-3-15", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<double> got = serialOfIsoDate(c.text, c.date1904);
    ASSERT_EQ(got.has_value(), c.serial.has_value()) << c.text;
    if (got) EXPECT_DOUBLE_EQ(*got, *c.serial) << c.text;
  }
}

TEST(IsoDates, DurationsAndTheFormsWrittenBack) {
  EXPECT_EQ(daysOfIsoDuration("PT36H"), 1.5);
  EXPECT_EQ(daysOfIsoDuration("-P1DT12H"), -1.5);
  EXPECT_EQ(daysOfIsoDuration("PT1H30"), std::nullopt);
  EXPECT_EQ(daysOfIsoDuration("P1H"), std::nullopt);
  EXPECT_EQ(isoDateTime(45000.75), "2023-03-15T18:00:00");
  EXPECT_EQ(isoDateTime(59), "1900-02-28T00:00:00");
  EXPECT_EQ(isoDateTime(0.5), "");
  EXPECT_EQ(isoDuration(-1.5), "-PT36H00M00S");
  for (std::string_view text : {"1900-01-01T00:00:00", "1999-12-31T23:59:59", "9999-12-31T00:00:00"})
    EXPECT_EQ(isoDateTime(*serialOfIsoDate(text)), text);
}

}  // namespace
}  // namespace workbook
