/*
 * Checks formatDuration against a table of exact texts: zero, bare milliseconds, trimmed
 * fractions, and zero units kept after a larger one.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace {

using duration::formatDuration;

TEST(FormatDuration, CompactForm) {
  struct Case {
    int64_t ms;
    const char* want;
  } cases[] = {{0, "0s"},         {1, "1ms"},         {850, "850ms"},     {1000, "1s"},       {4200, "4.2s"},
               {63050, "1m3.05s"}, {60000, "1m0s"},   {3602000, "1h0m2s"}, {3723456, "1h2m3.456s"}};
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.ms), c.want) << c.ms;
}

}  // namespace
