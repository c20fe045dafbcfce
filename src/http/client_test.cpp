/*
 * Drives the HTTP client and the checksum helpers against real local servers and scratch files.
 * Each server test writes files into a scratch directory, serves them through a TestServer and
 * compares what the client returns with what was written. Redirects are built as nested URLs, so
 * one request string describes a whole chain of hops. The TLS tests run a second, plain server
 * beside the secure one, to show which hops may cross between them. Error texts are compared in
 * full where the wording is part of the interface, and by prefix where the reason comes from
 * libcurl.
 */
#include "http/client.h"

#include "http/checksum.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/test_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::ScratchDir;
using testing_support::TestCertificates;
using testing_support::TestServer;

// Escaping the target keeps it one query value, even when it is itself a redirect URL with its own
// "?to=". Nesting calls therefore builds a chain that the server unwraps one hop at a time.
std::string redirectTo(const TestServer& server, int code, const std::string& target) {
  char* escaped = curl_easy_escape(nullptr, target.c_str(), static_cast<int>(target.size()));
  std::string url = server.url(fmt::format("/redirect/{}?to={}", code, escaped));
  // The URL already holds a copy of the escaped text, and memory from curl_easy_escape has to go
  // back through curl_free.
  curl_free(escaped);
  return url;
}

class HttpPlain : public ::testing::Test {
 protected:
  void SetUp() override {
    // Big enough to arrive in more than one chunk and to exceed the 1000-byte limits used below.
    root_.write("big.bin", std::string(300000, 'x'));
    root_.write("hello.txt", "hello\n");
    server_ = std::make_unique<TestServer>(root_.path());
    ASSERT_TRUE(server_->ok());
  }
  // Declared before the server, so it is destroyed after it: the directory outlives the server
  // that reads from it.
  ScratchDir root_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(HttpPlain, StreamsTheBodyWithARunningTotal) {
  std::vector<long> statuses;
  std::vector<int64_t> totals;
  std::string body;
  http::Outcome o = http::get(
      {server_->url("/big.bin")},
      [&](long s) -> Status {
        statuses.push_back(s);
        return {};
      },
      [&](std::string_view chunk, int64_t total) -> Status {
        body.append(chunk);
        totals.push_back(total);
        return {};
      });
  ASSERT_TRUE(o.status) << o.status.error().text();
  EXPECT_TRUE(o.responded);
  // Comparing the whole vector also proves that the status callback ran exactly once.
  EXPECT_EQ(statuses, std::vector<long>{200});
  EXPECT_EQ(body, std::string(300000, 'x'));
  // A body delivered in one piece would pass the remaining checks without showing any streaming.
  ASSERT_GT(totals.size(), 1u);
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
  // The total passed to the callback already includes the chunk passed with it, so the last one
  // equals the file size.
  EXPECT_EQ(totals.back(), 300000);
}

// The proxy variables point at port 1, where no proxy is expected to listen. A request sent
// through one would fail, so getting the body shows that the server was reached directly.
TEST_F(HttpPlain, LoopbackBypassesProxies) {
  testing_support::ScopedEnv plain("http_proxy", "http://127.0.0.1:1");
  testing_support::ScopedEnv upper("HTTP_PROXY", "http://127.0.0.1:1");
  testing_support::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:1");
  auto r = http::fetch({server_->url("/hello.txt")}, 1000);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "hello\n");
}

TEST_F(HttpPlain, StatusCodesAndRedirects) {
  auto missing = http::fetch({server_->url("/nothing")}, 1000);
  // An HTTP error status is still a successful fetch; callers have to look at the status
  // themselves.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto forbidden = http::fetch({server_->url("/status/403")}, 1000);
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(forbidden->status, 403);

  // Every redirect code, twice in a row, lands on the file.
  for (int code : {301, 302, 303, 307, 308}) {
    // The inner URL is escaped again by the outer call, giving hop, hop, file.
    std::string twice = redirectTo(*server_, code, redirectTo(*server_, code, server_->url("/hello.txt")));
    auto r = http::fetch({twice}, 1000);
    ASSERT_TRUE(r) << code << ": " << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello\n");
  }
}

TEST_F(HttpPlain, SendsTheHeaders) {
  // Also on the hop after a redirect.
  auto r = http::fetch({redirectTo(*server_, 302, server_->url("/headers")),
                        {{"Accept", "text/plain"}, {"User-Agent", "quarvel-test"}}},
                       1000);
  ASSERT_TRUE(r);
  // The /headers page answers with the headers it received, so the body shows what the second hop
  // carried.
  EXPECT_THAT(r->body, HasSubstr("Accept: text/plain\n"));
  EXPECT_THAT(r->body, HasSubstr("User-Agent: quarvel-test\n"));
}

TEST_F(HttpPlain, Failures) {
  // A redirect chain longer than the limit.
  std::string url = server_->url("/hello.txt");
  // Counts from 0 through kMaxRedirects, which wraps the file in 11 redirects: one more than the
  // 10 that are followed.
  for (int i = 0; i <= http::kMaxRedirects; ++i) url = redirectTo(*server_, 302, url);
  auto tooMany = http::fetch({url}, 1000);
  ASSERT_FALSE(tooMany);
  EXPECT_THAT(tooMany.error().text(), HasSubstr("stopped after 10 redirects"));

  // A body cut short after the response arrived.
  http::Outcome cut = http::get({server_->url("/truncated/big.bin")}, {}, {});
  ASSERT_FALSE(cut.status);
  // Failure and arrival are reported separately: the status line came in although the body did not
  // complete.
  EXPECT_TRUE(cut.responded);
  EXPECT_THAT(cut.status.error().text(), StartsWith("GET " + server_->url("/truncated/big.bin") + ": "));

  // The in-memory limit.
  auto large = http::fetch({server_->url("/big.bin")}, 1000);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(), "GET " + server_->url("/big.bin") + ": response larger than 1000 bytes");

  // A callback's error comes back unchanged and stops the transfer.
  http::Outcome stopped = http::get(
      {server_->url("/big.bin")}, {}, [](std::string_view, int64_t) -> Status { return Error("disk full"); });
  ASSERT_FALSE(stopped.status);
  // The text has no "GET URL: " prefix, which tells a callback's error from a transfer error.
  EXPECT_EQ(stopped.status.error().text(), "disk full");
}

TEST(HttpAddress, OnlyHTTPSOrLoopback) {
  for (const char* ok : {"https://example.invalid/x", "http://127.0.0.1:1/x", "http://localhost/x", "http://[::1]:8/"}) {
    EXPECT_TRUE(http::checkAddress(ok)) << ok;
  }
  for (const char* bad : {"http://example.invalid/x", "ftp://example.invalid/x", "file:///etc/passwd", "not a url",
                          "http://127.0.0.2/x"}) {
    Status s = http::checkAddress(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().text(), fmt::format("GET {}: only HTTPS addresses are allowed", bad));
  }
  // Refused before anything is sent.
  auto r = http::fetch({"http://example.invalid/x"}, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "GET http://example.invalid/x: only HTTPS addresses are allowed");
}

// Runs a TLS and a plain server over the same directory for each test. The certificates are made
// once for the suite and shared, since no test changes them.
class HttpTLS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TestCertificates;
    makeTestCertificates(*certs_);
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override {
    // Certificates are made in a static function, so a failure there is reported here, before a
    // server is started with them.
    ASSERT_TRUE(certs_->ok);
    root_.write("hello.txt", "hello over TLS\n");
    tls_ = std::make_unique<TestServer>(root_.path(), certs_->certFile, certs_->keyFile);
    plain_ = std::make_unique<TestServer>(root_.path());
    ASSERT_TRUE(tls_->ok());
    ASSERT_TRUE(plain_->ok());
  }
  // Fills the request in field order: address, no headers, then the test authority's file. The
  // timeouts keep their defaults.
  http::Request trusted(std::string url) { return http::Request{std::move(url), {}, certs_->caFile}; }

  // Owned by the suite: allocated before its first test and deleted after its last.
  static TestCertificates* certs_;
  ScratchDir root_;
  std::unique_ptr<TestServer> tls_;
  std::unique_ptr<TestServer> plain_;
};
TestCertificates* HttpTLS::certs_ = nullptr;

TEST_F(HttpTLS, VerifiesTheCertificate) {
  auto good = http::fetch(trusted(tls_->url("/hello.txt")), 1000);
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(good->body, "hello over TLS\n");

  // Without the test authority the server's certificate is not trusted.
  auto untrusted = http::fetch({tls_->url("/hello.txt")}, 1000);
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().text(), StartsWith("GET " + tls_->url("/hello.txt") + ": "));
  EXPECT_EQ(tls_->requests().size(), 1u);  // only the trusted request got through
}

TEST_F(HttpTLS, RedirectsOnlyToHTTPS) {
  // HTTPS to HTTPS is followed.
  auto secure = http::fetch(trusted(redirectTo(*tls_, 302, tls_->url("/hello.txt"))), 1000);
  ASSERT_TRUE(secure) << secure.error().text();
  EXPECT_EQ(secure->body, "hello over TLS\n");

  // HTTPS to plain HTTP is refused, also to loopback, and nothing is fetched there.
  std::string from = redirectTo(*tls_, 302, plain_->url("/hello.txt"));
  auto downgraded = http::fetch(trusted(from), 1000);
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error().text(), fmt::format("GET {}: redirect to {} refused: only HTTPS addresses are allowed",
                                                   from, plain_->url("/hello.txt")));
  // The error alone would not show this: the plain server must not have seen a request at all.
  EXPECT_TRUE(plain_->requests().empty());

  // Plain loopback may go up to HTTPS.
  auto upgraded = http::fetch(trusted(redirectTo(*plain_, 301, tls_->url("/hello.txt"))), 1000);
  // The authority file given with the first, plain request has to apply to the TLS hop as well, or
  // verification would fail here.
  ASSERT_TRUE(upgraded) << upgraded.error().text();
  EXPECT_EQ(upgraded->body, "hello over TLS\n");
}

TEST(Checksum, FindsTheDigestForAName) {
  // The lengths matter: 64 hex digits are read as SHA-256 and 32 as MD5. The upper-case B checks
  // that the digest comes back in lower case.
  const std::string a(64, 'a'), b(64, 'B'), m(32, 'c');
  // The second line carries the "*" marker before the name and a CRLF ending, and an empty line
  // follows it.
  std::string list = a + "  quarvel-linux-amd64.tar.gz\n" + b + " *quarvel-darwin-arm64.tar.gz\r\n\n";
  auto hit = http::findChecksum(list, "quarvel-darwin-arm64.tar.gz", false);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->hex, std::string(64, 'b'));
  // With two digests listed, a name that is not among them finds nothing; the single-digest rule
  // below does not apply.
  EXPECT_FALSE(http::findChecksum(list, "quarvel-linux-arm64.tar.gz", false));
  // A file holding one digest is that file's digest, named or not.
  EXPECT_TRUE(http::findChecksum(a + "\n", "x", false));
  EXPECT_TRUE(http::findChecksum(a + "  other-name\n", "x", false));
  // MD5 only where allowed; malformed digests never.
  auto md5 = http::findChecksum(m + "  f.tar.xz\n", "f.tar.xz", true);
  ASSERT_TRUE(md5);
  EXPECT_EQ(md5->kind, http::DigestKind::md5);
  EXPECT_FALSE(http::findChecksum(m + "  f.tar.xz\n", "f.tar.xz", false));
  // 63 letters plus "z" have the length of a SHA-256 digest, but "z" is not a hex digit.
  EXPECT_FALSE(http::findChecksum(std::string(63, 'a') + "z  f\n", "f", true));
  EXPECT_FALSE(http::findChecksum("", "f", true));
}

TEST(Checksum, VerifiesFiles) {
  ScratchDir dir;
  std::string path = dir.write("abc", "abc");
  auto sha = http::fileDigest(path, http::DigestKind::sha256);
  ASSERT_TRUE(sha);
  EXPECT_EQ(*sha, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto md5 = http::fileDigest(path, http::DigestKind::md5);
  ASSERT_TRUE(md5);
  EXPECT_EQ(*md5, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(http::verifyFile(path, {http::DigestKind::sha256, *sha}, "abc"));
  // A digest of 64 zeros is well formed, so this fails in the comparison. The message uses the
  // display name given last, not the path.
  Status bad = http::verifyFile(path, {http::DigestKind::sha256, std::string(64, '0')}, "abc.tar.gz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "checksum mismatch for abc.tar.gz");
}

}  // namespace
