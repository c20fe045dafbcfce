#include "http/client.h"

#include "dynlib/dynlib.h"

#include <gtest/gtest.h>

namespace {

// Without libcurl every request, and the address check, says what to install;
// nothing else is tried.
TEST(CurlLibrary, MissingLibrarySaysWhatToInstall) {
  dynlib::replaceForTests("libcurl.so.4", "libcurl-not-installed.so.0");
  const std::string want = "Downloading needs libcurl4 (apt install libcurl4)";
  bool called = false;
  http::Outcome o = http::get({"https://127.0.0.1:9/x", {}, "", std::chrono::milliseconds(100), std::chrono::milliseconds(100)},
                              [&](long) -> Status {
                                called = true;
                                return {};
                              },
                              [&](std::string_view, int64_t) -> Status { return {}; });
  Status address = http::checkAddress("https://example.com/");
  dynlib::replaceForTests("libcurl.so.4", "");
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().text(), want);
  EXPECT_EQ(o.status.error().kind(), ErrorKind::kMissingProgram);
  EXPECT_FALSE(called);
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().text(), want);
  // And found again once the name is back.
  EXPECT_TRUE(http::checkAddress("https://example.com/"));
}

}  // namespace
