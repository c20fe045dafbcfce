/*
 * Builds the document model from a stream of calls and answers questions about finished models and
 * pictures. Text goes through target(), which finds or opens the block or table cell it belongs
 * to, using the kind set by setNext() once and the base kind afterwards. Closing a block trims it
 * and drops it if nothing is left. While a table is open, everything goes into its cells. finish()
 * must come last, as it moves the model out.
 */
#include "converter/document/model.h"

namespace converter {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool blank(const Runs& runs) {
  for (const Run& r : runs) {
    // A picture counts as content even without a description.
    if (r.picture >= 0) return false;
    if (r.lineBreak) continue;
    for (char c : r.text) {
      if (!isSpace(c)) return false;
    }
  }
  return true;
}

// Removes trailing white space and trailing line breaks.
void trimEnd(Runs& runs) {
  // Runs that become empty are removed and the one before is trimmed in turn: "a ", a break and "
  // " end as just "a". A picture stops this, so its description is kept as given.
  while (!runs.empty()) {
    Run& last = runs.back();
    if (last.picture >= 0) return;
    if (last.lineBreak) {
      runs.pop_back();
      continue;
    }
    while (!last.text.empty() && isSpace(last.text.back())) last.text.pop_back();
    if (!last.text.empty()) return;
    runs.pop_back();
  }
}

}  // namespace

size_t raggedTables(const DocumentModel& doc) {
  size_t n = 0;
  for (const Block& b : doc.blocks) {
    if (b.kind != BlockKind::Table) continue;
    for (const auto& row : b.rows) {
      if (row.size() != b.rows.front().size()) {
        ++n;
        // One differing row is enough, so each table counts once.
        break;
      }
    }
  }
  return n;
}

std::string runsText(const Runs& runs) {
  std::string out;
  for (const Run& r : runs) {
    if (r.lineBreak) {
      out += '\n';
    } else {
      out += r.text;
    }
  }
  return out;
}

std::string documentTitle(const DocumentModel& doc, std::string_view fallback) {
  for (const Block& b : doc.blocks) {
    if (b.kind != BlockKind::Heading) continue;
    std::string title = runsText(b.runs);
    for (char& c : title) {
      if (c == '\n') c = ' ';
    }
    // A heading without text is passed over, and the next one may give the title.
    if (!title.empty()) return title;
  }
  return std::string(fallback);
}

void ModelBuilder::setBase(BlockKind kind, int depth) {
  base_ = Kind{kind, depth, false};
  // A pending kind from setNext() is dropped here as well.
  next_ = base_;
}

void ModelBuilder::flushNext() {
  // Nothing is pending when both agree. Otherwise, for a list item without text, an empty block is
  // opened and closed, and close() keeps it because blank list items are not dropped.
  if (next_.kind == base_.kind && next_.depth == base_.depth) return;
  const Kind k = next_;
  next_ = base_;
  open(k.kind, k.depth, k.ordered);
  close();
}

void ModelBuilder::setNext(BlockKind kind, int depth, bool ordered) { next_ = Kind{kind, depth, ordered}; }

void ModelBuilder::open(BlockKind kind, int levelOrDepth, bool ordered) {
  // table_ points into doc_.blocks, and adding a block could move that storage. So no block is
  // added while a table is open: the call only starts a new line in the cell.
  if (table_) {
    close();
    return;
  }
  close();
  Block b;
  b.kind = kind;
  if (kind == BlockKind::Heading) b.level = levelOrDepth;
  if (kind == BlockKind::ListItem || kind == BlockKind::Quote) b.depth = levelOrDepth;
  b.ordered = ordered;
  doc_.blocks.push_back(std::move(b));
  open_ = true;
}

void ModelBuilder::close() {
  if (table_) {
    // Blocks inside a cell are lines of that cell.
    if (cellOpen_ && !table_->rows.back().back().empty()) cellBreak_ = true;
    return;
  }
  if (!open_) return;
  open_ = false;
  Block& b = doc_.blocks.back();
  // Code keeps its white space, so it is not trimmed and goes only if it has no runs.
  if (b.kind == BlockKind::CodeBlock) {
    if (b.runs.empty()) doc_.blocks.pop_back();
    return;
  }
  trimEnd(b.runs);
  if (blank(b.runs) && b.kind != BlockKind::ListItem) doc_.blocks.pop_back();
}

void ModelBuilder::addBreak(BlockKind kind) {
  if (table_) return;
  close();
  Block b;
  b.kind = kind;
  doc_.blocks.push_back(std::move(b));
}

// Never returns null. The pointer is good only until the next run list, row or block is added, so
// callers use it at once.
Runs* ModelBuilder::target() {
  if (table_) {
    if (table_->rows.empty()) table_->rows.emplace_back();
    if (!cellOpen_) {
      table_->rows.back().emplace_back();
      cellOpen_ = true;
    }
    Runs& cell = table_->rows.back().back();
    if (cellBreak_) {
      cellBreak_ = false;
      Run br;
      br.lineBreak = true;
      cell.push_back(std::move(br));
    }
    return &cell;
  }
  if (!open_) {
    const Kind k = next_;
    // Reset on first use, so only one block takes the pending kind.
    next_ = base_;
    open(k.kind, k.depth, k.ordered);
  }
  return &doc_.blocks.back().runs;
}

void ModelBuilder::append(std::string_view text) {
  if (text.empty()) return;
  Runs& runs = *target();
  // Text in an unchanged format extends the last run, which keeps the pieces a parser delivers
  // from becoming separate runs.
  if (!runs.empty() && !runs.back().lineBreak && runs.back().sameFormat(format)) {
    runs.back().text += text;
    return;
  }
  Run r = format;
  r.lineBreak = false;
  r.text.assign(text);
  runs.push_back(std::move(r));
}

void ModelBuilder::text(std::string_view text) {
  if (!collapse_) {
    append(text);
    return;
  }
  // Is the text so far at a start or after white space?
  bool afterSpace = true;
  // Looks at the runs directly and not through target(), which would open a block for mere white
  // space. With "a " already there, " b" adds only "b".
  if (Runs* t = table_ ? (cellOpen_ ? &table_->rows.back().back() : nullptr) : (open_ ? &doc_.blocks.back().runs : nullptr)) {
    if (!t->empty()) afterSpace = t->back().lineBreak || (!t->back().text.empty() && isSpace(t->back().text.back()));
  }
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isSpace(c)) {
      if (!afterSpace) out += ' ';
      afterSpace = true;
    } else {
      out += c;
      afterSpace = false;
    }
  }
  append(out);
}

void ModelBuilder::verbatim(std::string_view text) { append(text); }

void ModelBuilder::picture(Picture picture, std::string_view description) {
  Runs& runs = *target();
  Run r = format;
  r.lineBreak = false;
  r.text.assign(description);
  // The index is taken before the push, so it is that of the picture added next.
  r.picture = static_cast<int>(doc_.pictures.size());
  doc_.pictures.push_back(std::move(picture));
  runs.push_back(std::move(r));
}

std::optional<std::pair<uint32_t, uint32_t>> picturePixels(const Picture& picture) {
  const std::string_view b = picture.bytes;
  // Reads two bytes without a bounds check; each use below is covered by a size test.
  const auto be16 = [&](size_t at) { return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]); };
  uint32_t w = 0, h = 0;
  if (picture.mediaType == "image/png" && b.size() >= 24 && b.substr(12, 4) == "IHDR") {
    // The size fields are big-endian and end at byte 24, which the length test covers. The bytes
    // 00 00 01 00 give 256.
    w = be16(16) << 16 | be16(18);
    h = be16(20) << 16 | be16(22);
  } else if (picture.mediaType == "image/gif" && b.size() >= 10) {
    // GIF stores the low byte first: 40 01 is 320.
    w = uint32_t(uint8_t(b[6])) | uint32_t(uint8_t(b[7])) << 8;
    h = uint32_t(uint8_t(b[8])) | uint32_t(uint8_t(b[9])) << 8;
  } else if (picture.mediaType == "image/jpeg") {
    // The first start-of-frame marker's size; the markers before it are skipped by their lengths.
    for (size_t at = 2; at + 9 <= b.size() && uint8_t(b[at]) == 0xFF;) {
      const uint8_t marker = uint8_t(b[at + 1]);
      // Extra FF bytes may fill the space before a marker, so one is skipped at a time.
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      // C4, C8 and CC lie in this range but do not start a frame. In a frame header the height
      // comes before the width.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        h = be16(at + 5);
        w = be16(at + 7);
        break;
      }
      // The length counts its own two bytes but not the marker's, so a segment of length 16 at 2
      // leads to 20.
      at += 2 + be16(at + 2);
    }
  }
  if (w == 0 || h == 0) return std::nullopt;
  return std::pair{w, h};
}

std::optional<std::pair<std::string_view, std::string_view>> pictureType(std::string_view bytes) {
  using Type = std::pair<std::string_view, std::string_view>;
  // Decided by the leading bytes alone. The views returned point to literals and do not depend on
  // `bytes`.
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return Type{"image/png", "png"};
  if (bytes.starts_with("\xFF\xD8\xFF")) return Type{"image/jpeg", "jpg"};
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Type{"image/gif", "gif"};
  return std::nullopt;
}

void ModelBuilder::lineBreak() {
  Runs& runs = *target();
  Run r;
  r.lineBreak = true;
  runs.push_back(std::move(r));
}

void ModelBuilder::openTable() {
  close();
  if (table_) return;  // a table inside a table adds its cells to the outer one
  Block b;
  b.kind = BlockKind::Table;
  doc_.blocks.push_back(std::move(b));
  // Valid until closeTable(), because no block is added in between.
  table_ = &doc_.blocks.back();
  cellOpen_ = false;
}

void ModelBuilder::openRow() {
  if (!table_) openTable();
  if (!table_->rows.empty()) {
    for (Runs& cell : table_->rows.back()) trimEnd(cell);
  }
  table_->rows.emplace_back();
  cellOpen_ = false;
  cellBreak_ = false;
}

void ModelBuilder::openCell() {
  if (!table_) openTable();
  if (table_->rows.empty()) table_->rows.emplace_back();
  // Earlier cells of the row were trimmed when their successors opened.
  if (!table_->rows.back().empty()) trimEnd(table_->rows.back().back());
  table_->rows.back().emplace_back();
  cellOpen_ = true;
  cellBreak_ = false;
}

void ModelBuilder::headerRow(bool header) {
  if (!table_ || table_->rows.empty()) return;
  const size_t rows = table_->rows.size();
  // Header rows form one block at the top: row 1 makes the count 1, but marking row 3 while the
  // count is 1 changes nothing. Taking the mark back works only for the last header row.
  if (header && table_->headerRows + 1 == rows) table_->headerRows = rows;
  if (!header && table_->headerRows == rows) table_->headerRows = rows - 1;
}

void ModelBuilder::closeTable() {
  if (!table_) return;
  for (auto& row : table_->rows) {
    for (Runs& cell : row) trimEnd(cell);
  }
  // Rows without any cell go, while rows of blank cells stay. A table with no rows left is removed
  // too, and it is still the last block.
  std::erase_if(table_->rows, [](const std::vector<Runs>& row) { return row.empty(); });
  if (table_->rows.empty()) doc_.blocks.pop_back();
  table_ = nullptr;
  cellOpen_ = false;
  cellBreak_ = false;
}

Status ModelBuilder::enter() {
  // Exactly kMaxModelNesting levels pass, and the next one fails.
  if (++depth_ > kMaxModelNesting) return kindError(ErrorKind::kTooLarge, "document nested deeper than {} levels", kMaxModelNesting);
  return {};
}

DocumentModel ModelBuilder::finish() {
  // The table comes first, because close() inside a table would only note a line break.
  closeTable();
  close();
  return std::move(doc_);
}

}  // namespace converter
