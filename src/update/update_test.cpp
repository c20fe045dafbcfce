/*
 * Runs the updater against a release service on loopback and scratch folders. UpdateTest publishes
 * a release record, an archive and its checksum under the server's root, calls Run, then checks
 * four things: the progress lines, the error text, the executable and the temporary folder.
 * ArchiveUpdateTest builds on it with a whole unpacked folder, where the new version is also
 * executed. Most tests end by checking that nothing was left behind. The expected texts take the
 * running version to be 0.1.6.
 */
#include "update/update.h"

#include "http/checksum.h"
#include "update/archive_folder.h"
#include "platform/platform.h"
#include "process/process.h"
#include "testing/archives.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/test_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing_support::ArchiveEntry;
using testing_support::Compression;
using testing_support::ScopedEnv;
using testing_support::listDir;
using testing_support::modeOf;
using testing_support::ScratchDir;
using testing_support::TestServer;

// A real script, because ReplaceExecutable runs it after installation and looks for its output.
const std::string kNewBinary = "#!/bin/sh\necho new quarvel\n";

std::string sha256Of(const std::string& path) {
  auto sum = http::fileDigest(path, http::DigestKind::sha256);
  return sum ? *sum : "";
}

// A release service on loopback, the executable to replace and a temporary
// folder of the test's own (TMPDIR points there while a test runs).
class UpdateTest : public testing_support::ServedFolderTest {
 protected:
  void SetUp() override {
    ServedFolderTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this check the
    // code below would go on with no server.
    if (HasFatalFailure()) return;
    fs::create_directories(work_.file("tmp"));
    fs::create_directories(work_.file("bin"));
    exe_ = work_.write("bin/quarvel", "old quarvel");
    ::chmod(exe_.c_str(), 0755);
    tmpEnv_ = std::make_unique<ScopedEnv>("TMPDIR", work_.file("tmp"));
    // Fills the endpoint, the executable and the certificate file in their order of declaration;
    // the timeouts keep their defaults.
    options_ = update::Options{server_->url("/repos/quarvel/Quarvel/releases/latest"), exe_, ""};
    // The executable alone, as the macOS release has it; the archive folder's tests say otherwise.
    options_.replaceLoneExecutable = true;
    // Keeps the tests from asking the machine's own dpkg.
    options_.packageOwns = [](const std::string&) { return false; };
  }
  void TearDown() override { tmpEnv_.reset(); }

  // Writes the asset archive under the server root and returns its file name.
  std::string addArchive(const std::string& file, const std::vector<ArchiveEntry>& entries) {
    // Not fatal, so a helper that returns a value can use it; the test goes on and fails later as
    // well.
    EXPECT_TRUE(testing_support::writeTar(root_.file(file), entries, Compression::gzip));
    return file;
  }
  std::string assetURL(const std::string& file) { return server_->url("/" + file); }

  struct Asset {
    std::string name;
    std::string url;
  };
  // Writes the record the endpoint serves, replacing the previous one, so a test can publish
  // several releases in turn. Tags, names and URLs go into the JSON unescaped and must hold no
  // quotes or backslashes. Assets are listed in the order given.
  void publish(const std::string& tag, const std::vector<Asset>& assets) {
    std::string list;
    for (const Asset& a : assets) {
      if (!list.empty()) list += ",";
      // Doubled braces are fmt's way to write one. The "size" field is there because parseRelease
      // must pass over fields it does not use.
      list += fmt::format(R"({{"name":"{}","size":1,"browser_download_url":"{}"}})", a.name, a.url);
    }
    root_.write("repos/quarvel/Quarvel/releases/latest",
                fmt::format(R"({{"tag_name":"{}","name":"release","assets":[{}]}})", tag, list));
  }
  // A release with a good archive and its ".sha256" asset.
  void publishGood(const std::string& tag) {
    std::string name = update::buildAssetName();
    addArchive("dl/" + name, {{"quarvel", kNewBinary}});
    // Computed from the file on disk, so the archive has to be written first.
    root_.write("dl/" + name + ".sha256", sha256Of(root_.file("dl/" + name)) + "  " + name + "\n");
    publish(tag, {{name, assetURL("dl/" + name)}, {name + ".sha256", assetURL("dl/" + name + ".sha256")}});
  }

  Status run() {
    // `lines_` holds the last run's progress only, which lets loops compare it with the full
    // expected list.
    lines_.clear();
    return update::Run([this](const std::string& line) { lines_.push_back(line); }, options_);
  }
  // Listing the folder as well as reading the file also catches a forgotten "quarvel.new".
  void expectUntouched() {
    EXPECT_EQ(testing_support::readFile(exe_), "old quarvel");
    EXPECT_THAT(listDir(work_.file("bin")), ElementsAre("quarvel"));
  }
  void expectTmpEmpty() { EXPECT_THAT(listDir(work_.file("tmp")), IsEmpty()); }
  // Looks through every request the server has seen in this test, not just those of the last run.
  bool requested(const std::string& path) {
    auto r = server_->requests();
    return std::find(r.begin(), r.end(), path) != r.end();
  }

  // The updater's side of the disk; what the server hands out lies under root_ instead.
  ScratchDir work_;
  std::string exe_;
  // A pointer because the variable can be set only in SetUp, once the scratch folder has its
  // "tmp".
  std::unique_ptr<ScopedEnv> tmpEnv_;
  update::Options options_;
  std::vector<std::string> lines_;
};

TEST_F(UpdateTest, AssetNameForThisMachine) {
  EXPECT_EQ(update::buildAssetName(), fmt::format("quarvel-{}-{}.tar.gz", platform::osName(), platform::archName()));
#if defined(__linux__) && defined(__x86_64__)
  // Spelled out, since the comparison above would still hold if the platform names changed on both
  // sides.
  EXPECT_EQ(update::buildAssetName(), "quarvel-linux-amd64.tar.gz");
#endif
}

TEST_F(UpdateTest, SameVersionDownloadsNothing) {
  // Both tags give 0.1.6 once the leading "v" is dropped.
  for (const char* tag : {"v0.1.6", "0.1.6"}) {
    publishGood(tag);
    ASSERT_TRUE(run());
    EXPECT_THAT(lines_, ElementsAre("Checking for updates...", "Already up to date (v0.1.6)"));
  }
  // One request for each of the two runs, so neither the checksum nor the archive was asked for.
  EXPECT_THAT(server_->requests(), ElementsAre("/repos/quarvel/Quarvel/releases/latest",
                                               "/repos/quarvel/Quarvel/releases/latest"));
  expectUntouched();
  expectTmpEmpty();
}

TEST_F(UpdateTest, NewerVersionsAreInstalled) {
  const std::string name = update::buildAssetName();
  // 0.1.10 would sort before 0.1.6 as text, and 1.0.0-rc.1 shows that a pre-release of a later
  // version counts as newer.
  for (auto [tag, version] : {std::pair{"v0.1.7", "0.1.7"}, {"v0.1.10", "0.1.10"}, {"0.2.0", "0.2.0"},
                              {"v1.0.0-rc.1", "1.0.0-rc.1"}}) {
    // Each round starts again from the old executable. Its mode of 0750 differs from the 0755 that
    // extractTarGz sets, so the check below can tell whose bits were kept.
    work_.write("bin/quarvel", "old quarvel");
    ::chmod(exe_.c_str(), 0750);
    publishGood(tag);
    Status s = run();
    ASSERT_TRUE(s) << tag << ": " << s.error().text();
    EXPECT_THAT(lines_, ElementsAre("Checking for updates...", fmt::format("Update available: v0.1.6 -> v{}", version),
                                    fmt::format("Downloading {}...", name), "Installing update...",
                                    fmt::format("Updated to v{}", version)));
    EXPECT_EQ(testing_support::readFile(exe_), kNewBinary);
    EXPECT_EQ(modeOf(exe_), 0750u) << "keeps the executable's permission bits";
    EXPECT_THAT(listDir(work_.file("bin")), ElementsAre("quarvel"));
    expectTmpEmpty();
  }
}

// An older release (or this one under another spelling) is never installed;
// a tag that is not a version is refused. Neither downloads anything.
TEST_F(UpdateTest, OlderVersionsAndOtherTagsInstallNothing) {
  // The build part is ignored, so 0.1.6+build.7 equals the running version, and 0.1.6-rc.1 comes
  // before it. A capital "V" is not dropped, and of "vv" only one letter is, so what remains is no
  // version.
  struct Case {
    const char* tag;
    const char* error;  // nullptr: "Already up to date"
  } cases[] = {
      {"v0.0.1", nullptr},          {"v0.1.5", nullptr},           {"0.1.6+build.7", nullptr},
      {"v0.1.6-rc.1", nullptr},     {"V0.1.7", "release tag V0.1.7 is not a version"},
      {"vv0.1.7", "release tag vv0.1.7 is not a version"},         {"latest", "release tag latest is not a version"},
      {"v0.2", "release tag v0.2 is not a version"},               {"v01.2.3", "release tag v01.2.3 is not a version"},
      {"v1.2.3-", "release tag v1.2.3- is not a version"},         {"", "release tag  is not a version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    publishGood(c.tag);
    Status s = run();
    if (c.error) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), c.error);
      // A bad tag stops Run before any word of an update being available.
      EXPECT_THAT(lines_, ElementsAre("Checking for updates..."));
    } else {
      ASSERT_TRUE(s) << s.error().text();
      EXPECT_THAT(lines_, ElementsAre("Checking for updates...", "Already up to date (v0.1.6)"));
    }
  }
  // Covers all the cases at once, since the server keeps the requests of every run.
  for (const std::string& path : server_->requests()) EXPECT_EQ(path, "/repos/quarvel/Quarvel/releases/latest");
  expectUntouched();
  expectTmpEmpty();
}

TEST(CompareVersions, SemanticVersionOrder) {
  // The cases pin the less obvious rules: numbers compare by value (0.1.10 over 0.1.9, beta.2
  // under beta.11), a number sorts before a word (alpha.1 under alpha.beta), a shorter list before
  // a longer one, and a core number may exceed 32 bits.
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.1.6", "0.1.6", 0},           {"0.0.1", "0.1.6", -1},          {"0.1.10", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},         {"1.0.0-rc.1", "1.0.0", -1},     {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0-beta", 1},
      {"1.0.0+b1", "1.0.0+b2", 0},     {"18446744073.0.0", "1.0.0", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The swapped call must give the opposite sign, which catches a branch that handles only one
    // side.
    EXPECT_EQ(update::compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  // "1.2.3-" and "1.2.3+" end in an empty identifier, "1.2.3-01" has a leading zero, and "1.2.3 "
  // has a space in its last number. In "-1.2.3" the dash comes first, which leaves an empty core
  // instead of three numbers.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c", "1.2.3 ", "-1.2.3"}) {
    EXPECT_EQ(update::compareVersions(bad, "0.1.6"), std::nullopt) << bad;
  }
}

// A server that answers nothing, or sends headers and then stalls, ends the
// update after the stall timeout (60 s in the program, 1 s here).
TEST_F(UpdateTest, StalledDownloadsEnd) {
  // Only the stall limit is shortened; the connection is made at once on loopback, so its limit
  // plays no part.
  options_.stallTimeout = std::chrono::milliseconds(1000);
  const std::string name = update::buildAssetName();
  // The first half stalls on the release record, hence the "failed to check for updates" prefix;
  // the second stalls on the archive.
  options_.releaseURL = server_->url("/silent");
  Status silent = run();
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().text(), "failed to check for updates: download stalled: no data for 1 s");

  options_.releaseURL = server_->url("/repos/quarvel/Quarvel/releases/latest");
  // A digest with no file name after it is accepted in an asset's own file. Its value is never
  // compared, because the download fails first.
  root_.write("dl/" + name + ".sha256", std::string(64, '0') + "\n");
  publish("v0.1.7", {{name, server_->url("/stall/dl/" + name)}, {name + ".sha256", assetURL("dl/" + name + ".sha256")}});
  auto started = std::chrono::steady_clock::now();
  Status stalled = run();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text(), "download failed: download stalled: no data for 1 s");
  // A wide margin over the one-second limit, so a slow machine does not fail the test while a wait
  // of the default 60 s would.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  expectUntouched();
  expectTmpEmpty();
}

TEST_F(UpdateTest, ChecksumsListAndRedirectsAreAccepted) {
  const std::string name = update::buildAssetName();
  // The file is called asset.tgz although the asset is not, so the checksum must be looked up by
  // asset name. The executable lies two folders deep, which the "/quarvel" suffix match allows.
  addArchive("dl/asset.tgz", {{"quarvel-1.0/", "", ArchiveEntry::directory}, {"quarvel-1.0/bin/quarvel", kNewBinary}});
  // The first line belongs to another asset; taking it would end in a checksum mismatch.
  root_.write("dl/checksums.txt", std::string(64, '0') + "  quarvel-other.tar.gz\n" + sha256Of(root_.file("dl/asset.tgz")) +
                                      "  " + name + "\n");
  std::string redirected = server_->url("/redirect/302?to=" + assetURL("dl/asset.tgz"));
  // No ".sha256" asset is offered, so findChecksumAsset falls back to the list, which here stands
  // ahead of the archive.
  publish("v0.2.0", {{"checksums.txt", assetURL("dl/checksums.txt")}, {name, redirected}});
  Status s = run();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(testing_support::readFile(exe_), kNewBinary);
  expectTmpEmpty();
}

TEST_F(UpdateTest, ReleaseCheckFailures) {
  for (int code : {403, 404}) {
    options_.releaseURL = server_->url(fmt::format("/status/{}", code));
    Status s = run();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), fmt::format("failed to check for updates: GitHub API returned {}", code));
    // wrapError keeps the inner error as the cause, so callers can still reach the text without
    // its prefix.
    ASSERT_NE(s.error().cause(), nullptr);
    EXPECT_EQ(s.error().cause()->text(), fmt::format("GitHub API returned {}", code));
    EXPECT_THAT(lines_, ElementsAre("Checking for updates..."));
  }
  // Cut off in the middle. Only our prefix is checked, since the rest of the message is simdjson's
  // wording.
  root_.write("broken.json", "{\"tag_name\": ");
  options_.releaseURL = server_->url("/broken.json");
  Status broken = run();
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().text(), StartsWith("failed to check for updates: decoding release: "));
  // Valid JSON with a number where the tag belongs, which readString refuses, unlike a missing or
  // null tag.
  root_.write("wrong.json", R"({"tag_name": 7})");
  options_.releaseURL = server_->url("/wrong.json");
  Status wrong = run();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "failed to check for updates: decoding release: tag_name is not a string");
  expectUntouched();
  expectTmpEmpty();
}

TEST_F(UpdateTest, MissingAssetOrChecksum) {
  const std::string name = update::buildAssetName();
  // This system's checksum is there but its archive is not, so the error must be about the
  // archive. The URLs are never fetched.
  publish("v0.1.7", {{"quarvel-plan9-mips.tar.gz", assetURL("x")}, {name + ".sha256", assetURL("x.sha256")}});
  Status missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), fmt::format("no release binary found for {}/{} (expected {})", platform::osName(),
                                                platform::archName(), name));
  EXPECT_THAT(lines_, ElementsAre("Checking for updates...", "Update available: v0.1.6 -> v0.1.7"));

  // The asset without any checksum: refused before anything is downloaded.
  addArchive("dl/" + name, {{"quarvel", kNewBinary}});
  // A checksums.txt with an empty URL counts as none at all.
  publish("v0.1.7", {{name, assetURL("dl/" + name)}, {"checksums.txt", ""}});
  Status unchecked = run();
  ASSERT_FALSE(unchecked);
  EXPECT_EQ(unchecked.error().text(), "no checksum published for " + name);
  EXPECT_FALSE(requested("/dl/" + name));

  // A checksums.txt that does not list the asset.
  root_.write("dl/checksums.txt", std::string(64, 'a') + "  one\n" + std::string(64, 'b') + "  two\n");
  // This time the list is fetched and searched. The error reads the same as for a missing
  // checksum, but it comes from fetchChecksum.
  publish("v0.1.7", {{name, assetURL("dl/" + name)}, {"checksums.txt", assetURL("dl/checksums.txt")}});
  Status unlisted = run();
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().text(), "no checksum published for " + name);
  // The checksum is settled before the download, so the archive was not requested although its URL
  // works.
  EXPECT_FALSE(requested("/dl/" + name));
  expectUntouched();
  expectTmpEmpty();
}

TEST_F(UpdateTest, BadChecksumInstallsNothing) {
  const std::string name = update::buildAssetName();
  addArchive("dl/" + name, {{"quarvel", kNewBinary}});
  // Well formed but wrong, so the failure comes from comparing digests and not from reading the
  // file.
  root_.write("dl/" + name + ".sha256", std::string(64, 'f') + "  " + name + "\n");
  publish("v0.1.7", {{name, assetURL("dl/" + name)}, {name + ".sha256", assetURL("dl/" + name + ".sha256")}});
  Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "checksum mismatch for " + name);
  expectUntouched();
  // The archive had been downloaded in full by then; its scope guard in Run must have removed it.
  expectTmpEmpty();
}

TEST_F(UpdateTest, DownloadFailuresLeaveNothing) {
  const std::string name = update::buildAssetName();
  addArchive("dl/" + name, {{"quarvel", std::string(100000, 'q')}});
  // A correct checksum, so that each failure below comes from the one URL that is broken.
  root_.write("dl/" + name + ".sha256", sha256Of(root_.file("dl/" + name)) + "\n");
  const std::string sum = assetURL("dl/" + name + ".sha256");

  // The status callback refuses the answer before a temporary file exists.
  publish("v0.1.7", {{name, server_->url("/status/404")}, {name + ".sha256", sum}});
  Status notFound = run();
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().text(), "download failed: download returned HTTP 404");

  // Here the transfer breaks off after it began, so any partial file has to go with
  // downloadAsset's TempFile. Only the start of the message is compared, as the end is the
  // transport's.
  publish("v0.1.7", {{name, server_->url("/truncated/dl/" + name)}, {name + ".sha256", sum}});
  Status cut = run();
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().text(), StartsWith("download failed: GET " + server_->url("/truncated/dl/" + name) + ": "));

  // A failed checksum request has its own prefix and not "download failed", since Run passes that
  // error on unwrapped.
  publish("v0.1.7", {{name, assetURL("dl/" + name)}, {name + ".sha256", server_->url("/status/404")}});
  Status noSum = run();
  ASSERT_FALSE(noSum);
  EXPECT_EQ(noSum.error().text(), "fetching checksum: download returned HTTP 404");
  expectUntouched();
  expectTmpEmpty();
}

TEST_F(UpdateTest, ArchiveContents) {
  const std::string name = update::buildAssetName();
  struct Case {
    const char* label;
    std::vector<ArchiveEntry> entries;
    bool installs;
  };
  // In the first three cases no regular file is named exactly "quarvel": one name has a suffix,
  // one entry is a link, one a folder. In the fourth the link comes first and must be passed over
  // for the file that follows it.
  const std::vector<Case> cases = {
      {"wrong name", {{"quarvel-darwin", kNewBinary}, {"bin/quarvel-helper", "x"}}, false},
      {"only a link", {{"quarvel", "/bin/sh", ArchiveEntry::symlink}}, false},
      {"only a folder", {{"quarvel/", "", ArchiveEntry::directory}, {"quarvel/readme", "x"}}, false},
      {"link before the file", {{"bin/quarvel", "/bin/sh", ArchiveEntry::symlink}, {"dist/quarvel", kNewBinary}}, true},
      {"in a folder", {{"bin/", "", ArchiveEntry::directory}, {"bin/quarvel", kNewBinary}}, true},
  };
  for (const Case& c : cases) {
    // An earlier case may have installed the new file, so the old one is put back before each run.
    work_.write("bin/quarvel", "old quarvel");
    addArchive("dl/" + name, c.entries);
    root_.write("dl/" + name + ".sha256", sha256Of(root_.file("dl/" + name)) + "  " + name + "\n");
    publish("v0.1.7", {{name, assetURL("dl/" + name)}, {name + ".sha256", assetURL("dl/" + name + ".sha256")}});
    Status s = run();
    if (c.installs) {
      ASSERT_TRUE(s) << c.label << ": " << s.error().text();
      EXPECT_EQ(testing_support::readFile(exe_), kNewBinary) << c.label;
    } else {
      ASSERT_FALSE(s) << c.label;
      EXPECT_EQ(s.error().text(), "failed to extract archive: quarvel binary not found in archive") << c.label;
      ASSERT_NE(s.error().cause(), nullptr);
      EXPECT_EQ(s.error().cause()->text(), "quarvel binary not found in archive");
      expectUntouched();
    }
    expectTmpEmpty();
  }

  // Not gzip at all.
  root_.write("dl/" + name, "plain text, not an archive");
  // The checksum matches the plain text, so the file gets through verification and the error comes
  // from the gzip check.
  root_.write("dl/" + name + ".sha256", sha256Of(root_.file("dl/" + name)) + "  " + name + "\n");
  Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "failed to extract archive: gzip: invalid header");
  expectTmpEmpty();
}

TEST_F(UpdateTest, ReplaceExecutable) {
  // A scratch copy of a real executable, replaced by a script that says who it is.
  fs::copy_file("/bin/true", exe_, fs::copy_options::overwrite_existing);
  // Shows that the copy runs where it lies, so a failure after the replacement cannot be blamed on
  // the scratch folder.
  ASSERT_TRUE(process::run({exe_, {}, std::nullopt, ""}).status);
  std::string fresh = work_.write("fresh", kNewBinary);
  // Replaced in one rename: the old file's inode is gone, no sibling remains.
  struct stat before{};
  ::stat(exe_.c_str(), &before);
  ASSERT_TRUE(update::replaceExecutable(exe_, fresh));
  struct stat after{};
  ::stat(exe_.c_str(), &after);
  // A different inode means that a new file took over the name; writing into the old one would
  // have kept its number.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(testing_support::readFile(exe_), kNewBinary);
  EXPECT_EQ(modeOf(exe_), 0755u);
  EXPECT_THAT(listDir(work_.file("bin")), ElementsAre("quarvel"));
  process::Result ran = process::run({exe_, {}, std::nullopt, ""});
  ASSERT_TRUE(ran.status);
  // The output proves that the permission bits allow execution, not just that the bytes arrived.
  EXPECT_EQ(ran.output, "new quarvel\n");

  // A failed rename removes the sibling and leaves the target as it was.
  std::string folder = work_.write("busy/quarvel/keep", "kept");
  // A folder with a file in it stands where the executable should be. It can be examined and the
  // sibling written beside it, but a file cannot be renamed over a folder, so precisely the last
  // step fails.
  std::string target = work_.file("busy/quarvel");
  Status renamed = update::replaceExecutable(target, fresh);
  ASSERT_FALSE(renamed);
  EXPECT_THAT(renamed.error().text(), StartsWith("rename " + target + ".new " + target + ": "));
  // The sibling "quarvel.new" would show up here.
  EXPECT_THAT(listDir(work_.file("busy")), ElementsAre("quarvel"));
  EXPECT_EQ(testing_support::readFile(folder), "kept");
}

TEST_F(UpdateTest, UnwritableFolderLeavesTheExecutable) {
  publishGood("v0.1.7");
  std::string target;
  // Either way it is the creation of the sibling that fails, after the download and the extraction
  // have succeeded.
  if (::geteuid() == 0) {
    // Permission bits do not stop root; a folder of /proc takes no new files.
    target = "/proc/self/comm";
  } else {
    ::chmod(work_.file("bin").c_str(), 0555);
    target = exe_;
  }
  options_.executablePath = target;
  // The permission bits are restored right after this call and before the asserts, so a failing
  // assert does not leave a folder that cannot be cleaned up.
  Status s = run();
  ::chmod(work_.file("bin").c_str(), 0755);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().text(), StartsWith("failed to replace executable: open " + target + ".new: "));
  EXPECT_THAT(lines_.back(), "Installing update...");
  EXPECT_FALSE(fs::exists(target + ".new"));
  expectUntouched();
  // Both temporary files, the archive and the extracted executable, existed when the replacement
  // failed.
  expectTmpEmpty();
}

// A folder unpacked from the portable archive: opt/quarvel with bin/quarvel
// (a script that prints its version), a library and the manifest.
class ArchiveUpdateTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (HasFatalFailure()) return;
    // Undoes the base fixture's setting, so an update can succeed only by way of the folder.
    options_.replaceLoneExecutable = false;
    folder_ = work_.file("opt/quarvel");
    work_.write("opt/quarvel/bin/quarvel", script("echo quarvel v0.1.6"));
    ::chmod(work_.file("opt/quarvel/bin/quarvel").c_str(), 0755);
    work_.write("opt/quarvel/lib/libold.so.1", "old library");
    work_.write("opt/quarvel/README", "old readme");
    // Lists every file written above and itself, so foreignFiles finds nothing until a test adds
    // something.
    work_.write("opt/quarvel/share/quarvel/manifest", "README\nbin/quarvel\nlib/libold.so.1\nshare/quarvel/manifest\n");
    // From here Run works on the folder's executable; the lone one of the base fixture stays
    // unused.
    options_.executablePath = folder_ + "/bin/quarvel";
  }
  // Makes an executable whose output and exit status the test chooses, which is all that
  // checkVersion looks at.
  static std::string script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }
  // A release whose archive holds quarvel/ with `executable` as bin/quarvel.
  void publishFolder(const std::string& tag, const std::string& executable,
                     std::vector<ArchiveEntry> extra = {}) {
    std::vector<ArchiveEntry> entries = {
        {"quarvel/", "", ArchiveEntry::directory},
        {"quarvel/bin/quarvel", executable},
        {"quarvel/lib/libnew.so.2", "new library", ArchiveEntry::file, 0644},
        {"quarvel/share/quarvel/manifest", "bin/quarvel\nlib/libnew.so.2\nshare/quarvel/manifest\n", ArchiveEntry::file, 0644},
    };
    // Added after the good entries, so a bad one is met when part of the folder has already been
    // unpacked and must be cleared away.
    entries.insert(entries.end(), extra.begin(), extra.end());
    std::string name = update::buildAssetName();
    addArchive("dl/" + name, entries);
    root_.write("dl/" + name + ".sha256", sha256Of(root_.file("dl/" + name)) + "  " + name + "\n");
    publish(tag, {{name, assetURL("dl/" + name)}, {name + ".sha256", assetURL("dl/" + name + ".sha256")}});
  }
  // Checks the surroundings first and then the contents, so it catches a leftover folder as well
  // as a half-finished swap.
  void expectOldFolder() {
    EXPECT_THAT(listDir(work_.file("opt")), ElementsAre("quarvel")) << "nothing left beside the folder";
    EXPECT_THAT(listDir(folder_), ElementsAre("README", "bin", "lib", "share"));
    EXPECT_EQ(work_.read("opt/quarvel/lib/libold.so.1"), "old library");
    EXPECT_EQ(work_.read("opt/quarvel/bin/quarvel"), script("echo quarvel v0.1.6"));
  }
  std::string folder_;
};

TEST_F(ArchiveUpdateTest, TheWholeFolderIsReplaced) {
  const std::string name = update::buildAssetName();
  publishFolder("v0.1.7", script("echo quarvel v0.1.7"));
  Status s = run();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_THAT(lines_, ElementsAre("Checking for updates...", "Update available: v0.1.6 -> v0.1.7",
                                  fmt::format("Downloading {}...", name), "Installing update...", "Updated to v0.1.7"));
  EXPECT_THAT(listDir(work_.file("opt")), ElementsAre("quarvel")) << "the old folder is gone once the new one ran";
  // README is gone because the new archive has none: the folder is replaced as a whole and not
  // merged.
  EXPECT_THAT(listDir(folder_), ElementsAre("bin", "lib", "share"));
  EXPECT_THAT(listDir(folder_ + "/lib"), ElementsAre("libnew.so.2"));
  EXPECT_EQ(work_.read("opt/quarvel/bin/quarvel"), script("echo quarvel v0.1.7"));
  EXPECT_EQ(modeOf(folder_ + "/bin/quarvel"), 0755u);
  // The mode comes from the archive entry, whereas the executable keeps its execute bits.
  EXPECT_EQ(modeOf(folder_ + "/lib/libnew.so.2"), 0644u);
  EXPECT_EQ(modeOf(folder_), 0755u);
  expectTmpEmpty();
}

// A new executable that fails, where it was unpacked or only once in place,
// leaves the old folder as it was and nothing beside it.
TEST_F(ArchiveUpdateTest, AFailingNewExecutableIsRolledBack) {
  // The second script runs without error but names 0.1.8 where 0.1.7 was published. The third
  // prints and also fails, and it is the exit status that gets reported. The last looks at the
  // path it was started from: it passes the check in the hidden folder and fails after the
  // renames, which is the one case that needs the old folder moved back.
  struct Case {
    std::string executable;
    std::string error;
  } cases[] = {
      {script("exit 1"), "the new version does not run: exit status 1"},
      {script("echo quarvel v0.1.8"), "the new version does not run: printed \"quarvel v0.1.8\""},
      {script("echo oops; exit 2"), "the new version does not run: exit status 2"},
      // Runs from the hidden folder it was unpacked to, fails in the final place.
      {script("case \"$0\" in */.quarvel.new-*) echo quarvel v0.1.7 ;; *) exit 3 ;; esac"),
       "the new version does not run from " + work_.file("opt/quarvel") + ", so the old one is back: exit status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    publishFolder("v0.1.7", c.executable);
    Status s = run();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "failed to replace " + folder_ + ": " + c.error);
    EXPECT_EQ(lines_.back(), "Installing update...");
    // The same check serves both kinds of failure, whether the old folder never moved or was
    // renamed away and back.
    expectOldFolder();
    expectTmpEmpty();
  }
}

TEST_F(ArchiveUpdateTest, HostileOrIncompleteArchivesInstallNothing) {
  // Each case adds one bad entry to an otherwise good archive: a path that climbs out, an absolute
  // path, a second top folder, a link, and a file that occurs twice. The last fails on opening, as
  // the name is already taken, and only the start of that message is compared.
  struct Case {
    std::vector<ArchiveEntry> extra;
    std::string error;
  } cases[] = {
      {{{"quarvel/../evil", "x"}}, "archive entry quarvel/../evil is not a plain relative path"},
      {{{"/etc/evil", "x"}}, "archive entry /etc/evil is not a plain relative path"},
      {{{"other/file", "x"}}, "archive entry other/file lies outside its top folder quarvel"},
      {{{"quarvel/lib/link.so", "/etc/passwd", ArchiveEntry::symlink}},
       "archive entry quarvel/lib/link.so is neither a folder nor a regular file"},
      {{{"quarvel/lib/libnew.so.2", "again"}}, "open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The executable would pass the version check, so the added entry is the only reason for the
    // refusal.
    publishFolder("v0.1.7", script("echo quarvel v0.1.7"), c.extra);
    Status s = run();
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().text(), StartsWith("failed to extract archive: " + c.error));
    expectOldFolder();
    expectTmpEmpty();
  }
  // A release of the bare executable is no folder.
  publishGood("v0.1.7");
  // The checksum is good and the archive readable, but its executable lies at the top, where
  // unpackBeside expects a folder.
  Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "failed to extract archive: archive entry quarvel is not in a folder");
  expectOldFolder();
}

TEST_F(ArchiveUpdateTest, AFolderHoldingOtherFilesIsLeftAlone) {
  work_.write("opt/quarvel/notes.txt", "mine");
  work_.write("opt/quarvel/lib/plugins/extra.so", "mine too");
  // A good newer release is on offer, so only the extra files can stop the update.
  publishFolder("v0.1.7", script("echo quarvel v0.1.7"));
  Status s = run();
  ASSERT_FALSE(s);
  // lib/plugins is named once as a folder, without the file inside it, and the names are sorted.
  EXPECT_EQ(s.error().text(), folder_ + " holds files that the archive did not bring (lib/plugins, notes.txt); "
                                        "move them out of it to update");
  // Not even "Checking for updates..." was reported: the folder is examined before the first
  // progress line.
  EXPECT_THAT(lines_, IsEmpty());
  EXPECT_THAT(server_->requests(), IsEmpty());
  EXPECT_EQ(work_.read("opt/quarvel/notes.txt"), "mine");
}

// An executable the package manager owns, or one outside an archive folder on
// Linux, is declined before the release service is asked; nothing is written.
TEST_F(UpdateTest, PackagedOrLoneExecutablesDecline) {
  publishGood("v0.1.7");
  std::vector<std::string> asked;
  options_.packageOwns = [&](const std::string& path) {
    // Records the question, so the test can show that it was asked once and about the right path.
    asked.push_back(path);
    return true;
  };
  Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "quarvel was installed by the package manager; update it with apt");
  EXPECT_THAT(asked, ElementsAre(exe_));

  // The second decline: no package owns the file, but it lies in no archive folder and lone
  // executables are not to be replaced.
  options_.packageOwns = [](const std::string&) { return false; };
  options_.replaceLoneExecutable = false;
  s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), fmt::format("{} is not in a folder unpacked from {}, so --update leaves it alone; get the "
                                          "Debian package or that archive from {}",
                                          exe_, update::buildAssetName(), QUARVEL_RELEASES_PAGE));
  EXPECT_THAT(lines_, IsEmpty());
  EXPECT_THAT(server_->requests(), IsEmpty());
  expectUntouched();
  EXPECT_THAT(listDir(work_.path()), ElementsAre("bin", "tmp")) << "no lib/ beside it";
  expectTmpEmpty();
}

TEST(DpkgOwns, AsksTheSystemsPackageDatabase) {
  // Systems without dpkg have no database to ask, so the test is skipped there and not failed.
  if (::access("/usr/bin/dpkg", X_OK) != 0) GTEST_SKIP() << "no dpkg";
  EXPECT_TRUE(update::dpkgOwns("/usr/bin/dpkg"));
  ScratchDir dir;
  EXPECT_FALSE(update::dpkgOwns(dir.write("quarvel", "x")));
  // dpkg finds files for this pattern and exits with success, so only the exact comparison of each
  // path yields false.
  EXPECT_FALSE(update::dpkgOwns("/usr/bin/dpk*")) << "a pattern matches other paths, not this one";
}

// The bare executable's asset, as the macOS release has it.
TEST_F(UpdateTest, OurReleaseScriptMakesAnInstallableAsset) {
  // Packs the script's output and installs it, so the packaging and the updater are held to the
  // same asset name, checksum format and archive layout.
  std::string built = work_.write("built/quarvel", kNewBinary);
  process::Result r = process::run(
      {"bash", {std::string(QUARVEL_SOURCE_DIR) + "/scripts/release", "--bare", built, root_.file("dist")}, std::nullopt, ""});
  ASSERT_TRUE(r.status) << r.output;
  const std::string name = update::buildAssetName();
  // Exactly the two files a release needs, under the names that findAsset and findChecksumAsset
  // look for.
  EXPECT_THAT(listDir(root_.file("dist")), ElementsAre(name, name + ".sha256"));
  EXPECT_EQ(testing_support::readFile(root_.file("dist/" + name + ".sha256")),
            sha256Of(root_.file("dist/" + name)) + "  " + name + "\n");
  // A version far above the running one, so the order check lets it through.
  publish("v9.9.9", {{name, assetURL("dist/" + name)}, {name + ".sha256", assetURL("dist/" + name + ".sha256")}});
  Status s = run();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(testing_support::readFile(exe_), kNewBinary);
  expectTmpEmpty();
}

}  // namespace
