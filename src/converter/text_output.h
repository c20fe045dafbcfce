// Output text built in memory in large pieces and then written to a file in
// one go, plus the UTF-8 decoding the text writers share. Building in pieces
// keeps the peak memory of a big output close to the output's own size.
#pragma once

#include "base/error.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

class OutputText {
 public:
  OutputText();
  // The piece being filled; append to it freely.
  std::string& text() { return current_; }
  // Starts a new piece once the current one is big enough. Call between tokens.
  void spillIfFull() {
    if (current_.size() >= kPieceSize) spill();
  }
  // Creates or truncates `path` (permission bits 0644) and writes every piece.
  Status writeTo(const std::string& path) const;
  // All pieces joined.
  std::string take();

 private:
  static constexpr size_t kPieceSize = 1 << 20;
  void spill();
  std::vector<std::string> done_;
  std::string current_;
};

// The length (1 to 4) of the valid UTF-8 sequence at the start of `s`, with its
// code point in `cp`; 0 when `s` does not start with one (overlong forms,
// surrogates and code points above U+10FFFF are not valid).
int decodeUTF8(std::string_view s, char32_t* cp);

// True when every byte of `s` belongs to a valid UTF-8 sequence.
bool isValidUTF8(std::string_view s);

}  // namespace converter
