#include "term/input.h"

#include <gtest/gtest.h>

namespace term {
namespace {

std::vector<std::string> decodeAll(std::string_view bytes) {
  InputDecoder d;
  std::vector<std::string> keys;
  d.feed(bytes, keys);
  d.flush(keys);
  return keys;
}

using Keys = std::vector<std::string>;

TEST(InputDecoder, NamesKeys) {
  struct Case {
    std::string bytes;
    Keys keys;
  } cases[] = {
      {"k", {"k"}},
      {"jk?", {"j", "k", "?"}},
      {" ", {" "}},
      {"\xc3\xa9\xe2\x86\x91", {"\u00e9", "\u2191"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},  // application cursor keys
      {"\r", {"enter"}},
      {"\t", {"tab"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"backspace"}},
      {"\x1b[3~", {"delete"}},
      {"\x03", {"ctrl+c"}},
      {"\x01\x1a", {"ctrl+a", "ctrl+z"}},
      {"\x1b", {"esc"}},
      {"\x1b\x1b", {"esc", "esc"}},
      {"\x1bq", {"alt+q"}},
      {"\x1b\x7f", {"alt+backspace"}},
      {"\x1b\x1b[A", {"esc", "up"}},
      {"\x1b[1;3A", {"alt+up"}},
      {"\x1b[1;5C", {"ctrl+right"}},
      {"\x1b[200~q\x1b[201~", {"[q]"}},
      {"\x1b[200~a\x1b[Ab\x1b[201~x", {"[a\x1b[Ab]", "x"}},
      {"\x1b[99X", {}},     // an unknown sequence is dropped whole
      {"\xff" "a", {"a"}},  // a stray byte is dropped
      {"\xe2\x86", {}},     // a cut-off character is dropped at the end
      {"\x1b[H\x1b[F\x1b[5~\x1b[6~", {"home", "end", "pgup", "pgdown"}},
      {"\x02\x06", {"ctrl+b", "ctrl+f"}},
      // A terminal's answers are no keys: an OSC colour (BEL or ESC \ ended), device attributes.
      {"a\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\gb", {"a", "g", "b"}},
      {"\x1b]11;rgb:0/0/0\ar", {"r"}},
      {"\x1b[?62;22cq", {"q"}},
      {"\x1b]11;rgb:00", {}},  // cut short: dropped
      {"\x1b]", {"alt+]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeAll(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

TEST(InputDecoder, WaitsForTheRestOfASplitSequence) {
  InputDecoder d;
  Keys keys;
  // A lone escape may be the esc key or the start of a sequence, so it yields nothing yet.
  d.feed("\x1b", keys);
  EXPECT_TRUE(d.waiting());
  EXPECT_TRUE(keys.empty());
  d.feed("[", keys);
  EXPECT_TRUE(d.waiting());
  d.feed("A", keys);
  EXPECT_EQ(keys, Keys{"up"});
  EXPECT_FALSE(d.waiting());

  keys.clear();
  // The same holds inside one UTF-8 character: two of its three bytes come first, then the last.
  d.feed("\xe2\x86", keys);
  d.feed("\x91", keys);
  EXPECT_EQ(keys, Keys{"\u2191"});
}

TEST(InputDecoder, AnOscAnswerSplitAcrossReadsIsDroppedWhole) {
  InputDecoder d;
  Keys keys;
  d.feed("\x1b]11;rgb:1e1e/", keys);
  EXPECT_TRUE(d.waiting());
  d.feed("1e1e/1e1e\x1b", keys);
  d.feed("\\j", keys);
  EXPECT_EQ(keys, Keys{"j"});
  std::string endless = "\x1b]" + std::string(5000, 'g');  // no end: dropped at the bound, not held
  keys.clear();
  d.feed(endless, keys);
  EXPECT_FALSE(d.waiting());
  EXPECT_EQ(keys, Keys{});
}

TEST(InputDecoder, APasteSplitAcrossReadsIsOneKey) {
  InputDecoder d;
  Keys keys;
  d.feed("\x1b[200~hello ", keys);
  EXPECT_FALSE(d.waiting());  // a paste is not ended by the escape timeout
  // The end marker itself is cut here, and its bytes must not end up in the pasted text.
  d.feed("world\x1b[20", keys);
  d.feed("1~", keys);
  EXPECT_EQ(keys, Keys{"[hello world]"});
}

}  // namespace
}  // namespace term
