// The compact text of a span of time, as the screen's run line and batch
// mode's summary print it.
#pragma once

#include <cstdint>
#include <string>

namespace duration {

// Compact duration text of a whole number of milliseconds: 850ms, 4.2s, 1m3.05s, 1h0m2s, 0s.
std::string formatDuration(int64_t ms);

}  // namespace duration
