// Decoding of terminal input bytes into key names: printable characters
// (UTF-8) by themselves, " ", "up"/"down"/"left"/"right" in both cursor-key
// modes, "enter", "tab", "esc", "backspace", "delete", "ctrl+x", "alt+"
// prefixes, and a bracketed paste as one "[text]" key. Answers of the
// terminal that arrive as input (an OSC colour answer, device attributes)
// are dropped whole, never taken for keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace term {

class InputDecoder {
 public:
  // Adds bytes and appends every key they complete to `keys`.
  void feed(std::string_view bytes, std::vector<std::string>& keys);
  // True when the bytes held back could still start a longer sequence (a
  // lone escape, say); the caller waits a short while, then calls flush.
  bool waiting() const { return !pending_.empty() && !inPaste_; }
  // Gives the held-back bytes as keys ("esc" for a lone escape).
  void flush(std::vector<std::string>& keys);

 private:
  // Decodes one key at the start of `s`; returns the bytes used, or 0 when
  // more bytes are needed (never when `force`).
  size_t decodeOne(std::string_view s, std::vector<std::string>& keys, bool force);

  std::string pending_;
  bool inPaste_ = false;
  std::string paste_;
};

}  // namespace term
