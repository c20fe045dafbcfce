// PDF pages copied into a new document without drawing them: some pages of
// one PDF (split) or every page of several, one after another (merge). qpdf
// copies each page with everything it refers to, its streams as they are,
// in a child process (this executable started again with
// kPDFAssemblyFlag, so nothing a file or a folder supplies is run) under the
// time and memory bounds of its input, so that a document that makes qpdf
// abort or run away fails alone. What a page does not carry (the document's
// bookmarks, its form, its named destinations, its attachments) is named.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/document/document.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

inline constexpr std::string_view kPDFAssemblyFlag = "--quarvel-internal-pdf-assembly";

// The most pages one assembled document holds.
inline constexpr uint32_t kMaxAssembledPages = 20000;
// The most bytes of input, all parts together.
inline constexpr uint64_t kMaxAssemblyInput = uint64_t{1} << 30;

// What a part's document held that its pages do not carry, as bits.
enum PDFLoss : uint32_t {
  kLostBookmarks = 1,
  kLostForm = 2,
  kLostNamedDestinations = 4,
  kLostAttachments = 8,
};

// The losses as words: "bookmarks, form fields" ("" for none).
std::string pdfLossWords(uint32_t losses);

// What the assembled document holds and what each part lost.
struct AssembledPDF {
  std::vector<uint32_t> losses;  // one per part
  uint32_t pages = 0;
};

// The chosen pages (--pages; every page without it) of each part (a PDF
// file, or a picture of one page), in order, written as one new document at `output` (a file the
// caller removes on failure). Errors: "pdf: REASON" (qpdf's reason: "pdf:
// invalid password"), "--pages: no page 7; the input has 5 pages", "pdf:
// 25000 pages or more; at most 20000 are copied into one document", "pdf:
// took longer than N s", "pdf: out of memory". `failedPart` receives the
// part an error came from, none for the assembly itself.
Expected<AssembledPDF> assemblePDF(std::span<const PDFPart> parts, const std::optional<PageSelection>& pages,
                                   const std::string& output, std::optional<size_t>* failedPart = nullptr);

// The same in this process on the parts' bytes (`pictures[i]` set for a
// picture), as the child runs it.
Expected<AssembledPDF> assemblePDFInProcess(std::span<const std::string_view> parts,
                                            std::span<const std::optional<PagePicture>> pictures,
                                            const std::optional<PageSelection>& pages, const std::string& output,
                                            std::optional<size_t>* failedPart = nullptr);

}  // namespace converter
