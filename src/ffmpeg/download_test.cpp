/*
 * Runs whole installs against a local test server and looks at what is left in the cache folder.
 * The fixture writes archives into the served folder, points downloadInto() at them and records
 * the progress totals. The failure tests usually put an old executable in place first, then check
 * the error text, that the old file is unchanged and that no temporary file remains. Listing the
 * whole cache folder, not just looking for ffmpeg, is what reveals leftovers.
 */
#include "ffmpeg/download.h"

#include "http/checksum.h"
#include "testing/archives.h"
#include "testing/scoped_env.h"
#include "testing/hostile.h"
#include "testing/scratch.h"
#include "testing/test_server.h"
#include "testing/zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
using testing_support::ArchiveEntry;
using testing_support::Compression;
using testing_support::ScopedEnv;
using testing_support::listDir;
using testing_support::modeOf;
using testing_support::ScratchDir;
using testing_support::TestServer;

// The literal is split because a hex escape takes in as many hex digits as follow it: in "\x7fELF"
// the E would become part of the escape.
const std::string kBinary = "\x7f" "ELF pretend ffmpeg";

// The base class supplies root_, the folder being served, and server_. This class adds a private
// home folder, so installs do not touch the user's own cache.
class DownloadTest : public testing_support::ServedFolderTest {
 protected:
  std::string cache() const { return home_.file(".quarvel/bin"); }
  std::string cached() const { return cache() + "/ffmpeg"; }

  // Installs from the server's `path`, with the checksum at `checksumPath` when not empty.
  Status install(const std::string& path, const std::string& checksumPath = "") {
    // Cleared so that the totals belong to the latest install only.
    totals_.clear();
    // An empty checksumPath has to stay an empty URL, since that is what makes downloadInto() skip
    // the check; server_->url("") would not be empty.
    ffmpeg::DownloadOptions options{{server_->url(path), checksumPath.empty() ? "" : server_->url(checksumPath)},
                                    cache(), "", searchPath_};
    return ffmpeg::downloadInto(options, [this](int64_t n) { totals_.push_back(n); });
  }
  // Writes the archive into the served folder and returns the URL path for it, ready for
  // install().
  std::string tar(const std::string& file, const std::vector<ArchiveEntry>& entries, Compression c) {
    EXPECT_TRUE(testing_support::writeTar(root_.file(file), entries, c));
    return "/" + file;
  }
  std::string zip(const std::string& file, const std::vector<testing_support::ZipEntry>& entries) {
    // Some names contain folders, such as "ffmpeg/getrelease/zip", and these must exist before the
    // archive is written.
    fs::create_directories(fs::path(root_.file(file)).parent_path());
    EXPECT_TRUE(testing_support::writeZip(root_.file(file), entries));
    return "/" + file;
  }
  // An earlier installation that a failed one must leave alone.
  void installOld() {
    // Safe to repeat: existing folders are accepted, and the write puts the old content back for
    // the next case of a loop.
    fs::create_directories(cache());
    home_.write(".quarvel/bin/ffmpeg", "old ffmpeg");
  }

  ScratchDir home_;
  // Declared after home_ because members are initialised in order of declaration and this one uses
  // home_.path().
  ScopedEnv homeEnv_{"HOME", home_.path()};
  // Absent by default, so xz and tar are looked up on the process's own search path.
  std::optional<std::string> searchPath_;
  std::vector<int64_t> totals_;
};

TEST_F(DownloadTest, ArchivesOfEveryKind) {
  struct Case {
    const char* label;
    std::string path;
  };
  // Each case takes a different route through the code. The first URL has no file suffix and is
  // recognised by its last segment "zip". Folders named ffmpeg must not be taken for the
  // executable, and in "b.tar.gz" a link and a folder of that name come before the real file. The
  // last URL matches no archive suffix, so the download itself is installed.
  const std::vector<Case> cases = {
      {"endpoint answering a zip", zip("ffmpeg/getrelease/zip", {{"ffmpeg", kBinary}})},
      {"zip with bin/ffmpeg.exe", zip("win/ffmpeg.zip", {{"README", "x"}, {"bin/", ""}, {"bin/ffmpeg.exe", kBinary}})},
      {"zip with a folder named ffmpeg", zip("dir.zip", {{"ffmpeg/", ""}, {"ffmpeg/ffmpeg", kBinary}})},
      {"tar.gz", tar("a.tar.gz", {{"ffmpeg-6.1/", "", ArchiveEntry::directory}, {"ffmpeg-6.1/ffmpeg", kBinary}},
                     Compression::gzip)},
      {"tar.gz with a link first", tar("b.tar.gz", {{"x/ffmpeg", "/bin/sh", ArchiveEntry::symlink},
                                                   {"ffmpeg/", "", ArchiveEntry::directory},
                                                   {"ffmpeg/bin/ffmpeg", kBinary}},
                                       Compression::gzip)},
      {"bare executable", "/ffmpeg-bin"},
  };
  root_.write("ffmpeg-bin", kBinary);
  for (const Case& c : cases) {
    // Removed so that each install has to create the cache folder itself; otherwise the check of
    // its mode would look at a folder left by the case before.
    fs::remove_all(home_.file(".quarvel"));
    Status s = install(c.path);
    ASSERT_TRUE(s) << c.label << ": " << s.error().text();
    EXPECT_EQ(testing_support::readFile(cached()), kBinary) << c.label;
    EXPECT_EQ(modeOf(cached()), 0755u) << c.label;
    EXPECT_EQ(modeOf(cache()), 0755u) << c.label;
    // Shows that both the downloaded archive and the staging file are gone.
    EXPECT_THAT(listDir(cache()), ElementsAre("ffmpeg")) << c.label;
  }
}

TEST_F(DownloadTest, XzArchivesGoThroughTheSystemTools) {
  // With the top folder dropped, the executable lands directly in the scratch folder and is found
  // without a search. The other members are there to show that they are not installed.
  std::string path = tar("ffmpeg-release-amd64-static.tar.xz",
                         {{"ffmpeg-7.0-amd64-static/", "", ArchiveEntry::directory},
                          {"ffmpeg-7.0-amd64-static/ffprobe", "probe"},
                          {"ffmpeg-7.0-amd64-static/ffmpeg", kBinary},
                          {"ffmpeg-7.0-amd64-static/model/", "", ArchiveEntry::directory},
                          {"ffmpeg-7.0-amd64-static/model/m.txt", "m"}},
                         Compression::xz);
  installOld();
  // This folder has the same name as one in the archive. Unpacking straight into the cache folder
  // would add m.txt beside stale.txt, which the listing below would show.
  home_.write(".quarvel/bin/model/stale.txt", "from an older install");
  Status s = install(path);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(testing_support::readFile(cached()), kBinary);
  EXPECT_EQ(modeOf(cached()), 0755u);
  // Only the executable reaches the cache folder (what was there stays as it
  // was); nothing of the unpacking remains.
  EXPECT_THAT(listDir(cache()), ElementsAre("ffmpeg", "model"));
  EXPECT_THAT(listDir(cache() + "/model"), ElementsAre("stale.txt"));

  // Found deeper down when not at the top.
  fs::remove_all(cache());
  // After dropping "top", the executable is at "bin/ffmpeg", so the check at the top fails and the
  // search walks "a" first, then "bin".
  s = install(tar("deep.tar.xz", {{"top/bin/ffmpeg", kBinary}, {"top/a/readme", "r"}}, Compression::xz));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(testing_support::readFile(cached()), kBinary);
  EXPECT_THAT(listDir(cache()), ElementsAre("ffmpeg"));
}

// An archive with more than the executable (a link to a system file, a file
// named like another program, a setuid bit): exactly the one ffmpeg member is
// taken, as a plain 0755 file, whatever the compression.
TEST_F(DownloadTest, OnlyTheExecutableIsTaken) {
  // The last field holds the permission bits: 04755 includes setuid, and 06755 includes both
  // setuid and setgid. The executable itself carries them too, so the test shows that the
  // installed mode does not come from the archive.
  const std::vector<ArchiveEntry> hostile = {
      {"pkg/", "", ArchiveEntry::directory},
      {"pkg/ffprobe", "/etc/passwd", ArchiveEntry::symlink},
      {"pkg/python3", "#!/bin/sh\necho planted\n", ArchiveEntry::file, 04755},
      {"pkg/ffmpeg", kBinary, ArchiveEntry::file, 06755},
  };
  // The same members go through both unpackers: the built-in tar reader for gzip, and the system's
  // xz and tar for xz.
  for (auto [name, compression] : {std::pair{"hostile.tar.gz", Compression::gzip}, {"hostile.tar.xz", Compression::xz}}) {
    SCOPED_TRACE(name);
    fs::remove_all(cache());
    std::string path = tar(name, hostile, compression);
    testing_support::keepHostile(root_.file(path.substr(1)), name);
    Status s = install(path);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(testing_support::readFile(cached()), kBinary);
    EXPECT_EQ(modeOf(cached()), 0755u);
    struct stat st{};
    // lstat is used so that a symbolic link at the cached path would be seen as a link and fail
    // the next check.
    ASSERT_EQ(::lstat(cached().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07000 covers setuid, setgid and the sticky bit.
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_THAT(listDir(cache()), ElementsAre("ffmpeg"));
  }
}

TEST_F(DownloadTest, ArchivesWithoutTheExecutable) {
  struct Case {
    std::string path;
    const char* error;
  };
  // Near misses for each unpacker: a longer name ("ffmpeg-helper"), a folder and a link. In
  // "none.tar.xz" the folder "top/ffmpeg/" becomes "ffmpeg" in the scratch folder. It is not a
  // regular file, so the search enters it, finds nothing and gives the error.
  const std::vector<Case> cases = {
      {zip("none.zip", {{"ffprobe", "x"}, {"bin/ffmpeg-helper", "x"}}), "ffmpeg binary not found in zip archive"},
      {zip("folder.zip", {{"bin/ffmpeg/", ""}}), "ffmpeg binary not found in zip archive"},
      {tar("none.tar.gz", {{"ffmpeg/", "", ArchiveEntry::directory}, {"ffmpeg/ffprobe", "x"}}, Compression::gzip),
       "ffmpeg binary not found in tarball"},
      {tar("link.tar.gz", {{"ffmpeg", "/bin/sh", ArchiveEntry::symlink}}, Compression::gzip),
       "ffmpeg binary not found in tarball"},
      {tar("none.tar.xz", {{"top/ffprobe", "x"}, {"top/ffmpeg/", "", ArchiveEntry::directory}}, Compression::xz),
       "ffmpeg binary not found after extraction"},
  };
  // The suffix alone sends this file to the zip reader, which then fails to open it.
  root_.write("damaged.zip", "PK not really");
  for (const Case& c : cases) {
    installOld();
    Status s = install(c.path);
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error().text(), c.error) << c.path;
    // The earlier installation is untouched and nothing else remains.
    EXPECT_EQ(testing_support::readFile(cached()), "old ffmpeg") << c.path;
    // For the xz case this also shows that the scratch folder was removed.
    EXPECT_THAT(listDir(cache()), ElementsAre("ffmpeg")) << c.path;
  }
  Status damaged = install("/damaged.zip");
  ASSERT_FALSE(damaged);
  // Only the prefix is compared, because the rest of the text comes from the zip reader.
  EXPECT_THAT(damaged.error().text(), StartsWith("opening zip: "));
  EXPECT_THAT(listDir(cache()), ElementsAre("ffmpeg"));
}

TEST_F(DownloadTest, WithoutXz) {
  std::string path = tar("f.tar.xz", {{"top/ffmpeg", kBinary}}, Compression::xz);
  ScratchDir emptyPath;
  // An empty folder as the search path makes xz impossible to find, whether or not the machine has
  // it.
  searchPath_ = emptyPath.path();
  Status s = install(path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "extracting with xz: exec: \"xz\": executable file not found in $PATH (is xz installed?)");
  // Nothing was installed beforehand, so the folder, made before the download started, has to be
  // empty again.
  EXPECT_THAT(listDir(cache()), IsEmpty());
}

TEST_F(DownloadTest, ServerAndTransportFailures) {
  root_.write("big/ffmpeg", std::string(200000, 'f'));
  installOld();
  for (int code : {403, 404}) {
    // These come back without a prefix, as the status callback records them as errors of its own.
    Status s = install(fmt::format("/status/{}", code));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), fmt::format("download failed: HTTP {}", code));
  }
  Status cut = install("/truncated/big/ffmpeg");
  ASSERT_FALSE(cut);
  // The server had already answered when the transfer broke off, hence "saving download" and not
  // "downloading ffmpeg".
  EXPECT_THAT(cut.error().text(), StartsWith("saving download: GET " + server_->url("/truncated/big/ffmpeg") + ": "));

  // Expects nothing to listen on port 1, so the request ends without a response and gets the other
  // prefix.
  ffmpeg::DownloadOptions closed{{"http://127.0.0.1:1/ffmpeg", ""}, cache(), "", std::nullopt};
  Status refused = ffmpeg::downloadInto(closed, {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text(), StartsWith("downloading ffmpeg: GET http://127.0.0.1:1/ffmpeg: "));

  // The "invalid" top-level domain is reserved and never resolves, so this cannot reach a real
  // host. The expected text shows that the address is refused for not being HTTPS.
  ffmpeg::DownloadOptions plain{{"http://example.invalid/ffmpeg.zip", ""}, cache(), "", std::nullopt};
  Status insecure = ffmpeg::downloadInto(plain, {});
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().text(),
            "downloading ffmpeg: GET http://example.invalid/ffmpeg.zip: only HTTPS addresses are allowed");

  // One check covers all the failures above, since none of them should have changed the old file.
  EXPECT_EQ(testing_support::readFile(cached()), "old ffmpeg");
  EXPECT_THAT(listDir(cache()), ElementsAre("ffmpeg"));

  // A redirect to the file is followed.
  Status moved = install("/redirect/302?to=" + server_->url("/big/ffmpeg"));
  ASSERT_TRUE(moved) << moved.error().text();
  // The request URL ends in "/ffmpeg" and is therefore handled as a bare executable, so the served
  // bytes themselves replace the old file.
  EXPECT_EQ(testing_support::readFile(cached()), std::string(200000, 'f'));
}

TEST_F(DownloadTest, CacheFolderCannotBeMade) {
  // A plain file stands where a parent of the cache folder is needed, so creating the folders
  // fails before any request is made; the path asked for below does not matter.
  home_.write(".quarvel", "a file where the folder should be");
  Status s = install("/anything");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "creating cache dir: mkdir " + home_.file(".quarvel") + ": Not a directory");
}

TEST_F(DownloadTest, Checksums) {
  std::string path = tar("ffmpeg-release-amd64-static.tar.xz", {{"top/ffmpeg", kBinary}}, Compression::xz);
  const std::string file = root_.file("ffmpeg-release-amd64-static.tar.xz");
  const std::string name = "ffmpeg-release-amd64-static.tar.xz";
  // One line in the usual checksum layout: the digest, two spaces and the file name, which must
  // equal the last segment of the download URL.
  root_.write("sums/good.sha256", http::fileDigest(file, http::DigestKind::sha256).value() + "  " + name + "\n");
  root_.write("sums/good.md5", http::fileDigest(file, http::DigestKind::md5).value() + "  " + name + "\n");
  // 32 hex digits is the length of an MD5 digest and 64 that of a SHA-256 digest, so these entries
  // are well formed and only their value or name is wrong.
  root_.write("sums/bad.md5", std::string(32, '0') + "  " + name + "\n");
  root_.write("sums/other.sha256", std::string(64, '0') + "  a\n" + std::string(64, '1') + "  b\n");

  for (const char* sum : {"/sums/good.sha256", "/sums/good.md5"}) {
    fs::remove_all(cache());
    Status s = install(path, sum);
    ASSERT_TRUE(s) << sum << ": " << s.error().text();
    EXPECT_EQ(testing_support::readFile(cached()), kBinary);
  }

  struct Case {
    const char* sum;
    std::string error;
    // Whether the archive itself should be requested. A checksum that cannot be had must end the
    // install before the large download starts.
    bool downloads;
  };
  const std::vector<Case> cases = {
      {"/sums/bad.md5", "checksum mismatch for " + name, true},
      {"/sums/other.sha256", "no checksum published for " + name, false},
      {"/status/404", "fetching checksum: download returned HTTP 404", false},
  };
  for (const Case& c : cases) {
    installOld();
    // The server's list keeps growing through the test, so each case is measured by the
    // difference.
    size_t before = server_->requests().size();
    Status s = install(path, c.sum);
    ASSERT_FALSE(s) << c.sum;
    EXPECT_EQ(s.error().text(), c.error);
    EXPECT_EQ(testing_support::readFile(cached()), "old ffmpeg");
    EXPECT_THAT(listDir(cache()), ElementsAre("ffmpeg"));
    // Two requests are the checksum file and the archive; one is the checksum file alone.
    EXPECT_EQ(server_->requests().size() - before, c.downloads ? 2u : 1u) << c.sum;
  }
}

TEST_F(DownloadTest, ProgressReportsRunningTotals) {
  // 3,145,728 bytes is 3 MiB; a body of this size is expected to be reported more than once.
  root_.write("ffmpeg", std::string(3145728, 'f'));
  Status s = install("/ffmpeg");
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_GE(totals_.size(), 2u);
  // Equal neighbours pass is_sorted, which is needed because the final total appears twice.
  EXPECT_TRUE(std::is_sorted(totals_.begin(), totals_.end()));
  EXPECT_EQ(totals_.back(), 3145728);
  // The total is reported with the last bytes and again by the read of nothing that marks the end
  // of the body.
  EXPECT_EQ(totals_[totals_.size() - 2], 3145728);
}

// A server that sends headers and then nothing, or nothing at all, ends the
// install after the stall timeout (60 s in the program, 1 s here).
TEST_F(DownloadTest, StalledDownloadsEnd) {
  for (const char* path : {"/stall/ffmpeg.tar.gz", "/silent"}) {
    SCOPED_TRACE(path);
    installOld();
    // Built by hand because install() has no way to shorten the timeout.
    ffmpeg::DownloadOptions options{{server_->url(path), ""}, cache(), "", searchPath_};
    options.stallTimeout = std::chrono::milliseconds(1000);
    Status s = ffmpeg::downloadInto(options, {});
    ASSERT_FALSE(s);
    // Only the end is compared, since the prefix depends on whether a response had begun. The "1
    // s" comes from the 1000 ms set above.
    EXPECT_THAT(s.error().text(), testing::EndsWith(": download stalled: no data for 1 s"));
    EXPECT_EQ(testing_support::readFile(cached()), "old ffmpeg");
    EXPECT_THAT(listDir(cache()), ElementsAre("ffmpeg"));
  }
}

}  // namespace
