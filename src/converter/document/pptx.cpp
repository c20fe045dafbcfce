/*
 * Reads the slides of a PPTX package and their speaker notes, either as plain text or as a
 * document model. Both ways start with slideParts, which follows the presentation's slide list
 * through the relationships, checks that the parts exist and bounds their total size before a
 * slide is parsed. Each part is then fed through parseEntry to an event handler: ShapeText gathers
 * paragraphs as strings, SlideModel appends blocks to a model. Handlers carry the state of one
 * part, so each part gets a new one.
 */
#include "converter/document/pptx.h"

#include "converter/document/package_part.h"
#include "converter/document/package_path.h"
#include "xml/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <vector>

namespace converter {

namespace {

constexpr std::string_view kPresentation = "ppt/presentation.xml";

// Element names reach the handlers without their prefix, so they compare with "sp" and not "p:sp".
// Attribute names keep theirs, which relationshipId depends on.
Status parseEntry(const zip::Archive& archive, const std::string& part, xml::Handler& handler) {
  const std::optional<uint64_t> entry = archive.find(part);
  if (!entry) return errorf("{} not found in pptx", part);
  xml::Parser parser(handler, {.names = xml::Names::kLocal});
  return parsePackagePart(archive, *entry, part, parser, handler);
}

// sldId carries both id="256" and r:id="rId2"; the relationship is the one
// with a prefix.
std::optional<std::string_view> relationshipId(const char** attributes) {
  // The attributes are a null-terminated array of alternating names and values, hence the step of
  // two.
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
    // Checked before adding, so 10000 slides pass and the next one sets the failure. An id named
    // twice counts twice.
    if (rids.size() >= kMaxSlides) {
      failure = errorf("PPTX of more than {} slides", kMaxSlides);
      return;
    }
    // A slide without a relationship id is kept as an empty string, so that slideParts looks it up
    // like the others instead of silently losing a slide.
    rids.emplace_back(relationshipId(attributes).value_or(""));
  }
  void end(std::string_view) override {}
};

struct Relationships : xml::Handler {
  struct Rel {
    std::string type, target;
    bool external = false;
  };
  // The transparent comparison lets a string_view be looked up without building a string. The map
  // is sorted by id, and that order decides which notes slideParts takes.
  std::map<std::string, Rel, std::less<>> byId;
  void start(std::string_view name, const char** attributes) override {
    if (name != "Relationship") return;
    const auto id = xml::attribute(attributes, "Id");
    if (!id) return;
    // A repeated Id replaces the earlier entry; a missing Type or Target becomes an empty string.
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
  // Depths rather than flags, so a paragraph nested in another does not end the outer one: the
  // text is stored when the outermost closes.
  int inText = 0, inParagraph = 0;
  std::vector<bool> shapeStack;  // whether each open shape is the body placeholder

  // One body placeholder among the open shapes is enough, even if it is not the innermost.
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
      // A placeholder without a type is not a body here, while SlideModel reads the same omission
      // as "obj" and so as a body.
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
      // Shapes are popped at their own end tag, so keep() still sees the shape that holds this
      // paragraph.
      if (!current.empty() && keep()) paragraphs.push_back(current);
    }
  }
  void text(std::string_view s) override {
    if (inText > 0) current.append(s);
  }
};

// For "ppt/slides/slide1.xml" the folder is "ppt/slides/" and the result
// "ppt/slides/_rels/slide1.xml.rels".
std::string relsPartOf(std::string_view part) {
  const std::string_view folder = partFolder(part);
  return fmt::format("{}_rels/{}.rels", folder, part.substr(folder.size()));
}

// The document model of a slide's shapes, added to `doc`: the title
// placeholder's paragraphs as headings, the paragraphs of body placeholders
// as list items at their level (but for those with a:buNone), other text
// boxes' paragraphs as paragraphs (list items where they have a bullet or a
// number), tables (a:tbl) as tables, runs with their bold, italic and
// strikethrough and external hyperlinks. With `bodyOnly` (notes), only the
// body placeholder's paragraphs, as paragraphs. Dates, footers and slide
// numbers are left out.
class SlideModel : public xml::Handler {
 public:
  // Both the model and the relationships are held by reference and must outlive the handler.
  SlideModel(DocumentModel& doc, const Relationships& rels, bool bodyOnly)
      : doc_(doc), rels_(rels), bodyOnly_(bodyOnly) {}

  void start(std::string_view name, const char** attributes) override {
    if (name == "sp") {
      // A shape counts as a plain text box until a placeholder element inside it says otherwise.
      shapes_.push_back(Shape::kText);
    } else if (name == "pic") {
      ++doc_.images;
    } else if (name == "ph" && !shapes_.empty()) {
      // The type may be omitted, and then means "obj", so such a placeholder is treated as a body
      // and its paragraphs become list items.
      const std::string_view type = xml::attribute(attributes, "type").value_or("obj");
      if (type == "title" || type == "ctrTitle") {
        shapes_.back() = Shape::kTitle;
      } else if (type == "body" || type == "obj") {
        shapes_.back() = Shape::kBody;
      } else if (type == "dt" || type == "ftr" || type == "sldNum" || type == "hdr") {
        shapes_.back() = Shape::kLeftOut;
      }
    } else if (name == "tbl") {
      ++tables_;
      if (tables_ == 1 && kept()) doc_.blocks.push_back(Block{.kind = BlockKind::Table});
    } else if (name == "tblPr" && tables_ == 1 && kept()) {
      const std::string_view first = xml::attribute(attributes, "firstRow").value_or("0");
      if (first == "1" || first == "true") doc_.blocks.back().headerRows = 1;
    } else if (name == "tr" && tables_ == 1 && kept()) {
      doc_.blocks.back().rows.emplace_back();
    } else if (name == "tc" && tables_ == 1 && kept() && !doc_.blocks.back().rows.empty()) {
      doc_.blocks.back().rows.back().emplace_back();
    } else if (name == "p") {
      inParagraph_ = true;
      // Runs, level and bullet belong to one paragraph; without this reset a paragraph would take
      // over the list settings of the one before.
      runs_.clear();
      level_ = 0;
      bullet_ = Bullet::kInherited;
    } else if (name == "pPr" && inParagraph_) {
      // The level is held to 0 to 8: "2" stays 2, "12" becomes 8 and text that is no number gives
      // 0. The copy into a string gives atoi the terminating null that a string_view does not
      // promise.
      level_ = std::clamp(std::atoi(std::string(xml::attribute(attributes, "lvl").value_or("0")).c_str()), 0, 8);
    } else if (name == "buNone") {
      bullet_ = Bullet::kNone;
    } else if (name == "buChar" || name == "buBlip") {
      bullet_ = Bullet::kBullet;
    } else if (name == "buAutoNum") {
      bullet_ = Bullet::kNumber;
    } else if (name == "r" || name == "fld") {
      // Each run starts unformatted, so bold or a link does not carry over from the run before.
      format_ = Run{};
    } else if (name == "rPr") {
      const auto on = [&](const char* attr) {
        const std::string_view v = xml::attribute(attributes, attr).value_or("0");
        return v == "1" || v == "true";
      };
      format_.bold = on("b");
      format_.italic = on("i");
      // Unlike bold and italic this is no boolean: a value other than "noStrike", single or
      // double, counts as struck through.
      format_.strike = xml::attribute(attributes, "strike").value_or("noStrike") != "noStrike";
    } else if (name == "hlinkClick") {
      if (const auto id = relationshipId(attributes)) {
        // Only external targets become links. A jump to another slide, or an id that is not in the
        // relationships, leaves the run as plain text.
        const auto rel = rels_.byId.find(*id);
        if (rel != rels_.byId.end() && rel->second.external) format_.link = rel->second.target;
      }
    } else if (name == "t" && inParagraph_) {
      inText_ = true;
    } else if (name == "br" && inParagraph_) {
      runs_.push_back(Run{.lineBreak = true});
    }
  }

  void end(std::string_view name) override {
    if (name == "sp") {
      if (!shapes_.empty()) shapes_.pop_back();
    } else if (name == "tbl") {
      if (tables_ > 0) --tables_;
    } else if (name == "t") {
      inText_ = false;
    } else if (name == "p" && inParagraph_) {
      // The paragraph is finished while its shape is still open, because endParagraph asks shape()
      // whether it is a title, a body or other text.
      inParagraph_ = false;
      endParagraph();
    }
  }

  void text(std::string_view s) override {
    if (!inText_) return;
    // Character data can arrive in several pieces, and neighbouring runs often share a format;
    // both are joined into one run. A line break is never extended, since it stands for the break
    // alone.
    if (!runs_.empty() && !runs_.back().lineBreak && runs_.back().sameFormat(format_)) {
      runs_.back().text.append(s);
      return;
    }
    Run r = format_;
    r.text = std::string(s);
    runs_.push_back(std::move(r));
  }

 private:
  enum class Shape : uint8_t { kText, kTitle, kBody, kLeftOut };
  // kInherited means that the paragraph itself says nothing about bullets, so the kind of shape
  // decides.
  enum class Bullet : uint8_t { kInherited, kNone, kBullet, kNumber };

  Shape shape() const { return shapes_.empty() ? Shape::kText : shapes_.back(); }
  // A date, footer, header or slide number anywhere among the open shapes hides the content. For
  // notes the innermost shape must also be the body.
  bool kept() const {
    for (Shape s : shapes_)
      if (s == Shape::kLeftOut) return false;
    return !bodyOnly_ || shape() == Shape::kBody;
  }

  void endParagraph() {
    if (!kept()) return;
    // Paragraphs of only spaces, tabs and line breaks are dropped. ShapeText is less strict and
    // drops only those with no characters at all.
    bool blank = true;
    for (const Run& r : runs_)
      if (!r.lineBreak && r.text.find_first_not_of(" \t") != std::string::npos) blank = false;
    if (blank) return;
    if (tables_ > 0) {
      // Text in a nested table, or before the first cell of a row, is left out.
      if (tables_ > 1 || doc_.blocks.back().rows.empty() || doc_.blocks.back().rows.back().empty()) return;
      Runs& cell = doc_.blocks.back().rows.back().back();
      // A cell holds one list of runs, so its paragraphs are separated by line breaks: "a" and "b"
      // become "a", break, "b".
      if (!cell.empty()) cell.push_back(Run{.lineBreak = true});
      std::move(runs_.begin(), runs_.end(), std::back_inserter(cell));
      return;
    }
    Block b{.kind = BlockKind::Paragraph, .runs = std::move(runs_)};
    // The runs were just moved from, which leaves their content unspecified.
    runs_.clear();
    // A title is a heading even when it has a bullet. Otherwise an own bullet or number makes a
    // list item in any shape, and an inherited one only in a body; a:buNone gives a paragraph.
    if (shape() == Shape::kTitle && !bodyOnly_) {
      b.kind = BlockKind::Heading;
      b.level = 1;
    } else if (!bodyOnly_ && (bullet_ == Bullet::kBullet || bullet_ == Bullet::kNumber ||
                              (bullet_ == Bullet::kInherited && shape() == Shape::kBody))) {
      b.kind = BlockKind::ListItem;
      // Levels count from 0 and depths from 1, so lvl="2" becomes depth 3.
      b.depth = level_ + 1;
      b.ordered = bullet_ == Bullet::kNumber;
    }
    doc_.blocks.push_back(std::move(b));
  }

  DocumentModel& doc_;
  const Relationships& rels_;
  bool bodyOnly_;
  std::vector<Shape> shapes_;
  int tables_ = 0;  // open a:tbl elements; only the outermost is read
  bool inParagraph_ = false, inText_ = false;
  int level_ = 0;
  Bullet bullet_ = Bullet::kInherited;
  Run format_;
  Runs runs_;
};

// A slide's part, its notes' part (empty when none) and its own relationships.
struct SlideParts {
  std::string slide, notes;
  Relationships rels;
};

// Every slide in presentation order with its notes, each part counted
// against kMaxSlideBytes every time it is named, before any slide is read.
Expected<std::vector<SlideParts>> slideParts(const zip::Archive& archive) {
  if (!archive.find(kPresentation)) return errorf("{} not found in pptx", kPresentation);
  SlideIds slides;
  QV_TRY(parseEntry(archive, std::string(kPresentation), slides));
  Relationships rels;
  const std::string presentationRels = relsPartOf(kPresentation);
  // A package without this part is not refused here: a deck that lists slides then fails at the
  // first one with "has no relationship", and one that lists none is simply empty.
  if (archive.find(presentationRels)) QV_TRY(parseEntry(archive, presentationRels, rels));

  // The slides first, so that one big slide named many times (as much text
  // as that many slides) is refused before any is read; every part, notes
  // too, is counted each time it is named.
  uint64_t named = 0;
  auto count = [&](const std::string& part) -> Status {
    const std::optional<uint64_t> entry = archive.find(part);
    // An entry that states no size is counted as the largest allowed, so the total is not
    // understated.
    named += entry ? archive.statedSize(*entry).value_or(zip::kMaxEntrySize) : 0;
    if (named > kMaxSlideBytes) return kindError(ErrorKind::kTooLarge, "too large: the slides name more than {} bytes of parts", kMaxSlideBytes);
    return {};
  };
  std::vector<SlideParts> parts;
  for (const std::string& rid : slides.rids) {
    auto rel = rels.byId.find(rid);
    if (rel == rels.byId.end()) return errorf("slide {} has no relationship", rid);
    // An external target is treated like a path that leaves the package, and both give the error
    // below. Otherwise "slides/slide1.xml" resolves to "ppt/slides/slide1.xml".
    const std::optional<std::string> part = rel->second.external ? std::nullopt : resolvePartPath("ppt/", rel->second.target);
    if (!part) return errorf("slide {} points outside the package", rid);
    if (!archive.find(*part)) return errorf("slide {}: {} not found in pptx", rid, *part);
    QV_TRY(count(*part));
    parts.push_back(SlideParts{.slide = *part});
  }
  for (SlideParts& p : parts) {
    // Speaker notes, through the slide's own relationships.
    const std::string slideRels = relsPartOf(p.slide);
    // Without relationships a slide has neither notes nor links, and that is no error.
    if (!archive.find(slideRels)) continue;
    QV_TRY(parseEntry(archive, slideRels, p.rels));
    // The first usable notes in the order of ids win, compared as strings, so "rId10" comes before
    // "rId2". Notes that are external, absent or the slide itself are passed over instead of
    // failing the deck.
    for (const auto& [id, r] : p.rels.byId) {
      if (!r.type.ends_with("/notesSlide") || r.external) continue;
      const std::optional<std::string> notesPart = resolvePartPath(partFolder(p.slide), r.target);
      if (!notesPart || !archive.find(*notesPart) || *notesPart == p.slide) continue;
      QV_TRY(count(*notesPart));
      p.notes = *notesPart;
      break;
    }
  }
  return parts;
}

}  // namespace

Expected<std::string> pptxArchiveText(const zip::Archive& archive) {
  auto parts = slideParts(archive);
  if (!parts) return std::move(parts).error();
  std::string out;
  for (const SlideParts& part : *parts) {
    ShapeText slide;
    QV_TRY(parseEntry(archive, part.slide, slide));
    std::vector<std::string> notes;
    if (!part.notes.empty()) {
      ShapeText text;
      text.bodyOnly = true;
      QV_TRY(parseEntry(archive, part.notes, text));
      notes = std::move(text.paragraphs);
    }

    // Depends on the text so far, not on the slide's number, so leading slides without text leave
    // no blank line at the top.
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

Expected<DocumentModel> pptxArchiveModel(const zip::Archive& archive) {
  auto parts = slideParts(archive);
  if (!parts) return std::move(parts).error();
  DocumentModel doc;
  for (const SlideParts& part : *parts) {
    // No break is written before the first content. An empty slide further on still gets its own,
    // so two breaks can follow each other.
    if (!doc.blocks.empty()) doc.blocks.push_back(Block{.kind = BlockKind::PageBreak});
    SlideModel slide(doc, part.rels, false);
    QV_TRY(parseEntry(archive, part.slide, slide));
    if (!part.notes.empty()) {
      // The notes go into a model of their own because only after parsing is it known whether
      // there are any, and so whether the "Notes:" line is wanted.
      DocumentModel notes;
      SlideModel text(notes, part.rels, true);
      QV_TRY(parseEntry(archive, part.notes, text));
      if (!notes.blocks.empty()) {
        doc.blocks.push_back(Block{.kind = BlockKind::Paragraph, .runs = {Run{.text = "Notes:"}}});
        std::move(notes.blocks.begin(), notes.blocks.end(), std::back_inserter(doc.blocks));
      }
    }
  }
  return doc;
}

Expected<DocumentModel> readPptxModel(const std::string& path) {
  auto archive = zip::Archive::open(path);
  // The prefix marks only failures to open the archive; errors from reading its parts are passed
  // on as they are.
  if (!archive) return wrapError("opening pptx", std::move(archive).error());
  return pptxArchiveModel(*archive);
}

Expected<std::string> extractPptxText(const std::string& path) {
  auto archive = zip::Archive::open(path);
  if (!archive) return wrapError("opening pptx", std::move(archive).error());
  return pptxArchiveText(*archive);
}

}  // namespace converter
