#include "converter/document/pptx.h"

#include "converter/document/package_path.h"
#include "xml/parser.h"

#include <fmt/format.h>

#include <map>
#include <vector>

namespace converter {

namespace {

constexpr std::string_view kPresentation = "ppt/presentation.xml";

Status parseEntry(const zip::Archive& archive, const std::string& part, xml::Handler& handler) {
  const std::optional<uint64_t> entry = archive.find(part);
  if (!entry) return errorf("{} not found in pptx", part);
  xml::Parser parser(handler, {.names = xml::Names::kLocal});
  Status read = archive.streamIndex(*entry, [&](std::string_view chunk) { return parser.feed(chunk, false); });
  if (read) read = parser.feed({}, true);
  if (!read) {
    if (handler.failure) return read;
    const std::string& text = read.error().text();
    if (text.starts_with("zip entry") || text.starts_with("reading zip entry")) return read;
    return wrapError(fmt::format("parsing {}", part), std::move(read).error().orKind(ErrorKind::kBadInput));
  }
  return {};
}

// sldId carries both id="256" and r:id="rId2"; the relationship is the one
// with a prefix.
std::optional<std::string_view> relationshipId(const char** attributes) {
  for (size_t i = 0; attributes[i]; i += 2) {
    const std::string_view name = attributes[i];
    if (name.find(':') != std::string_view::npos && xml::localName(attributes[i]) == "id") return std::string_view(attributes[i + 1]);
  }
  return std::nullopt;
}

struct SlideIds : xml::Handler {
  std::vector<std::string> rids;
  void start(std::string_view name, const char** attributes) override {
    if (name != "sldId") return;
    if (rids.size() >= kMaxSlides) {
      failure = errorf("PPTX of more than {} slides", kMaxSlides);
      return;
    }
    rids.emplace_back(relationshipId(attributes).value_or(""));
  }
  void end(std::string_view) override {}
};

struct Relationships : xml::Handler {
  struct Rel {
    std::string type, target;
    bool external = false;
  };
  std::map<std::string, Rel, std::less<>> byId;
  void start(std::string_view name, const char** attributes) override {
    if (name != "Relationship") return;
    const auto id = xml::attribute(attributes, "Id");
    if (!id) return;
    byId[std::string(*id)] = Rel{std::string(xml::attribute(attributes, "Type").value_or("")),
                                 std::string(xml::attribute(attributes, "Target").value_or("")),
                                 xml::attribute(attributes, "TargetMode").value_or("") == "External"};
  }
  void end(std::string_view) override {}
};

// The paragraphs of a slide's shapes; with `bodyOnly`, only those of the
// shape that is the body placeholder (notes).
struct ShapeText : xml::Handler {
  bool bodyOnly = false;
  std::vector<std::string> paragraphs;
  std::string current;
  int inText = 0, inParagraph = 0;
  std::vector<bool> shapeStack;  // whether each open shape is the body placeholder

  bool keep() const {
    if (!bodyOnly) return true;
    for (bool b : shapeStack) {
      if (b) return true;
    }
    return false;
  }
  void start(std::string_view name, const char** attributes) override {
    if (name == "sp") {
      shapeStack.push_back(false);
    } else if (name == "ph" && !shapeStack.empty()) {
      shapeStack.back() = xml::attribute(attributes, "type").value_or("") == "body";
    } else if (name == "p" && ++inParagraph == 1) {
      current.clear();
    } else if (name == "t" && inParagraph > 0) {
      ++inText;
    } else if (name == "br" && inParagraph > 0) {
      current += '\n';
    }
  }
  void end(std::string_view name) override {
    if (name == "sp") {
      if (!shapeStack.empty()) shapeStack.pop_back();
    } else if (name == "t") {
      if (inText > 0) --inText;
    } else if (name == "p" && inParagraph > 0 && --inParagraph == 0) {
      if (!current.empty() && keep()) paragraphs.push_back(current);
    }
  }
  void text(std::string_view s) override {
    if (inText > 0) current.append(s);
  }
};

std::string relsPartOf(std::string_view part) {
  const std::string_view folder = partFolder(part);
  return fmt::format("{}_rels/{}.rels", folder, part.substr(folder.size()));
}

}  // namespace

Expected<std::string> pptxArchiveText(const zip::Archive& archive) {
  if (!archive.find(kPresentation)) return errorf("{} not found in pptx", kPresentation);
  SlideIds slides;
  QV_TRY(parseEntry(archive, std::string(kPresentation), slides));
  Relationships rels;
  const std::string presentationRels = relsPartOf(kPresentation);
  if (archive.find(presentationRels)) QV_TRY(parseEntry(archive, presentationRels, rels));

  // The slides first, so that one big slide named many times (as much text
  // as that many slides) is refused before any is read; every part, notes
  // too, is counted each time it is named.
  uint64_t named = 0;
  auto count = [&](const std::string& part) -> Status {
    const std::optional<uint64_t> entry = archive.find(part);
    named += entry ? archive.statedSize(*entry).value_or(zip::kMaxEntrySize) : 0;
    if (named > kMaxSlideBytes) return kindError(ErrorKind::kTooLarge, "too large: the slides name more than {} bytes of parts", kMaxSlideBytes);
    return {};
  };
  std::vector<std::string> parts;
  for (const std::string& rid : slides.rids) {
    auto rel = rels.byId.find(rid);
    if (rel == rels.byId.end()) return errorf("slide {} has no relationship", rid);
    const std::optional<std::string> part = rel->second.external ? std::nullopt : resolvePartPath("ppt/", rel->second.target);
    if (!part) return errorf("slide {} points outside the package", rid);
    if (!archive.find(*part)) return errorf("slide {}: {} not found in pptx", rid, *part);
    QV_TRY(count(*part));
    parts.push_back(*part);
  }

  std::string out;
  for (const std::string& part : parts) {
    ShapeText slide;
    QV_TRY(parseEntry(archive, part, slide));

    // Speaker notes, through the slide's own relationships.
    std::vector<std::string> notes;
    const std::string slideRels = relsPartOf(part);
    if (archive.find(slideRels)) {
      Relationships own;
      QV_TRY(parseEntry(archive, slideRels, own));
      for (const auto& [id, r] : own.byId) {
        if (!r.type.ends_with("/notesSlide") || r.external) continue;
        const std::optional<std::string> notesPart = resolvePartPath(partFolder(part), r.target);
        if (!notesPart || !archive.find(*notesPart) || *notesPart == part) continue;
        QV_TRY(count(*notesPart));
        ShapeText text;
        text.bodyOnly = true;
        QV_TRY(parseEntry(archive, *notesPart, text));
        notes = std::move(text.paragraphs);
        break;
      }
    }

    if (!out.empty()) out += '\n';
    for (const std::string& p : slide.paragraphs) {
      out += p;
      out += '\n';
    }
    if (!notes.empty()) {
      out += "Notes:\n";
      for (const std::string& p : notes) {
        out += p;
        out += '\n';
      }
    }
  }
  return out;
}

Expected<std::string> extractPptxText(const std::string& path) {
  auto archive = zip::Archive::open(path);
  if (!archive) return wrapError("opening pptx", std::move(archive).error());
  return pptxArchiveText(*archive);
}

}  // namespace converter
