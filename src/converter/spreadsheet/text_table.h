// The aligned text table of a sheet (the TXT output): every column padded
// with spaces to its widest cell in display width, two spaces between
// columns, no trailing spaces, a line feed after every line.
#pragma once

#include "base/error.h"
#include "converter/records/records.h"

#include <functional>
#include <string>
#include <string_view>

namespace converter {

// The display width of `text` in terminal columns, a line feed, carriage
// return or tab counting as the one space it is shown as.
size_t textTableWidth(std::string_view text);

// The header line and one line per record (records are already padded and
// cut to the header's width), streamed into a file created with 0666 less
// the umask. Line feeds, carriage returns and tabs inside a cell are shown
// as spaces.
Status writeTextTable(Records& records, const std::string& path);
// The same lines, each with its line feed, handed to `sink` one by one; its
// first failure is returned.
Status appendTextTable(Records& records, const std::function<Status(std::string_view line)>& sink);

}  // namespace converter
