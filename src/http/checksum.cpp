/*
 * Picks a published digest out of checksum text and compares it with one computed from a file.
 * findChecksum splits the text with parseLines, selects a line and lets toChecksum validate its
 * hex and lower its case. verifyFile takes the digest kind from the resulting Checksum, has
 * fileDigest hash the file in blocks, and compares the two strings, which works because both are
 * lower case.
 */
#include "http/checksum.h"

#include "base/files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

namespace http {

namespace {

struct Line {
  std::string hex;
  std::string name;
};

std::vector<Line> parseLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    size_t gap = line.find_first_of(" \t");
    Line parsed;
    parsed.hex = std::string(line.substr(0, gap));
    if (gap != std::string_view::npos) {
      std::string_view name = line.substr(gap);
      // When only blanks follow the hex, the search returns npos; capping it at the size gives an
      // empty name.
      name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
      if (!name.empty() && name.front() == '*') name.remove_prefix(1);  // binary-mode marker
      parsed.name = std::string(name);
    }
    lines.push_back(std::move(parsed));
  }
  return lines;
}

std::optional<Checksum> toChecksum(const std::string& hex, bool allowMD5) {
  Checksum sum;
  if (hex.size() == 64) {
    sum.kind = DigestKind::sha256;
  } else if (hex.size() == 32 && allowMD5) {
    sum.kind = DigestKind::md5;
  } else {
    return std::nullopt;
  }
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    sum.hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return sum;
}

}  // namespace

std::optional<Checksum> findChecksum(std::string_view text, std::string_view name, bool allowMD5) {
  std::vector<Line> lines = parseLines(text);
  for (const Line& line : lines) {
    // The first line with this name decides: if its digest is malformed the result is absent, and
    // no other line is tried.
    if (line.name == name) return toChecksum(line.hex, allowMD5);
  }
  // Serves a bare digest, whose parsed name is empty. Blank lines do not count, since parseLines
  // drops them.
  if (lines.size() == 1) return toChecksum(lines.front().hex, allowMD5);
  return std::nullopt;
}

Expected<std::string> fileDigest(const std::string& path, DigestKind kind) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return files::systemError("open", path, errno);
  // The context frees itself, but fd is a plain descriptor, so each return from here on has to
  // close it first.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const EVP_MD* md = kind == DigestKind::sha256 ? EVP_sha256() : EVP_md5();
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    ::close(fd);
    return errorf("hashing {}: digest unavailable", path);
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return files::systemError("read", path, e);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  std::string hex;
  // Two digits per byte keep leading zeros: 10 becomes "0a", and 32 bytes give 64 characters.
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Status verifyFile(const std::string& path, const Checksum& want, std::string_view name) {
  Expected<std::string> got = fileDigest(path, want.kind);
  if (!got) return std::move(got).error();
  if (*got != want.hex) return errorf("checksum mismatch for {}", name);
  return {};
}

}  // namespace http
