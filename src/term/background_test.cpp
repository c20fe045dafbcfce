/*
 * Checks the answer parser against a table of good and malformed strings, and the query itself
 * over two pipes that stand in for a terminal. The query tests run on one thread, so they write
 * the terminal's answer before they ask, then compare the colour and the bytes handed back in
 * `rest`.
 */
#include "term/background.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace term {
namespace {

TEST(ParseBackgroundAnswer, ReadsTheColour) {
  struct Case {
    std::string answer;
    std::optional<Color> want;
  } cases[] = {
      {"\x1b]11;rgb:1e1e/1e1e/1e1e", Color{30, 30, 30}},
      {"\x1b]11;rgb:ffff/ffff/ffff", Color{255, 255, 255}},
      {"\x1b]11;rgb:fd/f6/ef", Color{253, 246, 239}},
      {"\x1b]11;rgb:f/8/0", Color{255, 136, 0}},
      {"\x1b]11;rgb:800/000/fff", Color{128, 0, 255}},
      {"\x1b]11;rgba:0000/2b2b/3636/ffff", Color{0, 43, 54}},
      {"\x1b]11;rgb:1e1e/1e1e", std::nullopt},
      {"\x1b]11;rgb:1e1e/1e1e/1e1e/1e1e", std::nullopt},
      {"\x1b]11;rgb:12345/0/0", std::nullopt},
      {"\x1b]11;rgb:zz/0/0", std::nullopt},
      {"\x1b]11;rgb:/0/0", std::nullopt},
      {"\x1b]10;rgb:0/0/0", std::nullopt},
      {"\x1b]11;?", std::nullopt},
  };
  // The leading escape is cut from the failure message to keep it printable.
  for (const Case& c : cases) EXPECT_EQ(parseBackgroundAnswer(c.answer), c.want) << c.answer.substr(1);
}

// A terminal as two pipes: what the program reads and what it writes.
struct Pipes {
  int in[2], out[2];
  Pipes() {
    EXPECT_EQ(::pipe(in), 0);
    // Non-blocking, so written() returns "" instead of hanging when nothing was sent.
    EXPECT_EQ(::pipe2(out, O_NONBLOCK), 0);
  }
  ~Pipes() {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
  }
  void answer(std::string_view bytes) { EXPECT_EQ(::write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  std::string written() {
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
};

TEST(QueryBackground, AsksAndReadsTheAnswerKeepingTheKeysAround) {
  Pipes p;
  // Four-digit parts scale exactly: 0x2121 is 33 * 257 and the maximum 65535 is 255 * 257, which
  // gives 33.
  p.answer("ab\x1b]11;rgb:2121/1919/1212\x1b\\\x1b[?62;22cq");
  std::string rest;
  EXPECT_EQ(queryBackground(p.in[0], p.out[1], std::chrono::seconds(5), rest), (Color{33, 25, 18}));
  EXPECT_EQ(p.written(), "\x1b]11;?\x1b\\\x1b[c");
  EXPECT_EQ(rest, "ab\x1b[?62;22cq") << "what follows the answer is left to the key decoder, which drops the attributes";
}

TEST(QueryBackground, ABellEndsTheAnswerToo) {
  Pipes p;
  p.answer("\x1b]11;rgb:ffff/ffff/ffff\a");
  std::string rest;
  EXPECT_EQ(queryBackground(p.in[0], p.out[1], std::chrono::seconds(5), rest), (Color{255, 255, 255}));
  EXPECT_EQ(rest, "");
}

TEST(QueryBackground, ATerminalWithoutTheQueryEndsTheWaitByItsAttributes) {
  Pipes p;
  // The two keys take different paths: "x" is passed on by the scan, "y" by the final append after
  // the attributes ended it.
  p.answer("x\x1b[?1;2cy");
  std::string rest;
  // A generous limit: the attributes end the wait, so the test does not wait it out.
  EXPECT_EQ(queryBackground(p.in[0], p.out[1], std::chrono::hours(1), rest), std::nullopt);
  EXPECT_EQ(rest, "xy");
}

TEST(QueryBackground, NoAnswerEndsAtTheLimit) {
  Pipes p;
  // The pipe's write end stays open, so the wait ends by the deadline and not by end of input.
  p.answer("k\x1b]11;rgb:00");  // a key, then an answer cut short
  std::string rest;
  EXPECT_EQ(queryBackground(p.in[0], p.out[1], kBackgroundQueryLimit, rest), std::nullopt);
  EXPECT_EQ(rest, "k\x1b]11;rgb:00");
  EXPECT_EQ(kBackgroundQueryLimit, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace term
