/*
 * Answers questions about file extensions from one constant table built on first use. A hash index
 * over that table serves the category, support, target and default lookups, while the list of
 * extensions is a separate copy of the names in table order. Text formats and category icons have
 * small tables of their own, which do not consult the main one. Matching is exact and
 * case-sensitive throughout, so a caller passes "png", not "PNG" or ".png".
 */
#include "catalogue/catalogue.h"

#include <unordered_map>
#include <vector>

namespace catalogue {

namespace {

// One known source extension and what it can become. The order of the offered targets matters:
// callers see it unchanged, and the first entry stands in when the row names no default.
struct Row {
  std::string ext;
  std::string category;
  std::string defaultTarget;  // empty: none in the table
  std::vector<std::string> offered;
};

// One row per extension, grouped by category as the catalogue is written.
const std::vector<Row>& rows() {
  // Initialised once, even when several threads arrive together, and constant afterwards. The
  // index keeps pointers to these rows and views of their strings, and callers receive spans over
  // the offered lists, so the vector must not grow or change once built. Aliases such as jpg and
  // jpeg need a full row each, since nothing maps one to the other.
  static const std::vector<Row> table = {
    {"png", "image", "webp", {"jpg", "webp", "gif", "bmp", "avif", "tiff", "ico", "pdf"}},
    {"jpg", "image", "webp", {"png", "webp", "gif", "bmp", "avif", "tiff", "ico", "pdf"}},
    {"jpeg", "image", "webp", {"png", "webp", "gif", "bmp", "avif", "tiff", "ico", "pdf"}},
    {"webp", "image", "", {"png", "jpg", "gif", "bmp", "avif", "tiff", "ico", "pdf"}},
    {"gif", "image", "webp", {"png", "jpg", "webp", "bmp", "avif", "tiff", "pdf", "mp4", "webm"}},
    {"bmp", "image", "png", {"png", "jpg", "webp", "gif", "avif", "tiff", "pdf"}},
    {"tiff", "image", "png", {"png", "jpg", "webp", "gif", "bmp", "avif", "pdf"}},
    {"tif", "image", "png", {"png", "jpg", "webp", "gif", "bmp", "avif", "pdf"}},
    {"avif", "image", "png", {"png", "jpg", "webp", "gif", "bmp", "tiff", "pdf"}},
    {"svg", "image", "png", {"png", "jpg", "webp", "gif", "bmp", "avif", "tiff", "pdf"}},
    {"ico", "image", "png", {"png", "jpg", "webp", "gif", "bmp", "pdf"}},
    {"heic", "image", "jpg", {"png", "jpg", "webp", "gif", "bmp", "avif", "tiff", "pdf"}},
    {"heif", "image", "jpg", {"png", "jpg", "webp", "gif", "bmp", "avif", "tiff", "pdf"}},
    {"psd", "image", "png", {"png", "jpg", "webp", "gif", "bmp", "avif", "tiff", "ico", "pdf"}},
    {"pdf", "document", "docx", {"txt", "html", "md", "docx", "epub", "png", "jpg", "webp", "tiff"}},
    {"docx", "document", "pdf", {"pdf", "html", "txt", "md", "epub"}},
    {"md", "document", "html", {"html", "pdf", "txt", "docx", "epub", "pptx"}},
    {"html", "document", "pdf", {"pdf", "txt", "md", "docx", "epub", "pptx"}},
    {"htm", "document", "pdf", {"pdf", "txt", "md", "docx", "epub", "pptx"}},
    {"txt", "document", "pdf", {"pdf", "html", "md", "docx", "epub", "pptx"}},
    {"rtf", "document", "docx", {"txt", "html", "md", "pdf", "docx"}},
    {"epub", "document", "html", {"txt", "html", "md", "pdf"}},
    {"pptx", "document", "pdf", {"txt", "html", "pdf", "md"}},
    {"mp3", "audio", "wav", {"wav", "ogg", "aac", "flac", "m4a", "opus"}},
    {"wav", "audio", "mp3", {"mp3", "ogg", "aac", "flac", "m4a", "opus"}},
    {"flac", "audio", "mp3", {"mp3", "wav", "ogg", "aac", "m4a", "opus"}},
    {"ogg", "audio", "mp3", {"mp3", "wav", "aac", "flac", "m4a", "opus"}},
    {"aac", "audio", "mp3", {"mp3", "wav", "ogg", "flac", "m4a", "opus"}},
    {"m4a", "audio", "mp3", {"mp3", "wav", "ogg", "flac", "aac", "opus"}},
    {"wma", "audio", "mp3", {"mp3", "wav", "ogg", "flac", "aac", "m4a"}},
    {"opus", "audio", "mp3", {"mp3", "wav", "ogg", "flac", "aac", "m4a"}},
    {"mp4", "video", "webm", {"webm", "avi", "mov", "mkv", "gif", "mp3", "wav", "ogg", "aac", "flac"}},
    {"webm", "video", "mp4", {"mp4", "avi", "mov", "mkv", "gif", "mp3", "wav", "ogg", "aac", "flac"}},
    {"avi", "video", "mp4", {"mp4", "webm", "mov", "mkv", "gif", "mp3", "wav", "ogg", "aac", "flac"}},
    {"mov", "video", "mp4", {"mp4", "webm", "avi", "mkv", "gif", "mp3", "wav", "ogg", "aac", "flac"}},
    {"mkv", "video", "mp4", {"mp4", "webm", "avi", "mov", "gif", "mp3", "wav", "ogg", "aac", "flac"}},
    {"flv", "video", "mp4", {"mp4", "webm", "avi", "mov", "mkv", "gif", "mp3", "wav", "ogg", "aac", "flac"}},
    {"wmv", "video", "mp4", {"mp4", "webm", "avi", "mov", "mkv", "gif", "mp3", "wav", "ogg", "aac", "flac"}},
    {"m4v", "video", "mp4", {"mp4", "webm", "avi", "mov", "mkv", "gif", "mp3", "wav", "ogg", "aac", "flac"}},
    {"csv", "data", "json", {"json", "xml", "yaml", "tsv", "toml", "xlsx", "ini", "env", "properties", "ndjson", "sql"}},
    {"json", "data", "csv", {"csv", "xml", "yaml", "tsv", "toml", "xlsx", "ini", "env", "properties", "ndjson", "sql"}},
    {"xml", "data", "json", {"json", "csv", "yaml", "tsv", "toml", "xlsx"}},
    {"yaml", "data", "json", {"json", "csv", "xml", "tsv", "toml", "xlsx", "ini", "env", "properties", "ndjson", "sql"}},
    {"yml", "data", "json", {"json", "csv", "xml", "tsv", "toml", "xlsx", "ini", "env", "properties", "ndjson", "sql"}},
    {"tsv", "data", "csv", {"csv", "json", "xml", "yaml", "toml", "xlsx", "ndjson", "sql"}},
    {"toml", "data", "json", {"json", "csv", "xml", "yaml", "tsv", "xlsx"}},
    {"ini", "data", "json", {"json", "yaml", "toml", "env", "properties", "xml", "csv"}},
    {"env", "data", "json", {"json", "yaml", "toml", "ini", "properties", "csv"}},
    {"properties", "data", "json", {"json", "yaml", "toml", "ini", "env", "csv"}},
    {"ndjson", "data", "json", {"json", "csv", "tsv", "yaml", "xml", "xlsx", "sql"}},
    {"jsonl", "data", "json", {"json", "csv", "tsv", "yaml", "xml", "xlsx", "sql"}},
    {"sql", "data", "json", {"json", "csv", "tsv", "yaml", "xlsx"}},
    {"xlsx", "spreadsheet", "csv", {"csv", "json", "tsv", "xml", "yaml", "toml", "ods", "html", "txt", "ndjson", "sql"}},
    {"xls", "spreadsheet", "csv", {"xlsx", "csv", "json", "tsv", "xml", "yaml", "toml", "ods", "html", "txt", "ndjson", "sql"}},
    {"ods", "spreadsheet", "csv", {"xlsx", "csv", "json", "tsv", "xml", "yaml", "toml", "html", "txt", "ndjson", "sql"}},
    {"ttf", "font", "woff2", {"otf", "woff", "woff2"}},
    {"otf", "font", "woff2", {"ttf", "woff", "woff2"}},
    {"woff", "font", "woff2", {"ttf", "otf", "woff2"}},
    {"woff2", "font", "ttf", {"ttf", "otf", "woff"}},
  };
  return table;
}

// Maps an extension to its row. The keys are views into each row's own string, so the index copies
// no names but depends on the table staying in place.
const std::unordered_map<std::string_view, const Row*>& byExtension() {
  static const auto index = [] {
    std::unordered_map<std::string_view, const Row*> m;
    // The reference matters: a by-value loop variable would leave the keys and pointers dangling.
    // With a repeated extension, emplace keeps the first row and ignores later ones.
    for (const Row& r : rows()) m.emplace(r.ext, &r);
    return m;
  }();
  return index;
}

// The lookup shared by the public functions below; null means the extension has no row, and each
// caller turns that into its own fallback.
const Row* find(std::string_view ext) {
  auto it = byExtension().find(ext);
  return it == byExtension().end() ? nullptr : it->second;
}

}  // namespace

FileCategory DetectCategory(std::string_view ext) {
  const Row* r = find(ext);
  return r ? r->category : "unknown";
}

bool IsSupported(std::string_view ext) { return find(ext) != nullptr; }

// The span points into the table rather than at a copy, so calling this repeatedly allocates no
// lists. An unknown extension yields a span of size zero.
std::span<const std::string> GetAvailableFormats(std::string_view ext) {
  const Row* r = find(ext);
  if (!r) return {};
  return r->offered;
}

std::string GetDefaultTarget(std::string_view ext) {
  const Row* r = find(ext);
  if (!r) return "";
  // An empty default is not an error but falls through to the offered list: "webp" has none, so
  // the answer is its first target, "png". For "gif" the table's own "webp" is returned here.
  if (!r->defaultTarget.empty()) return r->defaultTarget;
  return r->offered.empty() ? "" : r->offered.front();
}

// Copies the names into a vector of strings because a span needs them side by side, while in the
// table they sit inside rows. The copy is made on the first call and then reused, so the returned
// span stays valid between calls.
std::span<const std::string> Extensions() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Row& r : rows()) out.push_back(r.ext);
    return out;
  }();
  return names;
}

bool IsTextFormat(std::string_view format) {
  // Kept apart from the main table, so a new text format has to be added here as well or it counts
  // as non-text. An extension with no entry gives false, as "svg" and "rtf" do.
  static constexpr std::string_view kText[] = {"txt",  "md",  "html", "htm", "csv", "tsv", "json", "ndjson", "jsonl",
                                               "yaml", "yml", "toml", "xml", "ini", "env", "properties", "sql"};
  for (std::string_view text : kText)
    if (text == format) return true;
  return false;
}

// The returned view refers to a string literal, so it stays valid for the whole run.
std::string_view CategoryIcon(std::string_view category) {
  struct Icon {
    std::string_view category, icon;
  };
  // The names must match the table's category strings exactly. All seven used there have an entry;
  // a new category without one would show the fallback icon.
  static constexpr Icon icons[] = {
      {"image", "\U0001F5BC"}, {"document", "\U0001F4C4"}, {"audio", "\U0001F3B5"}, {"video", "\U0001F3AC"},
      {"data", "\U0001F4CA"},  {"font", "\U0001F524"},     {"spreadsheet", "\U0001F4CB"},
  };
  for (const Icon& i : icons)
    if (i.category == category) return i.icon;
  // Also reached for the "unknown" that DetectCategory gives, so its result can be passed straight
  // in.
  return "\U0001F4C1";
}

}  // namespace catalogue
