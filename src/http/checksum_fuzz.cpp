// Checksum files of any content: a digest found is always well formed.
#include "http/checksum.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line names the file looked for; the rest is the checksum file.
  size_t end = input.find('\n');
  std::string_view name = input.substr(0, end);
  std::string_view text = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  for (bool md5 : {false, true}) {
    std::optional<http::Checksum> sum = http::findChecksum(text, name, md5);
    if (!sum) continue;
    size_t want = sum->kind == http::DigestKind::sha256 ? 64 : 32;
    if (sum->hex.size() != want || (!md5 && sum->kind == http::DigestKind::md5)) std::abort();
    for (char c : sum->hex) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    }
  }
  return 0;
}
