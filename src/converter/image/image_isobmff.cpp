#include "converter/image/image_isobmff.h"

namespace converter {

std::optional<std::pair<uint32_t, uint32_t>> statedImageSize(std::string_view file) {
  auto u32 = [&](size_t i) {
    return uint32_t(uint8_t(file[i])) << 24 | uint32_t(uint8_t(file[i + 1])) << 16 |
           uint32_t(uint8_t(file[i + 2])) << 8 | uint32_t(uint8_t(file[i + 3]));
  };
  // A full box of 20 bytes: size, "ispe", version and flags, width, height.
  for (size_t at = file.find("ispe", 4); at != std::string_view::npos; at = file.find("ispe", at + 1)) {
    if (at + 16 > file.size()) break;
    if (u32(at - 4) != 20 || file[at + 4] != 0) continue;
    return std::pair{u32(at + 8), u32(at + 12)};
  }
  return std::nullopt;
}

}  // namespace converter
