/*
 * Drives number format parsing and rendering through tables of inputs and expected texts, so a new
 * case is one more row rather than a new test. The first table covers numbers and dates, the
 * second text cells, and the third looks up codes by built-in id before rendering them. The tests
 * go through the public calls: a code is parsed afresh for a row, rendered, and the resulting
 * string compared in full. No state passes from one row to the next, so rows can be added, removed
 * or reordered freely.
 */
#include "workbook/number_format.h"

#include <gtest/gtest.h>

namespace workbook {
namespace {

// One row of the number table. The comparison is on the whole string, so padding counts: the value
// 2 under "# ?/?" must end in four blanks, one for the separator and three where the fraction
// would stand.
struct Case {
  // A code holding two question marks before a slash is written with a backslash between them,
  // because the plain three characters form a trigraph that older language modes read as a
  // backslash.
  const char* code;
  // Several values are picked because their binary form lies just below the decimal one: 1.005 is
  // stored as slightly less than 1.005, yet "0.00" must give 1.01. Rounding the raw double would
  // give 1.00 and fail the row.
  double value;
  const char* expected;
  // Being last and defaulted, it can be left out of a row, which then uses the 1900 system. Serial
  // 0 shows the difference: 1/0/1900 without the flag, 1904-01-01 with it.
  bool date1904 = false;
};

// Format code, value, displayed text.
const Case kCases[] = {
    // General: 15 significant digits, scientific outside 1e-5 .. 1e15.
    {"General", 0, "0"},
    {"General", 42, "42"},
    {"General", -0.5, "-0.5"},
    {"General", 0.1 + 0.2, "0.3"},
    {"General", 123456789012.0, "123456789012"},
    {"General", 1e15, "1E+15"},
    {"General", 1.5e20, "1.5E+20"},
    {"General", 0.0001, "0.0001"},
    {"General", 0.00001234, "1.234E-05"},
    {"General", 1234567.891, "1234567.891"},
    {"", 7, "7"},
    // Fixed decimals, rounding half away from zero on the decimal value.
    {"0", 2.5, "3"},
    {"0", -2.5, "-3"},
    {"0", 0.4, "0"},
    {"0.0", 1.25, "1.3"},
    {"0.00", 1.005, "1.01"},
    {"0.00", 2.675, "2.68"},
    {"0.00", 0.125, "0.13"},
    {"0.00", 3, "3.00"},
    {"0.00", 9.999, "10.00"},
    {"#.00", 0.5, ".50"},
    {"0.##", 1, "1."},
    {"0.0#", 1.5, "1.5"},
    {"0.0#", 1.234, "1.23"},
    {"#", 0, ""},
    {"00000", 42, "00042"},
    {"0.0?", 1.5, "1.5 "},
    // Thousands separators and scaling.
    {"#,##0", 1234567, "1,234,567"},
    {"#,##0", 123, "123"},
    {"#,##0", 0, "0"},
    {"#,##0.00", -1234.5, "-1,234.50"},
    {"0,000", 5, "0,005"},
    {"#,##0,", 1234567, "1,235"},
    {"0.0,,", 12345678, "12.3"},
    {"#,##0 ;(#,##0)", -1234, "(1,234)"},
    // Percent.
    {"0%", 0.125, "13%"},
    {"0.00%", 0.5, "50.00%"},
    {"0%", 0.285, "29%"},
    // Scientific.
    {"0.00E+00", 12345, "1.23E+04"},
    {"0.00E+00", 0.000123, "1.23E-04"},
    {"0.00E-00", 12345, "1.23E04"},
    {"0.00E+00", 0, "0.00E+00"},
    {"0.00E+00", 99999, "1.00E+05"},
    {"##0.0E+0", 12345, "12.3E+3"},
    {"##0.0E+0", 0.0012345, "1.2E-3"},
    {"0.0E+0", -1500, "-1.5E+3"},
    // Fractions.
    {"# ?/?", 1.25, "1 1/4"},
    {"# ?/?", 0.5, "1/2"},
    {"# ?/?", 2, "2    "},
    {"# ?\?/??", 3.14159, "3 14/99"},
    {"# ?\?/??", 0.3333333, " 1/3 "},
    {"?/?", 1.5, "3/2"},
    {"# ?/8", 3.14159, "3 1/8"},
    {"# ?\?/16", 1.5, "1  8/16"},
    {"0 ?/?", 0.25, "0 1/4"},
    // A numerator past 64 bits: the closest fraction that fits.
    {"?/?????????????", 134213727158.272, "4397915411522257/32768        "},
    // Text and literals.
    {"@", 12.5, "12.5"},
    {"0\" kg\"", 12, "12 kg"},
    {"\\$0.00", 3.5, "$3.50"},
    {"$#,##0.00", 1234.5, "$1,234.50"},
    {"0_);(0)", 5, "5 "},
    {"* #,##0", 1234, "1,234"},
    {"[$€-407] #,##0.00", 12.5, "€ 12.50"},
    {"[$-409]0.0", 2.25, "2.3"},
    {"\"Total: \"General", 12.5, "Total: 12.5"},
    {"(###) ###-####", 5555551234, "(555) 555-1234"},
    // Sections, colours and conditions.
    {"0;(0)", -5, "(5)"},
    {"0;(0)", 5, "5"},
    {"0;-0;\"zero\"", 0, "zero"},
    {"0;-0;\"zero\"", -2, "-2"},
    {"0.00;;", -1, ""},
    {"[Red]0.0;[Blue]-0.0", -1.25, "-1.3"},
    {"[Color10]0", 3, "3"},
    {"[>=100]\"big\";[<0]\"neg\";0", 150, "big"},
    {"[>=100]\"big\";[<0]\"neg\";0", -1, "neg"},
    {"[>=100]\"big\";[<0]\"neg\";0", 42, "42"},
    {"[<=9999999]###-####;(###) ###-####", 5551234, "555-1234"},
    {"[<=9999999]###-####;(###) ###-####", 5555551234, "(555) 555-1234"},
    {"[>100]0", 50, "50"},
    // Dates and times, 1900 system with its leap-year quirk.
    {"yyyy-mm-dd", 1, "1900-01-01"},
    {"yyyy-mm-dd", 59, "1900-02-28"},
    {"yyyy-mm-dd", 60, "1900-02-29"},
    {"yyyy-mm-dd", 61, "1900-03-01"},
    {"m/d/yyyy", 0, "1/0/1900"},
    {"m/d/yyyy", 45000, "3/15/2023"},
    {"yyyy-mm-dd", 2958465, "9999-12-31"},
    {"d-mmm-yy", 45000, "15-Mar-23"},
    {"dddd, mmmm d, yyyy", 45000, "Wednesday, March 15, 2023"},
    {"ddd mmm", 45001, "Thu Mar"},
    {"mmmmm", 45000, "M"},
    {"dddd", 1, "Sunday"},
    {"dddd", 61, "Thursday"},
    {"yy", 45000, "23"},
    {"h:mm", 0.75, "18:00"},
    {"hh:mm:ss", 45000.5, "12:00:00"},
    {"h:mm AM/PM", 0.75, "6:00 PM"},
    {"h:mm AM/PM", 0, "12:00 AM"},
    {"h:mm:ss am/pm", 0.5, "12:00:00 pm"},
    {"h A/P", 0.25, "6 A"},
    {"h:mm:ss", 0.99999999, "0:00:00"},
    {"h:mm:ss", 1.0 / 86400 * 0.6, "0:00:01"},
    {"h:mm", 0.999, "23:58"},
    {"mm:ss", 1.0 / 1440 * 2.5, "02:30"},
    {"mm:ss.0", 1.0 / 86400 * 1.26, "00:01.3"},
    {"hh:mm:ss.000", 0.5 + 1.0 / 86400 * 0.1234, "12:00:00.123"},
    {"[h]:mm:ss", 1.5, "36:00:00"},
    {"[h]:mm", 2.0 + 1.0 / 24 * 3 + 1.0 / 1440 * 7, "51:07"},
    {"[mm]:ss", 0.05, "72:00"},
    {"[ss]", 0.01, "864"},
    {"m/d/yyyy h:mm", 45000.75, "3/15/2023 18:00"},
    {"yyyy-mm-dd\\Thh:mm", 45000.25, "2023-03-15T06:00"},
    {"yyyy\"年\"m\"月\"d\"日\"", 45000, "2023年3月15日"},
    {"yyyy-mm-dd", -1, "-1"},
    {"yyyy-mm-dd", 3e6, "3000000"},
    {"m", 45000, "3"},
    {"mm", 45000, "03"},
    {"h:m", 0.5 + 1.0 / 1440 * 5, "12:5"},
    // 1904 date system.
    {"yyyy-mm-dd", 0, "1904-01-01", true},
    {"yyyy-mm-dd", 43538, "2023-03-15", true},
    {"dddd", 0, "Friday", true},
    // Malformed or unsupported codes fall back to General.
    {"[Red", 1.5, "1.5"},
    {"0.00[", 1.5, "1.5"},
    {"0%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%", 1e5, "100000"},
};

// Runs the main table. As an example of a row, "#,##0," with 1234567 drops three digits for its
// trailing comma, leaving 1234.567, which rounds to 1235 and is grouped as 1,235.
TEST(NumberFormatTest, DisplaysValuesAsSpreadsheetsDo) {
  for (const Case& c : kCases) {
    const NumberFormat format = NumberFormat::parse(c.code);
    // The expectation is non-fatal, so one run reports the failing rows together; the code and
    // value are printed because the row has no name of its own.
    EXPECT_EQ(format.formatNumber(c.value, c.date1904), c.expected) << "code " << c.code << " value " << c.value;
  }
}

// Checks which section of a code governs text. The fourth section does when present, so "abc"
// gains brackets in the first row; a lone section with @ also does; "0.00" has no place for text
// and leaves it unchanged.
TEST(NumberFormatTest, TextSectionAppliesToTextCells) {
  struct TextCase {
    const char* code;
    const char* text;
    // In the last row the text section is _(@_), where each underscore leaves a blank as wide as
    // the character after it, hence one space on both sides of x.
    const char* expected;
  } cases[] = {
      {"0;-0;0;\"[\"@\"]\"", "abc", "[abc]"},
      {"@", "abc", "abc"},
      {"\"Name: \"@", "Ann", "Name: Ann"},
      {"0.00", "abc", "abc"},
      {"General", "abc", "abc"},
      {"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", "x", " x "},
  };
  for (const TextCase& c : cases) {
    std::string out;
    // appendText adds to what the string already holds, so the string is declared inside the loop
    // and starts empty for each row.
    NumberFormat::parse(c.code).appendText(out, c.text);
    EXPECT_EQ(out, c.expected) << "code " << c.code;
  }
}

// Checks the built-in table and the parser together: an id is turned into its code, and that code
// is parsed and rendered. A failure can therefore come from either a wrong code or wrong
// rendering.
TEST(NumberFormatTest, BuiltinFormats) {
  struct BuiltinCase {
    int id;
    double value;
    const char* expected;
  } cases[] = {
      {0, 3.5, "3.5"},        {1, 3.5, "4"},           {2, 3.14159, "3.14"},  {3, 12345.6, "12,346"},
      {4, 12345.6, "12,345.60"}, {9, 0.257, "26%"},    {10, 0.257, "25.70%"}, {11, 12345, "1.23E+04"},
      {12, 1.5, "1 1/2"},     {14, 45000, "3/15/2023"}, {15, 45000, "15-Mar-23"}, {18, 0.75, "6:00 PM"},
      {20, 0.75, "18:00"},    {22, 45000.75, "3/15/2023 18:00"}, {37, -1234, "(1,234)"}, {46, 1.25, "30:00:00"},
      {41, 0, " - "},         {44, 1234.5, " $1,234.50 "}, {49, 12, "12"},
  };
  for (const BuiltinCase& c : cases) {
    auto code = builtinFormatCode(c.id);
    // This check is fatal, unlike the comparison below, because dereferencing an empty optional on
    // the next line would be undefined behaviour.
    ASSERT_TRUE(code.has_value()) << c.id;
    EXPECT_EQ(NumberFormat::parse(*code).formatNumber(c.value), c.expected) << "id " << c.id;
  }
  // An id without a built-in code must give an empty result rather than fall back to General, so
  // callers can tell the two apart.
  EXPECT_FALSE(builtinFormatCode(163).has_value());
}

}  // namespace
}  // namespace workbook
