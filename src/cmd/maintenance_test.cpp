/*
 * Tests the two maintenance actions at two levels. One test starts the whole program with HOME and
 * PATH pointed into a scratch folder, to see which existing ffmpeg it reports. The others call
 * cmd::installFFmpeg and cmd::selfUpdate directly with a lambda in place of the real work: it
 * feeds in progress values and returns a Status, and the exact text on both streams and the exit
 * status are compared. Temporary files stand in for the two streams.
 */
#include "cmd/maintenance.h"

#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;

// Collects what an action writes to its two streams.
struct Captured {
  Captured() : out(std::tmpfile()), err(std::tmpfile()) {}
  ~Captured() {
    std::fclose(out);
    std::fclose(err);
  }
  static std::string read(std::FILE* f) {
    // The text was written through this same stream; C requires a flush or a reposition before
    // reading it back, and the rewind makes reading start at the first byte.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
  }
  std::FILE* out;
  std::FILE* err;
};

TEST(InstallFFmpegCommand, AlreadyOnTheSearchPathDownloadsNothing) {
  ScratchDir dir;
  std::string fake = testing_support::writeScript(dir.file("bin"), "ffmpeg", "exit 0");
  std::filesystem::create_directories(dir.file("home"));
  std::string out, err;
  // --update beside it is ignored: only the installation runs.
  int status = testing_support::runQuarvelWithEnv({"--install-ffmpeg", "--update"}, dir.path(),
                                                  {{"HOME", dir.file("home")}, {"PATH", dir.file("bin")}}, &out, &err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "ffmpeg is already available at: " + fake + "\n");
  EXPECT_EQ(err, "");
  // Finding an ffmpeg on the search path must not create the .quarvel folder in the home folder.
  EXPECT_FALSE(std::filesystem::exists(dir.file("home/.quarvel")));

  // The cached copy wins over the search path.
  std::string cached = dir.write("home/.quarvel/bin/ffmpeg", "cached");
  status = testing_support::runQuarvelWithEnv({"--install-ffmpeg"}, dir.path(),
                                              {{"HOME", dir.file("home")}, {"PATH", dir.file("bin")}}, &out, &err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "ffmpeg is already available at: " + cached + "\n");
}

TEST(InstallFFmpegCommand, ProgressAndOutcome) {
  ScratchDir dir;
  // HOME and PATH both point at the empty scratch folder, so neither offers an ffmpeg and the
  // action goes on to call the lambda.
  ScopedEnv home("HOME", dir.path());
  ScopedEnv path("PATH", dir.path());
  {
    Captured c;
    int status = cmd::installFFmpeg(c.out, c.err, [](const ffmpeg::DownloadProgressFn& progress) -> Status {
      // 1572864 / 1048576 is 1.5 and 10485760 / 1048576 is 10.0. The value passed twice is also
      // printed twice: repeats are not filtered.
      progress(1572864);
      progress(10485760);
      progress(10485760);
      return {};
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Captured::read(c.out),
              "Downloading ffmpeg...\n\r  Downloaded 1.5 MB\r  Downloaded 10.0 MB\r  Downloaded 10.0 MB\n"
              "  ffmpeg installed successfully!\n");
    EXPECT_EQ(Captured::read(c.err), "");
  }
  {
    Captured c;
    int status = cmd::installFFmpeg(c.out, c.err, [](const ffmpeg::DownloadProgressFn& progress) -> Status {
      progress(0);
      return Error("download failed: HTTP 404");
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Captured::read(c.out), "Downloading ffmpeg...\n\r  Downloaded 0.0 MB");
    // After a failure the progress line on the other stream has no line feed, so the error text
    // brings its own to begin on a fresh line.
    EXPECT_EQ(Captured::read(c.err), "\nError downloading ffmpeg: download failed: HTTP 404\n");
  }
}

TEST(UpdateCommand, PrintsEachLineAndTheFailure) {
  Captured ok;
  EXPECT_EQ(cmd::selfUpdate(ok.out, ok.err,
                            [](const update::ProgressFn& progress) -> Status {
                              // The lines are passed without a line feed; selfUpdate adds it.
                              progress("Checking for updates...");
                              progress("Already up to date (v0.1.6)");
                              return {};
                            }),
            0);
  EXPECT_EQ(Captured::read(ok.out), "Checking for updates...\nAlready up to date (v0.1.6)\n");
  EXPECT_EQ(Captured::read(ok.err), "");

  Captured failed;
  EXPECT_EQ(cmd::selfUpdate(failed.out, failed.err,
                            [](const update::ProgressFn& progress) -> Status {
                              progress("Checking for updates...");
                              return Error("failed to check for updates: GitHub API returned 403");
                            }),
            1);
  EXPECT_EQ(Captured::read(failed.out), "Checking for updates...\n");
  EXPECT_EQ(Captured::read(failed.err), "Update failed: failed to check for updates: GitHub API returned 403\n");
}

}  // namespace
