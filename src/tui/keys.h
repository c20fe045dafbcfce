// The key bindings of the interactive screen: fixed bindings, each a list of
// key names as the terminal runtime reports them, a help pair and a disabled
// flag. There is no other key map and no way to change it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tui {

struct Binding {
  std::vector<std::string> keys;
  std::string helpKey;
  std::string helpDesc;
  bool disabled = false;
};

struct KeyMap {
  Binding Up, Down, Left, Right, Enter, Space, Tab, Delete, SelectAll, Convert, Quit, Help, Back, Preview, Reset,
      Refresh;
  // Moving by more than a row, searching names, and the settings line.
  Binding First, Last, PageUp, PageDown, Search, NextMatch, PrevMatch, Settings;
  // Facts of the file under the cursor on the bottom bar.
  Binding Info;
};

// The key map of the screen.
KeyMap DefaultKeyMap();

// True when `key` is one of the binding's names and the binding is enabled.
bool matches(std::string_view key, const Binding& b);

}  // namespace tui
