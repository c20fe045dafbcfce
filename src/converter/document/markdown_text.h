// Markdown reduced to plain text for a txt output.
#pragma once

#include <string>
#include <string_view>

namespace converter {

// Line by line: leading "#" marks and spaces removed; runs of "*", "_" and
// "`" removed where they open or close emphasis or code (next to text on one
// side, and not between two letters or digits), so snake_case_name and 2*3
// stay. Everything else (list markers, quotes, links, carriage returns) stays.
std::string stripMarkdown(std::string_view markdown);

}  // namespace converter
