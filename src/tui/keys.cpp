/*
 * Builds the fixed key table and tests a pressed key against one binding. No key name stands in
 * two bindings, so callers may test them in any order; a new binding must keep that up.
 */
#include "tui/keys.h"

#include <algorithm>

namespace tui {

KeyMap DefaultKeyMap() {
  // Designated initializers must follow the order in which KeyMap declares its fields, so a new
  // binding goes in the same place in both.
  return KeyMap{
      .Up = {{"up", "k"}, "\u2191/k", "up"},
      .Down = {{"down", "j"}, "\u2193/j", "down"},
      .Left = {{"left", "h"}, "\u2190/h", "prev format"},
      .Right = {{"right", "l"}, "\u2192/l", "next format"},
      .Enter = {{"enter"}, "enter", "confirm"},
      .Space = {{" "}, "space", "toggle select"},
      .Tab = {{"tab"}, "tab", "cycle format"},
      .Delete = {{"d", "delete", "backspace"}, "d", "remove file"},
      .SelectAll = {{"a"}, "a", "select all"},
      .Convert = {{"c"}, "c", "convert"},
      .Quit = {{"q", "ctrl+c"}, "q", "quit"},
      .Help = {{"?"}, "?", "help"},
      .Back = {{"esc"}, "esc", "back"},
      .Preview = {{"p"}, "p", "preview file"},
      .Reset = {{"r"}, "r", "reset to idle"},
      .Refresh = {{"f"}, "f", "refresh files"},
      .First = {{"home", "g"}, "home/g", "first file"},
      .Last = {{"end", "G"}, "end/G", "last file"},
      .PageUp = {{"pgup", "ctrl+b"}, "pgup", "page up"},
      .PageDown = {{"pgdown", "ctrl+f"}, "pgdn", "page down"},
      .Search = {{"/"}, "/", "search names"},
      .NextMatch = {{"n"}, "n", "next match"},
      .PrevMatch = {{"N"}, "N", "previous match"},
      .Settings = {{"o"}, "o", "settings"},
      .Info = {{"i"}, "i", "file facts"},
  };
}

// Compares whole names with letter case: "g" is First and "G" is Last, "n" is NextMatch and "N"
// PrevMatch. The help texts play no part.
bool matches(std::string_view key, const Binding& b) {
  if (b.disabled || b.keys.empty()) return false;
  return std::find(b.keys.begin(), b.keys.end(), key) != b.keys.end();
}

}  // namespace tui
