// Animations made videos through the dispatch: each frame at its own time,
// transparency laid on white, odd sides made even, and what is lost said.
#include "converter/converter.h"

#include "converter/image/image_codecs.h"
#include "process/process.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <functional>

namespace converter {
namespace {

using testing_support::ScratchDir;

// The path goes last, after the options given. A failed run is reported with ffprobe's error text
// but doesn't stop the test, so the caller's comparison still runs on whatever was printed.
std::string probe(const std::string& path, std::vector<std::string> args) {
  args.push_back(path);
  process::Result r = process::run({"/usr/bin/ffprobe", std::move(args)});
  EXPECT_TRUE(r.status) << r.errors;
  return r.output;
}

// 41 x 31 frames of one colour each, the top-left 8 x 8 pixels transparent when `clear`.
Animation colours(std::vector<uint32_t> rgb, std::vector<uint32_t> delays, uint32_t loops, bool clear = true) {
  Animation a;
  a.width = 41, a.height = 31, a.loops = loops, a.delays = std::move(delays);
  for (uint32_t c : rgb) {
    Image frame;
    EXPECT_TRUE(allocateImage(frame, "test", 41, 31, PixelModel::RGBA, 8));
    // `i` is a byte offset at four bytes a pixel: at i = 340 the pixel is 85, so x = 85 % 41 = 3
    // and y = 85 / 41 = 2, inside the clear corner.
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
      frame.pixels[i] = uint8_t(c >> 16), frame.pixels[i + 1] = uint8_t(c >> 8), frame.pixels[i + 2] = uint8_t(c);
      const size_t x = i / 4 % 41, y = i / 4 / 41;
      frame.pixels[i + 3] = clear && x < 8 && y < 8 ? 0 : 255;
    }
    a.frames.push_back(std::move(frame));
  }
  return a;
}

// The file is closed before its path is returned, so the buffered bytes are on disk when the
// converter or ffprobe opens it by name.
std::string write(const ScratchDir& dir, const std::string& name, const std::function<Status(FILE*)>& encode) {
  const std::string path = dir.file(name);
  FILE* f = std::fopen(path.c_str(), "w+b");
  EXPECT_TRUE(f);
  EXPECT_TRUE(encode(f));
  std::fclose(f);
  return path;
}

TEST(ImageVideo, AnimationsBecomeVideosFrameByFrameAtTheirTimes) {
  ScratchDir dir;
  // The delays have 50 ms as greatest common divisor and add up to 850 ms, which gives the 17
  // frames expected below. Loops of 0 and the clear corner bring on the two warnings.
  const Animation made = colours({0xff0000, 0x00ff00, 0x0000ff}, {100, 500, 250}, 0);
  const std::string gif = write(dir, "anim.gif", [&](FILE* out) { return encodeGIFAnimation(made, out); });
  const std::string webp = write(dir, "anim.webp", [&](FILE* out) { return encodeWebPAnimation(made, out, 90, true); });
  const struct {
    std::string input, target, codec;
  } kCases[] = {{gif, "mp4", "h264"}, {gif, "webm", "vp9"}, {webp, "mp4", "h264"}};
  for (const auto& c : kCases) {
    const std::string out = c.input + "." + c.target;
    Result r = ConvertTo(conversionOf(c.input, out, c.target));
    ASSERT_FALSE(r.Err) << c.input << " -> " << c.target << ": " << r.Err->text();
    // The whole list is compared, so an extra warning fails too, as does a change of order:
    // writeVideo warns of transparency before loops.
    EXPECT_EQ(r.Warnings, (std::vector<std::string>{"transparency is not kept (laid on white)",
                                                    "the loop count is not kept (played for ever; the video plays once)"}));
    EXPECT_EQ(probe(out, {"-v", "error", "-show_entries", "stream=codec_name,width,height,pix_fmt", "-of", "csv=p=0"}),
              c.codec + ",42,32,yuv420p\n")
        << out;
    // A frame every 50 ms (the delays' common divisor), each picture for its whole time.
    EXPECT_EQ(probe(out, {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"}), "17\n")
        << out;
    // The last picture, which writeVideo appends once more, must add no time: 100 + 500 + 250 ms
    // and not a tick of 50 ms more.
    EXPECT_EQ(probe(out, {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}), "0.850000\n") << out;
    // At 0.05 s red, 0.1 to 0.6 s green, then blue; the transparent pixel and
    // the added column and row white (their red and blue come from white, not black).
    const std::string raw = out + ".rgb";
    ASSERT_TRUE(process::run({"/usr/bin/ffmpeg", {"-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "rgb24", raw}}).status);
    const std::string rgb = testing_support::readFile(raw);
    // This must stop the test when it fails, because `at` below indexes the bytes without a bounds
    // check.
    ASSERT_EQ(rgb.size(), 17u * 42 * 32 * 3);
    // Pixels are packed three bytes each with no row padding, so frame 1 starts at byte 32 * 42 *
    // 3 = 4032. The cast to uint8_t keeps a full 255 from reading as -1 where char is signed.
    auto at = [&](size_t frame, size_t x, size_t y, int k) { return int(uint8_t(rgb[((frame * 32 + y) * 42 + x) * 3 + k])); };
    // These are the frames on both sides of each change: red fills frames 0 and 1, green 2 to 11
    // and blue 12 to 16. A picture shown one tick too long or too short fails here.
    for (auto [frame, channel] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 1}, std::pair{11, 1}, std::pair{12, 2}, std::pair{16, 2}}) {
      EXPECT_GT(at(frame, 20, 15, channel), 215) << out << " frame " << frame;
      EXPECT_LT(at(frame, 20, 15, (channel + 1) % 3), 40) << out << " frame " << frame;
    }
    // The points lie in the added column, the added row and the clear corner. Frame 5 is green, so
    // red and blue can only come from the white. The bound is loose because 4:2:0 shares one
    // colour sample between the added column or row and its green neighbour.
    for (auto [x, y] : {std::pair{41, 16}, std::pair{20, 31}, std::pair{2, 2}})
      for (int k : {0, 2}) EXPECT_GT(at(5, x, y, k), 128) << out << " " << x << "," << y;
  }
}

TEST(ImageVideo, AStillPictureShowsForASecondAndAPlayedOnceAnimationWarnsOfNothing) {
  ScratchDir dir;
  // The delay of 0 first becomes 100 ms and is then raised to 1000 ms because there is one frame.
  // Loops of 0 warn of nothing here, since only pictures of several frames are checked for it.
  const Animation still = colours({0x336699}, {0}, 0, false);
  const std::string one = write(dir, "still.gif", [&](FILE* out) { return encodeGIFAnimation(still, out); });
  Result r = ConvertTo(conversionOf(one, one + ".mp4", "mp4"));
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_TRUE(r.Warnings.empty()) << r.Warnings[0];
  EXPECT_EQ(probe(one + ".mp4", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}), "1.000000\n");

  // The delay of 0 counts as 100 ms, so the total is 100 + 40 = 140 ms. One loop and opaque pixels
  // leave nothing to warn of.
  const Animation once = colours({0xff0000, 0x0000ff}, {0, 40}, 1, false);
  const std::string two = write(dir, "once.gif", [&](FILE* out) { return encodeGIFAnimation(once, out); });
  r = ConvertTo(conversionOf(two, two + ".webm", "webm"));
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_TRUE(r.Warnings.empty());
  // A frame of no delay shows for 100 ms: 14 frames of 10 ms.
  EXPECT_EQ(probe(two + ".webm", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}), "0.140000\n");
}

}  // namespace
}  // namespace converter
