/*
 * Runs NDJSON text through the conversion to several targets and compares the text written, or the
 * error, which convert returns in the same string. Inputs mix good and bad lines, since an
 * unreadable line must not cost its neighbours.
 */
#include "converter/data/ndjson.h"
#include "converter/data/data_formats.h"

#include "testing/convert.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ScratchDir;

std::string convert(std::string_view content, const std::string& target) {
  return testing_support::outputOf(
      [&](const std::string& output) { return converter::convertContent(std::string(content), "ndjson", output, target); });
}

TEST(NDJSON, BadLinesAreSkipped) {
  // The blank line and the plain words drop out, and the CR is trimmed before parsing, so two
  // objects remain.
  const char* in = "{\"a\": 1}\n\n  just some words\n{\"b\": 2}\r\n";
  EXPECT_EQ(convert(in, "json"), "[\n  {\n    \"a\": 1\n  },\n  {\n    \"b\": 2\n  }\n]\n");
  EXPECT_EQ(convert(in, "csv"), "a,b\n1,\n,2\n");
  EXPECT_EQ(convert(in, "ndjson"), "{\"a\":1}\n{\"b\":2}\n");
}

TEST(NDJSON, ScalarsGiveNoRows) {
  EXPECT_EQ(convert("1\n2\n3\n", "csv"), "");
  EXPECT_EQ(convert("1\n2\n3\n", "json"), "[\n  1,\n  2,\n  3\n]\n");
}

TEST(NDJSON, NothingReadable) {
  const char* in = "nope\n{broken\n\n";
  // No line parses, so the list is absent: JSON writes null, while YAML's writer takes an empty
  // list.
  EXPECT_EQ(convert(in, "json"), "null\n");
  EXPECT_EQ(convert(in, "yaml"), "[]\n");
  EXPECT_EQ(convert(in, "csv"), "");
  EXPECT_EQ(convert(in, "tsv"), "");
  EXPECT_EQ(convert("", "json"), "null\n");
  // NUL bytes and invalid UTF-8 make a line unreadable like any other fault.
  EXPECT_EQ(convert(std::string("\0\n{\"a\":\"\xFF\"}\n{\"b\": 2}", 20), "json"), "[\n  {\n    \"b\": 2\n  }\n]\n");
}

TEST(NDJSON, SQLAndRefusedTargets) {
  EXPECT_EQ(convert("{\"a\":1}\n{\"a\":null}\n", "sql"), "INSERT INTO data (a) VALUES (1);\nINSERT INTO data (a) VALUES (NULL);\n");
  EXPECT_EQ(convert("{\"a\":1}", "docx"), "error: unsupported target format: docx");
}

}  // namespace
