// What the screen tells of one file on asking: an image's size, frames and
// colour type (from its header, never decoded), a PDF's page count (by
// pdfinfo, in a process of its own, within time and memory bounds), a data
// file's top-level shape (files up to kMostFactsBytes are parsed), a
// workbook's sheet names (no cell is read), a recording's length (ffprobe).
// Safe on any thread; reads nothing but the file and those programs' answers.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>

namespace converter {

// The largest data file whose shape is read (larger ones give their size only).
inline constexpr int64_t kMostFactsBytes = int64_t{64} << 20;

// One line of facts ("1920 x 1080, RGBA, 6 frames"; "a list of 3 items";
// "3 sheets: Summary, Data, Notes"; "12 pages"), or why none can be had.
Expected<std::string> FileFacts(const std::string& path);

}  // namespace converter
