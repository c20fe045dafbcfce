/*
 * Pushes a zip entry through an XML parser in chunks, remembering whether the parser or the
 * archive stopped it.
 */
#include "converter/document/package_part.h"

#include <fmt/format.h>

namespace converter {

Status parsePackagePart(const zip::Archive& archive, uint64_t entry, std::string_view part, xml::Parser& parser,
                        const xml::Handler& handler) {
  bool parserFailed = false;
  Status read = archive.streamIndex(entry, [&](std::string_view chunk) {
    Status fed = parser.feed(chunk, false);
    parserFailed = !fed;
    return fed;
  });
  // The input is ended only once every chunk went in; an earlier error must not be overwritten.
  if (read) {
    read = parser.feed({}, true);
    parserFailed = !read;
  }
  if (read || handler.failure || !parserFailed) return read;
  return wrapError(fmt::format("parsing {}", part), std::move(read).error().orKind(ErrorKind::kBadInput));
}

}  // namespace converter
