// pwrctlcmd: one power action through powerlib (Windows computers,
// Wake-on-LAN, remote power controllers) or one SNMP measurement, with a
// debug log and the public "PowerCmd" log.
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "korv/front.h"
#include "clibutil/qu.h"
#include "devcommon/devlog.h"
#include "iplib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "logcore.h"
#include "korvrecords/monstatus.h"
#include "powerhelpers/powerhelpers.h"
#include "powerlib/powerlib.h"
#include "strcipher.h"

namespace {

const char* const kRootKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

void Dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Dbg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = korv::dev::VFormat(4095, format, args);
  va_end(args);
  korv::power::PutDebugLine(korv::power::DebugLogHandle(), text);
}

void Public(const std::string& line) {
  KorvLogHandle pub = korv::power::PublicLogHandle();
  korv::kobj::UniqueHandle m(KorvXPCreateMutex(nullptr, 0, "KorvaneMutexForPowerlibPublicLog"));
  if (m) {
    uint32_t w = KorvWaitForSingleObject(m.get(), 10000);
    if (w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED) {
      LogPut(pub, line.c_str());
      KorvReleaseMutex(m.get());
    }
  }
  Dbg("%s", line.c_str());
}

std::string F(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string F(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = korv::dev::VFormat(8192, format, args);
  va_end(args);
  return s;
}

bool NoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// ---- options ------------------------------------------------------------------

enum class Measure { None, Cpu, Mem, Vmem, Disk };

struct Opts {
  std::string file, host, user, password, message, messageFile, mac;
  bool hasFile = false, hasHost = false, hasUser = false, hasPassword = false, hasMac = false, hasMs = false,
       hasMf = false, comGiven = false;
  int action = 2, force = 0;
  bool reasonRaw = false;
  uint32_t reasonCode = 0;
  int reasonIndex = 0;
  int delay = 0, del = -1;
  bool cancel = false;
  int type = 0, port = 0, com = 0;
  std::vector<int> outlets;
  std::string outletText;
  bool unicast = false;
  bool cpu = false, mem = false, vmem = false, disk = false;
  int diskN = 1;
  Measure Mode() const {
    return cpu ? Measure::Cpu : mem ? Measure::Mem : vmem ? Measure::Vmem : disk ? Measure::Disk : Measure::None;
  }
};

bool Digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

bool Decimal(const std::string& s, long long lo, long long hi, long long& v) {
  if (!Digits(s) || s.size() > 12) return false;
  v = std::stoll(s);
  return v >= lo && v <= hi;
}

std::vector<int> Outlets(const std::string& text) {
  std::vector<int> out;
  size_t pos = 0;
  while (pos <= text.size() && out.size() < 128) {
    size_t p = text.find('+', pos);
    std::string part = text.substr(pos, p == std::string::npos ? std::string::npos : p - pos);
    long long v = 0;
    if (Digits(part) && part.size() < 10 && (v = std::stoll(part)) > 0) out.push_back(static_cast<int>(v));
    if (p == std::string::npos) break;
    pos = p + 1;
  }
  return out;
}

std::string OutletList(const std::vector<int>& o) {
  std::string s;
  for (size_t i = 0; i < o.size(); ++i) s += (i ? "+" : "") + std::to_string(o[i]);
  return s;
}

int ComNumber(const std::string& v) {
  int n = 0;
  if (std::sscanf(v.c_str(), "COM%d", &n) == 1 || std::sscanf(v.c_str(), "com%d", &n) == 1 ||
      std::sscanf(v.c_str(), "%d", &n) == 1)
    return n;
  return 1;
}

int DefaultPort() {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + std::string(kRootKey) + "\\0100\\PathName", k) !=
      korv::reg::Status::Ok) {
    Dbg("failed to open registry on resolving default port number.");
    return 23;
  }
  std::string install;
  if (k->GetString("PATH00", install) != korv::reg::Status::Ok) {
    Dbg("failed to read registry on resolving default port number.");
    return 23;
  }
  auto r = korv::profile::GetString(install + "/lib/PowerMon/powermon.dat", "_$PowerMonCmn", "DftAc_NetPort", "23", 64);
  long long v = 0;
  return Decimal(r.text, 1, 65534, v) ? static_cast<int>(v) : 23;
}

// 0, or 1018 with the reason logged.
// Why the options were refused, for the terminal (the debug line's text).
std::string g_optionFault;

int ReadOptions(const std::vector<std::string>& a, Opts& o) {
  const size_t n = a.size();
  for (size_t i = 1; i < n; ++i) {
    const std::string& k = a[i];
    bool has = i + 1 < n;
    auto next = [&]() -> std::string { return a[++i]; };
    long long v = 0;
    if (k == "-f") { if (has) { o.file = next(); o.hasFile = true; } }
    else if (k == "-h") { if (has) { o.host = next(); o.hasHost = true; } }
    else if (k == "-u") { if (has) { o.user = next(); o.hasUser = true; } }
    else if (k == "-p") {
      if (has) {
        o.password = next();
        o.hasPassword = true;
        if (o.password == "-") {
          std::getline(std::cin, o.password);
          while (!o.password.empty() && (o.password.back() == '\r' || o.password.back() == '\n')) o.password.pop_back();
        }
      }
    } else if (k == "-o") {
      if (has) {
        std::string w = next();
        o.action = NoCase(w, "reboot") ? 3 : NoCase(w, "on") ? 1 : NoCase(w, "status") ? 6 : 2;
      }
    } else if (k == "-a") { if (has) o.force = NoCase(next(), "auto") ? 1 : 0; }
    else if (k == "-r") {
      if (has) {
        std::string w = next();
        if (w.size() > 2 && (w.rfind("0x", 0) == 0 || w.rfind("0X", 0) == 0) && w.size() <= 10 &&
            w.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
          o.reasonRaw = true;
          o.reasonCode = static_cast<uint32_t>(std::stoul(w.substr(2), nullptr, 16));
        } else if (Decimal(w, 0, 12, v)) {
          o.reasonRaw = false;
          o.reasonIndex = static_cast<int>(v);
        }
      }
    } else if (k == "-t") { if (has && Decimal(next(), 0, 315359999, v)) o.delay = static_cast<int>(v); }
    else if (k == "-ms") { if (has) { o.message = korv::dev::CutUtf8(next(), 256); o.hasMs = true; } }
    else if (k == "-mf") { if (has) { o.messageFile = next(); o.hasMf = true; } }
    else if (k == "-d") {
      o.del = 0;
      if (has && !a[i + 1].empty() && a[i + 1][0] != '-') {
        std::string w = next();
        o.del = w == "0" ? 0 : w == "1" ? 1 : w == "2" ? 2 : 3;
      }
    } else if (k == "-c") { o.cancel = true; }
    else if (k == "-type") { if (has && Decimal(next(), 0, 2, v)) o.type = static_cast<int>(v); }
    else if (k == "-port") { if (has && Decimal(next(), 1, 65534, v)) o.port = static_cast<int>(v); }
    else if (k == "-com") {
      o.comGiven = true;
      o.com = 1;
      if (has) {
        std::string w = next();
        if (w.empty() || w[0] != '-') o.com = ComNumber(w);
      }
    } else if (k == "-outlet") {
      if (has) {
        o.outletText = next();
        o.outlets = Outlets(o.outletText);
      }
    } else if (k == "-mac") { if (has) { o.mac = next(); o.hasMac = true; } }
    else if (k == "-unicast") { o.unicast = true; }
    else if (k == "-cpu") { o.cpu = true; }
    else if (k == "-mem") { o.mem = true; }
    else if (k == "-vmem") { o.vmem = true; }
    else if (k == "-disk") {
      o.disk = true;
      o.diskN = 1;
      if (has) {
        std::string w = next();
        if (Decimal(w, 0, 65535, v)) o.diskN = static_cast<int>(v);
      }
    }
  }
  if (o.port == 0) o.port = DefaultPort();
  auto bad = [](const char* text) {
    Dbg("%s", text);
    g_optionFault = text;
    return 1018;
  };
  if (o.host.size() > 252) return bad("value of '-h' is too long.");
  if (o.user.size() > 1025) return bad("value of '-u' is too long.");
  if (o.password.size() > 1025) return bad("value of '-p' is too long.");
  if (o.mac.size() > 17) return bad("value of '-mac' is too long.");
  if (o.hasFile && o.hasHost) return bad("'-f' and '-h' must not be specified at same time.");
  if (o.hasFile && o.comGiven) return bad("'-f' and '-com' must not be specified at same time.");
  if (o.hasFile && o.hasMac) return bad("'-f' and '-mac' must not be specified at same time.");
  if (o.hasHost && o.comGiven) return bad("'-h' and '-com' must not be specified at same time.");
  if (o.Mode() != Measure::None) {
    if (!o.hasHost) return bad("-h is needed with -cpu/-mem/-vmem/-disk.");
  } else if (o.type == 1 && !o.hasFile) {
    if (!o.hasPassword) return bad("'-p' must be specified.");
    if (o.action != 6 && o.outlets.empty()) return bad("'-outlet' must be specified.");
    if (!o.hasHost && !o.comGiven) return bad("one of the options next must be specified; -f -h -com.");
  } else if (o.type == 0 && !o.hasFile) {
    if (o.action == 1) {
      if (!o.hasMac) return bad("'-mac' must be specified to boot computers.");
    } else {
      if (!o.hasHost || !o.hasUser) return bad("both '-h' and '-u' must be specified.");
      if (o.action != 2 && o.action != 3) return bad("'-o' must be 'on', 'off' or 'reboot'.");
    }
  }
  if (o.com <= 0) o.com = 1;
  uint32_t reason = o.reasonRaw ? o.reasonCode : static_cast<uint32_t>(o.reasonIndex);
  Dbg("f[%s]h[%s]u[%s]p[%d]o[%d]a[%d]t[%d]ms[%s]mf[%s]r[%08X]d[%d]c[%d]type[%d]com[%d]outlet[%s]mac[%s]uni[%d]",
      o.file.c_str(), o.host.c_str(), o.user.c_str(), o.hasPassword ? 1 : 0, o.action, o.force, o.delay,
      o.message.c_str(), o.messageFile.c_str(), reason, o.del, o.cancel ? 1 : 0, o.type, o.com,
      OutletList(o.outlets).c_str(), o.mac.c_str(), o.unicast ? 1 : 0);
  return 0;
}

// ---- one target -----------------------------------------------------------------

struct Target {
  std::string host, user, password, mac;
  bool unicast = false;
  int type = 0, com = 1;
  std::vector<int> outlets;
};

struct Run {
  const Opts& o;
  const char* message = nullptr;  // null: the library's default
  std::string messageText;
};

std::string ShutdownReason(int rc) {
  switch (rc) {
    case 4: return "すでにシャットダウンが開始されています。";
    case 1013: return "リモートホストに接続できませんでした。";
    case 1201: return KORV_UNRESOLVED_TEXT "。";
    case 2004: return "リモートログオンが拒否されました。";
    case 2010: return "リモートホストがロックされている可能性があります。-a オプションに auto を指定することを検討してください。";
    case 2011: return "リモートホストから準備が整っていないと報告されました。";
    default: return "シャットダウンを開始できませんでした。";
  }
}

int Windows(const Run& r, const Target& t) {
  const Opts& o = r.o;
  uint32_t code;
  std::string label;
  if (o.reasonRaw) {
    code = o.reasonCode;
    label = F("0x%08X", code);
  } else {
    code = Powerlib_GetSystemReasonCode(o.reasonIndex);
    if (code == POWERLIB_NO_REASON) code = Powerlib_GetSystemReasonCode(0);
    label = F("%d", o.reasonIndex);
  }
  if (o.cancel) {
    int rc = Powerlib_WinCancelShutdown(t.host.c_str(), t.user.c_str(), t.password.c_str());
    if (rc) {
      Dbg("failed to cancel shutdown of [%s]. (code:%d)", t.host.c_str(), rc);
      std::string why = rc == 4      ? "シャットダウンが開始されていません。"
                        : rc == 1013 ? "リモートホストに接続できませんでした。"
                        : rc == 1201 ? KORV_UNRESOLVED_TEXT "。"
                        : rc == 2004 ? "リモートログオンが拒否されました。"
                                     : "シャットダウンをキャンセルできませんでした。";
      Public(F("3054-E ×,%s,%s,キャンセル,%s", t.host.c_str(), t.user.c_str(), why.c_str()));
    } else {
      Public(F("3053-I ○,%s,%s,キャンセル", t.host.c_str(), t.user.c_str()));
    }
    return rc;
  }
  if (o.action == 1) {
    bool uni = t.unicast && !t.host.empty();
    std::string target = uni ? t.mac + "@" + t.host : t.mac;
    int rc = Powerlib_WakeOnLAN(t.mac.c_str(), uni ? t.host.c_str() : nullptr, 9);
    if (rc) {
      Dbg("failed to wake up [%s]. (code:%d)", target.c_str(), rc);
      Public(F("3051-E ×,%s,%s,%s", "起動", target.c_str(),
               rc == 1004   ? "MACアドレスの指定が不正です。"
               : rc == 1201 ? KORV_UNRESOLVED_TEXT "。"
                            : "起動パケットを送信できませんでした。"));
    } else {
      Public(F("3050-I ○,%s,%s", "起動", target.c_str()));
    }
    return rc;
  }
  int rc = Powerlib_WinShutdown(t.host.c_str(), t.user.c_str(), t.password.c_str(), o.action, r.message, o.delay,
                                code, o.force);
  const char* what = o.action == 3 ? "再起動" : "シャットダウン";
  const char* how = o.force ? "強制" : "待機";
  if (rc) {
    Dbg("failed to shutdown [%s]. (code:%d)", t.host.c_str(), rc);
    Public(F("3051-E ×,%s,%s,%s,%s,%d,%s,%s", t.host.c_str(), t.user.c_str(), what, how, o.delay, label.c_str(),
             ShutdownReason(rc).c_str()));
  } else {
    Public(F("3050-I ○,%s,%s,%s,%s,%d,%s", t.host.c_str(), t.user.c_str(), what, how, o.delay, label.c_str()));
  }
  return rc;
}

int Controller(const Run& r, const Target& t) {
  const Opts& o = r.o;
  if (t.password.empty()) {
    Dbg("password must be specified to shutdown RC.");
    Public(F("3052-E ×,%s", "パスワードが指定されていません。"));
    return 1018;
  }
  const char* host = t.host.empty() ? nullptr : t.host.c_str();
  std::string label = host ? t.host : F("COM%d", t.com);
  if (o.action == 6) {
    int states[256];
    int count = 256;
    int rc = Powerlib_RcGetPowerStatus(host, o.port, t.com, t.password.c_str(), states, &count);
    if (rc) {
      Dbg("failed to get power status from power unit. (code:%d)", rc);
      return rc;
    }
    std::string line;
    for (int i = 0; i < count; ++i) line += states[i] ? '1' : '0';
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 0;
  }
  if (t.outlets.empty()) {
    Dbg("at least one outlet number must be specified.");
    Public(F("3052-E ×,%s", "コンセント番号が指定されていません。"));
    return 1018;
  }
  int action = o.action == 1 ? 1 : o.action == 3 ? 3 : 2;
  int rc = Powerlib_RcShutdown(host, o.port, t.com, t.password.c_str(), t.outlets.data(),
                               static_cast<int>(t.outlets.size()), action);
  std::string list = OutletList(t.outlets);
  if (rc) {
    Dbg("failed to shutdown power unit. (code:%d)", rc);
    std::string why = rc == 2004   ? "ログインが拒否されました。"
                      : rc == 1201 ? KORV_UNRESOLVED_TEXT "。"
                      : rc == 2005 ? "シリアルポートに何も接続されていません。"
                      : rc == 2006 ? "一部のコンセントを制御できませんでした。"
                                   : "制御に失敗しました。";
    Public(F("3056-E ×,%s,[%s],%s", label.c_str(), list.c_str(), why.c_str()));
  } else {
    Public(F("3055-I ○,%s,[%s]", label.c_str(), list.c_str()));
  }
  return rc;
}

int ExecuteShutdown(const Run& r, const Target& t) {
  const Opts& o = r.o;
  uint32_t reason = o.reasonRaw ? o.reasonCode : static_cast<uint32_t>(o.reasonIndex);
  Dbg("ExecuteShutdown(h=%s,u=%s,o=%d,a=%d,t=%d,r=%08X,c=%d,type=%d,pt=%d,com=%d,on=%d,ms=%s,mac=%s,uni=%d) {",
      t.host.c_str(), t.user.c_str(), o.action, o.force, o.delay, reason, o.cancel ? 1 : 0, t.type, o.port, t.com,
      static_cast<int>(t.outlets.size()), r.message ? r.message : "", t.mac.c_str(), t.unicast ? 1 : 0);
  int rc = t.type == 0 ? Windows(r, t) : Controller(r, t);
  Dbg("} %d", rc);
  return rc == 0 ? 0 : rc == 2006 ? 2006 : 2007;
}

// A list-file password may be stored enciphered.
std::string ListPassword(const std::string& field) {
  std::string plain;
  return !field.empty() && korv::strcipher::Decode(field, plain) == 0 ? plain : field;
}

int ListFile(const Run& r) {
  const Opts& o = r.o;
  int code = 0;
  size_t size = 0;
  char* raw = korv::power::ReadWholeFile(o.file.c_str(), &code, &size);
  if (!raw) {
    Dbg("failed to load list file. (code:%d, path:%s)", code, o.file.c_str());
    Public(F("3052-E ×,%s", "コマンドライン引数で指定されたリストファイルを開けません。"));
    return code;
  }
  std::string text = korv::codec::TextFileToUtf8(std::string_view(raw, size));
  std::free(raw);
  QU_CSV* csv = QU_Csv_Create(text.c_str(), ',');
  if (!csv) return 1001;
  int ok = 0, failed = 0, lines = 0;
  auto field = [&](std::vector<char>& buf) { return QU_Csv_GetNextField(csv, buf.data(), buf.size()); };
  bool wol = o.action == 1 && o.type == 0;
  for (bool more = true; more; more = QU_Csv_NextLine(csv) == 0) {
    if (*csv->pos == '\0') break;
    int line = QU_Csv_GetLineNo(csv);
    Target t;
    if (wol) {
      std::vector<char> mac(64), host(253);
      int rc = field(mac);
      if (rc == 1003) continue;
      if (rc) {
        Dbg("failed to read MAC address field. (code:%d, line:%d)", rc, line);
        continue;
      }
      if (mac[0] == '#') continue;
      rc = field(host);
      if (rc && rc != 1003) {
        Dbg("failed to read host name field. (code:%d, line:%d)", rc, line);
        continue;
      }
      if (rc == 1003) host[0] = '\0';
      ++lines;
      Dbg("[LINE %d]", line);
      t.mac = mac.data();
      t.host = host.data();
      t.unicast = !t.host.empty();
    } else {
      std::vector<char> host(253), user(1026), pass(1026), outs(384);
      int rc = field(host);
      if (rc == 1003) continue;
      if (rc) {
        Dbg("failed to read host name field. (code:%d)", rc);
        continue;
      }
      if (host[0] == '#') continue;
      ++lines;
      if ((rc = field(user)) && rc != 1003) {
        Dbg("failed to read user name field. (code:%d, line:%d)", rc, line);
        continue;
      }
      if (rc == 1003) user[0] = '\0';
      if ((rc = field(pass)) && rc != 1003) {
        Dbg("failed to read password field. (code:%d, line:%d)", rc, line);
        continue;
      }
      if (rc == 1003) pass[0] = '\0';
      int type = 0;
      rc = QU_Csv_GetNextInt(csv, 0, 1, &type);
      if (rc == 1019) {
        type = 0;
        if (int s = QU_Csv_SkipField(csv); s && s != 1003) {
          Dbg("failed to skip target type field. (code:%d, line:%d)", s, line);
          continue;
        }
      } else if (rc == 1003) {
        type = 0;
      } else if (rc) {
        Dbg("failed to read target type field. (code:%d, line:%d)", rc, line);
        continue;
      }
      int com = 1;
      rc = QU_Csv_GetNextInt(csv, 1, 16, &com);
      if (rc == 1019 || rc == 1015) {
        com = 1;
        QU_Csv_SkipField(csv);
      } else if (rc == 1003) {
        com = 1;
      } else if (rc) {
        Dbg("failed to read COM port number field. (code:%d, line:%d)", rc, line);
        continue;
      }
      if ((rc = field(outs)) && rc != 1003) {
        Dbg("failed to read outlet number field. (code:%d, line:%d)", rc, line);
        continue;
      }
      if (rc == 1003) outs[0] = '\0';
      t.host = host.data();
      t.user = user.data();
      t.password = ListPassword(pass.data());
      t.type = type;
      t.com = com;
      if (type == 1) {
        t.outlets = Outlets(outs.data());
        if (t.outlets.empty() && o.action != 6) {
          Dbg("ignored this line; no valid outlet number was found. (line:%d, value:%s)", line, outs.data());
          continue;
        }
      }
      Dbg("[LINE %d]", line);
    }
    if (ExecuteShutdown(r, t) == 0) ++ok;
    else ++failed;
    ::explicit_bzero(t.password.data(), t.password.size());
  }
  std::free(csv);
  if (wol) Dbg("RESULT SUMMARY: success=%d, failure=%d", ok, failed);
  else Dbg("RESULT SUMMARY: line count=%d, success=%d, failure=%d", lines, ok, failed);
  if (ok == 0 && failed == 0) {
    Public(F("3052-E ×,%s", "コマンドライン引数で指定されたリストファイルには有効な制御対象の情報がありません。"));
    return 2007;
  }
  return ok == 0 ? 2007 : failed ? 2006 : 0;
}

// Regular files only; a link is removed as nothing and followed never.
void DeleteFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    Dbg("failed to delete '%s'.%s", path.c_str(), korv::power::LastErrorText(errno).c_str());
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    Dbg("failed to delete '%s'.%s", path.c_str(), korv::power::LastErrorText(EPERM).c_str());
    return;
  }
  if (::unlink(path.c_str()) != 0) Dbg("failed to delete '%s'.%s", path.c_str(), korv::power::LastErrorText(errno).c_str());
  else Dbg("deleted '%s'.", path.c_str());
}

int Measurement(const Opts& o, Measure m, bool* printed) {
  const char* h = o.host.c_str();
  if (m == Measure::Cpu) {
    Dbg("getting usage of [%s].CPU.", h);
    int pct = -1;
    int rc = Powerlib_WinGetCpuUsage(h, nullptr, &pct);
    if (rc) {
      Dbg("failed to get CPU usage. (code:%d)", rc);
      return -1;
    }
    std::printf("%d\n", pct);
    *printed = true;
    return pct;
  }
  if (m == Measure::Mem) Dbg("getting usage of [%s].RAM.", h);
  else if (m == Measure::Vmem) Dbg("getting usage of [%s].VirtualMemory.", h);
  else Dbg("getting usage of [%s].DISK[%d].", h, o.diskN);
  int count = 0, code = 0;
  PowerStorageEntry* table = Powerlib_SnmpQueryStorageInfo(h, nullptr, &count, &code);
  if (!table) {
    Dbg("failed to get storage information. (code:%d)", code);
    return -1;
  }
  int index = -1;
  if (m == Measure::Disk) {
    if (o.diskN < 1 || count < o.diskN) {
      Dbg("number of storages at [%s] is fewer than (%d).", h, o.diskN);
      Powerlib_SnmpFreeStorageInfo(table, count);
      return -1;
    }
    index = o.diskN - 1;
  } else {
    int want = m == Measure::Mem ? 2 : 3;
    for (int i = 0; i < count && index < 0; ++i)
      if (table[i].type == want) index = i;
    if (index < 0) {
      Dbg(m == Measure::Mem ? "no RAM data found in the array of storage information."
                            : "no virtual memory information found in the array of storage information.");
      Powerlib_SnmpFreeStorageInfo(table, count);
      return -1;
    }
  }
  int pct = 0;
  int rc = Powerlib_SnmpCalcStorageUsage(table, index, &pct);
  if (rc) {
    if (m == Measure::Mem) Dbg("failed to calculate usage of RAM. (code:%d)", rc);
    else if (m == Measure::Vmem) Dbg("failed to calculate usage of virtual memory. (code:%d)", rc);
    else Dbg("failed to calculate usage of [%d]th storage. (code:%d)", o.diskN, rc);
    Powerlib_SnmpFreeStorageInfo(table, count);
    return -1;
  }
  Dbg("[%3d%%]%s", pct, table[index].description ? table[index].description : "");
  Powerlib_SnmpFreeStorageInfo(table, count);
  std::printf("%d\n", pct);
  *printed = true;
  return pct;
}

// ---- signals and crashes ---------------------------------------------------------

void WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    const char* name = sig == SIGQUIT ? "Ctrl+Break" : sig == SIGHUP ? "CLOSE" : sig == SIGTERM ? "Shutdown" : "Ctrl+C";
    Dbg("%s event has been signaled.", name);
    signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
  }).detach();
}

void OnCrash(int sig, siginfo_t* info, void*) {
  char line[256];
  std::snprintf(line, sizeof line, "[Exception: code=%X; rva+base=%p]", static_cast<unsigned>(sig),
                info ? info->si_addr : nullptr);
  KorvLogHandle log = korv::power::DebugLogHandle();
  if (log) {
    LogPut_For_Korcalme(log, line, 1);
    void* frames[64];
    int n = backtrace(frames, 64);
    for (int i = 0; i < n && frames[i]; ++i) {
      std::snprintf(line, sizeof line, "%p", frames[i]);
      LogPut_For_Korcalme(log, line, 1);
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void CatchCrashes() {
  struct sigaction sa {};
  sa.sa_sigaction = OnCrash;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &sa, nullptr);
}

}  // namespace

constexpr char kUsage[] =
    "usage: pwrctlcmd (-h <host> | -f <list file> | -com [<port>]) [-o off|reboot|on|status]\n"
    "                 [-type 0|1|2] [-u <user>] [-p <password>|-] [-a auto] [-t <seconds>]\n"
    "                 [-r <reason>] [-ms <message> | -mf <file>] [-c] [-d [0|1|2]]\n"
    "                 [-port <port>] [-outlet <n>[+<n>...]] [-mac <address>] [-unicast]\n"
    "       pwrctlcmd -h <host> (-cpu | -mem | -vmem | -disk [<n>])\n"
    "One power action (shutdown, restart, Wake-on-LAN, power controller) or one\n"
    "SNMP measurement. -o is the action: off (the default: shut down, or power\n"
    "the outlets down), reboot, on (Wake-on-LAN, or power up), status (the\n"
    "outlets' states); -a auto closes applications without asking. Exit code 0\n"
    "done, 1 partly done, 2 failed; a measurement's is its percentage (255: none).";

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"pwrctlcmd", kUsage, 2})) return *end;
  KorvLogHandle dbg = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRootKey, "System", "pwrctlcmddbg.log");
  KorvLogHandle pub = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRootKey, "PowerCmd", nullptr);
  if (!dbg || !pub) {
    if (dbg) LogClose(dbg);
    if (pub) LogClose(pub);
    return 2;
  }
  LogOutPID(dbg);
  LogOutTID(dbg);
  korv::power::SetLogHandles(dbg, pub);
  CatchCrashes();
  Dbg("========================================");
  Dbg("pwrctlcmd.exe begins.");

  std::vector<std::string> args(argv, argv + argc);
  Opts o;
  int result = 0;
  bool measure = false, printed = false, libInit = false, sockets = false;
  int measured = -1;
  int rc = ReadOptions(args, o);
  if (rc) {
    Dbg("failed to parse args. (code:%d)", rc);
    Public(F("3052-E ×,%s", rc == 1018 ? "コマンドライン引数が不正です。" : "制御に失敗しました。"));
    // The terminal hears which option.
    if (rc == 1018 && !g_optionFault.empty()) korv::front::Because("コマンドライン引数が不正です: " + g_optionFault);
    result = rc;
  } else {
    WatchSignals();
    if ((rc = Powerlib_Init(dbg, -1, 4000)) != 0) {
      Dbg("failed to initialize Powerlib module. (code:%d)", rc);
      result = rc;
    } else {
      libInit = true;
      Measure m = o.Mode();
      if (m != Measure::None) {
        measure = true;
        measured = Measurement(o, m, &printed);
      } else {
        Run r{o, nullptr, {}};
        if (o.hasMs) {
          r.messageText = o.message;
          r.message = r.messageText.c_str();
        } else if (o.hasMf) {
          int code = 0;
          size_t size = 0;
          char* bytes = korv::power::ReadWholeFile(o.messageFile.c_str(), &code, &size);
          if (!bytes) {
            Dbg("failed to read message file \"%s\". (code:%d)", o.messageFile.c_str(), code);
          } else if (size == 0) {
            Dbg("message file is empty (path:\"%s\")", o.messageFile.c_str());
            std::free(bytes);
          } else {
            r.messageText = korv::dev::CutUtf8(korv::codec::TextFileToUtf8(std::string_view(bytes, size)), 256);
            r.message = r.messageText.c_str();
            std::free(bytes);
          }
        }
        if (KorvIP_SOCK_Startup(0, nullptr) != 1) {
          Dbg("failed to startup WinSock.%s", korv::power::LastErrorText(static_cast<int>(KorvGetLastError())).c_str());
        } else {
          sockets = true;
        }
        if (o.hasFile) {
          result = ListFile(r);
        } else {
          Target t;
          t.host = o.host;
          t.user = o.user;
          t.password = o.password;
          t.mac = o.mac;
          t.unicast = o.unicast;
          t.type = o.type;
          t.com = o.com;
          t.outlets = o.outlets;
          result = ExecuteShutdown(r, t);
          ::explicit_bzero(t.password.data(), t.password.size());
        }
        if (result == 0 || result == 2006) {
          if (o.hasFile && (o.del == 0 || o.del == 1)) DeleteFile(o.file);
          if (o.hasMf && (o.del == 0 || o.del == 2)) DeleteFile(o.messageFile);
        }
      }
    }
  }
  ::explicit_bzero(o.password.data(), o.password.size());
  Dbg("pwrctlcmd.exe ends. (code:%d)", measure ? measured : result);
  if (sockets) KorvIP_SOCK_Cleanup();
  if (libInit) Powerlib_Term();
  korv::power::SetLogHandles(nullptr, nullptr);
  LogClose(dbg);
  LogClose(pub);
  std::fflush(stdout);
  if (measure) return printed ? measured : -1;
  return result == 0 ? 0 : result == 2006 ? 1 : 2;
}
