/*
 * Lays a document model or plain text out on pages with Pango and draws it through cairo into a
 * PDF stream. The typeset function opens the output file, lets a callback feed one Typesetter, and
 * commits the file only after finish has succeeded. Inside the Typesetter, text becomes a
 * StyledText, layout shapes it and notes characters without a glyph, and flow draws its lines
 * downwards from y_, turning pages as needed. Write errors and missing glyphs are held in members
 * until finish reports them. The picture test used for drawing is also the one used for counting
 * pictures.
 */
#include "converter/document/typeset_pdf.h"

#include "base/output_file.h"
#include "converter/document/cp1252.h"
#include "converter/document/pango_library.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace converter {

namespace {

// The loaded library; called only once typeset has found it (pangoLibrary),
// so it is there, and the same, every time.
const PangoLibrary& pc() {
  // The result is dereferenced without a check, which is why typeset tests it before building a
  // Typesetter. The picture and encoding queries at the end of the file do not come through here,
  // so they need no such test first.
  static const PangoLibrary* const loaded = *pangoLibrary();
  return *loaded;
}

constexpr double kLetterWidth = 612, kLetterHeight = 792;
// 72 * 2 / 2.54 is about 56.7 points, which leaves a text width of about 498.6 points on a
// portrait page.
constexpr double kMargin = 72 * 2 / 2.54;  // 2 cm
constexpr double kIndentStep = 18;
// Twelve steps of 18 points are 216, so on a portrait page the deepest text still has about 282
// points of width.
constexpr int kMaxIndentSteps = 12;  // deeper lists and quotes stop moving right
constexpr double kCellPadding = 4;

struct LayoutFree {
  void operator()(PangoLayout* l) const { pc().g_object_unref(l); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutFree>;

// A link's bytes in a layout's text and its target.
struct LinkSpan {
  // Byte offsets, the end exclusive, in the cleaned text given to Pango. Pango's line start and
  // length are bytes too, so tagLinks can compare them directly.
  int start = 0, end = 0;
  std::string uri;
};

// The layout's text with its formatting: runs joined, line breaks as line
// feeds, invalid UTF-8 as U+FFFD, control characters other than tab and line
// feed left out (they have no picture), carriage returns as line feeds.
struct StyledText {
  std::string text;
  // Owned here and released once by the destructor, hence the deleted copies; a table therefore
  // keeps its cells' texts behind unique_ptr. A layout takes its own reference when the list is
  // set on it.
  PangoAttrList* attrs = pc().pango_attr_list_new();
  std::vector<LinkSpan> links;

  StyledText() = default;
  StyledText(const StyledText&) = delete;
  StyledText& operator=(const StyledText&) = delete;
  ~StyledText() { pc().pango_attr_list_unref(attrs); }

  void add(PangoAttribute* attr, size_t start, size_t end) {
    attr->start_index = static_cast<guint>(start);
    attr->end_index = static_cast<guint>(end);
    // The list takes ownership of the attribute, so it must be neither freed nor inserted again.
    pc().pango_attr_list_insert(attrs, attr);
  }

  void append(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        ++i;
        if (b == '\r') {
          // In a CR LF pair the carriage return is skipped and the line feed that follows adds the
          // one break; a carriage return on its own becomes the break itself.
          if (i < s.size() && s[i] == '\n') continue;
          text += '\n';
        } else if (b == '\n' || b == '\t' || (b >= 0x20 && b != 0x7f)) {
          text += static_cast<char>(b);
        }
        continue;
      }
      const size_t at = i;
      const char32_t c = text::decodeUtf8(s, i);
      if (c == text::kInvalidUtf8) {
        text += "\xEF\xBF\xBD";
      } else if (c >= 0x80 && c < 0xA0) {
        // C1 controls, like C0 ones, have no picture.
      } else {
        text.append(s.substr(at, i - at));
      }
    }
  }

  void appendRuns(const Runs& runs) {
    for (const Run& run : runs) {
      // Offsets are taken from the cleaned text before and after appending, not from the run's
      // length, because append can drop bytes or put the three bytes of U+FFFD in their place.
      const size_t start = text.size();
      if (run.lineBreak) {
        text += '\n';
        continue;
      }
      append(run.text);
      const size_t end = text.size();
      // A run that left nothing behind, such as one of control characters only, gets no attributes
      // and no link span.
      if (end == start) continue;
      if (run.bold) add(pc().pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
      if (run.italic) add(pc().pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
      if (run.strike) add(pc().pango_attr_strikethrough_new(TRUE), start, end);
      if (run.code) {
        add(pc().pango_attr_family_new("Monospace"), start, end);
        add(pc().pango_attr_background_new(0xeeee, 0xeeee, 0xeeee), start, end);
      }
      if (!run.link.empty()) {
        add(pc().pango_attr_foreground_new(0x1111, 0x4444, 0xaaaa), start, end);
        add(pc().pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
        links.push_back({static_cast<int>(start), static_cast<int>(end), run.link});
      }
    }
  }
};

// A cairo link attribute's string value, quoted.
std::string quotedAttribute(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    // The value sits between single quotes in cairo's attribute syntax, so an unescaped quote
    // would end it early: it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// One instance produces one PDF. y_ is the distance from the page's top edge to where the next
// block starts; each block method draws there and leaves y_ below what it drew, plus its own
// spacing. Only newPage moves it back up, so code that draws must compare its height with bottom()
// first.
class Typesetter {
 public:
  Typesetter(files::OutputFile& file, double width, double height) : file_(file), width_(width), height_(height) {
    // The surface keeps this pointer for its write callback, so the object must stay at its
    // address while the surface lives; that is another reason why it cannot be copied.
    surface_ = pc().cairo_pdf_surface_create_for_stream(&Typesetter::write, this, width, height);
    cr_ = pc().cairo_create(surface_);
    context_ = pc().pango_font_map_create_context(pc().pango_cairo_font_map_get_default());
    // Sizes in points are user units on a PDF surface.
    pc().pango_cairo_context_set_resolution(context_, 72);
    cairo_font_options_t* options = pc().cairo_font_options_create();
    // Hinting fits glyphs and advances to a pixel grid, which a scalable page does not have; with
    // it on, spacing would be rounded.
    pc().cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pc().cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pc().pango_cairo_context_set_font_options(context_, options);
    pc().cairo_font_options_destroy(options);
    // This comes after the resolution and font options are set, so that every layout made from the
    // context is measured with the settings it is drawn with.
    pc().pango_cairo_update_context(cr_, context_);
    y_ = top();
  }
  Typesetter(const Typesetter&) = delete;
  Typesetter& operator=(const Typesetter&) = delete;
  ~Typesetter() {
    pc().g_object_unref(context_);
    pc().cairo_destroy(cr_);
    pc().cairo_surface_destroy(surface_);
  }

  void setTitle(std::string_view title) {
    // The title takes the same cleaning as body text: invalid UTF-8 is replaced and control
    // characters are dropped. That includes NUL, so c_str() cannot cut the title short.
    StyledText clean;
    clean.append(title);
    pc().cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, clean.text.c_str());
  }

  void document(const DocumentModel& doc) {
    // Only a view, so the document must outlive its use by this object; runs refer to pictures by
    // index into it.
    pictures_ = doc.pictures;
    // Indexed by list depth from 1 to kMaxModelNesting; element 0 is never used, hence the extra
    // one.
    std::array<int, kMaxModelNesting + 1> counters{};
    for (size_t i = 0; i < doc.blocks.size(); ++i) {
      const Block& block = doc.blocks[i];
      if (block.kind != BlockKind::ListItem) counters.fill(0);
      switch (block.kind) {
        case BlockKind::Heading: heading(block); break;
        case BlockKind::Paragraph: paragraph(block.runs, 0, 0); break;
        case BlockKind::Quote: paragraph(block.runs, 0, std::max(1, block.depth)); break;
        case BlockKind::ListItem: {
          const int depth = std::clamp(block.depth, 1, kMaxModelNesting);
          // An item resets the counters of the levels below its own, so ordered items at depths 1,
          // 2, 1, 2 are numbered 1., 1., 2., 1. A bulleted item leaves its own level's counter
          // alone, so an ordered item after it goes on counting.
          std::fill(counters.begin() + depth + 1, counters.end(), 0);
          const std::string marker = block.ordered ? std::to_string(++counters[size_t(depth)]) + "." : "\u2022";
          listItem(block.runs, depth, marker);
          break;
        }
        case BlockKind::CodeBlock: code(runsText(block.runs), true); break;
        case BlockKind::Table: table(block); break;
        case BlockKind::ThematicBreak: rule(); break;
        case BlockKind::PageBreak:
          // At the top of a page the break is already satisfied, so breaks in a row do not leave
          // empty pages.
          if (y_ > top()) newPage();
          break;
      }
    }
  }

  // Plain text: each paragraph (lines up to a blank line) a monospace block.
  void plainText(std::string_view text) {
    size_t start = 0;
    // The step of two passes the pair of line feeds, and after the last paragraph it carries start
    // beyond the size, which ends the loop. For "a", three line feeds and "b", the second search
    // starts at 3 and finds "\nb", whose leading line feed is then stripped.
    while (start <= text.size()) {
      size_t end = text.find("\n\n", start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view para = text.substr(start, end - start);
      while (!para.empty() && para.front() == '\n') para.remove_prefix(1);
      if (!para.empty()) code(para, false);
      start = end + 2;
    }
  }

  // Ends the last page and the file; the write error or the characters that had no glyph.
  Status finish() {
    // The last page gets its footer here because no newPage follows it. Finishing the surface can
    // still push bytes through write, so writeError_ and the surface status are read only
    // afterwards. Missing glyphs are reported ahead of a write error; with three distinct ones the
    // message names the first and adds "(and 2 more)".
    footer();
    pc().cairo_show_page(cr_);
    pc().cairo_surface_finish(surface_);
    if (!missing_.empty()) {
      std::string more = missing_.size() > 1 ? fmt::format(" (and {} more)", missing_.size() - 1) : "";
      return errorf("no installed font covers U+{:04X}{}; install a font such as fonts-noto-cjk", uint32_t(firstMissing_), more);
    }
    if (writeError_) return *writeError_;
    if (pc().cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      return errorf("writing PDF: {}", pc().cairo_status_to_string(pc().cairo_surface_status(surface_)));
    }
    return {};
  }

 private:
  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<Typesetter*>(closure);
    // Once a write has failed, later chunks are refused, so the first error is kept. cairo carries
    // only a status code; the full error reaches finish through writeError_.
    if (self->writeError_) return CAIRO_STATUS_WRITE_ERROR;
    Status s = self->file_.write(std::string_view(reinterpret_cast<const char*>(data), length));
    if (!s) {
      self->writeError_ = s.error();
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }

  double top() const { return kMargin; }
  double bottom() const { return height_ - kMargin; }
  double left() const { return kMargin; }
  double contentWidth() const { return width_ - 2 * kMargin; }

  // Centres the page number in the bottom margin, outside the area that flow fills, so it needs no
  // room check. It leaves y_ alone and sets the colour back to black for whatever is drawn next.
  void footer() {
    Layout number(pc().pango_layout_new(context_));
    PangoFontDescription* font = pc().pango_font_description_from_string("Sans 9");
    pc().pango_layout_set_font_description(number.get(), font);
    pc().pango_font_description_free(font);
    const std::string text = std::to_string(page_);
    pc().pango_layout_set_text(number.get(), text.c_str(), -1);
    int w = 0, h = 0;
    pc().pango_layout_get_size(number.get(), &w, &h);
    pc().cairo_set_source_rgb(cr_, 0.4, 0.4, 0.4);
    pc().cairo_move_to(cr_, (width_ - double(w) / PANGO_SCALE) / 2, height_ - kMargin / 2 - double(h) / PANGO_SCALE / 2);
    pc().pango_cairo_show_layout(cr_, number.get());
    pc().cairo_set_source_rgb(cr_, 0, 0, 0);
  }

  // Page turns go through here so that the footer is drawn before cairo emits the page and page_
  // stays in step with it.
  void newPage() {
    footer();
    pc().cairo_show_page(cr_);
    ++page_;
    y_ = top();
  }

  // A layout of `text` in `font`, `width` points wide, its characters without
  // a glyph noted.
  Layout layout(StyledText& text, const char* font, double width, PangoWrapMode wrap = PANGO_WRAP_WORD_CHAR) {
    Layout l(pc().pango_layout_new(context_));
    PangoFontDescription* desc = pc().pango_font_description_from_string(font);
    pc().pango_layout_set_font_description(l.get(), desc);
    pc().pango_font_description_free(desc);
    // Pango takes a negative width as no wrapping at all, so the width is kept at 1 point or more.
    // A table of 70 columns on a portrait page has cells of about 7.1 points, less than the 8
    // points of padding.
    pc().pango_layout_set_width(l.get(), static_cast<int>(std::max(width, 1.0) * PANGO_SCALE));
    pc().pango_layout_set_wrap(l.get(), wrap);
    pc().pango_layout_set_text(l.get(), text.text.data(), static_cast<int>(text.text.size()));
    pc().pango_layout_set_attributes(l.get(), text.attrs);
    noteMissingGlyphs(l.get());
    return l;
  }

  // Pango draws a character that no font covers as a box whose glyph is the
  // code point with PANGO_GLYPH_UNKNOWN_FLAG set.
  void noteMissingGlyphs(PangoLayout* l) {
    PangoLayoutIter* it = pc().pango_layout_get_iter(l);
    do {
      PangoLayoutRun* run = pc().pango_layout_iter_get_run_readonly(it);
      // The iterator gives a null run at the end of each line; it has no glyphs, but the walk must
      // go on to the next line.
      if (!run) continue;
      const PangoGlyphString* glyphs = run->glyphs;
      for (int i = 0; i < glyphs->num_glyphs; ++i) {
        const PangoGlyph g = glyphs->glyphs[i].glyph;
        if (!(g & PANGO_GLYPH_UNKNOWN_FLAG)) continue;
        const char32_t c = g & ~PANGO_GLYPH_UNKNOWN_FLAG;
        if (c == '\n' || c == '\t' || c == 0x2028 || c == 0x2029) continue;
        // The set is ordered by code point and counts each character once, so the first one met in
        // the text has to be remembered separately.
        if (missing_.empty()) firstMissing_ = c;
        missing_.insert(c);
      }
    } while (pc().pango_layout_iter_next_run(it));
    pc().pango_layout_iter_free(it);
  }

  struct Decoration {
    bool background = false;  // code blocks: a light box behind each line
    int quoteRules = 0;       // quotes: a rule per level left of the text
    const std::string* marker = nullptr;  // list items: drawn left of the first line
  };

  // Draws the layout's lines from the current position at `x`, moving to a
  // new page whenever the next line does not fit.
  void flow(PangoLayout* l, double x, const std::vector<LinkSpan>& links, const Decoration& deco) {
    PangoLayoutIter* it = pc().pango_layout_get_iter(l);
    bool first = true;
    do {
      PangoLayoutLine* line = pc().pango_layout_iter_get_line_readonly(it);
      PangoRectangle logical;
      pc().pango_layout_iter_get_line_extents(it, nullptr, &logical);
      const double lineHeight = double(logical.height) / PANGO_SCALE;
      // Pango measures the baseline from the top of the layout, but lines may land on different
      // pages, so it is made relative to the line's own top: a baseline at 39 points in a line
      // starting at 28 gives 11.
      const double baseline = double(pc().pango_layout_iter_get_baseline(it) - logical.y) / PANGO_SCALE;
      // The second condition keeps a line taller than the page from leaving an empty page before
      // it; it is drawn at the top instead.
      if (y_ + lineHeight > bottom() && y_ > top()) newPage();
      if (deco.background) {
        // The box is painted line by line, before the text that goes over it, so a code block
        // split between pages keeps its background on both.
        pc().cairo_set_source_rgb(cr_, 0.95, 0.95, 0.95);
        pc().cairo_rectangle(cr_, x - 4, y_, contentWidth() - (x - left()) + 8, lineHeight);
        pc().cairo_fill(cr_);
      }
      for (int q = 0; q < deco.quoteRules; ++q) {
        // For a quote at depth 2 the rules stand 4 and 22 points from the margin and the text
        // starts at 36. Each line draws its own piece, so the rules continue across a page turn.
        const double rx = left() + std::min(q, kMaxIndentSteps - 1) * kIndentStep + 4;
        pc().cairo_set_source_rgb(cr_, 0.7, 0.7, 0.7);
        pc().cairo_set_line_width(cr_, 2);
        pc().cairo_move_to(cr_, rx, y_);
        pc().cairo_line_to(cr_, rx, y_ + lineHeight);
        pc().cairo_stroke(cr_);
      }
      pc().cairo_set_source_rgb(cr_, 0, 0, 0);
      if (first && deco.marker) drawMarker(*deco.marker, x, y_ + baseline);
      first = false;
      pc().cairo_move_to(cr_, x + double(logical.x) / PANGO_SCALE, y_ + baseline);
      pc().pango_cairo_show_layout_line(cr_, line);
      tagLinks(line, links, x, y_, lineHeight);
      y_ += lineHeight;
    } while (pc().pango_layout_iter_next_line(it));
    pc().pango_layout_iter_free(it);
  }

  void tagLinks(PangoLayoutLine* line, const std::vector<LinkSpan>& links, double x, double y, double height) {
    for (const LinkSpan& link : links) {
      // Clips the link to this line: a link over bytes 10 to 50 and a line of 40 bytes from 30
      // give 30 to 50. A link that wraps thus gets a rectangle on each line it touches.
      const int from = std::max(link.start, line->start_index);
      const int to = std::min(link.end, line->start_index + line->length);
      if (from >= to) continue;
      int* ranges = nullptr;
      int count = 0;
      // One stretch of bytes can appear as several separate pieces when text directions mix, so
      // Pango returns pairs of left and right edges in an array that the caller frees.
      pc().pango_layout_line_get_x_ranges(line, from, to, &ranges, &count);
      for (int r = 0; r < count; ++r) {
        const double x0 = x + double(ranges[2 * r]) / PANGO_SCALE, x1 = x + double(ranges[2 * r + 1]) / PANGO_SCALE;
        const std::string attributes =
            fmt::format("rect=[{:.2f} {:.2f} {:.2f} {:.2f}] uri={}", x0, y, x1 - x0, height, quotedAttribute(link.uri));
        // Nothing is drawn between begin and end, because the explicit rect already tells cairo
        // which area is clickable.
        pc().cairo_tag_begin(cr_, CAIRO_TAG_LINK, attributes.c_str());
        pc().cairo_tag_end(cr_, CAIRO_TAG_LINK);
      }
      pc().g_free(ranges);
    }
  }

  void drawMarker(const std::string& marker, double x, double baseline) {
    StyledText text;
    text.append(marker);
    Layout l = layout(text, "Sans 11", kIndentStep * 2);
    PangoLayoutIter* it = pc().pango_layout_get_iter(l.get());
    const double ascent = double(pc().pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
    pc().pango_layout_iter_free(it);
    int w = 0, h = 0;
    pc().pango_layout_get_size(l.get(), &w, &h);
    // The marker ends 6 points left of the text. show_layout positions by the top left corner, so
    // the marker's own ascent is subtracted to put both on one baseline: baseline 100 and ascent
    // 11 give a top of 89.
    pc().cairo_move_to(cr_, x - 6 - double(w) / PANGO_SCALE, baseline - ascent);
    pc().pango_cairo_show_layout(cr_, l.get());
  }

  double indent(int steps) const { return std::min(steps, kMaxIndentSteps) * kIndentStep; }

  void heading(const Block& block) {
    static constexpr std::array<const char*, 9> kFonts = {"Sans Bold 22", "Sans Bold 18", "Sans Bold 15",
                                                          "Sans Bold 13", "Sans Bold 12", "Sans Bold 11",
                                                          "Sans Bold 11", "Sans Bold 11", "Sans Bold 11"};
    static constexpr std::array<double, 9> kBefore = {14, 12, 10, 8, 8, 6, 6, 6, 6};
    // Levels outside 1 to 9 are clamped before being used as an index into the two tables.
    const size_t level = size_t(std::clamp(block.level, 1, 9)) - 1;
    StyledText text;
    text.appendRuns(block.runs);
    Layout l = layout(text, kFonts[level], contentWidth());
    if (y_ > top()) y_ += kBefore[level];
    // Checked after the space above is added and before anything is drawn; if it turns the page,
    // that space is dropped with the old position.
    keepRoomFor(l.get(), 3);
    flow(l.get(), left(), text.links, {});
    y_ += 6;
  }

  // Moves to a new page when fewer than `lines` of the layout's first lines
  // (and a little of what follows) fit, so a heading does not end a page.
  void keepRoomFor(PangoLayout* l, int lines) {
    int w = 0, h = 0;
    pc().pango_layout_get_size(l, &w, &h);
    // The whole heading counts, plus 14 points for each of `lines`, which therefore stands for the
    // text to follow: a heading 20 points high with 3 lines needs 62 points.
    const double need = double(h) / PANGO_SCALE + lines * 14;
    if (y_ + need > bottom() && y_ > top()) newPage();
  }

  // Draws a picture on a line of its own; false when it is not one the writer draws.
  bool drawPicture(const Picture& picture, double x) {
    const std::optional<std::pair<uint32_t, uint32_t>> size = typesetPicture(picture);
    if (!size) return false;
    const auto [pw, ph] = *size;
    cairo_surface_t* surface = nullptr;
    if (picture.mediaType == "image/png") {
      struct Reader {
        std::string_view bytes;
        size_t at = 0;
        static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          // Each read delivers all the bytes asked for or fails, and `at` never passes the size,
          // so the subtraction cannot wrap. Truncated data shows up as an error status on the
          // surface, which is tested below.
          if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(data, r->bytes.data() + r->at, length);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        }
      } reader{picture.bytes};
      surface = pc().cairo_image_surface_create_from_png_stream(&Reader::read, &reader);
    } else {
      // The JPEG stream itself goes into the file; the surface only gives its size.
      surface = pc().cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(pw), static_cast<int>(ph));
      // cairo keeps the pointer rather than a copy, and no destroy function is passed, so the
      // picture's bytes must stay in place while cairo may still use them; they belong to the
      // document, not to this function.
      if (pc().cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
        pc().cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG,
                                         reinterpret_cast<const unsigned char*>(picture.bytes.data()),
                                         picture.bytes.size(), nullptr, nullptr);
    }
    if (pc().cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      pc().cairo_surface_destroy(surface);
      return false;
    }
    // The picture's stated size counts only when both sides are positive; otherwise one pixel is
    // taken as one point.
    double w = picture.width > 0 && picture.height > 0 ? picture.width : pw;
    double h = picture.width > 0 && picture.height > 0 ? picture.height : ph;
    // Pictures shrink to fit but are never enlarged. At the left margin of a portrait page, 1000
    // by 500 is scaled by about 0.4986 to 498.6 by 249.3. Limiting the height as well means that
    // the picture fits on a fresh page.
    const double fit = std::min({1.0, (contentWidth() - (x - left())) / w, (bottom() - top()) / h});
    w *= fit;
    h *= fit;
    if (y_ + h > bottom() && y_ > top()) newPage();
    pc().cairo_save(cr_);
    // Moving before scaling keeps the position in page points; the scale then maps the surface's
    // pixels onto w by h. The restore undoes both, so later text is unaffected.
    pc().cairo_translate(cr_, x, y_);
    pc().cairo_scale(cr_, w / pw, h / ph);
    pc().cairo_set_source_surface(cr_, surface, 0, 0);
    pc().cairo_paint(cr_);
    pc().cairo_restore(cr_);
    pc().cairo_surface_destroy(surface);
    y_ += h + 6;
    return true;
  }

  // A paragraph with pictures: the text between them as paragraphs of its
  // own, each picture on its own line (or its description where it is not drawn).
  void paragraph(const Runs& runs, int listDepth, int quoteDepth) {
    const double x = left() + indent(listDepth + quoteDepth);
    Runs text;
    for (const Run& r : runs) {
      const Picture* picture = r.picture >= 0 && static_cast<size_t>(r.picture) < pictures_.size() ? &pictures_[r.picture] : nullptr;
      // A run whose picture fails the test stays among the text runs, so its own text is shown in
      // place of the picture.
      if (!picture || !typesetPicture(*picture)) {
        text.push_back(r);
        continue;
      }
      if (!text.empty()) textParagraph(text, listDepth, quoteDepth);
      text.clear();
      drawPicture(*picture, x);
    }
    // A paragraph without runs still takes up an empty line, while one made only of drawn pictures
    // adds no text paragraph after them.
    if (!text.empty() || runs.empty()) textParagraph(text, listDepth, quoteDepth);
  }

  void textParagraph(const Runs& runs, int listDepth, int quoteDepth) {
    StyledText text;
    text.appendRuns(runs);
    const double x = left() + indent(listDepth + quoteDepth);
    Layout l = layout(text, "Sans 11", contentWidth() - (x - left()));
    Decoration deco;
    deco.quoteRules = std::min(quoteDepth, kMaxIndentSteps);
    flow(l.get(), x, text.links, deco);
    y_ += 6;
  }

  void listItem(const Runs& runs, int depth, const std::string& marker) {
    StyledText text;
    text.appendRuns(runs);
    const double x = left() + indent(depth);
    Layout l = layout(text, "Sans 11", contentWidth() - (x - left()));
    Decoration deco;
    // The decoration only points at the marker, which the caller keeps alive until flow has
    // returned.
    deco.marker = &marker;
    flow(l.get(), x, text.links, deco);
    y_ += 3;
  }

  void code(std::string_view body, bool background) {
    StyledText text;
    text.append(body);
    while (!text.text.empty() && text.text.back() == '\n') text.text.pop_back();
    const double x = left() + (background ? 4 : 0);
    // Lines break at any character here, not just between words, so that the columns of monospace
    // text are kept up to the edge.
    Layout l = layout(text, background ? "Monospace 9.5" : "Monospace 10", contentWidth() - (x - left()) - (background ? 4 : 0),
                      PANGO_WRAP_CHAR);
    Decoration deco;
    deco.background = background;
    if (background) y_ += 2;
    flow(l.get(), x, text.links, deco);
    y_ += background ? 8 : 6;
  }

  void rule() {
    if (y_ + 12 > bottom()) newPage();
    y_ += 6;
    pc().cairo_set_source_rgb(cr_, 0.6, 0.6, 0.6);
    pc().cairo_set_line_width(cr_, 1);
    pc().cairo_move_to(cr_, left(), y_);
    pc().cairo_line_to(cr_, left() + contentWidth(), y_);
    pc().cairo_stroke(cr_);
    pc().cairo_set_source_rgb(cr_, 0, 0, 0);
    y_ += 6;
  }

  // A ruled grid; columns share the width; the first row is bold.
  void table(const Block& block) {
    size_t columns = 0;
    // The longest row sets the number of columns; shorter rows still get their empty boxes, but no
    // text is looked up for them.
    for (const auto& row : block.rows) columns = std::max(columns, row.size());
    if (columns == 0) return;
    const double columnWidth = contentWidth() / double(columns);
    pc().cairo_set_line_width(cr_, 0.5);
    for (size_t r = 0; r < block.rows.size(); ++r) {
      const auto& row = block.rows[r];
      // The texts live as long as the row because their link spans are read after the layouts are
      // drawn. All cells are laid out first, since the tallest one decides the row's height and
      // whether the row moves to the next page.
      std::vector<std::unique_ptr<StyledText>> texts;
      std::vector<Layout> cells;
      double rowHeight = 0;
      for (size_t c = 0; c < row.size(); ++c) {
        texts.push_back(std::make_unique<StyledText>());
        texts.back()->appendRuns(row[c]);
        if (r == 0 && !texts.back()->text.empty()) {
          texts.back()->add(pc().pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, texts.back()->text.size());
        }
        cells.push_back(layout(*texts.back(), "Sans 10", columnWidth - 2 * kCellPadding));
        int w = 0, h = 0;
        pc().pango_layout_get_size(cells.back().get(), &w, &h);
        rowHeight = std::max(rowHeight, double(h) / PANGO_SCALE);
      }
      rowHeight += 2 * kCellPadding;
      if (y_ + rowHeight > bottom() && y_ > top()) newPage();
      for (size_t c = 0; c < columns; ++c) {
        const double x = left() + double(c) * columnWidth;
        pc().cairo_set_source_rgb(cr_, 0.5, 0.5, 0.5);
        pc().cairo_rectangle(cr_, x, y_, columnWidth, rowHeight);
        pc().cairo_stroke(cr_);
        if (c >= cells.size()) continue;
        pc().cairo_set_source_rgb(cr_, 0, 0, 0);
        pc().cairo_move_to(cr_, x + kCellPadding, y_ + kCellPadding);
        pc().pango_cairo_show_layout(cr_, cells[c].get());
        tagCellLinks(cells[c].get(), texts[c]->links, x + kCellPadding, y_ + kCellPadding);
      }
      y_ += rowHeight;
    }
    pc().cairo_set_source_rgb(cr_, 0, 0, 0);
    y_ += 8;
  }

  // Cells are drawn whole instead of through flow, so their lines are walked once more to place
  // the link rectangles.
  void tagCellLinks(PangoLayout* l, const std::vector<LinkSpan>& links, double x, double y) {
    if (links.empty()) return;
    PangoLayoutIter* it = pc().pango_layout_get_iter(l);
    do {
      PangoRectangle logical;
      pc().pango_layout_iter_get_line_extents(it, nullptr, &logical);
      tagLinks(pc().pango_layout_iter_get_line_readonly(it), links, x, y + double(logical.y) / PANGO_SCALE,
               double(logical.height) / PANGO_SCALE);
    } while (pc().pango_layout_iter_next_line(it));
    pc().pango_layout_iter_free(it);
  }

  files::OutputFile& file_;
  double width_, height_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoContext* context_ = nullptr;
  double y_ = 0;
  std::span<const Picture> pictures_;
  int page_ = 1;
  std::set<char32_t> missing_;
  char32_t firstMissing_ = 0;
  std::optional<Error> writeError_;
};

template <typename Fill>
Status typeset(const std::string& output, double width, double height, std::string_view title, Fill&& fill) {
  if (Expected<const PangoLibrary*> library = pangoLibrary(); !library) return std::move(library).error();
  auto file = files::OutputFile::create(output, 0644);
  if (!file) return std::move(file).error();
  {
    // The inner scope destroys the surface, and with it the callback into the file, before the
    // commit. If finish fails, QV_TRY returns its error and the commit is not reached.
    Typesetter setter(*file, width, height);
    if (!title.empty()) setter.setTitle(title);
    fill(setter);
    QV_TRY(setter.finish());
  }
  return file->commit();
}

}  // namespace

Status writeTypesetPDF(const DocumentModel& doc, std::string_view title, const std::string& output, PageShape shape) {
  const bool landscape = shape == PageShape::Landscape;
  return typeset(output, landscape ? kLetterHeight : kLetterWidth, landscape ? kLetterWidth : kLetterHeight, title,
                 [&](Typesetter& t) { t.document(doc); });
}

Status writeTypesetTextPDF(std::string_view text, std::string_view title, const std::string& output) {
  return typeset(output, kLetterWidth, kLetterHeight, title, [&](Typesetter& t) { t.plainText(text); });
}

std::optional<std::pair<uint32_t, uint32_t>> typesetPicture(const Picture& picture) {
  constexpr uint64_t kMaxPixels = uint64_t{1} << 24;
  if (picture.mediaType != "image/png" && picture.mediaType != "image/jpeg") return std::nullopt;
  const std::optional<std::pair<uint32_t, uint32_t>> size = picturePixels(picture);
  // The product is taken in 64 bits because two 32-bit sides could wrap: 65536 by 65536 would come
  // out as 0. The limit itself is allowed, so 4096 by 4096 passes and 4097 by 4096 does not.
  if (!size || uint64_t{size->first} * size->second > kMaxPixels) return std::nullopt;
  return size;
}

size_t picturesTypeset(const DocumentModel& doc) {
  size_t n = 0;
  for (const Block& b : doc.blocks) {
    // Only these two kinds go through paragraph, which draws pictures; headings, list items and
    // table cells use just the text of their runs. This must change together with document. A
    // picture used by two runs counts twice.
    if (b.kind != BlockKind::Paragraph && b.kind != BlockKind::Quote) continue;
    for (const Run& r : b.runs)
      n += r.picture >= 0 && static_cast<size_t>(r.picture) < doc.pictures.size() && typesetPicture(doc.pictures[r.picture]);
  }
  return n;
}

bool fitsWinAnsi(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = text::decodeUtf8(text, i);
    // These are the two cases in which toWinAnsi in text_pdf.cpp writes "?", so true means that it
    // would replace nothing. Empty text fits.
    if (c == text::kInvalidUtf8 || unicodeToCp1252(c) < 0) return false;
  }
  return true;
}

}  // namespace converter
