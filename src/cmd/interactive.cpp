#include "cmd/actions.h"

#include "base/teardown.h"
#include "cmd/interrupts.h"
#include "cmd/say.h"
#include "term/program.h"
#include "term/style.h"
#include "theme/theme.h"
#include "tui/model.h"
#include "tui/views.h"
#include "term/stream_text.h"

#include <fmt/format.h>

#include <signal.h>

#include <cstdlib>

namespace cmd {

int runInteractive(const std::vector<std::string>& paths, const std::string& outputDir, bool recursive,
                   const ScreenSettings& settings, std::FILE* err) {
  tui::Model model = tui::New(paths, outputDir, recursive);
  model.jobs = settings.jobs;
  model.settingsFor = [settings](const std::string& target) {
    return converter::overlay(settings.file.forTarget(target), settings.commandLine);
  };
  // The settings file's default targets replace the catalogue's proposals.
  for (tui::fileEntry& entry : model.files) {
    auto chosen = settings.file.defaultTargets.find(entry.ext);
    if (chosen == settings.file.defaultTargets.end()) continue;
    for (size_t i = 0; i < entry.formats.size(); ++i) {
      if (entry.formats[i] != chosen->second) continue;
      entry.targetFormat = chosen->second;
      entry.formatIdx = static_cast<int>(i);
    }
  }
  // The colours the terminal shows; the light page unless it says its background is dark.
  const term::ColorDepth depth =
      term::colorDepthOf(std::getenv("NO_COLOR"), std::getenv("TERM"), std::getenv("COLORTERM"));
  theme::use(theme::Look{depth, false});
  term::Program program{
      .init = [&] { return tui::Init(model); },
      .update = [&](const term::Msg& msg) { return tui::Update(model, msg); },
      .view = [&] { return tui::View(model); },
  };
  if (depth != term::ColorDepth::none) {
    program.background = [depth](std::optional<term::Color> background) {
      if (background && theme::isDark(*background)) theme::use(theme::Look{depth, true});
    };
  }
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
  if (result->workLeft || tui::runInProgress(model)) {
    // The run's threads are still working; the process must not tear down
    // what they still use.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace cmd
