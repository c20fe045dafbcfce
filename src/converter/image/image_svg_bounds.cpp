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

// True when `text` is an integer as librsvg reads one (spaces around it, a
// plus sign, digits: "1.5", "1e9" and "-3" are not, and librsvg draws them
// as it does any value it cannot read) and it is above `bound`.
bool integerAbove(std::string_view text, int bound) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text.size() > 9 || std::stol(std::string(text)) > bound;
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
