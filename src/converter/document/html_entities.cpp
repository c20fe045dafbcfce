/*
 * Decodes HTML character references in a single pass over the text. decodeReferences looks for
 * each "&" and lets readReference parse what follows: numbers are computed in place, names go
 * through namedReference to a table sorted on first use. Whatever is not decoded is copied
 * unchanged, in stretches between references.
 */
#include "converter/document/html_entities.h"

#include "converter/document/cp1252.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>

namespace converter {

namespace {

struct Entity {
  std::string_view name;
  char32_t code;
};

// HTML 4's Latin-1 references, U+00A0 to U+00FF in order.
constexpr std::string_view kLatin1[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// The rest of HTML 4 (special characters, symbols, Greek) and "apos".
constexpr Entity kOthers[] = {
    {"quot", 34},       {"amp", 38},       {"apos", 39},      {"lt", 60},         {"gt", 62},
    {"OElig", 338},     {"oelig", 339},    {"Scaron", 352},   {"scaron", 353},    {"Yuml", 376},
    {"fnof", 402},      {"circ", 710},     {"tilde", 732},    {"Alpha", 913},     {"Beta", 914},
    {"Gamma", 915},     {"Delta", 916},    {"Epsilon", 917},  {"Zeta", 918},      {"Eta", 919},
    {"Theta", 920},     {"Iota", 921},     {"Kappa", 922},    {"Lambda", 923},    {"Mu", 924},
    {"Nu", 925},        {"Xi", 926},       {"Omicron", 927},  {"Pi", 928},        {"Rho", 929},
    {"Sigma", 931},     {"Tau", 932},      {"Upsilon", 933},  {"Phi", 934},       {"Chi", 935},
    {"Psi", 936},       {"Omega", 937},    {"alpha", 945},    {"beta", 946},      {"gamma", 947},
    {"delta", 948},     {"epsilon", 949},  {"zeta", 950},     {"eta", 951},       {"theta", 952},
    {"iota", 953},      {"kappa", 954},    {"lambda", 955},   {"mu", 956},        {"nu", 957},
    {"xi", 958},        {"omicron", 959},  {"pi", 960},       {"rho", 961},       {"sigmaf", 962},
    {"sigma", 963},     {"tau", 964},      {"upsilon", 965},  {"phi", 966},       {"chi", 967},
    {"psi", 968},       {"omega", 969},    {"thetasym", 977}, {"upsih", 978},     {"piv", 982},
    {"ensp", 8194},     {"emsp", 8195},    {"thinsp", 8201},  {"zwnj", 8204},     {"zwj", 8205},
    {"lrm", 8206},      {"rlm", 8207},     {"ndash", 8211},   {"mdash", 8212},    {"lsquo", 8216},
    {"rsquo", 8217},    {"sbquo", 8218},   {"ldquo", 8220},   {"rdquo", 8221},    {"bdquo", 8222},
    {"dagger", 8224},   {"Dagger", 8225},  {"bull", 8226},    {"hellip", 8230},   {"permil", 8240},
    {"prime", 8242},    {"Prime", 8243},   {"lsaquo", 8249},  {"rsaquo", 8250},   {"oline", 8254},
    {"frasl", 8260},    {"euro", 8364},    {"image", 8465},   {"weierp", 8472},   {"real", 8476},
    {"trade", 8482},    {"alefsym", 8501}, {"larr", 8592},    {"uarr", 8593},     {"rarr", 8594},
    {"darr", 8595},     {"harr", 8596},    {"crarr", 8629},   {"lArr", 8656},     {"uArr", 8657},
    {"rArr", 8658},     {"dArr", 8659},    {"hArr", 8660},    {"forall", 8704},   {"part", 8706},
    {"exist", 8707},    {"empty", 8709},   {"nabla", 8711},   {"isin", 8712},     {"notin", 8713},
    {"ni", 8715},       {"prod", 8719},    {"sum", 8721},     {"minus", 8722},    {"lowast", 8727},
    {"radic", 8730},    {"prop", 8733},    {"infin", 8734},   {"ang", 8736},      {"and", 8743},
    {"or", 8744},       {"cap", 8745},     {"cup", 8746},     {"int", 8747},      {"there4", 8756},
    {"sim", 8764},      {"cong", 8773},    {"asymp", 8776},   {"ne", 8800},       {"equiv", 8801},
    {"le", 8804},       {"ge", 8805},      {"sub", 8834},     {"sup", 8835},      {"nsub", 8836},
    {"sube", 8838},     {"supe", 8839},    {"oplus", 8853},   {"otimes", 8855},   {"perp", 8869},
    {"sdot", 8901},     {"lceil", 8968},   {"rceil", 8969},   {"lfloor", 8970},   {"rfloor", 8971},
    {"lang", 9001},     {"rang", 9002},    {"loz", 9674},     {"spades", 9824},   {"clubs", 9827},
    {"hearts", 9829},   {"diams", 9830},
};

// Every name, sorted for binary search.
using Table = std::array<Entity, std::size(kLatin1) + std::size(kOthers)>;
// Joins both lists into one array, once, on the first call; C++ makes the initialisation of the
// local static thread-safe. The position in the Latin-1 list is the code: "eacute" has index 73,
// and 0xA0 + 73 is 0xE9, so no entry there may be moved or dropped.
const Table& sortedEntities() {
  static const Table table = [] {
    Table t{};
    size_t n = 0;
    for (size_t i = 0; i < std::size(kLatin1); ++i) t[n++] = {kLatin1[i], static_cast<char32_t>(0xA0 + i)};
    for (const Entity& e : kOthers) t[n++] = e;
    // Plain byte order, in which "Alpha" and "alpha" are different names. namedReference must
    // compare in the same way, or its binary search would miss entries.
    std::sort(t.begin(), t.end(), [](const Entity& a, const Entity& b) { return a.name < b.name; });
    return t;
  }();
  return table;
}

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns -1 for anything but a hexadecimal digit, which ends the digit loop in readReference.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the reference at text[i] == '&'; on success sets the character and the
// length of the reference.
bool readReference(std::string_view text, size_t i, char32_t& code, size_t& length) {
  size_t k = i + 1;
  if (k < text.size() && text[k] == '#') {
    ++k;
    const bool hex = k < text.size() && (text[k] == 'x' || text[k] == 'X');
    if (hex) ++k;
    const size_t digits = k;
    uint64_t value = 0;
    for (; k < text.size(); ++k) {
      const int d = hex ? hexValue(text[k]) : (text[k] >= '0' && text[k] <= '9' ? text[k] - '0' : -1);
      if (d < 0) break;
      // Capping at 0x110000, one past the last code point, keeps a long row of digits from
      // overflowing. A capped value stays capped, since multiplying it by 10 or 16 only exceeds
      // the limit again. For "&#xE9;" the steps are 14, then 14 * 16 + 9 = 233.
      value = std::min<uint64_t>(value * (hex ? 16 : 10) + static_cast<uint64_t>(d), 0x110000);
    }
    // No digit was read, as in "&#;" or "&#x;", so the text is no reference.
    if (k == digits) return false;
    if (k < text.size() && text[k] == ';') ++k;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      code = 0xFFFD;
    } else if (value >= 0x80 && value <= 0x9F) {
      code = cp1252ToUnicode(static_cast<uint8_t>(value));
    } else {
      code = static_cast<char32_t>(value);
    }
    // The length covers everything from the "&" to the optional ";": 6 for "&#233;" and 5 for
    // "&#233" followed by a space.
    length = k - i;
    return true;
  }
  while (k < text.size() && isAsciiAlnum(text[k]) && k - i <= 10) ++k;
  // The loop above stops after ten letters or digits, so a long word behind a stray "&" costs
  // little. The longest name in the table, "thetasym", has eight. An empty name, "&;", is refused
  // here as well.
  if (k >= text.size() || text[k] != ';' || k == i + 1) return false;
  code = namedReference(text.substr(i + 1, k - i - 1));
  if (code == 0) return false;
  length = k + 1 - i;
  return true;
}

}  // namespace

// The lookup is exact and case-sensitive. 0 can mean "not found" because no entry has that code.
char32_t namedReference(std::string_view name) {
  const Table& table = sortedEntities();
  auto it = std::lower_bound(table.begin(), table.end(), name, [](const Entity& e, std::string_view n) { return e.name < n; });
  return it != table.end() && it->name == name ? it->code : 0;
}

std::string decodeReferences(std::string_view text, bool keepMarkup) {
  std::string out;
  // One reservation is enough, as no reference is shorter than the UTF-8 it gives: even "&#0" has
  // three bytes, the size of U+FFFD.
  out.reserve(text.size());
  // Start of the input not yet copied to out. It moves only when a reference is decoded, so
  // refused ones are copied along with the text around them.
  size_t done = 0;
  for (size_t i = text.find('&'); i != std::string_view::npos; i = text.find('&', i)) {
    char32_t code = 0;
    size_t length = 0;
    // The test is on the decoded character, so with keepMarkup "&#60;" stays as written just as
    // "&lt;" does.
    if (!readReference(text, i, code, length) || (keepMarkup && (code == '<' || code == '>' || code == '&'))) {
      // Steps over the "&" alone, so that in "&&amp;" the second one is still tried.
      ++i;
      continue;
    }
    out.append(text.substr(done, i - done));
    text::appendUtf8(out, code);
    // The search goes on behind the reference and never rereads decoded output: "&amp;lt;" becomes
    // "&lt;", not "<".
    i += length;
    done = i;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace converter
