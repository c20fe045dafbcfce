// The screen's colours end to end on a real pseudo-terminal: none with
// NO_COLOR or TERM=dumb, the depth the terminal names, and the dark variant
// when the terminal says its background is dark.
#include "testing/pty.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <set>

namespace {

using testing_support::PtySession;
using testing_support::ScratchDir;
using testing_support::VirtualScreen;

// The start of the OSC 11 request for the terminal's background colour. The terminator is left off
// so that a search finds the request whichever ending is used.
constexpr std::string_view kQuery = "\x1b]11;?";

// Every parameter of every SGR sequence (ESC [ ... m) in `bytes`.
std::multiset<int> sgrParameters(std::string_view bytes) {
  // A multiset keeps repeats, so a test can count how often a parameter was sent.
  std::multiset<int> out;
  for (size_t i = bytes.find("\x1b["); i != std::string_view::npos; i = bytes.find("\x1b[", i + 1)) {
    size_t j = i + 2;
    while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
    // Sequences that end in another letter are skipped, as are private ones such as `ESC [ ? 25
    // h`, where the scan stops at the question mark.
    if (j >= bytes.size() || bytes[j] != 'm') continue;
    int n = 0;
    // The range includes the closing `m`, which stores the last number. `ESC [ 48;5;255 m` gives
    // 48, 5 and 255, and a bare `ESC [ m` gives 0, which is what an empty parameter means in SGR.
    for (size_t k = i + 2; k <= j; ++k) {
      if (bytes[k] == ';' || bytes[k] == 'm') {
        out.insert(n);
        n = 0;
      } else {
        n = n * 10 + (bytes[k] - '0');
      }
    }
  }
  return out;
}

// A running program on an 80 by 24 terminal, showing a folder of two files. `dir` is declared
// before `s`, so the session is destroyed first and the folder outlives it.
struct Screen {
  ScratchDir dir;
  std::unique_ptr<PtySession> s;
  explicit Screen(std::vector<std::string> env) {
    dir.write("a.csv", "x\n1\n");
    dir.write("b.md", "# b\n");
    s = std::make_unique<PtySession>(std::vector<std::string>{QUARVEL_BINARY, "."}, dir.path(), 80, 24,
                                     std::function<int()>{}, std::move(env));
  }
  bool up() { return s->waitForText("b.md"); }
  // The tests read `output()` for their colour checks after this, when the program has exited and
  // its output is complete.
  void quit() {
    s->send("q");
    int status = s->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
};

// The first environment also sets `COLORTERM=truecolor`, to show that `NO_COLOR` outweighs it.
TEST(ScreenColours, NoColorAndADumbTerminalGetNoColourAtAll) {
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{"NO_COLOR=1", "COLORTERM=truecolor"}, std::vector<std::string>{"TERM=dumb"}}) {
    Screen sc(env);
    ASSERT_TRUE(sc.up()) << env[0] << "\n" << sc.s->screen().text();
    sc.s->send(" ");  // a selected row
    ASSERT_TRUE(sc.s->waitForText("1 selected"));
    sc.quit();
    const std::string& out = sc.s->output();
    const std::multiset<int> params = sgrParameters(out);
    // The permitted values are reset, bold, italic and reverse. A colour would show up as another
    // number, such as 38, 48 or 107.
    for (int p : params) EXPECT_TRUE(p == 0 || p == 1 || p == 3 || p == 7) << env[0] << ": SGR parameter " << p;
    EXPECT_GT(params.count(7), 0u) << "the cursor row and the selection in reverse video";
    EXPECT_GT(params.count(1), 0u) << "headings bold";
    EXPECT_EQ(out.find(kQuery), std::string::npos) << "no colour: no need to ask the background";
  }
}

// No query is answered here, so each case draws the light page, 253,246,239, at its own depth. In
// the 256-colour palette, entry 255 is grey 238, at squared distance 225+64+1 = 290 from the page,
// against 4+81+256 = 341 for white.
TEST(ScreenColours, TheDepthTheTerminalNames) {
  struct Case {
    std::vector<std::string> env;
    std::string want, never;
  } cases[] = {
      {{"COLORTERM=truecolor"}, "\x1b[48;2;253;246;239m", "\x1b[48;5;"},
      {{"COLORTERM=24bit", "TERM=xterm"}, "\x1b[48;2;253;246;239m", "\x1b[48;5;"},
      {{}, "\x1b[48;5;255m", ";2;"},                // xterm-256color: the nearest of the 256
      {{"TERM=xterm"}, "\x1b[107m", ";5;"},          // the nearest of the 16: bright white
  };
  for (const Case& c : cases) {
    Screen sc(c.env);
    ASSERT_TRUE(sc.up()) << sc.s->screen().text();
    sc.quit();
    EXPECT_NE(sc.s->output().find(c.want), std::string::npos) << (c.env.empty() ? "-" : c.env[0]);
    EXPECT_EQ(sc.s->output().find(c.never), std::string::npos) << (c.env.empty() ? "-" : c.env[0]);
    // The 16-colour case forbids only `;5;`, so this check is what catches a 24-bit foreground
    // there.
    if (c.want.find(";2;") == std::string::npos) EXPECT_EQ(sc.s->output().find("\x1b[38;2;"), std::string::npos);
  }
}

TEST(ScreenColours, ADarkBackgroundGetsTheDarkVariantAndNoAnswerTheLightPage) {
  {
    Screen sc({"COLORTERM=truecolor"});
    // Waiting for the request first ensures that the answer is not sent before the program has
    // asked.
    ASSERT_TRUE(sc.s->waitFor([&](const VirtualScreen&) { return sc.s->output().find(kQuery) != std::string::npos; }));
    EXPECT_EQ(sc.s->output().find("b.md"), std::string::npos) << "the first frame waits for the answer";
    // The reply gives 16 bits per channel, so `1e1e` is 30 of 255, a dark grey. It ends with `ESC
    // \`.
    sc.s->send("\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\");
    ASSERT_TRUE(sc.up()) << sc.s->screen().text();
    sc.quit();
    EXPECT_NE(sc.s->output().find("48;2;33;25;18m"), std::string::npos) << "the dark page";
    EXPECT_EQ(sc.s->output().find("48;2;253;246;239m"), std::string::npos) << "never the light one";
  }
  {
    Screen sc({"COLORTERM=truecolor"});
    // Nothing is sent here, so the program has to stop waiting by itself and draw its first frame.
    ASSERT_TRUE(sc.up()) << "without an answer the screen comes all the same";
    sc.quit();
    EXPECT_NE(sc.s->output().find(kQuery), std::string::npos);
    EXPECT_NE(sc.s->output().find("48;2;253;246;239m"), std::string::npos) << "the light page";
  }
  {
    Screen sc({"COLORTERM=truecolor"});  // a light answer: the light page
    ASSERT_TRUE(sc.s->waitFor([&](const VirtualScreen&) { return sc.s->output().find(kQuery) != std::string::npos; }));
    // This reply ends with BEL, the other terminator in use for OSC sequences.
    sc.s->send("\x1b]11;rgb:ffff/ffff/dddd\x07");
    ASSERT_TRUE(sc.up());
    sc.quit();
    EXPECT_NE(sc.s->output().find("48;2;253;246;239m"), std::string::npos);
  }
}

}  // namespace
