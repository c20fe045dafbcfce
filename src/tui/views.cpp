/*
 * Draws the whole screen as one string from a model it only reads. View stacks the title bar,
 * column header, file rows, optional help and blank filler, then a divider and the bottom bar, and
 * cuts the stack to the terminal's height. The helpers build styled pieces, measured mostly in
 * terminal cells rather than bytes, and bg or wbg pads the finished lines to the terminal's width
 * so the background has no holes. File names, warnings and errors go through the printable helpers
 * before they are styled, because styling adds escape sequences of its own.
 */
#include "tui/views.h"

#include "base/duration.h"
#include "converter/conversion/setting_words.h"
#include "catalogue/catalogue.h"
#include "theme/theme.h"
#include "text/printable.h"

#include <fmt/format.h>

#include <algorithm>

namespace tui {
namespace {

using term::Align;
using term::Style;
using namespace theme;

// A negative count gives an empty string, so callers can pass the difference of two widths
// unchecked.
std::string spaces(int n) { return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string(); }

// Takes a string, not a char, because a character such as "─" is several bytes in UTF-8.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// Pads the lines of `text` to the screen's width with spaces in `fillStyle`. Widths are measured
// first, because one line that is already wide enough decides for the whole text.
std::string fill(const Model& m, std::string_view text, const Style& fillStyle) {
  std::vector<std::string_view> lines = term::splitLines(text);
  std::vector<int> widths;
  int widest = 0;
  for (std::string_view l : lines) {
    widths.push_back(term::lineWidth(l));
    widest = std::max(widest, widths.back());
  }
  // At width 80, a text with lines of 80 and 10 cells comes back untouched; the short line is not
  // padded either.
  if (widest >= m.width) return std::string(text);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
    out.append(fillStyle.render(spaces(m.width - widths[i])));
  }
  return out;
}

// Left part, gap of at least one space, right part.
std::string spread(const Model& m, const std::string& left, const std::string& right) {
  // At width 80 with parts of 30 and 12 cells the gap is 38. Parts that do not fit keep one space
  // between them, and the line grows wider than the screen.
  int gap = std::max(1, m.width - term::lineWidth(left) - term::lineWidth(right));
  return left + BgStr(spaces(gap)) + right;
}

// The first `n` bytes of `s`, moved back to the start of a character cut in two.
std::string_view cutBytes(std::string_view s, size_t n) {
  // This return also keeps s[n] in the loop below within the string.
  if (n >= s.size()) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // n now stands on the first byte of a character: a cut at 1 inside a two-byte "é" has moved back
  // to 0.
  return s.substr(0, n);
}

// `s` safe to write to a terminal (see text::printable).
std::string printable(std::string_view s) { return text::printable(s); }

// Changes ASCII letters only, so the bytes of longer UTF-8 characters stay intact whatever the
// locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Blocks side by side; a block shorter than the tallest is continued with
// lines of its own width in `pad`.
std::string joinRow(const std::vector<std::string>& blocks, const StrPainter& pad) {
  // The views point into `blocks`, which must stay unchanged while they are in use.
  std::vector<std::vector<std::string_view>> split;
  size_t tallest = 1;
  for (const std::string& b : blocks) {
    split.push_back(term::splitLines(b));
    tallest = std::max(tallest, split.back().size());
  }
  // With one line in every block, plain concatenation gives the row and no padding is needed.
  if (tallest == 1) {
    std::string out;
    for (const std::string& b : blocks) out.append(b);
    return out;
  }
  std::string out;
  for (size_t line = 0; line < tallest; ++line) {
    if (line) out.push_back('\n');
    for (const auto& lines : split) {
      if (line < lines.size()) {
        out.append(lines[line]);
      } else {
        // The padding is as wide as the block's own widest line, so the blocks to its right keep
        // their column on the lower lines.
        int w = 0;
        for (std::string_view l : lines) w = std::max(w, term::lineWidth(l));
        out.append(pad(spaces(w)));
      }
    }
  }
  return out;
}

// How a status is drawn. The style is held by address, so the table does not copy it.
struct StatusLook {
  std::string_view status, shown;
  const Style* style;
};

// Finds the look by comparing status words; an unknown status gives null, which renderFileRow
// draws as an empty cell.
const StatusLook* statusLook(std::string_view status) {
  static const StatusLook looks[] = {
      {"idle", "idle", &IdleStyle},
      {"waiting", "waiting", &IdleStyle},
      {"converting", "converting...", &ConvertingStyle},
      {"done", "done", &SuccessStyle},
      {"error", "error", &ErrorStyle},
  };
  for (const StatusLook& l : looks)
    if (l.status == status) return &l;
  return nullptr;
}

// One piece of the bottom bar's key hints: its short and long words (no
// short form: shown only in the long form) and whether it applies now. The
// pieces are listed in the order shown; `keep` orders them for a narrow
// terminal, the lowest kept longest.
struct Hint {
  std::string_view shortText, longText;
  int keep;
};

// The hints that apply to the row under the cursor.
std::vector<Hint> hintsFor(const Model& m) {
  const bool running = runInProgress(m);
  // The clamp makes a cursor outside the list stand for the nearest file; an empty list gives
  // null, which the conditions below test before reading the entry.
  const fileEntry* e = m.files.empty() ? nullptr : &m.files[static_cast<size_t>(std::clamp(m.cursor, 0, static_cast<int>(m.files.size()) - 1))];
  const bool busy = e && (e->status == "converting" || e->status == "waiting");
  const bool finished = e && (e->status == "done" || e->status == "error");
  std::vector<Hint> out;
  if (m.files.size() > 1) out.push_back({"\u2191\u2193 nav", "\u2191\u2193 nav", 7});
  if (e && !running && !busy && e->formats.size() > 1) out.push_back({"\u2190\u2192 fmt", "\u2190\u2192 fmt", 1});
  if (e && !running) out.push_back({"spc sel", "space sel", 2});
  if (e && !busy) out.push_back({"o set", "o settings", 4});
  if (m.files.size() > 1) out.push_back({"/ find", "/ search", 5});
  if (!m.search.empty() && m.files.size() > 1) out.push_back({"n/N next", "n/N next match", 6});
  // The same key is worded by what the row offers: "open" once the file is done and has an output
  // path, "preview" otherwise.
  if (e) out.push_back(e->status == "done" && !e->outputPath.empty() ? Hint{"p open", "p open output", 8}
                                                                      : Hint{"p prev", "p preview", 8});
  // Hints with no short form carry keep 10, but fitHints removes them before it compares `keep`.
  if (e) out.push_back({"", "i facts", 10});
  if (finished && !running) out.push_back({"r rst", "r reset", 3});
  if (e && !running) out.push_back({"d del", "d delete", 9});
  out.push_back({"", "f refresh", 10});
  if (!running && e) out.push_back({"", "c convert", 10});
  out.push_back({"q quit", "q quit", 0});
  return out;
}

// Joins the words with two spaces, skipping hints that have none in this form so that no double
// gap is left.
std::string joinHints(const std::vector<Hint>& hints, bool longForm) {
  std::string out;
  for (const Hint& h : hints) {
    std::string_view t = longForm ? h.longText : h.shortText;
    if (t.empty()) continue;
    if (!out.empty()) out += "  ";
    out += t;
  }
  return out;
}

// The hints in at most `cells` cells: every long form when they fit, else
// the short forms, leaving out the least needed until they fit.
std::string fitHints(std::vector<Hint> hints, int cells) {
  std::string text = joinHints(hints, true);
  if (term::lineWidth(text) <= cells) return text;
  // Hints without a short form add nothing to the text; with them gone, each removal below really
  // shortens it.
  hints.erase(std::remove_if(hints.begin(), hints.end(), [](const Hint& h) { return h.shortText.empty(); }), hints.end());
  while (true) {
    text = joinHints(hints, false);
    // The test for an empty list ends the loop even when `cells` is negative, which no text could
    // satisfy.
    if (term::lineWidth(text) <= cells || hints.empty()) return text;
    // The highest `keep` goes first: "d del" (9), then the "p" hint (8), and "q quit" (0) last of
    // all.
    auto least = std::max_element(hints.begin(), hints.end(), [](const Hint& a, const Hint& b) { return a.keep < b.keep; });
    hints.erase(least);
  }
}

// The settings shortened for a row: their words without the dashes,
// "--quality 60" as "q60" and "--keep-dates" as "dates": "q60 resize 50% strip".
std::string shortSettings(const converter::Settings& s) {
  std::string words = converter::settingWords(s);
  // A file may have settings of its own that yield no words; the row still has to show that they
  // differ from the run's.
  if (words.empty()) return "defaults";
  auto replace = [&](std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is not scanned again and the
    // loop ends.
    for (size_t at = words.find(from); at != std::string::npos; at = words.find(from, at + to.size()))
      words.replace(at, from.size(), to);
  };
  replace("--quality ", "q");
  replace("--keep-dates", "dates");
  // Must come last: once the dashes are gone, the two longer patterns above would no longer match.
  replace("--", "");
  return words;
}

// `s` cut to `cells` cells, an ellipsis marking the cut.
std::string ellipsized(std::string_view s, int cells) {
  if (cells <= 0) return {};
  if (term::lineWidth(s) <= cells) return std::string(s);
  // One cell is held back for the ellipsis, and spaces before it are dropped: "q60 resize 50%
  // strip" in 5 cells is clipped to "q60 " and becomes "q60…".
  std::string cut = term::clipLine(s, cells - 1);
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "\u2026";
}

// The keys in the order shown; in two columns renderHelp reads down the left one first, so the
// position in this table decides the column.
constexpr HelpRow kHelpRows[] = {
    {"\u2191/\u2193 or j/k", "Navigate files"},
    {"home/end, g/G", "First / last file"},
    {"pgup/pgdn ^b/^f", "Page up / down"},
    {"\u2190/\u2192 or h/l", "Target (selected too)"},
    {"tab", "Next target format"},
    {"space", "Toggle selection"},
    {"a", "Select / deselect all"},
    {"/", "Search names"},
    {"n / N", "Next / previous match"},
    {"o", "Conversion settings"},
    {"esc", "End search / settings"},
    {"p", "Preview / open file"},
    {"i", "Facts of the file"},
    {"r", "Reset to idle"},
    {"d", "Remove from list"},
    {"f", "Refresh files"},
    {"c or enter", "Convert selected"},
    {"? or q", "Close / quit"},
    {"ctrl+c", "Quit"},
};

// The cells of one help entry: the key column and the description.
constexpr int kHelpKeyCells = 16;
// A description has 22 cells before it pushes the second column out of line: 16 for the key, 22,
// and the two spaces that the entry puts around it make 40.
constexpr int kHelpEntryCells = 40;

int selectedCount(const Model& m) {
  return static_cast<int>(std::count_if(m.files.begin(), m.files.end(), [](const fileEntry& e) { return e.selected; }));
}

// The end of `text` that fits in `cells` cells, "…" first when it is cut.
std::string tailToFit(std::string_view text, int cells) {
  if (term::lineWidth(text) <= cells) return std::string(text);
  // In a single cell only the ellipsis fits; with no cells there is nothing to show.
  if (cells <= 1) return cells == 1 ? "…" : "";
  size_t from = 0;
  // Characters are dropped from the front until the rest fits beside the ellipsis:
  // "out/report.yaml" in 10 cells becomes "…port.yaml", one cell and nine.
  while (from < text.size() && term::lineWidth(text.substr(from)) > cells - 1) {
    // One step passes the first byte of a character and then its continuation bytes, so the tail
    // starts on a whole character.
    ++from;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  }
  return "…" + std::string(text.substr(from));
}

// The start of `text` that fits in `cells` cells, "…" last when it is cut.
std::string headToFit(std::string_view text, int cells) {
  if (term::lineWidth(text) <= cells) return std::string(text);
  if (cells <= 1) return cells == 1 ? "…" : "";
  return term::clipLine(text, cells - 1) + "…";
}

// Elapsed time for the title bar: to a tenth of a second, then whole seconds from a minute on.
std::string runClock(Clock::duration d) {
  // A start time later than now counts as zero.
  int64_t ms = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  // Adding half a unit before the division rounds to the nearest: 12340 ms becomes 12300, and
  // 61600 becomes 62000. 59960 rounds up to 60000, a full minute.
  ms = ms < 60000 ? (ms + 50) / 100 * 100 : (ms + 500) / 1000 * 1000;
  return duration::formatDuration(ms);
}

// `text` on one line: line feeds shown as " \u00b7 ", safe to write, cut to `cells`.
std::string oneLine(std::string_view text, int cells) {
  // Line feeds are replaced before printable runs, so it gets a single line and the separators
  // stay readable.
  std::string flat;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      flat += " \u00b7 ";
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Drops the carriage return of a CR LF pair, whose line feed gives the separator; a lone one
      // is left for printable.
      continue;
    } else {
      flat.push_back(text[i]);
    }
  }
  // The cut comes after printable, so it measures the text as it will be shown.
  return term::clipLine(printable(flat), cells);
}

// Copies each line into a string of its own, so the rows outlive a temporary `text`.
void appendLines(std::vector<std::string>& out, std::string_view text) {
  for (std::string_view l : term::splitLines(text)) out.emplace_back(l);
}

}  // namespace

// The span refers to a constant table with static storage and stays valid for the whole program.
std::span<const HelpRow> helpRows() { return kHelpRows; }

// The page background for ordinary lines; wbg below does the same with the highlight for the row
// under the cursor.
std::string bg(const Model& m, std::string_view text) { return fill(m, text, PageBgStyle); }
std::string wbg(const Model& m, std::string_view text) { return fill(m, text, HighlightBgStyle); }

// The other parts of a row take 50 cells: 6 for the marks, 10 for the size, 14 each for target and
// status, and three gaps of 2. Below width 70 the name stays at 20 and the row is wider than the
// screen.
int nameWidth(int width) { return std::max(width - 50, 20); }

// Units are powers of 1024, chosen before rounding: 1536 gives "1.5 KB", and 1048575, one byte
// short of a megabyte, gives "1024.0 KB".
std::string formatSize(int64_t n) {
  if (n >= 1073741824) return fmt::format("{:.1f} GB", static_cast<double>(n) / 1073741824.0);
  if (n >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
  if (n < 1024) return fmt::format("{} B", n);
  return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
}

std::string runTimes(const Model& m) {
  // The model's own clock wins when it is set, so that elapsed time matches the clock the model
  // was given.
  const Clock::time_point now = m.services.now ? m.services.now() : Clock::now();
  const Clock::duration elapsed = now - m.startTime;
  std::string out = runClock(elapsed);
  // The time left, once a twentieth of the work or ten seconds are behind.
  const double done = m.runFraction;
  // The test for done > 0 guards the division below, which the ten-second rule alone would allow
  // at zero progress.
  if (done > 0 && (done >= 0.05 || elapsed >= std::chrono::seconds(10))) {
    // Assumes the rest goes at the pace so far: 30 s elapsed at a quarter done gives 30 * 0.75 /
    // 0.25 = 90 s left.
    const double seconds = std::chrono::duration<double>(elapsed).count() * (1 - done) / done;
    out += " \u00b7 " + duration::formatDuration(static_cast<int64_t>(std::llround(seconds)) * 1000) + " left";
  }
  return out;
}

// During a run the number of selected files gives way to the run's progress and times.
std::string renderTitleBar(const Model& m) {
  int count = static_cast<int>(m.files.size());
  std::string counts = runInProgress(m) ? fmt::format("  {} files \u00b7 converting {}/{} \u00b7 {}", count,
                                                      m.converted, m.totalToConv, runTimes(m))
                                        : fmt::format("  {} files \u00b7 {} selected", count, selectedCount(m));
  std::string left = BgStr("  ") + Bg(TitleStyle).render("quarvel") + Bg(MutedStyle).render(counts);
  std::string right = Bg(HintStyle).render("? help") + BgStr("  ");
  return spread(m, left, right);
}

// The margins take 4 cells. The rule keeps at least 10, so below width 14 the divider is wider
// than the screen.
std::string renderDivider(const Model& m) {
  return BgStr("  ") + Bg(BorderStyle).render(repeat("\u2500", std::max(m.width - 4, 10))) + BgStr("  ");
}

// The six spaces stand over the cursor and selection marks. Widths and gaps repeat those in
// renderFileRow, and both have to change together, along with the 50 in nameWidth.
std::string renderColumnHeader(const Model& m) {
  const Style h = Bg(MutedStyle);
  return BgStr(spaces(6)) + h.width(nameWidth(m.width)).align(Align::Left).render("Name") + BgStr("  ") +
         h.width(10).align(Align::Right).render("Size") + BgStr("  ") +
         h.width(14).align(Align::Center).render("Convert to") + BgStr("  ") +
         h.width(14).align(Align::Center).render("Status");
}

std::vector<std::string> renderFileRows(const Model& m) {
  std::vector<std::string> out;
  if (m.files.empty()) {
    out.push_back(bg(m, ""));
    out.push_back(bg(m, Bg(HintStyle).render("  No supported files found. Pass file paths or glob patterns as arguments.")));
    out.push_back(bg(m, ""));
    return out;
  }
  const int count = static_cast<int>(m.files.size());
  const int visible = maxVisibleFiles(m);
  // A scroll position outside the list is pulled back into it, so the loop cannot index past the
  // last file.
  const int start = std::clamp(m.scroll, 0, count);
  const int end = std::min(count, start + visible);
  // A rendered row may span several lines; it is split so that one element of `out` is one screen
  // line, which View relies on when it counts.
  for (int i = start; i < end; ++i) appendLines(out, renderFileRow(m, i));
  if (visible < count)
    out.push_back(bg(m, Bg(HintStyle).render(fmt::format("  showing {}\u2013{} of {}", start + 1, end, count))));
  return out;
}

// Draws file `i`, which must be a valid index. Cells get fixed widths, are joined side by side and
// then padded to the screen's width.
std::string renderFileRow(const Model& m, int i) {
  const fileEntry& e = m.files[static_cast<size_t>(i)];
  const bool focus = i == m.cursor;
  // Each styled piece carries its own background, so the focused row needs the highlight variant
  // of every painter; padding the end alone would leave page-coloured patches.
  const StrPainter str = focus ? StrPainter(WBgStr) : StrPainter(BgStr);
  const StylePainter sty = focus ? StylePainter(WBg) : StylePainter(Bg);
  const Style rowBg = focus ? HighlightBgStyle : PageBgStyle;
  const int nw = nameWidth(m.width);

  std::string cursorMark = focus ? str(" ") + sty(ActiveStyle).render(">") + str(" ") : str("   ");
  std::string selMark = (e.selected ? sty(SelectedStyle).render("\u25cf") : sty(MutedStyle).render("\u25cb")) + str("  ");

  // One line that reads as the name is stored (a line feed or a
  // right-to-left override spelled out), then cut to the column.
  const std::string name = text::shownName(e.name);
  const bool finished = e.status == "done" || e.status == "error";
  std::string path = finished && e.status == "done" && !e.outputPath.empty()
                         ? printable(text::shownName(shownPath(e.outputPath, m.cwd)))
                         : std::string();
  // Added at the end of the path, which is shortened from the left, so the count outlasts the
  // folders.
  if (!path.empty() && e.moreOutputs > 0) path += fmt::format(" +{} more", e.moreOutputs);
  const std::string warning = finished ? printable(text::shownName(e.warning)) : std::string();
  std::string shown;
  std::string pathShown, warningShown;
  if (path.empty() && warning.empty()) {
    // Ten cells of the column are kept back for the icon and extension. At width 80 the column has
    // 30: a name of up to 20 bytes stays whole, a longer one is cut to 17 bytes plus "...".
    // Counting is in bytes here, so names outside ASCII are cut sooner.
    shown = name.size() <= static_cast<size_t>(std::max(nw - 10, 0))
                ? name
                : std::string(cutBytes(name, static_cast<size_t>(std::max(nw - 13, 0)))) + "...";
  } else {
    // A finished row: the name, " \u2192 " and the output path (shortened
    // from the left), then the first warning (cut on the right). As the
    // column narrows the warning gives way first, then the path; the name
    // keeps at least twelve cells.
    constexpr int kArrow = 3, kWarnMark = 4, kLeast = 5, kNameLeast = 12;
    // Built only to be measured; it must match the unstyled start of `content` below, or the room
    // comes out wrong.
    const std::string prefix = std::string(catalogue::CategoryIcon(e.category)) + " " + printable(upper(e.ext)) + " ";
    const int room = nw - term::lineWidth(prefix);
    const int nameW = term::lineWidth(name);
    const int pathW = term::lineWidth(path);
    // With 23 cells of room, a name of 18 and a path of 15, the path would leave 23 - 3 - 15 = 5,
    // so the name takes its minimum of 12.
    int nameRoom = path.empty() ? nameW : std::max(std::min(nameW, kNameLeast), room - kArrow - pathW);
    // In a very narrow column even the minimum may exceed the room.
    nameRoom = std::min(nameRoom, room);
    shown = nameW <= nameRoom ? name : headToFit(name, nameRoom);
    int left = room - term::lineWidth(shown);
    // The arrow needs 3 cells and the path at least 5, else it is left out. In the case above 11
    // cells are left, so the path's last 8 are shown and nothing remains for the warning.
    if (!path.empty() && left >= kArrow + kLeast) {
      pathShown = tailToFit(path, left - kArrow);
      left -= kArrow + term::lineWidth(pathShown);
    }
    // The four extra cells are the two spaces before the sign, the sign and the space after it.
    if (!warning.empty() && left >= kWarnMark + kLeast) warningShown = headToFit(warning, left - kWarnMark);
  }
  std::string content = str(std::string(catalogue::CategoryIcon(e.category)) + " ") +
                        sty(CategoryStyle(CategoryColor(e.category))).render(printable(upper(e.ext))) + str(" ") +
                        sty(FileNameStyle).render(printable(shown));
  if (!pathShown.empty()) content += str(" \u2192 ") + sty(MutedStyle).render(pathShown);
  if (!warningShown.empty()) content += str("  ") + sty(HintStyle).render("\u26a0 " + warningShown);
  // Held to the column's width so that the cells after it stay under their headings.
  std::string nameCell = rowBg.width(nw).maxWidth(nw).render(content);
  std::string sizeCell = sty(SizeStyle).width(10).align(Align::Right).render(formatSize(e.size));
  // The arrows appear only where the target can be changed: on the focused row and outside a run.
  std::string target = renderFormatSelector(focus && !runInProgress(m), str, sty, e);
  // Compared with the run's settings for this file's target format; equal settings are not worth
  // the space.
  if (e.settings && *e.settings != runSettings(m, e.targetFormat)) {
    // The file's own settings, shortened to what the cell has left.
    const int room = 14 - term::lineWidth(target) - 1;
    if (room > 0) target += str(" ") + sty(HintStyle).render(ellipsized(shortSettings(*e.settings), room));
  }
  std::string targetCell = rowBg.width(14).maxWidth(14).align(Align::Center).render(target);
  const StatusLook* look = statusLook(e.status);
  std::string statusText;
  // A negative progress means no fraction is known, and the plain "converting..." is shown
  // instead. The percentage is truncated, so 0.996 reads 99 and 100 appears only at the full
  // fraction.
  if (e.status == "converting" && e.progress >= 0)
    statusText = sty(ConvertingStyle).render(fmt::format("converting {}%", static_cast<int>(e.progress * 100)));
  else if (look)
    statusText = sty(*look->style).render(look->shown);
  std::string statusCell = rowBg.width(14).align(Align::Center).render(statusText);

  // If a cell takes more than one line, joinRow continues the others with blanks in the row's own
  // background.
  std::string row = joinRow({cursorMark, selMark, nameCell, str("  "), sizeCell, str("  "), targetCell, str("  "),
                             statusCell},
                            str);
  return focus ? wbg(m, row) : bg(m, row);
}

// Two cells are reserved on either side whether or not an arrow is drawn, so the word does not
// shift when the cursor comes or goes.
std::string renderFormatSelector(bool focus, const StrPainter& str, const StylePainter& sty, const fileEntry& e) {
  const bool hasPrev = focus && e.formatIdx > 0;
  // Adding one to the index, rather than taking one from the size, avoids wrapping round when the
  // list of formats is empty.
  const bool hasNext = focus && static_cast<size_t>(e.formatIdx) + 1 < e.formats.size();
  std::string left = hasPrev ? sty(HintStyle).render("< ") : str("  ");
  std::string right = hasNext ? sty(HintStyle).render(" >") : str("  ");
  std::string middle = sty(focus ? ActiveStyle : TargetStyle).render(e.targetFormat);
  return left + middle + right;
}

// Chooses among three bars in order: an open input line, a run in progress, and the plain list. A
// notice is shown in all of them, in place of the left-hand text or, during a run, after it.
std::string renderBottomBar(const Model& m) {
  const bool notice = !m.notice.empty();
  const Style noticeStyle = Bg(m.noticeIsError ? ErrorStyle : HintStyle);
  auto noticeText = [&] { return noticeStyle.render(ellipsized(text::printable(m.notice), std::max(m.width - 5, 10))); };
  if (m.line != BottomLine::none) {
    std::string left = BgStr("  ");
    if (notice) {
      left += noticeText();
    } else if (m.line == BottomLine::search) {
      left += Bg(HintStyle).render("Search file names");
    } else {
      // With nothing selected, the wording refers to one file instead of a count.
      const int count = selectedCount(m);
      left += Bg(HintStyle).render(count > 0 ? fmt::format("Settings for {} selected {}", count, count == 1 ? "file" : "files")
                                             : "Settings for this file");
    }
    std::string_view hints = m.line == BottomLine::search ? "enter keep  esc end" : "enter apply  esc cancel";
    // The 3 covers the two spaces at the right edge and the one-cell gap that spread insists on.
    // Hints that do not fit are left out whole.
    const int room = m.width - term::lineWidth(left) - 3;
    std::string right = (term::lineWidth(hints) <= room ? Bg(HintStyle).render(hints) : std::string()) + BgStr("  ");
    return spread(m, left, right);
  }
  if (runInProgress(m)) {
    Clock::time_point now = m.services.now ? m.services.now() : Clock::now();
    auto elapsed = now - m.startTime;
    // Rounded to the nearest millisecond, halves away from zero.
    int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    int64_t ms = us >= 0 ? (us + 500) / 1000 : -((-us + 500) / 1000);
    std::string left = BgStr("  ") + Bg(ConvertingStyle).render(fmt::format(" Converting {}/{} ", m.converted, m.totalToConv)) +
                       Bg(HintStyle).render("  " + duration::formatDuration(ms));
    if (notice) left += BgStr("  ") + noticeText();
    std::string right = Bg(HintStyle).render("q quit") + BgStr("  ");
    return spread(m, left, right);
  }
  int count = selectedCount(m);
  std::string left = BgStr("  ");
  // A notice hides the convert button until it is cleared.
  if (notice) left += noticeText();
  else if (count == 0) left += Bg(HintStyle).render("Select files to convert");
  else left += ButtonStyle.render(fmt::format(" Convert {} files [c] ", count));
  // The hints get what the left part leaves, less the same 3 cells; on a narrow screen they may
  // vanish altogether.
  std::string hints = fitHints(hintsFor(m), m.width - term::lineWidth(left) - 3);
  std::string right = (hints.empty() ? std::string() : Bg(HintStyle).render(hints)) + BgStr("  ");
  return spread(m, left, right);
}

std::string renderBottomLine(const Model& m) {
  const bool search = m.line == BottomLine::search;
  const std::string_view prompt = search ? "/" : "settings:";
  // Off the width come the left margin of 2, the prompt, one space and 2 cells at the right. At
  // width 80 "settings:" leaves 66 cells and "/" leaves 74; the editor gets at least one.
  const int cells = std::max(m.width - 2 - term::lineWidth(prompt) - 1 - 2, 1);
  // The editor returns the visible part of its text in three pieces, so that the one under the
  // cursor can have its own style.
  const LineEditor::Window w = m.editor.window(cells);
  return BgStr("  ") + Bg(ActiveStyle).render(prompt) + BgStr(" ") + Bg(TargetStyle).render(w.before) +
         CursorStyle.render(w.under) + Bg(TargetStyle).render(w.after);
}

std::string renderHelp(const Model& m) {
  const int w = m.width;
  std::vector<std::string> lines;
  std::string rule = Bg(BorderStyle).render(repeat("\u2500", std::max(w - 4, 0)));
  lines.push_back(bg(m, ""));
  // Margin 2, title 20 and w - 26 spaces add up to w - 4, the length of the rule below; bg fills
  // the rest.
  lines.push_back(bg(m, BgStr("  ") + Bg(TitleStyle).render(" Keyboard Shortcuts ") + BgStr(spaces(w - 26))));
  lines.push_back(bg(m, rule));
  auto entry = [](const HelpRow& row) {
    return Bg(ActiveStyle).width(kHelpKeyCells).render(row.key) + Bg(HintStyle).render(fmt::format(" {} ", row.desc));
  };
  // Two columns where they fit, so that every key shows on a screen of 24 rows.
  const size_t count = std::size(kHelpRows);
  // Two entries of 40 need width 80. The 19 rows then split into 10 on the left and 9 on the
  // right, the odd one going left.
  const size_t perColumn = w >= 2 * kHelpEntryCells ? (count + 1) / 2 : count;
  for (size_t i = 0; i < perColumn; ++i) {
    std::string line = entry(kHelpRows[i]);
    // False for the last line of an uneven split, and throughout when there is one column, since
    // perColumn is then the full count.
    if (i + perColumn < count) line += BgStr(spaces(kHelpEntryCells - term::lineWidth(line))) + entry(kHelpRows[i + perColumn]);
    lines.push_back(bg(m, line));
  }
  lines.push_back(bg(m, rule));
  return term::joinVertical(lines);
}

// Flattens the message to one line and leaves 2 cells free at either side.
std::string renderErrorLine(const Model& m, std::string_view error) {
  return BgStr("  ") + Bg(ErrorStyle).render(oneLine(error, std::max(m.width - 4, 0)));
}

// The sign is joined to the text before the cut, so it counts towards the width.
std::string renderWarningLine(const Model& m, std::string_view warning) {
  return BgStr("  ") + Bg(HintStyle).render(oneLine("\u26a0 " + std::string(warning), std::max(m.width - 4, 0)));
}

// Builds the frame from top to bottom as a list of screen lines. One element must be one line,
// because the filler and both cuts below count elements.
std::string View(const Model& m) {
  // A zero size leaves no room to lay anything out, so a plain word stands in.
  if (m.width == 0 || m.height == 0) return "Loading...";
  std::vector<std::string> screen;
  screen.push_back(bg(m, renderTitleBar(m)));
  screen.push_back(bg(m, renderDivider(m)));
  screen.push_back(bg(m, ""));
  screen.push_back(bg(m, renderColumnHeader(m)));
  screen.push_back(bg(m, ""));
  for (std::string& line : renderFileRows(m)) screen.push_back(std::move(line));
  if (m.showHelp) {
    const std::string help = renderHelp(m);
    // The help comes back as one joined string and is split again to keep one element per line.
    for (std::string_view piece : term::splitLines(help)) screen.push_back(bg(m, piece));
  }
  // The 2 are the divider and bottom bar added later. At height 24, five heading lines and three
  // rows leave 24 - 2 - 8 = 14 blank lines.
  const int filler = m.height - 2 - static_cast<int>(screen.size());
  if (filler > 0) {
    std::string blank = bg(m, "");
    for (int i = 0; i < filler; ++i) screen.push_back(blank);
    // Why the entry under the cursor failed, on the last filler line.
    if (!m.files.empty() && m.cursor >= 0 && static_cast<size_t>(m.cursor) < m.files.size()) {
      // The reason replaces a blank line, so it hides no file; when the list or help fills the
      // screen there is no filler and the reason is not shown.
      const fileEntry& e = m.files[static_cast<size_t>(m.cursor)];
      if (e.status == "error") screen.back() = bg(m, renderErrorLine(m, e.error));
      else if (e.status == "done" && !e.warning.empty()) screen.back() = bg(m, renderWarningLine(m, e.warning));
    }
  }
  // From height 3 on, `keep` is at least 1, so a line remains to be replaced.
  if (m.line != BottomLine::none && m.height >= 3) {
    // The open line stays in view: the last line above the footer.
    const size_t keep = static_cast<size_t>(m.height - 2);
    if (screen.size() > keep) screen.resize(keep);
    // Overwrites whatever came last, be it filler, an error line or, on a full screen, a file row
    // or help line.
    screen.back() = bg(m, renderBottomLine(m));
  }
  screen.push_back(bg(m, renderDivider(m)));
  screen.push_back(bg(m, renderBottomBar(m)));
  // The cut takes lines from the end, so when rows and help overrun the height the footer goes
  // first. With an open input line the earlier cut has already made room for it.
  if (screen.size() > static_cast<size_t>(std::max(m.height, 0))) screen.resize(static_cast<size_t>(std::max(m.height, 0)));

  std::string out;
  for (size_t i = 0; i < screen.size(); ++i) {
    // Line feeds go between lines only; one after the last could scroll the terminal and push the
    // title off the top.
    if (i) out.push_back('\n');
    out.append(screen[i]);
  }
  return out;
}

}  // namespace tui
