// One part of a zip package (DOCX, EPUB, PPTX) read through an XML parser,
// with its errors told apart by where they arose.
#pragma once

#include "base/error.h"
#include "xml/parser.h"
#include "zip/archive.h"

#include <cstdint>
#include <string_view>

namespace converter {

// Streams entry `entry` of `archive`, the part named `part`, through
// `parser`, whose handler is `handler`. The archive's own errors and a
// failure the handler set come back as they are; the parser's faults as
// "parsing PART: ..." of the bad-input kind.
Status parsePackagePart(const zip::Archive& archive, uint64_t entry, std::string_view part, xml::Parser& parser,
                        const xml::Handler& handler);

}  // namespace converter
