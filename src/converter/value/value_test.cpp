/*
 * Checks the exact text of numbers, date-times and nested values against literals. Containers are
 * built through a Document, whose arena must outlive the checks.
 */
#include "converter/value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using converter::Document;
using converter::Member;
using converter::Value;

// The cases straddle both switches of notation: 100000 and 0.0001 stay plain, while 1e6 and 1e-5
// take an exponent.
TEST(Value, GeneralNumberForm) {
  struct Case { double d; const char* text; } cases[] = {
      {1e6, "1e+06"}, {1234567, "1.234567e+06"}, {1e-5, "1e-05"}, {1.5e100, "1.5e+100"},
      {100000, "100000"}, {0.0001, "0.0001"}, {1.5, "1.5"}, {30, "30"}, {0, "0"}, {-0.0, "-0"},
      {-2.5, "-2.5"}, {123456.5, "123456.5"}, {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"}, {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (auto& c : cases) EXPECT_EQ(converter::formatGeneral(c.d), c.text) << c.text;
}

TEST(Value, DefaultTextForm) {
  Document doc;
  Value items[] = {Value::number(1), Value::number(2.5)};
  // The keys are given out of order, so the expected text also proves the sorting.
  Member members[] = {{"b", doc.list(items)}, {"a", Value::absent()}};
  EXPECT_EQ(converter::defaultText(doc.object(members)), "map[a:<nil> b:[1 2.5]]");
  EXPECT_EQ(converter::defaultText(Value::number(1e6)), "1e+06");
  EXPECT_EQ(converter::defaultText(Value::integer(-7)), "-7");
  EXPECT_EQ(converter::defaultText(Value::unsignedInteger(18446744073709551615u)), "18446744073709551615");
  EXPECT_EQ(converter::defaultText(doc.string("x y")), "x y");

  converter::DateTime dt;
  // `kind` keeps its default, an offset date-time, so the -420 minutes are printed as "-07:00".
  dt.year = 1979; dt.month = 5; dt.day = 27; dt.hour = 0; dt.minute = 32; dt.nanosecond = 999999000; dt.offsetMinutes = -420;
  EXPECT_EQ(converter::defaultText(doc.dateTime(dt)), "1979-05-27T00:32:00.999999-07:00");
  // Date, time and offset fields stay set; the kind alone decides which are printed.
  dt.kind = converter::DateTime::Kind::LocalDate;
  EXPECT_EQ(dt.rfc3339(), "1979-05-27");

  // Neither key is a string, so this takes the mapping branch, which sorts by key text: "2" before
  // "true".
  converter::Pair pairs[] = {{Value::integer(2), doc.string("b")}, {Value::boolean(true), Value::integer(1)}};
  EXPECT_EQ(converter::defaultText(doc.mapping(pairs)), "map[2:b true:1]");
}

}  // namespace
