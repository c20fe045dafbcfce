#include "converter/media/media.h"

#include "base/files.h"
#include "process/process.h"
#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

namespace converter {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;

std::string lines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += s + "\n";
  return out;
}

TEST(BuildFFmpegArgs, EveryTarget) {
  struct Case {
    std::string target;
    std::vector<std::string> options;
  } cases[] = {
      {"mp4", {"-codec:v", "libx264", "-preset", "medium", "-crf", "23", "-codec:a", "aac", "-b:a", "192k"}},
      {"mkv", {"-codec:v", "libx264", "-preset", "medium", "-crf", "23", "-codec:a", "aac", "-b:a", "192k"}},
      {"mov", {"-codec:v", "libx264", "-preset", "medium", "-crf", "23", "-codec:a", "aac", "-b:a", "192k"}},
      {"webm", {"-codec:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-codec:a", "libvorbis"}},
      {"avi", {"-codec:v", "mpeg4", "-q:v", "5", "-codec:a", "libmp3lame", "-q:a", "4"}},
      {"mp3", {"-codec:a", "libmp3lame", "-q:a", "2"}},
      {"aac", {"-codec:a", "aac", "-b:a", "192k"}},
      {"m4a", {"-codec:a", "aac", "-b:a", "192k"}},
      {"ogg", {"-codec:a", "libvorbis", "-q:a", "6"}},
      {"wav", {"-codec:a", "pcm_s16le"}},
      {"flac", {"-codec:a", "flac"}},
      {"opus", {"-codec:a", "libopus", "-b:a", "128k"}},
      {"gif", {}},
      {"MP4", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want{"-y", "-i", "in/a b.x"};
    want.insert(want.end(), c.options.begin(), c.options.end());
    want.push_back("out/a b." + c.target);
    EXPECT_EQ(buildFFmpegArgs("in/a b.x", "out/a b." + c.target, c.target), want) << c.target;
  }
}

TEST(BuildFFmpegArgs, NamesThatLookLikeOptionsOrProtocolsGetADotSlash) {
  EXPECT_EQ(buildFFmpegArgs("-y.mov", "-y.mp3", "mp3"),
            (std::vector<std::string>{"-y", "-i", "./-y.mov", "-codec:a", "libmp3lame", "-q:a", "2", "./-y.mp3"}));
  EXPECT_EQ(buildFFmpegArgs("concat:a|b.mp4", "/out/concat:a|b.wav", "wav"),
            (std::vector<std::string>{"-y", "-i", "./concat:a|b.mp4", "-codec:a", "pcm_s16le", "/out/concat:a|b.wav"}));
  EXPECT_EQ(buildFFmpegArgs("-filter_script:v x.mp4", "pipe:1.mp3", "gif"),
            (std::vector<std::string>{"-y", "-i", "./-filter_script:v x.mp4", "./pipe:1.mp3"}));
}

class MediaTest : public ::testing::Test {
 protected:
  std::string bin() const { return scratch.path() + "/bin"; }
  ScratchDir scratch;
  ScopedEnv home{"HOME", scratch.path() + "/home"};
  ScopedEnv path{"PATH", bin()};
};

TEST_F(MediaTest, FakeFFmpegReceivesExactlyTheList) {
  std::string log = scratch.file("args");
  testing_support::writeScript(bin(), "ffmpeg", testing_support::recordArgs(log));
  ASSERT_TRUE(convertMedia("clip.mov", "out/clip.mp4", "mp4"));
  EXPECT_EQ(testing_support::readFile(log),
            lines({"-y", "-i", "clip.mov", "-codec:v", "libx264", "-preset", "medium", "-crf", "23", "-codec:a", "aac",
                   "-b:a", "192k", "out/clip.mp4"}));
  ASSERT_TRUE(convertMedia("song.flac", "song.opus", "opus"));
  EXPECT_EQ(testing_support::readFile(log), lines({"-y", "-i", "song.flac", "-codec:a", "libopus", "-b:a", "128k", "song.opus"}));
  ASSERT_TRUE(convertMedia("clip.mp4", "clip.gif", "gif"));
  EXPECT_EQ(testing_support::readFile(log), lines({"-y", "-i", "clip.mp4", "clip.gif"}));
}

TEST_F(MediaTest, FailingFFmpegCarriesItsOutput) {
  testing_support::writeScript(bin(), "ffmpeg", "echo 'clip.mov: Invalid data found when processing input'; exit 1");
  Status s = convertMedia("clip.mov", "clip.mp4", "mp4");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "ffmpeg error: exit status 1\nclip.mov: Invalid data found when processing input\n");
}

TEST_F(MediaTest, WithoutFFmpegNothingIsWritten) {
  std::string out = scratch.file("song.wav");
  Status s = convertMedia(scratch.file("song.mp3"), out, "wav");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "ffmpeg is required for wav conversion — run `quarvel --install-ffmpeg` to install it");
  EXPECT_FALSE(files::exists(out));
}

// Debian's ffmpeg, on inputs made by its own test sources.
class RealFFmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(process::lookPath("ffmpeg", std::string("/usr/bin"))) << "ffmpeg is not installed (scripts/deps)";
  }
  void make(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    process::Result r = process::run({"/usr/bin/ffmpeg", all});
    ASSERT_TRUE(r.status) << r.output;
  }
  static std::string head(const std::string& path, size_t n) { return testing_support::readFile(path).substr(0, n); }

  ScratchDir scratch;
  ScopedEnv home{"HOME", scratch.path() + "/home"};
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
};

TEST_F(RealFFmpegTest, AudioConversions) {
  std::string wav = scratch.file("tone.wav");
  make({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", wav});
  // An existing output is overwritten without a question.
  std::string mp3 = scratch.write("tone.mp3", "old content");
  ASSERT_TRUE(convertMedia(wav, mp3, "mp3"));
  std::string data = testing_support::readFile(mp3);
  EXPECT_TRUE(data.starts_with("ID3") || (static_cast<unsigned char>(data[0]) == 0xff)) << data.substr(0, 8);
  ASSERT_TRUE(convertMedia(mp3, scratch.file("tone.flac"), "flac"));
  EXPECT_EQ(head(scratch.file("tone.flac"), 4), "fLaC");
  ASSERT_TRUE(convertMedia(scratch.file("tone.flac"), scratch.file("tone.opus"), "opus"));
  EXPECT_EQ(head(scratch.file("tone.opus"), 4), "OggS");
  ASSERT_TRUE(convertMedia(scratch.file("tone.opus"), scratch.file("back.wav"), "wav"));
  EXPECT_EQ(head(scratch.file("back.wav"), 4), "RIFF");

  Status bad = convertMedia(scratch.write("junk.mp3", "not audio at all"), scratch.file("junk.wav"), "wav");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("ffmpeg error: exit status 1\n")) << bad.error().text();
  EXPECT_GT(bad.error().text().size(), std::string("ffmpeg error: exit status 1\n").size());
}

TEST_F(RealFFmpegTest, VideoConversions) {
  std::string src = scratch.file("clip.mkv");
  make({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.3", "-f", "lavfi", "-i",
        "sine=duration=0.3", "-shortest", "-c:v", "ffv1", "-c:a", "pcm_s16le", src});
  ASSERT_TRUE(convertMedia(src, scratch.file("clip.mp4"), "mp4"));
  EXPECT_EQ(head(scratch.file("clip.mp4"), 12).substr(4, 4), "ftyp");
  ASSERT_TRUE(convertMedia(scratch.file("clip.mp4"), scratch.file("clip.gif"), "gif"));
  EXPECT_EQ(head(scratch.file("clip.gif"), 3), "GIF");
  ASSERT_TRUE(convertMedia(scratch.file("clip.mp4"), scratch.file("clip.mp3"), "mp3"));
  EXPECT_FALSE(testing_support::readFile(scratch.file("clip.mp3")).empty());
}

}  // namespace
}  // namespace converter
