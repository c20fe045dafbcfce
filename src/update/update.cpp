/*
 * Carries an update from the release service's answer to an installed executable. Run first
 * settles what is installed and where, then fetches the release record, compares versions, and
 * downloads the archive only once its checksum is in hand; nothing is unpacked before the digest
 * matches. From there the path splits: an executable inside an archive folder goes through
 * unpackBeside and installFolder, a lone one through extractTarGz and replaceExecutable. The steps
 * hand files on as paths, which Run removes through scope guards that teardown also knows about.
 * Errors travel up as Expected or Status, mostly wrapped with the step that failed.
 */
#include "update/update.h"

#include "base/files.h"
#include "process/process.h"
#include "update/archive_folder.h"
#include "base/teardown.h"
#include "http/checksum.h"
#include "http/client.h"
#include "platform/platform.h"
#include "tarball/tarball.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace update {

namespace {

// A release record is small; this bounds what a broken service can make us hold.
constexpr size_t kMaxReleaseBytes = 64 << 20;
// The limit fetchChecksum passes to http::fetch: 1 << 20 is 1 MiB, against the 64 MiB allowed for
// a release record.
constexpr size_t kMaxChecksumBytes = 1 << 20;

// Removes a file when it goes out of scope.
class RemoveOnExit {
 public:
  // Registered with teardown as well, so that an interrupt, which runs no destructors, still
  // removes the file.
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) { teardown::addTemporary(path_); }
  // A copy would unlink the same path twice, the first time while the other guard still needs the
  // file.
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    ::unlink(path_.c_str());
    // Unregistered only after the unlink; the other way round, an interrupt between the two would
    // leave the file behind.
    teardown::removeTemporary(path_);
  }

 private:
  std::string path_;
};

// Reads a string field that may be missing or null.
Status readString(simdjson::dom::object object, const char* key, std::string& out) {
  simdjson::dom::element value;
  // A missing key and a null both count as success and leave `out` as it was, so callers pass a
  // field that already holds its default.
  if (object[key].get(value) != simdjson::SUCCESS || value.is_null()) return {};
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return errorf("decoding release: {} is not a string", key);
  // The view points into the parser's memory, so the text is copied out before the parser goes.
  out = std::string(text);
  return {};
}

}  // namespace

// The parser owns the parsed tree, and `doc`, `object`, `list` and `fields` are mere handles into
// it. They stay inside this function; the release that is returned holds copies only.
Expected<ghRelease> parseRelease(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto err = parser.parse(body).get(doc); err != simdjson::SUCCESS) {
    return errorf("decoding release: {}", simdjson::error_message(err));
  }
  ghRelease release;
  // A bare null decodes to an empty release. Run then refuses its empty tag, since compareVersions
  // finds no version in it.
  if (doc.is_null()) return release;
  simdjson::dom::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return Error("decoding release: not a JSON object");
  QV_TRY(readString(object, "tag_name", release.TagName));
  simdjson::dom::element assets;
  if (object["assets"].get(assets) != simdjson::SUCCESS || assets.is_null()) return release;
  simdjson::dom::array list;
  if (assets.get_array().get(list) != simdjson::SUCCESS) return Error("decoding release: assets is not a list");
  for (simdjson::dom::element item : list) {
    ghAsset asset;
    // A null entry still adds an asset, with both fields empty. It matches no lookup, because the
    // names searched for are not empty.
    if (!item.is_null()) {
      simdjson::dom::object fields;
      if (item.get_object().get(fields) != simdjson::SUCCESS) return Error("decoding release: an asset is not an object");
      QV_TRY(readString(fields, "name", asset.Name));
      QV_TRY(readString(fields, "browser_download_url", asset.BrowserDownloadURL));
    }
    release.Assets.push_back(std::move(asset));
  }
  return release;
}

namespace {

// Yields an absolute path on both platforms. The Linux branch reads a link the kernel has already
// resolved; the macOS branch may get a relative path, which the last step completes.
Expected<std::string> runningExecutable() {
#if defined(__APPLE__)
  uint32_t size = PATH_MAX;
  std::string path(size, '\0');
  // When the buffer is too small the call stores the size it needs in `size`, so the second
  // attempt uses exactly that.
  if (_NSGetExecutablePath(path.data(), &size) != 0) {
    path.assign(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return Error("cannot find executable path");
  }
  // The buffer was filled with zero bytes; the string must end at the first one, or later
  // comparisons and appended suffixes would include the padding.
  path.resize(std::char_traits<char>::length(path.c_str()));
#else
  std::string path(PATH_MAX, '\0');
  // readlink adds no terminator and returns the length, which is why the string is cut to `n`
  // below.
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return Error("cannot find executable path");
  path.resize(static_cast<size_t>(n));
#endif
  if (path.empty()) return Error("cannot find executable path");
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return files::systemError("getwd", ".", errno);
    // With the working folder /opt/bin, "./quarvel" becomes "/opt/bin/quarvel" rather than
    // "/opt/bin/./quarvel".
    if (path.starts_with("./")) path.erase(0, 2);
    path = std::string(cwd) + "/" + path;
  }
  return path;
}

// Returns a pointer into release.Assets, valid while that release lives unchanged. Of several
// assets with one name the first wins.
const ghAsset* findAsset(const ghRelease& release, const std::string& name) {
  for (const ghAsset& asset : release.Assets) {
    if (asset.Name == name) return &asset;
  }
  return nullptr;
}

// The checksum the release publishes for `assetName`: its own ".sha256"
// asset, else the line for it in "checksums.txt". Absent when neither exists.
const ghAsset* findChecksumAsset(const ghRelease& release, const std::string& assetName) {
  const ghAsset* own = findAsset(release, assetName + ".sha256");
  // An asset without a URL cannot be fetched, so it counts as missing and the search moves on to
  // the list.
  if (own && !own->BrowserDownloadURL.empty()) return own;
  const ghAsset* list = findAsset(release, "checksums.txt");
  if (list && !list->BrowserDownloadURL.empty()) return list;
  return nullptr;
}

Expected<http::Checksum> fetchChecksum(const ghAsset& source, const std::string& assetName, const Options& options) {
  Expected<http::Response> r = http::fetch({source.BrowserDownloadURL, {}, options.caFile, options.connectTimeout, options.stallTimeout}, kMaxChecksumBytes);
  if (!r) return wrapError("fetching checksum", std::move(r).error());
  // Any other status is an error before the body is read as checksums, so that an error page is
  // never searched for a digest.
  if (r->status != 200) return wrapError("fetching checksum", errorf("download returned HTTP {}", r->status));
  std::optional<http::Checksum> sum = http::findChecksum(r->body, assetName, false);
  if (!sum) return errorf("no checksum published for {}", assetName);
  return *sum;
}

}  // namespace

// The members not named here keep their defaults: an empty packageOwns makes Run ask dpkg, and
// replaceLoneExecutable follows the platform.
Options defaultOptions() { return Options{QUARVEL_RELEASE_URL, "", ""}; }

// Every failure on the way, from a missing dpkg to an unsuccessful query, answers false. dpkg -S
// exits with an error when no package has the path, so that ordinary case ends at the status
// check.
bool dpkgOwns(const std::string& path) {
  // Only the system's dpkg: never a program that a writable folder on the search path could supply.
  Expected<std::string> dpkg = process::lookPath("dpkg", "/usr/bin:/bin");
  if (!dpkg) return false;
  process::Command query{*dpkg, {"-S", path}};
  query.timeLimit = std::chrono::seconds(30);
  process::Result r = process::run(query);
  if (!r.status) return false;
  // "PACKAGE[, PACKAGE]: PATH" for each match; a pattern could match others.
  for (size_t at = 0; at < r.output.size();) {
    size_t end = r.output.find('\n', at);
    // The last line may lack its line end; `at` then moves past the size and the loop stops.
    if (end == std::string::npos) end = r.output.size();
    std::string_view line(r.output.data() + at, end - at);
    at = end + 1;
    size_t colon = line.find(": ");
    // For "quarvel: /usr/bin/quarvel" the colon is at 7 and the path starts at 9. Searching for
    // colon and space together passes over the colon in a name such as "libc6:amd64". The rest
    // must equal the path exactly, because dpkg -S treats its argument as a pattern.
    if (colon != std::string_view::npos && !line.starts_with("diversion ") && line.substr(colon + 2) == path) return true;
  }
  return false;
}

std::string buildAssetName() { return fmt::format("quarvel-{}-{}.tar.gz", platform::osName(), platform::archName()); }

Expected<ghRelease> fetchLatest(const Options& options) {
  // GitHub's API turns away requests that carry no User-Agent.
  http::Request request{options.releaseURL,
                        {{"Accept", "application/vnd.github.v3+json"}, {"User-Agent", fmt::format("quarvel-cli/{}", platform::kVersion)}},
                        options.caFile, options.connectTimeout, options.stallTimeout};
  Expected<http::Response> r = http::fetch(request, kMaxReleaseBytes);
  if (!r) return std::move(r).error();
  if (r->status != 200) return errorf("GitHub API returned {}", r->status);
  return parseRelease(r->body);
}

Expected<std::string> downloadAsset(const std::string& url, const Options& options) {
  // Empty until a 200 arrives, so an error status never creates a file.
  std::optional<files::TempFile> file;
  http::Outcome o = http::get(
      {url, {}, options.caFile, options.connectTimeout, options.stallTimeout},
      [&](long status) -> Status {
        if (status != 200) return errorf("download returned HTTP {}", status);
        Expected<files::TempFile> made = files::TempFile::create("", "quarvel-update-", "");
        if (!made) return std::move(made).error();
        file.emplace(std::move(*made));
        return {};
      },
      [&](std::string_view chunk, int64_t) { return files::writeAll(file->fd(), file->path(), chunk); });
  if (!o.status) return std::move(o.status).error();  // the file, if any, goes with `file`
  // Covers a transfer that reports success without the status callback having run, where `file`
  // would be empty below.
  if (!file) return Error("download returned no response");
  file->close();
  // Until this call the destructor would delete the file. From here it belongs to the caller,
  // which in Run is the RemoveOnExit guard.
  file->keep();
  return file->path();
}

Expected<std::string> extractTarGz(const std::string& archivePath) {
  // Checked first, so that a file which is no gzip gives this one clear error and no temporary
  // file is made.
  Expected<bool> gzip = tarball::isGzip(archivePath);
  if (!gzip) return std::move(gzip).error();
  if (!*gzip) return Error("gzip: invalid header");
  Expected<files::TempFile> made = files::TempFile::create("", "quarvel-bin-", "");
  if (!made) return std::move(made).error();
  files::TempFile file = std::move(*made);
  // A link or a folder of that name would install an empty executable: only a
  // regular file will do.
  Expected<bool> found = tarball::copyFirst(
      archivePath,
      [](const tarball::Entry& e) {
        // Accepts "quarvel" and "dist/quarvel" but not "bin/quarvel-helper"; the slash in the
        // suffix also keeps out "myquarvel".
        return e.kind == tarball::EntryKind::file && (e.name == "quarvel" || e.name.ends_with("/quarvel"));
      },
      [&](std::string_view chunk) { return files::writeAll(file.fd(), file.path(), chunk); });
  if (!found) return std::move(found).error();
  if (!*found) return Error("quarvel binary not found in archive");
  file.close();
  // A complete copy stays even if the permission change fails.
  file.keep();
  if (::chmod(file.path().c_str(), 0755) != 0) return files::systemError("chmod", file.path(), errno);
  return file.path();
}

Status replaceExecutable(const std::string& executablePath, const std::string& newPath) {
  Expected<std::string> bytes = files::readWholeFile(newPath);
  if (!bytes) return std::move(bytes).error();
  struct stat st{};
  if (::stat(executablePath.c_str(), &st) != 0) return files::systemError("stat", executablePath, errno);
  // In the same folder, hence on the same file system, where rename swaps the name in one step.
  std::string sibling = executablePath + ".new";
  int fd = -1, err = 0;
  // Known to teardown from its creation, so an interrupt removes it.
  teardown::whileRunning([&] {
    fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (fd >= 0) teardown::addTemporaryLocked(sibling);
    else err = errno;
  });
  // If the closure above did not run, `err` is still 0 and the failure is reported as EINTR.
  if (fd < 0) return files::systemError("open", sibling, err ? err : EINTR);
  // Takes the sibling off teardown's list on every return below, including the one after the
  // rename, when that name no longer exists.
  struct Unregister {
    const std::string& path;
    ~Unregister() { teardown::removeTemporary(path); }
  } unregister{sibling};
  Status written = files::writeAll(fd, sibling, *bytes);
  // On disk before the rename, so that a crash cannot leave an empty executable.
  if (written && ::fsync(fd) != 0) written = files::systemError("sync", sibling, errno);
  // The descriptor is closed whatever happened before, but an earlier error is kept in preference
  // to the one from close.
  if (::close(fd) != 0 && written) written = files::systemError("close", sibling, errno);
  if (!written) return written;
  if (::rename(sibling.c_str(), executablePath.c_str()) != 0) {
    // Built before the unlink, which could overwrite errno.
    Error e(ErrorKind::kIO, fmt::format("rename {} {}: {}", sibling, executablePath, std::strerror(errno)), errno);
    ::unlink(sibling.c_str());
    return e;
  }
  return {};
}

namespace {

// A semantic version: MAJOR.MINOR.PATCH, an optional "-" pre-release of
// dot-separated identifiers, an optional "+" build part (ignored in order).
struct SemVer {
  // Major, minor and patch, in the order they are compared.
  uint64_t core[3] = {0, 0, 0};
  // Empty for a proper release, which compareVersions ranks above its pre-releases.
  std::vector<std::string> pre;
};

bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// callers rely on this to refuse stray dots. The parts are views into `s`.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t next = s.find(sep, at);
    parts.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

// The cast matters because isalnum is undefined for negative values, which a plain char may hold.
bool identifier(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

std::optional<SemVer> parseSemVer(std::string_view text) {
  // The build part goes first because it may itself contain "-": in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : splitOn(text.substr(plus + 1), '.')) {
      if (!identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : splitOn(text.substr(dash + 1), '.')) {
      // "rc.0" and "rc.01a" pass, "rc.01" does not. Refusing leading zeros is also what lets
      // compareIdentifiers order numbers by length.
      if (!identifier(part) || (numeric(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  std::vector<std::string_view> core = splitOn(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    std::string_view n = core[i];
    // Eighteen digits always fit in 64 bits, so the stoull below cannot throw.
    if (!numeric(n) || n.size() > 18 || (n.size() > 1 && n[0] == '0')) return std::nullopt;
    v.core[i] = std::stoull(std::string(n));
  }
  return v;
}

int compareIdentifiers(std::string_view a, std::string_view b) {
  const bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger, so 2 sorts before 11. Equal lengths
    // sort as text, and no identifier is too long to compare.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0;
}

}  // namespace

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  std::optional<SemVer> x = parseSemVer(a), y = parseSemVer(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (x->core[i] != y->core[i]) return x->core[i] < y->core[i] ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
  // The first differing pair decides. If all shared pairs are equal the shorter list comes first,
  // as "1.0.0-alpha" does before "1.0.0-alpha.1".
  for (size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    if (int c = compareIdentifiers(x->pre[i], y->pre[i]); c != 0) return c;
  }
  if (x->pre.size() == y->pre.size()) return 0;
  return x->pre.size() < y->pre.size() ? -1 : 1;
}

Status Run(const ProgressFn& progress) { return Run(progress, defaultOptions()); }

Status Run(const ProgressFn& progress, const Options& options) {
  auto report = [&](const std::string& line) {
    if (progress) progress(line);
  };
  // What is installed where decides, before anything is fetched, whether and how to update.
  std::string target = options.executablePath;
  if (target.empty()) {
    Expected<std::string> running = runningExecutable();
    if (!running) return wrapError("cannot determine executable path", std::move(running).error());
    target = *running;
  }
  // A packageOwns in the options replaces the dpkg query altogether.
  if (options.packageOwns ? options.packageOwns(target) : dpkgOwns(target)) {
    return Error("quarvel was installed by the package manager; update it with apt");
  }
  std::optional<std::string> folder = archiveFolderOf(target);
  if (!folder && !options.replaceLoneExecutable) {
    return errorf("{} is not in a folder unpacked from {}, so --update leaves it alone; get the Debian package or "
                  "that archive from {}",
                  target, buildAssetName(), QUARVEL_RELEASES_PAGE);
  }
  if (folder) {
    // The old folder is removed once the new one runs: it must hold only what the archive brought.
    Expected<std::vector<std::string>> foreign = foreignFiles(*folder);
    if (!foreign) return wrapError("reading " + *folder, std::move(foreign).error());
    if (!foreign->empty()) {
      std::string names;
      // foreignFiles stops at its default limit of five, which keeps this message short.
      for (const std::string& name : *foreign) names += (names.empty() ? "" : ", ") + name;
      return errorf("{} holds files that the archive did not bring ({}); move them out of it to update", *folder, names);
    }
  }

  report("Checking for updates...");
  Expected<ghRelease> release = fetchLatest(options);
  if (!release) return wrapError("failed to check for updates", std::move(release).error());

  std::string version = release->TagName;
  // Only one "v" is dropped, so "vv0.1.7" becomes "v0.1.7" and is refused as no version.
  if (version.starts_with("v")) version.erase(0, 1);
  std::optional<int> order = compareVersions(version, platform::kVersion);
  if (!order) return errorf("release tag {} is not a version", release->TagName);
  if (*order <= 0) {
    // Equal or older: never installed.
    report(fmt::format("Already up to date (v{})", platform::kVersion));
    return {};
  }
  report(fmt::format("Update available: v{} -> v{}", platform::kVersion, version));

  std::string assetName = buildAssetName();
  // Points into `release`, which lives to the end of Run.
  const ghAsset* asset = findAsset(*release, assetName);
  if (!asset || asset->BrowserDownloadURL.empty()) {
    return errorf("no release binary found for {}/{} (expected {})", platform::osName(), platform::archName(), assetName);
  }
  // Code from the network runs only once it matches the checksum published with it.
  const ghAsset* checksumAsset = findChecksumAsset(*release, assetName);
  if (!checksumAsset) return errorf("no checksum published for {}", assetName);

  report(fmt::format("Downloading {}...", assetName));
  // Fetched before the archive, so a release without a usable checksum costs no large download.
  Expected<http::Checksum> checksum = fetchChecksum(*checksumAsset, assetName, options);
  if (!checksum) return std::move(checksum).error();
  Expected<std::string> archive = downloadAsset(asset->BrowserDownloadURL, options);
  if (!archive) return wrapError("download failed", std::move(archive).error());
  // Declared straight after the download, so that each return from here on removes the archive, a
  // checksum mismatch included.
  RemoveOnExit removeArchive(*archive);
  QV_TRY(http::verifyFile(*archive, *checksum, assetName));

  if (folder) {
    report("Installing update...");
    Expected<std::string> fresh = unpackBeside(*archive, *folder);
    if (!fresh) return wrapError("failed to extract archive", std::move(fresh).error());
    // `fresh` needs no guard here: installFolder has either moved it into place or removed it by
    // the time it returns.
    if (Status installed = installFolder(*folder, *fresh, version, checkVersion); !installed) {
      return wrapError("failed to replace " + *folder, std::move(installed).error());
    }
    report(fmt::format("Updated to v{}", version));
    return {};
  }

  Expected<std::string> extracted = extractTarGz(*archive);
  if (!extracted) return wrapError("failed to extract archive", std::move(extracted).error());
  // replaceExecutable copies the bytes and leaves its source where it is, so the extracted file
  // has to be removed here.
  RemoveOnExit removeExtracted(*extracted);
  report("Installing update...");
  if (Status replaced = replaceExecutable(target, *extracted); !replaced) {
    return wrapError("failed to replace executable", std::move(replaced).error());
  }
  report(fmt::format("Updated to v{}", version));
  return {};
}

}  // namespace update
