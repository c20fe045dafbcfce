#include "theme/theme.h"

namespace theme {

const Style TitleStyle = Style().foreground(Pink).bold();
const Style MutedStyle = Style().foreground(TextMuted);
const Style HintStyle = Style().foreground(TextDim).italic();
const Style BorderStyle = Style().foreground(Border);
const Style FileNameStyle = Style().foreground(Text).bold();
const Style SizeStyle = Style().foreground(TextDim);
const Style ActiveStyle = Style().foreground(Pink).bold();
const Style TargetStyle = Style().foreground(Text);
const Style IdleStyle = Style().foreground(TextDim).italic();
const Style ConvertingStyle = Style().foreground(Pink).bold();
const Style SuccessStyle = Style().foreground(Green).bold();
const Style ErrorStyle = Style().foreground(Red).bold();
const Style ButtonStyle = Style().foreground(White).background(Pink).bold().padding(0, 2, 0, 2);
const Style PageBgStyle = Style().background(PageBg);
const Style HighlightBgStyle = Style().background(HighlightBg);
const Style CursorStyle = Style().foreground(Text).background(PageBg).reverse();

Style Bg(const Style& s) { return s.background(PageBg); }
Style WBg(const Style& s) { return s.background(HighlightBg); }
std::string BgStr(std::string_view text) { return PageBgStyle.render(text); }
std::string WBgStr(std::string_view text) { return HighlightBgStyle.render(text); }

Color CategoryColor(std::string_view category) {
  struct Entry {
    std::string_view category;
    Color color;
  };
  static constexpr Entry table[] = {
      {"image", Pink}, {"document", Blue}, {"audio", Violet},     {"video", Orange},
      {"data", Green}, {"spreadsheet", Green}, {"font", Teal},
  };
  for (const Entry& e : table)
    if (e.category == category) return e.color;
  return TextDim;
}

Style CategoryStyle(Color c) { return Style().foreground(c).bold(); }

}  // namespace theme
