#include "converter/image/image_svg_bounds.h"

#include "xml/parser.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace converter {

namespace {

// The children of a filter that are not steps of their own.
bool isStep(std::string_view name) {
  if (!name.starts_with("fe")) return false;
  for (std::string_view part : {"feMergeNode", "feFuncR", "feFuncG", "feFuncB", "feFuncA", "feDistantLight",
                                "fePointLight", "feSpotLight"}) {
    if (name == part) return false;
  }
  return true;
}

// True when `text` begins with an integer as librsvg reads one and it is above
// `bound`. librsvg takes the first token of the value and leaves what follows:
// "40 (" and "40." are 40, while "1.5", "1e9", "-3", "40px" and "40%" are other
// tokens it cannot read, which it draws as it does any such value.
bool integerAbove(std::string_view text, int bound) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto nameChar = [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '\\' || (unsigned char)c >= 0x80;
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  size_t end = 0;
  while (end < text.size() && digit(text[end])) ++end;
  if (end == 0) return false;
  if (end < text.size()) {
    const char next = text[end];
    const char after = end + 1 < text.size() ? text[end + 1] : ' ';
    if (nameChar(next) || next == '%') return false;  // a dimension or a percentage
    if (next == '.' && digit(after)) return false;    // a fraction
    if (next == '-' && (nameChar(after) || after == '-')) return false;  // a dimension like 4-a
  }
  std::string_view number = text.substr(0, end);
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  return number.size() > 9 || std::stol(std::string(number)) > bound;
}

void escape(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out += c;
    }
  }
}

// Writes the document anew as it is parsed, clamping what is out of bounds.
class Bounder : public xml::Handler {
 public:
  void start(std::string_view name, const char** attributes) override {
    const size_t colon = name.find(':');
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (local == "filter") {
      filters_.push_back(0);
    } else if (!filters_.empty() && isStep(local)) {
      bounds.filterSteps = std::max(bounds.filterSteps, ++filters_.back());
    }
    filterDepth_.push_back(local == "filter");
    out_ += '<';
    out_ += name;
    for (const char** a = attributes; *a; a += 2) {
      std::string_view value = a[1];
      std::string bounded;
      if (local == "feTurbulence" && xml::localName(a[0]) == "numOctaves") {
        if (integerAbove(value, kMaxSVGOctaves)) {
          bounded = std::to_string(kMaxSVGOctaves);
          value = bounded;
          changed_ = true;
        }
      }
      out_ += ' ';
      out_ += a[0];
      out_ += "=\"";
      escape(out_, value, true);
      out_ += '"';
    }
    out_ += '>';
  }
  void end(std::string_view name) override {
    if (filterDepth_.back()) filters_.pop_back();
    filterDepth_.pop_back();
    out_ += "</";
    out_ += name;
    out_ += '>';
  }
  void text(std::string_view text) override { escape(out_, text, false); }

  SVGBounds finish() {
    if (changed_) bounds.clamped = std::move(out_);
    return std::move(bounds);
  }

  SVGBounds bounds;

 private:
  std::string out_;
  bool changed_ = false;
  std::vector<int> filters_;        // the steps so far of each open filter
  std::vector<bool> filterDepth_;   // for each open element: it is a filter
};

}  // namespace

Expected<SVGBounds> boundSVG(std::string_view document) {
  Bounder bounder;
  QV_TRY(xml::parse(document, bounder));
  return bounder.finish();
}

Status checkSVGFilters(const SVGBounds& bounds, uint64_t width, uint64_t height) {
  if (bounds.filterSteps == 0) return {};
  // Each step's result, the source and the picture itself, 4 bytes a pixel.
  const uint64_t need = width * height * 4 * (uint64_t(bounds.filterSteps) + 2);
  if (need <= kMaxSVGFilterBytes) return {};
  return kindError(ErrorKind::kTooLarge, "svg: filters too large: {} steps on {} x {} pixels need {} MiB (at most {} MiB)",
                   bounds.filterSteps, width, height, need >> 20, kMaxSVGFilterBytes >> 20);
}

}  // namespace converter
