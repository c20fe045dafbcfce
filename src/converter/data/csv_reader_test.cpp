/*
 * Pins down the CSV reader with small inputs paired with the records or the error text each must
 * give. The same tables serve twice: first readCSV is checked against them, then the piecewise
 * test feeds them, two sample files and a generated text to readInPieces and compares the outcome
 * with a single readCSV call. Both ways of reading end as Records, owned strings with the header
 * as first row, so they can be compared by value.
 */
#include "converter/data/csv_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <string>
#include <vector>

namespace {

using Records = std::vector<std::vector<std::string>>;

// Every record of the table, the header first.
Records all(const converter::Table& t) {
  // Header and record fields are views into the input or the table; copying them into strings lets
  // the result outlive both, which readInPieces relies on when it fills its caller's records.
  Records out;
  out.emplace_back(t.header().begin(), t.header().end());
  for (size_t i = 0; i < t.size(); ++i) out.emplace_back(t.record(i).begin(), t.record(i).end());
  return out;
}

struct LenientCase {
  std::string name, in;
  Records out;
};

const std::vector<LenientCase>& lenientCases() {
  // Shared by ReadsLeniently and PiecesReadLikeTheWhole, so a new row is tested both ways. In
  // "bare quote runs on" the quote after a is followed by b, which does not close the field, and
  // the rest of the input becomes its text. The NUL row passes the length 6, since a string built
  // from the bare literal would stop at the NUL.
  static const std::vector<LenientCase> cases = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line feed", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"CR LF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"final CR dropped", "a,b\n1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"lone CR stays", "a,b\n1\r2,3\n", {{"a", "b"}, {"1\r2", "3"}}},
      {"empty lines skipped", "\n\na,b\n\r\n\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"empty fields", ",\n,x\n", {{"", ""}, {"", "x"}}},
      {"leading space stays", " a, b\n", {{" a", " b"}}},
      {"quoted delimiter", "\"a,b\",c\n", {{"a,b", "c"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
      {"quote inside unquoted field", "a\"b,c\"\n", {{"a\"b", "c\""}}},
      {"bare quote in quoted field", "\"a\"b\",c\n", {{"a\"b", "c"}}},
      {"bare quote runs on", "\"a\"b,c\nd,e\n", {{"a\"b,c\nd,e\n"}}},
      {"line break in quotes", "\"a\nb\",c\n", {{"a\nb", "c"}}},
      {"CR LF in quotes stays CR LF", "\"a\r\nb\",c\r\n", {{"a\r\nb", "c"}}},
      {"breaks of both kinds in one field", "\"a\r\nb\nc\r\n\",d\n", {{"a\r\nb\nc\r\n", "d"}}},
      {"a lone CR in quotes", "\"a\rb\",c\n", {{"a\rb", "c"}}},
      {"unterminated quote runs to the end", "x,\"abc\ndef", {{"x", "abc\ndef"}}},
      {"unterminated quote ending in LF", "x,\"abc\n", {{"x", "abc\n"}}},
      {"quoted empty", "\"\",\"\"\n", {{"", ""}}},
      {"quote closing at the end", "a,\"b\"", {{"a", "b"}}},
      {"byte-order mark kept", "\xEF\xBB\xBFid,n\n", {{"\xEF\xBB\xBFid", "n"}}},
      {"NUL bytes are data", std::string("a\0b,c\n", 6), {{std::string("a\0b", 3), "c"}}},
      {"no comment character", "#a,b\n", {{"#a", "b"}}},
  };
  return cases;
}

TEST(CSVReader, ReadsLeniently) {
  for (const auto& c : lenientCases()) {
    auto t = converter::readCSV(c.in, ',');
    ASSERT_TRUE(t) << c.name << ": " << t.error().text();
    EXPECT_EQ(all(*t), c.out) << c.name;
  }
}

TEST(CSVReader, TabDelimiter) {
  auto t = converter::readCSV("a\tb,c\n\"x\ty\"\tz\n", '\t');
  ASSERT_TRUE(t);
  EXPECT_EQ(all(*t), (Records{{"a", "b,c"}, {"x\ty", "z"}}));
}

struct ErrorCase {
  std::string in, error;
};
const ErrorCase kFieldCountCases[] = {
    {"a,b\n1,2\n1,2,3\n", "record on line 3: wrong number of fields"},
    {"a,b\n1\n", "record on line 2: wrong number of fields"},
    // The line on which the record starts, counting quoted line breaks and skipped lines.
    {"a,b\n\"x\ny\",2\n\n3\n", "record on line 5: wrong number of fields"},
};

TEST(CSVReader, FieldCountFixedByFirstRecord) {
  for (const auto& c : kFieldCountCases) {
    auto t = converter::readCSV(c.in, ',');
    ASSERT_FALSE(t) << c.in;
    EXPECT_EQ(t.error().text(), c.error);
  }
}

TEST(CSVReader, NoRecordAtAll) {
  // Input without a record is a success, not an error: callers tell it from a table with a header
  // by hasHeader().
  for (std::string in : {"", "\n", "\r\n\n\r"}) {
    auto t = converter::readCSV(in, ',');
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->hasHeader());
  }
}

TEST(CSVReader, ManyRecordsAcrossStorageBlocks) {
  std::string in = "a,b,c\n";
  // The doubled quote forces the second field into the table's own storage, because q"0 is not a
  // contiguous stretch of q""0. Checking only after the whole read shows that earlier fields stay
  // valid while the storage grows.
  for (int i = 0; i < 50000; ++i) in += std::to_string(i) + ",\"q\"\"" + std::to_string(i) + "\",z\n";
  auto t = converter::readCSV(in, ',');
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 50000u);
  for (size_t i = 0; i < t->size(); ++i) {
    ASSERT_EQ(t->record(i)[0], std::to_string(i));
    ASSERT_EQ(t->record(i)[1], "q\"" + std::to_string(i));
  }
}

// The records of `content` read in pieces of about `pieceSize` bytes, as
// the parallel path reads them, or the first error's text.
std::string readInPieces(std::string_view content, char delimiter, size_t pieceSize, Records* out) {
  std::vector<converter::CSVPiece> pieces = converter::splitCSV(content, delimiter, pieceSize);
  std::string joined;
  for (const auto& piece : pieces) joined += piece.text;
  // Joining the pieces in order shows that none is missing, repeated or out of place.
  EXPECT_EQ(joined, content) << "pieces cover the content";
  // Only the first piece goes through readCSV, since it holds the header; that header then sets
  // the field count for the later pieces.
  auto first = converter::readCSV(pieces[0].text, delimiter);
  // Pieces are read in content order and the first failure returns, so the text is comparable with
  // the error at which a serial read stops.
  if (!first) return first.error().text();
  *out = first->hasHeader() ? all(*first) : Records{};
  // Each piece refills the table of the one before; the first refills one
  // of another width, with more records than it will hold.
  std::string narrow = "n\n";
  for (int r = 0; r < 40; ++r) narrow += std::to_string(r) + "\n";
  converter::Table spare = std::move(*converter::readCSV(narrow, ','));
  for (size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_TRUE(first->hasHeader());
    // The table borrows the header of `first`, which therefore stays alive for the whole loop.
    // `spare` is moved from here and gets its memory back at the end of the round.
    auto t = converter::readCSVPiece(pieces[i], delimiter, first->header(), std::move(spare));
    if (!t) return t.error().text();
    Records more = all(*t);
    // all() puts the borrowed header in front of each piece's records; skipping one row keeps it
    // from appearing again in the middle.
    out->insert(out->end(), more.begin() + 1, more.end());
    spare = std::move(*t);
  }
  return "";
}

// Read in pieces of every size, the content gives exactly the records (or
// the error) of one serial read: every lenient rule, quoted line breaks
// across the cuts, the samples and a generated table.
TEST(CSVReader, PiecesReadLikeTheWhole) {
  std::vector<std::pair<std::string, char>> inputs;
  for (const auto& c : lenientCases()) inputs.push_back({c.in, ','});
  // The failing inputs are included to check that line numbers still count from the start of the
  // whole content when the bad record lies in a later piece.
  for (const auto& c : kFieldCountCases) inputs.push_back({c.in, ','});
  for (const char* name : {"people.csv", "books.tsv"}) {
    std::ifstream file(std::string(QUARVEL_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // An unreadable sample would give an empty text and a comparison that proves nothing, so the
    // test stops here.
    ASSERT_FALSE(text.str().empty()) << name;
    inputs.push_back({text.str(), std::string_view(name).ends_with(".tsv") ? '\t' : ','});
  }
  std::string generated = "id,text,n\n";
  for (int i = 0; i < 400; ++i) {
    generated += i % 7 == 0 ? fmt::format("{},\"two\r\nlines, \"\"{}\"\"\",x\n", i, i)
                 : i % 11 == 0 ? fmt::format("{},a\"b,\"open \"quote\n\n", i)
                               : fmt::format("{},plain {},\"q\"\n", i, i);
  }
  inputs.push_back({generated, ','});
  inputs.push_back({generated.substr(0, generated.size() / 2) + "\"never closed\n1,2,3\n", ','});
  for (const auto& [content, delimiter] : inputs) {
    auto whole = converter::readCSV(content, delimiter);
    // The tiny sizes ask for cuts inside quoted fields, doubled quotes and CR LF pairs, where the
    // state at a line start is hardest to tell.
    for (size_t pieceSize : {1, 2, 3, 5, 8, 17, 64, 1000}) {
      Records records;
      std::string error = readInPieces(content, delimiter, pieceSize, &records);
      if (!whole) {
        // When the whole read fails only the error text counts; records gathered from pieces
        // before the fault are ignored.
        EXPECT_EQ(error, whole.error().text()) << content << " in pieces of " << pieceSize;
      } else {
        EXPECT_EQ(error, "") << content << " in pieces of " << pieceSize;
        EXPECT_EQ(records, whole->hasHeader() ? all(*whole) : Records{}) << content << " in pieces of " << pieceSize;
      }
    }
  }
}

}  // namespace
