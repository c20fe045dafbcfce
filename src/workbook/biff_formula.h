// BIFF8 formulas (the .xls of Excel 97 and later) decompiled into the A1
// text of OOXML: the parsed-token array of a FORMULA, SHRFMLA or ARRAY
// record, read as the reverse Polish expression it is, with its array
// constants. Operators, literals, references (3-D ones through the
// workbook's EXTERNSHEET table, the relative ones of shared formulas from
// the cell they stand in) and the built-in functions are decompiled; defined
// names, add-in and user functions, references to other workbooks, and
// tokens that are unknown or damaged give nullopt, so that the caller keeps
// the cell's value. Reads never pass the spans given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace workbook {

// What a formula's 3-D references name: every sheet of the workbook in
// BOUNDSHEET order (worksheets, charts and macro sheets alike), the
// EXTERNSHEET entries, and which SUPBOOK records stand for the workbook itself.
struct BiffLinks {
  struct Xti {
    uint16_t supbook;
    int16_t firstSheet, lastSheet;
  };
  std::vector<std::string> sheets;
  std::vector<Xti> xti;
  std::vector<bool> supbookIsSelf;
};

// The formula of the cell at `row`, `column` (from 0): `tokens` (rgce) and
// `extra` (rgcb, what follows the tokens in the record, holding array
// constants). The offsets of relative tRefN and tAreaN references count from
// that cell, as in shared formulas.
std::optional<std::string> decompileBiffFormula(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                                                uint32_t row, uint32_t column, const BiffLinks& links);

}  // namespace workbook
