// The screen's keys end to end on a real pseudo-terminal: moving by more
// than a row, searching names, a target change on a selection and the
// settings line.
#include "testing/pty.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/wait.h>

#include <cstdint>
#include <filesystem>

namespace {

using testing_support::PtySession;
using testing_support::ScratchDir;
using testing_support::VirtualScreen;

// Gives the first line of the screen that contains `name`, so a name that also stood in a higher
// line would be found there. A name that is not on the screen gives an empty string, which the
// tests read as scrolled out of view.
std::string rowOf(const VirtualScreen& s, const std::string& name) {
  const std::string text = s.text();
  for (size_t at = 0; at <= text.size();) {
    // The last line has no newline after it: npos is cut down to the text's size, and `at` then
    // becomes size + 1, which ends the loop.
    size_t end = std::min(text.find('\n', at), text.size());
    std::string row = text.substr(at, end - at);
    if (row.find(name) != std::string::npos) return row;
    at = end + 1;
  }
  return "";
}

// A missing row is an empty string, so it has no non-empty `text` and the answer is false rather
// than an error.
bool rowHas(const VirtualScreen& s, const std::string& name, const std::string& text) {
  return rowOf(s, name).find(text) != std::string::npos;
}

// The cursor mark stands on the row of `name`.
bool cursorOn(const VirtualScreen& s, const std::string& name) { return rowOf(s, name).starts_with(" > "); }

// The program draws in its own time after a key, so a test waits for the cursor here before it
// reads other rows of the same screen.
bool waitCursor(PtySession& s, const std::string& name) {
  return s.waitFor([&](const VirtualScreen& v) { return cursorOn(v, name); });
}

// The wait status is a packed value: WEXITSTATUS means something only after WIFEXITED, and a
// program ended by a signal fails here too.
void quit(PtySession& s) {
  s.send("q");
  int status = s.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A 24-bit BMP of `side` x `side` pixels of noise: what a lossy quality changes.
std::string noiseBmp(int side) {
  // BMP rows are padded to a multiple of 4 bytes: side 2 has 6 bytes of pixels and takes 8, side
  // 48 has 144 and needs no padding.
  const uint32_t rowBytes = static_cast<uint32_t>((side * 3 + 3) / 4 * 4);
  // The two headers take 14 + 40 = 54 bytes, which is also the pixel offset written below. Side 48
  // gives 54 + 144 * 48 = 6966.
  const uint32_t size = 54 + rowBytes * static_cast<uint32_t>(side);
  std::string b;
  // BMP numbers are little-endian, so the lowest byte goes first whatever the byte order of the
  // machine.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
  b += "BM";
  u32(size);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<uint32_t>(side));
  u32(static_cast<uint32_t>(side));
  u16(1);
  u16(24);
  u32(0);
  u32(rowBytes * static_cast<uint32_t>(side));
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  // The fixed seed gives the same bytes for the same side on every call. The settings test relies
  // on it: its a.bmp and b.bmp are equal, so their outputs can be compared with one reference.
  uint32_t seed = 12345;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side * 3; ++x) {
      // The multiplication wraps at 32 bits by design. The byte is taken from bits 16 to 23
      // because the low bits of such a generator repeat after a few steps.
      seed = seed * 1103515245 + 12345;
      b.push_back(static_cast<char>(seed >> 16));
    }
    b.append(rowBytes - static_cast<uint32_t>(side * 3), '\0');
  }
  return b;
}

TEST(ScreenKeys, HomeEndPagesAndSearchMoveTheCursor) {
  ScratchDir dir;
  // Starting at 100 keeps all the names equally long, so their order by name is their order by
  // number and row k is f(100 + k).
  for (int i = 100; i < 140; ++i) dir.write(fmt::format("f{}.csv", i), "x\n1\n");
  PtySession s({QUARVEL_BINARY, "."}, dir.path(), 80, 24);  // 12 rows shown
  ASSERT_TRUE(waitCursor(s, "f100.csv")) << s.screen().text();
  s.send("G");
  ASSERT_TRUE(waitCursor(s, "f139.csv")) << s.screen().text();
  EXPECT_EQ(rowOf(s.screen(), "f100.csv"), "") << "scrolled out of view";
  s.send("g");
  ASSERT_TRUE(waitCursor(s, "f100.csv")) << s.screen().text();
  s.send("\x1b[6~");  // Page Down
  // A page is the 12 visible rows: from f100 to f112 here, and on to f124 with ctrl+f below.
  ASSERT_TRUE(waitCursor(s, "f112.csv")) << s.screen().text();
  ASSERT_TRUE(s.waitForText("showing 13\u201324 of 40")) << "the list moves by a screen too";
  s.send("\x06");  // ctrl+f
  ASSERT_TRUE(waitCursor(s, "f124.csv")) << s.screen().text();
  s.send("\x1b[5~");  // Page Up
  ASSERT_TRUE(waitCursor(s, "f112.csv")) << s.screen().text();
  s.send("\x1b[F");  // End
  ASSERT_TRUE(waitCursor(s, "f139.csv")) << s.screen().text();
  s.send("\x1b[H");  // Home
  ASSERT_TRUE(waitCursor(s, "f100.csv")) << s.screen().text();

  s.send("/13");
  // The cursor moves while the word is being typed, before Enter. From f100 the first name with 13
  // in it is f113; f130 to f139 have it too.
  ASSERT_TRUE(waitCursor(s, "f113.csv")) << s.screen().text();
  EXPECT_NE(s.screen().row(21).find("/ 13"), std::string::npos) << s.screen().text();
  s.send("\r");
  // Enter closes the search line but keeps the word, which n and N below still use.
  ASSERT_TRUE(s.waitFor([](const VirtualScreen& v) { return v.row(21).find("/ 13") == std::string::npos; }));
  s.send("n");
  // No name from f114 to f129 contains 13, so the next match is f130.
  ASSERT_TRUE(waitCursor(s, "f130.csv")) << s.screen().text();
  s.send("n");
  ASSERT_TRUE(waitCursor(s, "f131.csv")) << s.screen().text();
  s.send("N");
  ASSERT_TRUE(waitCursor(s, "f130.csv")) << s.screen().text();
  s.send("/zz");
  ASSERT_TRUE(s.waitForText("no name contains \"zz\"")) << s.screen().text();
  // A search without a match leaves the cursor where it was.
  EXPECT_TRUE(cursorOn(s.screen(), "f130.csv"));
  s.send("\x1b");  // Esc ends the search
  // The search line must be gone before quit sends its q, or the letter would be typed into the
  // search.
  ASSERT_TRUE(s.waitFor([](const VirtualScreen& v) { return v.text().find("/ zz") == std::string::npos; }));
  quit(s);
}

TEST(ScreenKeys, ATargetChangeGoesToTheSelectedRowsThatOfferIt) {
  ScratchDir dir;
  dir.write("a.png", noiseBmp(2));  // content does not matter here
  dir.write("b.jpg", "x");
  dir.write("c.csv", "x\n1\n");
  dir.write("d.gif", "x");
  PtySession s({QUARVEL_BINARY, "."}, dir.path(), 100, 24);
  ASSERT_TRUE(waitCursor(s, "a.png")) << s.screen().text();
  // Space selects without moving the cursor: j reaches b, space takes it, jj goes on to d, space
  // takes that.
  s.send("j jj ");  // b and d selected
  ASSERT_TRUE(s.waitForText("2 selected")) << s.screen().text();
  // The cursor goes back to a, which is not selected itself. Its change is still passed on to the
  // selection.
  s.send("gl");  // a: webp -> gif
  ASSERT_TRUE(s.waitFor([](const VirtualScreen& v) { return rowHas(v, "a.png", "< gif >"); })) << s.screen().text();
  // The space before gif in the search text keeps a file's own .gif extension from matching.
  EXPECT_TRUE(rowHas(s.screen(), "b.jpg", " gif ")) << s.screen().text();
  EXPECT_TRUE(rowHas(s.screen(), "c.csv", " json ")) << "not selected";
  EXPECT_TRUE(rowHas(s.screen(), "d.gif", " webp ")) << "a gif offers no gif";
  quit(s);
}

TEST(ScreenKeys, TheSettingsLineAppliesToTheSelectionAndReachesTheConversion) {
  ScratchDir dir;
  dir.write("a.bmp", noiseBmp(48));
  dir.write("b.bmp", noiseBmp(48));
  dir.write("c.csv", "x\n1\n");
  PtySession s({QUARVEL_BINARY, "."}, dir.path(), 100, 24);
  ASSERT_TRUE(waitCursor(s, "a.bmp")) << s.screen().text();
  s.send(" j ");  // a and b selected
  ASSERT_TRUE(s.waitForText("2 selected")) << s.screen().text();
  s.send("k");
  ASSERT_TRUE(waitCursor(s, "a.bmp")) << s.screen().text();
  s.send("l");  // bmp: png -> jpg, for both selected rows
  // Waiting on b, the row without the cursor, shows that the change reached the rest of the
  // selection.
  ASSERT_TRUE(s.waitFor([](const VirtualScreen& v) { return rowHas(v, "b.bmp", " jpg "); })) << s.screen().text();

  // A bad value is said on the bar; nothing changes, nothing converts.
  s.send("o");
  ASSERT_TRUE(s.waitForText("  settings:")) << s.screen().text();
  ASSERT_TRUE(s.waitForText("Settings for 2 selected files")) << s.screen().text();
  s.send("--quality 0\r");
  ASSERT_TRUE(s.waitForText("--quality: expected a whole number from 1 to 100, got 0")) << s.screen().text();
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.jpg")));
  // Mended and applied.
  s.send("\x7f" "30\r");
  // The refused line stayed open with its text, so a backspace over the 0 and then 30 made it
  // --quality 30.
  ASSERT_TRUE(s.waitForText("settings set for 2 files")) << s.screen().text();
  // The target under the cursor stands between angle marks and the others have blanks there, hence
  // the two spellings.
  ASSERT_TRUE(s.waitFor([](const VirtualScreen& v) { return rowHas(v, "a.bmp", "jpg > q30") && rowHas(v, "b.bmp", "jpg   q30"); }))
      << s.screen().text();
  // Esc leaves everything as it was.
  s.send("o");
  // The line opens with the setting in force, so the text sent next is added to it and then
  // dropped by Esc.
  ASSERT_TRUE(s.waitForText("settings: --quality 30")) << s.screen().text();
  s.send(" --strip\x1b");
  ASSERT_TRUE(s.waitFor([](const VirtualScreen& v) { return v.text().find("settings:") == std::string::npos; }));
  EXPECT_TRUE(rowHas(s.screen(), "a.bmp", "q30 ")) << s.screen().text();
  EXPECT_FALSE(rowHas(s.screen(), "a.bmp", "strip")) << s.screen().text();

  s.send("c");
  ASSERT_TRUE(s.waitFor([](const VirtualScreen& v) { return rowHas(v, "a.bmp", "done") && rowHas(v, "b.bmp", "done"); },
                        std::chrono::seconds(60)))
      << s.screen().text();
  quit(s);

  // The outputs are what batch mode writes with the same setting, and not its default.
  std::string out, err;
  ASSERT_EQ(testing_support::runQuarvel({"a.bmp", "--to", "jpg", "--quality", "30", "-o", "q30.jpg"}, dir.path(), &out, &err), 0) << err;
  ASSERT_EQ(testing_support::runQuarvel({"a.bmp", "--to", "jpg", "-o", "default.jpg"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(dir.read("a.jpg"), dir.read("q30.jpg"));
  // b.jpg can be compared with an output made from a.bmp because the two inputs have the same
  // bytes.
  EXPECT_EQ(dir.read("b.jpg"), dir.read("q30.jpg"));
  // Without this the two checks above would also pass if the quality were ignored everywhere.
  EXPECT_NE(dir.read("a.jpg"), dir.read("default.jpg"));
}

}  // namespace
