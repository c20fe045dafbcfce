/*
 * Builds the value a conversion carries and merges, lists and collects what goes with it. Settings
 * are optional fields, and the two functions that walk them look only at whether a field holds
 * something, so a flag given as false still counts as given. Warnings guards its one list with a
 * mutex that both methods here take.
 */
#include "converter/conversion/conversion.h"

#include "base/paths.h"

#include <algorithm>

namespace converter {

void Warnings::add(std::string text) {
  // The lock covers the search and the append together; otherwise two threads adding the same text
  // could both miss it and store it twice.
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(items_.begin(), items_.end(), text) == items_.end()) items_.push_back(std::move(text));
}

std::vector<std::string> Warnings::list() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_;
}

std::vector<std::string_view> givenSettings(const Settings& s) {
  std::vector<std::string_view> names;
  if (s.quality) names.push_back("quality");
  if (s.lossless) names.push_back("lossless");
  if (s.resize) names.push_back("resize");
  if (s.strip) names.push_back("strip");
  if (s.keepDates) names.push_back("keep-dates");
  if (s.delimiter) names.push_back("delimiter");
  if (s.sheet) names.push_back("sheet");
  if (s.pages) names.push_back("pages");
  if (s.dpi) names.push_back("dpi");
  if (s.pageSize) names.push_back("page-size");
  return names;
}

Settings overlay(Settings under, const Settings& over) {
  if (over.quality) under.quality = over.quality;
  if (over.lossless) under.lossless = over.lossless;
  if (over.resize) under.resize = over.resize;
  if (over.strip) under.strip = over.strip;
  if (over.keepDates) under.keepDates = over.keepDates;
  if (over.delimiter) under.delimiter = over.delimiter;
  if (over.sheet) under.sheet = over.sheet;
  if (over.pages) under.pages = over.pages;
  if (over.dpi) under.dpi = over.dpi;
  if (over.pageSize) under.pageSize = over.pageSize;
  return under;
}

Conversion conversionOf(std::string input, std::string output, std::string target, std::string ext,
                        Progress progress) {
  Conversion job;
  // Must come before the move out of `input` below, since extensionOf still reads it.
  job.ext = ext.empty() ? paths::extensionOf(input) : std::move(ext);
  job.input = std::move(input);
  job.output = std::move(output);
  job.target = std::move(target);
  job.progress = std::move(progress);
  return job;
}

}  // namespace converter
