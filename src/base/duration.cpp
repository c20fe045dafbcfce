/*
 * Splits a millisecond count into hours, minutes and seconds, dropping leading zero units but
 * keeping inner ones.
 */
#include "base/duration.h"

#include <fmt/format.h>

namespace duration {

std::string formatDuration(int64_t ms) {
  if (ms == 0) return "0s";
  std::string sign;
  if (ms < 0) {
    sign = "-";
    ms = -ms;
  }
  if (ms < 1000) return fmt::format("{}{}ms", sign, ms);
  int64_t h = ms / 3600000, min = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  std::string secs = fmt::format("{}", s);
  if (frac) {
    // Padding to three digits keeps the place value: 63050 leaves 50, which becomes "050", then
    // "05", giving 1m3.05s.
    std::string f = fmt::format("{:03}", frac);
    while (f.back() == '0') f.pop_back();
    secs += "." + f;
  }
  if (h) return fmt::format("{}{}h{}m{}s", sign, h, min, secs);
  if (min) return fmt::format("{}{}m{}s", sign, min, secs);
  return fmt::format("{}{}s", sign, secs);
}

}  // namespace duration
