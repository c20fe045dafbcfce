// The one reader of conversion settings, for the command line's flags, the
// settings file and the screen's settings line alike, and their text in the
// command line's own words.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {

// True when `name` (a flag name without "--") is a setting; `takesValue`
// tells whether it is written with a value (--quality 85) or alone (--strip).
bool isSetting(std::string_view name, bool* takesValue = nullptr);

// Sets the setting `name` from `value` (ignored for the switches). A bad
// value fails naming the flag and the accepted form: "--quality: expected a
// whole number from 1 to 100, got 0", "--resize: expected W, xH, WxH, WxH! or
// N%, got 19x", "--sheet: expected a sheet name, a number from 1 or all",
// "--pages: expected all, N, A-B or a list of them (1-3,5), got 1-",
// "--pages: pages count from 1, got 0", "--pages: a range runs upwards, got
// 5-3", "--dpi: expected a whole number from 1 to 2400, got 0",
// "--page-size: expected a4 or letter, got A5",
// "--delimiter: expected one ASCII character or tab, got ab". --delimiter
// takes any one ASCII character but a double quote, a line break or NUL,
// and "tab" or "\t" for a tab.
Status applySetting(Settings& settings, std::string_view name, std::string_view value);

// --resize's value read as a geometry; fails as applySetting does.
Expected<Geometry> parseGeometry(std::string_view text);

// --pages' value read as a selection; fails as applySetting does.
Expected<PageSelection> parsePages(std::string_view text);

// The pages `selection` chooses of an input of `count` pages (or frames:
// `unit` is "page" or "frame"), from 1, in ascending order, each once; every
// page when it is absent or "all". A page past the last fails naming the
// count: "--pages: no page 7; the input has 5 pages".
Expected<std::vector<uint32_t>> chosenPages(const std::optional<PageSelection>& selection, uint32_t count,
                                            std::string_view unit = "page");

// The settings as command-line words: "--quality 85 --resize 1920x1080".
std::string settingWords(const Settings& settings);

// Words like settingWords' (flags and their values, separated by spaces; a
// value with spaces in double quotes) read into settings; an unknown flag
// fails with "unknown setting: --NAME".
Expected<Settings> parseSettingWords(std::string_view words);

}  // namespace converter
