/*
 * Runs a small program on a pseudo-terminal and checks both what it shows and what state it leaves
 * behind. runShowcase turns the messages it gets into text on the screen, so a test sends keys,
 * waits for that text and then goes on; these waits put the steps in order. The way the process
 * ends carries the rest: its exit status tells how runProgram returned, and a killing signal tells
 * how it died.
 */
#include "term/program.h"

#include "testing/pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace term {
namespace {

using testing_support::PtySession;
using testing_support::VirtualScreen;

// Set by the key r on the loop and polled by the command thread, hence atomic.
std::atomic<bool> g_release{false};

// Recurses until the stack is gone.
int overflowStack(int n) {
  // The volatile frame and the addition after the call keep the compiler from dropping the frame
  // or turning the recursion into a loop.
  volatile char frame[1024];
  frame[0] = static_cast<char>(n);
  if (n == 0) return frame[0];
  return overflowStack(n - 1) + frame[0];
}

// A program that shows what reached it: keys, sizes, a timer and a slow command.
int runShowcase() {
  // The crash cases die on purpose; no core files should be left.
  struct rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  std::vector<std::string> keys;
  WindowSizeMsg size;
  std::string work = "none";
  int ticks = 0;
  // The lambdas use the locals by reference, which holds because runProgram returns only after its
  // last update and view. The Run commands capture nothing of them, since their threads may go on
  // after that.
  Program p{
      .init = [] { return Tick(std::chrono::milliseconds(100), [] { return Msg(std::string("tick")); }); },
      .update =
          [&](const Msg& msg) -> Cmd {
            if (const auto* k = std::any_cast<KeyMsg>(&msg)) {
              keys.push_back(k->key);
              if (k->key == "q") return Quit();
              if (k->key == "x") std::abort();
              // 2^30 frames of at least 1024 bytes need 2^40 bytes, far more than a usual stack
              // has.
              if (k->key == "o") keys.push_back(std::to_string(overflowStack(1 << 30)));
              if (k->key == "O") return Run([] { return Msg(overflowStack(1 << 30)); });
              if (k->key == "r") g_release = true;
              if (k->key == "w") {
                work = "running";
                return Run([] {
                  // Works until r is pressed, or for about 2000 x 10 ms = 20 s, so a failed test
                  // ends too.
                  for (int i = 0; i < 2000 && !g_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  return Msg(std::string("worked"));
                });
              }
            } else if (const auto* s = std::any_cast<WindowSizeMsg>(&msg)) {
              size = *s;
            } else if (const auto* s = std::any_cast<std::string>(&msg)) {
              if (*s == "tick") ++ticks;
              if (*s == "worked") work = "done";
            }
            return {};
          },
      .view =
          [&] {
            std::string joined;
            for (const std::string& k : keys) joined += (joined.empty() ? "" : ",") + k;
            // Row 0 holds the keys, row 1 the size, and row 4 the 203 cells that must be cut.
            return "keys:" + joined + "\nsize:" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                   "\nwork:" + work + "\nticks:" + std::to_string(ticks) + "\n" + std::string(200, 'W') + "END\nlast";
          },
  };
  Expected<RunResult> r = runProgram(p);
  // Status 3 stands for a failed run, 5 for a command left at work.
  if (!r) return 3;
  return r->workLeft ? 5 : 0;
}

void expectRestored(const PtySession& s) {
  termios now = s.modeNow();
  const termios& before = s.modeBefore();
  // Each flag compared here is one that raw mode turns off.
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), before.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_EQ(now.c_iflag & (ICRNL | IXON), before.c_iflag & (ICRNL | IXON));
  EXPECT_EQ(now.c_oflag & OPOST, before.c_oflag & OPOST);
  EXPECT_FALSE(s.screen().alternate());
  EXPECT_FALSE(s.screen().cursorHidden());
  EXPECT_NE(s.output().find("\x1b[?2004l"), std::string::npos);  // bracketed paste off again
  EXPECT_NE(s.output().find("\x1b[?7h"), std::string::npos);     // line wrapping back on
}

TEST(RunProgram, AnswersKeysWhileACommandWorksAndRestoresTheTerminal) {
  g_release = false;
  PtySession s({}, "", 60, 20, runShowcase);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitForText("ticks:1")) << s.screen().text();
  EXPECT_TRUE(s.screen().alternate());
  EXPECT_TRUE(s.screen().cursorHidden());
  EXPECT_EQ(s.screen().row(1), "size:60x20");
  // A line wider than the window is cut, never wrapped onto the next row.
  EXPECT_EQ(s.screen().row(4), std::string(60, 'W'));
  EXPECT_EQ(s.screen().row(5), "last");

  s.send("w");
  ASSERT_TRUE(s.waitForText("work:running"));
  s.send("a");
  s.send("\x1b[A");
  s.send("\x1bOB");
  s.send("\xc3\xa9");
  s.send(" \t\r\x7f\x03");
  ASSERT_TRUE(s.waitForText("keys:w,a,up,down,\u00e9, ,tab,enter,backspace,ctrl+c")) << s.screen().text();
  EXPECT_NE(s.screen().text().find("work:running"), std::string::npos);

  // The keys row grows to 64 cells by the end of this test, past the first width of 60 but within
  // 70.
  s.resize(70, 15);
  ASSERT_TRUE(s.waitForText("size:70x15")) << s.screen().text();
  s.send("r");
  ASSERT_TRUE(s.waitForText("work:done"));
  // A lone escape becomes esc after the wait; its name must show before the next bytes are sent,
  // or this escape could join them.
  s.send("\x1b");
  ASSERT_TRUE(s.waitForText(",r,esc"));
  s.send("\x1bq\x1b[200~hi\x1b[201~");
  ASSERT_TRUE(s.waitForText(",esc,alt+q,[hi]")) << s.screen().text();
  EXPECT_NE(s.screen().text().find("ticks:1"), std::string::npos);  // the one-shot timer fired once

  s.send("q");
  int status = s.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expectRestored(s);
}

TEST(RunProgram, QuitDoesNotWaitForACommandAtWork) {
  g_release = false;
  PtySession s({}, "", 60, 20, runShowcase);
  ASSERT_TRUE(s.waitForText("ticks:1"));
  s.send("w");
  ASSERT_TRUE(s.waitForText("work:running"));
  s.send("q");
  int status = s.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 5) << "the loop ended while the command still worked";
  expectRestored(s);
}

TEST(RunProgram, RestoresTheTerminalOnSignalsAndCrashes) {
  struct Case {
    const char* name;
    int signal;  // sent from outside; 0: the program gets the key `key`
    int diesBy;
    const char* key;
  } cases[] = {{"SIGTERM", SIGTERM, SIGTERM, ""},
               {"SIGHUP", SIGHUP, SIGHUP, ""},
               {"SIGINT", SIGINT, SIGINT, ""},
               {"abort", 0, SIGABRT, "x"},
               {"stack overflow on the loop", 0, SIGSEGV, "o"},
               {"stack overflow in a command", 0, SIGSEGV, "O"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession s({}, "", 60, 20, runShowcase);
    ASSERT_TRUE(s.waitForText("ticks:1"));
    if (c.signal) {
      s.signal(c.signal);
    } else {
      s.send(c.key);
    }
    int status = s.wait();
    // The handler raises the signal again, so the process must be reported as killed, not as
    // exited.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.diesBy);
    expectRestored(s);
  }
}

TEST(RunProgram, RefusesWhenOutputIsNotATerminal) {
  PtySession s({}, "", 60, 20, [] {
    // Standard input stays the terminal, so the check of standard output is the one that fails.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    Expected<RunResult> r = runProgram(Program{});
    return !r && r.error().text() == "standard output is not a terminal" ? 0 : 1;
  });
  int status = s.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(s.output(), "");  // nothing was drawn
}

}  // namespace
}  // namespace term
