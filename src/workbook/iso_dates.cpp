#include "workbook/iso_dates.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace workbook {

std::optional<double> serialOfIsoDate(std::string_view s, bool date1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    return std::from_chars(s.data() + pos, s.data() + pos + len, out).ptr == s.data() + pos + len;
  };
  if (s.size() < 10 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return std::nullopt;
  if (negative) y = -y;
  if (s.size() >= 16 && s[10] == 'T') {
    if (!num(11, 2, h) || s[13] != ':' || !num(14, 2, mi)) return std::nullopt;
    if (s.size() >= 19 && s[16] == ':') {
      size_t end = 17;
      while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '.')) ++end;
      std::from_chars(s.data() + 17, s.data() + end, sec);
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec >= 61) return std::nullopt;
  // Days from 1970-01-01 (Howard Hinnant's algorithm).
  const int yy = y - (mo <= 2);
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  double serial = static_cast<double>(days + (date1904 ? 24107 : 25569));
  if (!date1904 && serial < 61) serial -= 1;  // before the 1900 leap-year quirk
  return serial + (h * 3600 + mi * 60 + sec) / 86400.0;
}

std::optional<double> daysOfIsoDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] != 'P') return std::nullopt;
  double total = 0;
  bool time = false;
  size_t i = 1;
  while (i < s.size()) {
    if (s[i] == 'T') {
      time = true;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
    if (j == i || j == s.size()) return std::nullopt;
    double v = 0;
    if (std::from_chars(s.data() + i, s.data() + j, v).ptr != s.data() + j) return std::nullopt;
    const char unit = s[j];
    if (unit == 'D' && !time) total += v;
    else if (unit == 'H' && time) total += v / 24;
    else if (unit == 'M' && time) total += v / 1440;
    else if (unit == 'S' && time) total += v / 86400;
    else return std::nullopt;
    i = j + 1;
  }
  return negative ? -total : total;
}

std::optional<CivilTime> civilTimeOf(double serial) {
  if (!std::isfinite(serial) || serial < 1 || serial >= 2958466) return std::nullopt;
  // Serials from 61 on count from 1899-12-30; below, from 1899-12-31 (the
  // 1900 system's 29 February 1900 does not exist).
  double days = std::floor(serial);
  int64_t seconds = std::llround((serial - days) * 86400);
  if (seconds >= 86400) {
    days += 1;
    seconds -= 86400;
  }
  int64_t z = static_cast<int64_t>(days) - 25569 + (serial < 61 ? 1 : 0) + 719468;  // from 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return CivilTime{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), static_cast<int>(seconds / 3600),
                   static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60)};
}

std::string isoDateTime(double serial) {
  const std::optional<CivilTime> t = civilTimeOf(serial);
  if (!t) return {};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t->year, t->month, t->day, t->hour, t->minute, t->second);
}

std::string isoDuration(double days) {
  const bool negative = days < 0;
  const double total = std::fabs(days) * 86400;
  int64_t whole = static_cast<int64_t>(std::floor(total));
  double fraction = total - static_cast<double>(whole);
  std::string secondText;
  if (fraction > 0.0005) {
    secondText = fmt::format("{:06.3f}", static_cast<double>(whole % 60) + fraction);
    if (secondText.rfind("60", 0) == 0) {
      whole += 1;
      secondText = fmt::format("{:02}", whole % 60);
    }
  } else {
    if (fraction > 0) fraction = 0;
    secondText = fmt::format("{:02}", whole % 60);
  }
  return fmt::format("{}PT{:02}H{:02}M{}S", negative ? "-" : "", whole / 3600, whole / 60 % 60, secondText);
}

}  // namespace workbook
