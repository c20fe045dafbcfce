/*
 * Turns the text of settings into checked values and back. parseSettingWords splits a line into
 * words and hands each name and value to applySetting, which leaves the two structured values to
 * parsePages and parseGeometry; settingWords goes the other way. chosenPages resolves a page
 * selection against the page count of an actual input, which parsing cannot know. Text that breaks
 * a rule comes back as a kBadInput error.
 */
#include "converter/conversion/setting_words.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace converter {

namespace {

// The largest side --resize accepts; the pixel bounds of the decoders hold the rest.
constexpr uint32_t kMaxSide = 1u << 20;

// from_chars stops at the first character that is no digit, so `end` must reach the end of the
// text: "12px" fails instead of reading as 12. A number too large for 32 bits fails through `ec`.
std::optional<uint32_t> side(std::string_view text) {
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || n == 0 || n > kMaxSide) return std::nullopt;
  return n;
}

std::string formatted(double n) {
  // Six decimals, then trailing zeros go, then a bare point: 12.5 passes through "12.500000" to
  // "12.5", and 50 through "50." to "50". The point stops the loop, so the zeros of the whole part
  // stay.
  std::string text = fmt::format("{:.6f}", n);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// The largest page number --pages takes, and the most runs it lists.
constexpr uint32_t kMaxPage = 10'000'000;
constexpr size_t kMaxRuns = 1000;
// --dpi's range.
constexpr int kMaxDPI = 2400;

// Lets 0 through, unlike side(), so that parsePages can answer it with a message of its own.
std::optional<uint32_t> pageNumber(std::string_view text) {
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || n > kMaxPage) return std::nullopt;
  return n;
}

std::string pagesText(const PageSelection& selection) {
  if (selection.all()) return "all";
  std::string out;
  for (const PageSelection::Run& run : selection.runs) {
    if (!out.empty()) out += ',';
    out += run.first == run.last ? fmt::format("{}", run.first) : fmt::format("{}-{}", run.first, run.last);
  }
  return out;
}

}  // namespace

Expected<PageSelection> parsePages(std::string_view text) {
  const auto bad = [&] {
    return kindError(ErrorKind::kBadInput, "--pages: expected all, N, A-B or a list of them (1-3,5), got {}", text);
  };
  PageSelection selection;
  if (text == "all") return selection;
  if (text.empty()) return bad();
  // The `<=` gives a trailing comma one more round: "1," leaves `at` at 2, the text's size, and
  // the empty item then fails in pageNumber. After the last item `at` is the size plus 1, which
  // ends the loop.
  for (size_t at = 0; at <= text.size();) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    const size_t dash = item.find('-');
    std::optional<uint32_t> first = pageNumber(item.substr(0, dash));
    // A single page is a run of one, so "5" becomes 5 to 5; an open range such as "3-" fails on
    // its empty second half.
    std::optional<uint32_t> last = dash == std::string_view::npos ? first : pageNumber(item.substr(dash + 1));
    if (!first || !last || selection.runs.size() >= kMaxRuns) return bad();
    if (*first == 0 || *last == 0) return kindError(ErrorKind::kBadInput, "--pages: pages count from 1, got {}", text);
    if (*last < *first) return kindError(ErrorKind::kBadInput, "--pages: a range runs upwards, got {}", item);
    selection.runs.push_back({*first, *last});
    at = comma + 1;
  }
  return selection;
}

// Marks pages in a table and then reads the table in order, so "5,1-3,2" gives 1, 2, 3, 5:
// ascending and without repeats. Runs must start at 1 or later, as parsePages ensures, because
// page - 1 is the index.
Expected<std::vector<uint32_t>> chosenPages(const std::optional<PageSelection>& selection, uint32_t count,
                                            std::string_view unit) {
  std::vector<bool> chosen(count, !selection || selection->all());
  if (selection) {
    for (const PageSelection::Run& run : selection->runs) {
      // Has to precede the marking loop, which would otherwise write past the table. The message
      // names the first page that is missing: with 4 pages, 2-9 reports 5 and 7-9 reports 7.
      if (run.last > count) {
        return kindError(ErrorKind::kBadInput, "--pages: no {} {}; the input has {} {}{}", unit,
                         std::max(run.first, count + 1), count, unit, count == 1 ? "" : "s");
      }
      for (uint32_t page = run.first; page <= run.last; ++page) chosen[page - 1] = true;
    }
  }
  std::vector<uint32_t> pages;
  for (uint32_t page = 1; page <= count; ++page)
    if (chosen[page - 1]) pages.push_back(page);
  return pages;
}

// `takesValue` may be null and is left alone for an unknown name. The names listed here must match
// those whose value applySetting reads, since parseSettingWords uses the answer to decide whether
// the next word is a value.
bool isSetting(std::string_view name, bool* takesValue) {
  for (std::string_view known : kSettingNames) {
    if (known != name) continue;
    if (takesValue)
      *takesValue = name == "quality" || name == "resize" || name == "sheet" || name == "delimiter" || name == "pages" ||
                    name == "dpi" || name == "page-size";
    return true;
  }
  return false;
}

Expected<Geometry> parseGeometry(std::string_view text) {
  const auto bad = [&] {
    return kindError(ErrorKind::kBadInput, "--resize: expected W, xH, WxH, WxH! or N%, got {}", text);
  };
  Geometry g;
  if (text.ends_with('%')) {
    std::string_view number = text.substr(0, text.size() - 1);
    double percent = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), percent);
    // Written as `!(percent > 0)` so that NaN, which from_chars can read, is refused too: it fails
    // every comparison.
    if (ec != std::errc() || end != number.data() + number.size() || number.empty() || !(percent > 0) ||
        percent > 10000 || !std::isfinite(percent))
      return bad();
    g.kind = Geometry::Kind::kPercent;
    g.percent = percent;
    return g;
  }
  // The "!" needs both sides: "800x600!" is exact, while "800!" and "x600!" are refused below.
  bool exact = text.ends_with('!');
  std::string_view box = exact ? text.substr(0, text.size() - 1) : text;
  const size_t x = box.find('x');
  if (x == std::string_view::npos) {
    std::optional<uint32_t> w = side(box);
    if (!w || exact) return bad();
    g.kind = Geometry::Kind::kWidth;
    g.width = *w;
    return g;
  }
  std::string_view ws = box.substr(0, x), hs = box.substr(x + 1);
  if (ws.empty()) {
    std::optional<uint32_t> h = side(hs);
    if (!h || exact) return bad();
    g.kind = Geometry::Kind::kHeight;
    g.height = *h;
    return g;
  }
  std::optional<uint32_t> w = side(ws), h = side(hs);
  if (!w || !h) return bad();
  g.kind = exact ? Geometry::Kind::kExact : Geometry::Kind::kBox;
  g.width = *w;
  g.height = *h;
  return g;
}

// A field is set only once its value has passed, so a failed call leaves `s` as it was, and a
// setting given again replaces the earlier one. The flags without a value ignore `value`.
Status applySetting(Settings& s, std::string_view name, std::string_view value) {
  if (name == "quality") {
    int n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty() || n < 1 || n > 100)
      return kindError(ErrorKind::kBadInput, "--quality: expected a whole number from 1 to 100, got {}", value);
    s.quality = n;
  } else if (name == "lossless") {
    s.lossless = true;
  } else if (name == "resize") {
    Expected<Geometry> g = parseGeometry(value);
    if (!g) return std::move(g).error();
    s.resize = *g;
  } else if (name == "strip") {
    s.strip = true;
  } else if (name == "keep-dates") {
    s.keepDates = true;
  } else if (name == "delimiter") {
    const bool tab = value == "tab" || value == "\\t";
    // The size test comes first so that value[0] exists. Where char is signed, bytes from 0x80 up
    // are negative and would pass the ASCII test without the cast.
    const bool one = value.size() == 1 && static_cast<unsigned char>(value[0]) < 0x80 && value[0] != '"' &&
                     value[0] != '\n' && value[0] != '\r' && value[0] != '\0';
    if (!tab && !one)
      return kindError(ErrorKind::kBadInput, "--delimiter: expected one ASCII character or tab, got {}", value);
    s.delimiter = tab ? '\t' : value[0];
  } else if (name == "sheet") {
    if (value.empty()) return Error(ErrorKind::kBadInput, "--sheet: expected a sheet name, a number from 1 or all");
    s.sheet = std::string(value);
  } else if (name == "pages") {
    Expected<PageSelection> pages = parsePages(value);
    if (!pages) return std::move(pages).error();
    s.pages = std::move(*pages);
  } else if (name == "dpi") {
    int n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty() || n < 1 || n > kMaxDPI)
      return kindError(ErrorKind::kBadInput, "--dpi: expected a whole number from 1 to {}, got {}", kMaxDPI, value);
    s.dpi = n;
  } else if (name == "page-size") {
    if (value != "a4" && value != "letter")
      return kindError(ErrorKind::kBadInput, "--page-size: expected a4 or letter, got {}", value);
    s.pageSize = std::string(value);
  } else {
    return kindError(ErrorKind::kBadInput, "unknown setting: --{}", name);
  }
  return {};
}

// Writes the settings in the order of kSettingNames, in the form parseSettingWords reads. A flag
// held as false writes nothing, just like an absent one.
std::string settingWords(const Settings& s) {
  std::vector<std::string> words;
  if (s.quality) words.push_back(fmt::format("--quality {}", *s.quality));
  if (s.lossless.value_or(false)) words.push_back("--lossless");
  if (s.resize) {
    const Geometry& g = *s.resize;
    switch (g.kind) {
      case Geometry::Kind::kWidth: words.push_back(fmt::format("--resize {}", g.width)); break;
      case Geometry::Kind::kHeight: words.push_back(fmt::format("--resize x{}", g.height)); break;
      case Geometry::Kind::kBox: words.push_back(fmt::format("--resize {}x{}", g.width, g.height)); break;
      case Geometry::Kind::kExact: words.push_back(fmt::format("--resize {}x{}!", g.width, g.height)); break;
      case Geometry::Kind::kPercent: words.push_back(fmt::format("--resize {}%", formatted(g.percent))); break;
    }
  }
  if (s.strip.value_or(false)) words.push_back("--strip");
  if (s.keepDates.value_or(false)) words.push_back("--keep-dates");
  if (s.delimiter) {
    const char d = *s.delimiter;
    // A bare space would be skipped as a separator by parseSettingWords, hence the quotes.
    words.push_back(d == '\t' ? "--delimiter tab" : d == ' ' ? "--delimiter \" \"" : fmt::format("--delimiter {}", d));
  }
  if (s.sheet) {
    const bool plain = s.sheet->find_first_of(" \t\"") == std::string::npos;
    words.push_back(plain ? "--sheet " + *s.sheet : "--sheet \"" + *s.sheet + "\"");
  }
  if (s.pages) words.push_back("--pages " + pagesText(*s.pages));
  if (s.dpi) words.push_back(fmt::format("--dpi {}", *s.dpi));
  if (s.pageSize) words.push_back("--page-size " + *s.pageSize);
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

Expected<Settings> parseSettingWords(std::string_view text) {
  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    // A quote counts only where a word starts; the text up to the next quote is taken as it
    // stands, so "My Sheet" in quotes is one word.
    if (text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return Error(ErrorKind::kBadInput, "a quote is not closed");
      word = std::string(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const size_t end = std::min(text.find_first_of(" \t", i), text.size());
      word = std::string(text.substr(i, end - i));
      i = end;
    }
    words.push_back(std::move(word));
  }
  Settings s;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (!word.starts_with("--")) return kindError(ErrorKind::kBadInput, "expected a setting, got {}", word);
    std::string_view name = word.substr(2);
    std::string_view value;
    std::string joined;
    // Splits at the first '=', so a value may hold more of them. `joined` is declared outside this
    // block because `value` still views it when applySetting runs.
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      joined = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      value = joined;
    }
    bool takesValue = false;
    if (!isSetting(name, &takesValue)) return kindError(ErrorKind::kBadInput, "unknown setting: --{}", name);
    if (takesValue && joined.empty()) {
      if (i + 1 >= words.size()) return kindError(ErrorKind::kBadInput, "--{} requires a value", name);
      // Takes the next word whatever it looks like, even one starting with "--", and steps past it
      // so that the loop does not read it as a setting.
      value = words[++i];
    }
    QV_TRY(applySetting(s, name, value));
  }
  return s;
}

}  // namespace converter
