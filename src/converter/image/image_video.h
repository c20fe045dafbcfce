// Animations made videos: the frames of an animated picture, laid on white
// and on a canvas of even sides, handed to ffmpeg as an animated PNG by the
// video writer the dispatch sets (setVideoWriter, image.h).
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/image/image_format.h"

#include <cstdio>

namespace converter {

// Every frame of the image in `in` (from its start) by `reader`'s animation
// decoder (those --pages chooses), resized as job.settings says, written as job.target through the
// video writer, at a constant rate of one frame a tick: the greatest common
// divisor of the delays, at least 10 ms and coarse enough that at most
// 100000 frames are made (finer delays are rounded to it). A frame of no
// delay shows for 100 ms, as browsers show it; a single picture shows for
// at least a second. What a video cannot hold is
// warned: "transparency is not kept (laid on white)", "the loop count is
// not kept (played for ever; the video plays once)". Errors: the decoder's
// (as "decoding image (FORMAT): ..."), "resizing image: ...", the writer's.
Status writeVideo(const Conversion& job, FILE* in, const ImageFormat& reader);

}  // namespace converter
