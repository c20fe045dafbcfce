/*
 * Turns a reference made by one part of a zip package into the name of the part it means. The
 * reference is cut at its query or fragment and checked for an absolute form, then decoded, and
 * its segments are applied to those of the folder. Decoding must come after the cut, so that "%23"
 * stays part of a name, and before the split, so that "%2E%2E" acts as "..".
 */
#include "converter/document/package_path.h"

#include <vector>

namespace converter {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands: "%4" is unchanged, while "%41"
    // becomes "A" (4 * 16 + 1).
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string_view partFolder(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

std::optional<std::string> resolvePartPath(std::string_view folder, std::string_view reference) {
  const size_t cut = reference.find_first_of("#?");
  if (cut != std::string_view::npos) reference = reference.substr(0, cut);
  if (reference.empty() || reference.front() == '/') return std::nullopt;
  // A scheme ("http:", "file:") makes it a reference to something outside.
  const size_t colon = reference.find(':');
  if (colon != std::string_view::npos && reference.substr(0, colon).find('/') == std::string_view::npos) return std::nullopt;
  const std::string decoded = percentDecoded(reference);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;

  // The views point into `folder` and `decoded`, which must stay alive until the join below.
  std::vector<std::string_view> segments;
  auto push = [&](std::string_view path) -> bool {
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view seg = path.substr(start, end - start);
      if (seg == "..") {
        // For "ppt/" and "../../x" the first ".." removes "ppt" and the second finds nothing left,
        // so the reference is refused.
        if (segments.empty()) return false;
        segments.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segments.push_back(seg);
      }
      start = end + 1;
    }
    return true;
  };
  if (!push(folder) || !push(decoded) || segments.empty()) return std::nullopt;
  std::string out;
  for (std::string_view seg : segments) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

}  // namespace converter
