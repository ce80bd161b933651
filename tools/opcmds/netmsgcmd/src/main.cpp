// netmsgcmd: the network message command. The monitors and the message
// notification library queue it with the tag "Notify":
//   netmsgcmd [-to <destination>] -f <message file> [-d]
// It sends the file's text, as it stands, as one network message over
// netmessenger (the road of the line daemon's network messages) to the
// destination ("host", "host:port" or "[IPv6]:port"; without -to the own
// machine, "localhost"). -d deletes the message file afterwards, sent or
// not: the file was made for this one request.
//
// Exit code: 0 delivered; 1 bad command line; 2 the message file cannot be
// read; 3 the text is too long (over 1 MiB); 4 the destination refused the
// connection, cannot be reached or did not take the message in time.
// Every run leaves a line in the debug log (logcore "System", netmsgcmd.log).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korv/front.h"
#include "logcore.h"
#include "netmessenger.h"

namespace {

enum ExitCode { kDelivered = 0, kBadArguments = 1, kNoFile = 2, kTooLong = 3, kNotDelivered = 4 };

struct Args {
  std::string to = "localhost";
  std::string file;
  bool remove = false;
};

bool Parse(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string o = argv[i];
    if ((o == "-to" || o == "-f") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (o == "-to") a.to = v;
      else a.file = v;
    } else if (o == "-d") {
      a.remove = true;
    } else {
      return false;
    }
  }
  return !a.file.empty() && !a.to.empty();
}

class DebugLog {
 public:
  DebugLog() : log_(LogOpen("System", "netmsgcmd.log")) {}
  ~DebugLog() {
    if (log_) LogClose(log_);
  }
  template <class... T>
  void Line(const char* format, T... args) {
    if (log_) LogPrintfDbg(log_, format, args...);
  }

 private:
  KorvLogHandle log_;
};

}  // namespace

constexpr char kUsage[] = "usage: netmsgcmd [-to <destination>] -f <message file> [-d]\n";

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"netmsgcmd", kUsage, kNotDelivered})) return *end;
  DebugLog log;
  Args a;
  if (!Parse(argc, argv, a)) {
    std::fputs(kUsage, stderr);
    korv::front::Told();
    log.Line("netmsgcmd: bad command line.");
    return kBadArguments;
  }
  int code = kDelivered;
  struct stat st {};
  if (::lstat(a.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno ? errno : EINVAL;
    log.Line("netmsgcmd: message file [%s] cannot be read. %s", a.file.c_str(), std::strerror(e));
    std::fprintf(stderr, "netmsgcmd: %s: %s\n", a.file.c_str(), std::strerror(e));
    code = kNoFile;
  } else if (NetMsgSend(a.to.c_str(), 1, a.file.c_str()) != 0) {
    log.Line("netmsgcmd: sent [%s] to [%s].", a.file.c_str(), a.to.c_str());
  } else {
    const int e = errno;
    code = e == EFBIG ? kTooLong : (e == EINVAL || e == ENOENT || e == EACCES || e == EISDIR) ? kNoFile : kNotDelivered;
    if (e == EINVAL) code = kBadArguments;
    log.Line("netmsgcmd: NetMsgSend(%s, file=%s) error. %d (%s)", a.to.c_str(), a.file.c_str(), e, std::strerror(e));
    std::fprintf(stderr, "netmsgcmd: not delivered to %s: %s\n", a.to.c_str(), std::strerror(e));
  }
  // The message file was made for this request alone; a link is never followed.
  if (a.remove && ::lstat(a.file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(a.file.c_str());
  return code;
}
