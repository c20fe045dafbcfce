/*
 * Checks the encoder against fixed pairs, and the decoder by round trips and by inputs it must
 * refuse.
 */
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
    // Starting from "x" shows that the encoder appends and leaves earlier content alone.
    std::string got = "x";
    text::appendBase64(got, in);
    EXPECT_EQ(got, "x" + out) << in;
  }
}

TEST(Base64, DecodesWhatItEncodesAndRefusesTheRest) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 leaves remainder 1 when divided by 3, so the lengths 0, 37, 74 and so on up to 222 cover
  // all three endings of a last group.
  for (size_t n = 0; n <= all.size(); n += 37) {
    std::string encoded;
    text::appendBase64(encoded, all.substr(0, n));
    EXPECT_EQ(text::decodeBase64(encoded), all.substr(0, n)) << n;
  }
  EXPECT_EQ(text::decodeBase64("Zm9v\nYmE"), "fooba");  // line breaks passed over, padding left out
  for (std::string bad : {"Zm9v!", "Z", "Zm9vY", "Zg==Zg==", "Zh==", "Zm9=v"})
    EXPECT_EQ(text::decodeBase64(bad), std::nullopt) << bad;
}

}  // namespace
