// One conversion as the families see it: the single value that carries the
// input, the target, the output path, the progress callback and the settings
// from the command line or the screen through Convert to a family's writer,
// and the warnings the conversion reports beside its error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// How far a conversion has got, from 0 to 1; called on the converting thread.
using Progress = std::function<void(double fraction)>;

// --resize's geometry: W, xH, WxH (fit inside the box, keep the aspect
// ratio, never enlarge), WxH! (exactly that size), N% (scale by N percent).
struct Geometry {
  enum class Kind { kWidth, kHeight, kBox, kExact, kPercent } kind = Kind::kBox;
  uint32_t width = 0, height = 0;
  double percent = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

// --pages: the pages (or frames) chosen, counted from 1, as runs of
// first..last in the order written; none: every page.
struct PageSelection {
  struct Run {
    uint32_t first = 1, last = 1;
    friend bool operator==(const Run&, const Run&) = default;
  };
  std::vector<Run> runs;
  bool all() const { return runs.empty(); }
  friend bool operator==(const PageSelection&, const PageSelection&) = default;
};

// The settings of one conversion, each absent unless given. Each writer row
// of a family's format table lists the settings it accepts (by the names of
// their flags, kSettingNames); absent settings give every writer's default
// output, byte for byte.
struct Settings {
  std::optional<int> quality;        // --quality, 1 to 100, higher is better
  std::optional<bool> lossless;      // --lossless
  std::optional<Geometry> resize;    // --resize
  std::optional<bool> strip;         // --strip: no metadata written
  std::optional<bool> keepDates;     // --keep-dates: the output gets the input's times
  std::optional<std::string> sheet;  // --sheet: a name, a number from 1, or "all"
  std::optional<char> delimiter;     // --delimiter: the field separator of a CSV or TSV input
  std::optional<PageSelection> pages;  // --pages: the pages or frames to convert
  std::optional<int> dpi;              // --dpi: the resolution PDF pages are drawn at
  std::optional<std::string> pageSize;  // --page-size: "a4" or "letter", the page pictures are fitted on
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The flag names of the settings, in the order of the usage text.
inline constexpr std::string_view kSettingNames[] = {"quality",    "lossless",  "resize", "strip", "keep-dates",
                                                     "delimiter", "sheet", "pages",  "dpi",
                                                     "page-size"};

// The names of the settings `settings` gives.
std::vector<std::string_view> givenSettings(const Settings& settings);

// `over` laid on `under`: each setting `over` gives replaces `under`'s.
Settings overlay(Settings under, const Settings& over);

// What a conversion dropped that its input had ("kept frame 1 of 12"), in
// the order reported. add() may be called from any thread of the conversion.
class Warnings {
 public:
  Warnings() = default;
  Warnings(const Warnings& other) : items_(other.list()) {}
  Warnings& operator=(const Warnings& other) {
    if (this != &other) {
      std::vector<std::string> items = other.list();
      std::lock_guard<std::mutex> lock(mu_);
      items_ = std::move(items);
    }
    return *this;
  }

  // Adds one warning; the same text twice is kept once.
  void add(std::string text);

  // The warnings so far, in the order they were added.
  std::vector<std::string> list() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> items_;
};

// What one conversion is asked to do.
struct Conversion {
  std::string input;   // the input path, exactly as the caller names it
  std::string ext;     // the input's extension in lower case: the reader row
  std::string target;  // the target format in lower case, without the dot: the writer row
  std::string output;  // the file to write, chosen beforehand
  Progress progress;   // may be empty
  Settings settings;
  // What the conversion dropped; shared so that a copy of the value reports
  // into the same list.
  std::shared_ptr<Warnings> warnings = std::make_shared<Warnings>();

  // Names one more output of a conversion that writes several files: the
  // input's stem, `suffix` ("-2"), ".", the target, reserved like `output`
  // (never another input's output or a listed file). ConvertTo sets it when
  // the caller did not.
  std::function<std::string(std::string_view suffix)> nameOutput;
  // The files written, when the conversion wrote others than `output`;
  // shared as the warnings are.
  std::shared_ptr<std::vector<std::string>> outputs = std::make_shared<std::vector<std::string>>();

  // Reports something the target could not hold.
  void warn(std::string text) const { warnings->add(std::move(text)); }
  // Reports one file written (on the conversion's own thread).
  void wrote(std::string path) const { outputs->push_back(std::move(path)); }
};

// A conversion of `input` to `target` at `output` with default settings;
// the extension is the input's own (extensionOf) unless `ext` is given.
Conversion conversionOf(std::string input, std::string output, std::string target, std::string ext = {},
                        Progress progress = {});

}  // namespace converter
