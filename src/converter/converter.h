// Conversion of one file to one target format: output naming, the choice of
// converter family by category, and the Result. Never prints; safe on any thread.
#pragma once

#include "base/error.h"

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace converter {

struct Result {
  std::string InputPath;   // exactly as passed to Convert
  std::string OutputPath;  // the file that was (or was to be) written
  std::optional<Error> Err;
};

// The output path for `input` and `target`: base name without its literal
// extension, ".", target, in `outputDir` or beside the input, in clean form.
// When that path names the input or one of `listed` (textually in clean form,
// or the same file on disk), "_converted" is put before the dot, then
// "_converted_2", "_converted_3" ... until it names none of them.
std::string outputPathFor(const std::string& input, const std::string& target, const std::string& outputDir,
                          std::span<const std::string> listed = {});

// How far a conversion has got, from 0 to 1; called on the converting thread.
using Progress = std::function<void(double fraction)>;

// Converts `input` to `target` (lower case, no dot) into `outputDir` (empty:
// beside the input). `listed` are files that must never be written (the
// files of the caller's list). Conversions through ffmpeg report to `progress`.
Result Convert(const std::string& input, const std::string& target, const std::string& outputDir,
               std::span<const std::string> listed = {}, const Progress& progress = {});

}  // namespace converter
