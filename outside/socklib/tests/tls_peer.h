// Test peer: `openssl s_server` started on loopback with a certificate the
// test makes itself with the `openssl` command.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/process.h"

namespace korv::test {

// Runs a program to its end (bounded); true when it exited with 0.
inline bool RunQuiet(const std::vector<std::string>& argv, uint32_t timeoutMs = 60000) {
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::Null();
  o.stderrSpec = StdioSpec::Null();
  auto p = Process::Spawn(argv, o);
  if (!p) return false;
  auto st = p->Wait(timeoutMs);
  if (!st) {
    p->Terminate(1000, SIGKILL);
    return false;
  }
  return st->Exited() && st->code == 0;
}

// A self-signed certificate for 127.0.0.1 and localhost (or the names given).
struct TestCert {
  std::filesystem::path cert, key;
};
inline bool MakeSelfSignedCert(const std::filesystem::path& dir, const std::string& stem, TestCert* out,
                               const std::string& san = "IP:127.0.0.1,DNS:localhost") {
  out->cert = dir / (stem + ".crt");
  out->key = dir / (stem + ".key");
  return RunQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", out->key.string(), "-out", out->cert.string(), "-days", "2", "-subj",
                   "/CN=" + stem, "-addext", "subjectAltName=" + san});
}

// `openssl s_server -rev` (sends every received line back reversed) or a
// plain s_server whose standard input goes to the client.
class TlsServer {
 public:
  // accept: "127.0.0.1:0" for a free port, or a fixed "host:port".
  static std::unique_ptr<TlsServer> Start(const TestCert& cert, const std::string& accept, bool reverse = true) {
    auto s = std::unique_ptr<TlsServer>(new TlsServer);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    SpawnOptions o;
    o.stdinSpec = StdioSpec::FromFd(in[0]);
    o.stdoutSpec = StdioSpec::FromFd(out[1]);
    o.stderrSpec = StdioSpec::FromFd(out[1]);
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", accept, "-cert", cert.cert.string(),
                                     "-key", cert.key.string(), "-naccept", "1"};
    if (reverse) argv.push_back("-rev");
    else argv.push_back("-quiet");
    s->proc_ = Process::Spawn(argv, o);
    ::close(in[0]);
    ::close(out[1]);
    s->stdin_ = in[1];
    s->stdout_ = out[0];
    if (!s->proc_) return nullptr;
    // Wait for "ACCEPT <host>:<port>".
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string chunk = s->ReadSome(200);
      text += chunk;
      size_t a = text.find("ACCEPT");
      size_t eol = a == std::string::npos ? std::string::npos : text.find('\n', a);
      if (eol != std::string::npos) {
        // "ACCEPT host:port" for a port chosen by the system, bare "ACCEPT" otherwise.
        std::string line = text.substr(a, eol - a);
        const std::string& from = line.find(':') != std::string::npos ? line : accept;
        s->port_ = std::atoi(from.substr(from.rfind(':') + 1).c_str());
        s->output_ = text.substr(eol + 1);
        return s->port_ > 0 ? std::move(s) : nullptr;
      }
      if (!s->proc_->IsRunning()) break;
    }
    return nullptr;
  }

  ~TlsServer() {
    Stop();
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  int Port() const { return port_; }
  // Kills the server: the connection ends without a close notice.
  void Stop() {
    if (proc_ && proc_->IsRunning()) proc_->Terminate(2000, SIGKILL);
  }
  // Text for the client (plain mode).
  bool Say(const std::string& text) { return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size()); }
  // Waits until the server's output holds needle.
  bool Saw(const std::string& needle, uint32_t timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      output_ += ReadSome(100);
    }
    return true;
  }

 private:
  TlsServer() = default;
  std::string ReadSome(int ms) {
    pollfd p{stdout_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    char buf[4096];
    ssize_t n = ::read(stdout_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  std::unique_ptr<Process> proc_;
  int stdin_ = -1, stdout_ = -1;
  int port_ = 0;
  std::string output_;
};

}  // namespace korv::test
