// powerlib: the library's frame, the remote shutdown of Windows computers
// through the remote shutdown service and Wake-on-LAN.
#include "powerlib/powerlib.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devcommon/devlog.h"
#include "internal.h"
#include "iplib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "powerhelpers/powerhelpers.h"

namespace powerlib {

State& S() {
  static State s;
  return s;
}

void Dbg(const char* format, ...) {
  State& s = S();
  if (!s.log || !s.debugMutex) return;
  va_list args;
  va_start(args, format);
  std::string text = "powerlib> " + korv::dev::VFormat(4085, format, args);
  va_end(args);
  uint32_t w = KorvWaitForSingleObject(s.debugMutex, 10000);
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) return;
  LogPut_For_Korcalme(s.log, text.c_str(), 1);
  KorvReleaseMutex(s.debugMutex);
}

void DbgErr(int err) { Dbg("%s", korv::power::LastErrorText(err).c_str()); }

}  // namespace powerlib

using powerlib::Dbg;
using powerlib::S;
using powerlib::State;
using powerlib::NameCheck;

namespace {

constexpr uint32_t kReasons[13] = {0x85000000, 0x05000000, 0x04010001, 0x84010001, 0x04010002,
                                   0x84010002, 0x80020003, 0x04020004, 0x84020004, 0x04040001,
                                   0x84040001, 0x04040005, 0x04040006};

const std::string kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// Opening a key as the library's callers see it: 1011 denied, 1003 missing, 1000 other.
int OpenKey(const std::string& path, std::unique_ptr<korv::reg::Key>& k) {
  auto s = korv::reg::Key::Open(path, k);
  if (s == korv::reg::Status::Ok) return 0;
  return s == korv::reg::Status::NotFound ? 1003 : 1000;
}

// The customised shutdown message: the whole file named under CustomFile.
int LoadCustomMessage(int action, std::string& out) {
  std::unique_ptr<korv::reg::Key> k;
  if (int rc = OpenKey(kRoot + "\\0100\\PathName", k)) return rc;
  char install[262] = "";
  if (int rc = korv::power::ReadRegString(k.get(), "PATH00", nullptr, install, 260)) return rc;
  std::string sub = action == 3 ? "PowerMonMsgRbt" : "PowerMonMsgShd";
  if (int rc = OpenKey(kRoot + "\\Setting\\CustomFile\\" + sub, k)) return rc;
  char file[262] = "";
  if (int rc = korv::power::ReadRegString(k.get(), "CustomFileName", nullptr, file, 260)) return rc;
  std::string path = std::string(file).find('/') == 0 ? file : std::string(install) + "/" + file;
  int code = 0;
  size_t size = 0;
  char* bytes = korv::power::ReadWholeFile(path.c_str(), &code, &size);
  if (!bytes) return code;
  // The operator's message file: UTF-8, or CP932 as the old platform's.
  out = korv::codec::TextFileToUtf8(std::string_view(bytes, size));
  std::free(bytes);
  return 0;
}

// ---- the remote shutdown service ------------------------------------------------

struct NetResult {
  int exit = -1;
  std::string output;
  bool started = false;
};

// Runs "net rpc <verb>" for the server with the account in a credentials
// file that lives only in memory and is handed to the child as a
// descriptor: the password is on no command line and in no file on disk.
NetResult RunNet(const std::string& verb, const std::string& server, const char* user, const char* password,
                 const std::vector<std::string>& extra) {
  NetResult r;
  std::string u = user ? user : "", domain;
  size_t bs = u.find('\\');
  if (bs != std::string::npos) {
    domain = u.substr(0, bs);
    u = u.substr(bs + 1);
  }
  std::string creds = "username = " + u + "\npassword = " + (password ? password : "") + "\n";
  if (!domain.empty()) creds += "domain = " + domain + "\n";
  int fd = ::memfd_create("korvane-account", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, creds.data(), creds.size()) != static_cast<ssize_t>(creds.size())) {
    ::explicit_bzero(creds.data(), creds.size());
    if (fd >= 0) ::close(fd);
    r.output = "cannot make the credentials file";
    return r;
  }
  ::explicit_bzero(creds.data(), creds.size());
  std::vector<std::string> argv = {"net", "rpc", verb, "--server=" + server,
                                   "--authentication-file=/proc/self/fd/" + std::to_string(fd)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  char outName[] = "/tmp/korvnetXXXXXX";
  int out = ::mkstemp(outName);
  if (out >= 0) ::unlink(outName);
  korv::SpawnOptions so;
  so.stdinSpec = korv::StdioSpec::Null();
  so.stdoutSpec = out >= 0 ? korv::StdioSpec::FromFd(out) : korv::StdioSpec::Null();
  so.stderrSpec = so.stdoutSpec;
  so.keepFds = {fd};
  so.env = {{"LC_ALL", "C"}};
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, so, &err);
  ::close(fd);
  if (!p) {
    r.output = err.Message();
    if (out >= 0) ::close(out);
    return r;
  }
  r.started = true;
  auto st = p->Wait(120000);
  if (!st) st = p->Terminate(2000, SIGTERM);
  r.exit = st && st->Exited() ? st->code : -1;
  if (out >= 0) {
    ::lseek(out, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out, buf, sizeof buf)) > 0 && r.output.size() < 65536) r.output.append(buf, static_cast<size_t>(n));
    ::close(out);
  }
  return r;
}

// The first NT_STATUS_... or WERR_... name in net's output.
std::string StatusName(const std::string& text) {
  size_t best = std::string::npos;
  for (const char* p : {"NT_STATUS_", "WERR_", "DCERPC_FAULT_"}) best = std::min(best, text.find(p));
  if (best == std::string::npos) return {};
  size_t e = best;
  while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
  return text.substr(best, e - best);
}

bool In(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

struct Outcome {
  int code = 0;
  bool logon = false;  // failed while logging on
  std::string status;
};

Outcome Classify(const NetResult& r, bool cancel) {
  Outcome o;
  if (r.started && r.exit == 0) return o;
  o.status = StatusName(r.output);
  o.logon = !r.started || r.output.find("Could not connect") != std::string::npos ||
            r.output.find("Connection failed") != std::string::npos ||
            r.output.find("Unable to find a suitable server") != std::string::npos;
  const std::string& s = o.status;
  if (!r.started) {
    o.code = 1000;
  } else if (o.logon) {
    if (s == "NT_STATUS_ACCESS_DENIED") o.code = 1011;
    else if (In(s, {"NT_STATUS_NETWORK_UNREACHABLE", "NT_STATUS_HOST_UNREACHABLE", "NT_STATUS_CONNECTION_REFUSED",
                    "NT_STATUS_IO_TIMEOUT", "NT_STATUS_BAD_NETWORK_NAME", "NT_STATUS_BAD_NETWORK_PATH",
                    "NT_STATUS_CONNECTION_RESET", "NT_STATUS_CONNECTION_DISCONNECTED",
                    "NT_STATUS_INVALID_ADDRESS", "NT_STATUS_ADDRESS_NOT_ASSOCIATED"}) ||
             r.output.find("Unable to find a suitable server") != std::string::npos)
      o.code = 1013;
    else if (In(s, {"NT_STATUS_LOGON_FAILURE", "NT_STATUS_WRONG_PASSWORD", "NT_STATUS_NO_SUCH_USER",
                    "NT_STATUS_ACCOUNT_DISABLED", "NT_STATUS_ACCOUNT_RESTRICTION", "NT_STATUS_ACCOUNT_LOCKED_OUT",
                    "NT_STATUS_INVALID_LOGON_HOURS", "NT_STATUS_INVALID_WORKSTATION",
                    "NT_STATUS_LOGON_TYPE_NOT_GRANTED", "NT_STATUS_PASSWORD_MUST_CHANGE",
                    "NT_STATUS_NETWORK_CREDENTIAL_CONFLICT"}))
      o.code = 2004;
    else o.code = 1000;
  } else if (cancel) {
    o.code = s == "WERR_NO_SHUTDOWN_IN_PROGRESS" ? 4 : 1000;
  } else {
    if (s == "WERR_ACCESS_DENIED" || s == "NT_STATUS_ACCESS_DENIED") o.code = 1011;
    else if (s == "WERR_NOT_READY") o.code = 2011;
    else if (In(s, {"WERR_SHUTDOWN_IN_PROGRESS", "WERR_SHUTDOWN_IS_SCHEDULED", "WERR_SHUTDOWN_ALREADY_IN_PROGRESS"}))
      o.code = 4;
    else if (In(s, {"WERR_MACHINE_LOCKED", "WERR_SHUTDOWN_USERS_LOGGED_ON"})) o.code = 2010;
    else if (In(s, {"WERR_CALL_NOT_IMPLEMENTED", "NT_STATUS_NOT_IMPLEMENTED", "DCERPC_FAULT_OP_RNG_ERROR",
                    "NT_STATUS_RPC_PROCNUM_OUT_OF_RANGE"}))
      o.code = 2012;
    else o.code = 1000;
  }
  return o;
}

void LogOutput(const NetResult& r) {
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t e = r.output.find('\n', pos);
    if (e == std::string::npos) e = r.output.size();
    std::string line = r.output.substr(pos, e - pos);
    if (!line.empty()) Dbg("  net> %s", line.c_str());
    pos = e + 1;
  }
}

// Log lines of a failed log-on as the callers read them.
void LogLogonFailure(const Outcome& o, const std::string& host, const char* user) {
  Dbg("remote log-on failed. (status:%s)", o.status.empty() ? "-" : o.status.c_str());
  if (o.status == "NT_STATUS_PASSWORD_EXPIRED")
    Dbg("  (possible reason: the user's password may be expired and needed to be updated.)");
  if (o.code == 2004) Dbg("log-in authorization refused by [%s].", host.c_str());
  else Dbg("failed to remote log-in to [%s] as [%s]. (code:%d)", host.c_str(), user, o.code);
}

}  // namespace

int powerlib::NameCheck(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (res) ::freeaddrinfo(res);
  if (rc == 0) return 0;
  if (rc == EAI_NONAME || rc == EAI_AGAIN || rc == EAI_FAIL
#ifdef EAI_NODATA
      || rc == EAI_NODATA
#endif
  ) {
    Dbg("名前解決できません。(host:%s, %s)", host.c_str(), ::gai_strerror(rc));
    return 1201;
  }
  return 0;  // anything else is for the operation itself to meet
}

namespace {

std::string Server(const std::string& prefixed) {
  return prefixed.rfind("\\\\", 0) == 0 ? prefixed.substr(2) : prefixed;
}

}  // namespace

extern "C" {

int Powerlib_Init(KorvLogHandle log, int lockWaitMs, int ioTimeoutMs) {
  if (ioTimeoutMs < 0) return 9002;
  State& s = S();
  KorvHandle m = KorvXPCreateMutex(nullptr, 0, "KorvanePowerlibDebugLogMutex");
  if (!m) m = KorvXPOpenMutex(KORV_SYNCHRONIZE, 0, "KorvanePowerlibDebugLogMutex");
  if (!m) return 1000;
  if (s.debugMutex) KorvCloseHandle(s.debugMutex);
  s.debugMutex = m;
  s.log = log;
  s.lockWaitMs = lockWaitMs;
  s.ioTimeoutMs = ioTimeoutMs;
  s.initialised = true;
  return 0;
}

void Powerlib_Term(void) {
  State& s = S();
  if (s.debugMutex) KorvCloseHandle(s.debugMutex);
  s = State();
}

uint32_t Powerlib_GetSystemReasonCode(int index) {
  return index >= 0 && index <= 12 ? kReasons[index] : POWERLIB_NO_REASON;
}

int Powerlib_WinShutdown(const char* host, const char* user, const char* password, int action, const char* message,
                         int delay, uint32_t reason, int force) {
  if (!host || !user) return 9001;
  if (action != 2 && action != 3) return 1008;
  if (delay < 0 || delay > 315359999) return 9002;
  if (!S().initialised) return 9003;
  Dbg("Powerlib_WinShutdown(%s, %s, %d) {", host, user, action);
  std::string h = std::string(host).rfind("\\\\", 0) == 0 ? host : "\\\\" + std::string(host);
  int rc = 0;
  if (h.size() > 254) {
    Dbg("TOO LONG HOST NAME. (value:%s)", host);
    Dbg("too long host name. [name=%s]", host);
    rc = 1002;
  } else if (h.size() + 5 > 260) {
    Dbg("too long host name. [name=%s]", host);
    rc = 1002;
  }
  if (rc == 0) rc = NameCheck(Server(h));
  if (rc == 0) {
    std::string text;
    if (message) {
      text = message;
    } else if (int mrc = LoadCustomMessage(action, text)) {
      Dbg("failed to load customized file. (code:%d)", mrc);
      text = action == 3 ? "Korvaneによる再起動です。" : "Korvaneによるシャットダウンです。";
    }
    std::vector<std::string> extra = {"--comment=" + text, "--timeout=" + std::to_string(delay)};
    if (action == 3) extra.push_back("--reboot");
    if (force) extra.push_back("--force");
    Dbg("calling net rpc shutdown... (reason code 0x%x is not carried by the service)", reason);
    NetResult r = RunNet("shutdown", Server(h), user, password, extra);
    LogOutput(r);
    Outcome o = Classify(r, false);
    if (o.code != 0 && o.logon) {
      LogLogonFailure(o, h, user);
    } else {
      Dbg("logged-on to [%s] as [%s].", h.c_str(), user);
      if (o.code == 0) {
        Dbg("remote-shutdown initiated (in %d sec, for code 0x%x).", delay, reason);
      } else {
        Dbg("InitiateSystemShutdownEx failed. (status:%s)", o.status.empty() ? "-" : o.status.c_str());
        if (o.code == 1011) Dbg("ACCESS DENIED.");
        if (o.code == 2011)
          Dbg("target machine responded that the OS is not ready to initiate shutdown; the machine may be in boot "
              "process?");
        if (o.code == 2010) Dbg("target machine is now 'locked' so 'force to close app' is needed for shutdown.");
        if (o.code == 2012 || o.code == 1000) Dbg("failed to initiate remote-shutdown. (code:%d)", o.code);
      }
      Dbg("logged off.");
    }
    rc = o.code;
  }
  Dbg("} Powerlib_WinShutdown end (code:%d)", rc);
  return rc;
}

int Powerlib_WinCancelShutdown(const char* host, const char* user, const char* password) {
  if (!host || !user) return 9001;
  if (!S().initialised) return 9003;
  Dbg("Powerlib_WinCancelShutdown(%s, %s) {", host, user);
  std::string h = std::string(host).rfind("\\\\", 0) == 0 ? host : "\\\\" + std::string(host);
  int rc = 0;
  if (h.size() > 1027) {
    Dbg("too long host name was given. (value:%s)", host);
    rc = 1002;
  } else if (h.size() + 5 > 260) {
    Dbg("too long host name. [name=%s]", host);
    rc = 1002;
  } else if ((rc = NameCheck(Server(h))) != 0) {
  } else {
    NetResult r = RunNet("abortshutdown", Server(h), user, password, {});
    LogOutput(r);
    Outcome o = Classify(r, true);
    if (o.code != 0 && o.logon) {
      LogLogonFailure(o, h, user);
    } else {
      Dbg("logged-on to [%s] as [%s].", h.c_str(), user);
      if (o.code == 0) {
        Dbg("successfully canceled remote-shutdown.");
      } else if (o.code == 4) {
        Dbg("shutdown is not initiated yet.");
      } else {
        Dbg("AbortSystemShutdown failed. (status:%s)", o.status.empty() ? "-" : o.status.c_str());
        Dbg("failed to cancel remote-shutdown. (code:%d)", o.code);
      }
      Dbg("logged off.");
    }
    rc = o.code;
  }
  Dbg("} Powerlib_WinCancelShutdown end (code:%d)", rc);
  return rc;
}

int Powerlib_WakeOnLAN(const char* mac, const char* host, int port) {
  if (!mac) return 9001;
  if (!S().initialised) return 9003;
  Dbg("Powerlib_WakeOnLAN(%s, %s, %d) {", mac, host ? host : "(null)", port);
  unsigned b[6];
  int used = 0;
  bool ok = (std::sscanf(mac, "%02x:%02x:%02x:%02x:%02x:%02x%n", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &used) == 6 ||
             std::sscanf(mac, "%02x-%02x-%02x-%02x-%02x-%02x%n", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &used) == 6) &&
            mac[used] == '\0';
  if (!ok) {
    Dbg("failed to make magic packet (code:%d)", 1004);
    Dbg("} (%d)", 1004);
    return 1004;
  }
  unsigned char packet[102];
  std::memset(packet, 0xFF, 6);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 6; ++j) packet[6 + i * 6 + j] = static_cast<unsigned char>(b[j]);
  int rc = 0;
  if (!host) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
      rc = errno;
      Dbg("failed to set SO_BORADCAST option to a socket. (SLE:%d, errno:%d)", rc, rc);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
      if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) != sizeof packet) {
        rc = errno ? errno : 1009;
        Dbg("failed to broadcast magic pakcet. (SLE:%d, errno:%d)", rc, rc);
      } else {
        Dbg("broadcasted wake-up packet. (port:%d)", port);
      }
    }
    if (fd >= 0) ::close(fd);
  } else if ((rc = NameCheck(host)) != 0) {
  } else {
    // A socket of the destination's family, made for this one packet:
    // nothing is heard back.
    if (KorvIP_SOCK_Sendto(nullptr, KORVIP_PROTO_UDP, host, port, nullptr, nullptr, packet, sizeof packet, nullptr) !=
        1) {
      rc = static_cast<int>(KorvGetLastError());
      if (rc == 0) rc = 1013;
      Dbg("failed to send wake-up packet. (LE:%d, SLE:%d, dest:[%s]:%d)", rc, errno, host, port);
    } else {
      Dbg("unicasted wake-up packet to [%s]:%d.", host, port);
    }
  }
  Dbg("} (%d)", rc);
  return rc;
}

}  // extern "C"
