// The key road's program for an account that may not read the keys:
// korvkey, the service account's set-user-ID copy in the installation's
// program folder, asked a line at a time over one socket (a korvkey that
// ended costs the caller an error, never a SIGPIPE), each answer within the
// socket's receive deadline.
#include "keyhelper.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "korv/process.h"
#include "korv/registry.h"
#include "strcipher.h"

namespace korv::strcipher {

std::string ThisAccount() {
  // Holds the strings that pw points into, so the name is copied out before the buffer goes.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* res = nullptr;
  const uid_t uid = ::geteuid();
  // getpwuid_r also returns 0 when there is no entry, with res null. User 1234 without an entry
  // then becomes "uid 1234".
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr) return res->pw_name;
  return "uid " + std::to_string(uid);
}

namespace {

// Kept per thread, so one thread's failure never shows up as another's reason.
thread_local std::string t_encodeRefusal;

// One korvkey for the process, asked a line at a time.
class Helper {
 public:
  // The lock covers the whole exchange, so each answer goes to the thread that asked. After a
  // failure proc_ is empty, and the next call starts a new korvkey.
  bool Ask(const std::string& request, std::string& answer, std::string& why) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!proc_ && !Start(why)) return false;
    // The line end closes the request, so the request itself must not contain one.
    const std::string line = request + "\n";
    for (size_t at = 0; at < line.size();) {
      const ssize_t n = ::send(fd_, line.data() + at, line.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Lost("korvkey: " + std::string(std::strerror(errno)), why);
      at += static_cast<size_t>(n);
    }
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        answer = buffer_.substr(0, nl);
        // Bytes after the line end stay for the next call.
        buffer_.erase(0, nl + 1);
        return true;
      }
      // Bounded by the socket's receive deadline (set at the start).
      char buf[4096];
      iovec io{buf, sizeof buf};
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      const ssize_t n = ::recvmsg(fd_, &m, 0);
      if (n < 0 && errno == EINTR) continue;
      // On this blocking socket EAGAIN means that the deadline passed. The connection is given up,
      // because a late answer would otherwise be read as the reply to the next request.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Lost("korvkey が答えません", why);
      if (n <= 0) return Lost("korvkey が終了しました", why);
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  // Common way out for failures: brings the object back to its unstarted state and returns false,
  // so callers can return its result directly.
  bool Lost(const std::string& cause, std::string& why) {
    why = cause;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (proc_) {
      proc_->Terminate(1000, SIGTERM);
      proc_.reset();
    }
    buffer_.clear();
    return false;
  }
  bool Start(std::string& why) {
    const std::string program = KeyHelperPath();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      why = program.empty() ? "インストールフォルダーがありません" : program + ": " + std::strerror(errno);
      return false;
    }
    // sv[0] stays here; sv[1] becomes both standard input and standard output of korvkey.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      why = std::strerror(errno);
      return false;
    }
    // Thirty seconds for each single receive.
    const timeval deadline{30, 0};
    (void)::setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    korv::SpawnOptions o;
    o.stdinSpec = korv::StdioSpec::FromFd(sv[1]);
    o.stdoutSpec = korv::StdioSpec::FromFd(sv[1]);
    korv::SpawnError err;
    proc_ = korv::Process::Spawn({program}, o, &err);
    ::close(sv[1]);
    // With sv[1] closed on this side, the end of korvkey shows as end of data. fd_ is set before
    // the check below so that Lost closes it.
    fd_ = sv[0];
    if (!proc_) return Lost(program + ": " + err.Message(), why);
    return true;
  }

  // Guards the three members below.
  std::mutex mu_;
  std::unique_ptr<korv::Process> proc_;
  int fd_ = -1;
  std::string buffer_;
};

Helper& TheHelper() {
  static Helper* h = new Helper;  // lives as long as the process
  return *h;
}

}  // namespace

bool KeyKeptFromThisAccount(const std::filesystem::path& keyFile) {
  // errno counts only after access has failed. A missing file gives ENOENT and so false: it is
  // absent, not withheld.
  return ::access(keyFile.c_str(), R_OK) != 0 && errno == EACCES;
}

std::string KeyHelperPath() {
  const std::string inst = korv::reg::InstallPath();
  return inst.empty() ? std::string() : inst + "/program/korvkey";
}

bool AskKeyHelper(const std::string& request, std::string& answer, std::string& why) {
  return TheHelper().Ask(request, answer, why);
}

std::string KeyHelperUnreachable(const std::string& cause) {
  return "アカウント " + ThisAccount() + " は鍵を読めず、鍵を読めるプログラム(" + KeyHelperPath() + ")も使えません: " + cause;
}

std::string EncodeRefusal() { return t_encodeRefusal; }

int EncodeByKeyHelper(std::string_view plain, std::string& out) {
  out.clear();
  // Hex keeps line ends in the text from breaking the line protocol: "a" and a line feed become "C
  // 610a".
  std::string request = "C " + Hex(plain), answer, why;
  const bool asked = AskKeyHelper(request, answer, why);
  ::explicit_bzero(request.data(), request.size());
  if (!asked) {
    t_encodeRefusal = KeyHelperUnreachable(why);
    return STRCIPHER_E_BAD_ENV;
  }
  // Something must follow the prefix, so a bare "D 1 " counts as a refusal.
  if (answer.size() > 4 && answer.compare(0, 4, "D 1 ") == 0) {
    out = answer.substr(4);
    return STRCIPHER_OK;
  }
  // Drops the first two characters of the answer and keeps the rest as the cause.
  t_encodeRefusal = "アカウント " + ThisAccount() + ": korvkey: " + (answer.size() > 2 ? answer.substr(2) : answer);
  return STRCIPHER_E_BAD_ENV;
}

// EncodeByKeyHelper does not clear an older reason when it succeeds, so this has to be called
// before a new attempt.
void ClearEncodeRefusal() { t_encodeRefusal.clear(); }

std::string Hex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a byte from 0x80 up could otherwise give a negative index. 0xE3 gives d[14]
  // and d[3], "e3".
  for (const unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Takes lower-case digits only. "4a" gives 4 * 16 + 10 = 74, the letter J; empty input succeeds
// with empty output.
bool Unhex(std::string_view hex, std::string& out) {
  out.clear();
  if (hex.size() % 2) return false;
  auto v = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int a = v(hex[i]), b = v(hex[i + 1]);
    // On a bad digit the output keeps the bytes decoded before it, so callers must go by the
    // result.
    if (a < 0 || b < 0) return false;
    out += static_cast<char>(a * 16 + b);
  }
  return true;
}

}  // namespace korv::strcipher
