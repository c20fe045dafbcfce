// Paths inside zip packages (EPUB, PPTX): a reference resolved against the
// folder of the part that makes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace converter {

// The folder of a part name, with its final "/" ("EPUB/" for
// "EPUB/package.opf", "" for a name without a folder).
std::string_view partFolder(std::string_view part);

// `reference` (percent-encoded, a "#fragment" or "?query" ignored) resolved
// against `folder` with "." and ".." segments applied. None when it leaves
// the package (climbs above its root), is absolute ("/x" or has a scheme),
// or is empty.
std::optional<std::string> resolvePartPath(std::string_view folder, std::string_view reference);

}  // namespace converter
