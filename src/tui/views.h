// The screen as text: View lays out the title bar, the column headings, the
// list area, the help box and the bottom bar, every line filled to the
// terminal width in the page background. Pure: the same model gives the same text.
#pragma once

#include "term/style.h"
#include "tui/model.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tui {

// One row of the help box: keys and what they do.
struct HelpRow {
  std::string_view key, desc;
};
// Every key of the screen, in the help box's order (the manual page lists them too).
std::span<const HelpRow> helpRows();

using StrPainter = std::function<std::string(std::string_view)>;
using StylePainter = std::function<term::Style(const term::Style&)>;

std::string View(const Model& m);

std::string renderTitleBar(const Model& m);
std::string renderDivider(const Model& m);
std::string renderColumnHeader(const Model& m);
// The lines of the list area, each filled to the width (a row whose name
// wraps gives more than one line).
std::vector<std::string> renderFileRows(const Model& m);
std::string renderFileRow(const Model& m, int i);
std::string renderFormatSelector(bool focus, const StrPainter& str, const StylePainter& sty, const fileEntry& e);
std::string renderBottomBar(const Model& m);
std::string renderHelp(const Model& m);
// The open search or settings line: its prompt and the text, the cursor
// shown in reverse video.
std::string renderBottomLine(const Model& m);
// The line that says why an entry failed: two spaces and the error text in
// the error style, line feeds shown as " · ", cut to the width less four cells.
std::string renderErrorLine(const Model& m, std::string_view error);
// The same for the first warning of a finished entry, after "\u26a0 ".
std::string renderWarningLine(const Model& m, std::string_view warning);

std::string formatSize(int64_t n);
int nameWidth(int width);

// Each line of `text` filled on the right to the model's width, on the page
// (bg) or highlight (wbg) background; unchanged when already that wide.
std::string bg(const Model& m, std::string_view text);
std::string wbg(const Model& m, std::string_view text);

}  // namespace tui
