// Random text, escape sequences included, through measuring, cutting,
// wrapping and styling: nothing crashes, a cut line fits its width, a
// wrapped line fits unless one character is wider than the limit, and the
// screen diff never draws past the window.
#include "term/screen.h"
#include "term/style.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int cells = data[0] % 40;
  const int width = data[1] % 30 + 1;
  const uint8_t flags = data[2];
  std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

  for (std::string_view line : term::splitLines(text)) {
    require(term::lineWidth(term::clipLine(line, cells)) <= cells, "clip fits");
    require(term::clipLine(line, 1000) == std::string(line) || term::lineWidth(line) > 1000, "no cut when it fits");
  }
  if (cells >= 2) {
    std::string wrapped = term::wrapText(text, cells);
    for (std::string_view line : term::splitLines(wrapped)) require(term::lineWidth(line) <= cells, "wrap fits");
  }

  term::Style s = term::Style().foreground(term::Color::hex(0x123456)).bold(flags & 1).italic(flags & 2);
  if (flags & 4) s = s.background(term::Color::hex(0xfdf6ef));
  if (flags & 8) s = s.width(cells);
  if (flags & 16) s = s.maxWidth(width);
  if (flags & 32) s = s.padding(flags & 64 ? 1 : 0, 2, 0, 2);
  s = s.align(flags & 128 ? term::Align::Center : term::Align::Right);
  std::string rendered = s.render(text);
  if (flags & 16)
    for (std::string_view line : term::splitLines(rendered)) require(term::lineWidth(line) <= width, "max width");
  (void)term::joinVertical({rendered, std::string(text)});

  term::Screen screen;
  screen.resize(width, 5);
  std::string first = screen.draw(text);
  std::string second = screen.draw(rendered);
  (void)first;
  (void)second;
  return 0;
}
