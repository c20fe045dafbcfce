/*
 * Writes zip archives with libzip, to a file or into a string, and can alter a size stated in a
 * finished archive.
 */
#include "testing/zip_writer.h"

#include "testing/scratch.h"

#include <zip.h>

#include <cstring>
#include <filesystem>

namespace testing_support {

bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) return false;
  for (const ZipEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    if (!source) { zip_discard(archive); return false; }
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // A successful add hands the source to the archive, so it is freed here only when the add
    // fails.
    if (index < 0) { zip_source_free(source); zip_discard(archive); return false; }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
  }
  // zip_close reads the buffers, which outlive it here.
  return zip_close(archive) == 0;
}

std::string makeZip(const std::vector<ZipEntry>& entries) {
  ScratchDir dir;
  const std::string path = dir.file("made.zip");
  if (!writeZip(path, entries)) return {};
  return readFile(path);
}

// Finds the central directory header at the 0-based index and overwrites its uncompressed size, 24
// bytes in, lowest byte first: 0x01020304 is stored as 04 03 02 01. The data stays as it was, and
// an index past the last header changes nothing.
void setStatedSize(std::string& archive, int index, uint32_t size) {
  static const char kCentral[] = "PK\x01\x02";
  size_t at = 0;
  for (int i = 0; i <= index; ++i) {
    at = archive.find(kCentral, i == 0 ? 0 : at + 4, 4);
    if (at == std::string::npos) return;
  }
  for (int b = 0; b < 4; ++b) archive[at + 24 + b] = static_cast<char>((size >> (8 * b)) & 0xff);
}

}  // namespace testing_support
