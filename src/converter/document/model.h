// The document model the DOCX, EPUB and PPTX writers read: a flat list of
// blocks (headings, paragraphs, list items, quotes, code blocks, tables,
// breaks), each holding inline runs of text with their formatting and link.
// The fillers (Markdown, HTML, DOCX, plain text) build it with ModelBuilder.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// How deep a source's structure may nest before it is refused.
inline constexpr int kMaxModelNesting = 1000;

// A picture the source held, carried to the targets that show pictures.
struct Picture {
  std::string bytes;           // the file as the source held it
  std::string_view mediaType;  // "image/png", "image/jpeg" or "image/gif"
  std::string_view extension;  // "png", "jpg" or "gif"
  double width = 0, height = 0;  // the size it is shown at, in points; 0 when the source gives none
};

// The picture type of `bytes` by their first bytes (PNG, JPEG, GIF), or
// none: only these are carried, as every target that shows pictures shows them.
std::optional<std::pair<std::string_view, std::string_view>> pictureType(std::string_view bytes);

// The pixel size a picture's header states (PNG, JPEG, GIF), or none.
std::optional<std::pair<uint32_t, uint32_t>> picturePixels(const Picture& picture);

// The most bytes of pictures one document carries; past it they are kept as
// their descriptions only.
inline constexpr size_t kMaxPictureBytes = size_t{64} << 20;

struct Run {
  std::string text;  // empty for a line break; a picture's description
  std::string link;  // the target of the link this run belongs to, if any
  int picture = -1;  // an index into DocumentModel::pictures, or -1
  bool lineBreak = false;
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool code = false;

  bool sameFormat(const Run& o) const {
    return bold == o.bold && italic == o.italic && strike == o.strike && code == o.code && link == o.link &&
           picture < 0 && o.picture < 0;
  }
};
using Runs = std::vector<Run>;

enum class BlockKind : uint8_t { Heading, Paragraph, ListItem, Quote, CodeBlock, Table, ThematicBreak, PageBreak };

struct Block {
  BlockKind kind = BlockKind::Paragraph;
  int level = 0;         // Heading: 1 to 9
  int depth = 0;         // ListItem: 1 for an outermost list; Quote: how many quotes hold it
  bool ordered = false;  // ListItem
  Runs runs;             // CodeBlock: its lines as one text run
  std::vector<std::vector<Runs>> rows;  // Table: rows of cells
  size_t headerRows = 0;                // Table: how many of its first rows are headers
};

struct DocumentModel {
  std::vector<Block> blocks;
  // Pictures the source held that the model keeps only as their
  // descriptions (of a type or size not carried).
  size_t images = 0;
  // Pictures the source held of which the model keeps nothing (a PDF's).
  size_t imagesLost = 0;
  // Pictures carried, each in a run of its own (Run::picture); a target
  // that shows none writes their descriptions.
  std::vector<Picture> pictures;
  // What the reader found broken and read as far as it went.
  std::vector<std::string> warnings;
};

// How many tables of the document have rows of different numbers of cells
// (the writers keep each row as it stands).
size_t raggedTables(const DocumentModel& doc);

// The text of runs; line breaks give line feeds.
std::string runsText(const Runs& runs);

// The text of the first heading, else `fallback`.
std::string documentTitle(const DocumentModel& doc, std::string_view fallback);

// Builds a Document from a walk over a source's structure: blocks open and
// close, text arrives with the formatting in effect. Text is added to the
// innermost open block (or table cell); text outside any block opens a
// paragraph. Empty paragraphs, list items and quotes are dropped.
class ModelBuilder {
 public:
  // `collapse`: runs of white space become one space and white space at the
  // start and end of a block goes (HTML); otherwise text is kept as given.
  explicit ModelBuilder(bool collapse) : collapse_(collapse) {}

  // Formatting in effect for the text that follows.
  Run format;

  // The kind of block that text outside any open block opens: `base` until
  // changed, or once `next` (then `base` again).
  void setBase(BlockKind kind, int depth = 0);
  void setNext(BlockKind kind, int depth = 0, bool ordered = false);
  void resetNext() { next_ = base_; }
  // Adds the `next` block, empty, when no text has opened it.
  void flushNext();

  // Closes the block being filled (if any) and opens one of `kind`.
  void open(BlockKind kind, int levelOrDepth = 0, bool ordered = false);
  // Closes the block being filled.
  void close();
  // Adds a block without text (breaks).
  void addBreak(BlockKind kind);
  // Counts a picture of the source (its description comes as text).
  void image() { ++doc_.images; }
  // Adds a picture as a run of its own, with its description.
  void picture(Picture picture, std::string_view description);
  // Notes something broken that was read as far as it went.
  void warn(std::string text) { doc_.warnings.push_back(std::move(text)); }

  void text(std::string_view text);
  // Text kept as it is even when collapsing (preformatted text).
  void verbatim(std::string_view text);
  void lineBreak();

  // Tables: cells collect text until the next cell, row or table end.
  void openTable();
  void openRow();
  void openCell();
  void closeTable();
  bool inTable() const { return table_ != nullptr; }
  // The row being filled is a header row (when all rows before it are), or
  // is none after all.
  void headerRow(bool header = true);
  // How many cells the row being filled has.
  size_t cellsInRow() const { return table_ && !table_->rows.empty() ? table_->rows.back().size() : 0; }

  // The depth of the walk, checked against kMaxModelNesting:
  // "document nested deeper than 1000 levels".
  Status enter();
  void leave() { --depth_; }

  DocumentModel finish();

 private:
  Runs* target();
  void append(std::string_view text);

  struct Kind {
    BlockKind kind = BlockKind::Paragraph;
    int depth = 0;
    bool ordered = false;
  };

  bool collapse_;
  Kind base_, next_;
  DocumentModel doc_;
  bool open_ = false;       // doc_.blocks.back() is being filled
  Block* table_ = nullptr;  // the table being filled
  bool cellOpen_ = false;
  bool cellBreak_ = false;  // the next text of the cell starts a new line
  int depth_ = 0;
};

}  // namespace converter
