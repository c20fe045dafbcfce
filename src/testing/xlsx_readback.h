// Test support: a workbook read back by Debian's openpyxl (python3-openpyxl),
// with the types it sees, as text that tests compare whole.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Every sheet of the workbook at `path` as openpyxl loads it: a line
// "sheet NAME" and then one line per row, its cells joined by " | ": "-" for
// an empty cell, "b:True", "n:1.5", "s:" and the JSON form of a string,
// "d:" and the ISO form of a date, time or date-time; a number format other
// than General follows as "@yyyy-mm-dd". On failure, "openpyxl failed:" and
// the interpreter's output.
std::string readWithOpenpyxl(const std::string& path);

// The same for several workbooks, read by one interpreter; a workbook
// openpyxl cannot open gives "openpyxl failed:" and the exception.
std::vector<std::string> readWithOpenpyxl(const std::vector<std::string>& paths);

// Each non-empty cell of the workbook at `path` as openpyxl reads it, one
// line each: "SHEET!A1 =FORMULA -> VALUE" for a formula (VALUE its stored
// result, repr'd; "array A1:A3" after an array formula), "SHEET!A1 VALUE"
// for any other, "@FORMAT" after a number format other than General. On
// failure, "openpyxl failed:" and the interpreter's output.
std::string formulasWithOpenpyxl(const std::string& path);

}  // namespace testing_support
