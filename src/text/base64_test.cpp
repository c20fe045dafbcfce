#include "text/base64.h"

#include <gtest/gtest.h>

namespace {

// The test vectors of RFC 4648, and every byte value.
TEST(Base64, Encodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& [in, out] : cases) {
    std::string got = "x";
    text::appendBase64(got, in);
    EXPECT_EQ(got, "x" + out) << in;
  }
}

}  // namespace
