/*
 * Turns the events of one walkRTF pass into a DocumentModel. The current destination in the group
 * state decides whether text becomes body runs, a style name, a field instruction, a list marker
 * or picture digits. Body text gathers in runs_, which a paragraph end turns into a block or,
 * inside a table, into part of the open cell; cells gather into rows and rows into the last table
 * block. Opening a group saves the state and closing it restores it, which is also when a finished
 * picture or link target is taken up. finish() must come last, once: it flushes what is still
 * open, evens out list depths and moves the model out.
 */
#include "converter/document/rtf_model.h"

#include "converter/document/rtf.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace converter {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The level of a style named "heading N" (any case), else 0.
int headingLevelOfName(std::string_view name) {
  constexpr std::string_view kHeading = "heading ";
  // Just one character may follow the prefix, so "Heading 2" gives 2 while "heading 10" and
  // "heading 2 bold" give 0.
  if (name.size() != kHeading.size() + 1) return 0;
  for (size_t i = 0; i < kHeading.size(); ++i)
    if (lower(name[i]) != kHeading[i]) return 0;
  const char digit = name.back();
  return digit >= '1' && digit <= '9' ? digit - '0' : 0;
}

// The target of a HYPERLINK field instruction, or empty.
std::string hyperlinkTarget(std::string_view instruction) {
  const size_t at = instruction.find("HYPERLINK");
  if (at == std::string_view::npos) return {};
  std::string_view rest = instruction.substr(at + 9);
  while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
  if (rest.starts_with('"')) {
    // The search starts after the opening quote, but `end` still counts it, hence end - 1: for
    // "ab" in quotes, end is 3 and the length 2. Without a closing quote the rest of the
    // instruction is the target.
    const size_t end = rest.find('"', 1);
    return std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  size_t end = 0;
  while (end < rest.size() && !isSpace(rest[end])) ++end;
  return std::string(rest.substr(0, end));
}

// The list marker a paragraph's text opens with ("•\t", "1.\t"): its length,
// or 0; `ordered` says whether it numbers.
size_t markerLength(std::string_view text, bool& ordered) {
  size_t n = 0;
  // May be left true when 0 is returned, as for "1.x", so callers should trust it only with a
  // nonzero length.
  ordered = false;
  for (std::string_view bullet : {"\xE2\x80\xA2", "\xC2\xB7", "-", "*", "o", "\xEF\x82\xB7"}) {
    if (text.starts_with(bullet)) {
      n = bullet.size();
      break;
    }
  }
  if (n == 0) {
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0 || n >= text.size() || (text[n] != '.' && text[n] != ')')) return 0;
    ++n;
    ordered = true;
  }
  // The tab is what tells a marker from ordinary text: "-5" or "of" begins like a bullet but gives
  // 0. For "12)", a tab and a space, n goes 2, 3, 4, 5, and 5 is returned.
  if (n >= text.size() || text[n] != '\t') return 0;
  ++n;
  while (n < text.size() && text[n] == ' ') ++n;
  return n;
}

// Where text goes.
enum class Destination : uint8_t { kBody, kStyles, kFieldInstruction, kMarker, kPicture };

// What a paragraph's properties say.
struct Paragraph {
  int style = 0;
  int outline = -1;  // \outlinelevel: 0 for a first-level heading
  bool list = false;
  int level = -1;    // \ilvl
  int indent = 0;    // \li, in twips
  bool hanging = false;
  bool inTable = false;
};

// What a group may change; restored when it closes.
struct State {
  Destination destination = Destination::kBody;
  bool bold = false, italic = false, strike = false;
  std::string link;
  Paragraph paragraph;
};

struct Style {
  int outline = -1;
  std::string name;
};

class ModelListener : public RtfListener {
 public:
  void text(std::string_view t) override {
    switch (state_.destination) {
      case Destination::kMarker: marker_.append(t); return;
      case Destination::kPicture:
        for (char c : t) {
          // The cap lets through one digit more than twice kMaxPictureBytes. A picture that is too
          // large thus stops at an odd count, which endPicture refuses, instead of passing as a
          // complete but truncated one.
          if (std::isxdigit(static_cast<unsigned char>(c)) && hex_.size() <= 2 * kMaxPictureBytes) hex_ += c;
        }
        return;
      case Destination::kFieldInstruction: instruction_.append(t); return;
      case Destination::kStyles:
        for (char c : t) {
          // A semicolon ends a style's name, which is filed under the number the last \s gave; the
          // name may arrive over several calls.
          if (c == ';') {
            Style& style = styles_[currentStyle_];
            style.name = std::string(trim(styleName_));
            styleName_.clear();
          } else {
            styleName_ += c;
          }
        }
        return;
      case Destination::kBody: break;
    }
    // The bound is inclusive so that text ending in a line feed makes one more, empty pass, which
    // appendText ignores.
    for (size_t start = 0; start <= t.size();) {
      const size_t nl = t.find('\n', start);
      const std::string_view piece = t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      appendText(piece);
      if (nl == std::string_view::npos) break;
      endParagraph();  // a backslash before a line break is \par
      start = nl + 1;
    }
  }

  bool word(std::string_view w, bool hasParam, int64_t param) override {
    // A switch without a parameter turns its format on, as does a nonzero one: \b and \b1 are on,
    // \b0 is off.
    const bool on = !hasParam || param != 0;
    // Clamped before use so that an absurd 64-bit parameter fits an int and later sums such as
    // level + 1 cannot overflow.
    const int value = static_cast<int>(std::clamp<int64_t>(param, -1000000, 1000000));
    switch (state_.destination) {
      case Destination::kMarker:
      // Claiming every word keeps a \pard or \plain inside a marker or instruction from resetting
      // the paragraph around it. It also means a \tab there adds no text.
      case Destination::kFieldInstruction: return true;
      case Destination::kPicture:
        if (w == "pngblip") pictureType_ = "image/png";
        if (w == "jpegblip") pictureType_ = "image/jpeg";
        // A twip is a twentieth of a point, so 4800 becomes 240 points.
        if (w == "picwgoal") pictureWidth_ = value / 20.0;  // twips
        if (w == "pichgoal") pictureHeight_ = value / 20.0;
        if (w == "bin") pictureBroken_ = true;  // raw bytes follow, which the walk reads as text
        return true;
      case Destination::kStyles:
        if (w == "s") currentStyle_ = value;
        if (w == "outlinelevel") styles_[currentStyle_].outline = value;
        return true;
      case Destination::kBody: break;
    }
    Paragraph& p = state_.paragraph;
    if (w == "par" || w == "sect") {
      endParagraph();
    } else if (w == "line") {
      runs_.push_back(Run{.lineBreak = true});
    } else if (w == "page") {
      endParagraph();
      // Needed even after endParagraph, which leaves the table open when the paragraph is blank or
      // itself in the table. The page break is about to become the last block, so later rows must
      // start a new table.
      closeTable();
      doc_.blocks.push_back(Block{.kind = BlockKind::PageBreak});
    } else if (w == "cell") {
      endCell();
    } else if (w == "row") {
      endRow();
    } else if (w == "trowd") {
      rowHeader_ = false;
    } else if (w == "trhdr") {
      rowHeader_ = true;
    } else if (w == "pard") {
      p = Paragraph{};
    } else if (w == "plain") {
      state_.bold = state_.italic = state_.strike = false;
    } else if (w == "b") {
      state_.bold = on;
    } else if (w == "i") {
      state_.italic = on;
    } else if (w == "strike" || w == "striked") {
      state_.strike = on;
    } else if (w == "s") {
      p.style = value;
    } else if (w == "outlinelevel") {
      p.outline = value;
    } else if (w == "ls") {
      p.list = true;
    } else if (w == "ilvl") {
      p.level = value;
    } else if (w == "li") {
      p.indent = value;
    } else if (w == "fi") {
      p.hanging = value < 0;
    } else if (w == "intbl") {
      p.inTable = true;
    } else if (w == "pntext" || w == "listtext") {
      p.list = true;
      marker_.clear();
      state_.destination = Destination::kMarker;
    } else if (w == "fldrslt") {
      state_.link = pendingLink_;
    } else {
      // Words such as \tab and \bullet are left to the walk, whose characters for them then come
      // in through text().
      return false;
    }
    return true;
  }

  bool takes(std::string_view destination) override {
    // Inside a style sheet, instruction, marker or picture, nested destinations are skipped, so
    // their content cannot mix with what is being collected.
    if (state_.destination != Destination::kBody) return false;
    switch (rtfPictureGroup(destination)) {
      case RtfPictureGroup::kWrapper: return true;
      case RtfPictureGroup::kPicture:
        // Relies on open() having already saved the state for this group, so that close() brings
        // back the outer destination.
        state_.destination = Destination::kPicture;
        hex_.clear();
        pictureType_ = {};
        pictureWidth_ = pictureHeight_ = 0;
        pictureBroken_ = false;
        return true;
      case RtfPictureGroup::kNone: break;
    }
    if (destination == "stylesheet") {
      state_.destination = Destination::kStyles;
      return true;
    }
    if (destination == "fldinst") {
      state_.destination = Destination::kFieldInstruction;
      instruction_.clear();
      return true;
    }
    return false;
  }

  // Groups deeper than kMaxModelNesting share the state of the one at that depth.
  void open() override {
    if (++depth_ > kMaxModelNesting) return;
    saved_.push_back(state_);
    // Each style entry normally has its own group; one that gives no \s number is style 0, not the
    // number of the entry before it.
    if (state_.destination == Destination::kStyles) currentStyle_ = 0;
  }

  void close() override {
    // Mirrors open(): groups past the limit saved nothing, so they must pop nothing, or an outer
    // group would lose its state early.
    if (depth_-- > kMaxModelNesting || saved_.empty()) return;
    const bool instruction = state_.destination == Destination::kFieldInstruction;
    const bool picture = state_.destination == Destination::kPicture;
    state_ = std::move(saved_.back());
    saved_.pop_back();
    // Compares the destination before and after restoring, because groups nested in a picture or
    // instruction inherit it and their closing must not end it. The state is restored first, so
    // the picture takes the link and emphasis of the text around it.
    if (picture && state_.destination != Destination::kPicture) endPicture();
    if (instruction && state_.destination != Destination::kFieldInstruction) pendingLink_ = hyperlinkTarget(instruction_);
  }

  DocumentModel finish() {
    if (depth_ > 0) doc_.warnings.push_back("unbalanced RTF groups: the document was read to its end");
    endParagraph();
    if (!cell_.empty() || !row_.empty()) endRow();
    // A list opens at its first level and goes one level deeper at a time.
    int previous = 0;
    for (Block& b : doc_.blocks) {
      if (b.kind != BlockKind::ListItem) {
        previous = 0;
        continue;
      }
      // Items at depths 1 and 4 become 1 and 2. Any other block resets the count, so the next list
      // starts again at 1.
      b.depth = std::clamp(b.depth, 1, previous + 1);
      previous = b.depth;
    }
    return std::move(doc_);
  }

 private:
  static std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
  }

  // A picture group closes: its PNG or JPEG bytes (hexadecimal in the group)
  // as a picture of the paragraph, else a picture counted as left out.
  void endPicture() {
    std::string bytes;
    // pictureBytes_ grows only by sizes that passed this test, so it stays within kMaxPictureBytes
    // and the subtraction cannot wrap.
    if (!pictureBroken_ && !pictureType_.empty() && hex_.size() % 2 == 0 && hex_.size() / 2 <= kMaxPictureBytes - pictureBytes_) {
      bytes.reserve(hex_.size() / 2);
      // Expects hexadecimal digits alone, which text() ensures. Setting bit 0x20 folds letters to
      // lower case: "4E" gives 4 and 14, the byte 0x4E.
      const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
      for (size_t i = 0; i < hex_.size(); i += 2) bytes += static_cast<char>(nibble(hex_[i]) << 4 | nibble(hex_[i + 1]));
    }
    hex_.clear();
    const auto type = pictureType(bytes);
    // The bytes must be of the type the control word announced; a mismatch is counted as an image
    // left out.
    if (!type || type->first != pictureType_) {
      ++doc_.images;
      return;
    }
    pictureBytes_ += bytes.size();
    Run r{.link = state_.link, .bold = state_.bold, .italic = state_.italic, .strike = state_.strike};
    r.picture = static_cast<int>(doc_.pictures.size());
    doc_.pictures.push_back({.bytes = std::move(bytes), .mediaType = type->first, .extension = type->second,
                             .width = pictureWidth_ > 0 && pictureHeight_ > 0 ? pictureWidth_ : 0,
                             .height = pictureWidth_ > 0 && pictureHeight_ > 0 ? pictureHeight_ : 0});
    runs_.push_back(std::move(r));
  }

  void appendText(std::string_view t) {
    if (t.empty()) return;
    Run format{.link = state_.link, .bold = state_.bold, .italic = state_.italic, .strike = state_.strike};
    // Text often arrives in small pieces; joining those of equal format keeps one run per stretch,
    // which also lets markerLength see a whole marker in the first run.
    if (!runs_.empty() && !runs_.back().lineBreak && runs_.back().sameFormat(format)) {
      runs_.back().text.append(t);
      return;
    }
    format.text = std::string(t);
    runs_.push_back(std::move(format));
  }

  // The paragraph's runs without white space at their ends.
  Runs takeRuns() {
    Runs runs = std::move(runs_);
    runs_.clear();
    // Pictures are not blank although their text is empty, so a paragraph holding just a picture
    // survives.
    const auto blank = [](const Run& r) { return r.picture < 0 && (r.lineBreak || trim(r.text).empty()); };
    while (!runs.empty() && blank(runs.front())) runs.erase(runs.begin());
    while (!runs.empty() && blank(runs.back())) runs.pop_back();
    if (runs.empty()) return runs;
    std::string& first = runs.front().text;
    first.erase(0, first.find_first_not_of(" \t\r\n"));
    std::string& last = runs.back().text;
    // For a last run with no text the search gives npos, and npos + 1 wraps to 0, leaving it
    // empty.
    last.resize(last.find_last_not_of(" \t\r\n") + 1);
    return runs;
  }

  int headingLevel(const Paragraph& p) const {
    // The paragraph's own outline level wins over its style's, and the style's over its name.
    // Levels 0 to 8 map to headings 1 to 9; other values fall through to the next source.
    if (p.outline >= 0 && p.outline < 9) return p.outline + 1;
    const auto style = styles_.find(p.style);
    if (style == styles_.end()) return 0;
    if (style->second.outline >= 0 && style->second.outline < 9) return style->second.outline + 1;
    return headingLevelOfName(style->second.name);
  }

  void endParagraph() {
    const Paragraph& p = state_.paragraph;
    if (p.inTable) {
      Runs runs = takeRuns();
      if (runs.empty()) return;
      // Paragraphs sharing a cell are kept apart by a line break, since a cell is one list of
      // runs.
      if (!cell_.empty()) cell_.push_back(Run{.lineBreak = true});
      std::move(runs.begin(), runs.end(), std::back_inserter(cell_));
      return;
    }
    Runs runs = takeRuns();
    const std::string marker = std::move(marker_);
    // Cleared before the blank check, so the marker of an empty item does not pass to the next
    // paragraph.
    marker_.clear();
    if (runs.empty()) return;
    // Placed after the blank check, so an empty paragraph between two rows does not split the
    // table.
    closeTable();
    Block b{.kind = BlockKind::Paragraph};
    bool ordered = false;
    // Typed markers count only with a hanging indent or list property; elsewhere a leading "1."
    // and tab stay as text.
    const size_t length = p.hanging || p.list ? markerLength(runs.front().text, ordered) : 0;
    if (p.list || length > 0) {
      b.kind = BlockKind::ListItem;
      if (length > 0) {
        runs.front().text.erase(0, length);
      } else {
        bool numbered = false;
        // The tab is put back because word() swallows \tab in a marker group and trim would drop
        // one anyway: "1." becomes a marker of length 3, and numbered.
        markerLength(std::string(trim(marker)) + "\t", numbered);
        ordered = numbered;
      }
      b.ordered = ordered;
      // \ilvl counts from 0, depth from 1. Without it, every 360 twips of indent is a level: 360
      // gives 1, 720 gives 2, and smaller or negative indents 1.
      b.depth = p.level >= 0 ? p.level + 1 : std::max(1, p.indent / 360);
    } else if (const int level = headingLevel(p); level > 0) {
      b.kind = BlockKind::Heading;
      b.level = level;
    }
    b.runs = std::move(runs);
    doc_.blocks.push_back(std::move(b));
  }

  void endCell() {
    Runs runs = takeRuns();
    if (!runs.empty()) {
      if (!cell_.empty()) cell_.push_back(Run{.lineBreak = true});
      std::move(runs.begin(), runs.end(), std::back_inserter(cell_));
    }
    row_.push_back(std::move(cell_));
    cell_.clear();
  }

  void endRow() {
    // Text after the last \cell still becomes a cell, so "a\cell b\row" has two.
    if (!runs_.empty() || !cell_.empty()) endCell();
    if (!tableOpen_) {
      doc_.blocks.push_back(Block{.kind = BlockKind::Table});
      tableOpen_ = true;
    }
    Block& table = doc_.blocks.back();
    table.rows.push_back(std::move(row_));
    row_.clear();
    // Header rows count only as an unbroken run from the top: with rows 1, 2 and 4 marked,
    // headerRows stays 2, because 2 + 1 is not 4.
    if (rowHeader_ && table.headerRows + 1 == table.rows.size()) table.headerRows = table.rows.size();
  }

  void closeTable() {
    if (!row_.empty() || !cell_.empty()) endRow();
    tableOpen_ = false;
  }

  DocumentModel doc_;
  State state_;
  std::vector<State> saved_;
  int64_t depth_ = 0;
  Runs runs_;  // the paragraph being read
  std::string marker_;
  Runs cell_;
  std::vector<Runs> row_;
  bool tableOpen_ = false;  // doc_.blocks.back() is the table rows go to
  bool rowHeader_ = false;  // \trhdr: the row being read repeats as a header
  std::map<int, Style> styles_;
  int currentStyle_ = 0;
  std::string styleName_;
  std::string instruction_;
  std::string pendingLink_;
  // The picture group being read.
  std::string hex_;
  // Views string literals, so it stays valid between calls.
  std::string_view pictureType_;
  double pictureWidth_ = 0, pictureHeight_ = 0;
  bool pictureBroken_ = false;
  size_t pictureBytes_ = 0;  // carried so far
};

}  // namespace

DocumentModel rtfModel(std::string_view rtf) {
  ModelListener listener;
  walkRTF(rtf, listener);
  return listener.finish();
}

}  // namespace converter
