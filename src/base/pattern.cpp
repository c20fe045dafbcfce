#include "base/pattern.h"

#include <optional>

namespace paths {

namespace {

// Decodes one UTF-8 character at the front of `s` (a single byte when the
// bytes are not UTF-8) and removes it.
char32_t takeChar(std::string_view& s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (n > static_cast<int>(s.size())) n = 1;
  char32_t cp = n == 1 ? c : c & (0x7f >> n);
  for (int i = 1; i < n; ++i) {
    unsigned char cc = static_cast<unsigned char>(s[i]);
    if ((cc & 0xc0) != 0x80) { n = 1; cp = c; break; }
    cp = (cp << 6) | (cc & 0x3f);
  }
  s.remove_prefix(static_cast<size_t>(n));
  return cp;
}

// One character of a class, "\" quoting allowed; nullopt when malformed.
std::optional<char32_t> classChar(std::string_view& p) {
  if (p.empty() || p[0] == '-' || p[0] == ']') return std::nullopt;
  if (p[0] == '\\') {
    p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
  }
  char32_t c = takeChar(p);
  if (p.empty()) return std::nullopt;
  return c;
}

enum class Outcome { Match, NoMatch, Malformed };

// Matches a "[...]" class (p after the "[") against c; advances p past "]".
Outcome matchClass(std::string_view& p, std::optional<char32_t> c) {
  bool negated = false;
  if (!p.empty() && p[0] == '^') {
    negated = true;
    p.remove_prefix(1);
  }
  bool hit = false;
  int ranges = 0;
  for (;;) {
    if (!p.empty() && p[0] == ']' && ranges > 0) {
      p.remove_prefix(1);
      break;
    }
    auto lo = classChar(p);
    if (!lo) return Outcome::Malformed;
    char32_t hi = *lo;
    if (p[0] == '-') {
      p.remove_prefix(1);
      auto h = classChar(p);
      if (!h) return Outcome::Malformed;
      hi = *h;
    }
    if (c && *lo <= *c && *c <= hi) hit = true;
    ++ranges;
  }
  return c && hit != negated ? Outcome::Match : Outcome::NoMatch;
}

// Checks that the rest of the pattern is well formed.
bool wellFormed(std::string_view p) {
  while (!p.empty()) {
    if (p[0] == '[') {
      p.remove_prefix(1);
      if (matchClass(p, std::nullopt) == Outcome::Malformed) return false;
    } else if (p[0] == '\\') {
      p.remove_prefix(1);
      if (p.empty()) return false;
      takeChar(p);
    } else {
      takeChar(p);
    }
  }
  return true;
}

// Matches one non-star element of the pattern at the front of `p` against the
// front of `s`, advancing both on a match. REQUIRES: the pattern is well formed.
bool matchOne(std::string_view& p, std::string_view& s) {
  if (s.empty() || s[0] == '/') return false;
  std::string_view pp = p, ss = s;
  char32_t c = takeChar(ss);
  if (pp[0] == '?') {
    pp.remove_prefix(1);
  } else if (pp[0] == '[') {
    pp.remove_prefix(1);
    if (matchClass(pp, c) != Outcome::Match) return false;
  } else {
    if (pp[0] == '\\') pp.remove_prefix(1);
    if (takeChar(pp) != c) return false;
  }
  p = pp;
  s = ss;
  return true;
}

// Matching with backtracking to the last star only, which is enough for
// these patterns and keeps the work linear in the pattern times the name.
Outcome match(std::string_view p, std::string_view s) {
  if (!wellFormed(p)) return Outcome::Malformed;
  std::string_view starP, starS;
  bool haveStar = false;
  for (;;) {
    if (!p.empty() && p[0] == '*') {
      while (!p.empty() && p[0] == '*') p.remove_prefix(1);
      starP = p;
      starS = s;
      haveStar = true;
      continue;
    }
    if (s.empty() && p.empty()) return Outcome::Match;
    if (!p.empty() && matchOne(p, s)) continue;
    // Let the last star take one more character, never a "/".
    if (!haveStar || starS.empty() || starS[0] == '/') return Outcome::NoMatch;
    takeChar(starS);
    p = starP;
    s = starS;
  }
}

}  // namespace

bool isWellFormedPattern(std::string_view pattern) { return wellFormed(pattern); }

bool matchPattern(std::string_view pattern, std::string_view name, bool* malformed) {
  Outcome o = wellFormed(pattern) ? match(pattern, name) : Outcome::Malformed;
  if (malformed) *malformed = o == Outcome::Malformed;
  return o == Outcome::Match;
}

}  // namespace paths
