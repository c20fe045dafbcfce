// The screen's runs with the real converter: outputs of one session never
// meet, and an output made earlier in the session is replaced only by the
// same input.
#include "tui/model.h"

#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::ScratchDir;

// Runs every conversion command to its end, as the framework would.
void runToEnd(tui::Model& m, term::Cmd cmd) {
  while (cmd && cmd.kind == term::Cmd::Kind::Run) cmd = tui::Update(m, cmd.produce());
}

void selectOnlyWithTarget(tui::Model& m, const std::string& name, const std::string& target) {
  for (tui::fileEntry& e : m.files) {
    e.selected = e.name == name;
    if (!e.selected) continue;
    for (size_t i = 0; i < e.formats.size(); ++i) {
      if (e.formats[i] == target) {
        e.formatIdx = static_cast<int>(i);
        e.targetFormat = target;
      }
    }
    ASSERT_EQ(e.targetFormat, target);
    e.status = "idle";
  }
}

TEST(SessionOutputs, LaterRunsKeepToTheirOwnOutputs) {
  ScratchDir dir;
  dir.write("a.csv", "k\ncsv\n");
  dir.write("a.json", "[{\"k\": \"json\"}]");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::vector<std::string> paths{"."};
  tui::Model m = tui::New(paths, "");

  selectOnlyWithTarget(m, "a.csv", "yaml");
  runToEnd(m, tui::startConversion(m));
  // The refresh now lists a.yaml; a.json's run must not take it.
  tui::checkForNewFiles(m);
  selectOnlyWithTarget(m, "a.json", "yaml");
  runToEnd(m, tui::startConversion(m));
  // a.csv converted again replaces its own output, although it is listed.
  ASSERT_EQ(::unlink("a.csv"), 0);
  dir.write("a.csv", "k\nagain\n");
  selectOnlyWithTarget(m, "a.csv", "yaml");
  runToEnd(m, tui::startConversion(m));
  std::vector<std::string> outputs;
  for (const tui::fileEntry& e : m.files) outputs.push_back(e.name + ":" + e.status + ":" + e.outputPath);
  ASSERT_EQ(chdir(cwd), 0);

  EXPECT_EQ(outputs, (std::vector<std::string>{"a.csv:done:a.yaml", "a.json:done:a_converted.yaml", "a.yaml:idle:"}));
  EXPECT_EQ(dir.read("a.yaml"), "- k: again\n");
  EXPECT_EQ(dir.read("a_converted.yaml"), "- k: json\n");
}

TEST(SessionOutputs, TheListHoldsOnlyRegularFiles) {
  ScratchDir dir;
  dir.write("folder/good.csv", "k\nv\n");
  dir.write("real.json", "{}");
  ASSERT_EQ(::mkfifo(dir.file("folder/pipe.csv").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("folder/zero.txt").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("real.json").c_str(), dir.file("folder/link.json").c_str()), 0);
  std::vector<std::string> paths{dir.file("folder"), dir.file("folder/pipe.csv"), dir.file("folder/zero.txt")};
  std::vector<std::string> names;
  for (const tui::fileEntry& e : tui::buildFileList(paths)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"good.csv", "link.json"}));
}

}  // namespace
