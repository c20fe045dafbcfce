// Formula texts between the two workbook dialects: the A1 form of Office Open
// XML (what an XLSX <f> element holds, without "=") and OpenFormula (an ODS
// table:formula, "of:=..."). References (cells, ranges, whole columns and
// rows, other sheets, absolute parts), argument and array separators,
// string, number, boolean and error literals, operators and function names
// with their namespaces are translated; what has no counterpart (defined
// names, structured and external references, references over several
// sheets, unions) is refused with nullopt, so that the caller keeps the
// cell's value instead. Every function here is bounded by its input's size
// and never fails otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace workbook {

// The longest formula text translated (Excel's own limit is 8192 characters).
inline constexpr size_t kMaxFormulaText = 16384;

// "SUM(A1:B2,'My Sheet'!$C$1)" -> "of:=SUM([.A1:.B2];[$'My Sheet'.$C$1])".
std::optional<std::string> toOpenFormula(std::string_view ooxml);

// "of:=SUM([.A1:.B2];[$'My Sheet'.$C$1])" -> "SUM(A1:B2,'My Sheet'!$C$1)";
// the text may also begin with "=" alone, or be "msoxl:=" and OOXML text.
std::optional<std::string> fromOpenFormula(std::string_view openFormula);

// The OOXML formula moved by `rows` and `columns`, as a shared formula is
// for each cell it covers: relative parts of its references move, absolute
// ones stay; nullopt when a reference would leave the sheet or the text
// cannot be read.
std::optional<std::string> shiftFormula(std::string_view ooxml, int64_t rows, int64_t columns);

// A sheet name as an OOXML reference writes it: bare when it is a plain
// name, else in single quotes with quotes doubled.
std::string ooxmlSheetName(std::string_view name);

}  // namespace workbook
