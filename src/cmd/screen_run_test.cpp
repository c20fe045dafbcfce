// The screen's runs end to end on a pseudo-terminal: several files at once
// (-j), the percentage and time left of a long video, output paths on the
// finished rows, a file deleted while listed, `p` with no program to open
// files, and `i`. ffmpeg is a fake that reports its progress slowly.
#include "testing/fake_program.h"
#include "testing/pty.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using testing_support::PtySession;
using testing_support::ScratchDir;
using testing_support::VirtualScreen;

std::string rowOf(const VirtualScreen& s, const std::string& name) {
  const std::string text = s.text();
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string row = text.substr(at, end - at);
    if (row.find(name) != std::string::npos) return row;
    at = end + 1;
  }
  return "";
}

bool rowHas(const VirtualScreen& s, const std::string& name, const std::string& text) {
  return rowOf(s, name).find(text) != std::string::npos;
}

// A folder of inputs and a bin folder of fake programs; the screen runs with
// only that bin folder and the system's on its search path, and a home of its own.
struct Screen {
  ScratchDir dir;
  std::string bin() const { return dir.file("bin"); }
  std::string work() const { return dir.file("work"); }

  Screen() {
    std::filesystem::create_directories(work());
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(dir.file("home"));
  }
  std::vector<std::string> argv(std::vector<std::string> args, bool systemPath = true) const {
    std::vector<std::string> out{"/usr/bin/env", "PATH=" + bin() + (systemPath ? ":/usr/bin:/bin" : ""),
                                 "HOME=" + dir.file("home"), QUARVEL_BINARY};
    for (std::string& a : args) out.push_back(std::move(a));
    return out;
  }
};

// An ffmpeg that says how far it is every 0.3 s through a 30-second input,
// waits for `gate` (when given) after the first report, then writes its output.
std::string slowFFmpeg(const std::string& gate = "") {
  std::string wait = gate.empty() ? "" : "n=0; while [ ! -e '" + gate + "' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n";
  return "for last; do :; done\n"
         "echo 'out_time_us=3000000' >&3\n" +
         wait +
         "for t in 6 9 12 15 18 21 24 27; do sleep 0.3; echo \"out_time_us=${t}000000\" >&3; done\n"
         "echo 'progress=end' >&3\n"
         "printf video > \"$last\"\n";
}

TEST(ScreenRun, ALongVideoShowsItsPercentageAndTheTimeLeft) {
  Screen s;
  testing_support::writeScript(s.bin(), "ffprobe", "echo 30.000000");
  const std::string gate = s.dir.file("go");
  testing_support::writeScript(s.bin(), "ffmpeg", slowFFmpeg(gate));
  s.dir.write("work/clip.mp4", "not really a video");
  PtySession pty(s.argv({"clip.mp4"}), s.work(), 120, 30);
  ASSERT_TRUE(pty.waitForText("clip.mp4")) << pty.screen().text();
  pty.send(" c");
  // A tenth of the way: the row's percentage, the title's count, time and estimate.
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) { return rowHas(v, "clip.mp4", "converting 10%"); }))
      << pty.screen().text();
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) { return v.row(0).find(" left") != std::string::npos; }))
      << pty.screen().text();
  EXPECT_NE(pty.screen().row(0).find("1 files \u00b7 converting 0/1 \u00b7 "), std::string::npos) << pty.screen().row(0);
  s.dir.write("go", "");
  // Further on: a percentage past the first report (whichever redraw catches it).
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) {
    const std::string row = rowOf(v, "clip.mp4");
    const size_t at = row.find("converting ");
    if (at == std::string::npos) return false;
    const int percent = std::atoi(row.c_str() + at + 11);
    return percent > 10 && percent < 100;
  })) << pty.screen().text();
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) { return rowHas(v, "clip.mp4", "done"); })) << pty.screen().text();
  EXPECT_TRUE(rowHas(pty.screen(), "clip.mp4", "\u2192 clip.webm")) << pty.screen().text();
  EXPECT_EQ(s.dir.read("work/clip.webm"), "video");
  EXPECT_NE(pty.screen().row(0).find(" files \u00b7 1 selected"), std::string::npos) << pty.screen().row(0);
  pty.send("q");
  int status = pty.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two videos, whose ffmpeg waits at a gate: with -j 8 both run at once
// (each takes four of the slots); with -j 4 the second waits for the first.
TEST(ScreenRun, JobsAreHonoured) {
  for (const char* jobs : {"8", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    Screen s;
    testing_support::writeScript(s.bin(), "ffprobe", "echo 30.000000");
    const std::string gate = s.dir.file("go");
    testing_support::writeScript(s.bin(), "ffmpeg", slowFFmpeg(gate));
    s.dir.write("work/a.mp4", "a");
    s.dir.write("work/b.mp4", "b");
    PtySession pty(s.argv({"-j", jobs, "."}), s.work(), 120, 30);
    ASSERT_TRUE(pty.waitForText("b.mp4")) << pty.screen().text();
    pty.send("ac");
    ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) { return rowHas(v, "a.mp4", "converting 10%"); }))
        << pty.screen().text();
    if (std::string(jobs) == "8") {
      ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) { return rowHas(v, "b.mp4", "converting 10%"); }))
          << pty.screen().text();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      pty.waitFor([](const VirtualScreen&) { return false; }, std::chrono::milliseconds(100));
      EXPECT_TRUE(rowHas(pty.screen(), "b.mp4", "waiting")) << pty.screen().text();
    }
    s.dir.write("go", "");
    ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) { return rowHas(v, "a.mp4", "done") && rowHas(v, "b.mp4", "done"); }))
        << pty.screen().text();
    pty.send("q");
    EXPECT_EQ(pty.wait(), 0);
  }
}

TEST(ScreenRun, FinishedRowsSayWhereTheirOutputWent) {
  Screen s;
  s.dir.write("work/app.ini", "[main]\nname = a\n");
  s.dir.write("work/app.properties", "name=b\n");
  s.dir.write("work/app.toml", "name = \"c\"\n");
  // Three inputs, one name: outputs in list order whichever ends first.
  PtySession pty(s.argv({"-j", "3", "-d", "out", "."}), s.work(), 120, 30);
  ASSERT_TRUE(pty.waitForText("app.toml")) << pty.screen().text();
  pty.send("ac");
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) {
    return rowHas(v, "app.ini", "done") && rowHas(v, "app.properties", "done") && rowHas(v, "app.toml", "done");
  })) << pty.screen().text();
  EXPECT_TRUE(rowHas(pty.screen(), "app.ini", "app.ini \u2192 out/app.json ")) << pty.screen().text();
  EXPECT_TRUE(rowHas(pty.screen(), "app.properties", "app.properties \u2192 out/app_converted.json ")) << pty.screen().text();
  EXPECT_TRUE(rowHas(pty.screen(), "app.toml", "app.toml \u2192 out/app_converted_2.json ")) << pty.screen().text();
  EXPECT_EQ(s.dir.read("work/out/app_converted_2.json"), "{\n  \"name\": \"c\"\n}\n");
  pty.send("q");
  EXPECT_EQ(pty.wait(), 0);
}

TEST(ScreenRun, ADeletedFileLeavesTheList) {
  Screen s;
  s.dir.write("work/a.csv", "x\n1\n");
  s.dir.write("work/b.csv", "x\n2\n");
  PtySession pty(s.argv({"."}), s.work(), 100, 24);
  ASSERT_TRUE(pty.waitForText("b.csv")) << pty.screen().text();
  ASSERT_EQ(::unlink(s.dir.file("work/b.csv").c_str()), 0);
  pty.send("f");
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) {
    return v.row(0).find("1 files") != std::string::npos && rowOf(v, "b.csv").empty() && !rowOf(v, "a.csv").empty();
  })) << pty.screen().text();
  pty.send("q");
  EXPECT_EQ(pty.wait(), 0);
}

TEST(ScreenRun, PreviewWithoutAProgramToOpenFilesSaysSo) {
  Screen s;
  s.dir.write("work/a.csv", "x\n1\n");
  PtySession pty(s.argv({"a.csv"}, false), s.work(), 100, 24);
  ASSERT_TRUE(pty.waitForText("a.csv")) << pty.screen().text();
  pty.send("p");
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) {
    return v.row(23).find("no program to open files: install xdg-utils") != std::string::npos;
  })) << pty.screen().text();
  pty.send("j");  // the next key ends the notice
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) { return v.row(23).find("no program") == std::string::npos; }))
      << pty.screen().text();
  pty.send("q");
  EXPECT_EQ(pty.wait(), 0);
}

TEST(ScreenRun, NothingIsDrawnWhileNothingChanges) {
  Screen s;
  s.dir.write("work/a.csv", "x\n1\n");
  PtySession pty(s.argv({"."}), s.work(), 100, 24);
  ASSERT_TRUE(pty.waitForText("a.csv")) << pty.screen().text();
  pty.waitFor([](const VirtualScreen&) { return false; }, std::chrono::milliseconds(300));
  const size_t drawn = pty.output().size();
  // Past the refresh timer (every 2 s): it finds nothing new, so no byte is written.
  pty.waitFor([](const VirtualScreen&) { return false; }, std::chrono::milliseconds(2600));
  EXPECT_EQ(pty.output().size(), drawn);
  pty.send("q");
  EXPECT_EQ(pty.wait(), 0);
}

TEST(ScreenRun, InfoTellsFactsOfTheFileUnderTheCursor) {
  Screen s;
  s.dir.write("work/a.csv", "x,y\n1,2\n3,4\n");
  s.dir.write("work/b.json", "{\"name\": 1, \"list\": [1, 2]}");
  PtySession pty(s.argv({"."}), s.work(), 100, 24);
  ASSERT_TRUE(pty.waitForText("b.json")) << pty.screen().text();
  pty.send("i");
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) {
    return v.row(23).find("a.csv: a header of 2 columns and 2 rows") != std::string::npos;
  })) << pty.screen().text();
  pty.send("ji");
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) {
    return v.row(23).find("b.json: an object of 2 keys: name, list") != std::string::npos;
  })) << pty.screen().text();
  pty.send("q");
  EXPECT_EQ(pty.wait(), 0);
}

TEST(ScreenRun, QuittingDuringARunEndsEveryJobAndLeavesNoTemporaryFile) {
  Screen s;
  testing_support::writeScript(s.bin(), "ffprobe", "echo 30.000000");
  // Each ffmpeg writes into its (hidden) output and then waits for good.
  testing_support::writeScript(s.bin(), "ffmpeg",
                               "for last; do :; done\necho $$ >> '" + s.dir.file("pids") +
                                   "'\nprintf part > \"$last\"\necho 'out_time_us=3000000' >&3\nexec sleep 600");
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) s.dir.write(std::string("work/") + name, "v");
  PtySession pty(s.argv({"-j", "12", "."}), s.work(), 120, 30);
  ASSERT_TRUE(pty.waitForText("c.mp4")) << pty.screen().text();
  pty.send("ac");
  ASSERT_TRUE(pty.waitFor([](const VirtualScreen& v) {
    return rowHas(v, "a.mp4", "converting 10%") && rowHas(v, "b.mp4", "converting 10%") &&
           rowHas(v, "c.mp4", "converting 10%");
  })) << pty.screen().text();
  pty.send("q");
  int status = pty.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string pids = s.dir.read("pids");
  int count = 0;
  for (size_t at = 0; at < pids.size();) {
    size_t end = pids.find('\n', at);
    if (end == std::string::npos) end = pids.size();
    const int pid = std::atoi(pids.substr(at, end - at).c_str());
    if (pid > 0) {
      ++count;
      EXPECT_TRUE(testing_support::processEnded(pid)) << pid;
    }
    at = end + 1;
  }
  EXPECT_EQ(count, 3);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(s.work())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
}

}  // namespace
