/*
 * Turns an EPUB archive into plain text, Markdown or a document model. spineEntries follows the
 * container to the package document, matches its spine against its manifest and returns zip entry
 * indexes; the text and the model forms both start from that list, so they agree on which chapters
 * count, on their order and on what is refused. The chapters are then read one after another, and
 * the first one that fails ends the whole conversion. The functions that take a path open the
 * archive and hand it on.
 */
#include "converter/document/epub.h"

#include "converter/document/html_model.h"
#include "converter/document/html_text.h"
#include "converter/document/package_part.h"
#include "converter/document/package_path.h"
#include "xml/parser.h"

#include <fmt/format.h>

#include <iterator>
#include <map>
#include <vector>

namespace converter {

namespace {

// Matches elements by local name, so a package written with a prefix, such as opf:item, reads like
// one without. The part must be there: a missing one is an error under its own name.
Status parseEntry(const zip::Archive& archive, const std::string& part, xml::Handler& handler) {
  const std::optional<uint64_t> entry = archive.find(part);
  if (!entry) return errorf("{} not found in epub", part);
  xml::Parser parser(handler, {.names = xml::Names::kLocal});
  return parsePackagePart(archive, *entry, part, parser, handler);
}

// Keeps the first rootfile whose full-path is not empty; later ones are ignored.
struct Container : xml::Handler {
  std::string packagePath;
  void start(std::string_view name, const char** attributes) override {
    if (name == "rootfile" && packagePath.empty()) packagePath = std::string(xml::attribute(attributes, "full-path").value_or(""));
  }
  void end(std::string_view) override {}
};

struct Item {
  std::string href, mediaType, properties;
};

// Collects ids and idrefs in one pass and leaves matching them to spineEntries, so the manifest
// may come before or after the spine. The two depth counters make an item or itemref outside its
// parent count for nothing.
struct Package : xml::Handler {
  std::map<std::string, Item, std::less<>> manifest;
  std::vector<std::string> spine;  // idrefs of linear items
  // Counts non-linear itemrefs too, so the limit bounds what the spine holds and not just what is
  // kept from it.
  size_t itemrefs = 0;
  int inManifest = 0, inSpine = 0;

  void start(std::string_view name, const char** attributes) override {
    if (name == "manifest") ++inManifest;
    if (name == "spine") ++inSpine;
    if (name == "item" && inManifest > 0) {
      const auto id = xml::attribute(attributes, "id");
      if (!id) return;
      // With two items of the same id, try_emplace keeps the first.
      manifest.try_emplace(std::string(*id), Item{std::string(xml::attribute(attributes, "href").value_or("")),
                                                  std::string(xml::attribute(attributes, "media-type").value_or("")),
                                                  std::string(xml::attribute(attributes, "properties").value_or(""))});
    } else if (name == "itemref" && inSpine > 0) {
      if (++itemrefs > kMaxSpineItems) {
        // start returns nothing, so the error is left in the handler. The 10000th itemref is still
        // accepted and the 10001st sets it.
        failure = errorf("EPUB spine of more than {} items", kMaxSpineItems);
        return;
      }
      if (xml::attribute(attributes, "linear").value_or("yes") == "no") return;
      // An itemref without an idref is kept and looked up like the others, not silently dropped.
      spine.emplace_back(xml::attribute(attributes, "idref").value_or(""));
    }
  }
  void end(std::string_view name) override {
    if (name == "manifest" && inManifest > 0) --inManifest;
    if (name == "spine" && inSpine > 0) --inSpine;
  }
};

// Compares whole words, so "nav" is not found in "navigation". In "svg nav" the first word is
// taken from 0 to 3, the next from 4 to the end, where the missing space is replaced by the list's
// size.
bool hasWord(std::string_view list, std::string_view word) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

// The content of the body element, or the whole text when there is none.
std::string_view bodyOf(std::string_view html) {
  // Gives the offset of the tag's "<", or npos. `tag` must be lower case, as only the page's
  // letters are folded.
  auto findTag = [&](std::string_view tag, size_t from) {
    for (size_t at = html.find('<', from); at != std::string_view::npos; at = html.find('<', at + 1)) {
      // Keeps html[at + 1 + k] inside the text for the last letter of the tag.
      if (html.size() - at > tag.size()) {
        bool match = true;
        for (size_t k = 0; k < tag.size() && match; ++k) {
          char c = html[at + 1 + k];
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          match = c == tag[k];
        }
        // The character after the name must end it, so "<bodyguard>" is no body. At the end of the
        // text the zero stands in and does not match.
        const char next = at + 1 + tag.size() < html.size() ? html[at + 1 + tag.size()] : '\0';
        if (match && (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '/')) return at;
      }
    }
    return std::string_view::npos;
  };
  const size_t open = findTag("body", 0);
  if (open == std::string_view::npos) return html;
  const size_t start = html.find('>', open);
  if (start == std::string_view::npos) return html;
  // In "<body>hi</body>" the start is 5 and the close 8, which gives the 2 characters from 6.
  // Without an end tag the body runs to the end of the text.
  size_t close = findTag("/body", start);
  if (close == std::string_view::npos) close = html.size();
  return html.substr(start + 1, close - start - 1);
}

// The zip entries of the spine's XHTML and HTML items, in reading order.
Expected<std::vector<uint64_t>> spineEntries(const zip::Archive& archive) {
  Container container;
  if (!archive.find("META-INF/container.xml")) return Error("META-INF/container.xml not found in epub");
  QV_TRY(parseEntry(archive, "META-INF/container.xml", container));
  if (container.packagePath.empty()) return Error("the container names no package document");
  const std::optional<std::string> packagePath = resolvePartPath("", container.packagePath);
  if (!packagePath || !archive.find(*packagePath)) return errorf("package document {} not found in epub", container.packagePath);

  Package package;
  QV_TRY(parseEntry(archive, *packagePath, package));
  // Hrefs are relative to the package document: with OEBPS/content.opf, "text/one.xhtml" is
  // OEBPS/text/one.xhtml. The container's own path was resolved from the archive's root.
  const std::string_view folder = partFolder(*packagePath);

  // The items first, so that a spine naming one big item many times (as
  // much text as that many items) is refused before any is read.
  std::vector<uint64_t> entries;
  uint64_t named = 0;
  for (const std::string& idref : package.spine) {
    auto item = package.manifest.find(idref);
    if (item == package.manifest.end()) return errorf("spine item {} has no manifest entry", idref);
    // This and the media type are tested before the href is resolved, so a skipped item with a bad
    // href does not refuse the book.
    if (hasWord(item->second.properties, "nav")) continue;
    const std::string& type = item->second.mediaType;
    if (type != "application/xhtml+xml" && type != "text/html") continue;
    const std::optional<std::string> part = resolvePartPath(folder, item->second.href);
    if (!part) return errorf("spine item {} points outside the package", idref);
    if (*part == *packagePath) return errorf("spine item {} is the package document", idref);
    const std::optional<uint64_t> entry = archive.find(*part);
    if (!entry) return errorf("spine item {}: {} not found in epub", idref, *part);
    // An entry that states no size counts as the largest an entry may have, so it cannot slip
    // under the bound.
    named += archive.statedSize(*entry).value_or(zip::kMaxEntrySize);
    if (named > kMaxSpineBytes) return kindError(ErrorKind::kTooLarge, "too large: the spine names more than {} bytes of items", kMaxSpineBytes);
    entries.push_back(*entry);
  }

  return entries;
}

}  // namespace

Expected<std::string> epubArchiveText(const zip::Archive& archive, EpubText form) {
  auto entries = spineEntries(archive);
  if (!entries) return std::move(entries).error();
  std::string out;
  bool first = true;
  for (const uint64_t entry : *entries) {
    auto content = archive.readIndex(entry);
    if (!content) return std::move(content).error();
    const std::string_view body = bodyOf(*content);
    // `body` is a view into *content, which has to stay alive until the text is made.
    const std::string text = form == EpubText::kMarkdown ? htmlToMarkdown(body) : stripHTMLTags(body);
    // Skipped before the separator is added, so an empty chapter leaves no extra blank lines.
    if (text.empty()) continue;
    if (!first) out += "\n\n";
    first = false;
    out += text;
  }
  return out;
}

Expected<DocumentModel> epubArchiveModel(const zip::Archive& archive) {
  auto entries = spineEntries(archive);
  if (!entries) return std::move(entries).error();
  DocumentModel book;
  const std::vector<std::string> names = archive.names();
  size_t pictureBytes = 0;
  for (const uint64_t entry : *entries) {
    auto content = archive.readIndex(entry);
    if (!content) return std::move(content).error();
    // A chapter's pictures are parts of the package, named relative to the chapter.
    const std::string_view folder = entry < names.size() ? partFolder(names[entry]) : std::string_view();
    // Any failure gives no picture instead of an error, so a missing or oversized image does not
    // cost the book. The stated size is checked first to avoid reading a big entry for nothing,
    // and the real size again after reading.
    const PictureLoader load = [&](std::string_view src, size_t budget) -> std::optional<std::string> {
      const std::optional<std::string> part = resolvePartPath(folder, src);
      const std::optional<uint64_t> found = part ? archive.find(*part) : std::nullopt;
      const std::optional<uint64_t> stated = found ? archive.statedSize(*found) : std::nullopt;
      if (!stated || *stated > budget) return std::nullopt;
      Expected<std::string> bytes = archive.readIndex(*found);
      if (!bytes || bytes->size() > budget) return std::nullopt;
      return std::move(*bytes);
    };
    // Cannot go below zero, as htmlModel keeps a chapter's pictures within the budget it is given.
    auto chapter = htmlModel(*content, load, kMaxPictureBytes - pictureBytes);
    if (!chapter) return std::move(chapter).error();
    // The chapter's pictures join the book's, their runs numbered on from the book's.
    const int offset = static_cast<int>(book.pictures.size());
    const auto renumber = [&](Runs& runs) {
      for (Run& r : runs)
        if (r.picture >= 0) r.picture += offset;
    };
    for (Block& b : chapter->blocks) {
      renumber(b.runs);
      for (auto& row : b.rows)
        for (Runs& cell : row) renumber(cell);
    }
    for (Picture& p : chapter->pictures) {
      // The size has to be read before the picture is moved.
      pictureBytes += p.bytes.size();
      book.pictures.push_back(std::move(p));
    }
    std::move(chapter->blocks.begin(), chapter->blocks.end(), std::back_inserter(book.blocks));
    book.images += chapter->images;
    std::move(chapter->warnings.begin(), chapter->warnings.end(), std::back_inserter(book.warnings));
  }
  return book;
}

Expected<DocumentModel> readEpubModel(const std::string& path) {
  auto archive = zip::Archive::open(path);
  // The prefix marks failures to open the archive; errors found later in the book are returned
  // without it.
  if (!archive) return wrapError("opening epub", std::move(archive).error());
  return epubArchiveModel(*archive);
}

Expected<std::string> readEpub(const std::string& path, EpubText form) {
  auto archive = zip::Archive::open(path);
  if (!archive) return wrapError("opening epub", std::move(archive).error());
  return epubArchiveText(*archive, form);
}

}  // namespace converter
