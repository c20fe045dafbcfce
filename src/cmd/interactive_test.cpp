// The interactive screen end to end: the program on a real pseudo-terminal.
#include "testing/pty.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>

namespace {

using testing_support::PtySession;
using testing_support::ScratchDir;
using testing_support::VirtualScreen;

// A tenth of a second of 16-bit mono silence at 8 kHz.
std::string silentWav() {
  // 800 samples at 8000 a second last 0.1 s; at two bytes each they take 1600 bytes.
  const uint32_t samples = 800, dataSize = samples * 2;
  std::string w;
  // Both helpers write the low byte first, as RIFF requires, whatever the host's byte order.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  w += "RIFF";
  // The size counts what follows this field: 4 bytes of "WAVE", 24 of format chunk, 8 of data
  // header, then the samples, 1636 in all.
  u32(36 + dataSize);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  w += "data";
  u32(dataSize);
  w.append(dataSize, '\0');
  return w;
}

// The screen row that shows `name`, or "".
std::string rowOf(const VirtualScreen& s, const std::string& name) {
  // Scans 30 rows, the height of the one session that uses it; the topmost match wins.
  for (int r = 0; r < 30; ++r)
    if (s.row(r).find(name) != std::string::npos) return s.row(r);
  return "";
}

bool rowHas(const VirtualScreen& s, const std::string& name, const std::string& text) {
  return rowOf(s, name).find(text) != std::string::npos;
}

// Compares only the echo, line-input, signal-key and output-processing bits with their state
// before the run. Call it after wait(), when the program has ended.
void expectRestored(const PtySession& s) {
  termios now = s.modeNow();
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG), s.modeBefore().c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_EQ(now.c_oflag & OPOST, s.modeBefore().c_oflag & OPOST);
  EXPECT_FALSE(s.screen().alternate());
  EXPECT_FALSE(s.screen().cursorHidden());
}

// The names sort in the order written, so c.wav is two rows below a.csv, where the cursor starts.
struct Scratch {
  ScratchDir dir;
  Scratch() {
    dir.write("a.csv", "x,y\n1,2\n");
    dir.write("b.md", "# b\n");
    dir.write("c.wav", silentWav());
  }
};

TEST(Interactive, ConvertsFromTheScreenAndQuits) {
  Scratch scratch;
  PtySession s({QUARVEL_BINARY, "."}, scratch.dir.path(), 100, 30);
  ASSERT_TRUE(s.waitForText("c.wav")) << s.screen().text();
  EXPECT_TRUE(rowHas(s.screen(), "a.csv", ">"));
  EXPECT_NE(s.screen().row(0).find("3 files \u00b7 0 selected"), std::string::npos);

  // Two steps down reach c.wav and the space selects it.
  s.send("jj ");
  ASSERT_TRUE(s.waitForText("1 selected")) << s.screen().text();
  EXPECT_TRUE(rowHas(s.screen(), "c.wav", "> \u25cf"));
  EXPECT_TRUE(rowHas(s.screen(), "c.wav", "mp3 >"));
  s.send("lll");
  ASSERT_TRUE(s.waitFor([](const VirtualScreen& v) { return rowHas(v, "c.wav", "< flac >"); })) << s.screen().text();

  s.send("c");
  // A real conversion runs here, so the wait may last 60 seconds; the output file is looked for
  // only once the row says "done".
  ASSERT_TRUE(s.waitFor([](const VirtualScreen& v) { return rowHas(v, "c.wav", "done"); }, std::chrono::seconds(60)))
      << s.screen().text();
  EXPECT_TRUE(std::filesystem::exists(scratch.dir.file("c.flac")));
  EXPECT_TRUE(rowHas(s.screen(), "a.csv", "idle"));
  ASSERT_TRUE(s.waitForText("Convert 1 files [c]")) << "the bottom bar returns to its idle form";

  // The bar is idle by now, so this quits with no conversion in flight.
  s.send("q");
  int status = s.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expectRestored(s);
}

TEST(Interactive, CtrlCQuitsAndSigtermRestores) {
  Scratch scratch;
  {
    PtySession s({QUARVEL_BINARY, "."}, scratch.dir.path(), 80, 24);
    ASSERT_TRUE(s.waitForText("c.wav")) << s.screen().text();
    // This is the byte Ctrl-C sends. It must arrive as a key: if the terminal still turned it into
    // SIGINT, the process would end by the signal and WIFEXITED would be false.
    s.send("\x03");
    int status = s.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectRestored(s);
  }
  {
    PtySession s({QUARVEL_BINARY, "b.md"}, scratch.dir.path(), 80, 24);
    ASSERT_TRUE(s.waitForText("b.md")) << s.screen().text();
    // Outside batch mode the signal is raised again with its default action after the terminal is
    // restored, so the status shows a signal, not an exit code.
    s.signal(SIGTERM);
    int status = s.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    expectRestored(s);
  }
}

TEST(Interactive, RefusesWithoutATerminal) {
  ScratchDir dir;
  std::string out, err;
  EXPECT_EQ(testing_support::runQuarvel({"."}, dir.path(), &out, &err), 1);
  EXPECT_EQ(err, "Error: standard input is not a terminal\n");
  EXPECT_EQ(out, "");
}

}  // namespace
