// Reading zip archives (DOCX, XLSX, downloaded releases) through libzip. Every
// read refuses an entry that would inflate past 2 GiB or past 1000 times its
// compressed size, and stops an entry that inflates past the size its header
// states, so a hostile archive cannot exhaust memory. An Archive is not safe
// to use from two threads at once.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zip {

// The bounds every read enforces.
inline constexpr uint64_t kMaxEntrySize = uint64_t{2} << 30;  // 2 GiB
inline constexpr uint64_t kMaxRatio = 1000;

class Archive {
 public:
  // Opens the archive at `path`. Errors read "open PATH: not a zip archive",
  // "open PATH: No such file or directory" and the like.
  static Expected<Archive> open(const std::string& path);
  // Opens an archive held in memory; the Archive keeps its own copy.
  // Errors read "open zip data: not a zip archive" and the like.
  static Expected<Archive> fromMemory(std::string data);

  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // The number of entries, and the entry names in directory order.
  uint64_t size() const;
  std::vector<std::string> names() const;
  // The index of the first entry whose name is exactly `name` (case-sensitive).
  std::optional<uint64_t> find(std::string_view name) const;
  // The size the directory says entry `index` inflates to (no read gives
  // more), or nullopt when it does not say.
  std::optional<uint64_t> statedSize(uint64_t index) const;

  // Reads the entry whole. Errors: "zip entry NAME not found", the bounds
  // refusals ("zip entry NAME inflates to N bytes, past the 2 GiB limit",
  // "zip entry NAME inflates to N bytes, more than 1000 times its M compressed
  // bytes"), and "reading zip entry NAME: CAUSE" for damaged data.
  Expected<std::string> read(std::string_view name) const;
  Expected<std::string> readIndex(uint64_t index) const;

  // Streams the entry in chunks of up to 64 KiB to `onChunk`; an error from
  // `onChunk` stops the read and is returned unchanged. Same errors as read().
  using ChunkFn = std::function<Status(std::string_view chunk)>;
  Status stream(std::string_view name, const ChunkFn& onChunk) const;
  Status streamIndex(uint64_t index, const ChunkFn& onChunk) const;

 private:
  struct State;
  explicit Archive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zip
