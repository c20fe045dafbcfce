#include "converter/conversion/conversion.h"

#include "base/paths.h"

#include <algorithm>

namespace converter {

void Warnings::add(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(items_.begin(), items_.end(), text) == items_.end()) items_.push_back(std::move(text));
}

std::vector<std::string> Warnings::list() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_;
}

Conversion conversionOf(std::string input, std::string output, std::string target, std::string ext,
                        Progress progress) {
  Conversion job;
  job.ext = ext.empty() ? paths::extensionOf(input) : std::move(ext);
  job.input = std::move(input);
  job.output = std::move(output);
  job.target = std::move(target);
  job.progress = std::move(progress);
  return job;
}

}  // namespace converter
