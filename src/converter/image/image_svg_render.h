// The SVG renderer's own process: librsvg and cairo draw in a child that is
// this same executable started again (/proc/self/exe, so nothing a file or a
// folder supplies is run) with kSVGChildFlag, under memory, processor-time
// and wall-time limits, so that a panic, an abort or a runaway drawing in
// librsvg ends that child and not the program. The document goes in and the
// drawing (or the error) comes back through one memory file, the child's
// standard input.
#pragma once

#include <cstdint>
#include <string_view>

namespace converter {

inline constexpr std::string_view kSVGChildFlag = "--quarvel-internal-svg-renderer";

// What comes back in the memory file, followed by the error's text or by the
// drawing: premultiplied B, G, R, A rows of width * 4 bytes (cairo's ARGB32
// on a little-endian machine).
struct SVGReply {
  char magic[8];
  uint32_t ok;
  uint32_t width;
  uint32_t height;
  uint32_t textBytes;
  uint32_t kind;   // the error's ErrorKind
  int32_t errnum;  // and its errno
};
inline constexpr char kSVGReplyMagic[8] = {'q', 'v', 's', 'v', 'g', 'r', 'e', '1'};

// The child's work, given the arguments after kSVGChildFlag (the pixel bound
// and the processor seconds): reads the document from descriptor 0, which
// must be the memory file, and leaves the reply there. Returns the exit
// status (0 when a reply was written, whether drawing or error).
int serveSVGChild(int argc, char** argv);

}  // namespace converter
