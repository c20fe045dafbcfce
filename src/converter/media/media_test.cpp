/*
 * Checks the media family at two levels: the ffmpeg argument list as plain data, and whole
 * conversions run as a child process. The list tests compare complete vectors, so the order of
 * options counts as much as their presence. Whole conversions go first through shell scripts
 * standing in for ffmpeg and ffprobe, which expose the arguments, the progress pipe and the error
 * text, and then through the ffmpeg in /usr/bin, whose outputs are probed or matched by their
 * leading bytes. The fixtures set HOME and PATH per test, and PATH decides which of the two
 * programs a conversion finds.
 */
#include "converter/media/media.h"

#include "base/files.h"
#include "process/process.h"
#include "testing/fake_program.h"
#include "testing/hostile.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace converter {
namespace {

using testing_support::maskTemporaries;
using testing_support::ScopedEnv;
using testing_support::temporaryOf;
using testing_support::ScratchDir;

// What every run of ffmpeg begins with.
const std::vector<std::string> kQuiet{"-hide_banner", "-nostdin", "-loglevel", "level+warning", "-y", "-i"};

// kQuiet ends with "-i", so the first item of `rest` has to be the input; the target's options and
// the output follow it.
std::vector<std::string> quiet(std::initializer_list<std::string> rest) {
  std::vector<std::string> all = kQuiet;
  all.insert(all.end(), rest);
  return all;
}

// Ends each item with a newline, the last one too, which is the form the fake ffmpeg's argument
// log is compared in.
std::string lines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += s + "\n";
  return out;
}

// Writes the expected options out by hand instead of reading them from the format table, so a
// change to a table row has to be repeated here. "MP4" is there because targets are looked up
// exactly: in upper case it finds no row and gets neither options nor "-vn".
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
  // These two sets mirror the table's sound-only and cover columns. A new sound-only target
  // belongs in `audio`, and in `cover` as well if its row holds a cover picture.
  const std::set<std::string> audio{"mp3", "aac", "m4a", "ogg", "wav", "flac", "opus"};
  const std::set<std::string> cover{"mp3", "m4a", "flac"};
  for (const Case& c : cases) {
    // The same options for a source of unknown kind, an audio and a video
    // source, except for a sound-only target: a video source gives up its
    // picture, another keeps its cover picture as one where the target
    // holds a cover, and leaves it out where it does not.
    for (std::string source : {"in/a b.x", "in/a b.flac", "in/a b.MP4"}) {
      std::vector<std::string> want = quiet({source});
      if (audio.count(c.target)) {
        // The source's extension is matched whatever its case, unlike the target's name, so "a
        // b.MP4" counts as a video. "a b.x" has no row and is therefore no picture source: for m4a
        // it takes the cover branch, just as the flac source does.
        if (source.ends_with("MP4") || !cover.count(c.target)) {
          want.push_back("-vn");
        } else {
          want.insert(want.end(), {"-codec:v", "copy", "-disposition:v", "attached_pic"});
        }
      }
      // The picture arguments come before the target's own options. For the mp4 source and the wav
      // target the list ends "-vn", "-codec:a", "pcm_s16le", output.
      want.insert(want.end(), c.options.begin(), c.options.end());
      want.push_back("out/a b." + c.target);
      EXPECT_EQ(buildFFmpegArgs(source, "out/a b." + c.target, c.target), want) << c.target << " " << source;
    }
  }
}

// An mp3 with a cover picture, through the real ffmpeg: the targets that
// hold a cover keep it as one (m4a used to fail making an H.264 stream of
// it), the others never gain a video stream (ogg used to get Theora) and
// say what they left out.
TEST(MediaCovers, KeptAsACoverOrLeftOutWithAWordNeverAVideoStream) {
  ASSERT_TRUE(process::lookPath("ffmpeg", std::string("/usr/bin"))) << "ffmpeg is not installed (scripts/deps)";
  ScratchDir dir;
  ScopedEnv home{"HOME", dir.path() + "/home"};
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  // Gives an empty string on success and ffmpeg's messages on failure, so that comparing with ""
  // prints the reason when a step breaks.
  auto ffmpegRun = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
    process::Result r = process::run(process::Command{"/usr/bin/ffmpeg", args});
    return r.status ? std::string() : r.messages();
  };
  ASSERT_EQ(ffmpegRun({"-f", "lavfi", "-i", "color=red:size=32x32", "-frames:v", "1", dir.file("red.jpg")}), "");
  // Takes the sound from the first input and the JPEG from the second. The attached_pic
  // disposition is what marks the picture as a cover rather than an ordinary video stream.
  ASSERT_EQ(ffmpegRun({"-f", "lavfi", "-i", "sine=duration=0.5", "-i", dir.file("red.jpg"), "-map", "0:a", "-map", "1:v",
                       "-codec:a", "libmp3lame", "-codec:v", "copy", "-disposition:v", "attached_pic",
                       dir.file("cover.mp3")}),
            "");
  // Prints one line per stream: its type, then 1 if it is an attached picture. "video,1" is thus a
  // cover and "video,0" would be a real video stream.
  auto streams = [](const std::string& file) {
    process::Result r = process::run(process::Command{
        "/usr/bin/ffprobe",
        {"-v", "error", "-show_entries", "stream=codec_type:stream_disposition=attached_pic", "-of", "csv=p=0", file}});
    return r.output;
  };
  // Confirms that the source really carries a cover before anything is concluded from what the
  // targets keep or drop.
  ASSERT_EQ(streams(dir.file("cover.mp3")), "audio,0\nvideo,1\n");
  struct Case {
    std::string target, streams, warning;
  } cases[] = {
      {"m4a", "audio,0\nvideo,1\n", ""},
      {"flac", "audio,0\nvideo,1\n", ""},
      {"mp3", "audio,0\nvideo,1\n", ""},
      {"ogg", "audio,0\n", "cover picture left out: OGG holds none"},
      {"wav", "audio,0\n", "cover picture left out: WAV holds none"},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file("out." + c.target);
    const Conversion job = conversionOf(dir.file("cover.mp3"), out, c.target);
    Status converted = convertMedia(job);
    ASSERT_TRUE(converted) << c.target << ": " << converted.error().text();
    EXPECT_EQ(streams(out), c.streams) << c.target;
    // The whole list is compared, so a target that keeps the cover must warn of nothing, and one
    // that drops it must warn exactly once, with its name in upper case.
    EXPECT_EQ(job.warnings->list(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.target;
  }
}

// Batch mode gives ffmpeg's conversions several processors: the sources of
// this family, and no others (a GIF source is an image).
TEST(BuildFFmpegArgs, TheFamilySaysWhichSourcesRunFFmpeg) {
  for (const char* ext : {"mp3", "wma", "opus", "mp4", "m4v", "flv"}) EXPECT_TRUE(convertsThroughFFmpeg(ext)) << ext;
  // "gif" has a row, but as a target only. The empty extension needs its own check in the lookup,
  // because the unused name slots of a row are empty strings and would match it. "MP4" fails as
  // the caller is expected to pass lower case.
  for (const char* ext : {"gif", "png", "csv", "ttf", "", "MP4"}) EXPECT_FALSE(convertsThroughFFmpeg(ext)) << ext;
}

TEST(BuildFFmpegArgs, NamesThatLookLikeOptionsOrProtocolsGetADotSlash) {
  EXPECT_EQ(buildFFmpegArgs("-y.mov", "-y.mp3", "mp3"),
            quiet({"./-y.mov", "-vn", "-codec:a", "libmp3lame", "-q:a", "2", "./-y.mp3"}));
  // The input is relative and could be read as a protocol, so it gains "./"; the output starts
  // with "/" and passes unchanged although it contains the same text.
  EXPECT_EQ(buildFFmpegArgs("concat:a|b.mp4", "/out/concat:a|b.wav", "wav"),
            quiet({"./concat:a|b.mp4", "-vn", "-codec:a", "pcm_s16le", "/out/concat:a|b.wav"}));
  // gif is not a sound-only target and its row has no options, so nothing stands between the two
  // paths, even with an output named like an mp3.
  EXPECT_EQ(buildFFmpegArgs("-filter_script:v x.mp4", "pipe:1.mp3", "gif"),
            quiet({"./-filter_script:v x.mp4", "./pipe:1.mp3"}));
}

// Runs conversions with PATH reduced to one scratch folder, so a test sees just the programs it
// writes there itself.
class MediaTest : public ::testing::Test {
 protected:
  std::string bin() const { return scratch.path() + "/bin"; }
  // Must stay declared ahead of `home` and `path`: members are initialised in declaration order,
  // and both of those build their values from it.
  ScratchDir scratch;
  ScopedEnv home{"HOME", scratch.path() + "/home"};
  ScopedEnv path{"PATH", bin()};
};

// The inputs named here need not exist, since the script records its arguments without reading
// them. The random part of the temporary name is masked on the logged side to match what
// temporaryOf gives.
TEST_F(MediaTest, FakeFFmpegReceivesExactlyTheList) {
  // The output argument is a hidden name beside the output, with its extension.
  std::string log = scratch.file("args");
  testing_support::writeScript(bin(), "ffmpeg", testing_support::recordArgs(log));
  const std::string out = scratch.file("out/clip.mp4");
  // The temporary file is created beside the output, so the output's folder has to exist before
  // the conversion starts.
  ASSERT_TRUE(files::makeDirs(scratch.file("out")));
  ASSERT_TRUE(convertMedia(conversionOf("clip.mov", out, "mp4")));
  EXPECT_EQ(maskTemporaries(testing_support::readFile(log)),
            lines(quiet({"clip.mov", "-codec:v", "libx264", "-preset", "medium", "-crf", "23", "-codec:a", "aac",
                         "-b:a", "192k", temporaryOf(out)})));
  // opus holds no cover, so this run also asks whether the source has one. No ffprobe exists in
  // this PATH, and the conversion must succeed all the same.
  ASSERT_TRUE(convertMedia(conversionOf("song.flac", scratch.file("song.opus"), "opus")));
  EXPECT_EQ(maskTemporaries(testing_support::readFile(log)),
            lines(quiet({"song.flac", "-vn", "-codec:a", "libopus", "-b:a", "128k", temporaryOf(scratch.file("song.opus"))})));
  ASSERT_TRUE(convertMedia(conversionOf("clip.mp4", scratch.file("clip.gif"), "gif")));
  EXPECT_EQ(maskTemporaries(testing_support::readFile(log)), lines(quiet({"clip.mp4", temporaryOf(scratch.file("clip.gif"))})));
}

TEST_F(MediaTest, ProgressComesFromAPipeOfItsOwn) {
  std::string log = scratch.file("args");
  const std::string mp3 = scratch.file("song.mp3");
  // A duration of 8 seconds is the divisor for the reports below: 2000000 microseconds give 0.25
  // and 6000000 give 0.75. The "N/A" time and the frame count report nothing, "chatter" goes to
  // standard output instead of descriptor 3, and "progress=end" gives the final 1.
  testing_support::writeScript(bin(), "ffprobe", "echo 8.000000");
  testing_support::writeScript(
      bin(), "ffmpeg",
      testing_support::recordArgs(log, "echo 'frame=1' >&3; echo 'out_time_us=2000000' >&3; echo 'out_time_us=N/A' >&3; "
                                       "echo chatter; echo 'out_time_us=6000000' >&3; echo 'progress=end' >&3"));
  std::vector<double> seen;
  Status ran = convertMedia(conversionOf("song.flac", mp3, "mp3", {}, [&](double f) { seen.push_back(f); }));
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(seen, (std::vector<double>{0.25, 0.75, 1}));
  // The progress options are put in front of the whole list, ahead of "-hide_banner"; the rest is
  // what buildFFmpegArgs gives for the temporary name.
  std::vector<std::string> want{"-progress", "pipe:3", "-nostats"};
  for (const std::string& a : buildFFmpegArgs("song.flac", temporaryOf(mp3), "mp3")) want.push_back(a);
  EXPECT_EQ(maskTemporaries(testing_support::readFile(log)), lines(want));

  // Without a duration there is nothing to measure against: no report pipe.
  testing_support::writeScript(bin(), "ffprobe", "exit 1");
  // The script's exit status is the check: writing to descriptor 3 fails when it is closed, which
  // leads to exit 0, while an open pipe lets the echo succeed and the script then exits 1.
  testing_support::writeScript(bin(), "ffmpeg", testing_support::recordArgs(log, "echo x >&3 || exit 0; exit 1"));
  seen.clear();
  ran = convertMedia(conversionOf("song.flac", mp3, "mp3", {}, [&](double f) { seen.push_back(f); }));
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(maskTemporaries(testing_support::readFile(log)), lines(buildFFmpegArgs("song.flac", temporaryOf(mp3), "mp3")));
}

TEST_F(MediaTest, FailingFFmpegCarriesItsOutput) {
  testing_support::writeScript(bin(), "ffmpeg", "echo 'clip.mov: Invalid data found when processing input'; exit 1");
  Status s = convertMedia(conversionOf("clip.mov", "clip.mp4", "mp4"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "ffmpeg error: exit status 1\nclip.mov: Invalid data found when processing input");
}

// The scratch PATH holds no ffmpeg. Availability is tested before the output file is created,
// which is why no file may appear, and the missing input is not what gets reported.
TEST_F(MediaTest, WithoutFFmpegNothingIsWritten) {
  std::string out = scratch.file("song.wav");
  Status s = convertMedia(conversionOf(scratch.file("song.mp3"), out, "wav"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "ffmpeg is required for wav conversion — run `quarvel --install-ffmpeg` to install it");
  EXPECT_FALSE(files::exists(out));
}

// Debian's ffmpeg, on inputs made by its own test sources.
class RealFFmpegTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so a machine without ffmpeg
  // reports this one message instead of a string of failed conversions.
  void SetUp() override {
    ASSERT_TRUE(process::lookPath("ffmpeg", std::string("/usr/bin"))) << "ffmpeg is not installed (scripts/deps)";
  }
  // Returns void because ASSERT macros need it. A failed assertion leaves this helper alone, and
  // the calling test carries on with its next statement.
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

// A chain in which each output is the next input: wav to mp3 to flac to opus and back to wav. A
// break early on therefore shows in the later steps as well.
TEST_F(RealFFmpegTest, AudioConversions) {
  std::string wav = scratch.file("tone.wav");
  make({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", wav});
  // An existing output is overwritten without a question.
  std::string mp3 = scratch.write("tone.mp3", "old content");
  ASSERT_TRUE(convertMedia(conversionOf(wav, mp3, "mp3")));
  std::string data = testing_support::readFile(mp3);
  // An MP3 may open with an ID3 tag or directly with a frame, whose first byte is 0xff. The cast
  // matters where char is signed, as that byte would otherwise compare as -1.
  EXPECT_TRUE(data.starts_with("ID3") || (static_cast<unsigned char>(data[0]) == 0xff)) << data.substr(0, 8);
  ASSERT_TRUE(convertMedia(conversionOf(mp3, scratch.file("tone.flac"), "flac")));
  EXPECT_EQ(head(scratch.file("tone.flac"), 4), "fLaC");
  ASSERT_TRUE(convertMedia(conversionOf(scratch.file("tone.flac"), scratch.file("tone.opus"), "opus")));
  EXPECT_EQ(head(scratch.file("tone.opus"), 4), "OggS");
  ASSERT_TRUE(convertMedia(conversionOf(scratch.file("tone.opus"), scratch.file("back.wav"), "wav")));
  EXPECT_EQ(head(scratch.file("back.wav"), 4), "RIFF");

  Status bad = convertMedia(conversionOf(scratch.write("junk.mp3", "not audio at all"), scratch.file("junk.wav"), "wav"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("ffmpeg error: exit status 1\n")) << bad.error().text();
  EXPECT_GT(bad.error().text().size(), std::string("ffmpeg error: exit status 1\n").size());
}

TEST_F(RealFFmpegTest, VideoConversions) {
  std::string src = scratch.file("clip.mkv");
  make({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.3", "-f", "lavfi", "-i",
        "sine=duration=0.3", "-shortest", "-c:v", "ffv1", "-c:a", "pcm_s16le", src});
  ASSERT_TRUE(convertMedia(conversionOf(src, scratch.file("clip.mp4"), "mp4")));
  // An MP4 file starts with a four-byte box size, so the type "ftyp" is found at offset 4.
  EXPECT_EQ(head(scratch.file("clip.mp4"), 12).substr(4, 4), "ftyp");
  ASSERT_TRUE(convertMedia(conversionOf(scratch.file("clip.mp4"), scratch.file("clip.gif"), "gif")));
  EXPECT_EQ(head(scratch.file("clip.gif"), 3), "GIF");
  ASSERT_TRUE(convertMedia(conversionOf(scratch.file("clip.mp4"), scratch.file("clip.mp3"), "mp3")));
  EXPECT_FALSE(testing_support::readFile(scratch.file("clip.mp3")).empty());
  // A sound-only target of a video holds no picture stream.
  ASSERT_TRUE(convertMedia(conversionOf(scratch.file("clip.mp4"), scratch.file("clip.ogg"), "ogg")));
  process::Result streams = process::run({"/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type",
                                                               "-of", "csv=p=0", scratch.file("clip.ogg")}});
  ASSERT_TRUE(streams.status) << streams.output;
  EXPECT_EQ(streams.output, "audio\n");
}

TEST_F(RealFFmpegTest, AFailureSaysWhyInAFewLines) {
  Status bad = convertMedia(conversionOf(scratch.write("junk.mp4", "not a video at all, only words"), scratch.file("junk.webm"), "webm"));
  ASSERT_FALSE(bad);
  const std::string& text = bad.error().text();
  EXPECT_TRUE(text.starts_with("ffmpeg error: exit status 1\n")) << text;
  // Three newlines allow the status line and at most three more lines. The checks after it want
  // the "[error]" level that "level+warning" adds, but neither the version banner nor the memory
  // addresses ffmpeg prints beside component names.
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_NE(text.find("[error]"), std::string::npos) << text;
  EXPECT_EQ(text.find("ffmpeg version"), std::string::npos) << text;
  EXPECT_EQ(text.find(" @ 0x"), std::string::npos) << text;
}

// ffmpeg expands "%d" in the names some demuxers read (image sequences). A
// video or sound named with "%d" beside the file that the pattern would
// name is read as itself: each output comes from its own input.
TEST_F(RealFFmpegTest, NamesWithPatternsAreReadAsThemselves) {
  // Each file and its sibling differ in a property that survives conversion, 32x16 against 64x48
  // pixels and 8000 against 22050 Hz, so the probed output tells which of them was read.
  struct Case {
    const char* own;
    const char* sibling;
    std::vector<std::string> ownSource, siblingSource;
    const char* target;
    const char* entries;
    const char* expected;
  } cases[] = {
      {"v%d.mp4", "v1.mp4", {"-f", "lavfi", "-i", "color=blue:size=32x16:duration=0.3"},
       {"-f", "lavfi", "-i", "color=red:size=64x48:duration=0.3"}, "mkv", "stream=width,height", "32,16\n"},
      {"a%d.wav", "a1.wav", {"-f", "lavfi", "-i", "sine=duration=0.3", "-ar", "8000"},
       {"-f", "lavfi", "-i", "sine=duration=0.3", "-ar", "22050"}, "flac", "stream=sample_rate", "8000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    std::vector<std::string> own = c.ownSource, sibling = c.siblingSource;
    own.push_back("./" + std::string(c.own));
    sibling.push_back(scratch.file(c.sibling));
    // Written from the scratch folder, so that the name reaches ffmpeg's muxer as it is.
    std::vector<std::string> all{"-v", "error", "-y"};
    all.insert(all.end(), own.begin(), own.end());
    process::Result r = process::run({"/usr/bin/ffmpeg", all, std::nullopt, scratch.path()});
    ASSERT_TRUE(r.status) << r.output;
    // readFile gives "<missing>" for a file that is not there. The check shows that the name was
    // written literally, and it runs before the sibling exists.
    ASSERT_TRUE(testing_support::readFile(scratch.file(c.own)) != "<missing>");
    make(sibling);
    testing_support::keepHostile(scratch.file(c.own), c.own);
    std::string out = scratch.file(std::string("out.") + c.target);
    Status s = convertMedia(conversionOf(scratch.file(c.own), out, c.target));
    ASSERT_TRUE(s) << s.error().text();
    process::Result probe =
        process::run({"/usr/bin/ffprobe", {"-v", "error", "-show_entries", c.entries, "-of", "csv=p=0", out}});
    ASSERT_TRUE(probe.status) << probe.output;
    EXPECT_EQ(probe.output, c.expected);
  }
}

}  // namespace
}  // namespace converter

namespace converter {
namespace {

// An exact size is rounded in C++ and not by ffmpeg: 641 / 2 * 2 gives 640, and 360 stays. The
// width case leaves the sum to ffmpeg, since the input's size is unknown here; the quotes keep the
// commas inside the expressions from splitting the filter.
TEST(BuildFFmpegArgs, ResizeScalesThePictureOnly) {
  Settings settings;
  settings.resize = Geometry{Geometry::Kind::kExact, 641, 360};
  EXPECT_EQ(buildFFmpegArgs("in.mkv", "out.webm", "webm", settings),
            quiet({"in.mkv", "-codec:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-codec:a", "libvorbis", "-vf",
                   "scale=w=640:h=360,setsar=1", "out.webm"}));
  settings.resize = Geometry{Geometry::Kind::kWidth, 1280};
  EXPECT_EQ(buildFFmpegArgs("in.mkv", "out.gif", "gif", settings),
            quiet({"in.mkv", "-vf", "scale=w='max(2,trunc((min(1280,iw))/2)*2)':h='max(2,trunc((ih*min(1280,iw)/iw)/2)*2)'",
                   "out.gif"}));
}

// The sizes each geometry gives a 321 x 241 clip: even, never enlarged but by
// an exact size or a percentage.
TEST_F(RealFFmpegTest, ResizeGivesEvenSizes) {
  const std::string src = scratch.file("odd.mkv");
  make({"-f", "lavfi", "-i", "testsrc=size=321x241:rate=10:duration=0.2", "-c:v", "ffv1", src});
  using Kind = Geometry::Kind;
  // Each side is rounded down on its own, from the unrounded scale. Width 100 gives 241 * 100 /
  // 321 = 75.08, so 74. Height 61 becomes 60, yet the width comes from 61: 321 * 61 / 241 = 81.2,
  // so 80, where 60 would have led to 78. The box of 1000 caps the scale at 1 and leaves 320x240,
  // and 150 percent turns 481.5 and 361.5 into 480 and 360.
  struct Case {
    Geometry geometry;
    const char* target;
    const char* size;
  } cases[] = {
      {{Kind::kWidth, 100}, "mp4", "100,74\n"},
      {{Kind::kHeight, 0, 61}, "webm", "80,60\n"},
      {{Kind::kBox, 1000, 1000}, "mkv", "320,240\n"},
      {{Kind::kBox, 160, 160}, "avi", "160,120\n"},
      {{Kind::kExact, 51, 50}, "mov", "50,50\n"},
      {{Kind::kPercent, 0, 0, 150}, "mp4", "480,360\n"},
  };
  for (const Case& c : cases) {
    const std::string out = scratch.file(std::string("resized.") + c.target);
    Conversion job = conversionOf(src, out, c.target);
    job.settings.resize = c.geometry;
    Status s = convertMedia(job);
    ASSERT_TRUE(s) << c.target << ": " << s.error().text();
    process::Result size = process::run({"/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                              "stream=width,height", "-of", "csv=p=0", out}});
    ASSERT_TRUE(size.status) << size.output;
    EXPECT_EQ(size.output, c.size) << c.target << " kind " << int(c.geometry.kind);
  }
}

}  // namespace
}  // namespace converter
