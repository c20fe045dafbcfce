// ISO 8601 dates, times and durations as workbooks hold them, and the
// serial day numbers that cells count in: one parser for what XLSX (t="d"
// cells) and ODS (office:date-value, office:time-value) write, and the
// forms the ODS writer gives back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace workbook {

// "2023-03-15", "2023-03-15T07:04:57.5" or "2023-03-15T18:00:00Z" (a year of
// four digits, a leading "-" for years before the era; anything after the
// seconds is ignored) as a serial day of the 1900 date system (serials
// below 61 count from 1899-12-31, past its phantom 29 February 1900), or of
// the 1904 system when `date1904`. None for a malformed date, a field out
// of its range (month 1-12, day 1-31, hour 0-23, minute 0-59, second
// below 61).
std::optional<double> serialOfIsoDate(std::string_view s, bool date1904 = false);

// An ISO 8601 duration ("PT07H05M09S", "-PT1H", "P1DT2H") in days; none
// when malformed.
std::optional<double> daysOfIsoDuration(std::string_view s);

// A calendar date and time of day, to the second.
struct CivilTime {
  int year, month, day, hour, minute, second;
};

// The date and time of a serial day of the 1900 date system, rounded to the
// second; none outside the years 1900 to 9999.
std::optional<CivilTime> civilTimeOf(double serial);

// An ISO 8601 date-time ("2023-03-15T07:04:57") of a serial day of the
// 1900 date system, or "" outside the years 1900 to 9999.
std::string isoDateTime(double serial);
// An ISO 8601 duration ("PT07H04M57S", "-PT36H00M00S") of a number of days.
std::string isoDuration(double days);

}  // namespace workbook
