#include "converter/document/pdf_assembly.h"

#include "base/fd.h"
#include "base/files.h"
#include "converter/document/document.h"
#include "converter/conversion/setting_words.h"
#include "converter/document/qpdf_library.h"
#include "process/process.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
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
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif

namespace converter {

namespace {

// The memory file the child reads: this, the selection's runs (two numbers
// each), each part's size, then the parts' bytes one after another.
struct Request {
  char magic[8];
  uint32_t parts;
  uint32_t runs;  // 0: every page
};
constexpr char kRequestMagic[8] = {'q', 'v', 'p', 'd', 'f', 'i', 'n', '1'};

// What the child leaves in it instead: this, each part's losses, the error's
// text or the document.
struct Reply {
  char magic[8];
  uint32_t ok;
  uint32_t kind;       // the error's ErrorKind
  uint32_t failed;     // the part the error came from, plus one; 0: none
  uint32_t textBytes;
  uint32_t pages;
  uint32_t parts;
  uint64_t pdfBytes;
};
constexpr char kReplyMagic[8] = {'q', 'v', 'p', 'd', 'f', 'r', 'e', '1'};

bool writeAt(int fd, const void* data, size_t size, off_t at) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, std::min<size_t>(size, size_t{1} << 30), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= size_t(n), at += n;
  }
  return true;
}

bool readAt(int fd, void* data, size_t size, off_t at) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, std::min<size_t>(size, size_t{1} << 30), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= size_t(n), at += n;
  }
  return true;
}

// One qpdf document, cleaned up with it.
struct Document {
  const QPDFLibrary* q;
  qpdf_data data;
  explicit Document(const QPDFLibrary* library) : q(library), data(library->qpdf_init()) {
    q->qpdf_silence_errors(data);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() { q->qpdf_cleanup(&data); }

  // qpdf's reason for the last failure, its warnings dropped.
  Error failure(std::string_view fallback) {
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
  if (has(root, "/Dests")) losses |= kLostNamedDestinations;
  if (has(root, "/Names")) {
    const qpdf_oh names = q->qpdf_oh_get_key(d.data, root, "/Names");
    if (has(names, "/Dests")) losses |= kLostNamedDestinations;
    if (has(names, "/EmbeddedFiles")) losses |= kLostAttachments;
  }
  d.dropWarnings();
  return losses;
}

}  // namespace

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

Expected<AssembledPDF> assemblePDFInProcess(std::span<const std::string_view> parts,
                                            const std::optional<PageSelection>& pages,
                                            std::optional<size_t>* failedPart) {
  Expected<const QPDFLibrary*> library = qpdfLibrary();
  if (!library) return std::move(library).error();
  const QPDFLibrary* q = *library;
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
    sources.push_back(std::make_unique<Document>(q));
    Document& source = *sources.back();
    const std::string description = fmt::format("part {}", i + 1);
    if (q->qpdf_read_memory(source.data, description.c_str(), parts[i].data(), parts[i].size(), "") & QPDF_ERRORS)
      return failIn(i, source.failure("not a PDF document"));
    const int count = q->qpdf_get_num_pages(source.data);
    if (count < 0) return failIn(i, source.failure("the page tree cannot be read"));
    if (count == 0) return failIn(i, kindError(ErrorKind::kBadInput, "pdf: the document has no pages"));
    Expected<std::vector<uint32_t>> chosen = chosenPages(pages, uint32_t(count));
    if (!chosen) return failIn(i, std::move(chosen).error());
    if (out.pages + chosen->size() > kMaxAssembledPages) {
      return kindError(ErrorKind::kTooLarge, "pdf: {} pages or more; at most {} are copied into one document",
                       out.pages + chosen->size(), kMaxAssembledPages);
    }
    out.losses.push_back(lossesOf(source));
    for (uint32_t page : *chosen) {
      const qpdf_oh handle = q->qpdf_get_page_n(source.data, page - 1);
      if (q->qpdf_add_page(target.data, source.data, handle, QPDF_FALSE) & QPDF_ERRORS)
        return failIn(i, target.failure("a page cannot be copied"));
      q->qpdf_oh_release_all(source.data);
      ++out.pages;
    }
    source.dropWarnings();
  }
  q->qpdf_oh_release_all(target.data);
  target.dropWarnings();
  // The streams as they are (no decoding and encoding again), and an ID made from the content.
  if (q->qpdf_init_write_memory(target.data) & QPDF_ERRORS) return target.failure("cannot be written");
  q->qpdf_set_stream_data_mode(target.data, qpdf_s_preserve);
  q->qpdf_set_deterministic_ID(target.data, QPDF_TRUE);
  if (q->qpdf_write(target.data) & QPDF_ERRORS) return target.failure("cannot be written");
  const unsigned char* bytes = q->qpdf_get_buffer(target.data);
  out.bytes.assign(reinterpret_cast<const char*>(bytes), q->qpdf_get_buffer_length(target.data));
  return out;
}

namespace {

int replyError(int fd, const Error& error, std::optional<size_t> part) {
  Reply reply{};
  std::memcpy(reply.magic, kReplyMagic, sizeof kReplyMagic);
  const std::string& text = error.text();
  reply.textBytes = uint32_t(std::min<size_t>(text.size(), 1 << 16));
  reply.kind = uint32_t(error.kind());
  reply.failed = part ? uint32_t(*part + 1) : 0;
  if (::ftruncate(fd, 0) != 0) return 1;
  return writeAt(fd, &reply, sizeof reply, 0) && writeAt(fd, text.data(), reply.textBytes, sizeof reply) ? 0 : 1;
}

// The child's work: arguments CPU-SECONDS; the request on descriptor 0,
// which is the memory file the reply is left in.
int serve(int argc, char** argv) {
  if (argc < 1) return 2;
  if (const rlim_t seconds = std::strtoull(argv[0], nullptr, 10); seconds > 0) {
    struct rlimit cpu{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
  }
  const int fd = 0;
  struct stat st{};
  Request request{};
  if (::fstat(fd, &st) != 0 || size_t(st.st_size) < sizeof request || !readAt(fd, &request, sizeof request, 0) ||
      std::memcmp(request.magic, kRequestMagic, sizeof kRequestMagic) != 0 || request.runs > 100000 ||
      request.parts > 100000) {
    return 2;
  }
  try {
    std::string all(size_t(st.st_size), '\0');
    if (!readAt(fd, all.data(), all.size(), 0)) return 2;
    size_t at = sizeof request;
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
    std::vector<uint64_t> sizes(request.parts);
    for (uint64_t& size : sizes)
      if (!number(size)) return 2;
    std::vector<std::string_view> parts;
    for (uint64_t size : sizes) {
      if (size > all.size() - at) return 2;
      parts.emplace_back(all.data() + at, size_t(size));
      at += size_t(size);
    }
    std::optional<size_t> failed;
    Expected<AssembledPDF> assembled = assemblePDFInProcess(parts, selection, &failed);
    if (!assembled) return replyError(fd, assembled.error(), failed);
    all = std::string();
    Reply reply{};
    std::memcpy(reply.magic, kReplyMagic, sizeof kReplyMagic);
    reply.ok = 1;
    reply.pages = assembled->pages;
    reply.parts = uint32_t(assembled->losses.size());
    reply.pdfBytes = assembled->bytes.size();
    const size_t lossBytes = assembled->losses.size() * sizeof(uint32_t);
    if (::ftruncate(fd, 0) != 0 || !writeAt(fd, &reply, sizeof reply, 0) ||
        !writeAt(fd, assembled->losses.data(), lossBytes, sizeof reply) ||
        !writeAt(fd, assembled->bytes.data(), assembled->bytes.size(), off_t(sizeof reply + lossBytes))) {
      return 1;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return replyError(fd, Error(ErrorKind::kTooLarge, "pdf: out of memory"), std::nullopt);
  }
}

// The program is started again to copy the pages, before main and before
// anything else of it runs (glibc hands constructors the arguments).
[[gnu::constructor]] void serveWhenAsked(int argc, char** argv, char**) {
  if (argc >= 2 && argv[1] == kPDFAssemblyFlag) ::_exit(serve(argc - 2, argv + 2));
}

}  // namespace

Expected<AssembledPDF> assemblePDF(std::span<const std::string_view> parts, const std::optional<PageSelection>& pages,
                                   std::optional<size_t>* failedPart) {
  // A missing qpdf is told here, before a child is started for nothing.
  if (Expected<const QPDFLibrary*> library = qpdfLibrary(); !library) return std::move(library).error();
  uint64_t total = 0;
  for (std::string_view part : parts) total += part.size();
  if (total > kMaxAssemblyInput) return kindError(ErrorKind::kTooLarge, "pdf: the documents are too large to join");
  files::Fd memory(::memfd_create("quarvel-pdf-assembly", MFD_CLOEXEC));
  Request request{};
  std::memcpy(request.magic, kRequestMagic, sizeof kRequestMagic);
  request.parts = uint32_t(parts.size());
  request.runs = pages ? uint32_t(pages->runs.size()) : 0;
  std::string head(reinterpret_cast<const char*>(&request), sizeof request);
  if (pages)
    for (const PageSelection::Run& run : pages->runs) {
      head.append(reinterpret_cast<const char*>(&run.first), sizeof run.first);
      head.append(reinterpret_cast<const char*>(&run.last), sizeof run.last);
    }
  for (std::string_view part : parts) {
    const uint64_t size = part.size();
    head.append(reinterpret_cast<const char*>(&size), sizeof size);
  }
  off_t at = 0;
  bool written = memory && writeAt(memory.get(), head.data(), head.size(), at);
  at += off_t(head.size());
  for (std::string_view part : parts) {
    written = written && writeAt(memory.get(), part.data(), part.size(), at);
    at += off_t(part.size());
  }
  if (!written) return Error(ErrorKind::kIO, fmt::format("pdf: {}", std::strerror(errno ? errno : EIO)), errno);

  const process::Bounds bounds = process::boundsForInput(total);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bounds.time).count();
  process::Command command;
  command.program = "/proc/self/exe";
  command.args = {std::string(kPDFAssemblyFlag), std::to_string(seconds)};
  command.input = memory.get();
  command.timeLimit = bounds.time;
#ifndef QV_ADDRESS_SANITIZER
  // The request read whole, the new document and qpdf's objects beside it.
  command.memoryLimit = bounds.memory + 4 * total;
#endif
  const process::Result run = process::run(command);
  if (!run.started) return Error(run.status.error().kind(), "pdf: " + run.status.error().text());
  auto childFailure = [&]() -> Error {
    if (run.timedOut) return errorf("pdf: {}", run.status.error().text());
    if (run.termSignal == SIGXCPU) return errorf("pdf: took longer than {} s", seconds);
    if (run.outOfMemory) return kindError(ErrorKind::kTooLarge, "pdf: out of memory");
    if (!run.status) return kindError(ErrorKind::kBadInput, "pdf: copying pages failed: {}", run.status.error().text());
    return kindError(ErrorKind::kBadInput, "pdf: copying pages failed");
  };
  struct stat st{};
  Reply reply{};
  if (run.exitCode != 0 || ::fstat(memory.get(), &st) != 0 || size_t(st.st_size) < sizeof reply ||
      !readAt(memory.get(), &reply, sizeof reply, 0) || std::memcmp(reply.magic, kReplyMagic, sizeof kReplyMagic) != 0) {
    return childFailure();
  }
  const uint64_t size = uint64_t(st.st_size);
  if (!reply.ok) {
    std::string text(std::min<uint64_t>(reply.textBytes, size - sizeof reply), '\0');
    if (!readAt(memory.get(), text.data(), text.size(), sizeof reply)) return childFailure();
    if (failedPart && reply.failed > 0 && reply.failed <= parts.size()) *failedPart = reply.failed - 1;
    return Error(static_cast<ErrorKind>(reply.kind), std::move(text));
  }
  AssembledPDF out;
  const uint64_t lossBytes = uint64_t{reply.parts} * sizeof(uint32_t);
  if (reply.parts != parts.size() || size != sizeof reply + lossBytes + reply.pdfBytes) return childFailure();
  out.pages = reply.pages;
  out.losses.resize(reply.parts);
  out.bytes.resize(size_t(reply.pdfBytes));
  if (!readAt(memory.get(), out.losses.data(), size_t(lossBytes), sizeof reply) ||
      !readAt(memory.get(), out.bytes.data(), out.bytes.size(), off_t(sizeof reply + lossBytes))) {
    return childFailure();
  }
  return out;
}

Status joinPDFs(std::span<const std::string> paths, std::span<const std::string> names, const std::string& output,
                const std::optional<PageSelection>& pages, const std::function<void(size_t, std::string)>& warn,
                std::optional<size_t>* failed) {
  auto failAt = [&](size_t i, Error e) -> Error {
    if (failed) *failed = i;
    return wrapError(names[i], std::move(e));
  };
  std::vector<std::string> contents(paths.size());
  uint64_t total = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st{};
    if (::stat(paths[i].c_str(), &st) == 0) total += uint64_t(st.st_size);
    if (total > kMaxAssemblyInput) return kindError(ErrorKind::kTooLarge, "pdf: the documents are too large to join");
    Expected<std::string> read = files::readWholeFile(paths[i]);
    if (!read) return failAt(i, wrapError("reading document", std::move(read).error()));
    contents[i] = std::move(*read);
  }
  std::vector<std::string_view> parts(contents.begin(), contents.end());
  std::optional<size_t> part;
  Expected<AssembledPDF> pdf = assemblePDF(parts, pages, &part);
  if (!pdf) {
    if (part) return failAt(*part, std::move(pdf).error());
    return std::move(pdf).error();
  }
  for (size_t i = 0; i < pdf->losses.size() && i < names.size(); ++i)
    if (const std::string lost = pdfLossWords(pdf->losses[i]); !lost.empty()) warn(i, "not kept: " + lost);
  return files::writeWholeFile(output, pdf->bytes);
}

}  // namespace converter
