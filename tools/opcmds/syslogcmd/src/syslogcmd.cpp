#include "korv/front.h"
#include "syslogcmd/syslogcmd.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "iplib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korvhelpers/korvhelpers.h"
#include "logcore.h"

namespace fs = std::filesystem;

namespace korv::syslogcmd {
namespace {

constexpr const char* kRootPath = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
const std::string kRoot = std::string(korv::reg::kProductRoot);

bool NoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

bool RegDword(const std::string& key, const char* name, uint32_t& out) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(kRoot + "\\" + key, k) != korv::reg::Status::Ok) return false;
  return k->GetDword(name, out) == korv::reg::Status::Ok;
}

bool RegString(const std::string& key, const char* name, std::string& out) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(kRoot + "\\" + key, k) != korv::reg::Status::Ok) return false;
  return k->GetString(name, out) == korv::reg::Status::Ok;
}

bool ExistingFile(const std::string& name) {
  std::error_code ec;
  return !name.empty() && fs::is_regular_file(name, ec);
}

// The first max bytes of a file (fewer when it is shorter); false when it cannot be read.
bool ReadHead(const std::string& name, size_t max, std::string& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(max, '\0');
  in.read(out.data(), static_cast<std::streamsize>(max));
  out.resize(static_cast<size_t>(in.gcount()));
  return true;
}

// One target of the run's two logs.
struct LogTarget {
  const char* logName;
  const char* fileName;  // null: the log's own file
  const char* mutexName;
  bool on;
};

void WriteLog(const LogTarget& t, bool form, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void WriteLog(const LogTarget& t, bool form, const char* fmt, ...) {
  if (!t.on) return;
  char buf[kTextMax + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::string line = CutText(buf, kTextMax);
  auto mutex = korv::kobj::CreateMutex(t.mutexName);
  if (!mutex) return;
  korv::kobj::MutexLock lock(mutex.get());
  if (!lock.Locked()) return;
  KorvLogHandle h = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRootPath, t.logName, t.fileName);
  if (!h) return;
  if (t.fileName) {
    LogOutPID(h);
    LogOutTID(h);
    LogOutMSec(h);
  }
  if (form)
    LogPut(h, line.c_str());
  else
    LogPrintfDbg(h, "%s", line.c_str());
  LogClose(h);
}

void Delete(const std::string& name) {
  if (!name.empty()) ::unlink(name.c_str());
}

// A file name is taken whole: a cut one would name (and delete) another file.
std::string TakeText(const std::string& v) { return CutText(v, kTextMax); }

}  // namespace

// Valid UTF-8 apart from a character left incomplete at the end (a head read from a file).
bool LooksUtf8(std::string_view text) {
  size_t q = text.size();
  while (q > 0 && text.size() - q < 3 && (static_cast<unsigned char>(text[q - 1]) & 0xC0) == 0x80) --q;
  if (q > 0) {
    unsigned char lead = static_cast<unsigned char>(text[q - 1]);
    size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (len > text.size() - (q - 1)) return korv::codec::IsValidUtf8(text.substr(0, q - 1));
  }
  return korv::codec::IsValidUtf8(text);
}

std::string CutText(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t n = LooksUtf8(text) ? korv::codec::CutUtf8(text, max) : korv::codec::CutCp932(text, max);
  return std::string(text.substr(0, n));
}

long long LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;  // stays out of every range
  }
  return neg ? -v : v;
}

int ExactDecimal(std::string_view text, int max) {
  if (text.empty() || text.size() > 2) return -1;
  if (text.size() == 2 && text[0] == '0') return -1;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= max ? v : -1;
}

void ReadRegistry(Settings& s) {
  const std::string key = "Setting\\Other\\SysLogSetting";
  uint32_t v = 0;
  if (RegDword(key, "Port", v) && v <= 65535) s.port = static_cast<int>(v);
  std::string proto;
  if (RegString(key, "Protocol", proto)) s.tcp = NoCase(proto, "tcp");
  if (RegDword(key, "TagEnd", v) && v <= 2) s.tagEnd = static_cast<int>(v);
  if (RegDword(key, "FeedLineReplace", v) && v <= 2) s.lineFeedMode = static_cast<int>(v);
}

bool PublicLogOn() {
  uint32_t v = 0;
  return RegDword("Setting\\Log\\SyslogSend", "ShowLogViewer", v) && v != 0;
}

void ParseArgs(const std::vector<std::string>& args, Settings& s, std::string* cmdline) {
  if (cmdline) {
    cmdline->clear();
    for (const auto& a : args) {
      *cmdline += a;
      *cmdline += ' ';
      if (cmdline->size() >= kTextMax) break;
    }
    *cmdline = CutText(*cmdline, kTextMax);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The value is the next argument, which is then examined in its turn.
    const bool hasNext = i + 1 < args.size();
    const std::string next = hasNext ? args[i + 1] : std::string();
    if (NoCase(a, "-to")) {
      if (hasNext) s.to = TakeText(next);
    } else if (NoCase(a, "-ls")) {
      if (hasNext) s.listFile = next;
    } else if (NoCase(a, "-pt")) {
      if (hasNext) {
        // Read as a number, "abc" would be port 0 and nothing would arrive.
        const bool digits = !next.empty() && next.size() <= 5 &&
                            next.find_first_not_of("0123456789") == std::string::npos;
        const long long p = digits ? std::stoll(next) : -1;
        if (p >= 1 && p <= 65535) {
          s.port = static_cast<int>(p);
          s.badPort.clear();
        } else {
          s.badPort = next;
        }
      }
    } else if (NoCase(a, "-m")) {
      if (hasNext) {
        if (NoCase(next, "udp")) s.tcp = false;
        else if (NoCase(next, "tcp")) s.tcp = true;
      }
    } else if (NoCase(a, "-ip")) {
      s.useAddress = true;
    } else if (NoCase(a, "-ms")) {
      if (hasNext) s.ms = TakeText(next);
    } else if (NoCase(a, "-mf")) {
      if (hasNext) s.mf = next;
    } else if (NoCase(a, "-rms")) {
      if (hasNext) s.rms = TakeText(next);
    } else if (NoCase(a, "-rmf")) {
      if (hasNext) s.rmf = next;
    } else if (NoCase(a, "-dst")) {
      if (hasNext) s.dst = TakeText(next);
    } else if (NoCase(a, "-pc")) {
      if (hasNext) s.pc = TakeText(next);
    } else if (NoCase(a, "-fa")) {
      if (hasNext) s.facility = ExactDecimal(next, 23);
    } else if (NoCase(a, "-sv")) {
      if (hasNext) s.severity = ExactDecimal(next, 7);
    } else if (NoCase(a, "-tag")) {
      if (hasNext) {
        long long t = LeadingNumber(next);
        if (t >= 0 && t <= 2) s.tagEnd = static_cast<int>(t);
      }
    } else if (NoCase(a, "-d")) {
      long long d = hasNext ? LeadingNumber(next) : 0;
      s.deleteMode = (d == 1 || d == 2) ? static_cast<int>(d) : 0;
    } else if (NoCase(a, "-log")) {
      s.logForm = false;
    } else if (NoCase(a, "-rc")) {
      if (hasNext) {
        long long m = LeadingNumber(next);
        if (m >= 0 && m <= 2) s.lineFeedMode = static_cast<int>(m);
      }
    }
  }
}

std::vector<Destination> BuildDestinations(const Settings& s) {
  std::vector<Destination> out;
  auto add = [&](const std::string& host, int port) {
    out.push_back({CutText(host, kDestHostMax), port});
  };
  for (const auto& t : korv::helpers::CKorvTokenArray(s.to, '+'))
    if (!t.empty()) add(t, s.port);
  if (ExistingFile(s.listFile)) {
    if (FILE* fp = std::fopen(s.listFile.c_str(), "rb")) {
      char buf[kLineMax + 1];
      // Pieces of at most 1,023 bytes, as a longer line is read.
      while (std::fgets(buf, sizeof buf, fp)) {
        if (buf[0] == '#') continue;
        korv::helpers::CKorvTokenArray tok(buf, '/');
        if (tok.empty()) continue;
        int port = s.port;
        if (tok.size() > 1 && !tok[1].empty()) {
          long long p = LeadingNumber(tok[1]);
          if (p >= 0 && p <= 65535) port = static_cast<int>(p);
        }
        add(tok[0], port);
      }
      std::fclose(fp);
    }
  }
  if (out.empty()) add("localhost", s.port);
  return out;
}

std::string ConvertLineFeeds(std::string_view text, int mode) {
  std::string out;
  if (mode == 1) {
    size_t end = text.find_first_of("\r\n");
    out = std::string(text.substr(0, end));
  } else if (mode == 2) {
    out = std::string(text);
  } else {
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        out += ' ';
        ++i;
      } else if (c == '\r' || c == '\n') {
        out += ' ';
      } else {
        out += c;
      }
    }
  }
  return CutText(out, kLineMax);
}

std::string Timestamp(const std::tm& t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d", kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

std::string BuildLine(int facility, int severity, const std::tm& t, std::string_view host, std::string_view tag,
                      int tagEnd, std::string_view message) {
  static const char kEnds[] = {' ', '[', ':'};
  std::string line = "<" + std::to_string(facility * 8 + severity) + ">" + Timestamp(t) + " ";
  line += host;
  line += ' ';
  line += tag;
  line += kEnds[tagEnd >= 0 && tagEnd <= 2 ? tagEnd : 0];
  if (line.size() >= kLineMax) return CutText(line, kLineMax);
  line += CutText(message, kLineMax - line.size());
  return line;
}

int Run(const std::vector<std::string>& args) {
  // Step 1: logs, registry defaults, command line.
  const LogTarget pub{"SyslogSend", nullptr, "Korvane_SendSyslog_Mutex_Log", PublicLogOn()};
  const LogTarget dbg{"System", "syslogcmddbg.log", "Korvane_SendSyslog_Mutex_DbgLog", true};
  Settings s;
  ReadRegistry(s);
  std::string cmdline;
  ParseArgs(args, s, &cmdline);

  // The library writes nothing of its own for this program.
  KorvIpLogTarget iplog{};
  iplog.outPID = iplog.outTID = iplog.outMSec = 1;

  int code = -1;
  bool started = false;
  bool syslogForm = false;
  std::string text;
  do {
    if (!s.badPort.empty()) {
      const std::string port = CutText(s.badPort, kTextMax);
      std::fprintf(stderr, "syslogcmd: -pt %s is no port number (1-65535); nothing sent\n", port.c_str());
      korv::front::Told();
      WriteLog(dbg, false, "Port[%s] of -pt is no port number (1-65535). Nothing sent.", port.c_str());
      code = kBadPort;
      break;
    }
    // Step 2: checks and the message source.
    // Both end with the code of a sent syslog form: the terminal is told.
    if (s.facility < 0 || s.facility > 23 || s.severity < 0 || s.severity > 7) {
      // Neither has a default: the refusal names the option to give.
      const bool fa = s.facility < 0 || s.facility > 23;
      korv::front::Refuse(fa ? "-fa <facility 0-23> is missing or not a number 0-23; nothing sent"
                             : "-sv <severity 0-7> is missing or not a number 0-7; nothing sent");
      code = kSyslogSent;
      break;
    }
    const bool haveSyslog = !s.ms.empty() || ExistingFile(s.mf);
    const bool haveRaw = !s.rms.empty() || ExistingFile(s.rmf);
    if (!haveSyslog && !haveRaw) {
      korv::front::Refuse("no message given (-ms, -mf, -rms or -rmf); nothing sent");
      code = kSyslogSent;
      break;
    }
    // Step 3.
    const std::vector<Destination> dests = BuildDestinations(s);
    // Step 4.
    if (KorvIP_SOCK_Startup(0, &iplog) != 1) {
      code = kNoNetwork;
      break;
    }
    started = true;
    // Step 5: host name and tag fields.
    std::string host = s.dst;
    if (host.empty() || host.find(' ') != std::string::npos || host.find("\xE3\x80\x80") != std::string::npos ||
        host.find('@') != std::string::npos) {
      char name[1026] = {};
      char addr[KORVIP_ADDR_MAX] = {};
      if (::gethostname(name, sizeof name - 1) != 0 || !name[0] ||
          KorvIP_SOCK_GetIPAddrFromHost(name, addr, 1, &iplog) != 1) {
        code = kNoHost;
        break;
      }
      host = s.useAddress ? addr : name;
    }
    host = CutText(host, kHostFieldMax);
    const std::string tag = CutText(s.pc.empty() ? std::string("syslogcmd") : s.pc, kTagFieldMax);
    // Step 6: the message text.
    if (haveSyslog) {
      std::string src;
      if (!s.ms.empty()) {
        src = s.ms;
      } else if (ReadHead(s.mf, kTextMax + 3, src)) {
        // A file handed in: UTF-8 after the mark or when valid, else CP932.
        src = korv::codec::ReadText(CutText(src, kTextMax), korv::codec::Origin::HandedIn, s.mf);
      }
      text = ConvertLineFeeds(src, s.lineFeedMode);
      syslogForm = !text.empty();
    }
    if (!syslogForm && haveRaw) {
      if (!s.rms.empty()) {
        text = CutText(s.rms, kLineMax);
      } else if (ReadHead(s.rmf, kLineMax + 3, text)) {
        text = CutText(text, kLineMax);
      }
    }
    if (text.empty()) {
      code = kEmpty;
      break;
    }
    // Step 7: one send per destination.
    size_t failed = 0;
    for (const auto& d : dests) {
      std::string line = text;
      if (syslogForm) {
        std::time_t now = std::time(nullptr);
        std::tm lt{};
        ::localtime_r(&now, &lt);
        line = BuildLine(s.facility, s.severity, lt, host, tag, s.tagEnd, text);
      }
      char used[KORVIP_ADDR_MAX] = {};
      int v4 = 1;
      int rc = KorvIP_SOCK_Sendto(nullptr, s.tcp ? KORVIP_PROTO_TCP : KORVIP_PROTO_UDP, d.host.c_str(), d.port, used,
                                  &v4, line.data(), static_cast<int>(line.size()), &iplog);
      const int lastErr = static_cast<int>(KorvGetLastError());
      std::string where = d.host;
      if (used[0] && d.host != used) where = std::string(used) + "(" + d.host + ")";
      const int udp = s.tcp ? 0 : 1;
      const int len = static_cast<int>(line.size()) + 1;
      if (rc == 1) {
        WriteLog(pub, s.logForm, syslogForm ? "2000-I ○,%s,%d,%d,%d,%d,%s" : "2002-I ○,%s,%d,%d,%d,%d,%s",
                 where.c_str(), d.port, v4, udp, len, line.c_str());
        WriteLog(dbg, false, "SOCK_Sendto: Success in sendto(%s(%s)-%d). [%d][%s]", used, d.host.c_str(), d.port, v4,
                 line.c_str());
      } else {
        ++failed;
        WriteLog(pub, s.logForm,
                 syslogForm ? "2001-E ×,[%d][%d],%s,%d,%d,%d,%d,%s" : "2003-E ×,[%d][%d],%s,%d,%d,%d,%d,%s", rc,
                 lastErr, where.c_str(), d.port, v4, udp, len, line.c_str());
        WriteLog(dbg, false, "SOCK_Sendto: Fail in sendto(%s(%s)-%d). Rtn=%d. [%d][%s]", used, d.host.c_str(),
                 d.port, rc, v4, line.c_str());
      }
    }
    // A caller tells a message that went nowhere from one that arrived.
    if (failed == 0) code = syslogForm ? kSyslogSent : kRawSent;
    else code = failed == dests.size() ? kAllFailed : kSomeFailed;
  } while (false);

  // Step 8.
  if (started) KorvIP_SOCK_Cleanup();
  // Step 9: a run that ended before sending.
  const bool sent = started && !text.empty() &&
                    (code == kSyslogSent || code == kRawSent || code == kSomeFailed || code == kAllFailed);
  if (!sent) {
    WriteLog(pub, s.logForm, "2004-E ×,[%d],%s", code, cmdline.c_str());
    WriteLog(dbg, s.logForm, "2004-E ×,[%d],%s", code, cmdline.c_str());
  }
  // Step 10: deletion on every way out.
  if (s.deleteMode == 0 || s.deleteMode == 1) {
    Delete(s.mf);
    Delete(s.rmf);
  }
  if (s.deleteMode == 1 || s.deleteMode == 2) Delete(s.listFile);
  return code;
}

}  // namespace korv::syslogcmd
