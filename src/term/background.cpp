/*
 * Finds the terminal's background colour by writing a query to it and picking the answer out of
 * the bytes that come back. queryBackground gathers input in one buffer and works through it from
 * the front: ordinary bytes go to `rest`, a finished colour answer goes to parseBackgroundAnswer,
 * and an unfinished one stays for the next read. A colour, the device attributes or the deadline
 * ends the loop, and what is left in the buffer then joins `rest`.
 */
#include "term/background.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace term {
namespace {

// The colour request comes first, so from a terminal that answers in order, attributes arriving
// before a colour mean that no colour will follow.
constexpr std::string_view kQuery = "\x1b]11;?\x1b\\" "\x1b[c";
constexpr size_t kMaxAnswer = 256;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One part of 1 to 4 hex digits, scaled to 0..255.
std::optional<uint8_t> part(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  // The largest value of this many digits; half of it is added below to round to the nearest. The
  // single digit 8 gives (8 * 255 + 7) / 15 = 136.
  const unsigned max = (1u << (4 * s.size())) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

std::optional<Color> parseBackgroundAnswer(std::string_view a) {
  constexpr std::string_view kHead = "\x1b]11;";
  if (!a.starts_with(kHead)) return std::nullopt;
  a.remove_prefix(kHead.size());
  size_t parts = 3;
  if (a.starts_with("rgb:")) {
    a.remove_prefix(4);
  } else if (a.starts_with("rgba:")) {
    a.remove_prefix(5);
    parts = 4;
  } else {
    return std::nullopt;
  }
  // The fourth slot takes the last part of "rgba:", which must be valid but is then dropped.
  uint8_t rgb[4] = {};
  for (size_t i = 0; i < parts; ++i) {
    const size_t slash = a.find('/');
    // A missing slash must coincide with the last part, which refuses both too few parts and too
    // many.
    if ((slash == std::string_view::npos) != (i + 1 == parts)) return std::nullopt;
    std::optional<uint8_t> v = part(a.substr(0, slash));
    if (!v) return std::nullopt;
    rgb[i] = *v;
    a = slash == std::string_view::npos ? std::string_view() : a.substr(slash + 1);
  }
  return Color{rgb[0], rgb[1], rgb[2]};
}

std::optional<Color> queryBackground(int in, int out, std::chrono::milliseconds limit, std::string& rest) {
  using Clock = std::chrono::steady_clock;
  for (std::string_view q = kQuery; !q.empty();) {
    const ssize_t n = ::write(out, q.data(), q.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    q.remove_prefix(static_cast<size_t>(n));
  }
  const Clock::time_point deadline = Clock::now() + limit;
  std::string buf;
  std::optional<Color> answer;
  bool done = false;
  while (!done) {
    // Take out the whole answers at the front of what came; keep the rest.
    size_t i = 0;
    while (i < buf.size() && !done) {
      if (buf[i] != '\x1b') {
        rest.push_back(buf[i++]);
        continue;
      }
      if (i + 1 >= buf.size()) break;  // more to come
      if (buf[i + 1] == ']') {  // an OSC answer, ended by BEL or ESC backslash
        size_t end = i + 2;
        while (end < buf.size() && buf[end] != '\a' && !(buf[end] == '\x1b' && end + 1 < buf.size() && buf[end + 1] == '\\'))
          ++end;
        if (end >= buf.size() || (buf[end] == '\x1b' && end + 1 >= buf.size())) {
          // An unfinished answer stays in `buf` from its escape on; at kMaxAnswer bytes it is
          // given up as ordinary input, so it cannot grow without end.
          if (buf.size() - i >= kMaxAnswer) rest.append(buf, i, std::string::npos), i = buf.size();
          break;
        }
        if (std::optional<Color> c = parseBackgroundAnswer(std::string_view(buf).substr(i, end - i))) {
          answer = c;
          done = true;
        }
        i = end + (buf[end] == '\a' ? 1 : 2);
        continue;
      }
      if (buf[i + 1] == '[' && i + 2 < buf.size() && buf[i + 2] == '?') {  // the device attributes: ESC [ ? ... c
        size_t end = i + 3;
        while (end < buf.size() && ((buf[end] >= '0' && buf[end] <= '9') || buf[end] == ';')) ++end;
        if (end >= buf.size()) {
          if (buf.size() - i >= kMaxAnswer) rest.append(buf, i, std::string::npos), i = buf.size();
          break;
        }
        if (buf[end] == 'c') {
          done = true;
          i = end + 1;
          continue;
        }
      }
      rest.push_back(buf[i++]);
    }
    buf.erase(0, i);
    if (done) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{in, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    // The deadline is fixed, so an interrupted wait resumes with only the time that is left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char chunk[512];
    const ssize_t got = ::read(in, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    buf.append(chunk, static_cast<size_t>(got));
  }
  rest.append(buf);  // what came after the answer, or a piece cut off by the deadline
  return answer;
}

}  // namespace term
