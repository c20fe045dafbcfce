#include "converter/data/data.h"

#include "base/files.h"
#include "base/paths.h"
#include "converter/data/data_formats.h"

#include <sys/stat.h>

namespace converter {

namespace {

// The whole file, with spare room past its end (the JSON reader wants 64
// readable bytes there). Files past the value's 32-bit sizes are refused
// before they are read.
Expected<std::string> readInput(const std::string& path) {
  constexpr size_t kSpare = 64;
  const auto tooLarge = [&] { return kindError(ErrorKind::kTooLarge, "{}: larger than 4 GiB, the most a data file may hold", path); };
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxValueSize) return tooLarge();
  auto data = files::readWholeFile(path, kSpare);
  if (data && data->size() > kMaxValueSize) return tooLarge();
  return data;
}

}  // namespace

Status convertData(const Conversion& job) {
  auto content = readInput(job.input);
  if (!content) return wrapError("reading input", std::move(content).error());
  const std::string name = paths::stemOf(job.input);
  return convertContent(std::move(*content), job.ext, job.output, job.target, name, job.warnings.get(),
                        job.settings.delimiter);
}

}  // namespace converter
