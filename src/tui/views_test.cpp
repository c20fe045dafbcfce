/*
 * Draws models as text and checks the result cell by cell. Each test fills in a Model by hand,
 * renders it through View or one of the render functions, and lets cells() turn the escape
 * sequences and UTF-8 bytes back into screen cells with their colours. On top of cells() sit
 * plain() for the bare text, slice() for a range of columns and runs() for text with its style
 * changes written in. The model is changed directly and no key handling runs, so a test must keep
 * cursor, scroll, formatIdx and targetFormat in step itself. Where elapsed time matters,
 * services.now is replaced by a lambda over a local variable.
 */
#include "tui/views.h"

#include "theme/theme.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

namespace tui {
namespace {

// One character cell of a drawn line with the attributes in force.
struct Cell {
  // Empty for the second cell of a wide character, so that an index into the cell list is also a
  // screen column.
  std::string ch;
  std::string fg, bg;  // palette names, "" for none
  // reverse is not part of what runs() prints; the cursor tests read it from the cells.
  bool bold = false, italic = false, reverse = false;
};

// Turns a colour back into its palette name so that expected strings can say "Pink" instead of
// numbers. The first match wins if two names share a colour, and a colour outside the palette
// comes out as hex, such as "#0a0b0c", which makes a mismatch readable.
std::string colorName(int r, int g, int b) {
  struct Named {
    term::Color c;
    const char* name;
  } names[] = {{theme::Pink, "Pink"},           {theme::Violet, "Violet"},   {theme::Blue, "Blue"},
               {theme::Green, "Green"},         {theme::Orange, "Orange"},   {theme::Teal, "Teal"},
               {theme::Text, "Text"},           {theme::TextMuted, "Muted"}, {theme::TextDim, "Dim"},
               {theme::Red, "Red"},             {theme::Border, "Border"},   {theme::PageBg, "page"},
               {theme::HighlightBg, "hl"},      {theme::White, "White"}};
  for (const Named& n : names)
    if (n.c == term::Color{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)}) return n.name;
  return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
}

// Walks the line once, keeping the attributes in force in `cur` and stamping them on each
// character. The only escapes it understands are style sequences, ESC, "[", numbers and "m"; an
// escape that never reaches an "m" breaks its precondition.
std::vector<Cell> cells(std::string_view line) {
  std::vector<Cell> out;
  Cell cur;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      size_t end = line.find('m', i);
      // i + 2 steps over ESC and "[": for "\x1b[1m" at i = 0 the "m" is at 3, so one character,
      // "1", is taken.
      std::string params(line.substr(i + 2, end - i - 2));
      std::vector<int> n;
      // The bound is <= so that an empty parameter list still gives one number: "\x1b[m" becomes
      // {0}, a reset. An empty field between two semicolons counts as 0 in the same way.
      for (size_t p = 0; p <= params.size();) {
        size_t q = params.find(';', p);
        if (q == std::string::npos) q = params.size();
        n.push_back(q > p ? std::stoi(params.substr(p, q - p)) : 0);
        p = q + 1;
      }
      // Codes other than 0, 1, 3, 7, 38 and 48 are passed over without effect. For 38 and 48 the
      // number after the code is skipped unread and the three after that are taken as red, green
      // and blue.
      for (size_t k = 0; k < n.size(); ++k) {
        if (n[k] == 0) cur = Cell{};
        else if (n[k] == 1) cur.bold = true;
        else if (n[k] == 3) cur.italic = true;
        else if (n[k] == 7) cur.reverse = true;
        else if ((n[k] == 38 || n[k] == 48) && k + 4 < n.size()) {
          (n[k] == 38 ? cur.fg : cur.bg) = colorName(n[k + 2], n[k + 3], n[k + 4]);
          // Together with the loop's own step this passes all five numbers of a colour. Without it
          // a red of 0 would be read as a reset and a blue of 1 as bold.
          k += 4;
        }
      }
      i = end + 1;
      continue;
    }
    // The lead byte gives the length of a UTF-8 character: below 0xC0 one byte, from 0xC0 two,
    // from 0xE0 three, from 0xF0 four. The text is expected to be valid UTF-8.
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    Cell cell = cur;
    cell.ch = std::string(line.substr(i, len));
    out.push_back(cell);
    // The filler cells of a wide character keep its colours but not bold, italic or reverse, so a
    // bold wide character would show up in runs() as a change of style.
    for (int extra = term::lineWidth(cell.ch); extra > 1; --extra) out.push_back(Cell{"", cur.fg, cur.bg});
    i += len;
  }
  return out;
}

// Filler cells add nothing here, and the result is counted in bytes: use term::lineWidth for its
// width, not size().
std::string plain(std::string_view line) {
  std::string s;
  for (const Cell& c : cells(line)) s += c.ch;
  return s;
}

// The text of cells [from, from + n).
std::string slice(std::string_view line, size_t from, size_t n) {
  // Columns are counted on the screen, so a wide character takes two of them and is lost if the
  // slice begins on its second one. A range past the end of the line gives what there is, down to
  // an empty string.
  std::vector<Cell> cs = cells(line);
  std::string s;
  for (size_t i = from; i < from + n && i < cs.size(); ++i) s += cs[i].ch;
  return s;
}

// Runs of equal attributes: "[fg,b,i/bg]text" pieces.
std::string runs(std::string_view line) {
  // A key is written only where it differs from the one before. lastKey starts empty, which no key
  // can be, so a line always opens with a key; text without any style opens with "[/]".
  std::string out, lastKey;
  for (const Cell& c : cells(line)) {
    std::string key = "[" + c.fg + (c.bold ? ",b" : "") + (c.italic ? ",i" : "") + "/" + c.bg + "]";
    if (key != lastKey) out += key;
    lastKey = key;
    out += c.ch;
  }
  return out;
}

std::vector<std::string> lines(const std::string& screen) {
  std::vector<std::string> out;
  // The pieces are copied into strings of their own because callers pass temporaries, as in
  // lines(View(m)); views into the screen would dangle once that expression ends.
  for (std::string_view l : term::splitLines(screen)) out.emplace_back(l);
  return out;
}

// The count must not be negative: cast to size_t it would become huge and the string constructor
// would throw.
std::string sp(int n) { return std::string(static_cast<size_t>(n), ' '); }
std::string dashes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\u2500";
  return s;
}

// Builds the entry through makeFileEntry, so icon, formats and default target follow from the
// extension. A refused path fails the test but does not stop it. The default size of 10 is the "10
// B" seen in the expected rows.
fileEntry entry(const std::string& path, int64_t size = 10) {
  fileEntry e;
  EXPECT_TRUE(makeFileEntry(path, FileInfo{path, size, false}, e)) << path;
  return e;
}

// Cursor, scroll, run counters and services stay at their defaults; a test that needs a running
// conversion or a clock sets them afterwards.
Model model(int width, int height, std::vector<std::string> paths) {
  Model m;
  m.keys = DefaultKeyMap();
  m.width = width;
  m.height = height;
  for (const std::string& p : paths) m.files.push_back(entry(p));
  return m;
}

// The numbers are padded to two digits, f00 to f39 for n = 40, so the names have equal length and
// f01 cannot be mistaken for f10.
std::vector<std::string> numbered(int n, const char* ext = "csv") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(fmt::format("f{:02}.{}", i, ext));
  return out;
}

TEST(View, LoadingBeforeTheFirstWindowSize) {
  Model m = model(0, 0, {"a.csv"});
  EXPECT_EQ(View(m), "Loading...");
  // A width alone is not enough: with the height still 0 the placeholder stays.
  m.width = 80;
  EXPECT_EQ(View(m), "Loading...");
}

TEST(View, ThreeFilesAt80x24) {
  Model m = model(80, 24, {"photo.png", "data.csv", "notes.md"});
  m.files[0].size = 1536;
  std::vector<std::string> ls = lines(View(m));
  ASSERT_EQ(ls.size(), 24u);
  // The columns add up to 80: 6 for marks, 30 for the name, 2, 10 for the size, 2, 14 for the
  // target, 2, 14 for the status. photo.png is a letter longer than data.csv, yet both are
  // followed by 15 spaces, because the picture icon is one cell wide and the chart icon two.
  std::vector<std::string> want = {
      "  quarvel  3 files \u00b7 0 selected" + sp(41) + "? help  ",
      "  " + dashes(76) + "  ",
      sp(80),
      sp(6) + "Name" + sp(26) + "  " + sp(6) + "Size" + "  " + "  Convert to  " + "  " + "    Status    ",
      sp(80),
      " > \u25cb  \U0001F5BC PNG photo.png" + sp(15) + "  " + "    1.5 KB" + "  " + "   < webp >   " + "  " +
          "     idle     ",
      "   \u25cb  \U0001F4CA CSV data.csv" + sp(15) + "  " + "      10 B" + "  " + "     json     " + "  " +
          "     idle     ",
      "   \u25cb  \U0001F4C4 MD notes.md" + sp(16) + "  " + "      10 B" + "  " + "     html     " + "  " +
          "     idle     ",
  };
  // 24 lines less 5 of heading, 3 rows and 2 of footer leave 14 blank ones.
  for (int i = 0; i < 14; ++i) want.push_back(sp(80));
  want.push_back("  " + dashes(76) + "  ");
  want.push_back("  Select files to convert" + sp(7) + "\u2191\u2193 nav  \u2190\u2192 fmt  spc sel  o set  / find  q quit  ");
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(plain(ls[i]), want[i]) << "line " << i + 1;
    EXPECT_EQ(term::lineWidth(ls[i]), 80) << "line " << i + 1;
  }
  // Every cell carries a background: the page's, or the highlight on the cursor row.
  for (size_t i = 0; i < ls.size(); ++i)
    for (const Cell& c : cells(ls[i])) EXPECT_EQ(c.bg, i == 5 ? "hl" : "page") << "line " << i + 1;
}

TEST(View, StylesOfTheTitleAndTheRows) {
  Model m = model(80, 24, {"photo.png", "data.csv", "notes.md"});
  // The second and third rows are off the cursor, so their selection mark, extension and status
  // are checked on the page background, and the first row on the highlight.
  m.files[1].selected = true;
  m.files[1].status = "done";
  m.files[2].status = "error";
  m.files[0].status = "converting";
  std::vector<std::string> ls = lines(View(m));
  // Padding appears under a key of its own, "[/page]", since it carries the background but no
  // foreground; a style leaking into the gaps would change these strings.
  EXPECT_EQ(runs(ls[0]), "[/page]  [Pink,b/page]quarvel[Muted/page]  3 files \u00b7 1 selected[/page]" + sp(41) +
                             "[Dim,i/page]? help[/page]  ");
  // The arrows are present although the status is "converting": they depend on the run counters,
  // which this model leaves alone, not on the status of the row.
  EXPECT_EQ(runs(ls[5]), "[/hl] [Pink,b/hl]>[/hl] [Muted/hl]\u25cb[/hl]  \U0001F5BC [Pink,b/hl]PNG[/hl] [Text,b/hl]photo.png[/hl]" +
                             sp(15 + 2 + 6) + "[Dim/hl]10 B[/hl]" + sp(2 + 3) +
                             "[Dim,i/hl]< [Pink,b/hl]webp[Dim,i/hl] >[/hl]" + sp(3 + 2) + "[Pink,b/hl]converting...[/hl] ");
  EXPECT_EQ(runs(ls[6]), "[/page]   [Green,b/page]\u25cf[/page]  \U0001F4CA [Green,b/page]CSV[/page] [Text,b/page]data.csv[/page]" +
                             sp(15 + 2 + 6) + "[Dim/page]10 B[/page]" + sp(2 + 3 + 2) + "[Text/page]json[/page]" +
                             sp(2 + 3 + 2 + 5) + "[Green,b/page]done[/page]     ");
  EXPECT_NE(runs(ls[7]).find("[Red,b/page]error[/page]"), std::string::npos);
  EXPECT_NE(runs(ls[7]).find("[Blue,b/page]MD"), std::string::npos);
  EXPECT_EQ(runs(ls[1]), "[/page]  [Border/page]" + dashes(76) + "[/page]  ");
  // 37 characters reach one space past "Name": 7 for the first key, 6 spaces, 12 for the Muted
  // key, 4 letters, 7 for the next key and 1 space.
  EXPECT_EQ(runs(ls[3]).substr(0, 37), "[/page]      [Muted/page]Name[/page]" + sp(1));
}

TEST(View, AFileWithSettingsOfItsOwnShowsThemAfterItsTarget) {
  Model m = model(80, 24, {"a.png", "b.png", "c.png"});
  // Every file gets quality 85 from the run, which is the value a file's own settings are compared
  // with below.
  m.settingsFor = [](const std::string&) { return converter::Settings{.quality = 85}; };
  // The target cell starts at column 6 + 30 + 2 + 10 + 2 = 50 and is 14 cells wide. View is called
  // anew each time, so changes to the model between two calls are seen.
  auto target = [&](int row) { return slice(lines(View(m))[static_cast<size_t>(5 + row)], 6 + 30 + 2 + 10 + 2, 14); };
  m.files[0].settings = converter::Settings{.quality = 60};
  m.files[1].settings = converter::Settings{.quality = 60, .resize = converter::Geometry{.kind = converter::Geometry::Kind::kExact, .width = 1920, .height = 1080}};
  m.files[2].settings = converter::Settings{.quality = 85};  // the run's own: nothing to show
  EXPECT_EQ(target(0), " < webp > q60 ");
  // The row has a resize as well as a quality, and the ellipsis after "q60" stands for what did
  // not fit. Without the cursor there are no arrows, but their places stay blank.
  EXPECT_EQ(target(1), "  webp   q60\u2026 ");
  m.width = 200;  // a wider name column changes nothing: the cell is 14 cells
  // At a width of 200 the name column has 200 - 50 = 150 cells, so the target cell begins at
  // column 170.
  EXPECT_EQ(slice(lines(View(m))[6], 6 + 150 + 2 + 10 + 2, 14), "  webp   q60\u2026 ");
  m.width = 80;
  EXPECT_EQ(target(2), "     webp     ");
  EXPECT_NE(runs(lines(View(m))[6]).find("[Dim,i/page]q60\u2026"), std::string::npos);
  // Settings with nothing set still differ from the run's quality 85, so the row must say so; the
  // word is cut to four letters and an ellipsis.
  m.files[2].settings = converter::Settings{};
  EXPECT_EQ(target(2), "  webp   defa\u2026");
}

TEST(View, TheOpenLineStandsAboveTheFooterWithItsCursorInReverseVideo) {
  Model m = model(80, 24, {"a.png", "b.csv"});
  m.line = BottomLine::search;
  m.editor = LineEditor("b.c");
  // The editor starts with its cursor after the last character, so one "left" puts it on the "c".
  // The prompt "  / " takes columns 0 to 3, which makes "c" column 6.
  m.editor.handle("left");
  std::vector<std::string> ls = lines(View(m));
  ASSERT_EQ(ls.size(), 24u);
  EXPECT_EQ(plain(ls[21]), "  / b.c" + sp(73));
  std::vector<Cell> cs = cells(ls[21]);
  EXPECT_EQ(cs[6].ch, "c");
  EXPECT_TRUE(cs[6].reverse);
  EXPECT_FALSE(cs[5].reverse);
  // Left text of 19 cells and hints of 21 leave 40 between them.
  EXPECT_EQ(plain(ls[23]), "  Search file names" + sp(59 - 19) + "enter keep  esc end  ");

  m.line = BottomLine::settings;
  m.editor = LineEditor("--quality 85");
  m.files[0].selected = m.files[1].selected = true;
  ls = lines(View(m));
  EXPECT_EQ(plain(ls[21]), "  settings: --quality 85" + sp(56));
  // The prompt and text fill columns 0 to 23, so the cursor, standing after the last character, is
  // column 24.
  EXPECT_TRUE(cells(ls[21])[24].reverse) << "the cursor at the end is a reversed space";
  EXPECT_EQ(plain(ls[23]), "  Settings for 2 selected files" + sp(80 - 31 - 25) + "enter apply  esc cancel  ");

  // Over a list that fills the window, the line still shows.
  Model full = model(80, 24, numbered(40));
  // With the help open too, the list and the box need more lines than there are; the open line
  // must still keep its place above the rule and the bar.
  full.showHelp = true;
  full.line = BottomLine::search;
  ls = lines(View(full));
  ASSERT_EQ(ls.size(), 24u);
  EXPECT_EQ(plain(ls[21]).substr(0, 4), "  / ");
  EXPECT_EQ(plain(ls[22]), "  " + dashes(76) + "  ");
}

TEST(View, IdleIsDimItalic) {
  Model m = model(80, 24, {"a.csv", "b.csv"});
  // The second row is read because the first is under the cursor and has the highlight background.
  EXPECT_NE(runs(lines(View(m))[6]).find("[Dim,i/page]idle"), std::string::npos);
}

TEST(View, ArrowsOnlyTowardsAnotherFormatAndNotDuringARun) {
  Model m = model(80, 24, {"a.png"});
  // Reads row 0, the one under the cursor, as the other rows have no arrows whatever their
  // position in the format list.
  auto target = [&] { return slice(lines(View(m))[5], 6 + 30 + 2 + 10 + 2, 14); };
  // formatIdx decides which arrows are drawn and targetFormat which word is shown, so both have to
  // be set together.
  m.files[0].formatIdx = 0;
  m.files[0].targetFormat = "jpg";
  EXPECT_EQ(target(), "     jpg >    ");
  // Index 7 is the last target of a PNG here, so only the left arrow remains. The missing arrow
  // leaves a blank, and the word does not shift.
  m.files[0].formatIdx = 7;
  m.files[0].targetFormat = "pdf";
  EXPECT_EQ(target(), "   < pdf      ");
  m.files[0].formatIdx = 1;
  m.files[0].targetFormat = "webp";
  EXPECT_EQ(target(), "   < webp >   ");
  // One file to convert and none converted means a run is going on: the arrows go, and the target
  // is drawn in the plain text colour even under the cursor.
  m.totalToConv = 1;
  EXPECT_EQ(target(), "     webp     ");
  EXPECT_NE(runs(lines(View(m))[5]).find("[Text/hl]webp"), std::string::npos);
}

TEST(RenderFormatSelector, SingleFormatNeverShowsAnArrow) {
  fileEntry e = entry("a.png");
  // Narrows this entry's view of the format list to its first element; the list behind the span is
  // not changed.
  e.formats = e.formats.subspan(0, 1);
  e.formatIdx = 0;
  e.targetFormat = "jpg";
  // Both arrow places stay as blanks, two cells on each side, so the selector is 7 cells wide with
  // or without arrows.
  EXPECT_EQ(plain(renderFormatSelector(true, theme::WBgStr, theme::WBg, e)), "  jpg  ");
}

TEST(View, LongNamesAreCutInBytes) {
  Model m = model(80, 24, {"abcdefghijklmnop.csv", "abcdefghijklmnopq.csv"});  // 20 and 21 bytes
  // The limit at this width is 20 bytes. A name of 20 is shown whole; one of 21 keeps 17 bytes and
  // gets "...", which is 20 again.
  std::vector<std::string> ls = lines(View(m));
  EXPECT_EQ(slice(ls[5], 0, 6 + 30), " > \u25cb  \U0001F4CA CSV abcdefghijklmnop.csv" + sp(3));
  EXPECT_NE(plain(ls[6]).find("CSV abcdefghijklmnopq" "...  "), std::string::npos);
  // Equal positions prove that the dot after "q" belongs to the three dots and not to an uncut
  // ".csv".
  EXPECT_EQ(plain(ls[6]).find("abcdefghijklmnopq."), plain(ls[6]).find("abcdefghijklmnopq..."));

  // A cut inside a multi-byte character moves back to its start.
  Model u = model(80, 24, {});
  fileEntry e = entry("a.csv");
  // 16 letters, three characters of 2 bytes and ".csv" make 26 bytes, so the name is cut. Keeping
  // 17 bytes would leave half a character, so 16 are kept before the dots.
  e.name = "abcdefghijklmnop\u00e9\u00e9\u00e9.csv";  // the 17th byte is the first of the first é
  u.files.push_back(e);
  EXPECT_NE(plain(lines(View(u))[5]).find("CSV abcdefghijklmnop...  "), std::string::npos);
}

TEST(View, ANameTooWideForItsCellWrapsOntoAnotherLine) {
  Model m = model(80, 24, {"very long name.properties", "b.csv"});
  // Icon, extension and their spaces take 2 + 1 + 10 + 1 = 14 cells and the cut name 20, together
  // 34 in a cell of 30, which forces the wrap.
  std::vector<std::string> ls = lines(View(m));
  // The name is cut to "very long name.pr..." first; the cell then wraps at its space.
  EXPECT_EQ(slice(ls[5], 0, 6 + 30), " > \u25cb  \U0001F4CA PROPERTIES very long" + sp(7));
  EXPECT_EQ(slice(ls[5], 36, 12), "        10 B");
  // The second line is indented by the 6 cells of the marks and leaves the other columns blank: 6
  // + 10 + 20 + 44 = 80.
  EXPECT_EQ(plain(ls[6]), sp(6) + "name.pr..." + sp(20) + sp(44));
  EXPECT_EQ(cells(ls[6])[0].bg, "hl");
  EXPECT_EQ(term::lineWidth(ls[5]), 80);
  EXPECT_EQ(term::lineWidth(ls[6]), 80);
  // The next file moves down a line and the filler shrinks by one, so the screen keeps its 24
  // lines.
  EXPECT_NE(plain(ls[7]).find("b.csv"), std::string::npos);
  EXPECT_EQ(ls.size(), 24u);
}

TEST(View, ThePositionLineShowsWhenTheListIsLongerThanTheWindow) {
  Model m = model(80, 24, numbered(40));
  std::vector<std::string> ls = lines(View(m));
  EXPECT_NE(plain(ls[5]).find("f00.csv"), std::string::npos);
  EXPECT_NE(plain(ls[16]).find("f11.csv"), std::string::npos);
  EXPECT_EQ(plain(ls[17]), "  showing 1\u201312 of 40" + sp(80 - 20));
  EXPECT_NE(runs(ls[17]).find("[Dim,i/page]  showing"), std::string::npos);
  // Scroll and cursor are set as a pair: 28 + 12 = 40 shows the end of the list with the cursor on
  // its last row.
  m.scroll = 28;
  m.cursor = 39;
  ls = lines(View(m));
  EXPECT_NE(plain(ls[5]).find("f28.csv"), std::string::npos);
  EXPECT_EQ(plain(ls[17]), "  showing 29\u201340 of 40" + sp(80 - 21));

  // Exactly twelve files fill the window and need no position line; the thirteenth brings it out.
  Model twelve = model(80, 24, numbered(12));
  EXPECT_EQ(plain(lines(View(twelve))[17]), sp(80));
  Model thirteen = model(80, 24, numbered(13));
  EXPECT_EQ(plain(lines(View(thirteen))[17]).substr(0, 10), "  showing ");
}

TEST(View, EmptyList) {
  Model m = model(80, 24, {});
  std::vector<std::string> ls = lines(View(m));
  // The message stands in the list area with a blank line above it, in the place where the first
  // row would be.
  EXPECT_EQ(plain(ls[5]), sp(80));
  EXPECT_EQ(plain(ls[6]), "  No supported files found. Pass file paths or glob patterns as arguments." + sp(6));
  EXPECT_NE(runs(ls[6]).find("[Dim,i/page]  No supported"), std::string::npos);
  EXPECT_EQ(plain(ls[7]), sp(80));
  EXPECT_EQ(plain(ls[8]), sp(80));
  EXPECT_EQ(ls.size(), 24u);
}

TEST(View, TitleCounts) {
  Model m = model(80, 24, numbered(12));
  for (int i : {1, 4, 7}) m.files[static_cast<size_t>(i)].selected = true;
  EXPECT_EQ(plain(bg(m, renderTitleBar(m))), "  quarvel  12 files \u00b7 3 selected" + sp(40) + "? help  ");
  // A run is on while converted is below totalToConv, and then the title shows progress in place
  // of the selection.
  m.totalToConv = 3;
  m.converted = 1;
  // During a run: files done of the run's total, the time since it started
  // and, once a twentieth of the work or ten seconds are behind, the time left.
  const Clock::time_point start = Clock::time_point{} + std::chrono::hours(5);
  m.startTime = start;
  Clock::time_point now = start;
  // Captures `now` by reference, so assigning to it in the loop below moves the clock the model
  // reads.
  m.services.now = [&] { return now; };
  struct Case {
    std::chrono::milliseconds elapsed;
    double done;
    // The time left is elapsed * (1 - done) / done: 4.2 s at 0.05 gives 79.8 s, shown as 1m20s,
    // and 10 s at 0.01 gives 990 s, 16m30s. 9960 ms is printed as "10s" but is still under ten
    // seconds, so no estimate appears. With nothing done there is none at any time, as the
    // division has no answer.
    std::string times;
  } cases[] = {
      {std::chrono::milliseconds(4'240), 0, "4.2s"},
      {std::chrono::milliseconds(4'200), 0.04, "4.2s"},
      {std::chrono::milliseconds(4'200), 0.05, "4.2s \u00b7 1m20s left"},
      {std::chrono::milliseconds(9'960), 0.01, "10s"},
      {std::chrono::milliseconds(10'000), 0.01, "10s \u00b7 16m30s left"},
      {std::chrono::milliseconds(12'000), 0, "12s"},
      {std::chrono::milliseconds(61'400), 0.5, "1m1s \u00b7 1m1s left"},
  };
  for (const Case& c : cases) {
    now = start + c.elapsed;
    m.runFraction = c.done;
    const std::string want = "  quarvel  12 files \u00b7 converting 1/3 \u00b7 " + c.times;
    // One character more than `want` is compared: the space after it shows that no further part,
    // such as an estimate, follows.
    EXPECT_EQ(plain(renderTitleBar(m)).substr(0, want.size() + 1), want + " ") << c.times;
  }
  // All three are converted, so the run is over and the selection count returns although
  // totalToConv is still 3.
  m.converted = 3;
  EXPECT_EQ(plain(renderTitleBar(m)).substr(0, 33), "  quarvel  12 files \u00b7 3 selected");
  Model one = model(40, 24, {"a.csv"});
  // 31 cells on the left and 8 on the right leave a gap of one in 40.
  EXPECT_EQ(plain(renderTitleBar(one)), "  quarvel  1 files \u00b7 0 selected" + sp(1) + "? help  ");
}

TEST(View, NarrowWidths) {
  Model m = model(10, 24, {"a.csv"});
  // The rule never gets shorter than 10 dashes; width less 4 would give 6 here, so the line is 14
  // cells, wider than the screen.
  EXPECT_EQ(plain(renderDivider(m)), "  " + dashes(10) + "  ");
  Model sixty = model(60, 24, {"a.csv"});
  std::string header = plain(renderColumnHeader(sixty));
  // The name column stops shrinking at 20 cells, where width less 50 would give 10. Header and
  // rows are then 20 + 50 = 70 cells on a screen of 60.
  EXPECT_EQ(term::lineWidth(renderColumnHeader(sixty)), 70);
  EXPECT_EQ(header.substr(0, 6 + 20 + 2), sp(6) + "Name" + sp(16) + "  ");
  EXPECT_EQ(term::lineWidth(lines(View(sixty))[5]), 70);
}

TEST(View, OneRowShowsOnlyTheTitle) {
  Model m = model(80, 1, {"a.csv"});
  std::vector<std::string> ls = lines(View(m));
  // The footer and the list give way before the title does.
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(plain(ls[0]).substr(0, 9), "  quarvel");
}

TEST(RenderBottomBar, IdleForms) {
  const std::string longHints =
      "\u2191\u2193 nav  \u2190\u2192 fmt  space sel  o settings  / search  p preview  i facts  d delete  f refresh  c convert  q quit";
  Model m = model(80, 24, numbered(5));
  EXPECT_EQ(plain(renderBottomBar(m)),
            "  Select files to convert" + sp(7) + "\u2191\u2193 nav  \u2190\u2192 fmt  spc sel  o set  / find  q quit  ");
  // The long hints are 107 cells. With 25 for the invitation, a gap of 1 and a margin of 2 they
  // need 135, so 134 still gets the short form.
  m.width = 134;
  EXPECT_NE(plain(renderBottomBar(m)).find("spc sel"), std::string::npos);
  m.width = 135;
  EXPECT_EQ(plain(renderBottomBar(m)), "  Select files to convert " + longHints + "  ");
  for (int i : {0, 2, 4}) m.files[static_cast<size_t>(i)].selected = true;
  // The button takes 27 cells with its margin, two more than the invitation, which moves the
  // change from 135 to 137.
  m.width = 136;
  EXPECT_NE(plain(renderBottomBar(m)).find("spc sel"), std::string::npos);
  m.width = 137;
  EXPECT_NE(plain(renderBottomBar(m)).find("space sel"), std::string::npos);
  m.width = 80;
  // The 89 bytes end exactly after the three bytes of the first arrow; another count could split
  // that character.
  EXPECT_EQ(runs(renderBottomBar(m)).substr(0, 89),
            "[/page]  [/Pink]  [White,b/Pink] Convert 3 files [c] [/Pink]  [/page]     [Dim,i/page]\u2191");
  m.files[2].selected = false;
  EXPECT_NE(plain(renderBottomBar(m)).find("  Convert 2 files [c]  "), std::string::npos);
  // However narrow, the hints never make the bar wider than the screen while "q quit" fits.
  for (int w = 36; w <= 140; ++w) {
    m.width = w;
    const std::string bar = plain(renderBottomBar(m));
    EXPECT_EQ(term::lineWidth(bar), w) << bar;
    EXPECT_EQ(bar.substr(bar.size() - 8), "q quit  ") << bar;
  }
}

TEST(RenderBottomBar, TheHintsNameTheKeysOfTheRowUnderTheCursor) {
  struct Case {
    std::string name;
    // Left empty for the plain row; the loop tests it first, since calling an empty std::function
    // throws.
    std::function<void(Model&)> setup;
    std::string hints;  // at a width of 200: the long forms
  };
  const Case cases[] = {
      {"an idle row", {}, "\u2191\u2193 nav  \u2190\u2192 fmt  space sel  o settings  / search  p preview  i facts  d delete  f refresh  c convert  q quit"},
      {"a finished row", [](Model& m) { m.files[0].status = "done"; m.files[0].outputPath = "f00.json"; },
       "\u2191\u2193 nav  \u2190\u2192 fmt  space sel  o settings  / search  p open output  i facts  r reset  d delete  f refresh  c convert  q quit"},
      {"a failed row", [](Model& m) { m.files[0].status = "error"; },
       "\u2191\u2193 nav  \u2190\u2192 fmt  space sel  o settings  / search  p preview  i facts  r reset  d delete  f refresh  c convert  q quit"},
      {"a row with one target",
       [](Model& m) {
         // One target only removes the arrows hint. Index and target are reset as well, so that
         // they agree with the shortened list.
         m.files[0].formats = m.files[0].formats.subspan(0, 1);
         m.files[0].formatIdx = 0;
         m.files[0].targetFormat = m.files[0].formats[0];
       },
       "\u2191\u2193 nav  space sel  o settings  / search  p preview  i facts  d delete  f refresh  c convert  q quit"},
      {"after a search", [](Model& m) { m.search = "f0"; },
       "\u2191\u2193 nav  \u2190\u2192 fmt  space sel  o settings  / search  n/N next match  p preview  i facts  d delete  f refresh  c convert  q quit"},
      {"a single row", [](Model& m) { m.files.resize(1); },
       "\u2190\u2192 fmt  space sel  o settings  p preview  i facts  d delete  f refresh  c convert  q quit"},
      {"no rows", [](Model& m) { m.files.clear(); }, "f refresh  q quit"},
  };
  for (const Case& c : cases) {
    Model m = model(200, 24, numbered(3));
    if (c.setup) c.setup(m);
    const std::string bar = plain(renderBottomBar(m));
    // Counts back in bytes from the end, 2 for the margin, so the check does not depend on the
    // text at the left of the bar.
    EXPECT_EQ(bar.substr(bar.size() - c.hints.size() - 2), c.hints + "  ") << c.name;
  }
}

TEST(RenderBottomBar, ANoticeStandsInPlaceOfTheInvitation) {
  Model m = model(80, 24, numbered(3));
  m.notice = "--quality: expected a whole number from 1 to 100, got 0";
  m.noticeIsError = true;
  const std::string bar = renderBottomBar(m);
  // 2 cells of margin, 55 of notice and 2 spaces make the 59.
  EXPECT_EQ(plain(bar).substr(0, 59), "  --quality: expected a whole number from 1 to 100, got 0  ");
  EXPECT_EQ(cells(bar)[2].fg, "Red");
  EXPECT_EQ(plain(bar).substr(plain(bar).size() - 8), "q quit  ");
  m.notice = std::string(200, 'x');  // cut, never wider than the screen
  EXPECT_EQ(term::lineWidth(renderBottomBar(m)), 80);
}

TEST(RenderBottomBar, RunForm) {
  Model m = model(80, 24, numbered(5));
  Clock::time_point start = Clock::time_point{} + std::chrono::hours(5);
  m.startTime = start;
  // 4200.4 ms is shown as "4.2s", and below, 849.6 ms is rounded up to "850ms": under a second the
  // bar counts in milliseconds.
  Clock::time_point now = start + std::chrono::microseconds(4'200'400);
  m.services.now = [&] { return now; };
  m.totalToConv = 5;
  m.converted = 2;
  std::string bar = renderBottomBar(m);
  EXPECT_EQ(plain(bar), "   Converting 2/5   4.2s" + sp(80 - 24 - 8) + "q quit  ");
  EXPECT_EQ(runs(bar), "[/page]  [Pink,b/page] Converting 2/5 [Dim,i/page]  4.2s[/page]" + sp(48) + "[Dim,i/page]q quit[/page]  ");
  now = start + std::chrono::microseconds(849'600);
  EXPECT_NE(plain(renderBottomBar(m)).find("  850ms"), std::string::npos);
  // Reaching the total ends the run form without any other field being reset.
  m.converted = 5;  // the run is over: the idle form again
  EXPECT_NE(plain(renderBottomBar(m)).find("Select files to convert"), std::string::npos);
}

TEST(RenderHelp, BoxAt80) {
  Model m = model(80, 40, {"a.csv"});
  std::vector<std::string> ls = lines(renderHelp(m));
  // 19 keys stand in 10 rows, and a blank line, the title and two rules make 14.
  ASSERT_EQ(ls.size(), 14u) << "every key in two columns, so the box fits a screen of 24 rows";
  EXPECT_EQ(plain(ls[0]), sp(80));
  EXPECT_EQ(runs(ls[1]), "[/page]  [Pink,b/page] Keyboard Shortcuts [/page]" + sp(54 + 4));
  EXPECT_EQ(runs(ls[2]), "[Border/page]" + dashes(76) + "[/page]" + sp(4));
  // Each half is 40 cells: a key cell of 16, the description with a space on both sides, and
  // padding.
  EXPECT_EQ(runs(ls[3]), "[Pink,b/page]\u2191/\u2193 or j/k[/page]" + sp(6) + "[Dim,i/page] Navigate files [/page]" + sp(8) +
                             "[Pink,b/page]esc[/page]" + sp(13) + "[Dim,i/page] End search / settings [/page]" + sp(1));
  EXPECT_EQ(plain(ls[4]), "home/end, g/G   " " First / last file " + sp(5) + "p               " " Preview / open file " + sp(3));
  EXPECT_EQ(plain(ls[5]), "pgup/pgdn ^b/^f " " Page up / down " + sp(8) + "i               " " Facts of the file " + sp(5));
  EXPECT_EQ(plain(ls[10]), "/               " " Search names " + sp(10) + "? or q          " " Close / quit " + sp(10));
  EXPECT_EQ(plain(ls[11]), "n / N           " " Next / previous match " + sp(1) + "ctrl+c          " " Quit " + sp(18));
  // The left column takes the first ten keys and the right the other nine, so the last row has
  // nothing on its right.
  EXPECT_EQ(plain(ls[12]), "o               " " Conversion settings " + sp(43));
  EXPECT_EQ(plain(ls[13]), dashes(76) + sp(4));
  for (const std::string& l : ls) EXPECT_EQ(term::lineWidth(l), 80);
  // One column where two do not fit.
  m.width = 79;
  ls = lines(renderHelp(m));
  ASSERT_EQ(ls.size(), 23u);
  EXPECT_EQ(plain(ls[13]), "esc             " " End search / settings " + sp(40));
}

TEST(RenderHelp, NarrowTerminalsUseNoNegativeCounts) {
  Model m = model(3, 24, {"a.csv"});
  std::vector<std::string> ls = lines(renderHelp(m));
  ASSERT_EQ(ls.size(), 23u);
  const int widest = 16 + 1 + 21 + 1;  // a row of 21 cells: key cell, " Select / deselect all "
  // At a width of 3 the box keeps its natural 39 cells and is wider than the terminal; the lines
  // must still be equally long.
  for (const std::string& l : ls) EXPECT_EQ(term::lineWidth(l), widest);
  EXPECT_EQ(plain(ls[2]), sp(widest));  // the rule has no dashes left; plain padding
  // The line is already wider than the model's 3 cells, so no page background is filled in behind
  // the padding.
  EXPECT_EQ(cells(ls[2])[5].bg, "");
}

TEST(View, TheHelpIsShownBelowTheList) {
  Model m = model(80, 24, {"a.csv", "b.csv", "c.csv"});
  m.showHelp = true;
  std::vector<std::string> ls = lines(View(m));
  ASSERT_EQ(ls.size(), 24u);
  EXPECT_NE(plain(ls[7]).find("c.csv"), std::string::npos);
  EXPECT_EQ(plain(ls[9]).substr(0, 22), "   Keyboard Shortcuts ");
  EXPECT_EQ(plain(ls[21]), dashes(76) + sp(4));
  EXPECT_EQ(plain(ls[22]), "  " + dashes(76) + "  ");

  // Over a list that fills the window the end is cut: footer first, then the box.
  Model full = model(80, 24, numbered(40));
  full.showHelp = true;
  ls = lines(View(full));
  // 5 heading lines, 12 rows and the position line leave 6 lines for the box, which ends at its
  // third key row; the rule and the bar are gone.
  ASSERT_EQ(ls.size(), 24u);
  EXPECT_EQ(plain(ls[17]).substr(0, 10), "  showing ");
  EXPECT_EQ(plain(ls[19]).substr(0, 22), "   Keyboard Shortcuts ");
  EXPECT_EQ(plain(ls[23]).substr(0, 16), "pgup/pgdn ^b/^f ");
}

TEST(View, TheLastFillerLineSaysWhyTheEntryUnderTheCursorFailed) {
  Model m = model(60, 12, {"a.csv", "b.mp4"});
  m.files[1].status = "error";
  // Two lines of text, which must come out as one, joined by a dot between spaces.
  m.files[1].error = "ffmpeg error: exit status 1\n[error] b.mp4: Invalid data found when processing input";
  const std::string why = "  ffmpeg error: exit status 1 \u00b7 [error] b.mp4: Invalid dat";  // cut at 56 cells
  struct Case {
    int cursor, height;
    bool shown;
  } cases[] = {{1, 12, true}, {0, 12, false}, {1, 10, true}, {1, 9, false}};
  for (const Case& c : cases) {
    m.cursor = c.cursor;
    m.height = c.height;
    std::vector<std::string> ls = lines(View(m));
    ASSERT_EQ(ls.size(), static_cast<size_t>(c.height));
    // 5 head lines, 2 rows; at height 9 no filler is left.
    const size_t last = static_cast<size_t>(c.height) - 3;
    for (size_t i = 7; i < last; ++i) EXPECT_EQ(plain(ls[i]), sp(60)) << i;
    if (c.height > 9) {
      EXPECT_EQ(plain(ls[last]), c.shown ? why + sp(2) : sp(60)) << c.cursor << " " << c.height;
    }
    EXPECT_EQ(plain(ls[ls.size() - 2]).substr(0, 5), "  \u2500");
    if (!c.shown) {
      for (const std::string& l : ls) EXPECT_EQ(plain(l).find("ffmpeg error"), std::string::npos) << c.height;
    }
    if (c.shown) {
      std::vector<Cell> cs = cells(ls[last]);
      EXPECT_EQ(cs[2].fg, "Red");
      EXPECT_TRUE(cs[2].bold);
      EXPECT_EQ(cs[2].bg, "page");
    }
  }
}

TEST(FormatSize, Units) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {{0, "0 B"},          {1023, "1023 B"},     {1024, "1.0 KB"},       {1280, "1.2 KB"},
               {1536, "1.5 KB"},    {1792, "1.8 KB"},     {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
               {1073741824, "1.0 GB"}, {5368709120, "5.0 GB"}};
  // Exact halves go to the even digit: 1280 / 1024 = 1.25 gives 1.2 and 1792 / 1024 = 1.75 gives
  // 1.8. The unit is chosen before rounding, so 1048575 stays in KB and reads 1024.0.
  for (const Case& c : cases) EXPECT_EQ(formatSize(c.n), c.want) << c.n;
}

TEST(Bg, FillsEachLineToTheWidth) {
  Model m = model(80, 24, {});
  EXPECT_EQ(runs(bg(m, "")), "[/page]" + sp(80));
  std::string full(80, 'x');
  EXPECT_EQ(bg(m, full), full);
  // Text wider than the screen is handed back whole; filling never cuts.
  EXPECT_EQ(bg(m, full + "y"), full + "y");
  m.width = 20;
  std::vector<std::string> ls = lines(bg(m, "0123456789\nabcdef"));
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(plain(ls[0]), "0123456789" + sp(10));
  EXPECT_EQ(plain(ls[1]), "abcdef" + sp(14));
  // Only the added spaces get the highlight: the text keeps the style it came with, here none.
  EXPECT_EQ(runs(wbg(m, "ab")), "[/]ab[/hl]" + sp(18));
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

TEST(View, ControlCharactersInNamesAreNotSentToTheTerminal) {
  Model m = model(120, 24, {});
  fileEntry e = entry("a.csv");
  // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
  // the "1" would join it. The name holds a screen-clearing sequence, a bell, U+009B, which also
  // opens a control sequence, and the lone byte 0xFF, which is not valid UTF-8.
  e.name = "x\x1b[2Jy\x07z\xc2\x9b" "1m\xff.csv";
  m.files.push_back(e);
  std::string row = lines(View(m))[5];
  // Searched in the raw row, as cells() would swallow an escape sequence instead of showing it.
  EXPECT_EQ(row.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(plain(row).find("CSV x\\u001b[2Jy\\u0007z\\u009b1m\\xff.csv"), std::string::npos) << plain(row);
}

TEST(View, NamesAreOneLineThatReadsAsStored) {
  Model m = model(100, 24, {});
  fileEntry feed = entry("a.csv"), bidi = entry("b.csv");
  // A raw line feed would split the row in two and push the rows below it down; it has to show as
  // a backslash and "n".
  feed.name = "two\nlines.csv";
  // The three bytes are U+202E, which reverses the direction of the text after it and would make
  // the ending read as another one.
  bidi.name = "report\xE2\x80\xAEvsc.csv";
  m.files = {feed, bidi};
  const std::vector<std::string> shown = lines(View(m));
  EXPECT_NE(plain(shown[5]).find("CSV two\\nlines.csv"), std::string::npos) << plain(shown[5]);
  EXPECT_NE(plain(shown[6]).find("CSV report\\u202evsc.csv"), std::string::npos) << plain(shown[6]);
  for (const std::string& line : shown) EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos);
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

// `content` padded to a name cell of `cells` cells, and the gap after it.
std::string cell(const std::string& content, int cells) { return content + sp(cells - term::lineWidth(content)) + "  "; }

// The name cell of row `row` of the list (0 = the first file), as text.
std::string nameCellOf(const Model& m, int row) {
  return slice(lines(View(m))[static_cast<size_t>(5 + row)], 6, static_cast<size_t>(nameWidth(m.width)) + 2);
}

TEST(View, FinishedRowsShowTheirOutputAndFirstWarning) {
  Model m = model(120, 24, {"app.ini", "app.toml", "clip.gif", "f.csv", "g.csv"});  // the name cell: 70 cells
  m.cwd = "/home/u/work";
  m.files[0].status = "done";
  m.files[0].outputPath = "/home/u/work/out/app.json";  // under the current folder: relative
  m.files[1].status = "done";
  // The "./" and the doubled slash are removed for display, giving out/app_converted.json.
  m.files[1].outputPath = "./out//app_converted.json";
  m.files[2].status = "done";
  m.files[2].outputPath = "/srv/clip.webp";  // elsewhere: as it is
  m.files[2].warning = "kept frame 1 of 6";
  m.files[3].status = "error";
  m.files[3].outputPath = "f.json";  // of an earlier run: not shown on a failed row
  m.files[3].warning = "dropped 2 null values";
  m.files[4].warning = "an idle row shows none";
  Model pages = model(120, 24, {"doc.pdf"});
  pages.files[0].status = "done";
  pages.files[0].outputPath = "doc-01.png";
  // Counts the outputs besides the one in outputPath, hence "+11 more" after doc-01.png.
  pages.files[0].moreOutputs = 11;
  EXPECT_EQ(nameCellOf(pages, 0), cell("\U0001F4C4 PDF doc.pdf \u2192 doc-01.png +11 more", 70));
  const std::string d = "\U0001F4CA ", i = "\U0001F5BC ";
  EXPECT_EQ(nameCellOf(m, 0), cell(d + "INI app.ini \u2192 out/app.json", 70));
  EXPECT_EQ(nameCellOf(m, 1), cell(d + "TOML app.toml \u2192 out/app_converted.json", 70));
  EXPECT_EQ(nameCellOf(m, 2), cell(i + "GIF clip.gif \u2192 /srv/clip.webp  \u26a0 kept frame 1 of 6", 70));
  // A failed row shows its warning but no output, while the idle row below shows neither.
  EXPECT_EQ(nameCellOf(m, 3), cell(d + "CSV f.csv  \u26a0 dropped 2 null values", 70));
  EXPECT_EQ(nameCellOf(m, 4), cell(d + "CSV g.csv", 70));
  // The warning's text whole on the last filler line while the cursor is on it.
  m.cursor = 2;
  EXPECT_EQ(plain(lines(View(m))[21]), "  \u26a0 kept frame 1 of 6" + sp(120 - 21));
}

TEST(View, AsTheRowNarrowsTheWarningGivesWayThenThePath) {
  Model m = model(80, 24, {"clip.gif", "a_rather_long_name.csv"});  // 30 cells, 24 after the icon and extension
  m.cwd = "/w";
  m.files[0].status = "done";
  m.files[0].outputPath = "/w/out/clip.webp";
  m.files[0].warning = "kept frame 1 of 6";
  m.files[1].status = "done";
  m.files[1].outputPath = "/w/out/deep/a_rather_long_name.json";
  const std::string d = "\U0001F4CA ", i = "\U0001F5BC ";
  // clip.gif (8) + " → " + out/clip.webp (13) leaves no room for the warning.
  EXPECT_EQ(nameCellOf(m, 0), cell(i + "GIF clip.gif \u2192 out/clip.webp", 30));
  // The name keeps twelve cells, the path is shortened from the left.
  EXPECT_EQ(nameCellOf(m, 1), cell(d + "CSV a_rather_lo\u2026 \u2192 \u2026me.json", 30));
  m.width = 70;  // 20 cells: no room for the path
  // 13 cells are left beside icon and extension; 12 of name and 3 of arrow already exceed them, so
  // arrow and path are dropped together.
  EXPECT_EQ(nameCellOf(m, 1), cell(d + "CSV a_rather_lo\u2026", 20));
  m.width = 140;
  EXPECT_EQ(nameCellOf(m, 0), cell(i + "GIF clip.gif \u2192 out/clip.webp  \u26a0 kept frame 1 of 6", 90));
}

TEST(View, RunningRowsShowTheirPercentage) {
  Model m = model(80, 24, {"a.mp4", "b.mp4", "c.csv"});
  m.totalToConv = 3;
  m.files[0].status = "converting";
  m.files[0].progress = 0.427;
  m.files[1].status = "converting";  // no percentage known
  m.files[2].status = "waiting";
  auto status = [&](int row) { return slice(lines(View(m))[static_cast<size_t>(5 + row)], 66, 14); };
  // 42.7 percent is cut down to 42, not rounded. "converting 42%" fills the 14 cells exactly.
  EXPECT_EQ(status(0), "converting 42%");
  EXPECT_EQ(status(1), "converting... ");
  EXPECT_EQ(status(2), "   waiting    ");
}

TEST(RenderBottomBar, ANoticeTakesTheLeftPart) {
  Model m = model(80, 24, {"a.csv"});
  m.notice = "no program to open files: install xdg-utils";
  m.noticeIsError = true;
  EXPECT_EQ(plain(renderBottomBar(m)).substr(0, 46), "  no program to open files: install xdg-utils ");
  // The error notice is bold as well as red, the same style as the "error" status in a row.
  EXPECT_NE(runs(renderBottomBar(m)).find("[Red,b/page]no program"), std::string::npos);
}

}  // namespace
}  // namespace tui
