// The drawing side of the runtime: turns successive frames of text into the
// bytes that bring the terminal from the last frame to the next, writing only
// the lines that changed, each cut at the terminal's width.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace term {

class Screen {
 public:
  // The terminal's size; a change forgets what is on the screen.
  void resize(int width, int height);
  // The bytes that draw `frame` (lines split at "\n"; lines past the height
  // are not drawn, missing lines are blank).
  std::string draw(std::string_view frame);

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::string> drawn_;
};

}  // namespace term
