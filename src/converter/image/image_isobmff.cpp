#include "converter/image/image_isobmff.h"

#include "base/endian.h"

namespace converter {

std::optional<std::pair<uint32_t, uint32_t>> statedImageSize(std::string_view file) {
  auto u32 = [&](size_t i) { return endian::be32(file.data() + i); };
  // A full box of 20 bytes: size, "ispe", version and flags, width, height.
  for (size_t at = file.find("ispe", 4); at != std::string_view::npos; at = file.find("ispe", at + 1)) {
    if (at + 16 > file.size()) break;
    if (u32(at - 4) != 20 || file[at + 4] != 0) continue;
    return std::pair{u32(at + 8), u32(at + 12)};
  }
  return std::nullopt;
}

}  // namespace converter
