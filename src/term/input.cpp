#include "term/input.h"

#include "text/utf8.h"

#include <algorithm>

namespace term {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr size_t kMaxPaste = 1 << 20;
constexpr size_t kMaxCommand = 4096;

// The name of a control byte or 0x7f.
std::string controlName(unsigned char c) {
  switch (c) {
    case 0x00: return "ctrl+@";
    case 0x08: return "backspace";
    case 0x09: return "tab";
    case 0x0d: return "enter";
    case 0x1b: return "esc";
    case 0x1c: return "ctrl+\\";
    case 0x1d: return "ctrl+]";
    case 0x1e: return "ctrl+^";
    case 0x1f: return "ctrl+_";
    case 0x7f: return "backspace";
    // Only 0x01 to 0x1a are left here: 0x03 gives 'a' + 3 - 1, "ctrl+c".
    default: return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

// The name of a CSI sequence's final byte with its parameters, or "".
std::string csiName(std::string_view params, char final) {
  // A modifier parameter ("1;3A"): 2 shift, 3 alt, 5 ctrl, and sums of them.
  std::string prefix;
  std::string_view first = params;
  size_t semi = params.find(';');
  if (semi != std::string_view::npos) {
    first = params.substr(0, semi);
    int mod = 0;
    for (char c : params.substr(semi + 1)) {
      if (c < '0' || c > '9') break;
      mod = mod * 10 + (c - '0');
      // Stops a long run of digits from overflowing mod.
      if (mod > 1000) break;
    }
    // The parameter is one more than the sum of the modifier bits. "1;6A" gives 5, which is 4 + 1,
    // so "ctrl+shift+up". Without digits bits is -1, which the test below keeps out.
    int bits = mod - 1;
    if (bits > 0) {
      if (bits & 4) prefix += "ctrl+";
      if (bits & 2) prefix += "alt+";
      if (bits & 1) prefix += "shift+";
    }
  }
  std::string name;
  switch (final) {
    case 'A': name = "up"; break;
    case 'B': name = "down"; break;
    case 'C': name = "right"; break;
    case 'D': name = "left"; break;
    case 'H': name = "home"; break;
    case 'F': name = "end"; break;
    // The name already says shift; with the prefix, "1;2Z" would read "shift+shift+tab".
    case 'Z': name = "shift+tab"; prefix.clear(); break;
    case '~':
      if (first == "2") name = "insert";
      else if (first == "3") name = "delete";
      else if (first == "1" || first == "7") name = "home";
      else if (first == "4" || first == "8") name = "end";
      else if (first == "5") name = "pgup";
      else if (first == "6") name = "pgdown";
      break;
    default: break;
  }
  // An unknown key stays empty even with modifiers, because decodeOne drops only empty names.
  return name.empty() ? name : prefix + name;
}

// Names the letter after ESC O, the form terminals use for F1 to F4 and for arrow keys in
// application mode.
std::string ss3Name(char c) {
  switch (c) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    default: return "";
  }
}

// Length of a complete UTF-8 character at the start of s: 0 when more bytes
// are needed, -1 for a byte that cannot start or continue one.
int utf8Length(std::string_view s) {
  // s must not be empty.
  unsigned char c = static_cast<unsigned char>(s[0]);
  const int need = static_cast<int>(text::utf8LeadLength(c));
  if (need == 0) return -1;
  if (s.size() < static_cast<size_t>(need)) {
    // Checks the bytes at hand early: 0xE2 followed by 'a' is refused at once instead of waiting
    // for a third byte.
    for (size_t i = 1; i < s.size(); ++i)
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return -1;
    return 0;
  }
  char32_t cp = 0;
  return text::utf8SequenceLength(s.substr(0, static_cast<size_t>(need)), &cp) == static_cast<size_t>(need) ? need : -1;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes, std::vector<std::string>& keys) {
  pending_.append(bytes);
  size_t used = 0;
  while (used < pending_.size()) {
    size_t n = decodeOne(std::string_view(pending_).substr(used), keys, false);
    if (n == 0) break;
    used += n;
  }
  pending_.erase(0, used);
}

void InputDecoder::flush(std::vector<std::string>& keys) {
  size_t used = 0;
  // An unfinished paste is left alone, since its end marker may still arrive in a later feed.
  while (used < pending_.size() && !inPaste_) {
    size_t n = decodeOne(std::string_view(pending_).substr(used), keys, true);
    used += n > 0 ? n : 1;
  }
  pending_.erase(0, std::min(used, pending_.size()));
}

size_t InputDecoder::decodeOne(std::string_view s, std::vector<std::string>& keys, bool force) {
  if (inPaste_) {
    size_t end = s.find(kPasteEnd);
    if (end == std::string_view::npos) {
      // Keep a tail that could be the start of the end marker.
      size_t keep = std::min(s.size(), kPasteEnd.size() - 1);
      size_t take = s.size() - keep;
      if (paste_.size() < kMaxPaste) paste_.append(s.substr(0, std::min(take, kMaxPaste - paste_.size())));
      return take;
    }
    if (paste_.size() < kMaxPaste) paste_.append(s.substr(0, std::min(end, kMaxPaste - paste_.size())));
    keys.push_back("[" + paste_ + "]");
    paste_.clear();
    inPaste_ = false;
    return end + kPasteEnd.size();
  }

  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == 0x1b) {
    if (s.size() == 1) {
      if (!force) return 0;
      keys.push_back("esc");
      return 1;
    }
    char kind = s[1];
    if (kind == '[') {
      size_t j = 2;
      while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x3f) ++j;
      while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x2f) ++j;
      if (j >= s.size()) {
        if (!force) return 0;
        keys.push_back("alt+[");
        return 2;
      }
      unsigned char final = static_cast<unsigned char>(s[j]);
      if (final < 0x40 || final > 0x7e) {  // not a sequence after all
        keys.push_back("alt+[");
        return 2;
      }
      std::string_view params = s.substr(2, j - 2);
      if (final == '~' && params == "200") {
        inPaste_ = true;
        paste_.clear();
        return j + 1;
      }
      std::string name = csiName(params, static_cast<char>(final));
      if (!name.empty()) keys.push_back(std::move(name));
      return j + 1;  // unknown sequences are dropped whole
    }
    if (kind == ']') {
      // An operating-system command (a late answer to the background query):
      // dropped whole, up to its BEL or ESC backslash.
      for (size_t j = 2; j < s.size(); ++j) {
        if (s[j] == '\a') return j + 1;
        if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2;
      }
      if (!force && s.size() < kMaxCommand) return 0;
      if (s.size() == 2) {
        keys.push_back("alt+]");
        return 2;
      }
      return s.size();  // cut short or too long: dropped
    }
    if (kind == 'O') {
      if (s.size() == 2) {
        if (!force) return 0;
        keys.push_back("alt+O");
        return 2;
      }
      std::string name = ss3Name(s[2]);
      if (!name.empty()) keys.push_back(std::move(name));
      return 3;
    }
    // Escape before another key: that key with Alt. Two escapes: the first stands alone.
    if (static_cast<unsigned char>(s[1]) == 0x1b) {
      keys.push_back("esc");
      return 1;
    }
    std::vector<std::string> inner;
    size_t n = decodeOne(s.substr(1), inner, force);
    if (n == 0) {
      if (!force) return 0;
      keys.push_back("esc");
      return 1;
    }
    for (std::string& k : inner) keys.push_back("alt+" + k);
    return 1 + n;
  }
  if (c < 0x20 || c == 0x7f) {
    keys.push_back(controlName(c));
    return 1;
  }
  int len = utf8Length(s);
  if (len == 0) {
    if (!force) return 0;
    return s.size();  // a cut-off character is dropped
  }
  if (len < 0) return 1;  // a stray byte is dropped
  keys.emplace_back(s.substr(0, static_cast<size_t>(len)));
  return static_cast<size_t>(len);
}

}  // namespace term
