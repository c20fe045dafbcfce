// Test support: the hidden temporary names outputs are written under before
// they take their final names.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// `text` with the random part of every temporary output name replaced by
// "*": "/d/.photo-0123456789ab.png" becomes "/d/.photo-*.png".
std::string maskTemporaries(std::string_view text);

// The masked temporary name of the output `path`: "/d/photo.png" gives "/d/.photo-*.png".
std::string temporaryOf(std::string_view path);

// True when `dir` holds a hidden temporary output (a name maskTemporaries changes).
bool hasTemporaries(const std::string& dir);

}  // namespace testing_support
