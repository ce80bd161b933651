#include "korv/keyroad.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "keywork.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "strcipher.h"

namespace korv::keyroad {

namespace {

thread_local std::string t_why;

std::string Account() {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* res = nullptr;
  const uid_t uid = ::geteuid();
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr) return res->pw_name;
  return "uid " + std::to_string(uid);
}

// This process may use the keys itself: each is readable, or missing (a
// missing key is the work's own answer).
bool KeysReadable() {
  for (const auto& f : {korv::strcipher::KeyFile(), korv::strcipher::TransferKeyFile()})
    if (::access(f.c_str(), R_OK) != 0 && errno != ENOENT) return false;
  return true;
}

// One korvkey for the process, asked a line at a time.
class Helper {
 public:
  bool Ask(const std::string& request, std::string& answer) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!Started() && !Start()) return false;
    const std::string line = request + "\n";
    for (size_t at = 0; at < line.size();) {
      const ssize_t n = ::write(in_, line.data() + at, line.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Lost("korvkey: " + std::string(std::strerror(errno)));
      at += static_cast<size_t>(n);
    }
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      pollfd p{out_, POLLIN, 0};
      const int r = ::poll(&p, 1, 30000);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return Lost("korvkey が答えません");
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Lost("korvkey が終了しました");
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  bool Started() const { return proc_ != nullptr; }
  bool Lost(const std::string& why) {
    t_why = why;
    Close();
    return false;
  }
  void Close() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    in_ = out_ = -1;
    if (proc_) {
      proc_->Terminate(1000, SIGTERM);
      proc_.reset();
    }
    buffer_.clear();
  }
  bool Start() {
    const std::string program = HelperPath();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      t_why = program.empty() ? "インストールフォルダーがありません" : program + ": " + std::strerror(errno);
      return false;
    }
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return Lost(std::strerror(errno));
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      return Lost(std::strerror(errno));
    }
    korv::SpawnOptions o;
    o.stdinSpec = korv::StdioSpec::FromFd(toChild[0]);
    o.stdoutSpec = korv::StdioSpec::FromFd(fromChild[1]);
    korv::SpawnError err;
    proc_ = korv::Process::Spawn({program}, o, &err);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (!proc_) return Lost(program + ": " + err.Message());
    return true;
  }

  std::mutex mu_;
  std::unique_ptr<korv::Process> proc_;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

Helper& TheHelper() {
  static Helper* h = new Helper;  // lives as long as the process
  return *h;
}

std::string Unreachable(const std::string& cause) {
  return "アカウント " + Account() + " は鍵を読めず、鍵を読めるプログラム(" + HelperPath() + ")も使えません: " + cause;
}

// The helper's answer to a carry: "D <flag> <text>", "N" or "E <why>".
Carried ByHelper(const std::string& request) {
  Carried c;
  std::string answer;
  if (!TheHelper().Ask(request, answer)) {
    t_why = Unreachable(t_why);
    return c;
  }
  if (answer == "N") {
    c.outcome = Outcome::NotOurs;
  } else if (answer.size() >= 4 && answer[0] == 'D' && answer[1] == ' ' && answer[3] == ' ') {
    c.outcome = Outcome::Done;
    c.plainIsText = answer[2] == '1';
    c.text = answer.substr(4);
  } else {
    c.outcome = Outcome::Failed;
    t_why = "korvkey: " + (answer.size() > 2 ? answer.substr(2) : answer);
  }
  return c;
}

Carried InProcess(int rc, std::string out, bool isText, const std::string& why) {
  Carried c;
  if (rc == work::kDone) {
    c.outcome = Outcome::Done;
    c.text = std::move(out);
    c.plainIsText = isText;
  } else if (rc == work::kNotOurs) {
    c.outcome = Outcome::NotOurs;
  } else {
    c.outcome = Outcome::Failed;
    t_why = why;
  }
  return c;
}

}  // namespace

std::string HelperPath() {
  const std::string inst = korv::reg::InstallPath();
  return inst.empty() ? std::string() : inst + "/program/korvkey";
}

std::string Why() { return t_why; }

Carried ToTransferKey(std::string_view stored) {
  if (stored.empty()) return {Outcome::NotOurs, {}, false};
  if (KeysReadable()) {
    std::string out, why;
    bool isText = false;
    const int rc = work::ToTransfer(stored, out, isText, why);
    return InProcess(rc, std::move(out), isText, why);
  }
  return ByHelper("T " + std::string(stored));
}

Carried FromTransferKey(std::string_view marked) {
  if (marked.empty()) return {Outcome::NotOurs, {}, false};
  if (KeysReadable()) {
    std::string out, why;
    const int rc = work::FromTransfer(marked, out, why);
    return InProcess(rc, std::move(out), true, why);
  }
  return ByHelper("F " + std::string(marked));
}

std::optional<bool> Passes(std::string_view stored, std::string_view typed) {
  if (stored.empty() || typed.empty()) return false;
  if (stored.find_first_of(" \r\n") != std::string_view::npos) return false;
  if (KeysReadable()) {
    bool same = false;
    std::string why;
    const int rc = work::Passes(stored, typed, same, why);
    if (rc == work::kNoKey) {
      t_why = "アカウント " + Account() + ": " + why;
      return std::nullopt;
    }
    return rc == work::kDone && same;
  }
  std::string answer;
  std::string request = "P " + std::string(stored) + " " + work::Hex(typed);
  const bool asked = TheHelper().Ask(request, answer);
  ::explicit_bzero(request.data(), request.size());
  if (!asked) {
    t_why = Unreachable(t_why);
    return std::nullopt;
  }
  if (answer == "Y") return true;
  if (answer == "N") return false;
  t_why = Unreachable(answer.size() > 2 ? answer.substr(2) : answer);
  return std::nullopt;
}

}  // namespace korv::keyroad
