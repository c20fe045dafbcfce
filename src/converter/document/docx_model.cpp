/*
 * Reads the body of a DOCX package into a document model through event-driven XML handlers.
 * Styles, numbering and relationships are parsed first into lookup tables, because the body
 * handler holds references to them and consults them while it reads. The body handler gathers
 * paragraph properties as they arrive and opens a block only when the first content turns up, so
 * the kind of block is settled from the full set of properties. Runs, links and drawings keep
 * their own small state in that handler, and the finished model comes out of its builder once the
 * main part has been parsed.
 */
#include "converter/document/docx_model.h"

#include "converter/document/package_part.h"
#include "converter/document/package_path.h"
#include "xml/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace converter {

namespace {

constexpr std::string_view kMainPart = "word/document.xml";

// Toggle elements are on by mere presence: <w:b/> has no val and gives false here, while <w:b
// w:val="0"/> gives true. A val outside the four listed words also counts as on.
bool isOff(const char** attributes) {
  const auto val = xml::attribute(attributes, "val");
  return val && (*val == "0" || *val == "false" || *val == "off" || *val == "none");
}

// Folds ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through unchanged and
// the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An absent optional part is a success that leaves the handler empty, so lookups in it find
// nothing. An optional part that is present but fails to parse is still an error.
Status parsePart(const zip::Archive& archive, std::string_view part, xml::Handler& handler, bool required) {
  const std::optional<uint64_t> entry = archive.find(part);
  if (!entry) {
    if (required) return errorf("{} not found in docx", part);
    return {};
  }
  // The handlers compare bare names such as "p", "val" and "embed", so they rely on local names
  // without the namespace prefix.
  xml::Parser parser(handler, {.names = xml::Names::kLocal, .encoding = "UTF-8"});
  return parsePackagePart(archive, *entry, part, parser, handler);
}

// Style id -> lower-case style name.
struct Styles : xml::Handler {
  std::map<std::string, std::string, std::less<>> names;
  std::string current;
  void start(std::string_view name, const char** attributes) override {
    if (name == "style") {
      current = std::string(xml::attribute(attributes, "styleId").value_or(""));
    } else if (name == "name" && !current.empty()) {
      // Names are kept in lower case because openParagraph compares them with lower-case literals,
      // so "Heading 1" and "heading 1" are the same style.
      names[current] = lower(xml::attribute(attributes, "val").value_or(""));
    }
  }
  void end(std::string_view name) override {
    if (name == "style") current.clear();
  }
};

// numId -> level -> ordered?
struct Numbering : xml::Handler {
  std::map<std::string, std::map<int, bool>> abstracts;
  // A numId leads to an abstract definition, and that one holds the levels. The two maps are
  // joined only at lookup, so the order of the elements in the part does not matter.
  std::map<std::string, std::string> numToAbstract;
  std::string abstract, num;
  int level = -1;
  void start(std::string_view name, const char** attributes) override {
    if (name == "abstractNum") {
      abstract = std::string(xml::attribute(attributes, "abstractNumId").value_or(""));
    } else if (name == "lvl" && !abstract.empty()) {
      // Levels count only inside an abstractNum. A lvl nested in a num is passed over, as abstract
      // is empty there.
      level = std::atoi(std::string(xml::attribute(attributes, "ilvl").value_or("0")).c_str());
    } else if (name == "numFmt" && !abstract.empty() && level >= 0) {
      // Every format other than "bullet" counts as ordered, be it decimal, letters or roman
      // numerals.
      abstracts[abstract][level] = xml::attribute(attributes, "val").value_or("") != "bullet";
    } else if (name == "num") {
      num = std::string(xml::attribute(attributes, "numId").value_or(""));
    } else if (name == "abstractNumId" && !num.empty()) {
      numToAbstract[num] = std::string(xml::attribute(attributes, "val").value_or(""));
    }
  }
  void end(std::string_view name) override {
    if (name == "abstractNum") abstract.clear();
    if (name == "lvl") level = -1;
    if (name == "num") num.clear();
  }
  bool defines(const std::string& numId) const { return numToAbstract.count(numId) > 0; }
  // A gap anywhere in the chain numId, abstract id, level gives false, so an unknown list reads as
  // bulleted.
  bool ordered(const std::string& numId, int lvl) const {
    auto a = numToAbstract.find(numId);
    if (a == numToAbstract.end()) return false;
    auto levels = abstracts.find(a->second);
    if (levels == abstracts.end()) return false;
    auto l = levels->second.find(lvl);
    return l != levels->second.end() && l->second;
  }
};

// Relationship id -> target (a part of the package unless external).
struct Relationships : xml::Handler {
  std::map<std::string, std::string, std::less<>> targets;
  std::set<std::string, std::less<>> external;
  void start(std::string_view name, const char** attributes) override {
    if (name != "Relationship") return;
    const auto id = xml::attribute(attributes, "Id");
    const auto target = xml::attribute(attributes, "Target");
    if (id && target) targets[std::string(*id)] = std::string(*target);
    // External ids are kept apart because a hyperlink may use such a target as it stands, while
    // loadPicture must not look for it in the package.
    if (id && xml::attribute(attributes, "TargetMode").value_or("") == "External") external.insert(std::string(*id));
  }
  void end(std::string_view) override {}
};

// Turns the events of the main part into builder calls. The counters for text, fallback, tab
// stops, deletions and drawings tell in which context an element appears, since the same name can
// mean different things. The tables passed in are held by reference and must be filled before
// parsing and outlive this object.
struct Body : xml::Handler {
  const zip::Archive& archive;
  const Styles& styles;
  const Numbering& numbering;
  const Relationships& rels;
  ModelBuilder b{false};
  std::set<std::string> missingNumbering, missingStyles;  // warned of once each

  // The drawing being read: its description, shown size (EMU) and picture part.
  int inDrawing = 0;
  std::string description, blip;
  double extentX = 0, extentY = 0;
  size_t pictureBytes = 0;  // carried so far

  // The paragraph being read.
  bool inParagraph = false, opened = false;
  std::string style, numId;
  int ilvl = 0;
  bool numbered = false;
  // The run being read.
  bool inRunProps = false;
  Run runFormat;
  int inText = 0, inFallback = 0, inTabStops = 0, inDeleted = 0;
  std::vector<std::string> links;

  Body(const zip::Archive& a, const Styles& s, const Numbering& n, const Relationships& r)
      : archive(a), styles(s), numbering(n), rels(r) {}

  // The picture part `id` names, when it is one the model carries.
  std::optional<Picture> loadPicture(const std::string& id) {
    auto target = rels.targets.find(id);
    if (target == rels.targets.end() || rels.external.count(id)) return std::nullopt;
    std::string_view reference = target->second;
    const bool absolute = reference.starts_with('/');
    if (absolute) reference.remove_prefix(1);
    // A target with a leading slash counts from the package root, others from the folder of the
    // main part: "/word/media/a.png" and "media/a.png" both lead to word/media/a.png.
    const std::optional<std::string> part = resolvePartPath(absolute ? "" : "word/", reference);
    if (!part) return std::nullopt;
    const std::optional<uint64_t> entry = archive.find(*part);
    if (!entry) return std::nullopt;
    const std::optional<uint64_t> stated = archive.statedSize(*entry);
    // The stated size is checked before reading, to avoid unpacking an entry that is too large,
    // and the real size is checked again afterwards. Both checks keep pictureBytes at or below
    // kMaxPictureBytes, so the unsigned subtraction can't wrap.
    if (!stated || *stated > kMaxPictureBytes - pictureBytes) return std::nullopt;
    Expected<std::string> bytes = archive.readIndex(*entry);
    if (!bytes || bytes->size() > kMaxPictureBytes - pictureBytes) return std::nullopt;
    const auto type = pictureType(*bytes);
    if (!type) return std::nullopt;
    pictureBytes += bytes->size();
    // An inch is 914400 EMU or 72 points, hence 12700: an extent of 1270000 becomes 100 points.
    constexpr double kEmuPerPoint = 12700;
    return Picture{.bytes = std::move(*bytes), .mediaType = type->first, .extension = type->second,
                   .width = extentX / kEmuPerPoint, .height = extentY / kEmuPerPoint};
  }

  // A drawing ends: its picture, else its description as text.
  void endDrawing() {
    std::optional<Picture> picture = blip.empty() ? std::nullopt : loadPicture(blip);
    if (!picture && description.empty()) {
      b.image();
      return;
    }
    openParagraph();
    if (picture) {
      b.picture(std::move(*picture), description);
    } else {
      b.image();
      b.text(description);
    }
  }

  // Opens the block for the current paragraph at its first content; further calls do nothing until
  // opened is cleared. Opening this late lets pStyle and numPr be read first, and a paragraph
  // without content opens no block.
  void openParagraph() {
    if (opened) return;
    opened = true;
    // With no style table at all there is nothing to check against, so no warning is given. The
    // insert succeeds once per id, which limits the warning to the first use.
    if (!style.empty() && !styles.names.empty() && !styles.names.count(style) && missingStyles.insert(style).second)
      b.warn(fmt::format("paragraph style {} is not defined: its paragraphs are read by the style's id", style));
    auto named = styles.names.find(style);
    const std::string name = named != styles.names.end() ? named->second : lower(style);
    if (name == "title") {
      // Headings are tested before numbering, so a numbered heading stays a heading and does not
      // become a list item.
      b.open(BlockKind::Heading, 1);
    } else if ((name.starts_with("heading ") && name.size() == 9) || (name.starts_with("heading") && name.size() == 8)) {
      // The sizes admit one character after the word: "heading 3" (9) or, from a bare style id,
      // "heading3" (8). Any character other than 1 to 9 falls outside the range and gives a plain
      // paragraph.
      const int level = name.back() - '0';
      if (level >= 1 && level <= 9) {
        b.open(BlockKind::Heading, level);
      } else {
        b.open(BlockKind::Paragraph);
      }
    } else if (numbered) {
      if (!numbering.defines(numId) && missingNumbering.insert(numId).second) {
        b.warn(fmt::format("list numbering {} is not defined: its paragraphs are read as bulleted items", numId));
      }
      b.open(BlockKind::ListItem, ilvl + 1, numbering.ordered(numId, ilvl));
    } else if (name == "quote" || name == "intense quote" || name == "block text") {
      b.open(BlockKind::Quote, 1);
    } else {
      b.open(BlockKind::Paragraph);
    }
  }

  void applyFormat() {
    b.format = runFormat;
    // The innermost open hyperlink wins. It is kept out of runFormat because each new run resets
    // that, while a link spans several runs.
    b.format.link = links.empty() ? std::string() : links.back();
  }

  void start(std::string_view name, const char** attributes) override {
    if (name == "Fallback") ++inFallback;
    // Fallback holds an alternative rendering of content already given in its Choice, so reading
    // it too would duplicate text and pictures. The counter is raised before this test so that
    // nested ones balance in end.
    if (inFallback > 0) return;
    if (name == "del") ++inDeleted;
    if (name == "p") {
      inParagraph = true;
      opened = false;
      style.clear();
      numId.clear();
      ilvl = 0;
      numbered = false;
    } else if (name == "pStyle" && inParagraph) {
      style = std::string(xml::attribute(attributes, "val").value_or(""));
    } else if (name == "ilvl" && inParagraph) {
      // Nine levels exist, 0 to 8, so "12" becomes 8 and text that is no number becomes 0.
      // openParagraph adds one for the depth.
      ilvl = std::clamp(std::atoi(std::string(xml::attribute(attributes, "val").value_or("0")).c_str()), 0, 8);
    } else if (name == "numId" && inParagraph) {
      numId = std::string(xml::attribute(attributes, "val").value_or(""));
      // A numId of 0 means that the paragraph is taken out of the numbering its style might give.
      numbered = numId != "0" && !numId.empty();
    } else if (name == "r") {
      runFormat = Run{};
      applyFormat();
    } else if (name == "rPr") {
      inRunProps = true;
    } else if (inRunProps && (name == "b" || name == "i" || name == "strike" || name == "dstrike")) {
      const bool on = !isOff(attributes);
      if (name == "b") runFormat.bold = on;
      if (name == "i") runFormat.italic = on;
      if (name == "strike" || name == "dstrike") runFormat.strike = on;
      applyFormat();
    } else if (name == "hyperlink") {
      std::string target;
      if (const auto id = xml::attribute(attributes, "id")) {
        if (auto t = rels.targets.find(*id); t != rels.targets.end()) target = t->second;
      } else if (const auto anchor = xml::attribute(attributes, "anchor")) {
        target = "#" + std::string(*anchor);
      }
      // Pushed even when the target is empty, because end pops one entry for each hyperlink
      // closed. An empty target simply means no link.
      links.push_back(target);
      applyFormat();
    } else if (name == "t" && inDeleted == 0) {
      ++inText;
    } else if (name == "tabs") {
      // Tab stop definitions in paragraph properties also use the element "tab". Without this
      // counter each would be read as a tab character and open the paragraph.
      ++inTabStops;
    } else if (name == "tab" && inTabStops == 0 && !inRunProps) {
      openParagraph();
      b.text("\t");
    } else if (name == "br" || name == "cr") {
      if (xml::attribute(attributes, "type").value_or("") == "page") {
        b.addBreak(BlockKind::PageBreak);
        // Text after the break in the same paragraph then opens a new block, with the style and
        // numbering already read.
        opened = false;
      } else {
        openParagraph();
        b.lineBreak();
      }
    } else if (name == "tbl") {
      b.openTable();
    } else if (name == "tr") {
      b.openRow();
    } else if (name == "tblHeader" && !isOff(attributes)) {
      b.headerRow();
    } else if (name == "tc") {
      b.openCell();
    } else if (name == "drawing") {
      // Only the outermost drawing resets the state, and only its end emits anything, so a nested
      // one adds to the same picture.
      if (inDrawing++ == 0) {
        description.clear();
        blip.clear();
        extentX = extentY = 0;
      }
    } else if (name == "extent" && inDrawing > 0) {
      // Missing, negative or unreadable sizes become 0, which the DOCX writer takes as unknown and
      // replaces with a size from the pixels.
      extentX = std::max(0.0, std::atof(std::string(xml::attribute(attributes, "cx").value_or("0")).c_str()));
      extentY = std::max(0.0, std::atof(std::string(xml::attribute(attributes, "cy").value_or("0")).c_str()));
    } else if (name == "docPr" && inDrawing > 0) {
      description = std::string(xml::attribute(attributes, "descr").value_or(""));
    } else if (name == "blip" && inDrawing > 0 && blip.empty()) {
      blip = std::string(xml::attribute(attributes, "embed").value_or(""));
    }
  }

  void end(std::string_view name) override {
    if (name == "Fallback") {
      // Handled ahead of the guard below, since otherwise the counter would never come down and
      // the rest of the body would be skipped.
      if (inFallback > 0) --inFallback;
      return;
    }
    if (inFallback > 0) return;
    if (name == "del" && inDeleted > 0) --inDeleted;
    if (name == "drawing" && inDrawing > 0) {
      if (--inDrawing == 0) endDrawing();
      return;
    }
    if (name == "p") {
      if (opened) b.close();
      inParagraph = false;
    } else if (name == "rPr") {
      inRunProps = false;
    } else if (name == "hyperlink") {
      if (!links.empty()) links.pop_back();
      applyFormat();
    } else if (name == "t") {
      if (inText > 0) --inText;
    } else if (name == "tabs") {
      if (inTabStops > 0) --inTabStops;
    } else if (name == "tbl") {
      b.closeTable();
    }
  }

  void text(std::string_view s) override {
    if (inText > 0 && inFallback == 0) {
      openParagraph();
      b.text(s);
    }
  }
};

}  // namespace

Expected<DocumentModel> docxModel(const zip::Archive& archive) {
  // Checked before the optional parts, so that a package without a main part gets this error and
  // not one from its styles or numbering.
  if (!archive.find(kMainPart)) return errorf("{} not found in docx", kMainPart);
  Styles styles;
  Numbering numbering;
  Relationships rels;
  QV_TRY(parsePart(archive, "word/styles.xml", styles, false));
  QV_TRY(parsePart(archive, "word/numbering.xml", numbering, false));
  QV_TRY(parsePart(archive, "word/_rels/document.xml.rels", rels, false));
  Body body(archive, styles, numbering, rels);
  QV_TRY(parsePart(archive, kMainPart, body, true));
  return body.b.finish();
}

}  // namespace converter
