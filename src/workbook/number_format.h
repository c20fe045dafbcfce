// Spreadsheet number formats: parses a format code ("#,##0.00", "m/d/yyyy",
// "0%;[Red]-0%") once and renders cell values the way spreadsheet
// applications display them. Parsing never fails: a code beyond what is
// supported renders in the General form. Rendering is pure and thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace workbook {

class NumberFormat {
 public:
  // The General format.
  NumberFormat();
  ~NumberFormat();
  NumberFormat(NumberFormat&&) noexcept;
  NumberFormat& operator=(NumberFormat&&) noexcept;

  // Parses `code`; an empty, unsupported or malformed code gives General.
  static NumberFormat parse(std::string_view code);

  bool isGeneral() const { return sections_ == nullptr; }
  // True when the code shows a calendar date (a year, month or day) for
  // numbers: such values count days, and move when the date system does.
  bool showsDate() const;
  // True when the code shows a time of day (hours, minutes or seconds of a
  // clock, not elapsed ones) for numbers.
  bool showsTimeOfDay() const;

  // Appends the displayed text of the number `value`. Dates count days from
  // 1899-12-31 (with the 1900 leap-year quirk: serial 60 is 1900-02-29), or
  // from 1904-01-01 when `date1904`. Numbers round half away from zero on
  // their 15-digit decimal value; times round to the nearest second (or to
  // the fraction of a second the code shows).
  void appendNumber(std::string& out, double value, bool date1904) const;
  std::string formatNumber(double value, bool date1904 = false) const;

  // Appends the displayed text of a text cell: the code's text section
  // applied when it has one, else the text unchanged.
  void appendText(std::string& out, std::string_view text) const;

 private:
  struct Sections;
  std::unique_ptr<const Sections> sections_;
};

// The General form: up to 15 significant digits, plain from 1e-4 below 1e15,
// else scientific ("1.5E+20", "1.234E-05").
void appendGeneralNumber(std::string& out, double value);

// The format code of a built-in number format id (0 is "General"), or none.
std::optional<std::string_view> builtinFormatCode(int id);

}  // namespace workbook
