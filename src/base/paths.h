// Slash-separated path text, handled lexically (no file system access).
#pragma once

#include <string>
#include <string_view>

namespace paths {

// The shortest path naming the same place by purely lexical rules: repeated
// "/" become one, "." elements go, "x/.." pairs go, ".." above a leading "/"
// goes, a trailing "/" goes; the empty result is ".".
std::string cleanPath(std::string_view path);

// True when `path` is already in the form cleanPath gives (cleanPath(path) ==
// path), found without allocating.
bool isClean(std::string_view path);

// `dir` and `name` joined with "/" and cleaned; empty parts are skipped,
// and joining nothing gives "".
std::string joinPath(std::string_view dir, std::string_view name);

// Everything but the last element, cleaned ("." when there is no "/").
std::string dirPath(std::string_view path);

// dirPath of a path already clean, as a view into it. REQUIRES: isClean(clean).
std::string_view cleanDirPath(std::string_view clean);

// The last element after trailing "/" are removed ("." for the empty path, "/" for "/").
std::string baseName(std::string_view path);

// The literal extension of the last element, dot included, in its own case
// ("Photo.JPG" gives ".JPG"; "README" and "a/b.d/README" give "").
std::string_view literalExtension(std::string_view path);

// The last element without its literal extension: the stem every output
// name and every title made from a file name uses ("a/Photo.JPG" gives
// "Photo", "README" gives "README", a dot file ".env" gives "").
std::string stemOf(std::string_view path);

// The catalogue key of a path: the literal extension without its dot,
// lower-cased by full Unicode case mapping ("photo.JPG" gives "jpg").
std::string extensionOf(std::string_view path);

// Full Unicode lower-casing of UTF-8 text; bytes that are not UTF-8 stay as they are.
std::string toLower(std::string_view text);

}  // namespace paths
