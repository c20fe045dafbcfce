/*
 * Turns the token bytes of a BIFF cell formula back into formula text. The tokens are in postfix
 * order, so one pass over them drives a stack of text fragments: operands push text, while
 * operators and function calls replace their operands with the joined text. Array constants take
 * their values from a second byte span, read with its own cursor. Any token that can't be written
 * faithfully, runs past its bytes or finds too few operands ends the whole pass with nullopt, so a
 * caller gets a complete formula or none.
 */
#include "workbook/biff_formula.h"

#include "base/endian.h"
#include "text/utf8.h"
#include "workbook/formula.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace workbook {

namespace {

// The built-in functions by their BIFF number: the name, and the fixed
// count of arguments (-1 where a tFuncVar token gives the count).
struct BuiltIn {
  uint16_t id;
  const char* name;
  int8_t args;
};

// Ids have gaps (52 is followed by 56), and a formula that calls an id without an entry is refused
// as a whole. The count matters as much as the name: a tFunc token carries no count, so its entry
// needs a fixed one, and a fixed count is also enforced when the call arrives as tFuncVar.
constexpr BuiltIn kFunctions[] = {
    {0, "COUNT", -1}, {1, "IF", -1}, {2, "ISNA", 1}, {3, "ISERROR", 1}, {4, "SUM", -1}, {5, "AVERAGE", -1},
    {6, "MIN", -1}, {7, "MAX", -1}, {8, "ROW", -1}, {9, "COLUMN", -1}, {10, "NA", 0}, {11, "NPV", -1},
    {12, "STDEV", -1}, {13, "DOLLAR", -1}, {14, "FIXED", -1}, {15, "SIN", 1}, {16, "COS", 1}, {17, "TAN", 1},
    {18, "ATAN", 1}, {19, "PI", 0}, {20, "SQRT", 1}, {21, "EXP", 1}, {22, "LN", 1}, {23, "LOG10", 1},
    {24, "ABS", 1}, {25, "INT", 1}, {26, "SIGN", 1}, {27, "ROUND", 2}, {28, "LOOKUP", -1}, {29, "INDEX", -1},
    {30, "REPT", 2}, {31, "MID", 3}, {32, "LEN", 1}, {33, "VALUE", 1}, {34, "TRUE", 0}, {35, "FALSE", 0},
    {36, "AND", -1}, {37, "OR", -1}, {38, "NOT", 1}, {39, "MOD", 2}, {40, "DCOUNT", 3}, {41, "DSUM", 3},
    {42, "DAVERAGE", 3}, {43, "DMIN", 3}, {44, "DMAX", 3}, {45, "DSTDEV", 3}, {46, "VAR", -1}, {47, "DVAR", 3},
    {48, "TEXT", 2}, {49, "LINEST", -1}, {50, "TREND", -1}, {51, "LOGEST", -1}, {52, "GROWTH", -1},
    {56, "PV", -1}, {57, "FV", -1}, {58, "NPER", -1}, {59, "PMT", -1}, {60, "RATE", -1}, {61, "MIRR", 3},
    {62, "IRR", -1}, {63, "RAND", 0}, {64, "MATCH", -1}, {65, "DATE", 3}, {66, "TIME", 3}, {67, "DAY", 1},
    {68, "MONTH", 1}, {69, "YEAR", 1}, {70, "WEEKDAY", -1}, {71, "HOUR", 1}, {72, "MINUTE", 1}, {73, "SECOND", 1},
    {74, "NOW", 0}, {75, "AREAS", 1}, {76, "ROWS", 1}, {77, "COLUMNS", 1}, {78, "OFFSET", -1}, {82, "SEARCH", -1},
    {83, "TRANSPOSE", 1}, {86, "TYPE", 1}, {97, "ATAN2", 2}, {98, "ASIN", 1}, {99, "ACOS", 1}, {100, "CHOOSE", -1},
    {101, "HLOOKUP", -1}, {102, "VLOOKUP", -1}, {105, "ISREF", 1}, {109, "LOG", -1}, {111, "CHAR", 1},
    {112, "LOWER", 1}, {113, "UPPER", 1}, {114, "PROPER", 1}, {115, "LEFT", -1}, {116, "RIGHT", -1},
    {117, "EXACT", 2}, {118, "TRIM", 1}, {119, "REPLACE", 4}, {120, "SUBSTITUTE", -1}, {121, "CODE", 1},
    {124, "FIND", -1}, {125, "CELL", -1}, {126, "ISERR", 1}, {127, "ISTEXT", 1}, {128, "ISNUMBER", 1},
    {129, "ISBLANK", 1}, {130, "T", 1}, {131, "N", 1}, {140, "DATEVALUE", 1}, {141, "TIMEVALUE", 1},
    {142, "SLN", 3}, {143, "SYD", 4}, {144, "DDB", -1}, {148, "INDIRECT", -1}, {162, "CLEAN", 1},
    {163, "MDETERM", 1}, {164, "MINVERSE", 1}, {165, "MMULT", 2}, {167, "IPMT", -1}, {168, "PPMT", -1},
    {169, "COUNTA", -1}, {183, "PRODUCT", -1}, {184, "FACT", 1}, {189, "DPRODUCT", 3}, {190, "ISNONTEXT", 1},
    {193, "STDEVP", -1}, {194, "VARP", -1}, {195, "DSTDEVP", 3}, {196, "DVARP", 3}, {197, "TRUNC", -1},
    {198, "ISLOGICAL", 1}, {199, "DCOUNTA", 3}, {212, "ROUNDUP", 2}, {213, "ROUNDDOWN", 2}, {216, "RANK", -1},
    {219, "ADDRESS", -1}, {220, "DAYS360", -1}, {221, "TODAY", 0}, {222, "VDB", -1}, {227, "MEDIAN", -1},
    {228, "SUMPRODUCT", -1}, {229, "SINH", 1}, {230, "COSH", 1}, {231, "TANH", 1}, {232, "ASINH", 1},
    {233, "ACOSH", 1}, {234, "ATANH", 1}, {235, "DGET", 3}, {244, "INFO", 1}, {247, "DB", -1},
    {252, "FREQUENCY", 2}, {261, "ERROR.TYPE", 1}, {269, "AVEDEV", -1}, {270, "BETADIST", -1}, {271, "GAMMALN", 1},
    {272, "BETAINV", -1}, {273, "BINOMDIST", 4}, {274, "CHIDIST", 2}, {275, "CHIINV", 2}, {276, "COMBIN", 2},
    {277, "CONFIDENCE", 3}, {278, "CRITBINOM", 3}, {279, "EVEN", 1}, {280, "EXPONDIST", 3}, {281, "FDIST", 3},
    {282, "FINV", 3}, {283, "FISHER", 1}, {284, "FISHERINV", 1}, {285, "FLOOR", 2}, {286, "GAMMADIST", 4},
    {287, "GAMMAINV", 3}, {288, "CEILING", 2}, {289, "HYPGEOMDIST", 4}, {290, "LOGNORMDIST", 3}, {291, "LOGINV", 3},
    {292, "NEGBINOMDIST", 3}, {293, "NORMDIST", 4}, {294, "NORMSDIST", 1}, {295, "NORMINV", 3}, {296, "NORMSINV", 1},
    {297, "STANDARDIZE", 3}, {298, "ODD", 1}, {299, "PERMUT", 2}, {300, "POISSON", 3}, {301, "TDIST", 3},
    {302, "WEIBULL", 4}, {303, "SUMXMY2", 2}, {304, "SUMX2MY2", 2}, {305, "SUMX2PY2", 2}, {306, "CHITEST", 2},
    {307, "CORREL", 2}, {308, "COVAR", 2}, {309, "FORECAST", 3}, {310, "FTEST", 2}, {311, "INTERCEPT", 2},
    {312, "PEARSON", 2}, {313, "RSQ", 2}, {314, "STEYX", 2}, {315, "SLOPE", 2}, {316, "TTEST", 4},
    {317, "PROB", -1}, {318, "DEVSQ", -1}, {319, "GEOMEAN", -1}, {320, "HARMEAN", -1}, {321, "SUMSQ", -1},
    {322, "KURT", -1}, {323, "SKEW", -1}, {324, "ZTEST", -1}, {325, "LARGE", 2}, {326, "SMALL", 2},
    {327, "QUARTILE", 2}, {328, "PERCENTILE", 2}, {329, "PERCENTRANK", -1}, {330, "MODE", -1}, {331, "TRIMMEAN", 2},
    {332, "TINV", 2}, {336, "CONCATENATE", -1}, {337, "POWER", 2}, {342, "RADIANS", 1}, {343, "DEGREES", 1},
    {344, "SUBTOTAL", -1}, {345, "SUMIF", -1}, {346, "COUNTIF", 2}, {347, "COUNTBLANK", 1}, {350, "ISPMT", 4},
    {351, "DATEDIF", 3}, {354, "ROMAN", -1}, {358, "GETPIVOTDATA", -1}, {359, "HYPERLINK", -1},
    {361, "AVERAGEA", -1}, {362, "MAXA", -1}, {363, "MINA", -1}, {364, "STDEVPA", -1}, {365, "VARPA", -1},
    {366, "STDEVA", -1}, {367, "VARA", -1},
};

// A linear scan by id, so the table's order and gaps don't matter; null means the function has no
// entry.
const BuiltIn* builtIn(uint16_t id) {
  for (const BuiltIn& f : kFunctions)
    if (f.id == id) return &f;
  return nullptr;
}

// An unknown code gives an empty view, which callers test for before they write anything.
std::string_view errorName(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return {};
  }
}

// Gives the shortest decimal text that reads back as the same double, with a capital exponent
// sign: 1e20 becomes "1E+20". Infinity and NaN have no formula literal, so they give an empty
// string, which callers treat as failure.
std::string numberText(double d) {
  if (!std::isfinite(d)) return {};
  char buf[32];
  // to_chars writes no terminating zero, so r.ptr is what marks the end of the text. The shortest
  // form of a double fits easily in 32 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, r.ptr);
  for (char& c : out)
    if (c == 'e') c = 'E';
  return out;
}

// Bijective base 26: there is no zero digit, hence the + 1 at the start and the c - 1 at each
// step. Column 25 gives "Z"; column 26 starts with c = 27, writes "A", goes on with c = 1 and
// gives "AA"; column 255 gives "IV".
std::string columnLetters(uint32_t column) {  // from 0
  std::string letters;
  for (uint32_t c = column + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters;
}

// Reads the expression, each token checked against what is left of it.
class Decompiler {
 public:
  // The spans and the links are only referred to, not copied, so they must outlive the object.
  // Both cursors and the stack start empty or at zero and are used up by run(), so an object
  // serves for one formula.
  Decompiler(std::span<const uint8_t> tokens, std::span<const uint8_t> extra, uint32_t row, uint32_t column,
             const BiffLinks& links)
      : t_(tokens), extra_(extra), row_(row), column_(column), links_(links) {}

  std::optional<std::string> run() {
    while (at_ < t_.size()) {
      if (!step()) return std::nullopt;
      // A step changes no fragment but the top one, so checking the top after each step bounds
      // them all. Without it, nested operators and calls could keep growing the text.
      if (!stack_.empty() && stack_.back().size() > kMaxFormulaText) return std::nullopt;
    }
    // A well-formed expression leaves exactly one fragment. None means there was nothing to write,
    // and more than one means operands that no operator consumed.
    if (stack_.size() != 1) return std::nullopt;
    return std::move(stack_.back());
  }

 private:
  // The sheet size of this format. Both are powers of two, which lets cell() wrap coordinates with
  // a mask.
  static constexpr uint32_t kRows = 65536, kColumns = 256;

  // The subtraction can't wrap, because at_ moves forward only over bytes that were already
  // checked. Keep that order in new cases: has() first, then read, then advance.
  bool has(size_t n) const { return t_.size() - at_ >= n; }
  // Reads relative to at_ without a check of its own, so a has() that covers off + 2 bytes must
  // come first.
  uint16_t u16(size_t off) const { return endian::le16(t_.data() + at_ + off); }

  bool pop(std::string& out) {
    if (stack_.empty()) return false;
    out = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }
  // The right operand was pushed last, so it comes off first: 5, 3 and a minus give "5-3". No
  // parentheses are added for precedence, since the token stream has its own token for them
  // (0x15). A failed second pop loses the first operand, which is harmless because run() then
  // gives up.
  bool binary(std::string_view op) {
    std::string a, b;
    if (!pop(b) || !pop(a)) return false;
    stack_.push_back(a + std::string(op) + b);
    return true;
  }

  // A cell of a tRef or tRefN: the row and the column field with its flags.
  std::string cell(uint16_t rowField, uint16_t columnField, bool relativeOffsets) const {
    // The two top bits of the column field mark the row and the column as relative; a part that
    // isn't relative gets a "$". Row 0 with column field 0xC000 gives "A1", and with 0x0000 it
    // gives "$A$1".
    const bool rowRelative = columnField & 0x8000, columnRelative = columnField & 0x4000;
    int64_t r = rowField, c = columnField & 0xFF;
    if (relativeOffsets) {
      // Here a relative field is a signed distance from the formula's own cell, and the mask wraps
      // it round the sheet edge. From row 4, a field of 0xFFFF means -1 and gives row 3, written
      // as 4; from row 0 it gives 65535, written as 65536.
      if (rowRelative) r = (int64_t{row_} + static_cast<int16_t>(rowField)) & (kRows - 1);
      // The same for the column, but with a signed 8-bit distance, wrapping at 256: from column 0,
      // 0xFF gives column 255, "IV".
      if (columnRelative) c = (int64_t{column_} + static_cast<int8_t>(columnField & 0xFF)) & (kColumns - 1);
    }
    std::string out = columnRelative ? "" : "$";
    out += columnLetters(static_cast<uint32_t>(c));
    out += rowRelative ? "" : "$";
    out += std::to_string(r + 1);
    return out;
  }
  // An area; a whole column or row where it spans the sheet, as Excel writes it.
  std::string area(uint16_t r1, uint16_t r2, uint16_t c1, uint16_t c2, bool relativeOffsets) const {
    return cell(r1, c1, relativeOffsets) + ":" + cell(r2, c2, relativeOffsets);
  }

  // The sheet part of a 3-D reference ("Data!", "'My Sheet'!"), or nullopt.
  std::optional<std::string> sheetOf(uint16_t ixti) const {
    // The index goes through two tables, and each is bounds-checked because the numbers come
    // straight from the file.
    if (ixti >= links_.xti.size()) return std::nullopt;
    const BiffLinks::Xti& x = links_.xti[ixti];
    // Only references into this same workbook can be named from links_.sheets; a reference to
    // another book makes the formula fail.
    if (x.supbook >= links_.supbookIsSelf.size() || !links_.supbookIsSelf[x.supbook]) return std::nullopt;
    // A negative index stands for no usable sheet, and a span of several sheets isn't written, so
    // both are refused before the cast to size_t.
    if (x.firstSheet < 0 || x.firstSheet != x.lastSheet || static_cast<size_t>(x.firstSheet) >= links_.sheets.size()) return std::nullopt;
    return ooxmlSheetName(links_.sheets[static_cast<size_t>(x.firstSheet)]) + "!";
  }

  // A string of a tStr or of an array constant: `count` characters, Latin-1
  // or UTF-16 by `flags`, at `p` within `left` bytes; quoted with quotes doubled.
  static std::optional<std::string> quoted(const uint8_t* p, size_t left, size_t count, uint8_t flags, size_t& used) {
    const bool wide = flags & 1;
    const size_t bytes = wide ? count * 2 : count;
    // Checked before the first read. `used` is set only on success and is in bytes, not
    // characters, so the caller can move its cursor past the text.
    if (bytes > left) return std::nullopt;
    std::string out = "\"";
    for (size_t i = 0; i < count; ++i) {
      char32_t c = wide ? endian::le16(p + 2 * i) : p[i];
      // A high surrogate joins with the low one after it into a single character: 0xD83D and
      // 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The test on i + 1 keeps the look-ahead
      // inside the string.
      if (wide && c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
        const char32_t low = endian::le16(p + 2 * (i + 1));
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      // A surrogate without its partner can't be encoded in UTF-8, so it becomes the replacement
      // character.
      if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
      if (c == '"') out += '"';
      text::appendUtf8(out, c);
    }
    used = bytes;
    return out + "\"";
  }

  // An array constant from the extra data: columns - 1, rows - 1, the values.
  bool arrayConstant() {
    // extraAt_ persists between calls, so several arrays in one formula take their values in the
    // order of their tokens. It advances only past checked bytes, which keeps this subtraction
    // from wrapping.
    if (extra_.size() - extraAt_ < 3) return false;
    const uint8_t* p = extra_.data() + extraAt_;
    // The counts are stored less one: bytes 1, 1, 0 mean two columns and two rows, written in the
    // form {1,2;3,4}.
    const size_t columns = size_t{p[0]} + 1, rows = size_t{endian::le16(p + 1)} + 1;
    extraAt_ += 3;
    std::string out = "{";
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < columns; ++c) {
        if (extra_.size() - extraAt_ < 1) return false;
        const uint8_t* v = extra_.data() + extraAt_;
        // What remains after the type byte. The non-string kinds take 8 bytes after it whatever
        // their value needs, hence the steps of 9.
        const size_t left = extra_.size() - extraAt_ - 1;
        if (c > 0) out += ',';
        switch (v[0]) {
          // An empty value writes nothing, but its separators stay, so later values keep their
          // positions.
          case 0x00: if (left < 8) return false; extraAt_ += 9; break;
          case 0x01: {
            if (left < 8) return false;
            double d;
            std::memcpy(&d, v + 1, 8);
            const std::string n = numberText(d);
            if (n.empty()) return false;
            out += n;
            extraAt_ += 9;
            break;
          }
          case 0x02: {
            if (left < 3) return false;
            size_t used = 0;
            // The type byte, a 16-bit character count and the flags make a header of 4 bytes;
            // `left` already excludes the type byte, so 3 more come off.
            auto s = quoted(v + 4, left - 3, endian::le16(v + 1), v[3], used);
            if (!s) return false;
            out += *s;
            extraAt_ += 4 + used;
            break;
          }
          case 0x04: if (left < 8) return false; out += v[1] ? "TRUE" : "FALSE"; extraAt_ += 9; break;
          case 0x10: {
            if (left < 8 || errorName(v[1]).empty()) return false;
            out += errorName(v[1]);
            extraAt_ += 9;
            break;
          }
          default: return false;
        }
        // Checked for each value, not just at the end, because a small header can announce up to
        // 256 by 65536 values.
        if (out.size() > kMaxFormulaText) return false;
      }
      if (r + 1 < rows) out += ';';
    }
    stack_.push_back(out + "}");
    return true;
  }

  // Replaces the top `args` fragments with one call. They lie on the stack in argument order, so
  // they are joined from the deepest up: with "A1", "2", "3" on the stack and two arguments for
  // MAX, the result is "A1", "MAX(2,3)".
  bool function(uint16_t id, int args) {
    const BuiltIn* f = builtIn(id);
    // Besides an unknown id or a wrong count, this refuses a call that asks for more operands than
    // the stack holds. That keeps the index and resize arithmetic below from wrapping.
    if (!f || (f->args >= 0 && args != f->args) || args < 0 || static_cast<size_t>(args) > stack_.size()) return false;
    std::string call = std::string(f->name) + "(";
    for (size_t i = stack_.size() - static_cast<size_t>(args); i < stack_.size(); ++i) {
      if (i > stack_.size() - static_cast<size_t>(args)) call += ',';
      call += stack_[i];
    }
    stack_.resize(stack_.size() - static_cast<size_t>(args));
    stack_.push_back(call + ")");
    return true;
  }

  // Handles one token and its operand bytes. On false the stack and cursor may be half changed,
  // which is fine because run() stops at once.
  bool step() {
    const uint8_t ptg = t_[at_];
    // Tokens from 0x20 up exist in several operand classes that differ in bits 5 and 6. The class
    // doesn't affect the text, so it is folded away: 0x44 and 0x64 are both handled as 0x24.
    const uint8_t base = ptg >= 0x20 ? static_cast<uint8_t>((ptg & 0x1F) | 0x20) : ptg;
    ++at_;
    switch (base) {
      case 0x03: return binary("+");
      case 0x04: return binary("-");
      case 0x05: return binary("*");
      case 0x06: return binary("/");
      case 0x07: return binary("^");
      case 0x08: return binary("&");
      case 0x09: return binary("<");
      case 0x0A: return binary("<=");
      case 0x0B: return binary("=");
      case 0x0C: return binary(">=");
      case 0x0D: return binary(">");
      case 0x0E: return binary("<>");
      // A space is the intersection operator; the comma and colon below it are union and range.
      case 0x0F: return binary(" ");
      case 0x10: return binary(",");
      case 0x11: return binary(":");
      case 0x12:
      case 0x13:
      case 0x14:
      case 0x15: {
        std::string a;
        if (!pop(a)) return false;
        // The parentheses are a token of their own and wrap the top fragment: 1, 2, plus, 0x15, 3,
        // times gives "(1+2)*3".
        stack_.push_back(base == 0x12 ? "+" + a : base == 0x13 ? "-" + a : base == 0x14 ? a + "%" : "(" + a + ")");
        return true;
      }
      // An omitted argument still counts as one, so an empty fragment holds its place and a call
      // comes out as "IF(A1,,2)".
      case 0x16: stack_.emplace_back(); return true;
      case 0x17: {  // tStr
        if (!has(2)) return false;
        size_t used = 0;
        // One byte of character count and one of flags come before the text, which is why at_ then
        // moves by 2 + used.
        auto s = quoted(t_.data() + at_ + 2, t_.size() - at_ - 2, t_[at_], t_[at_ + 1], used);
        if (!s) return false;
        at_ += 2 + used;
        stack_.push_back(std::move(*s));
        return true;
      }
      case 0x19: {  // tAttr
        if (!has(3)) return false;
        const uint8_t kind = t_[at_];
        const uint16_t data = u16(1);
        at_ += 3;
        if (kind & 0x04) {  // tAttrChoose: its jump table
          // The table has one 16-bit entry more than the number given, so a value of 3 skips 8
          // bytes. Only the table is skipped: the tokens of the choices follow and must still be
          // read as arguments.
          const size_t skip = (size_t{data} + 1) * 2;
          if (!has(skip)) return false;
          at_ += skip;
          return true;
        }
        // This form of SUM has no function token of its own, so the call is written here under id
        // 4.
        if (kind & 0x10) return function(4, 1);  // SUM of one argument
        // Jump distances only serve evaluation. The text needs every branch, so they are read past
        // and not followed.
        return true;  // volatile, if, skip, spaces: nothing to write
      }
      case 0x1C: {
        if (!has(1) || errorName(t_[at_]).empty()) return false;
        stack_.emplace_back(errorName(t_[at_++]));
        return true;
      }
      case 0x1D:
        if (!has(1)) return false;
        stack_.emplace_back(t_[at_++] ? "TRUE" : "FALSE");
        return true;
      case 0x1E:
        if (!has(2)) return false;
        stack_.push_back(std::to_string(u16(0)));
        at_ += 2;
        return true;
      case 0x1F: {
        if (!has(8)) return false;
        double d;
        // Copied bytewise because the value may lie at any offset and a direct load could be
        // misaligned.
        std::memcpy(&d, t_.data() + at_, 8);
        at_ += 8;
        std::string n = numberText(d);
        if (n.empty()) return false;
        stack_.push_back(std::move(n));
        return true;
      }
      case 0x20:  // tArray: the values follow the tokens
        if (!has(7)) return false;
        // These 7 bytes only hold the place of the array; its size and values come from extra_.
        at_ += 7;
        return arrayConstant();
      case 0x21: {  // tFunc
        if (!has(2)) return false;
        const BuiltIn* f = builtIn(u16(0));
        at_ += 2;
        // The token has no argument count, so a function listed with -1 can't be written from it
        // and is refused.
        return f && f->args >= 0 && function(f->id, f->args);
      }
      case 0x22: {  // tFuncVar
        if (!has(3)) return false;
        // The top bit of the count and that of the id are flags, not part of the numbers, so they
        // are masked off before the lookup.
        const int args = t_[at_] & 0x7F;
        const uint16_t id = u16(1) & 0x7FFF;
        at_ += 3;
        return function(id, args);
      }
      case 0x24:  // tRef
        if (!has(4)) return false;
        stack_.push_back(cell(u16(0), u16(2), false));
        at_ += 4;
        return true;
      case 0x25:  // tArea
        if (!has(8)) return false;
        stack_.push_back(area(u16(0), u16(2), u16(4), u16(6), false));
        at_ += 8;
        return true;
      case 0x26:  // tMemArea, tMemErr: the subexpression that follows stands
      case 0x27:
        if (!has(6)) return false;
        at_ += 6;
        return true;
      case 0x28:
      case 0x29:
        if (!has(2)) return false;
        at_ += 2;
        return true;
      case 0x2A:
        if (!has(4)) return false;
        at_ += 4;
        // The stored position no longer refers to anything, so its bytes are skipped unread and
        // the error text stands as the operand.
        stack_.emplace_back("#REF!");
        return true;
      case 0x2B:
        if (!has(8)) return false;
        at_ += 8;
        stack_.emplace_back("#REF!");
        return true;
      case 0x2C:  // tRefN
        if (!has(4)) return false;
        stack_.push_back(cell(u16(0), u16(2), true));
        at_ += 4;
        return true;
      case 0x2D:  // tAreaN
        if (!has(8)) return false;
        stack_.push_back(area(u16(0), u16(2), u16(4), u16(6), true));
        at_ += 8;
        return true;
      case 0x3A: {  // tRef3d
        if (!has(6)) return false;
        auto sheet = sheetOf(u16(0));
        if (!sheet) return false;
        // Offsets shift by 2 against tRef because the sheet index comes first.
        stack_.push_back(*sheet + cell(u16(2), u16(4), false));
        at_ += 6;
        return true;
      }
      case 0x3B: {  // tArea3d
        if (!has(10)) return false;
        auto sheet = sheetOf(u16(0));
        if (!sheet) return false;
        // The sheet name goes once in front of the whole area, as in "Data!$A$1:$B$2", and not
        // before each corner.
        stack_.push_back(*sheet + area(u16(2), u16(4), u16(6), u16(8), false));
        at_ += 10;
        return true;
      }
      case 0x3C:
        if (!has(6)) return false;
        at_ += 6;
        stack_.emplace_back("#REF!");
        return true;
      case 0x3D:
        if (!has(10)) return false;
        at_ += 10;
        stack_.emplace_back("#REF!");
        return true;
      default:
        // Refusing here is required, not just cautious: the length of an unknown token isn't
        // known, so the tokens after it couldn't be found.
        return false;  // tExp, tTbl, names, external names and anything unknown
    }
  }

  std::span<const uint8_t> t_, extra_;
  uint32_t row_, column_;
  const BiffLinks& links_;
  size_t at_ = 0, extraAt_ = 0;
  std::vector<std::string> stack_;
};

}  // namespace

// `row` and `column` count from 0 and give the cell that relative offsets start from; they matter
// only for tRefN and tAreaN tokens. Empty or overlong token data is turned down before any
// parsing.
std::optional<std::string> decompileBiffFormula(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                                                uint32_t row, uint32_t column, const BiffLinks& links) {
  if (tokens.empty() || tokens.size() > kMaxFormulaText) return std::nullopt;
  return Decompiler(tokens, extra, row, column, links).run();
}

}  // namespace workbook
