// Test support for the download tests: the loopback HTTP(S) server of
// http_server.py run as a child process, a throw-away certificate authority,
// and running the program with a changed environment.
#pragma once

#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TestServer {
 public:
  // Serves the files under `root` on 127.0.0.1; over TLS with the given
  // certificate and key when they are not empty.
  explicit TestServer(const std::string& root, const std::string& certFile = "", const std::string& keyFile = "");
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // True once the server listens.
  bool ok() const { return port_ > 0; }
  // "http://127.0.0.1:PORT" + path (https with TLS).
  std::string url(std::string_view path) const;
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;

 private:
  ScratchDir state_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

// The preamble of the download and update tests: a scratch folder (root_)
// served by a TestServer (server_), started before each test.
class ServedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TestServer>(root_.path());
    ASSERT_TRUE(server_->ok());
  }

  ScratchDir root_;
  std::unique_ptr<TestServer> server_;
};

// Files of a test certificate authority and a server certificate it signed
// for 127.0.0.1 and localhost, made with openssl in a folder of their own.
struct TestCertificates {
  ScratchDir dir;
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  bool ok = false;
};
void makeTestCertificates(TestCertificates& certs);

// Runs the quarvel binary in `cwd` with the process's environment, where each
// variable named in `env` takes the value given there.
int runQuarvelWithEnv(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env, std::string* out, std::string* err);

}  // namespace testing_support
