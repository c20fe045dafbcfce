/*
 * Turns raw bytes of unknown encoding into UTF-8. A byte-order mark is looked at first: when one
 * is found, it alone decides the decoding, and the rest is converted here by hand. Without a mark,
 * plain text passes through unchanged, while HTML is searched for a declared charset, which goes
 * through iconv unless it is UTF-8 or ASCII. Bad input never fails the call: it becomes U+FFFD or
 * is passed on as it is.
 */
#include "converter/document/text_decoding.h"

#include "text/utf8.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace converter {

namespace {

enum class Unit { Utf16LE, Utf16BE, Utf32LE, Utf32BE };

// The caller must ensure that a whole unit is left at i, as nothing is checked here. The cast
// through unsigned char keeps bytes from 0x80 up from being sign-extended.
uint32_t unitAt(std::string_view b, size_t i, Unit unit) {
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i + k])); };
  switch (unit) {
    case Unit::Utf16LE: return at(0) | at(1) << 8;
    case Unit::Utf16BE: return at(0) << 8 | at(1);
    case Unit::Utf32LE: return at(0) | at(1) << 8 | at(2) << 16 | at(3) << 24;
    case Unit::Utf32BE: return at(0) << 24 | at(1) << 16 | at(2) << 8 | at(3);
  }
  return 0;
}

std::string fromUnits(std::string_view b, Unit unit) {
  const size_t width = unit == Unit::Utf16LE || unit == Unit::Utf16BE ? 2 : 4;
  std::string out;
  out.reserve(b.size() / width * 3 / 2 + 4);
  size_t i = 0;
  for (; i + width <= b.size(); i += width) {
    uint32_t c = unitAt(b, i, unit);
    // A high surrogate is joined only to a low one that is wholly present. D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600. Otherwise the next unit is left to be read on its own.
    if (width == 2 && c >= 0xD800 && c < 0xDC00 && i + 4 <= b.size()) {
      const uint32_t low = unitAt(b, i + 2, unit);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // Surrogates still here had no partner; UTF-32 input is never paired, so its surrogates all
    // end here.
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
    text::appendUtf8(out, static_cast<char32_t>(c));
  }
  // One U+FFFD stands for the whole remainder, be it one byte or three.
  if (i < b.size()) text::appendUtf8(out, 0xFFFD);
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The text after a byte-order mark, converted; false when there is none.
bool decodeMarked(std::string_view bytes, std::string& out) {
  using namespace std::string_view_literals;
  // The UTF-32LE mark has to be tested before the UTF-16LE one, since FF FE 00 00 begins with FF
  // FE. The sv suffix keeps the zero bytes inside the marks, where a C string would end.
  if (startsWith(bytes, "\xEF\xBB\xBF"sv)) {
    out.assign(bytes.substr(3));
  } else if (startsWith(bytes, "\xFF\xFE\0\0"sv)) {
    out = fromUnits(bytes.substr(4), Unit::Utf32LE);
  } else if (startsWith(bytes, "\0\0\xFE\xFF"sv)) {
    out = fromUnits(bytes.substr(4), Unit::Utf32BE);
  } else if (startsWith(bytes, "\xFF\xFE"sv)) {
    out = fromUnits(bytes.substr(2), Unit::Utf16LE);
  } else if (startsWith(bytes, "\xFE\xFF"sv)) {
    out = fromUnits(bytes.substr(2), Unit::Utf16BE);
  } else {
    return false;
  }
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isUtf8Name(std::string_view name) { return name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8"; }

// Through iconv from `charset`; false when iconv does not know it.
bool convertCharset(std::string_view bytes, const std::string& charset, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  out.reserve(bytes.size() + bytes.size() / 2);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
    // Output is kept before the result is examined, because iconv may have converted a good
    // stretch before it stopped.
    out.append(buffer, static_cast<size_t>(to - buffer));
    if (r == static_cast<size_t>(-1)) {
      // Only the buffer is full: iconv has advanced the input, so the next round continues with an
      // empty buffer.
      if (errno == E2BIG) continue;
      // A byte that does not decode (or a sequence cut off at the end).
      text::appendUtf8(out, 0xFFFD);
      ++in;
      --inLeft;
      // Returns the converter to its initial state, so that the skipped byte does not affect what
      // follows.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return true;
}

}  // namespace

std::string decodeText(std::string_view bytes) {
  std::string out;
  if (decodeMarked(bytes, out)) return out;
  return std::string(bytes);
}

std::string declaredCharset(std::string_view html) {
  // A lower-cased copy, so that tags and names match in any case. The views below point into it,
  // hence the result is returned as a new string.
  std::string head(html.substr(0, 1024));
  for (char& c : head) c = lower(c);
  for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
    const size_t end = head.find('>', at);
    const std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t key = tag.find("charset");
    if (key == std::string_view::npos) continue;
    size_t i = key + 7;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
    // The word without "=" is no declaration, as in content="charset"; the search moves to the
    // next <meta.
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '"' || tag[i] == '\'')) ++i;
    size_t stop = i;
    // As "/" ends the name, it cannot carry an iconv suffix such as //TRANSLIT.
    while (stop < tag.size() && tag[stop] != '"' && tag[stop] != '\'' && tag[stop] != ';' && tag[stop] != ' ' &&
           tag[stop] != '/' && tag[stop] != '\t' && tag[stop] != '\n' && tag[stop] != '\r') {
      ++stop;
    }
    if (stop > i) return std::string(tag.substr(i, stop - i));
  }
  return {};
}

std::string decodeHTML(std::string_view bytes) {
  std::string out;
  if (decodeMarked(bytes, out)) return out;
  const std::string charset = declaredCharset(bytes);
  // These bytes are not validated.
  if (charset.empty() || isUtf8Name(charset) || charset == "us-ascii" || charset == "ascii") return std::string(bytes);
  // Browsers read a page labelled ISO-8859-1 or ASCII as Windows-1252.
  const std::string name = charset == "iso-8859-1" || charset == "latin1" ? "windows-1252" : charset;
  // Only the encoding changes: the <meta> in the result still names the old charset.
  if (convertCharset(bytes, name, out)) return out;
  return std::string(bytes);
}

}  // namespace converter
