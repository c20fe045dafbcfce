/*
 * Translates spreadsheet formulas between the text OOXML keeps and OpenFormula's, and moves the
 * relative references of an OOXML formula by a number of rows and columns. A scanner for each
 * dialect turns text into one shared token list, and a writer for each dialect turns that list
 * back into text, so a conversion is a scan with one and a write with the other, and a shift
 * changes the references in between. The scanners refuse with nullopt whatever they cannot read,
 * and the public functions pass that on rather than return a partly converted formula. Nothing is
 * kept between calls.
 */
#include "workbook/formula.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace workbook {

namespace {

// Both limits are one-based and inclusive. XFD is 24 * 676 + 6 * 26 + 4 = 16384.
constexpr uint32_t kLastColumn = 16384;   // XFD
constexpr uint32_t kLastRow = 1048576;

// One end of a reference: a cell, a whole column or a whole row.
struct RefEnd {
  // Decides which of the fields below count: a whole column leaves row at 0 and a whole row leaves
  // column at 0, and appendEnd and shiftEnd skip the part that is not there.
  enum Kind : uint8_t { kCell, kColumn, kRow } kind = kCell;
  bool columnAbsolute = false, rowAbsolute = false;
  uint32_t column = 0, row = 0;  // one-based
};

struct Ref {
  std::string sheet;  // empty: the formula's own sheet
  RefEnd first, last;
  // While this is false, last holds only its defaults (column 0, row 0) and must be neither
  // written nor shifted.
  bool range = false;
};

// A formula as a list of tokens, the same for both dialects: literals keep
// their text (identical in both), function names their OOXML spelling.
struct Token {
  // An intersection has its own kind because a space means it in OOXML, while OpenFormula writes
  // "!". Argument separators and array columns are told apart by the frame they stand in, though
  // each dialect writes both with the same sign.
  enum Kind : uint8_t {
    kSpace, kString, kNumber, kError, kBoolean, kRef, kFunction, kOpen, kClose, kSeparator,
    kArrayOpen, kArrayClose, kArrayColumn, kArrayRow, kOperator, kIntersect
  } kind;
  std::string text;  // literals, operators, spaces; a function's OOXML name; TRUE or FALSE
  // Filled for kRef only. Such a token has an empty text, so a writer has to build the reference
  // from here.
  Ref ref;
};

using Tokens = std::vector<Token>;

// These helpers compare plain ASCII ranges, so the result does not depend on the locale, and the
// bytes of UTF-8 sequences are neither letters nor digits.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string upperOf(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

// No entry is the beginning of another, so the order of the list does not affect which one errorAt
// finds.
constexpr std::string_view kErrors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA"};

// The error literal at the start of `s`, or empty.
std::string_view errorAt(std::string_view s) {
  // The result is a slice of the input in its own spelling. Callers advance by its length and
  // store it in capitals, so "#n/a" becomes "#N/A".
  for (std::string_view e : kErrors)
    if (s.size() >= e.size() && upperOf(s.substr(0, e.size())) == e) return s.substr(0, e.size());
  return {};
}

// Functions OOXML writes with the _xlfn. prefix (those Excel added after 2007).
constexpr std::string_view kFuture[] = {
    "ACOT", "ACOTH", "AGGREGATE", "ARABIC", "BASE", "BETA.DIST", "BETA.INV", "BINOM.DIST", "BINOM.DIST.RANGE",
    "BINOM.INV", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR", "CEILING.MATH", "CEILING.PRECISE", "CHISQ.DIST",
    "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT", "CHISQ.TEST", "COMBINA", "CONCAT", "CONFIDENCE.NORM", "CONFIDENCE.T",
    "COT", "COTH", "COVARIANCE.P", "COVARIANCE.S", "CSC", "CSCH", "DAYS", "DECIMAL", "ERF.PRECISE", "ERFC.PRECISE",
    "EXPON.DIST", "F.DIST", "F.DIST.RT", "F.INV", "F.INV.RT", "F.TEST", "FILTER", "FLOOR.MATH", "FLOOR.PRECISE",
    "FORECAST.ETS", "FORECAST.LINEAR", "FORMULATEXT", "GAMMA", "GAMMA.DIST", "GAMMA.INV", "GAMMALN.PRECISE", "GAUSS",
    "HYPGEOM.DIST", "IFNA", "IFS", "IMCOSH", "IMCOT", "IMCSC", "IMCSCH", "IMSEC", "IMSECH", "IMSINH", "IMTAN",
    "ISFORMULA", "ISOWEEKNUM", "LET", "LOGNORM.DIST", "LOGNORM.INV", "MAXIFS", "MINIFS", "MODE.MULT", "MODE.SNGL",
    "MUNIT", "NEGBINOM.DIST", "NORM.DIST", "NORM.INV", "NORM.S.DIST", "NORM.S.INV", "NUMBERVALUE", "PDURATION",
    "PERCENTILE.EXC", "PERCENTILE.INC", "PERCENTRANK.EXC", "PERCENTRANK.INC", "PERMUTATIONA", "PHI", "POISSON.DIST",
    "QUARTILE.EXC", "QUARTILE.INC", "RANDARRAY", "RANK.AVG", "RANK.EQ", "RRI", "SEC", "SECH", "SEQUENCE", "SHEET",
    "SHEETS", "SKEW.P", "SORT", "SORTBY", "STDEV.P", "STDEV.S", "SWITCH", "T.DIST", "T.DIST.2T", "T.DIST.RT", "T.INV",
    "T.INV.2T", "T.TEST", "TEXTJOIN", "UNICHAR", "UNICODE", "UNIQUE", "VAR.P", "VAR.S", "WEBSERVICE", "WEIBULL.DIST",
    "XLOOKUP", "XMATCH", "XOR", "Z.TEST"};

// Of those, the ones OpenFormula names itself (the others it writes in
// Microsoft's namespace, COM.MICROSOFT.NAME).
constexpr std::string_view kOpenFormulaOwn[] = {
    "ACOT", "ACOTH", "ARABIC", "BASE", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR", "COMBINA", "COT", "COTH",
    "CSC", "CSCH", "DAYS", "DECIMAL", "GAMMA", "GAUSS", "IFNA", "IMCOT", "IMCSC", "IMCSCH", "IMSEC", "IMSECH",
    "IMSINH", "IMTAN", "ISFORMULA", "ISOWEEKNUM", "MUNIT", "NUMBERVALUE", "PDURATION", "PERMUTATIONA", "PHI", "RRI",
    "SEC", "SECH", "SHEET", "SHEETS", "UNICHAR", "UNICODE", "XOR"};

// Names that differ between the two: OOXML's, OpenFormula's.
constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
    {"CHIDIST", "LEGACY.CHIDIST"}, {"CHIINV", "LEGACY.CHIINV"}, {"CHITEST", "LEGACY.CHITEST"},
    {"FDIST", "LEGACY.FDIST"},     {"FINV", "LEGACY.FINV"},     {"NORMSDIST", "LEGACY.NORMSDIST"},
    {"NORMSINV", "LEGACY.NORMSINV"}, {"TDIST", "LEGACY.TDIST"}, {"_xlfn.FORMULATEXT", "FORMULA"},
};

// The comparison is exact, so the name must already be in capitals and without its _xlfn. prefix.
bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isFunctionName(std::string_view name) {
  if (name.empty() || !(isLetter(name[0]) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isLetter(c) || isDigit(c) || c == '.' || c == '_'; });
}

// An OOXML function name (any case) as the tokens keep it, or empty when
// there is none (add-ins, names that are not names).
std::string ooxmlFunction(std::string_view written) {
  // Capitals make the lookups independent of case. The prefix is then put back in small letters,
  // the form kRenamed and openFormulaName test for.
  std::string name = upperOf(written);
  // The longer prefix has to be tested first, as it also begins with the shorter one. With only
  // "_XLFN." removed, "_XLWS.SORT" would be left, which is not in kFuture and would be refused.
  if (name.starts_with("_XLFN._XLWS.")) name = "_xlfn." + name.substr(12);
  else if (name.starts_with("_XLFN.")) name = "_xlfn." + name.substr(6);
  else if (name.starts_with("_")) return {};
  // A view into name, used only while name stays unchanged.
  const std::string_view bare = std::string_view(name).substr(name.starts_with("_xlfn.") ? 6 : 0);
  if (!isFunctionName(bare)) return {};
  // A later function not known here: its OpenFormula name cannot be told.
  if (name.starts_with("_xlfn.") && !listed(kFuture, bare)) return {};
  // A future function written without its prefix is the same function.
  if (!name.starts_with("_xlfn.") && listed(kFuture, bare)) return "_xlfn." + std::string(bare);
  // A name outside kFuture passes in capitals without being looked up anywhere: "sum" gives "SUM".
  return name;
}

std::string openFormulaName(const std::string& ooxml) {
  // Renamed functions come first because "_xlfn.FORMULATEXT" is among them. The general rule below
  // would make it COM.MICROSOFT.FORMULATEXT instead of FORMULA.
  for (const auto& [ours, theirs] : kRenamed)
    if (ooxml == ours) return std::string(theirs);
  if (!ooxml.starts_with("_xlfn.")) return ooxml;
  const std::string bare = ooxml.substr(6);
  // So "_xlfn.XOR" becomes "XOR", but "_xlfn.STDEV.S" becomes "COM.MICROSOFT.STDEV.S".
  return listed(kOpenFormulaOwn, bare) ? bare : "COM.MICROSOFT." + bare;
}

// An OpenFormula function name as OOXML writes it, or empty.
std::string fromOpenFormulaName(std::string_view written) {
  std::string name = upperOf(written);
  for (const auto& [ours, theirs] : kRenamed)
    if (name == theirs) return std::string(ours);
  // The 14 characters of the namespace are cut off, and ooxmlFunction then restores the OOXML
  // prefix: "COM.MICROSOFT.STDEV.S" becomes "STDEV.S", then "_xlfn.STDEV.S". This test must
  // precede the refusal of other "COM." names.
  if (name.starts_with("COM.MICROSOFT.")) name = name.substr(14);
  else if (name.starts_with("ORG.") || name.starts_with("COM.")) return {};  // another application's own
  return ooxmlFunction(name);
}

// ---------------------------------------------------------------------------
// Addresses.

// Parses "$A$1", "A", "$1" ... in full; false when `s` is not one.
bool parseEnd(std::string_view s, RefEnd& end, bool allowColumn, bool allowRow) {
  // Reads an optional dollar, up to three letters, an optional dollar and up to eight digits, then
  // decides from the parts found what the text is. The result is assigned only on success, so a
  // false return leaves `end` as it was.
  size_t i = 0;
  bool colAbs = false, rowAbs = false;
  // Taken as the column's dollar for now. If no letters follow, it turns out to be the row's,
  // which the whole-row case below settles.
  if (i < s.size() && s[i] == '$') colAbs = true, ++i;
  const size_t letters = i;
  // Letters count in base 26 with A as 1, so "AB" is 1 * 26 + 2 = 28. Three letters are the most
  // XFD needs, and a fourth is refused just below. "ZZZ" gets through the loop as 18278 and fails
  // the range check.
  uint32_t column = 0;
  while (i < s.size() && isLetter(s[i]) && i - letters < 3) column = column * 26 + static_cast<uint32_t>(upper(s[i]) - 'A' + 1), ++i;
  const bool hasColumn = i > letters;
  if (i < s.size() && isLetter(s[i])) return false;
  if (i < s.size() && s[i] == '$') {
    if (!hasColumn && colAbs) return false;  // "$$1"
    rowAbs = true, ++i;
  }
  // Stopping after eight digits keeps the number small. A ninth is left unread, so the test for
  // the end of the text refuses it.
  const size_t digits = i;
  uint64_t row = 0;
  while (i < s.size() && isDigit(s[i]) && i - digits < 8) row = row * 10 + static_cast<uint64_t>(s[i] - '0'), ++i;
  const bool hasRow = i > digits;
  // The whole text must be used up, which is how "A1B" or "A1:B2" fails here.
  if (i != s.size()) return false;
  if (hasColumn && (column < 1 || column > kLastColumn)) return false;
  if (hasRow && (row < 1 || row > kLastRow)) return false;
  if (hasColumn && hasRow) {
    end = {RefEnd::kCell, colAbs, rowAbs, column, static_cast<uint32_t>(row)};
    return true;
  }
  // A dollar after the letters promises a row, so "A$" with no digits is not a whole column.
  if (hasColumn && allowColumn && !rowAbs) {
    end = {RefEnd::kColumn, colAbs, false, column, 0};
    return true;
  }
  if (hasRow && allowRow && !hasColumn) {
    // "$1": the dollar read as the column's belongs to the row.
    end = {RefEnd::kRow, false, colAbs || rowAbs, 0, static_cast<uint32_t>(row)};
    return true;
  }
  // Reached when a lone column or row stands where the caller wants a cell, and when there are
  // neither letters nor digits.
  return false;
}

// "A1", "A1:B2", "A:C", "1:3" in full into `ref` (its sheet left alone).
bool parseAddress(std::string_view s, Ref& ref) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) {
    ref.range = false;
    // Without a colon only a cell will do: "A" would be a name and "1" a number.
    return parseEnd(s, ref.first, false, false);
  }
  // The range flag and the first end may already be set when the second end fails, so `ref` must
  // not be used after a false return.
  ref.range = true;
  if (!parseEnd(s.substr(0, colon), ref.first, true, true) || !parseEnd(s.substr(colon + 1), ref.last, true, true)) return false;
  // Both ends must be of one kind: "A:C" and "1:3" pass, "A1:C" does not.
  return ref.first.kind == ref.last.kind;
}

std::string columnLetters(uint32_t column) {
  std::string letters;
  // Column letters have no zero digit, hence the c - 1 at each step. For 28, 27 % 26 = 1 gives B,
  // then 27 / 26 = 1 gives A in front: "AB". Column 0 would give no letters at all.
  for (uint32_t c = column; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters;
}

void appendEnd(std::string& out, const RefEnd& end) {
  if (end.kind != RefEnd::kRow) {
    if (end.columnAbsolute) out += '$';
    out += columnLetters(end.column);
  }
  if (end.kind != RefEnd::kColumn) {
    if (end.rowAbsolute) out += '$';
    out += std::to_string(end.row);
  }
}

// A sheet name as OpenFormula writes it: bare when made of letters, digits
// and "_" only, else in single quotes.
std::string openFormulaSheet(std::string_view name) {
  const bool plain = !name.empty() && !isDigit(name[0]) &&
                     std::all_of(name.begin(), name.end(), [](char c) { return isLetter(c) || isDigit(c) || c == '_'; });
  if (plain) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    // A quote inside the name is doubled, so "Bob's" becomes 'Bob''s'. parseOpenFormulaEnd folds
    // the pair back into one.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// ---------------------------------------------------------------------------
// Reading OOXML.

bool isRunChar(char c) {
  // The colon is included so that "A1:B2" is taken as one piece and judged by parseAddress. Bytes
  // from 0x80 up keep UTF-8 names whole, and the cast is needed because char may be signed.
  return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '$' || c == ':' || c == '\\' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Frames of parentheses: a function's arguments, or a group.
enum class Frame : uint8_t { kFunction, kGroup, kArray };

// Whether a token ends an operand (so that a space after it and an operand
// before the next is the intersection operator).
bool endsOperand(const Tokens& tokens) {
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (it->kind == Token::kSpace) continue;
    // Only a reference or a closing parenthesis counts, since a call or a group can yield a
    // reference. Numbers, strings and the other literals cannot be intersected.
    return it->kind == Token::kRef || it->kind == Token::kClose;
  }
  return false;
}

// Turns the spaces just before an operand into the intersection operator
// when an operand came before them.
void intersectBeforeOperand(Tokens& tokens) {
  if (tokens.empty() || tokens.back().kind != Token::kSpace) return;
  // The space is taken off first so that endsOperand judges what came before it. One token is
  // enough, as the scanners merge a run of white space into one. "A1  B1" gets a single
  // intersection, while in "1+ A1" the space goes back unchanged.
  Token space = std::move(tokens.back());
  tokens.pop_back();
  if (endsOperand(tokens)) tokens.push_back({Token::kIntersect, " ", {}});
  else tokens.push_back(std::move(space));
}

// Whether the last token other than spaces ends an operand, so that another
// operand cannot follow it without an operator.
bool afterOperand(const Tokens& tokens) {
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (it->kind == Token::kSpace) continue;
    // Wider than endsOperand, as literals count too. After an operator, a separator, an opening
    // bracket, an intersection sign or at the start, the answer is false and an operand may
    // follow.
    return it->kind == Token::kRef || it->kind == Token::kClose || it->kind == Token::kNumber || it->kind == Token::kString ||
           it->kind == Token::kError || it->kind == Token::kBoolean || it->kind == Token::kArrayClose;
  }
  return false;
}

// Takes the formula without its leading "=". Each turn of the loop looks at one character, lets
// the matching branch consume at least that much, and starts over. The order of the branches
// matters where one beginning can mean several things, as with digits and letters.
std::optional<Tokens> scanOoxml(std::string_view f) {
  if (f.size() > kMaxFormulaText) return std::nullopt;
  Tokens tokens;
  // The innermost open bracket decides what a comma or semicolon means and which closing bracket
  // may come next.
  std::vector<Frame> frames;
  // Set with `i` left on the "(", so the next turn opens a function frame and not a group.
  bool functionNext = false;  // the last token was a function's name
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (functionNext && c != '(') return std::nullopt;
    // Two operands in a row are no formula, but for two references with a
    // space between them (their intersection, which the references' own
    // branch below makes of the space).
    if ((c == '"' || c == '#' || c == '{' || isDigit(c) || c == '.' || isLetter(c) || c == '_' || c == '$' || c == '\'' ||
         c == '\\' || c == '(' || static_cast<unsigned char>(c) >= 0x80) &&
        afterOperand(tokens) && !(tokens.back().kind == Token::kSpace && endsOperand(tokens)))
      return std::nullopt;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      size_t j = i;
      while (j < f.size() && (f[j] == ' ' || f[j] == '\n' || f[j] == '\r' || f[j] == '\t')) ++j;
      // The white space is kept as written, so line breaks and indentation survive a conversion or
      // a shift.
      tokens.push_back({Token::kSpace, std::string(f.substr(i, j - i)), {}});
      i = j;
      continue;
    }
    if (c == '"') {
      // The check above lets a space after a reference pass, since it may be an intersection. A
      // string cannot take part in one, so `A1 "x"` is refused here.
      if (afterOperand(tokens)) return std::nullopt;
      size_t j = i + 1;
      for (;;) {
        if (j >= f.size()) return std::nullopt;
        // The doubled quote must be tested before the single one, or the string would end in its
        // middle. The token keeps the outer quotes and the doubling, since both dialects write
        // strings alike.
        if (f[j] == '"' && j + 1 < f.size() && f[j + 1] == '"') j += 2;
        else if (f[j] == '"') break;
        else ++j;
      }
      tokens.push_back({Token::kString, std::string(f.substr(i, j + 1 - i)), {}});
      i = j + 1;
      continue;
    }
    // The same for the literals that begin with these characters: "A1 5" is refused although a
    // space follows the reference.
    if ((c == '#' || c == '{' || isDigit(c) || c == '.') && afterOperand(tokens)) return std::nullopt;
    if (c == '#') {
      const std::string_view e = errorAt(f.substr(i));
      if (e.empty()) return std::nullopt;
      tokens.push_back({Token::kError, upperOf(e), {}});
      i += e.size();
      continue;
    }
    if (c == '{') {
      frames.push_back(Frame::kArray);
      tokens.push_back({Token::kArrayOpen, "{", {}});
      ++i;
      continue;
    }
    if (c == '}') {
      if (frames.empty() || frames.back() != Frame::kArray) return std::nullopt;
      frames.pop_back();
      tokens.push_back({Token::kArrayClose, "}", {}});
      ++i;
      continue;
    }
    if (c == '(') {
      // A group after a reference and a space is an intersection, as in "A1 (B1:B2)". For a
      // function's own parenthesis this does nothing, because the token before it is the name.
      intersectBeforeOperand(tokens);
      frames.push_back(functionNext ? Frame::kFunction : Frame::kGroup);
      functionNext = false;
      tokens.push_back({Token::kOpen, "(", {}});
      ++i;
      continue;
    }
    if (c == ')') {
      if (frames.empty() || frames.back() == Frame::kArray) return std::nullopt;
      frames.pop_back();
      tokens.push_back({Token::kClose, ")", {}});
      ++i;
      continue;
    }
    if (c == ',') {
      // In "SUM(A1,B1)" the comma separates arguments and in "{1,2}" array columns. In a plain
      // group or outside brackets it would join references, which is not converted.
      if (frames.empty() || frames.back() == Frame::kGroup) return std::nullopt;  // a union
      tokens.push_back({frames.back() == Frame::kArray ? Token::kArrayColumn : Token::kSeparator, ",", {}});
      ++i;
      continue;
    }
    if (c == ';') {
      // In OOXML text a semicolon is accepted only between the rows of an array constant.
      if (frames.empty() || frames.back() != Frame::kArray) return std::nullopt;
      tokens.push_back({Token::kArrayRow, ";", {}});
      ++i;
      continue;
    }
    if (c == '[' || c == ']' || c == '!' || c == '@') return std::nullopt;  // structured, external, implicit
    if (isDigit(c) || (c == '.' && i + 1 < f.size() && isDigit(f[i + 1]))) {
      // A whole-row range ("1:3", "$2:$5") or a number.
      size_t j = i;
      while (j < f.size() && (isDigit(f[j]) || f[j] == ':' || f[j] == '$')) ++j;
      Ref ref;
      // Tried before the number because "1:3" begins like one. It counts only if there is a colon,
      // both ends are rows and no name character follows. Otherwise the scan goes back to the
      // first digit and reads a number.
      if (f.substr(i, j - i).find(':') != std::string_view::npos && (j == f.size() || !isRunChar(f[j])) &&
          parseAddress(f.substr(i, j - i), ref) && ref.first.kind == RefEnd::kRow) {
        intersectBeforeOperand(tokens);
        tokens.push_back({Token::kRef, "", std::move(ref)});
        i = j;
        continue;
      }
      j = i;
      while (j < f.size() && isDigit(f[j])) ++j;
      if (j < f.size() && f[j] == '.') {
        ++j;
        while (j < f.size() && isDigit(f[j])) ++j;
      }
      if (j < f.size() && (f[j] == 'e' || f[j] == 'E')) {
        // The exponent is taken only if a digit follows the optional sign. In "1E+" the number
        // ends before the E, and the check below then refuses the letter.
        size_t k = j + 1;
        if (k < f.size() && (f[k] == '+' || f[k] == '-')) ++k;
        if (k < f.size() && isDigit(f[k])) {
          j = k;
          while (j < f.size() && isDigit(f[j])) ++j;
        }
      }
      if (j < f.size() && (isLetter(f[j]) || f[j] == '_' || f[j] == '$')) return std::nullopt;
      tokens.push_back({Token::kNumber, std::string(f.substr(i, j - i)), {}});
      i = j;
      continue;
    }
    if (c == '\'' || isLetter(c) || c == '_' || c == '$' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
      // Held without quotes and with doubled quotes folded, so "'Bob''s'!A1" stores Bob's. Each
      // writer quotes the name again by its own rules.
      std::string sheet;
      bool hasSheet = false;
      size_t j = i;
      if (c == '\'') {
        ++j;
        for (;;) {
          if (j >= f.size()) return std::nullopt;
          if (f[j] == '\'' && j + 1 < f.size() && f[j + 1] == '\'') sheet += '\'', j += 2;
          else if (f[j] == '\'') break;
          else sheet += f[j++];
        }
        ++j;
        // Besides being impossible in a sheet name, a bracket here would mean another workbook and
        // a colon a span of sheets, as in "'Jan:Mar'!A1". A token can hold neither.
        if (j >= f.size() || f[j] != '!' || sheet.empty() || sheet.find_first_of("[]:*?/\\") != std::string::npos) return std::nullopt;
        hasSheet = true;
        ++j;
      }
      size_t k = j;
      while (k < f.size() && isRunChar(f[k])) ++k;
      std::string_view run = f.substr(j, k - j);
      // The run just read was a sheet name, so the address is read again after the "!":
      // "Data!$A$1:B2" gives the sheet Data and the run "$A$1:B2".
      if (!hasSheet && k < f.size() && f[k] == '!') {
        // A name a sheet cannot have, or one that must be quoted, is no reference.
        if (run.empty() || run.find_first_of("[]:*?/\\$") != std::string_view::npos) return std::nullopt;
        sheet = std::string(run);
        hasSheet = true;
        j = k + 1;
        k = j;
        while (k < f.size() && (isLetter(f[k]) || isDigit(f[k]) || f[k] == '$' || f[k] == ':')) ++k;
        run = f.substr(j, k - j);
      }
      if (hasSheet && run.empty() && f.substr(j).starts_with("#REF!")) return std::nullopt;
      // Must come before the address test, as some function names also read as cells: "LOG10" is
      // column LOG (8509), row 10. Only the parenthesis tells them apart.
      if (!hasSheet && k < f.size() && f[k] == '(') {
        std::string name = ooxmlFunction(run);
        if (name.empty()) return std::nullopt;
        intersectBeforeOperand(tokens);
        tokens.push_back({Token::kFunction, std::move(name), {}});
        functionNext = true;
        i = k;
        continue;
      }
      Ref ref;
      ref.sheet = std::move(sheet);
      if (parseAddress(run, ref)) {
        intersectBeforeOperand(tokens);
        tokens.push_back({Token::kRef, "", std::move(ref)});
        i = k;
        continue;
      }
      const std::string word = upperOf(run);
      if (!hasSheet && (word == "TRUE" || word == "FALSE")) {
        tokens.push_back({Token::kBoolean, word, {}});
        i = k;
        continue;
      }
      return std::nullopt;  // a defined name, or nothing we can read
    }
    if (std::string_view("+-*/^&=<>%:").find(c) != std::string_view::npos) {
      std::string op(1, c);
      // Joins "<=", ">=" and "<>" into one token. Every other operator is a single character.
      if ((c == '<' || c == '>') && i + 1 < f.size() && (f[i + 1] == '=' || (c == '<' && f[i + 1] == '>'))) op += f[i + 1];
      tokens.push_back({Token::kOperator, op, {}});
      i += op.size();
      continue;
    }
    return std::nullopt;
  }
  // A bracket still open at the end makes the whole formula unreadable.
  if (!frames.empty() || functionNext) return std::nullopt;
  return tokens;
}

void appendOoxmlRef(std::string& out, const Ref& ref) {
  // The sheet is written once and holds for both ends of a range.
  if (!ref.sheet.empty()) out += ooxmlSheetName(ref.sheet) + "!";
  appendEnd(out, ref.first);
  if (ref.range) {
    out += ':';
    appendEnd(out, ref.last);
  }
}

std::string writeOoxml(const Tokens& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    // Separators, array rows and intersections are written from their kind and not their text,
    // which holds the sign of the dialect they were read from. The other tokens read the same in
    // both or, like function names, are already in OOXML spelling.
    switch (t.kind) {
      case Token::kRef: appendOoxmlRef(out, t.ref); break;
      case Token::kSeparator: case Token::kArrayColumn: out += ','; break;
      case Token::kArrayRow: out += ';'; break;
      case Token::kIntersect: out += ' '; break;
      default: out += t.text; break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// OpenFormula.

void appendOpenFormulaEnd(std::string& out, const std::string& sheet, const RefEnd& end) {
  // The sheet is written as absolute. Without a sheet the dot still stands, so a cell on the
  // formula's own sheet is ".A1".
  if (!sheet.empty()) out += "$" + openFormulaSheet(sheet);
  out += '.';
  appendEnd(out, end);
}

// Adds the "of:=" prefix and brackets each reference: "SUM(Data!A1:B2,1)" becomes
// "of:=SUM([$Data.A1:.B2];1)".
std::string writeOpenFormula(const Tokens& tokens) {
  std::string out = "of:=";
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Token::kRef:
        out += '[';
        appendOpenFormulaEnd(out, t.ref.sheet, t.ref.first);
        if (t.ref.range) {
          out += ':';
          // The second end carries no sheet, which means the same one as the first.
          appendOpenFormulaEnd(out, "", t.ref.last);
        }
        out += ']';
        break;
      case Token::kSeparator: case Token::kArrayColumn: out += ';'; break;
      case Token::kArrayRow: out += '|'; break;
      case Token::kIntersect: out += '!'; break;
      case Token::kFunction: out += openFormulaName(t.text); break;
      // Booleans are written as calls, and scanOpenFormula turns "TRUE()" back into one literal.
      case Token::kBoolean: out += t.text + "()"; break;
      default: out += t.text; break;
    }
  }
  return out;
}

// One end of a bracketed OpenFormula reference: "$Sheet1.A1", ".A1", "'My'.$B$2".
bool parseOpenFormulaEnd(std::string_view s, std::string& sheet, bool& hasSheet, RefEnd& end, bool allowWhole) {
  size_t i = 0;
  // The dollar before a sheet is dropped: Ref does not record it, so "$Sheet1.A1" and "Sheet1.A1"
  // read alike.
  if (i < s.size() && s[i] == '$') ++i;
  sheet.clear();
  hasSheet = false;
  if (i < s.size() && s[i] == '\'') {
    ++i;
    for (;;) {
      if (i >= s.size()) return false;
      if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') sheet += '\'', i += 2;
      else if (s[i] == '\'') break;
      else sheet += s[i++];
    }
    ++i;
    hasSheet = true;
  } else {
    // An address contains no dot, so the last one ends the sheet name. In ".A1" nothing comes
    // before it, and hasSheet stays false for the formula's own sheet.
    const size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) return false;
    sheet = std::string(s.substr(i, dot - i));
    hasSheet = !sheet.empty();
    // A bare sheet name is letters, digits and "_" (others are quoted).
    if (!std::all_of(sheet.begin(), sheet.end(), [](char c) {
          return isLetter(c) || isDigit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
        }))
      return false;
    i = dot;
  }
  if (i >= s.size() || s[i] != '.') return false;
  // A name a workbook's sheet cannot have (quotes outside quotes among them) is no reference.
  if (hasSheet && (sheet.empty() || sheet.find_first_of("[]:*?/\\") != std::string::npos)) return false;
  if (hasSheet && s[s[0] == '$' ? 1 : 0] != '\'' && sheet.find('\'') != std::string::npos) return false;
  // Whole columns and rows are allowed only as ends of a range: "[.A:.C]" is read, "[.A]" is not.
  return parseEnd(s.substr(i + 1), end, allowWhole, allowWhole);
}

// The counterpart of scanOoxml, giving the same tokens with functions in OOXML spelling. Here a
// space does not join two references, because the intersection has its own sign: "[.A1]![.B1]" is
// read, "[.A1] [.B1]" is refused.
std::optional<Tokens> scanOpenFormula(std::string_view f) {
  if (f.size() > kMaxFormulaText) return std::nullopt;
  Tokens tokens;
  std::vector<Frame> frames;
  bool functionNext = false;
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    // Two operands in a row ("[.A1]1", "1 2") are no formula.
    if ((c == '"' || c == '[' || c == '#' || c == '{' || isDigit(c) || c == '.' || isLetter(c) || c == '_' ||
         (c == '(' && !functionNext)) &&
        afterOperand(tokens))
      return std::nullopt;
    if (functionNext && c != '(') return std::nullopt;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      size_t j = i;
      while (j < f.size() && (f[j] == ' ' || f[j] == '\n' || f[j] == '\r' || f[j] == '\t')) ++j;
      tokens.push_back({Token::kSpace, std::string(f.substr(i, j - i)), {}});
      i = j;
      continue;
    }
    if (c == '"') {
      size_t j = i + 1;
      for (;;) {
        if (j >= f.size()) return std::nullopt;
        if (f[j] == '"' && j + 1 < f.size() && f[j + 1] == '"') j += 2;
        else if (f[j] == '"') break;
        else ++j;
      }
      tokens.push_back({Token::kString, std::string(f.substr(i, j + 1 - i)), {}});
      i = j + 1;
      continue;
    }
    if (c == '[') {
      // Up to the closing bracket, quotes inside sheet names skipped.
      size_t j = i + 1;
      bool quoted = false;
      while (j < f.size() && (quoted || f[j] != ']')) {
        // A doubled quote inside a name flips the flag twice, so the scan is still inside the
        // quotes after it.
        if (f[j] == '\'') quoted = !quoted;
        ++j;
      }
      if (j >= f.size()) return std::nullopt;
      const std::string_view inside = f.substr(i + 1, j - i - 1);
      // The colon of a range, outside quotes.
      size_t colon = std::string_view::npos;
      quoted = false;
      for (size_t k = 0; k < inside.size(); ++k) {
        if (inside[k] == '\'') quoted = !quoted;
        else if (inside[k] == ':' && !quoted) {
          colon = k;
          break;
        }
      }
      Token t{Token::kRef, "", {}};
      bool hasSheet = false;
      if (colon == std::string_view::npos) {
        if (!parseOpenFormulaEnd(inside, t.ref.sheet, hasSheet, t.ref.first, false)) return std::nullopt;
      } else {
        std::string second;
        bool secondHasSheet = false;
        if (!parseOpenFormulaEnd(inside.substr(0, colon), t.ref.sheet, hasSheet, t.ref.first, true) ||
            !parseOpenFormulaEnd(inside.substr(colon + 1), second, secondHasSheet, t.ref.last, true))
          return std::nullopt;
        // The second end may leave out the sheet or repeat it: "[$Data.A1:.B2]" and
        // "[$Data.A1:$Data.B2]" give the same token. A sheet on the second end alone is refused
        // too.
        if (secondHasSheet && second != t.ref.sheet) return std::nullopt;  // over several sheets
        if (t.ref.first.kind != t.ref.last.kind) return std::nullopt;
        t.ref.range = true;
      }
      intersectBeforeOperand(tokens);
      tokens.push_back(std::move(t));
      i = j + 1;
      continue;
    }
    if (c == '#') {
      const std::string_view e = errorAt(f.substr(i));
      if (e.empty()) return std::nullopt;
      tokens.push_back({Token::kError, upperOf(e), {}});
      i += e.size();
      continue;
    }
    if (c == '{') {
      frames.push_back(Frame::kArray);
      tokens.push_back({Token::kArrayOpen, "{", {}});
      ++i;
      continue;
    }
    if (c == '}') {
      if (frames.empty() || frames.back() != Frame::kArray) return std::nullopt;
      frames.pop_back();
      tokens.push_back({Token::kArrayClose, "}", {}});
      ++i;
      continue;
    }
    if (c == '(') {
      frames.push_back(functionNext ? Frame::kFunction : Frame::kGroup);
      functionNext = false;
      tokens.push_back({Token::kOpen, "(", {}});
      ++i;
      continue;
    }
    if (c == ')') {
      if (frames.empty() || frames.back() == Frame::kArray) return std::nullopt;
      frames.pop_back();
      tokens.push_back({Token::kClose, ")", {}});
      ++i;
      continue;
    }
    if (c == ';') {
      // The semicolon does here what the comma does in OOXML, separating arguments or array
      // columns, and the frame decides which.
      if (frames.empty() || frames.back() == Frame::kGroup) return std::nullopt;
      tokens.push_back({frames.back() == Frame::kArray ? Token::kArrayColumn : Token::kSeparator, ";", {}});
      ++i;
      continue;
    }
    if (c == '|') {
      if (frames.empty() || frames.back() != Frame::kArray) return std::nullopt;
      tokens.push_back({Token::kArrayRow, "|", {}});
      ++i;
      continue;
    }
    if (c == '!') {
      if (!afterOperand(tokens)) return std::nullopt;  // an intersection stands between two operands
      tokens.push_back({Token::kIntersect, "!", {}});
      ++i;
      continue;
    }
    // Read like a number in scanOoxml, but without the test for whole rows, which can appear only
    // inside brackets here.
    if (isDigit(c) || (c == '.' && i + 1 < f.size() && isDigit(f[i + 1]))) {
      size_t j = i;
      while (j < f.size() && isDigit(f[j])) ++j;
      if (j < f.size() && f[j] == '.') {
        ++j;
        while (j < f.size() && isDigit(f[j])) ++j;
      }
      if (j < f.size() && (f[j] == 'e' || f[j] == 'E')) {
        size_t k = j + 1;
        if (k < f.size() && (f[k] == '+' || f[k] == '-')) ++k;
        if (k < f.size() && isDigit(f[k])) {
          j = k;
          while (j < f.size() && isDigit(f[j])) ++j;
        }
      }
      if (j < f.size() && (isLetter(f[j]) || f[j] == '_')) return std::nullopt;
      tokens.push_back({Token::kNumber, std::string(f.substr(i, j - i)), {}});
      i = j;
      continue;
    }
    if (isLetter(c) || c == '_') {
      size_t j = i;
      while (j < f.size() && (isLetter(f[j]) || isDigit(f[j]) || f[j] == '_' || f[j] == '.')) ++j;
      const std::string word = upperOf(f.substr(i, j - i));
      if (j < f.size() && f[j] == '(') {
        // TRUE() and FALSE() are the boolean literals.
        if ((word == "TRUE" || word == "FALSE") && j + 1 < f.size() && f[j + 1] == ')') {
          tokens.push_back({Token::kBoolean, word, {}});
          // Skips both parentheses, so no frame is opened and the token is the same as for a bare
          // TRUE.
          i = j + 2;
          continue;
        }
        std::string name = fromOpenFormulaName(word);
        if (name.empty()) return std::nullopt;
        intersectBeforeOperand(tokens);
        tokens.push_back({Token::kFunction, std::move(name), {}});
        functionNext = true;
        i = j;
        continue;
      }
      if (word == "TRUE" || word == "FALSE") {
        tokens.push_back({Token::kBoolean, word, {}});
        i = j;
        continue;
      }
      return std::nullopt;  // a named expression
    }
    if (std::string_view("+-*/^&=<>%:").find(c) != std::string_view::npos) {
      std::string op(1, c);
      if ((c == '<' || c == '>') && i + 1 < f.size() && (f[i + 1] == '=' || (c == '<' && f[i + 1] == '>'))) op += f[i + 1];
      tokens.push_back({Token::kOperator, op, {}});
      i += op.size();
      continue;
    }
    return std::nullopt;  // "~" (a union) and anything else
  }
  if (!frames.empty() || functionNext) return std::nullopt;
  return tokens;
}

// Moves only the parts that are relative and present: "$A1" moved by 2 rows and 1 column becomes
// "$A3". On false the end may be half moved, so the caller must discard it.
bool shiftEnd(RefEnd& end, int64_t rows, int64_t columns) {
  if (end.kind != RefEnd::kRow && !end.columnAbsolute) {
    // Signed 64-bit arithmetic lets a move past the first column or row show as a value below 1
    // instead of wrapping: row 3 moved by -5 gives -2 and is refused.
    const int64_t c = static_cast<int64_t>(end.column) + columns;
    if (c < 1 || c > kLastColumn) return false;
    end.column = static_cast<uint32_t>(c);
  }
  if (end.kind != RefEnd::kColumn && !end.rowAbsolute) {
    const int64_t r = static_cast<int64_t>(end.row) + rows;
    if (r < 1 || r > kLastRow) return false;
    end.row = static_cast<uint32_t>(r);
  }
  return true;
}

}  // namespace

std::string ooxmlSheetName(std::string_view name) {
  // Names with spaces, hyphens or other signs are quoted, as are those starting with a digit or a
  // dot. Bytes from 0x80 up may stay bare, unlike in openFormulaSheet.
  bool plain = !name.empty() && !isDigit(name[0]) && name[0] != '.' &&
               std::all_of(name.begin(), name.end(), [](char c) {
                 return isLetter(c) || isDigit(c) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
               });
  // A name that reads as a cell or a boolean is quoted too.
  Ref ref;
  // Unquoted, a sheet called Q1 would read as column Q, row 1, so it is written as 'Q1'. The
  // parsed reference itself is thrown away.
  if (plain && (parseAddress(name, ref) || upperOf(name) == "TRUE" || upperOf(name) == "FALSE")) plain = false;
  if (plain) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Expects the formula without its "=", and the result starts with "of:=".
std::optional<std::string> toOpenFormula(std::string_view ooxml) {
  auto tokens = scanOoxml(ooxml);
  if (!tokens) return std::nullopt;
  return writeOpenFormula(*tokens);
}

std::optional<std::string> fromOpenFormula(std::string_view text) {
  if (text.starts_with("msoxl:=")) {
    text.remove_prefix(7);
    // Text after this prefix is already OOXML, so the scan only checks that it can be read. The
    // original text is returned, not a rewritten one.
    if (!scanOoxml(text)) return std::nullopt;
    return std::string(text);
  }
  // A bare "=" is read as OpenFormula too. Text with any other beginning is refused.
  if (text.starts_with("of:=")) text.remove_prefix(4);
  else if (text.starts_with("=")) text.remove_prefix(1);
  else return std::nullopt;
  auto tokens = scanOpenFormula(text);
  if (!tokens) return std::nullopt;
  return writeOoxml(*tokens);
}

// For a formula that moves from one cell to another: "A1+$B$2" moved by one row and one column
// becomes "B2+$B$2". The text is written anew from the tokens, so function names come out in
// capitals.
std::optional<std::string> shiftFormula(std::string_view ooxml, int64_t rows, int64_t columns) {
  auto tokens = scanOoxml(ooxml);
  if (!tokens) return std::nullopt;
  for (Token& t : *tokens) {
    if (t.kind != Token::kRef) continue;
    // One reference pushed off the sheet gives up the whole formula. The range test is needed
    // because the unused last end of a single cell has column 0 and row 0, which shiftEnd would
    // refuse even for a move of 0.
    if (!shiftEnd(t.ref.first, rows, columns) || (t.ref.range && !shiftEnd(t.ref.last, rows, columns))) return std::nullopt;
  }
  return writeOoxml(*tokens);
}

}  // namespace workbook
