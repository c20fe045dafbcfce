/*
 * Joins PDFs and JPEG pictures, or chosen pages of them, into one PDF, with the qpdf work done in
 * a child process that has its own time and memory limits. joinPDFs makes a hidden output file and
 * calls assemblePDF, which packs the request and the parts' bytes into a memory file and starts
 * this same program again with it as descriptor 0. There a constructor sees the flag before main,
 * serve maps the request, assemblePDFInProcess writes the document, and a reply is left behind the
 * request. The parent then reads that reply from the offset where its request ended.
 */
#include "converter/document/pdf_assembly.h"

#include "base/fd.h"
#include "base/positioned_io.h"
#include "base/files.h"
#include "base/output_file.h"
#include "converter/document/document.h"
#include "converter/conversion/setting_words.h"
#include "converter/document/qpdf_library.h"
#include "process/process.h"

#include <fmt/format.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves huge address ranges, which a memory limit can refuse, so the child
// runs without one in such builds. GCC defines a macro for it, while Clang answers through
// __has_feature.
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif

namespace converter {

namespace {

// The memory file the child reads: this, the selection's runs (two numbers
// each), each part's size and picture (kind 0 for a PDF), then the parts'
// bytes one after another.
struct Request {
  // Parent and child run the same program, so the structs cross as raw bytes, padding and byte
  // order included; the magic only confirms that descriptor 0 holds a request.
  char magic[8];
  uint32_t parts;
  uint32_t runs;  // 0: every page
};
struct PartHead {
  uint64_t size;
  uint32_t kind;  // 0: a PDF, 1: a picture as `picture` says
  uint32_t spare;
  // Copied byte for byte between processes, so PagePicture must stay free of pointers and owning
  // members.
  PagePicture picture;
};
constexpr char kRequestMagic[8] = {'q', 'v', 'p', 'd', 'f', 'i', 'n', '1'};

// What the child leaves after it: this, then each part's losses or the
// error's text. The document goes to the output file itself.
struct Reply {
  char magic[8];
  uint32_t ok;
  uint32_t kind;       // the error's ErrorKind
  uint32_t failed;     // the part the error came from, plus one; 0: none
  // Set for errors only, as pages and parts are for success only; the fields not used stay 0.
  uint32_t textBytes;
  uint32_t pages;
  uint32_t parts;
};
constexpr char kReplyMagic[8] = {'q', 'v', 'p', 'd', 'f', 'r', 'e', '1'};

using files::readAt;
using files::writeAt;

// One qpdf document, cleaned up with it.
struct Document {
  const QPDFLibrary* q;
  qpdf_data data;
  // Silenced, qpdf prints nothing to standard error; its messages are fetched by failure()
  // instead.
  explicit Document(const QPDFLibrary* library) : q(library), data(library->qpdf_init()) {
    q->qpdf_silence_errors(data);
  }
  // A copy would hand the same qpdf_data to qpdf_cleanup twice.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() { q->qpdf_cleanup(&data); }

  // qpdf's reason for the last failure, its warnings dropped.
  Error failure(std::string_view fallback) {
    // The fallback stands when qpdf has no error pending or its detail is empty. The detail is
    // copied at once, since the pointer belongs to qpdf.
    std::string text(fallback);
    if (q->qpdf_has_error(data)) {
      if (const char* detail = q->qpdf_get_error_message_detail(data, q->qpdf_get_error(data)); detail && *detail) text = detail;
    }
    while (q->qpdf_more_warnings(data)) q->qpdf_next_warning(data);
    return kindError(ErrorKind::kBadInput, "pdf: {}", text);
  }
  void dropWarnings() {
    while (q->qpdf_more_warnings(data)) q->qpdf_next_warning(data);
  }
};

// What the document's catalogue holds that copied pages leave behind.
uint32_t lossesOf(Document& d) {
  // Gives a set of kLost bits. Each is set only when something real would be lost, so an outline
  // without a first entry or a form without fields counts as nothing.
  const QPDFLibrary* q = d.q;
  const qpdf_oh root = q->qpdf_get_root(d.data);
  uint32_t losses = 0;
  auto has = [&](qpdf_oh in, const char* key) { return q->qpdf_oh_has_key(d.data, in, key) != 0; };
  if (has(root, "/Outlines")) {
    const qpdf_oh outlines = q->qpdf_oh_get_key(d.data, root, "/Outlines");
    if (q->qpdf_oh_is_dictionary(d.data, outlines) && has(outlines, "/First")) losses |= kLostBookmarks;
  }
  if (has(root, "/AcroForm")) {
    const qpdf_oh form = q->qpdf_oh_get_key(d.data, root, "/AcroForm");
    const qpdf_oh fields = q->qpdf_oh_get_key(d.data, form, "/Fields");
    if (q->qpdf_oh_is_array(d.data, fields) && q->qpdf_oh_get_array_n_items(d.data, fields) > 0) losses |= kLostForm;
  }
  // Named destinations may sit in the catalogue itself or in the name tree under /Names; both
  // places set the same bit, so they are told once.
  if (has(root, "/Dests")) losses |= kLostNamedDestinations;
  if (has(root, "/Names")) {
    const qpdf_oh names = q->qpdf_oh_get_key(d.data, root, "/Names");
    if (has(names, "/Dests")) losses |= kLostNamedDestinations;
    if (has(names, "/EmbeddedFiles")) losses |= kLostAttachments;
  }
  // Looking up a key in an object of the wrong type makes qpdf warn rather than fail; a malformed
  // catalogue thus costs no more than a missed loss.
  d.dropWarnings();
  return losses;
}

// A page showing the JPEG `jpeg` (grey or RGB, as `picture` says) as its
// one image, the file's bytes its DCTDecode stream, the page turned to show
// it upright.
Status addPicturePage(Document& d, std::string_view jpeg, const PagePicture& picture) {
  const QPDFLibrary* q = d.q;
  // Written as !(x > 0) so that a NaN resolution is refused too, before it is divided by. Only
  // quarter turns are valid for a page's /Rotate.
  if (picture.width == 0 || picture.height == 0 || !(picture.dpiX > 0) || !(picture.dpiY > 0) || picture.rotate % 90 != 0)
    return Error(ErrorKind::kBadInput, "pdf: the picture has no size");
  const qpdf_oh image = q->qpdf_oh_new_stream(d.data);
  q->qpdf_oh_replace_stream_data(d.data, image, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                                 q->qpdf_oh_new_name(d.data, "/DCTDecode"), q->qpdf_oh_new_null(d.data));
  const qpdf_oh dict = q->qpdf_oh_get_dict(d.data, image);
  q->qpdf_oh_replace_key(d.data, dict, "/Type", q->qpdf_oh_new_name(d.data, "/XObject"));
  q->qpdf_oh_replace_key(d.data, dict, "/Subtype", q->qpdf_oh_new_name(d.data, "/Image"));
  q->qpdf_oh_replace_key(d.data, dict, "/Width", q->qpdf_oh_new_integer(d.data, picture.width));
  q->qpdf_oh_replace_key(d.data, dict, "/Height", q->qpdf_oh_new_integer(d.data, picture.height));
  q->qpdf_oh_replace_key(d.data, dict, "/ColorSpace",
                         q->qpdf_oh_new_name(d.data, picture.components == 1 ? "/DeviceGray" : "/DeviceRGB"));
  q->qpdf_oh_replace_key(d.data, dict, "/BitsPerComponent", q->qpdf_oh_new_integer(d.data, 8));
  // Pixels to points, 72 to the inch: 1200 by 600 pixels at 300 dpi give a page of 288 by 144
  // points. An image is drawn in a unit square, so the cm matrix below scales it by these numbers
  // to fill the page.
  const double width = picture.width * 72.0 / picture.dpiX, height = picture.height * 72.0 / picture.dpiY;
  const std::string drawing = fmt::format("q {:.4f} 0 0 {:.4f} 0 0 cm /Im0 Do Q", width, height);
  const qpdf_oh content = q->qpdf_oh_new_stream(d.data);
  q->qpdf_oh_replace_stream_data(d.data, content, reinterpret_cast<const unsigned char*>(drawing.data()), drawing.size(),
                                 q->qpdf_oh_new_null(d.data), q->qpdf_oh_new_null(d.data));
  // MediaBox keeps the unturned size because /Rotate applies when the page is shown: 288 by 144
  // with a rotation of 90 appears 144 wide and 288 high. A rotation of 450 is reduced to 90.
  const std::string page = fmt::format("<< /Type /Page /MediaBox [0 0 {:.4f} {:.4f}] /Rotate {} >>", width, height,
                                       picture.rotate % 360);
  const qpdf_oh pageObject = q->qpdf_oh_parse(d.data, page.c_str());
  const qpdf_oh objects = q->qpdf_oh_new_dictionary(d.data);
  q->qpdf_oh_replace_key(d.data, objects, "/Im0", image);
  const qpdf_oh resources = q->qpdf_oh_new_dictionary(d.data);
  q->qpdf_oh_replace_key(d.data, resources, "/XObject", objects);
  q->qpdf_oh_replace_key(d.data, pageObject, "/Resources", resources);
  q->qpdf_oh_replace_key(d.data, pageObject, "/Contents", content);
  // The page tree holds its pages by reference, so the page must be an indirect object before it
  // is added. QPDF_FALSE in the call below puts it after the pages already there.
  const qpdf_oh indirect = q->qpdf_make_indirect_object(d.data, pageObject);
  if (q->qpdf_add_page(d.data, d.data, indirect, QPDF_FALSE) & QPDF_ERRORS) return d.failure("a page cannot be added");
  // Ends every handle taken from this document, so none may be used past here; the objects
  // themselves live on in the document.
  q->qpdf_oh_release_all(d.data);
  return {};
}

}  // namespace

// Words come in the table's order, whatever the order the bits were found in: bookmarks and
// attachments give "bookmarks, attachments". No bits give an empty string, which joinPDFs takes as
// nothing to warn of.
std::string pdfLossWords(uint32_t losses) {
  static constexpr std::pair<uint32_t, std::string_view> kWords[] = {
      {kLostBookmarks, "bookmarks"},
      {kLostForm, "form fields (their widgets stay as drawn)"},
      {kLostNamedDestinations, "named link targets"},
      {kLostAttachments, "attachments"},
  };
  std::string out;
  for (const auto& [bit, words] : kWords)
    if (losses & bit) out += fmt::format("{}{}", out.empty() ? "" : ", ", words);
  return out;
}

// The selection is worked out against each part's own page count, not against the joined document.
// The bytes behind `parts` must stay in place until this returns, as qpdf reads them again while
// writing. `pictures` may be shorter than `parts`; a part without an entry is read as a PDF.
Expected<AssembledPDF> assemblePDFInProcess(std::span<const std::string_view> parts,
                                            std::span<const std::optional<PagePicture>> pictures,
                                            const std::optional<PageSelection>& pages, const std::string& output,
                                            std::optional<size_t>* failedPart) {
  Expected<const QPDFLibrary*> library = qpdfLibrary();
  if (!library) return std::move(library).error();
  const QPDFLibrary* q = *library;
  // Used for errors that one part caused. The page limit and failures to start or write the
  // document concern the whole, so they leave failedPart untouched.
  auto failIn = [&](size_t part, Error e) -> Error {
    if (failedPart) *failedPart = part;
    return e;
  };
  AssembledPDF out;
  Document target(q);
  if (q->qpdf_empty_pdf(target.data) & QPDF_ERRORS) return target.failure("cannot start a document");
  // Every source stays open until the document is written: their streams are copied then.
  std::vector<std::unique_ptr<Document>> sources;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i < pictures.size() && pictures[i]) {
      // Asked for its error only: a picture is a document of one page, and a selection refused for
      // one page is refused here.
      Expected<std::vector<uint32_t>> chosen = chosenPages(pages, 1);
      if (!chosen) return failIn(i, std::move(chosen).error());
      if (out.pages + 1 > kMaxAssembledPages) {
        return kindError(ErrorKind::kTooLarge, "pdf: {} pages or more; at most {} are copied into one document",
                         out.pages + 1, kMaxAssembledPages);
      }
      if (Status added = addPicturePage(target, parts[i], *pictures[i]); !added) return failIn(i, std::move(added).error());
      // One entry per part, even when nothing is lost, keeps losses lined up with the parts'
      // indices.
      out.losses.push_back(0);
      ++out.pages;
      continue;
    }
    sources.push_back(std::make_unique<Document>(q));
    Document& source = *sources.back();
    const std::string description = fmt::format("part {}", i + 1);
    // Only the error bit is tested: a damaged file that qpdf could repair returns warnings and is
    // still joined.
    if (q->qpdf_read_memory(source.data, description.c_str(), parts[i].data(), parts[i].size(), "") & QPDF_ERRORS)
      return failIn(i, source.failure("not a PDF document"));
    const int count = q->qpdf_get_num_pages(source.data);
    if (count < 0) return failIn(i, source.failure("the page tree cannot be read"));
    if (count == 0) return failIn(i, kindError(ErrorKind::kBadInput, "pdf: the document has no pages"));
    Expected<std::vector<uint32_t>> chosen = chosenPages(pages, uint32_t(count));
    if (!chosen) return failIn(i, std::move(chosen).error());
    // Checked before any page of this part is copied, so out.pages never passes
    // kMaxAssembledPages.
    if (out.pages + chosen->size() > kMaxAssembledPages) {
      return kindError(ErrorKind::kTooLarge, "pdf: {} pages or more; at most {} are copied into one document",
                       out.pages + chosen->size(), kMaxAssembledPages);
    }
    out.losses.push_back(lossesOf(source));
    for (uint32_t page : *chosen) {
      // Chosen pages count from 1 and qpdf's from 0, so page 5 is asked for as 4.
      const qpdf_oh handle = q->qpdf_get_page_n(source.data, page - 1);
      if (q->qpdf_add_page(target.data, source.data, handle, QPDF_FALSE) & QPDF_ERRORS)
        return failIn(i, target.failure("a page cannot be copied"));
      // Released after each page, or the handles would pile up over a long document.
      q->qpdf_oh_release_all(source.data);
      ++out.pages;
    }
    source.dropWarnings();
  }
  q->qpdf_oh_release_all(target.data);
  target.dropWarnings();
  // The streams as they are (no decoding and encoding again), and an ID made from the content.
  if (q->qpdf_init_write(target.data, output.c_str()) & QPDF_ERRORS) return target.failure("cannot be written");
  // These settings belong to the writer that qpdf_init_write made, so they must come after it and
  // before qpdf_write.
  q->qpdf_set_stream_data_mode(target.data, qpdf_s_preserve);
  q->qpdf_set_deterministic_ID(target.data, QPDF_TRUE);
  if (q->qpdf_write(target.data) & QPDF_ERRORS) return target.failure("cannot be written");
  return out;
}

namespace {

// The reply goes after the request, at `at`, which stays mapped.
int replyError(int fd, off_t at, const Error& error, std::optional<size_t> part) {
  // `ok` stays 0, which marks the reply as an error. The return value is the child's exit code: 0
  // means that a reply was left, even one telling of a failure, and 1 that it could not be
  // written.
  Reply reply{};
  std::memcpy(reply.magic, kReplyMagic, sizeof kReplyMagic);
  const std::string& text = error.text();
  reply.textBytes = uint32_t(std::min<size_t>(text.size(), 1 << 16));
  reply.kind = uint32_t(error.kind());
  // Shifted by one so that 0 can mean no part: part 0 is sent as 1, and the parent subtracts it
  // again.
  reply.failed = part ? uint32_t(*part + 1) : 0;
  return writeAt(fd, &reply, sizeof reply, at) && writeAt(fd, text.data(), reply.textBytes, at + off_t(sizeof reply)) ? 0 : 1;
}

struct Unmap {
  size_t size;
  void operator()(void* p) const { ::munmap(p, size); }
};

// The child's work: arguments CPU-SECONDS OUTPUT; the request on descriptor
// 0, a memory file the reply is left in after it.
int serve(int argc, char** argv) {
  // Exit code 2 stands for arguments or a request that make no sense; the parent gets no reply
  // then and reports a general failure.
  if (argc < 2) return 2;
  if (const rlim_t seconds = std::strtoull(argv[0], nullptr, 10); seconds > 0) {
    // The soft limit raises SIGXCPU, which the parent recognizes by the signal; the hard one, a
    // second later, kills. An argument of 0, or one that is not a number, sets no limit.
    struct rlimit cpu{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
  }
  const std::string output = argv[1];
  const int fd = 0;
  struct stat st{};
  Request request{};
  // The counts are bounded here because vectors are sized by them further down, before the entries
  // are read.
  if (::fstat(fd, &st) != 0 || size_t(st.st_size) < sizeof request || !readAt(fd, &request, sizeof request, 0) ||
      std::memcmp(request.magic, kRequestMagic, sizeof kRequestMagic) != 0 || request.runs > 100000 ||
      request.parts > 100000) {
    return 2;
  }
  const size_t size = size_t(st.st_size);
  // The file's size at this moment is where the parent looks for the reply, so nothing else may be
  // added to the file before it.
  const off_t replyAt = off_t(size);
  try {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return replyError(fd, replyAt, Error(ErrorKind::kTooLarge, "pdf: out of memory"), std::nullopt);
    // The parts are views into this mapping, so it must outlive the assembly. It covers the
    // request only; the reply written behind it does not disturb it.
    std::unique_ptr<void, Unmap> hold(mapped, Unmap{size});
    const std::string_view all(static_cast<const char*>(mapped), size);
    size_t at = sizeof request;
    // Reads one value, or a whole PartHead, at `at` and moves past it; false when too few bytes
    // are left. memcpy is used since the offset need not be aligned.
    auto number = [&](auto& n) {
      if (at + sizeof n > all.size()) return false;
      std::memcpy(&n, all.data() + at, sizeof n);
      at += sizeof n;
      return true;
    };
    std::optional<PageSelection> selection;
    if (request.runs > 0) {
      selection.emplace();
      for (uint32_t i = 0; i < request.runs; ++i) {
        PageSelection::Run run;
        if (!number(run.first) || !number(run.last) || run.first < 1 || run.last < run.first) return 2;
        selection->runs.push_back(run);
      }
    }
    std::vector<PartHead> heads(request.parts);
    std::vector<std::optional<PagePicture>> pictures(request.parts);
    for (size_t i = 0; i < heads.size(); ++i) {
      if (!number(heads[i]) || heads[i].kind > 1) return 2;
      if (heads[i].kind == 1) pictures[i] = heads[i].picture;
    }
    std::vector<std::string_view> parts;
    for (const PartHead& part : heads) {
      // Compared by subtraction because `at` never exceeds the size, whereas at + part.size could
      // wrap around for a huge size.
      if (part.size > all.size() - at) return 2;
      parts.push_back(all.substr(at, size_t(part.size)));
      at += size_t(part.size);
    }
    std::optional<size_t> failed;
    Expected<AssembledPDF> assembled = assemblePDFInProcess(parts, pictures, selection, output, &failed);
    if (!assembled) return replyError(fd, replyAt, assembled.error(), failed);
    Reply reply{};
    std::memcpy(reply.magic, kReplyMagic, sizeof kReplyMagic);
    reply.ok = 1;
    reply.pages = assembled->pages;
    reply.parts = uint32_t(assembled->losses.size());
    // Four bytes a part: three parts are followed by 12 bytes, and the parent accepts no other
    // length.
    const size_t lossBytes = assembled->losses.size() * sizeof(uint32_t);
    return writeAt(fd, &reply, sizeof reply, replyAt) &&
                   writeAt(fd, assembled->losses.data(), lossBytes, replyAt + off_t(sizeof reply))
               ? 0
               : 1;
  } catch (const std::bad_alloc&) {
    // Replying keeps the kind, kTooLarge; an exception leaving serve would end the child without
    // telling why.
    return replyError(fd, replyAt, Error(ErrorKind::kTooLarge, "pdf: out of memory"), std::nullopt);
  }
}

// The program is started again to copy the pages, before main and before
// anything else of it runs (glibc hands constructors the arguments).
[[gnu::constructor]] void serveWhenAsked(int argc, char** argv, char**) {
  // Runs at each start of the program and does nothing without the flag. Other files' globals may
  // not be built yet, so serve must not rely on them; _exit leaves without running exit handlers
  // or destructors of statics.
  if (argc >= 2 && argv[1] == kPDFAssemblyFlag) ::_exit(serve(argc - 2, argv + 2));
}

}  // namespace

namespace {

// Appends the file `path` to `fd` at `at`, by the kernel; its size in `copied`.
Status appendFile(int fd, const std::string& path, off_t& at, uint64_t& copied) {
  files::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st{};
  if (!in || ::fstat(in.get(), &st) != 0) return files::systemError("open", path, errno);
  // Fixes how much is copied: a file that grows meanwhile is cut at this size, and one that
  // shrinks is an error.
  copied = uint64_t(st.st_size);
  // sendfile may copy less than asked and writes at the descriptor's own offset, which is
  // therefore set before each round. With at most 1 GiB a call, a file of 2.5 GiB takes three
  // rounds or more.
  for (uint64_t left = copied; left > 0;) {
    ::lseek(fd, at, SEEK_SET);
    const ssize_t n = ::sendfile(fd, in.get(), nullptr, std::min<uint64_t>(left, size_t{1} << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return files::systemError("read", path, errno);
    if (n == 0) return kindError(ErrorKind::kIO, "read {}: the file shrank while it was read", path);
    left -= uint64_t(n);
    // Also moves the caller's offset, so the next part starts right where this one ended.
    at += n;
  }
  return {};
}

}  // namespace

Expected<AssembledPDF> assemblePDF(std::span<const PDFPart> parts, const std::optional<PageSelection>& pages,
                                   const std::string& output, std::optional<size_t>* failedPart) {
  // A missing qpdf is told here, before a child is started for nothing.
  if (Expected<const QPDFLibrary*> library = qpdfLibrary(); !library) return std::move(library).error();
  std::vector<PartHead> heads(parts.size());
  uint64_t total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    struct stat st{};
    // Sizes are taken first so that the limit on the total is applied before any bytes are put
    // into memory.
    if (::stat(parts[i].path.c_str(), &st) != 0) {
      if (failedPart) *failedPart = i;
      return files::systemError("open", parts[i].path, errno);
    }
    heads[i].size = uint64_t(st.st_size);
    if (parts[i].picture) {
      heads[i].kind = 1;
      heads[i].picture = *parts[i].picture;
    }
    total += uint64_t(st.st_size);
  }
  if (total > kMaxAssemblyInput) return kindError(ErrorKind::kTooLarge, "pdf: the documents are too large to join");
  // Has no name in the file system and its memory goes with the last descriptor. It is closed on
  // exec, so the child keeps only the copy it gets as its input.
  files::Fd memory(::memfd_create("quarvel-pdf-assembly", MFD_CLOEXEC));
  if (!memory) return Error(ErrorKind::kIO, fmt::format("pdf: {}", std::strerror(errno)), errno);
  Request request{};
  std::memcpy(request.magic, kRequestMagic, sizeof kRequestMagic);
  request.parts = uint32_t(parts.size());
  request.runs = pages ? uint32_t(pages->runs.size()) : 0;
  std::string head(reinterpret_cast<const char*>(&request), sizeof request);
  if (pages)
    for (const PageSelection::Run& run : pages->runs) {
      // first, then last, run by run: the order in which serve reads them.
      head.append(reinterpret_cast<const char*>(&run.first), sizeof run.first);
      head.append(reinterpret_cast<const char*>(&run.last), sizeof run.last);
    }
  const size_t headsAt = head.size();
  // Room for the heads is held with zeros and filled at headsAt once the parts are copied, when
  // their sizes are final.
  head.append(parts.size() * sizeof(PartHead), '\0');
  // A short write may leave errno at 0, so EIO stands in for the message.
  if (!writeAt(memory.get(), head.data(), head.size(), 0))
    return Error(ErrorKind::kIO, fmt::format("pdf: {}", std::strerror(errno ? errno : EIO)), errno);
  off_t at = off_t(head.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    // The size copied is the one told, should the file have changed since.
    Status copied = appendFile(memory.get(), parts[i].path, at, heads[i].size);
    if (!copied) {
      if (failedPart) *failedPart = i;
      return std::move(copied).error();
    }
  }
  if (!writeAt(memory.get(), heads.data(), heads.size() * sizeof(PartHead), off_t(headsAt)))
    return Error(ErrorKind::kIO, fmt::format("pdf: {}", std::strerror(errno ? errno : EIO)), errno);
  const off_t replyAt = at;

  const process::Bounds bounds = process::boundsForInput(total);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bounds.time).count();
  process::Command command;
  // Names the running program even if its file on disk has been replaced, so both sides agree on
  // the structs.
  command.program = "/proc/self/exe";
  command.args = {std::string(kPDFAssemblyFlag), std::to_string(seconds), output};
  command.input = memory.get();
  // Limits elapsed time, as a child that waits uses no CPU time; the seconds in the arguments
  // limit CPU time.
  command.timeLimit = bounds.time;
#ifndef QV_ADDRESS_SANITIZER
  // The request mapped whole, and qpdf's objects beside it.
  command.memoryLimit = bounds.memory + 3 * total;
#endif
  const process::Result run = process::run(command);
  if (!run.started) return Error(run.status.error().kind(), "pdf: " + run.status.error().text());
  // Tells why there is no usable reply, a timeout first, since a child stopped for it may also
  // show a signal. Errors that the child reported itself do not come through here.
  auto childFailure = [&]() -> Error {
    if (run.timedOut) return errorf("pdf: {}", run.status.error().text());
    if (run.termSignal == SIGXCPU) return errorf("pdf: took longer than {} s", seconds);
    if (run.outOfMemory) return kindError(ErrorKind::kTooLarge, "pdf: out of memory");
    if (!run.status) return kindError(ErrorKind::kBadInput, "pdf: copying pages failed: {}", run.status.error().text());
    return kindError(ErrorKind::kBadInput, "pdf: copying pages failed");
  };
  struct stat st{};
  Reply reply{};
  if (run.exitCode != 0 || ::fstat(memory.get(), &st) != 0 || st.st_size < replyAt + off_t(sizeof reply) ||
      !readAt(memory.get(), &reply, sizeof reply, replyAt) ||
      std::memcmp(reply.magic, kReplyMagic, sizeof kReplyMagic) != 0) {
    return childFailure();
  }
  // Cannot wrap below zero: the check above made sure that the whole Reply is there.
  const uint64_t left = uint64_t(st.st_size - replyAt) - sizeof reply;
  if (!reply.ok) {
    // The length told is capped by the bytes really there, so a cut reply gives a shorter text.
    std::string text(std::min<uint64_t>(reply.textBytes, left), '\0');
    if (!readAt(memory.get(), text.data(), text.size(), replyAt + off_t(sizeof reply))) return childFailure();
    if (failedPart && reply.failed > 0 && reply.failed <= parts.size()) *failedPart = reply.failed - 1;
    return Error(static_cast<ErrorKind>(reply.kind), std::move(text));
  }
  AssembledPDF out;
  const uint64_t lossBytes = uint64_t{reply.parts} * sizeof(uint32_t);
  // The count must match the request and the losses must fill the rest exactly, which also bounds
  // the resize below.
  if (reply.parts != parts.size() || left != lossBytes) return childFailure();
  out.pages = reply.pages;
  out.losses.resize(reply.parts);
  if (!readAt(memory.get(), out.losses.data(), size_t(lossBytes), replyAt + off_t(sizeof reply))) return childFailure();
  return out;
}

Status joinPDFs(std::span<const PDFPart> parts, std::span<const std::string> names, const std::string& output,
                const std::optional<PageSelection>& pages, const std::function<void(size_t, std::string)>& warn,
                std::optional<size_t>* failed) {
  // The child writes the new document under the output's hidden name; it takes its place once whole.
  Expected<files::OutputFile> file = files::OutputFile::create(output, 0644);
  if (!file) return wrapError("creating output", std::move(file).error());
  // qpdf opens the file by its path in the child, so the descriptor is not needed here.
  QV_TRY(file->closeDescriptor());
  std::optional<size_t> part;
  Expected<AssembledPDF> pdf = assemblePDF(parts, pages, file->tempPath(), &part);
  if (!pdf) {
    // Left empty when the failure belongs to no single part; otherwise the error is prefixed with
    // that part's name, if `names` has one.
    if (failed) *failed = part;
    if (part && *part < names.size()) return wrapError(names[*part], std::move(pdf).error());
    return std::move(pdf).error();
  }
  // Reached only with a complete document; every earlier return leaves the new one uncommitted.
  // Warnings follow, so they speak of a document that is in place.
  QV_TRY(file->commit());
  for (size_t i = 0; i < pdf->losses.size(); ++i)
    if (const std::string lost = pdfLossWords(pdf->losses[i]); !lost.empty()) warn(i, "not kept: " + lost);
  return {};
}

}  // namespace converter
