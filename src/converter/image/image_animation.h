// An animation as the in-process codecs share it: every frame composed onto
// the canvas as it shows, 8-bit RGBA, with how long it shows and how often
// the whole plays.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/image/image_raster.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace converter {

struct Animation {
  uint32_t width = 0, height = 0;
  // Each an RGBA image of width x height.
  std::vector<Image> frames;
  // Milliseconds each frame shows, one a frame.
  std::vector<uint32_t> delays;
  // How many times the whole plays; 0 for ever.
  uint32_t loops = 0;
};

// The longest delay and the largest loop count kept from a file (larger are lowered to them).
inline constexpr uint32_t kMaxFrameDelay = 655350;
inline constexpr uint32_t kMaxLoops = 65535;

// Refuses an animation whose frames together hold more pixels than the
// image bound, before any is allocated: "CODEC: animation is too large: N
// frames of W x H pixels (at most M pixels in all)"; also an empty canvas
// or more than kMaxImageFrames frames.
Status checkAnimationSize(std::string_view codec, uint64_t width, uint64_t height, uint64_t frames);

// True when no frame holds more than 256 colours (alpha counted), as a GIF's frames do.
bool fitsPalettes(const Animation& animation);

// Every frame at the size `geometry` gives the canvas, bounded as checkAnimationSize bounds.
Status resizeAnimation(Animation& animation, const Geometry& geometry);

}  // namespace converter
