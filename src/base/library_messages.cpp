/*
 * Replaces the process's stderr once with a stream whose write callback checks a thread-local
 * pointer: when it is set, bytes go into that string, otherwise to descriptor 2. Each collecting
 * scope saves the previous pointer and restores it, so scopes must end in reverse order on the
 * thread that opened them. Tags are stripped only when the text is asked for.
 */
#include "base/library_messages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

namespace console {

namespace {

constexpr size_t kMaxCollected = 64 * 1024;

thread_local std::string* t_collecting = nullptr;

ssize_t routedWrite(void*, const char* data, size_t size) {
  if (std::string* into = t_collecting) {
    // The inner min keeps the subtraction from wrapping. With 65530 bytes held, a 10-byte write
    // keeps 6 but reports 10, so the stream sees no error.
    into->append(data, std::min(size, kMaxCollected - std::min(kMaxCollected, into->size())));
    return static_cast<ssize_t>(size);
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

std::FILE* g_original = nullptr;

// "[ERROR] workbook_close(): Error creating ..." -> "Error creating ...".
std::string_view untagged(std::string_view line) {
  if (!line.starts_with('[')) return line;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return line;
  line.remove_prefix(close + 1);
  // In "[WARNING]: chart_xxx: ..." the first ": " is at 0, so "chart_xxx: " stays.
  if (const size_t colon = line.find(": "); colon != std::string_view::npos && colon < 64) line.remove_prefix(colon + 2);
  while (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::FILE* routeLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_original = stderr;
    cookie_io_functions_t io{};
    io.write = routedWrite;
    std::FILE* routed = ::fopencookie(nullptr, "w", io);
    if (!routed) return;
    // Unbuffered, so text reaches routedWrite while the printing thread's pointer still applies.
    std::setvbuf(routed, nullptr, _IONBF, 0);
    stderr = routed;
  });
  return g_original;
}

LibraryMessages::LibraryMessages() : before_(t_collecting) {
  routeLibraryMessages();
  t_collecting = &collected_;
}

LibraryMessages::~LibraryMessages() { t_collecting = before_; }

std::string LibraryMessages::text() const {
  std::string out;
  std::string_view rest = collected_;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = untagged(rest.substr(0, nl));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) {
      if (!out.empty()) out += "; ";
      out += line;
    }
    // npos + 1 wraps to 0, so an unterminated last line would repeat forever.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace console
