/*
 * Works on slash-separated path text alone, without the file system. cleanPath reduces a path to a
 * normal form, and joinPath and dirPath pass their results through it, while isClean tests for
 * that form without building a string. The name helpers build on one another: stemOf cuts what
 * literalExtension finds off the baseName, and extensionOf lower-cases that same suffix. Returned
 * views point into the argument or a literal, so the argument's text must outlive them.
 */
#include "base/paths.h"

#include "text/unicode.h"
#include "text/utf8.h"

#include <vector>

namespace paths {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the element before it unless that is itself a kept "..": "a/../../b" pushes
      // and pops "a", keeps the second ".." and gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out = "/";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

bool isClean(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/" || path == ".") return true;
  const bool rooted = path[0] == '/';
  bool leading = !rooted;  // within the ".." elements that may open a relative path
  size_t i = rooted ? 1 : 0;
  while (true) {
    const size_t slash = path.find('/', i);
    const std::string_view part = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    // An empty part means a doubled or trailing slash: "a/" leaves nothing after its last "/".
    if (part.empty() || part == ".") return false;
    if (part != "..") leading = false;
    else if (!leading) return false;
    if (slash == std::string_view::npos) return true;
    i = slash + 1;
  }
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return "";
  // Without this case, an empty dir would put "/" in front of name and make a relative path
  // rooted.
  if (dir.empty()) return cleanPath(name);
  if (name.empty()) return cleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return cleanPath(joined);
}

std::string dirPath(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in so that "/a" yields "/"; an empty prefix would clean to ".".
  return cleanPath(path.substr(0, slash + 1));
}

std::string_view cleanDirPath(std::string_view clean) {
  const size_t slash = clean.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string_view literalExtension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string stemOf(std::string_view path) {
  std::string base = baseName(path);
  // The extension is sought in base, not path, so "a.b/" loses its slash first and gives "a".
  base.resize(base.size() - literalExtension(base).size());
  return base;
}

std::string extensionOf(std::string_view path) {
  std::string_view ext = literalExtension(path);
  if (ext.empty()) return {};
  return toLower(ext.substr(1));
}

std::string toLower(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = text::utf8SequenceLength(in.substr(i), &cp);
    if (n == 0) {
      // Not UTF-8 here: one byte is copied and decoding resumes at the next.
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    text::appendUtf8(out, text::toLower(cp));
    i += n;
  }
  return out;
}

}  // namespace paths
