// Our own FTP client behind the five exports: one connection per call.
#include "ftplib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <vector>

#include "kobjlib.h"
#include "korv/filemode.h"
#include "logcore.h"

namespace fs = std::filesystem;

namespace {

// Each exported call runs one FTP job on a stack client object: it connects, logs in directly or
// through a firewall, does its work and quits. Command sends one line and reads one reply, and
// Transfer wraps such an exchange around a passive data connection, so every reply has to be read
// in its turn or later ones are matched to the wrong command. The sockets are non-blocking, and
// poll puts the time limit on each wait. The reason for a failure goes into a thread-local string
// in which the first entry wins; the exports clear it on entry and after a success.
constexpr int kTimeoutMs = 30000;
constexpr size_t kMaxReplyLine = 8192;
// Counts the lines after the first one of a multi-line reply.
constexpr int kMaxReplyLines = 512;
// Limit for a listing held in memory; a longer one makes the transfer fail.
constexpr size_t kMaxListing = 16 * 1024 * 1024;

// The attribute lets the compiler check the arguments against the format string.
void FtplibDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FtplibDebugLog(const char* format, ...) {
  char text[4096];
  va_list a;
  va_start(a, format);
  // Text beyond 4095 bytes is cut off, never written past the buffer.
  std::vsnprintf(text, sizeof text, format, a);
  va_end(a);
  KorvHandle m = KorvXPCreateMutex(nullptr, 0, "KorvaneftpdbgLogMutex");
  // Without the mutex the line is dropped; logging never changes the result of an FTP call.
  if (!m) return;
  const uint32_t w = KorvWaitForSingleObject(m, KORV_INFINITE);
  // An abandoned mutex counts as acquired too, so a holder that ended without releasing it does
  // not stop the logging.
  if (w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED) {
    if (KorvLogHandle log = LogOpen("System", "ftpdbg.log")) {
      // 104 bytes more than text, which leaves room for the process and thread numbers in front of
      // a full-length message.
      char line[4200];
      std::snprintf(line, sizeof line, "[%d:%ld] %s", static_cast<int>(::getpid()),
                    static_cast<long>(::syscall(SYS_gettid)), text);
      LogPut(log, line);
      LogClose(log);
    }
    KorvReleaseMutex(m);
  }
  KorvCloseHandle(m);
}

// Reads a fixed-size field that may lack its terminator: strnlen stops at n, so a full 128-byte
// field gives 128 characters.
std::string Field(const char* s, size_t n) { return std::string(s, strnlen(s, n)); }

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  // An all-blank string has to leave here, because substr with npos as its start would throw.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Waits for the socket; false on time-out or error.
bool WaitFd(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    // The limit covers one wait, not the whole job, so a long transfer goes on as long as bytes
    // keep moving. An interrupted wait starts again with the full time.
    const int r = ::poll(&p, 1, kTimeoutMs);
    // poll also reports a broken connection as ready; the caller's next send, recv or SO_ERROR
    // query then finds the error.
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

// Returns a connected socket that the caller must close, or -1. The socket stays non-blocking,
// which is why SendAll and RecvSome handle EAGAIN.
int ConnectTo(const sockaddr* addr, socklen_t len) {
  const int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, addr, len) != 0) {
    if (errno != EINPROGRESS || !WaitFd(fd, POLLOUT)) { ::close(fd); return -1; }
    // Writable only means that the attempt has ended; SO_ERROR tells whether it ended in a
    // connection or in a refusal.
    int err = 0;
    socklen_t el = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) { ::close(fd); return -1; }
  }
  return fd;
}

// Sends all n bytes or returns false; a partial send moves the pointer on and the loop sends the
// rest.
bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error; otherwise SIGPIPE
    // could end the whole process.
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w > 0) { data += w; n -= static_cast<size_t>(w); continue; }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFd(fd, POLLOUT)) continue;
    return false;
  }
  return true;
}

// <0 error or time-out, 0 end of stream.
ssize_t RecvSome(int fd, char* buf, size_t n) {
  for (;;) {
    // Tries to read first and waits only when nothing is there, so data already received costs no
    // poll.
    const ssize_t r = ::recv(fd, buf, n, 0);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFd(fd, POLLIN)) continue;
    return -1;
  }
}

// One server reply. Callers mostly test code / 100: 1 means the data transfer may start, 2 means
// done. The code 0 of a default Reply passes neither test, so a lost reply counts as a failure.
struct Reply {
  int code = 0;  // 0: no reply (connection lost, time-out, malformed)
  // All lines of the reply joined by LF, the first one still with its code.
  std::string text;
};

// The first cause of the running call's failure, kept for FtplibLastFailure.
thread_local std::string t_failure;
// Keeps the first reason, since later errors are often mere consequences of it.
void Failed(const std::string& why) {
  if (t_failure.empty()) t_failure = why;
}

// One control connection and its login state. The order is SetParam, Connect, the work,
// Disconnect. The destructor disconnects as well, which does nothing after an explicit Disconnect
// or a failed Connect.
class Ftplib {
 public:
  Ftplib() = default;
  ~Ftplib() { Disconnect(); }

  // Copies what it needs, so the caller's struct is not used after this.
  void SetParam(const FtpParam& p) {
    host_ = Field(p.szHost, sizeof p.szHost);
    port_ = p.iPort;
    user_ = Field(p.szUserID, sizeof p.szUserID);
    password_ = Field(p.szPassword, sizeof p.szPassword);
    useFirewall_ = p.bUseFireWall != 0;
    if (useFirewall_) {
      firewall_ = Field(p.szFirewall, sizeof p.szFirewall);
      // With iPort 2121 and iFirewallPort 0 the firewall is reached on 2121. If both are 0 the
      // value stays 0 and Open turns it into 21.
      firewallPort_ = p.iFirewallPort == 0 ? p.iPort : p.iFirewallPort;
      fwUser_ = Field(p.szFWUserID, sizeof p.szFWUserID);
      fwPassword_ = Field(p.szFWPassword, sizeof p.szFWPassword);
      firewallType_ = p.iFireWallType;
    }
  }

  bool Connect() {
    FtplibDebugLog("Ftplib::Connect()開始");
    if (connected_) {
      FtplibDebugLog("Ftplib::すでに接続中です");
      return true;
    }
    connected_ = false;
    // Login runs only after an accepted greeting. When either step fails the socket is closed
    // without a QUIT, and connected_ stays false so that Disconnect has nothing to do.
    if (Open() && Login()) {
      connected_ = true;
      FtplibDebugLog("OnConnect()");
    } else {
      Close();
      FtplibDebugLog("OnConnectionFailed()");
    }
    FtplibDebugLog(connected_ ? "Connect(%s) 成功" : "Connect(%s) 失敗", host_.c_str());
    return connected_;
  }

  void Disconnect() {
    if (!connected_) return;
    // The reply to QUIT is read but not judged, because the result of the work is already settled.
    Command("QUIT");
    Close();
    connected_ = false;
    FtplibDebugLog("OnDisconnect()");
  }

  bool ChangeDir(const std::string& dir) { return Outcome(Simple("CWD " + dir, 2)); }

  // The return value says whether the listing was obtained, and exists says whether the name is in
  // it. A failed listing leaves exists false, so callers must look at the return value first.
  bool FindName(const std::string& name, bool& exists) {
    exists = false;
    names_.clear();
    // The listing is fetched as text. This leaves the connection in TYPE A, so a following
    // transfer has to set its own type.
    if (!SetType(0)) return false;
    std::string listing;
    // NLST without an argument lists the current directory, so ChangeDir must have run before.
    if (!Outcome(Transfer("NLST", nullptr, &listing, 0))) return false;
    size_t at = 0;
    while (at < listing.size()) {
      size_t nl = listing.find('\n', at);
      // The last name may come without a line end; at then becomes size + 1 and the loop ends.
      if (nl == std::string::npos) nl = listing.size();
      std::string item = Trim(listing.substr(at, nl - at));
      at = nl + 1;
      if (item.empty()) continue;
      FtplibDebugLog("OnListItem() file=[%s]", item.c_str());
      names_.push_back(item);
    }
    // Letter case is ignored: "report.txt" is found when the server lists "Report.TXT".
    for (const auto& n : names_)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) exists = true;
    return true;
  }

  bool DownLoad(const std::string& remote, const std::string& local, int mode, bool failIfExists) {
    // The type is set before the local file is made, so a refusal here leaves nothing on disk.
    if (!SetType(mode)) return false;
    // Written beside the target and renamed only when complete, so a failed
    // transfer never leaves a cut file under the wanted name.
    // The part file is made new: a link or anything else planted under its
    // name is never written through; a part left by a cut download (a plain
    // file) is replaced.
    const std::string part = local + ".ftppart";
    int fd = korv::files::Create(part, korv::files::Kind::File);
    struct stat st {};
    // lstat looks at the name itself, so a link is seen as a link and not as the plain file it may
    // lead to. Only a plain file is removed, and creation is tried just once more.
    if (fd < 0 && errno == EEXIST && ::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::unlink(part.c_str()) == 0)
      fd = korv::files::Create(part, korv::files::Kind::File);
    if (fd < 0) {
      FtplibDebugLog("ファイル=[%s]を作成できません(errno=%d)", local.c_str(), errno);
      Failed("ファイル[" + local + "]を作成できません(" + std::strerror(errno) + ")");
      return Outcome(false);
    }
    bool ok = Transfer("RETR " + remote, nullptr, nullptr, fd, mode == 0);
    // close stands on the left so that it runs after a failed transfer too. Its result counts
    // because some file systems report a write error only at that point.
    ok = (::close(fd) == 0) && ok;
    if (ok) {
      if (failIfExists) {
        // link() refuses an existing target, closing the race with the early check.
        ok = ::link(part.c_str(), local.c_str()) == 0;
        if (!ok) {
          FtplibDebugLog("ファイル=[%s]はすでに存在します", local.c_str());
          Failed("ファイル[" + local + "]はすでに存在します");
        }
      } else {
        // rename replaces an existing target in one step. This works because the part file lies in
        // the same directory and so on the same file system.
        ok = ::rename(part.c_str(), local.c_str()) == 0;
      }
    }
    ::unlink(part.c_str());
    // The unlink above removes the second name left by link() or the remains of a failed transfer;
    // after a rename it finds nothing.
    return Outcome(ok);
  }

  bool UpLoad(const std::string& remote, const std::string& local, int mode) {
    if (!SetType(mode)) return false;
    // The local file is opened before STOR is sent, so a missing one cannot create or empty a file
    // on the server.
    const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      FtplibDebugLog("ファイル=[%s]を開けません(errno=%d)", local.c_str(), errno);
      Failed("ファイル[" + local + "]を開けません(" + std::strerror(errno) + ")");
      return Outcome(false);
    }
    // The non-null source pointer is what tells Transfer to send and not to receive.
    const bool ok = Transfer("STOR " + remote, &fd, nullptr, -1, mode == 0);
    ::close(fd);
    return Outcome(ok);
  }

  // These three send the name as given, so it is relative to the directory set by ChangeDir.
  bool RemoveFile(const std::string& name) { return Outcome(Simple("DELE " + name, 2)); }
  bool MakeDir(const std::string& name) { return Outcome(Simple("MKD " + name, 2)); }
  bool RemoveDir(const std::string& name) { return Outcome(Simple("RMD " + name, 2)); }

 private:
  // Logs the result of one step and passes it through. A single call can log several successes,
  // for example one for the type and one for the transfer.
  bool Outcome(bool ok) {
    success_ = ok;
    if (ok) {
      FtplibDebugLog("OnSuccess()");
    } else {
      FtplibDebugLog("OnFailure()");
      FtplibDebugLog("OnFailure():Handled=%d bSuccess=%d", 1, 0);
    }
    return success_;
  }

  bool Open() {
    // Behind a firewall only the firewall's name is resolved here; the FTP server's name is sent
    // to it during Login.
    const std::string& h = useFirewall_ ? firewall_ : host_;
    const int port = useFirewall_ ? firewallPort_ : port_;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // No address family is fixed, so IPv4 and IPv6 results are both possible, limited to families
    // this machine has configured.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port == 0 ? 21 : port);
    if (h.empty() || ::getaddrinfo(h.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
      FtplibDebugLog("OnInvalidHost()");
      Failed("ホスト[" + h + "]の名前解決ができません");
      return false;
    }
    // Takes the first address that accepts a connection.
    for (addrinfo* ai = res; ai && ctrl_ < 0; ai = ai->ai_next) {
      ctrl_ = ConnectTo(ai->ai_addr, ai->ai_addrlen);
      if (ctrl_ >= 0) {
        // Kept because OpenData connects to this same address, with only the port changed.
        std::memcpy(&peer_, ai->ai_addr, ai->ai_addrlen);
        peerLen_ = ai->ai_addrlen;
      }
    }
    ::freeaddrinfo(res);
    if (ctrl_ < 0) {
      Failed("ホスト[" + h + ":" + service + "]に接続できません");
      return false;
    }
    // The server speaks first. If the greeting were left unread, it would be taken for the reply
    // to USER, and each later reply would be off by one.
    const Reply greeting = ReadReply();
    if (greeting.code / 100 != 2) Refused(greeting);
    return greeting.code / 100 == 2;
  }

  void Close() {
    if (ctrl_ >= 0) ::close(ctrl_);
    ctrl_ = -1;
    // Bytes left over from this connection must not be read as replies on a later one.
    inbuf_.clear();
  }

  // With port 2121 this gives "host:2121", with 21 or 0 just "host". An IPv6 literal gets brackets
  // before a port, as its own colons would hide where the port begins.
  std::string Target() const {
    const int p = port_ == 0 ? 21 : port_;
    const bool v6 = host_.find(':') != std::string::npos;
    if (p == 21) return host_;
    return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(p);
  }

  // USER, then PASS when the server wants one; true once logged in.
  bool UserPass(const std::string& user, const std::string& pass) {
    Reply r = Command("USER " + user);
    // Logged in on the user name alone, so the password is not sent.
    if (r.code == 230) return true;
    if (r.code != 331 && r.code != 332) {
      Refused(r);
      return false;
    }
    r = Command("PASS " + pass, true);
    // 202 means that the server finds the command superfluous, so it counts as logged in.
    if (r.code != 230 && r.code != 202) Refused(r);
    return r.code == 230 || r.code == 202;
  }

  // Every firewall login begins with the firewall's own account; the types differ in how the real
  // server is named afterwards. For the user type with user "agent" and port 2121 the second login
  // sends "USER agent@host:2121".
  bool Login() {
    if (!useFirewall_) return UserPass(user_, password_);
    if (firewallType_ != 1 && firewallType_ != 2) {
      if (!UserPass(fwUser_, fwPassword_)) return false;
      return UserPass(user_ + "@" + Target(), password_);
    }
    if (!UserPass(fwUser_, fwPassword_)) return false;
    // The server's user name and password go out only after the firewall has accepted this line.
    const Reply r = Command(std::string(firewallType_ == 1 ? "OPEN " : "SITE ") + Target());
    if (r.code / 100 != 2) {
      Refused(r);
      return false;
    }
    return UserPass(user_, password_);
  }

  // The server's refusal (its reply's first line), or its silence.
  void Refused(const Reply& r) {
    if (r.code == 0) {
      Failed("サーバー[" + host_ + "]から応答がありません");
      return;
    }
    // For a one-line reply find gives npos, and substr then takes the whole text.
    Failed("サーバー[" + host_ + "]の応答: " + r.text.substr(0, r.text.find('\n')));
  }

  // A command whose reply class must be the given digit.
  bool Simple(const std::string& cmd, int cls) {
    const Reply r = Command(cmd);
    if (r.code / 100 != cls) Refused(r);
    return r.code / 100 == cls;
  }

  bool SetType(int mode) {
    // Every mode other than 0 and 1 ends up as TYPE L 8, 5 as well as 2.
    const char* t = mode == 0 ? "TYPE A" : mode == 1 ? "TYPE I" : "TYPE L 8";
    return Outcome(Simple(t, 2));
  }

  // Sends one line and waits for its reply. Whatever prevents that, such as no connection or a
  // failed send, gives code 0. With secret set the log shows a fixed text and not the command.
  Reply Command(const std::string& cmd, bool secret = false) {
    if (ctrl_ < 0) return {};
    if (cmd.find_first_of("\r\n") != std::string::npos) {
      // A name holding a line break would smuggle a second command.
      FtplibDebugLog("改行を含むコマンドは送りません");
      return {};
    }
    // The command goes through "%s" because a file name may hold a percent sign.
    FtplibDebugLog("%s", secret ? "PASS ********" : cmd.c_str());
    const std::string line = cmd + "\r\n";
    if (!SendAll(ctrl_, line.data(), line.size())) return {};
    return ReadReply();
  }

  // Takes one line from inbuf_ and leaves the bytes after it for the next call. This matters when
  // one recv brings two replies, such as the 150 and the 226 of a short transfer.
  bool ReadLine(std::string& out) {
    for (;;) {
      const size_t nl = inbuf_.find('\n');
      if (nl != std::string::npos) {
        if (nl > kMaxReplyLine) return false;
        out = inbuf_.substr(0, nl);
        inbuf_.erase(0, nl + 1);
        // A line ended by a bare LF is accepted too.
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return true;
      }
      // More than 8192 bytes without a line end: give up, or the buffer could grow without limit.
      if (inbuf_.size() > kMaxReplyLine) return false;
      char buf[4096];
      const ssize_t r = RecvSome(ctrl_, buf, sizeof buf);
      if (r <= 0) return false;
      inbuf_.append(buf, static_cast<size_t>(r));
    }
  }

  Reply ReadReply() {
    Reply rep;
    std::string line;
    if (!ReadLine(line)) return {};
    // Gives 0 unless the line starts with three digits, so stoi never sees text it would throw on.
    auto codeOf = [](const std::string& l) {
      if (l.size() < 3 || !isdigit(static_cast<unsigned char>(l[0])) || !isdigit(static_cast<unsigned char>(l[1])) ||
          !isdigit(static_cast<unsigned char>(l[2])))
        return 0;
      return std::stoi(l.substr(0, 3));
    };
    const int code = codeOf(line);
    if (code < 100 || code > 599) return {};
    rep.text = line;
    if (line.size() > 3 && line[3] == '-') {
      // A reply opened by "230-" ends at the line that starts with "230 ". Lines between may begin
      // with anything, other digits included.
      const std::string end = line.substr(0, 3) + " ";
      for (int n = 0;; ++n) {
        if (n >= kMaxReplyLines || !ReadLine(line)) return {};
        rep.text += "\n" + line;
        if (line.compare(0, 4, end) == 0) break;
      }
    }
    // Set only now that the last line has arrived; a reply cut short returns code 0.
    rep.code = code;
    const std::string status = Trim(rep.text);
    if (!status.empty()) FtplibDebugLog("%s", status.c_str());
    return rep;
  }

  // Opens a passive data connection to the control peer.
  int OpenData() {
    // The control connection's family decides the command, since a PASV reply can only describe an
    // IPv4 address.
    const bool v6 = peer_.ss_family == AF_INET6;
    const Reply r = Command(v6 ? "EPSV" : "PASV");
    int port = -1;
    if (v6 && r.code == 229) {
      const size_t a = r.text.find("(|||");
      // In "(|||50000|)" the port starts four characters after the bracket, and atoi stops at the
      // closing bar.
      if (a != std::string::npos) port = std::atoi(r.text.c_str() + a + 4);
    } else if (!v6 && r.code == 227) {
      // The search starts at 4 to pass over the reply code. "227 Entering Passive Mode
      // (127,0,0,1,195,80)" gives 195 * 256 + 80 = 50000; the first four numbers are parsed but
      // not used.
      const size_t a = r.text.find_first_of("0123456789", 4);
      unsigned h[6];
      if (a != std::string::npos &&
          std::sscanf(r.text.c_str() + a, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) == 6 &&
          h[4] < 256 && h[5] < 256)
        port = static_cast<int>(h[4] * 256 + h[5]);
    }
    // Also catches the -1 left by a refused or unreadable reply.
    if (port <= 0 || port > 65535) return -1;
    sockaddr_storage addr = peer_;
    if (v6) reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<uint16_t>(port));
    else reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(static_cast<uint16_t>(port));
    return ConnectTo(reinterpret_cast<sockaddr*>(&addr), peerLen_);
  }

  // One data transfer. Upload reads *src; download goes to sink (listing) or
  // to the file dst. ascii: CR LF on the wire, LF on disk.
  bool Transfer(const std::string& cmd, const int* src, std::string* sink, int dst, bool ascii = false) {
    // The data connection must exist before the command is sent: in passive mode the client
    // connects, and the server then uses that connection for the transfer.
    const int data = OpenData();
    if (data < 0) {
      Failed("サーバー[" + host_ + "]とのデータ接続ができません");
      return false;
    }
    const Reply start = Command(cmd);
    if (start.code / 100 != 1) {
      ::close(data);
      // A listing of an empty folder may come as a final reply without data.
      if (sink && start.code / 100 == 2) return true;
      Refused(start);
      return false;
    }
    bool ok = true;
    std::vector<char> buf(256 * 1024);
    std::string conv;
    if (src) {
      // Carried from block to block, so a CR LF split between two reads does not gain a second CR.
      // "a\nb\r\n" goes out as "a\r\nb\r\n".
      bool lastCr = false;
      for (;;) {
        const ssize_t n = ::read(*src, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        if (ascii) {
          conv.clear();
          for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n' && !lastCr) conv.push_back('\r');
            conv.push_back(buf[i]);
            lastCr = buf[i] == '\r';
          }
          if (!SendAll(data, conv.data(), conv.size())) { ok = false; break; }
        } else if (!SendAll(data, buf.data(), static_cast<size_t>(n))) {
          ok = false;
          break;
        }
      }
      ::shutdown(data, SHUT_WR);
    } else {
      // A CR is held back until the next byte is known, even across blocks: before LF it is
      // dropped, before anything else it is kept. "a\r\nb\rc" becomes "a\nb\rc".
      bool pendingCr = false;
      for (;;) {
        const ssize_t n = RecvSome(data, buf.data(), buf.size());
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        const char* p = buf.data();
        size_t len = static_cast<size_t>(n);
        if (ascii) {
          conv.clear();
          for (size_t i = 0; i < len; ++i) {
            if (pendingCr) {
              if (p[i] != '\n') conv.push_back('\r');
              pendingCr = false;
            }
            if (p[i] == '\r') pendingCr = true;
            else conv.push_back(p[i]);
          }
          p = conv.data();
          len = conv.size();
        }
        if (sink) {
          // Tested before the append, so the listing never exceeds the limit.
          if (sink->size() + len > kMaxListing) { ok = false; break; }
          sink->append(p, len);
        } else if (!WriteAll(dst, p, len)) {
          ok = false;
          break;
        }
      }
      // The stream ended on a held-back CR. No LF can follow any more, so it belongs to the data.
      if (ok && pendingCr) ok = sink ? (sink->push_back('\r'), true) : WriteAll(dst, "\r", 1);
    }
    ::close(data);
    // Read even when the data part failed, so that the following QUIT does not get this reply as
    // its own.
    const Reply end = ReadReply();
    if (!ok) Failed("サーバー[" + host_ + "]とのデータ転送が途中で切れました");
    else if (end.code / 100 != 2) Refused(end);
    // The end of the data stream alone does not prove a complete file; the server's final reply
    // has to confirm it.
    return ok && end.code / 100 == 2;
  }

  static bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as a failure, otherwise the loop could run forever.
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  std::string host_, user_, password_, firewall_, fwUser_, fwPassword_;
  int port_ = 21, firewallPort_ = 0, firewallType_ = 0;
  bool useFirewall_ = false;
  std::vector<std::string> names_;
  bool connected_ = false, success_ = false;
  // -1 while there is no connection; Command then returns code 0 at once.
  int ctrl_ = -1;
  std::string inbuf_;
  // Address of the host that was really connected to, which is the firewall when one is used.
  sockaddr_storage peer_{};
  socklen_t peerLen_ = 0;
};

// "/data" and "/data/" both give "/data/a.txt". With an empty directory the file name stands
// alone.
std::string LocalPath(const FtpUdParam& ud) {
  const std::string dir = Field(ud.szLocalDir, sizeof ud.szLocalDir);
  const std::string file = Field(ud.szLocalFile, sizeof ud.szLocalFile);
  if (dir.empty()) return file;
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

std::string RemotePath(const FtpUdParam& ud) {
  // The slash is added without looking at the directory: "/" and "a.txt" give "//a.txt", and an
  // empty directory gives "/a.txt".
  return Field(ud.szRemoteDir, sizeof ud.szRemoteDir) + "/" + Field(ud.szRemoteFile, sizeof ud.szRemoteFile);
}

enum class NameWork { RemoveFile, MakeDir, RemoveDir };

// Shared body of the three name operations. They aim at a final state: removing an absent name or
// making a present one gives 1 without a command being sent for it.
int32_t OnName(const FtpParam* param, const char* dir, const char* name, NameWork work) {
  t_failure.clear();
  if (!param || !dir || !name) return 0;
  Ftplib f;
  f.SetParam(*param);
  if (!f.Connect()) return 0;
  bool ok = false, exists = false;
  // FindName lists the current directory, so the change of directory has to come first.
  if (f.ChangeDir(dir) && f.FindName(name, exists)) {
    switch (work) {
      case NameWork::RemoveFile:
        if (exists) ok = f.RemoveFile(name);
        else { FtplibDebugLog("ファイルは存在しませんでした"); ok = true; }
        break;
      case NameWork::MakeDir:
        if (!exists) ok = f.MakeDir(name);
        else { FtplibDebugLog("ディレクトリはすでに存在します。"); ok = true; }
        break;
      case NameWork::RemoveDir:
        if (exists) ok = f.RemoveDir(name);
        else { FtplibDebugLog("ディレクトリは存在しません。"); ok = true; }
        break;
    }
  }
  f.Disconnect();
  if (ok) t_failure.clear();
  return ok ? 1 : 0;
}

}  // namespace

extern "C" int32_t FtplibDownLoad(const FtpParam* param, const FtpUdParam* ud) {
  t_failure.clear();
  if (!param || !ud) return 0;
  const std::string local = LocalPath(*ud);
  const std::string remote = RemotePath(*ud);
  std::error_code ec;
  // Checked before connecting, so a refusal needs no login. symlink_status does not follow links,
  // so a link to nowhere also counts as existing.
  if (ud->bFailIfExists && fs::exists(fs::symlink_status(local, ec))) {
    FtplibDebugLog("ファイル=[%s]はすでに存在します", local.c_str());
    Failed("ファイル[" + local + "]はすでに存在します");
    return 0;
  }
  Ftplib f;
  f.SetParam(*param);
  if (!f.Connect()) return 0;
  // The flag is passed on because the file may appear while the transfer runs.
  const bool ok = f.DownLoad(remote, local, ud->iTransMode, ud->bFailIfExists != 0);
  f.Disconnect();
  if (ok) t_failure.clear();
  return ok ? 1 : 0;
}

extern "C" int32_t FtplibUpLoad(const FtpParam* param, const FtpUdParam* ud) {
  t_failure.clear();
  if (!param || !ud) return 0;
  const std::string local = LocalPath(*ud);
  const std::string remote = RemotePath(*ud);
  Ftplib f;
  f.SetParam(*param);
  if (!f.Connect()) return 0;
  bool ok = false;
  if (ud->bFailIfExists) {
    bool exists = false;
    // The listing is needed only for this check; without bFailIfExists neither CWD nor NLST is
    // sent.
    if (f.ChangeDir(Field(ud->szRemoteDir, sizeof ud->szRemoteDir)) &&
        f.FindName(Field(ud->szRemoteFile, sizeof ud->szRemoteFile), exists)) {
      if (exists) {
        FtplibDebugLog("ファイル=[%s]はすでに存在します", remote.c_str());
        Failed("サーバーのファイル[" + remote + "]はすでに存在します");
      } else {
        // The remote path holds the directory again, so it does not depend on the change of
        // directory above.
        ok = f.UpLoad(remote, local, ud->iTransMode);
      }
    }
  } else {
    ok = f.UpLoad(remote, local, ud->iTransMode);
  }
  f.Disconnect();
  if (ok) t_failure.clear();
  return ok ? 1 : 0;
}

extern "C" int32_t FtplibRemoveFile(const FtpParam* param, const char* remoteDir, const char* name) {
  return OnName(param, remoteDir, name, NameWork::RemoveFile);
}
extern "C" int32_t FtplibMakeDir(const FtpParam* param, const char* remoteDir, const char* name) {
  return OnName(param, remoteDir, name, NameWork::MakeDir);
}
extern "C" int32_t FtplibRemoveDir(const FtpParam* param, const char* remoteDir, const char* name) {
  return OnName(param, remoteDir, name, NameWork::RemoveDir);
}

// The pointer leads into the calling thread's own string, so a caller that needs the text beyond
// its next FTP call must copy it.
extern "C" const char* FtplibLastFailure(void) { return t_failure.c_str(); }
