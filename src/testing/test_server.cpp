/*
 * Starts child processes for tests: a Python web server that lives as long as its TestServer, and
 * single runs of the quarvel binary with a changed environment. Both go through spawnWith, which
 * redirects the three standard streams. The server reports back through files in its scratch
 * folder: the constructor polls the port file, and requests() reads the log. makeTestCertificates
 * runs openssl instead, and the paths it fills in can be passed to the TestServer constructor for
 * TLS.
 */
#include "testing/test_server.h"

#include "base/files.h"
#include "process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

// Returns the child's pid, or -1 when posix_spawn fails. The caller has to reap the child with
// waitpid. `program` is taken as a path, since posix_spawn does not look through PATH.
pid_t spawnWith(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                char** envp, const std::string& outPath, const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so relative output paths are opened from the
  // parent's folder, before the child changes to `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers lead into the strings of `argv`, so it must not change from here until the spawn.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, cargv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

TestServer::TestServer(const std::string& root, const std::string& certFile, const std::string& keyFile)
    : tls_(!certFile.empty()) {
  std::string portFile = state_.file("port");
  std::vector<std::string> args{std::string(QUARVEL_SOURCE_DIR) + "/src/testing/http_server.py",
                                "--root", root, "--port-file", portFile, "--log", state_.file("log")};
  if (tls_) args.insert(args.end(), {"--cert", certFile, "--key", keyFile});
  // With an empty log in place, requests() gives an empty list before the first request; a missing
  // file would read as "<missing>" and count as one line.
  state_.write("log", "");
  // Debian's interpreter, whatever python3 comes first on the search path.
  pid_ = spawnWith("/usr/bin/python3", args, "", environ, "/dev/null", state_.file("stderr"));
  if (pid_ < 0) return;
  // Wait for the port, or for the server to give up.
  for (int i = 0; i < 1000; ++i) {
    // A thousand rounds with 10 ms of sleep give the server about ten seconds. When they run out,
    // port_ stays 0, so ok() is false, but pid_ is kept and the destructor still ends the child.
    std::string port = readFile(portFile);
    if (port != "<missing>") {
      port_ = std::atoi(port.c_str());
      return;
    }
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs and its pid once it has ended. That call
    // also reaps it, so pid_ is reset to keep the destructor from signalling a number the system
    // may have given to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TestServer::~TestServer() {
  // The test also matters for -1, which kill would take as every process it may signal. Waiting
  // for the child here means it has ended before state_ removes the folder it writes to.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string TestServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", port_, path);
}

std::vector<std::string> TestServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(state_.file("log")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The paths are filled in first, whatever happens later; only `ok` tells that all steps succeeded.
void makeTestCertificates(TestCertificates& certs) {
  const std::string& d = certs.dir.path();
  certs.caFile = d + "/ca.pem";
  certs.certFile = d + "/server.pem";
  certs.keyFile = d + "/server.key";
  certs.dir.write("ext.cnf",
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
  // The order is fixed: a self-signed authority, then the server's key and signing request, then
  // the certificate, which needs the files of both earlier steps.
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
       "-out", "ca.pem", "-days", "2", "-subj", "/CN=quarvel test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out",
       "server.csr", "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "1", "-out",
       "server.pem", "-days", "2", "-extfile", "ext.cnf"},
  };
  for (const auto& step : steps) {
    process::Result r = process::run(process::Command{"openssl", step, std::nullopt, d});
    if (!r.status) {
      std::fprintf(stderr, "openssl %s: %s\n%s\n", step[0].c_str(), r.status.error().text().c_str(),
                   r.messages().c_str());
      return;
    }
  }
  certs.ok = true;
}

// Returns the exit status, 128 plus the signal number when a signal ended the program, or -1 when
// it could not be started.
int runQuarvelWithEnv(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env, std::string* out, std::string* err) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view var(*e);
    std::string name(var.substr(0, var.find('=')));
    // Inherited variables that `env` names are left out here and added below, so the child does
    // not get two entries for one name.
    if (!env.count(name)) vars.emplace_back(var);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once `vars` is complete, because growing it could move the strings.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  // Output goes to files, not pipes, so a child that writes a lot cannot block on a full pipe
  // while the parent sits in waitpid.
  ScratchDir capture;
  pid_t pid = spawnWith(QUARVEL_BINARY, args, cwd, envp.data(), capture.file("out"), capture.file("err"));
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = capture.read("out");
  if (err) *err = capture.read("err");
  // A program ended by SIGKILL (9) gives 137, the way a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testing_support
