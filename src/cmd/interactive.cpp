#include "cmd/actions.h"

#include "base/teardown.h"
#include "cmd/interrupts.h"
#include "cmd/say.h"
#include "term/program.h"
#include "tui/model.h"
#include "tui/views.h"
#include "term/stream_text.h"

#include <fmt/format.h>

#include <signal.h>

#include <cstdlib>

namespace cmd {

int runInteractive(const std::vector<std::string>& paths, const std::string& outputDir, bool recursive,
                   std::FILE* err) {
  tui::Model model = tui::New(paths, outputDir, recursive);
  term::Program program{
      .init = [&] { return tui::Init(model); },
      .update = [&](const term::Msg& msg) { return tui::Update(model, msg); },
      .view = [&] { return tui::View(model); },
  };
  Expected<term::RunResult> result = term::runProgram(program);
  // A terminal that went away ends the run as its hang-up does.
  if (result && result->terminalLost) endAsSignal(SIGHUP);
  // The terminal is back; a conversion in flight is not waited for, but the
  // programs it started are ended and its temporary files removed.
  teardown::shutdown();
  if (!result) {
    sayErr(err, fmt::format("Error: {}\n", term::forStream(err, result.error().text())));
    return 1;
  }
  if (result->workLeft) {
    // The conversion's thread is still running; the process must not tear
    // down what that thread still uses.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace cmd
