/*
 * Turns a download address into an executable at `ffmpeg` in the cache folder. downloadURL picks
 * the address for the running system, and downloadInto does the rest in a fixed order: fetch the
 * checksum, stream the body into a temporary file, compare the digest, unpack into a second
 * temporary file, set the mode, rename. Both temporary files are created in the cache folder
 * itself, so the final rename stays within one directory. An error before that rename returns
 * early and leaves an executable installed earlier as it was.
 */
#include "ffmpeg/download.h"

#include "base/files.h"
#include "base/teardown.h"
#include "base/paths.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/progress_reader.h"
#include "http/checksum.h"
#include "http/client.h"
#include "platform/platform.h"
#include "process/path_argument.h"
#include "process/process.h"
#include "tarball/tarball.h"
#include "zip/archive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace ffmpeg {

namespace {

// 1 MiB (1,048,576 bytes). The checksum file is held in memory as a whole, unlike the download,
// which is streamed to disk.
constexpr size_t kMaxChecksumBytes = 1 << 20;

enum class Kind { zip, tar, executable };

// Only the very end of the address counts, and case matters: "a/ffmpeg.zip" and "a/ffmpeg/zip" are
// zip, while "a/ffmpeg.zip?v=1" is taken for a bare executable. A new source must therefore end in
// its suffix. Whether a tar is gzip or not is decided later, from the file's content.
Kind kindOf(const std::string& url) {
  if (url.ends_with(".zip") || url.ends_with("/zip")) return Kind::zip;
  if (url.ends_with(".tar.xz") || url.ends_with(".tar.gz")) return Kind::tar;
  return Kind::executable;
}

// The file name a checksum file lists the download under.
std::string fileNameOf(const std::string& url) { return url.substr(url.find_last_of('/') + 1); }

// lstat does not follow links, so a symbolic link is refused. Moving such a link to the final path
// would leave it dangling once the staging folder it may point into is removed.
bool isRegularFile(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entries of `dir` sorted by name; empty when it cannot be read.
std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir gives entries in an order that depends on the file system; sorting makes the same
  // archive yield the same choice everywhere.
  std::sort(names.begin(), names.end());
  return names;
}

// The first regular file named "ffmpeg" under `dir`, walking each folder's
// entries in name order and descending into a folder where it stands.
std::optional<std::string> findExecutable(const std::string& dir) {
  // Depth first: with "bin/ffmpeg" and "ffmpeg" both present, "bin" sorts first and its file is
  // returned. An entry that cannot be examined is skipped. Because of lstat a link to a folder is
  // not entered, so the walk can neither loop nor leave `dir`.
  for (const std::string& name : sortedNames(dir)) {
    std::string path = dir + "/" + name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (auto found = findExecutable(path)) return found;
    } else if (name == "ffmpeg" && S_ISREG(st.st_mode)) {
      return path;
    }
  }
  return std::nullopt;
}

// The error number comes in as a parameter because the caller reads errno right after the failed
// call, before the formatting here can change it.
Error renameError(const std::string& from, const std::string& to, int err) {
  return Error(ErrorKind::kIO, fmt::format("rename {} {}: {}", from, to, std::strerror(err)), err);
}

Expected<http::Checksum> fetchChecksum(const DownloadOptions& options) {
  Expected<http::Response> r = http::fetch({options.source.checksumURL, {}, options.caFile, options.connectTimeout, options.stallTimeout}, kMaxChecksumBytes);
  if (!r) return wrapError("fetching checksum", std::move(r).error());
  if (r->status != 200) return wrapError("fetching checksum", errorf("download returned HTTP {}", r->status));
  // The name looked up is that of the download, not of the checksum file, since one checksum file
  // may list several downloads.
  std::string name = fileNameOf(options.source.url);
  std::optional<http::Checksum> sum = http::findChecksum(r->body, name, true);
  // A published file without a matching entry is a failure, not a reason to go on unchecked;
  // downloadInto skips the check only when checksumURL is empty.
  if (!sum) return errorf("no checksum published for {}", name);
  return *sum;
}

}  // namespace

Expected<Source> downloadURL() {
  struct Entry {
    const char* os;
    const char* arch;
    Source source;
  };
  // The os and arch strings must match what platform::osName and platform::archName return. A row
  // with an empty url counts as absent, so that system gets the error below.
  static const Entry table[] = {
      {"darwin", "arm64", {QUARVEL_FFMPEG_URL_DARWIN_ARM64, QUARVEL_FFMPEG_URL_DARWIN_ARM64_SHA256_URL}},
      {"linux", "amd64", {QUARVEL_FFMPEG_URL_LINUX_AMD64, QUARVEL_FFMPEG_URL_LINUX_AMD64_SHA256_URL}},
      {"linux", "arm64", {QUARVEL_FFMPEG_URL_LINUX_ARM64, QUARVEL_FFMPEG_URL_LINUX_ARM64_SHA256_URL}},
  };
  const std::string os = platform::osName(), arch = platform::archName();
  for (const Entry& e : table) {
    if (os == e.os && arch == e.arch && !e.source.url.empty()) return e.source;
  }
  return errorf("no ffmpeg download available for {}/{}", os, arch);
}

Status Download(const DownloadProgressFn& progress) {
  Expected<Source> source = downloadURL();
  if (!source) return std::move(source).error();
  Expected<std::string> dir = cacheDir();
  if (!dir) return std::move(dir).error();
  // No extra certificate authorities, the process's own search path, and the default timeouts of
  // 30 s to connect and 60 s without data.
  return downloadInto(DownloadOptions{*source, *dir, "", std::nullopt}, progress);
}

Status downloadInto(const DownloadOptions& options, const DownloadProgressFn& progress) {
  const std::string& dir = options.cacheDir;
  if (Status made = files::makeDirs(dir, 0755); !made) return wrapError("creating cache dir", std::move(made).error());
  const std::string dest = paths::joinPath(dir, "ffmpeg");

  // Fetched first, so that a source without a usable checksum costs no download.
  std::optional<http::Checksum> checksum;
  if (!options.source.checksumURL.empty()) {
    Expected<http::Checksum> sum = fetchChecksum(options);
    if (!sum) return std::move(sum).error();
    checksum = *sum;
  }

  // Filled only once a 200 status has arrived, so a refused request creates no temporary file.
  std::optional<files::TempFile> download;
  std::optional<Error> ownError;  // an error of ours, returned as it is
  // The body passes through a progressReader, which reports the running total
  // after every read: one read per chunk the client hands over, and a last
  // one, of nothing, at the end.
  std::string_view pending;
  std::string piece;
  // The reader pulls while the HTTP client pushes; `pending` joins the two. The body callback sets
  // it and this function hands it out, answering 0 once it is empty.
  progressReader reader{[&](char* buffer, size_t size) -> Expected<size_t> {
                          const size_t n = std::min(size, pending.size());
                          std::memcpy(buffer, pending.data(), n);
                          pending.remove_prefix(n);
                          return n;
                        },
                        progress};
  http::Outcome o = http::get(
      {options.source.url, {}, options.caFile, options.connectTimeout, options.stallTimeout},
      [&](long status) -> Status {
        if (status != 200) {
          ownError = errorf("download failed: HTTP {}", status);
          return *ownError;
        }
        Expected<files::TempFile> made = files::TempFile::create(dir, "ffmpeg-download-", "");
        if (!made) {
          ownError = wrapError("creating temp file", std::move(made).error());
          return *ownError;
        }
        download.emplace(std::move(*made));
        return {};
      },
      [&](std::string_view chunk, int64_t) -> Status {
        pending = chunk;
        // Sized to the chunk so that one Read can take all of it: a 16,384-byte chunk gives one
        // read and one write. The loop drains `pending` before returning, so the view is not used
        // after the client's buffer may have changed. An empty chunk does not enter the loop.
        piece.resize(chunk.size());
        while (!pending.empty()) {
          Expected<size_t> n = reader.Read(piece.data(), piece.size());
          if (!n) return std::move(n).error();
          QV_TRY(files::writeAll(download->fd(), download->path(), std::string_view(piece.data(), *n)));
        }
        return {};
      });
  if (!o.status) {
    // An error returned by the status callback also ends up in o.status; ownError tells it apart
    // and keeps it free of the prefixes below. Errors of the body callback are not recorded there
    // and do get a prefix.
    if (ownError) return std::move(*ownError);
    Error cause = std::move(o.status).error();
    return wrapError(o.responded ? "saving download" : "downloading ffmpeg", std::move(cause));
  }
  // Guards the uses of `download` below in case the request succeeds without the status callback
  // having created the file.
  if (!download) return Error("downloading ffmpeg: no response");
  if (Expected<size_t> end = reader.Read(piece.data(), 0); !end) return std::move(end).error();  // the end of the body
  // Closed before the file is read again by path. It also matters for a bare executable: Linux
  // refuses to start a file that is still open for writing (ETXTBSY).
  download->close();

  // Comes before unpacking, so a body that does not match its digest reaches neither the archive
  // readers nor the final path.
  if (checksum) QV_TRY(http::verifyFile(download->path(), *checksum, fileNameOf(options.source.url)));

  // The executable is made complete under a temporary name, then renamed into place.
  std::optional<files::TempFile> staged;
  std::string ready;
  Kind kind = kindOf(options.source.url);
  if (kind == Kind::executable) {
    // The download is already the finished file. `staged` stays empty, which is how the last step
    // knows which temporary file to keep.
    ready = download->path();
  } else {
    Expected<files::TempFile> made = files::TempFile::create(dir, "ffmpeg-install-", "");
    if (!made) return wrapError("creating temp file", std::move(made).error());
    staged.emplace(std::move(*made));
    // Only the reserved name is needed: the extractors open or replace that path themselves.
    staged->close();
    ready = staged->path();
    if (kind == Kind::zip) {
      QV_TRY(extractFromZip(download->path(), ready));
    } else {
      QV_TRY(extractFromTarball(download->path(), ready, options.searchPath));
    }
  }
  // Done before the rename, so the final path never shows a file that cannot be run yet. Unlike
  // creation modes, chmod is not reduced by the umask.
  if (::chmod(ready.c_str(), 0755) != 0) return files::systemError("chmod", ready, errno);
  // rename replaces an existing executable atomically, and a process still running the old one
  // keeps its file. keep() must wait until this has succeeded.
  if (::rename(ready.c_str(), dest.c_str()) != 0) return renameError(ready, dest, errno);
  (staged ? *staged : *download).keep();  // it is the executable now
  return {};
}

Status extractFromZip(const std::string& archive, const std::string& dest) {
  Expected<zip::Archive> zip = zip::Archive::open(archive);
  if (!zip) return wrapError("opening zip", std::move(zip).error());
  std::vector<std::string> names = zip->names();
  // `i` is also the index streamIndex expects, so entries are skipped, never removed from `names`.
  // The first match wins, and `dest` is opened only then.
  for (uint64_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.ends_with("/")) continue;  // a folder entry
    std::string base = paths::baseName(name);
    if (base != "ffmpeg" && base != "ffmpeg.exe") continue;
    Expected<files::StreamWriter> out = files::StreamWriter::create(dest);
    if (!out) return std::move(out).error();
    QV_TRY(zip->streamIndex(i, [&](std::string_view chunk) { return out->write(chunk); }));
    // The result of close is returned because a write error may show up only there.
    return out->close();
  }
  return Error("ffmpeg binary not found in zip archive");
}

Status extractFromTarball(const std::string& archive, const std::string& dest,
                          const std::optional<std::string>& searchPath) {
  Expected<bool> gzip = tarball::isGzip(archive);
  if (!gzip) return std::move(gzip).error();
  if (!*gzip) return extractWithSystemXZ(archive, dest, searchPath);

  std::optional<files::StreamWriter> out;
  std::optional<Error> openError;
  // The first callback chooses the entry but can answer only true or false, so a failure to create
  // `dest` is parked in openError. It still answers true, and the second callback then stops the
  // copy with that error.
  Expected<bool> found = tarball::copyFirst(
      archive,
      [&](const tarball::Entry& e) {
        if (e.kind != tarball::EntryKind::file || paths::baseName(e.name) != "ffmpeg") return false;
        Expected<files::StreamWriter> made = files::StreamWriter::create(dest);
        if (made) {
          out.emplace(std::move(*made));
        } else {
          openError = std::move(made).error();
        }
        return true;
      },
      [&](std::string_view chunk) -> Status {
        if (openError) return *openError;
        return out->write(chunk);
      });
  // Checked first so the creation error comes back unchanged, and so it is noticed even if an
  // empty entry hands over no chunk. Past these three checks `out` is set.
  if (openError) return std::move(*openError);
  if (!found) return std::move(found).error();
  if (!*found) return Error("ffmpeg binary not found in tarball");
  return out->close();
}

Status extractWithSystemXZ(const std::string& archive, const std::string& dest,
                           const std::optional<std::string>& searchPath) {
  // Staging beside `dest` keeps the later rename on one file system; across two it would fail with
  // EXDEV.
  const std::string target = paths::dirPath(dest);
  // Unpacked apart first, so nothing half-made ever stands at the cached path.
  std::string pattern = target + "/ffmpeg-extract-XXXXXX";
  if (!::mkdtemp(pattern.data())) return files::systemError("mkdir", pattern, errno);
  // mkdtemp has replaced the X's in `pattern` in place, so the real name can be copied only now.
  const std::string staging = pattern;
  teardown::addTemporary(staging);  // removed with its contents if the program stops early
  struct RemoveTree {
    std::string path;
    ~RemoveTree() {
      // The error code overload keeps a failed removal from throwing out of a destructor. The path
      // is unregistered last, so a stop during the removal is still covered by teardown.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      teardown::removeTemporary(path);
    }
  } cleanup{staging};

  // xz writes the tar stream to its output and tar reads it from "-". With one component stripped,
  // "build/ffmpeg" lands at staging/ffmpeg and "build/bin/ffmpeg" at staging/bin/ffmpeg, while a
  // file at the archive's top level is not extracted.
  process::PipeResult r = process::runPipe(
      process::Command{"xz", {"-dc", process::pathArgument(archive)}, searchPath, ""},
      // Owners and permission bits of the archive are not kept (tar keeps
      // them by default when run as root: a setuid bit, say).
      process::Command{"tar", {"-xf", "-", "-C", staging, "--strip-components=1", "--no-same-owner", "--no-same-permissions"},
                       searchPath, ""});
  if (!r.status) {
    Error cause = std::move(r.status).error();
    std::string text = fmt::format("extracting with xz: {} (is xz installed?)", cause.text());
    return Error(std::move(text), std::move(cause));
  }

  std::optional<std::string> found;
  // Tried before the walk, which would prefer staging/bin/ffmpeg because "bin" sorts before
  // "ffmpeg".
  if (isRegularFile(staging + "/ffmpeg")) {
    found = staging + "/ffmpeg";
  } else {
    found = findExecutable(staging);
  }
  if (!found) return Error("ffmpeg binary not found after extraction");
  // Only the executable leaves the staging folder; the rest of the archive
  // (companions, links, whatever else it held) goes with it.
  if (::rename(found->c_str(), dest.c_str()) != 0) return renameError(*found, dest, errno);
  return {};
}

}  // namespace ffmpeg
