// What every family's format table says of its rows, in the same words: a
// writer row states what it needs of the family's model and the settings it
// accepts, and each family lists the pairs its rows convert so that the
// catalogue can be checked against the tables.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace converter {

// What a writer needs of the model, which decides the bounds it is held to.
enum class Needs {
  kRows,   // rows (records, cells, pages) one at a time: the input's own bounds only
  kWhole,  // the whole model in memory: the in-memory bounds too
};

// The settings a writer row accepts, by the names of their flags
// ("quality"); empty where it takes none.
using AcceptedSettings = std::span<const std::string_view>;

// A family's tables as the catalogue check sees them.
struct FamilyFormats {
  // Its reader rows and its writer rows, each by the names it answers to
  // (extensions for readers, targets for writers).
  std::vector<std::vector<std::string_view>> readers;
  std::vector<std::vector<std::string_view>> writers;
  // True when the tables hold a reader row for `ext` and a writer row for
  // `target` that take each other, so that the pair converts.
  std::function<bool(std::string_view ext, std::string_view target)> resolves;
  // True when the writer row for `target` (from `ext`) takes the setting
  // named `setting` (kSettingNames); none: it takes none.
  std::function<bool(std::string_view ext, std::string_view target, std::string_view setting)> accepts;
};

}  // namespace converter
