// Checking downloads against published checksums. A checksum file holds lines
// in the sha256sum form, "HEX  NAME" (or "HEX *NAME", or a bare "HEX"); the
// digest kind follows from its length: 64 hex digits for SHA-256, 32 for MD5.
#pragma once

#include "base/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace http {

enum class DigestKind { sha256, md5 };

struct Checksum {
  DigestKind kind = DigestKind::sha256;
  // Lower-case hex.
  std::string hex;
};

// The digest that `text` publishes for the file `name`: the line naming it,
// else the only line of the file when it holds just one. Absent when there is
// none, or when the digest is not 64 (or, with `allowMD5`, 32) hex digits.
std::optional<Checksum> findChecksum(std::string_view text, std::string_view name, bool allowMD5);

// The lower-case hex digest of the file at `path`.
Expected<std::string> fileDigest(const std::string& path, DigestKind kind);

// Whether the file at `path` has the digest `want`; "checksum mismatch for
// NAME" when it has not.
Status verifyFile(const std::string& path, const Checksum& want, std::string_view name);

}  // namespace http
