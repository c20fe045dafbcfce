/*
 * Replaces an installed program folder with one unpacked from a tar archive, and puts the old one
 * back if the new one fails its check. archiveFolderOf finds the installed folder from an
 * executable's path, and foreignFiles lists what the manifest there does not name. unpackBeside
 * fills a temporary sibling folder and returns a path that installFolder can take as `fresh`.
 * installFolder checks that copy, swaps the two folders by rename and checks again from the final
 * place; checkVersion fits as that check.
 */
#include "update/archive_folder.h"

#include "base/fd.h"
#include "base/files.h"
#include "base/teardown.h"
#include "process/process.h"
#include "tarball/tarball.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace update {

namespace fs = std::filesystem;

namespace {

// Applied twice: to the size an entry declares before it is written, and to the bytes that really
// arrive.
constexpr int64_t kMaxUnpackedBytes = int64_t{1} << 30;
constexpr size_t kMaxEntries = 100000;
constexpr size_t kMaxManifestBytes = 1 << 20;

// Uses lstat, so a symbolic link does not count, even one that points to a regular file.
bool isRegular(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A new empty folder beside `folder`: ".NAME.KIND-RANDOM".
Expected<std::string> makeBeside(const std::string& folder, const char* kind) {
  // Staying in the same parent keeps the later renames within one directory; rename cannot cross
  // file systems. For "/opt/quarvel" and "new" the pattern is "/opt/.quarvel.new-XXXXXX", and
  // mkdtemp fills in the X's.
  fs::path at(folder);
  std::string pattern = (at.parent_path() / fmt::format(".{}.{}-XXXXXX", at.filename().string(), kind)).string();
  if (!::mkdtemp(pattern.data())) return files::systemError("mkdir", pattern, errno);
  return pattern;
}

// A folder may be renamed onto an existing one only if that one is empty, which is why a fresh
// makeBeside folder can be the target.
Status renamed(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errorf("rename {} {}: {}", from, to, std::strerror(errno));
  return {};
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The components of an entry's name; none when it is not a plain relative
// path ("/x", "a/../b", "a//b").
std::optional<std::vector<std::string>> components(std::string_view name) {
  // One leading "./" and all trailing slashes are dropped first, so "./a/b/" gives {"a", "b"},
  // while "./" alone becomes empty and is refused.
  if (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with("/")) name.remove_suffix(1);
  if (name.empty() || name.starts_with("/")) return std::nullopt;
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    size_t next = name.find('/', at);
    std::string_view part = name.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

Status writeEntry(const std::string& path, const tarball::Entry& entry, const tarball::ContentFn& content,
                  int64_t& total) {
  std::error_code made;
  fs::create_directories(fs::path(path).parent_path(), made);
  if (made) return files::systemError("mkdir", fs::path(path).parent_path().string(), made.value());
  // Only the execute bits of the archived mode matter: 0700 becomes 0755, and 0640 becomes 0644.
  const mode_t mode = (entry.mode & 0111) ? 0755 : 0644;
  // O_EXCL makes a second entry with the same path fail instead of overwriting the first.
  files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return files::systemError("open", path, errno);
  QV_TRY(content([&](std::string_view chunk) -> Status {
    // `total` belongs to unpackInto and runs across all entries, so many small files hit the limit
    // just as one large file does.
    total += static_cast<int64_t>(chunk.size());
    if (total > kMaxUnpackedBytes) return errorf("archive unpacks to more than {} bytes", kMaxUnpackedBytes);
    return files::writeAll(fd.get(), path, chunk);
  }));
  // The umask does not decide what the release's files may do.
  if (::fchmod(fd.get(), mode) != 0) return files::systemError("chmod", path, errno);
  // Closed by hand, because a write error may surface only here and a destructor could not report
  // it.
  if (::close(fd.release()) != 0) return files::systemError("close", path, errno);
  return {};
}

Status unpackInto(const std::string& archivePath, const std::string& dir) {
  std::optional<std::string> top;
  size_t entries = 0;
  int64_t total = 0;
  return tarball::forEach(archivePath, [&](const tarball::Entry& entry, const tarball::ContentFn& content) -> Status {
    if (++entries > kMaxEntries) return errorf("archive has more than {} entries", kMaxEntries);
    std::optional<std::vector<std::string>> parts = components(entry.name);
    if (!parts) return errorf("archive entry {} is not a plain relative path", entry.name);
    // The first entry sets the top folder, and later ones must share it. That component is then
    // dropped: "q-1/bin/quarvel" lands in dir + "/bin/quarvel".
    if (!top) top = parts->front();
    if (parts->front() != *top) return errorf("archive entry {} lies outside its top folder {}", entry.name, *top);
    std::string path = dir;
    for (size_t i = 1; i < parts->size(); ++i) path += "/" + (*parts)[i];
    switch (entry.kind) {
      case tarball::EntryKind::directory: {
        std::error_code made;
        fs::create_directories(path, made);
        if (made) return files::systemError("mkdir", path, made.value());
        if (::chmod(path.c_str(), 0755) != 0) return files::systemError("chmod", path, errno);
        return {};
      }
      case tarball::EntryKind::file:
        if (parts->size() == 1) return errorf("archive entry {} is not in a folder", entry.name);
        // Subtracting from the limit, rather than adding to `total`, keeps a huge declared size
        // from overflowing.
        if (entry.size > kMaxUnpackedBytes - total) return errorf("archive unpacks to more than {} bytes", kMaxUnpackedBytes);
        return writeEntry(path, entry, content, total);
      default:
        return errorf("archive entry {} is neither a folder nor a regular file", entry.name);
    }
  });
}

}  // namespace

std::optional<std::string> archiveFolderOf(const std::string& executable) {
  std::error_code failed;
  // Resolves symbolic links, so a link elsewhere that points to /opt/quarvel/bin/quarvel still
  // yields /opt/quarvel.
  fs::path real = fs::canonical(executable, failed);
  if (failed || real.filename() != "quarvel" || real.parent_path().filename() != "bin") return std::nullopt;
  fs::path folder = real.parent_path().parent_path();
  if (!isRegular((folder / kManifest).string())) return std::nullopt;
  return folder.string();
}

// Returns sorted paths relative to `folder`, cut to the first `limit`. Listed files that are
// absent are not reported.
Expected<std::vector<std::string>> foreignFiles(const std::string& folder, size_t limit) {
  const std::string manifestPath = folder + "/" + kManifest;
  Expected<std::string> text = files::readWholeFile(manifestPath);
  if (!text) return std::move(text).error();
  if (text->size() > kMaxManifestBytes) return errorf("{} is larger than {} bytes", manifestPath, kMaxManifestBytes);
  std::set<std::string> listed, folders;
  for (size_t at = 0; at < text->size();) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    // Every parent of a listed path counts as known: "a/b/c" adds "a" and "a/b".
    for (size_t slash = line.find('/'); slash != std::string::npos; slash = line.find('/', slash + 1)) {
      folders.insert(line.substr(0, slash));
    }
    listed.insert(std::move(line));
  }
  std::vector<std::string> foreign;
  std::error_code failed;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, failed), end;
  for (; !failed && it != end; it.increment(failed)) {
    std::string rel = fs::path(it->path()).lexically_relative(folder).string();
    // A link to a folder is treated as a file, so it must be listed by its own name.
    const bool isFolder = it->is_directory(failed) && !it->is_symlink(failed);
    if (isFolder ? folders.contains(rel) : listed.contains(rel)) continue;
    foreign.push_back(rel);
    // An unknown folder is reported once, without its contents.
    if (isFolder) it.disable_recursion_pending();
  }
  if (failed) return files::systemError("reading", folder, failed.value());
  std::sort(foreign.begin(), foreign.end());
  if (foreign.size() > limit) foreign.resize(limit);
  return foreign;
}

// On success the new folder stays registered with teardown; installFolder later removes it and
// ends the registration. On failure both happen here.
Expected<std::string> unpackBeside(const std::string& archivePath, const std::string& folder) {
  Expected<std::string> made = makeBeside(folder, "new");
  if (!made) return std::move(made).error();
  const std::string dir = *made;
  if (!teardown::addTemporary(dir)) {
    removeTree(dir);
    return Error("interrupted");
  }
  Status unpacked = unpackInto(archivePath, dir);
  // Each step runs only if those before it succeeded, so the first error is the one returned.
  if (unpacked && !isRegular(dir + "/bin/quarvel")) unpacked = Error("quarvel binary not found in archive");
  if (unpacked && !isRegular(dir + "/" + kManifest)) unpacked = errorf("{} not found in archive", kManifest);
  // mkdtemp creates the folder with mode 0700, which would shut out other users once it is in
  // place.
  if (unpacked && ::chmod(dir.c_str(), 0755) != 0) unpacked = files::systemError("chmod", dir, errno);
  if (unpacked) {
    // On disk before the swap, so that a crash cannot leave a half-written folder in place.
    files::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::syncfs(fd.get()) != 0) unpacked = files::systemError("sync", dir, errno);
  }
  if (!unpacked) {
    removeTree(dir);
    teardown::removeTemporary(dir);
    return std::move(unpacked).error();
  }
  return dir;
}

Status checkVersion(const std::string& executable, const std::string& version) {
  process::Command command{executable, {"--version"}};
  command.timeLimit = std::chrono::seconds(30);
  process::Result r = process::run(command);
  if (!r.status) return std::move(r.status).error();
  std::string said = r.output;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  // The output must match exactly apart from trailing line ends: for version "1.2.3", "quarvel
  // v1.2.3".
  if (said != "quarvel v" + version) {
    if (said.size() > 200) said = said.substr(0, 200) + "...";
    return errorf("printed \"{}\"", said);
  }
  return {};
}

Status installFolder(const std::string& folder, const std::string& fresh, const std::string& version,
                     const VersionCheckFn& check) {
  // Cleans up `fresh` on every return. After a successful swap nothing is left at that path; after
  // a swap back, the rejected new folder is there again and gets deleted.
  struct Gone {
    const std::string& path;
    ~Gone() {
      removeTree(path);
      teardown::removeTemporary(path);
    }
  } freshGoes{fresh};
  if (Status runs = check(fresh + "/bin/quarvel", version); !runs) {
    return wrapError("the new version does not run", std::move(runs).error());
  }
  Expected<std::string> aside = makeBeside(folder, "old");
  if (!aside) return std::move(aside).error();
  // Both renames or neither: an interrupt waits for them (or stops them from starting).
  Status swapped = Error("interrupted");
  // If the callback is not run, `swapped` keeps its "interrupted" error and both folders stay
  // where they were.
  teardown::whileRunning([&] {
    swapped = renamed(folder, *aside);
    if (!swapped) return;
    swapped = renamed(fresh, folder);
    if (!swapped) (void)renamed(*aside, folder);
  });
  // rmdir removes only an empty folder, so if the old one could not be moved back from `aside`, it
  // survives.
  if (!swapped) {
    ::rmdir(aside->c_str());
    return swapped;
  }
  // Checked again because the program now runs from another path; the old folder is kept until
  // this passes.
  Status ran = check(folder + "/bin/quarvel", version);
  if (!ran) {
    Status back = Error("interrupted");
    teardown::whileRunning([&] {
      // The new folder has to move out first, since rename cannot replace a folder that has
      // contents.
      back = renamed(folder, fresh);
      if (back) back = renamed(*aside, folder);
    });
    if (!back) {
      return errorf("the new version does not run ({}) and the old one could not be put back ({}); it is in {}",
                    ran.error().text(), back.error().text(), *aside);
    }
    return wrapError("the new version does not run from " + folder + ", so the old one is back", std::move(ran).error());
  }
  removeTree(*aside);
  return {};
}

}  // namespace update
