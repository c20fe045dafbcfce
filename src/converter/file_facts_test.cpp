/*
 * Checks FileFacts from outside, through files written to a scratch folder. The builders assemble
 * the smallest image headers, PDFs and GIF streams that the readers accept, mostly without real
 * picture data, which also shows that nothing is decoded. Each expected text is compared whole, so
 * a change of wording in file_facts.cpp must be repeated here. The PDF cases need pdfinfo on the
 * machine and fail without it.
 */
#include "converter/file_facts.h"

#include "testing/scratch.h"
#include "testing/xlsx_builder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <cstdint>
#include <string>

namespace converter {
namespace {

using testing_support::ScratchDir;

// The braces build a string of exactly four chars, so zero bytes stay in it; a C string would end
// at the first one.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Keeps the three low bytes, which come first in little-endian order.
std::string le24(uint32_t v) { return le32(v).substr(0, 3); }

// A PNG's signature and chunks (their CRCs are not looked at).
std::string pngHead(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, bool animated, bool trns) {
  std::string s = "\x89PNG\r\n\x1a\n";
  // Writes length, name, data and a zero CRC, the 12 + length bytes that the reader steps over.
  auto chunk = [&](std::string_view name, const std::string& data) { s += be32(static_cast<uint32_t>(data.size())) + std::string(name) + data + be32(0); };
  chunk("IHDR", be32(w) + be32(h) + std::string{static_cast<char>(depth), static_cast<char>(type), 0, 0, 0});
  // Four frames, then a loop count of 0. It has to stand before IDAT, where the reader stops
  // looking.
  if (animated) chunk("acTL", be32(4) + be32(0));
  if (trns) chunk("tRNS", std::string(1, '\0'));
  chunk("IDAT", "xxxx");
  return s;
}

// A GIF of `frames` 1x1 pictures, each after a control block (transparent when asked).
std::string gif(int frames, bool transparent) {
  // Literals with zero bytes need their length given, or they would end early. The flags 0x80
  // announce a colour table of two entries, the 6 zero bytes. The 40 x 30 canvas differs from the
  // 1x1 pictures, so the tests show which size is reported.
  std::string s = "GIF89a" + le16(40) + le16(30) + std::string("\x80\x00\x00", 3) + std::string(6, '\0');
  s += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // an application block
  for (int i = 0; i < frames; ++i) {
    // The block's 4 bytes are the flags, whose low bit means transparent, a delay of 10 in two
    // bytes and a colour index; the last zero ends the block.
    s += std::string("\x21\xf9\x04", 3) + std::string(1, transparent ? 1 : 0) + std::string("\x0a\x00\x00\x00", 4);
    s += std::string("\x2c") + le16(0) + le16(0) + le16(1) + le16(1) + std::string(1, '\0');
    s += std::string("\x02\x02\x44\x01\x00", 5);  // LZW minimum code size, one sub-block, the end
  }
  return s + "\x3b";
}

// The size leaves out the padding byte, as the reader expects: 13 bytes of data are written as
// size 13 and take 14.
std::string webpChunk(std::string_view fourcc, const std::string& data) {
  std::string s = std::string(fourcc) + le32(static_cast<uint32_t>(data.size())) + data;
  if (data.size() % 2) s.push_back('\0');
  return s;
}

std::string webpAnimated(uint32_t w, uint32_t h, int frames) {
  // The flags 0x12 are alpha (0x10) and animation (0x02); three reserved bytes follow, then the
  // sizes less one.
  std::string body = std::string("WEBP") + webpChunk("VP8X", std::string(1, 0x12) + std::string(3, '\0') + le24(w - 1) + le24(h - 1));
  body += webpChunk("ANIM", std::string(6, '\0'));
  // Each frame holds 16 bytes of its own header and a nested image chunk, which must not add to
  // the frame count.
  for (int i = 0; i < frames; ++i) body += webpChunk("ANMF", std::string(16, '\0') + webpChunk("VP8L", std::string(5, '\0')));
  return std::string("RIFF") + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string webpLossless(uint32_t w, uint32_t h) {
  const uint32_t bits = (w - 1) | (h - 1) << 14;
  // The 8 zero bytes bring the file to 34 bytes; without them it would have 26, under the 30 that
  // webp() asks for. For 77 x 33 the bits are 76 | 32 << 14, with the alpha bit clear.
  std::string body = std::string("WEBP") + webpChunk("VP8L", std::string("\x2f") + le32(bits) + std::string(8, '\0'));
  return std::string("RIFF") + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string jpegHead(uint16_t w, uint16_t h, uint8_t components) {
  std::string s = "\xff\xd8";
  // The length 4 covers itself and the two letters, so the reader seeks 2 bytes on to the frame
  // header.
  s += std::string("\xff\xe0\x00\x04JF", 6);  // an APP0 to skip
  s += std::string("\xff\xc0\x00\x11\x08", 5) + std::string{static_cast<char>(h >> 8), static_cast<char>(h)} +
       std::string{static_cast<char>(w >> 8), static_cast<char>(w)} + std::string(1, static_cast<char>(components));
  return s + std::string(12, '\0');
}

std::string bmpHead(int32_t w, int32_t h, uint16_t bits) {
  // The fields before the width take 18 bytes, which puts width at 18, height at 22 and the bit
  // depth at 28, where bmp() reads them.
  return std::string("BM") + le32(0) + le32(0) + le32(54) + le32(40) + le32(static_cast<uint32_t>(w)) + le32(static_cast<uint32_t>(h)) +
         le16(1) + le16(bits) + std::string(24, '\0');
}

// A PDF of `pages` empty pages, with its cross-reference table.
std::string pdf(int pages) {
  std::vector<std::string> objects;
  std::string kids;
  // Objects 1 and 2 are the catalogue and the page tree, so pages start at 3: three pages give "3
  // 0 R 4 0 R 5 0 R ".
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  for (int i = 0; i < pages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  std::string s = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, as the table needs the byte where each object starts.
    offsets.push_back(s.size());
    s += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = s.size();
  // The count includes the free entry 0. Every entry must be 20 bytes long, hence the blank before
  // the newline.
  s += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t o : offsets) s += fmt::format("{:010} 00000 n \n", o);
  s += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return s;
}

TEST(FileFacts, TellWhatEachKindOfFileHolds) {
  ScratchDir dir;
  struct Case {
    std::string name, content, facts;
  } cases[] = {
      {"a.png", pngHead(640, 480, 8, 6, false, false), "640 x 480, RGBA, 1 frame"},
      {"b.png", pngHead(16, 9, 16, 2, false, false), "16 x 9, RGB, 16-bit, 1 frame"},
      {"c.png", pngHead(3, 2, 8, 3, true, true), "3 x 2, palette with transparency, 4 frames"},
      {"d.png", pngHead(5, 5, 8, 0, false, false), "5 x 5, grey, 1 frame"},
      {"e.jpg", jpegHead(1920, 1080, 3), "1920 x 1080, RGB, 1 frame"},
      {"f.jpeg", jpegHead(8, 4, 1), "8 x 4, grey, 1 frame"},
      {"g.jpg", jpegHead(8, 4, 4), "8 x 4, CMYK, 1 frame"},
      {"h.gif", gif(6, true), "40 x 30, palette with transparency, 6 frames"},
      {"i.gif", gif(1, false), "40 x 30, palette, 1 frame"},
      {"j.webp", webpAnimated(300, 200, 3), "300 x 200, RGBA, 3 frames"},
      {"k.webp", webpLossless(77, 33), "77 x 33, RGB, 1 frame"},
      {"l.bmp", bmpHead(12, -7, 24), "12 x 7, RGB, 24-bit, 1 frame"},
      {"m.png", "not a png at all", "png image; its header tells no more here"},
      {"n.json", R"([1, 2, {"a": 3}])", "a list of 3 items"},
      {"o.json", R"({"name": 1, "size": 2, "kind": 3, "a": 4, "b": 5, "c": 6, "d": 7})",
       "an object of 7 keys: name, size, kind, a, b and 2 more"},
      {"p.yaml", "- a\n- b\n", "a list of 2 items"},
      {"q.toml", "title = \"x\"\n[owner]\nname = \"y\"\n", "an object of 2 keys: title, owner"},
      {"r.csv", "a,b,c\n1,\"2\n3\",4\n5,6,7\n", "a header of 3 columns and 2 rows"},
      {"s.tsv", "a\tb\n1\t2", "a header of 2 columns and 1 row"},
      {"t.ndjson", "{\"a\":1}\n\n{\"a\":2}\n", "2 records"},
      {"u.json", "\"just text\"", "a single string"},
      {"v.pdf", pdf(3), "3 pages"},
      {"w.pdf", pdf(1), "1 page"},
  };
  for (const Case& c : cases) {
    dir.write(c.name, c.content);
    Expected<std::string> facts = FileFacts(dir.file(c.name));
    // Stops the test at the first file without facts, since the next line dereferences the result;
    // a wrong text only marks a failure and the loop goes on.
    ASSERT_TRUE(facts) << c.name << ": " << facts.error().text();
    EXPECT_EQ(*facts, c.facts) << c.name;
  }
}

TEST(FileFacts, AWorkbookGivesItsSheetNamesWithoutReadingThem) {
  ScratchDir dir;
  testing_support::WorkbookLayout layout;
  for (const char* name : {"Summary", "Data", "Notes"})
    layout.sheets.push_back({name, testing_support::inlineRows({{"a", "b"}, {"1", "2"}})});
  ASSERT_TRUE(testing_support::writeWorkbook(dir.file("book.xlsx"), layout));
  Expected<std::string> facts = FileFacts(dir.file("book.xlsx"));
  ASSERT_TRUE(facts) << facts.error().text();
  // Three names are under the limit of five, so no "and ... more" follows.
  EXPECT_EQ(*facts, "3 sheets: Summary, Data, Notes");
}

TEST(FileFacts, BadOrLargeFilesSayWhy) {
  ScratchDir dir;
  dir.write("bad.json", "[1, 2");
  Expected<std::string> bad = FileFacts(dir.file("bad.json"));
  ASSERT_FALSE(bad);
  // rfind from position 0 is a test for the prefix, which leaves the parser's own wording open.
  EXPECT_EQ(bad.error().text().rfind("reading json: ", 0), 0u) << bad.error().text();
  // Fails at stat, before the extension matters.
  EXPECT_FALSE(FileFacts(dir.file("missing.png")));
  // A data file over the bound is not read.
  const std::string big = dir.file("big.csv");
  // Extends an empty file to 67108865 bytes, one over the bound, without writing any content.
  ASSERT_EQ(::truncate(dir.write("big.csv", "").c_str(), kMostFactsBytes + 1), 0);
  Expected<std::string> large = FileFacts(big);
  ASSERT_TRUE(large);
  EXPECT_EQ(*large, fmt::format("{} bytes: too large to look into here", kMostFactsBytes + 1));
  // Many frames are counted only so far.
  dir.write("many.gif", gif(10001, false));
  // 10001 is the smallest number of frames told as "more than".
  EXPECT_EQ(*FileFacts(dir.file("many.gif")), "40 x 30, palette, more than 10000 frames");
}

}  // namespace
}  // namespace converter
