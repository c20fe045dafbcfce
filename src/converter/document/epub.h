// The text of an EPUB book: its container, its package document and the
// spine in reading order.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"
#include "zip/archive.h"

#include <string>

namespace converter {

// At most this many spine items are read, and items of at most this many
// bytes in all (each counted every time the spine names it, before it is read).
inline constexpr size_t kMaxSpineItems = 10000;
inline constexpr uint64_t kMaxSpineBytes = uint64_t{256} << 20;

enum class EpubText { kPlain, kMarkdown };

// The body of every linear spine item (the navigation document and items
// with linear="no" skipped, and items that are not XHTML or HTML) through
// stripHTMLTags (kPlain) or htmlToMarkdown (kMarkdown), joined by two line
// feeds. Errors: "opening epub: CAUSE", "META-INF/container.xml not found in
// epub", "the container names no package document", "package document PATH
// not found in epub", "parsing PART: CAUSE", "EPUB spine of more than
// 10000 items", "too large: the spine names more than 268435456 bytes of
// items", "spine item ID points outside the package", "spine item ID is the
// package document", "spine item ID has no manifest entry", "spine item ID:
// PATH not found in epub", and the zip reader's errors.
Expected<std::string> readEpub(const std::string& path, EpubText form);
Expected<std::string> epubArchiveText(const zip::Archive& archive, EpubText form);

// The document model of the same spine items, each read by htmlModel, in
// reading order; an img naming a part of the package (relative to its
// chapter) is a picture, kMaxPictureBytes in all. Errors are those of readEpub (but for the text forms) and
// of htmlModel.
Expected<DocumentModel> readEpubModel(const std::string& path);
Expected<DocumentModel> epubArchiveModel(const zip::Archive& archive);

}  // namespace converter
