// Asking the terminal for its background colour (the OSC 11 query), once,
// before the first frame and for a bounded time, so the screen can choose a
// dark or light look.
#pragma once

#include "term/style.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace term {

// The longest the start of a program waits for the answer.
inline constexpr std::chrono::milliseconds kBackgroundQueryLimit{100};

// The colour of an answer "ESC ] 11 ; rgb:RRRR/GGGG/BBBB" (each part 1 to 4
// hex digits; "rgba:" with a fourth part too), without its terminator; none
// for anything else.
std::optional<Color> parseBackgroundAnswer(std::string_view answer);

// Writes the query to `out`, with a request for the device attributes that
// every terminal answers (so one that does not know OSC 11 ends the wait at
// once), and reads `in` for at most `limit`. Bytes that belong to neither
// answer (keys typed meanwhile) are appended to `rest`, in order. None when
// the terminal did not tell its background in time.
std::optional<Color> queryBackground(int in, int out, std::chrono::milliseconds limit, std::string& rest);

}  // namespace term
