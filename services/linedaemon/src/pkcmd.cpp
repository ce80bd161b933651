// Pager reception commands of a pager receiver port.
#include "korv/filemode.h"
#include "linedaemon/pkcmd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

#include "dialcancel.h"
#include "dialreqlib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korvnotify/shellcmd.h"
#include "korvusnt/usnt.h"
#include "linedaemon/letter.h"
#include "linedaemon/script.h"
#include "linedaemon/shell.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "logcore.h"
#include "netmessenger.h"
#include "strcipher.h"
#include "userinfolib.h"

namespace korv::linedaemon {

namespace {

// Refused master-ID or password checks: this many within the window lock
// out every message for the lock time.
constexpr int kRefusalLimit = 5;
constexpr time_t kRefusalWindow = 600;
constexpr time_t kLockTime = 600;
constexpr const char* kMask = "****";

struct PkState {
  std::string delimiter = " ";
  std::string port;
  std::unique_ptr<korv::NamedMutex> mutex[2];
  std::deque<time_t> refusals;
  time_t lockedUntil = 0;
};

PkState& Pk() {
  static PkState s;
  return s;
}

std::string SettingValue(const std::string& key, const std::string& name) {
  std::unique_ptr<korv::reg::Key> k;
  std::string path = std::string(korv::reg::kProductRoot) + "\\Setting";
  if (!key.empty()) path += "\\" + key;
  std::string v;
  if (korv::reg::Key::Open(path, k) != korv::reg::Status::Ok || k->GetString(name, v) != korv::reg::Status::Ok)
    return {};
  return v;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One operation-log line (1 "pokeact", 2 "pokemsg") of a message text.
void WriteLog(int choice, int message, ...) {
  PkState& p = Pk();
  const char* names[] = {"KORVANE_POKERECV_LOG_MUTEX_ACT", "KORVANE_POKERECV_LOG_MUTEX_RECV"};
  auto& m = p.mutex[choice - 1];
  if (!m) m = korv::NamedMutex::Create(names[choice - 1]);
  if (!m) return;
  const std::string format = MsgText(message);
  char buf[2048];
  va_list ap;
  va_start(ap, message);
  std::vsnprintf(buf, sizeof buf, format.c_str(), ap);
  va_end(ap);
  m->Lock();
  KorvLogHandle log = LogOpen(choice == 1 ? "pokeact" : "pokemsg", nullptr);
  if (log) {
    LogPrintf(log, "[%s] %s", p.port.c_str(), buf);
    LogClose(log);
  }
  m->Unlock();
}
#pragma GCC diagnostic pop

// The fields of a text split at any run of delimiter characters (a
// double-byte character is never split).
std::vector<std::string> Fields(const std::string& text) {
  const std::string& dlm = Pk().delimiter;
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < text.size()) {
      cur += text.substr(i, 2);
      ++i;
      continue;
    }
    if (dlm.find(static_cast<char>(c)) != std::string::npos) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += static_cast<char>(c);
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool Digits(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool NetIdOk(const std::string& s) {
  if (!Digits(s, 4)) return false;
  const int v = std::atoi(s.c_str());
  return v >= 1 && v <= 9998;
}

// A refused master-ID or password check; true when the lock-out starts.
void CountRefusal() {
  PkState& p = Pk();
  const time_t now = std::time(nullptr);
  p.refusals.push_back(now);
  while (!p.refusals.empty() && now - p.refusals.front() >= kRefusalWindow) p.refusals.pop_front();
  if (static_cast<int>(p.refusals.size()) >= kRefusalLimit) {
    p.lockedUntil = now + kLockTime;
    p.refusals.clear();
    Log("%s:too many refused checks. every message is refused for %d seconds.", "PkCmd_Data_Func",
        static_cast<int>(kLockTime));
  }
}

std::string ProgramPath(const char* name) { return InstFile(std::string("program/") + name); }

int RunWaited(const std::vector<std::string>& argv) {
  int status = 1;
  if (RunCommandWords(argv, true, &status, "通知要求コマンド(dialcmd)") == 0) return -1;
  return status;
}

int Pkcmd_ExecCommand(const std::string& number) {
  static const char* fn = "Pkcmd_ExecCommand";
  std::vector<std::string> lines;
  bool wait = false;
  if (!CommandDefinition(number, lines, wait)) {
    Log("%s:CMDLIB_FILE not exist.", fn);
    return 0;
  }
  if (lines.empty() || lines[0].empty()) {
    WriteLog(1, 679, number.c_str());
    return 0;
  }
  LetterTransContext ctx;
  ctx.time = std::time(nullptr);
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    // Words first, then the variables of each word.
    std::vector<std::string> words = korv::SplitCommandWords(line);
    if (words.empty()) continue;
    for (std::string& w : words) {
      std::string out;
      bel_letter_trans(w, out, ctx);
      w = out;
    }
    if (words[0].rfind("SignalLamp/", 0) == 0 || words[0].rfind("SignalLamp_OFF/", 0) == 0) {
      korv::notify::DmState& svc = *Dm().svc;
      svc.dm_log = Dm().dm_log;
      korv::notify::bel_exec_signal_lamp(svc, words[0], 0);
      continue;
    }
    int status = 0;
    RunCommandWords(words, wait, &status, "コマンド番号[" + number + "]のコマンド");
  }
  return 0;
}

int PkCmd_EventCancel(const std::string& id, char kind, const std::string& user, const std::string& pass) {
  static const char* fn = "PkCmd_EventCancel";
  int r;
  if (id.empty()) {
    Log("%s:korcan all. requested by %s", fn, user.c_str());
    r = KORCancelAll(user.c_str(), pass.c_str(), 1);
  } else if (kind == '1') {
    Log("%s:korcan -id %s. request.by %s", fn, id.c_str(), user.c_str());
    r = KORCancelOfNotifyId(id.c_str(), user.c_str(), pass.c_str());
  } else {
    Log("%s:korcan netid %s. request.by %s", fn, id.c_str(), user.c_str());
    r = KORCancelOfNetId(std::atoi(id.c_str()), user.c_str(), pass.c_str(), "");
  }
  if (r == 0) Log("%s:korcan error. %d", fn, errno);
  return r;
}

int Pkcmd_ToNet(const std::string& net, const std::string& message, const std::string& user) {
  std::vector<std::string> argv{ProgramPath("dialcmd")};
  if (message.empty()) {
    Log("%s:dialcmd %s.", "Pkcmd_ToNet", net.c_str());
  } else {
    Log("%s:dialcmd -u \"...\" %s. requested by %s", "Pkcmd_ToNetWithMessage", net.c_str(), user.c_str());
    // The message is one argument, whatever it holds.
    argv.insert(argv.end(), {"-u", message + "< From " + user + " >"});
  }
  argv.push_back(net);
  return RunWaited(argv) == 0 ? 1 : 0;
}

int Pkcmd_ToMessanger(const std::string& dest, const std::string& message, const std::string& user) {
  static const char* fn = "Pkcmd_ToMessanger";
  LetterTransContext ctx;
  ctx.time = std::time(nullptr);
  ctx.extra = {{"~UserName~", user}};
  if (!message.empty()) {
    std::string text;
    bel_letter_trans(message, text, ctx);
    Log("%s:NetMsgSend(%s,str=...). requested by %s", fn, dest.c_str(), user.c_str());
    const int r = NetMsgSend(dest.c_str(), 0, text.c_str());
    if (r == 0) Log("%s:NetMsgSend(%s) error. %d", fn, dest.c_str(), errno);
    return r;
  }
  const std::string name = SettingValue("CustomFile\\PokebellMsg", "CustomFileName");
  if (name.empty()) {
    Log("%s:RegQueryValueEx(%s) error.%d", fn, "PokebellMsg", ENOENT);
    return 0;
  }
  std::vector<std::string> lines;  // UTF-8 or CP932
  if (!ReadTextLines(InstFile(name), lines)) {
    Log("%s:Korv_Convert_Var_File() error.%d", fn, errno);
    return 0;
  }
  std::string all;
  for (const std::string& line : lines) {
    std::string out;
    bel_letter_trans(line, out, ctx);
    all += out + "\r\n";
  }
  std::string tmp = InstFile("temp/PKMXXXXXX");
  (void)korv::files::MkDir(InstFile("temp"));
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    Log("%s:GetTempFileName(%s,%s) error.%d", fn, InstFile("temp").c_str(), "PKM", errno);
    return 0;
  }
  const std::string stored = korv::codec::TextToCp932(all);  // the mark, never '?'
  const bool written = ::write(fd, stored.data(), stored.size()) == static_cast<ssize_t>(stored.size());
  ::close(fd);
  int r = 0;
  if (written) {
    Log("%s:NetMsgSend(%s,file=%s). requested by %s", fn, dest.c_str(), tmp.c_str(), user.c_str());
    r = NetMsgSend(dest.c_str(), 1, tmp.c_str());
    if (r == 0) Log("%s:NetMsgSend(%s) error. %d", fn, dest.c_str(), errno);
  }
  ::unlink(tmp.c_str());
  return r;
}

int PkCmd_CmdResult_ToTel(const std::string& user, int tel, bool ok, const std::string& command) {
  static const char* fn = "PkCmd_CmdResult_ToTel";
  Log("%s:request result[%d] information to notify. to->%s's tel[%d]", fn, ok ? 0 : 1, user.c_str(), tel);
  if (tel < 1 || tel > 4) return 1;
  const char* key = ok ? "PokebellOkMsg" : "PokebellNgMsg";
  const std::string name = SettingValue(std::string("CustomFile\\") + key, "CustomFileName");
  if (name.empty()) {
    Log("%s:RegQueryValueEx(%s) error.%d", fn, key, ENOENT);
    return 0;
  }
  auto rec = std::make_unique<KorUserProperty>();
  if (!KORGetUserProperty(user.c_str(), rec.get())) {
    Log("%s:KORGetUserProperty(%s) error.%d", fn, user.c_str(), errno);
    return 0;
  }
  std::string dest = rec->Telephone[tel - 1];
  if (dest.empty()) {
    Log("%s:%s not specified tel.[%d]", fn, user.c_str(), tel);
    return 1;
  }
  const std::string shown = rec->Password[0] ? dest + ":" + kMask : dest;
  if (rec->Password[0]) dest += std::string(":") + rec->Password;
  std::memset(rec->Password, 0, sizeof rec->Password);
  (void)korv::files::MkDir(InstFile("temp"));
  std::string tp = InstFile("temp/PKMXXXXXX.tp");
  const int fd = ::mkstemps(tp.data(), 3);
  if (fd < 0) {
    Log("%s:GetTempFileName(%s,%s) error.%d", fn, InstFile("temp").c_str(), "PKM", errno);
    return 0;
  }
  std::vector<std::string> lines;  // UTF-8 or CP932
  if (!ReadTextLines(InstFile(name), lines)) {
    Log("%s:Korv_Convert_Var_File() error.%d", fn, errno);
    ::close(fd);
    ::unlink(tp.c_str());
    return 0;
  }
  LetterTransContext ctx;
  ctx.time = std::time(nullptr);
  ctx.extra = {{"~UserName~", user}};
  if (!command.empty()) ctx.extra.push_back({"~CommandNumber~", command});
  std::string all;
  for (const std::string& line : lines) {
    std::string out;
    bel_letter_trans(line, out, ctx);
    all += out + "\r\n";
  }
  const std::string stored = korv::codec::TextToCp932(all);  // the mark, never '?'
  const bool written = ::write(fd, stored.data(), stored.size()) == static_cast<ssize_t>(stored.size());
  ::close(fd);
  if (!written) {
    Log("%s:Korv_Convert_Var_File() error.%d", fn, errno);
    ::unlink(tp.c_str());
    return 0;
  }
  Log("%s:KORDialToTel(%s) go notify.", fn, shown.c_str());
  KorvRequestPair pairs[] = {{"VoiceType", 0, nullptr}, {"Voice", 0, tp.c_str()}, {"DelFile", 1, nullptr}};
  if (!KorvDialReqTel(dest.c_str(), 3, pairs)) {
    Log("%s:KORDialToTel(%s) error.%d", fn, shown.c_str(), errno);
    if (KorvDialReqCanDeleteFiles()) ::unlink(tp.c_str());
  }
  std::fill(dest.begin(), dest.end(), '\0');
  return 1;
}

int PkCmd_Data_Func(const std::string& body) {
  static const char* fn = "PkCmd_Data_Func";
  PkState& p = Pk();
  const time_t now = std::time(nullptr);
  if (now < p.lockedUntil) {
    WriteLog(1, 667, kMask);
    Log("%s:locked out after refused checks. reject this message.", fn);
    return 0;
  }
  const std::vector<std::string> f = Fields(body);
  size_t i = 0;
  const std::string master = Set().MasterID;
  if (master.empty()) {
    Log("%s:system MasterID not specified.", fn);
  } else {
    if (i >= f.size()) {
      WriteLog(1, 666, "");
      CountRefusal();
      return 0;
    }
    if (f[i] != master) {
      WriteLog(1, 666, kMask);
      Log("%s:MasterID[%s] incorrect. reject this message.", fn, kMask);
      CountRefusal();
      return 0;
    }
    Log("%s:MasterID OK.", fn);
    ++i;
  }
  if (i >= f.size()) {
    WriteLog(1, 667, "");
    Log("%s:password not specified. reject this message.", fn);
    CountRefusal();
    return 0;
  }
  const std::string password = f[i++];
  std::string user;
  const int model = Dm().ProductModel;
  if (model == 1 || model == 2 || model == 12) {
    korv::usnt::ReceptionUser ru;
    if (korv::usnt::Lookup(password, ru)) user = ru.userName;
  } else {
    // No built-in password: a setting (stored enciphered) must name one.
    std::string plain;
    const std::string stored = SettingValue("", "PBellRecvPassword");
    if (!stored.empty() && korv::strcipher::Decode(stored, plain) == 0 && !plain.empty() && plain == password)
      user = MsgText(3098);
    std::fill(plain.begin(), plain.end(), '\0');
  }
  if (user.empty()) {
    WriteLog(1, 667, kMask);
    Log("%s:password[%s] incorrect. reject this message.", fn, kMask);
    CountRefusal();
    return 0;
  }
  Log("%s:password OK. Hello %s.", fn, user.c_str());
  if (i >= f.size()) {
    WriteLog(1, 668);
    Log("%s:Process code not specified.", fn);
    return 0;
  }
  const std::string proc = f[i++];
  const char code = proc[0];
  const std::string arg = proc.substr(1);
  int tel = 0;
  std::string message;
  if (code >= '1' && code <= '3') {
    if (i < f.size()) tel = std::atoi(f[i].c_str());
  } else if (code == '4' || code == '5') {
    if (i < f.size()) message = f[i];
  } else {
    WriteLog(1, 669, proc.c_str());
    Log("%s:Process code incorrect.[%s]", fn, proc.c_str());
    return 0;
  }
  bool argOk = true;
  if (code == '1') {
    if (!Digits(arg, 4)) {
      WriteLog(1, 674, user.c_str(), arg.c_str());
      argOk = false;
    }
  } else if (code == '2') {
    if (!arg.empty()) {
      const std::string id = arg.substr(1);
      if (arg[0] != '1' && arg[0] != '2') {
        WriteLog(1, 675, user.c_str(), arg[0]);
        argOk = false;
      } else if (arg[0] == '1' ? !Digits(id, 4) : !NetIdOk(id)) {
        WriteLog(1, 676, user.c_str(), id.c_str());
        argOk = false;
      }
    }
  } else if (code == '3' || code == '5') {
    if (!NetIdOk(arg)) {
      WriteLog(1, 678, user.c_str(), arg.c_str());
      argOk = false;
    }
  }
  if (!argOk) {
    Log("%s:request process incorrect.", fn);
    return 0;
  }
  Log("%s:request[%c][%s] accept from %s", fn, code, arg.c_str(), user.c_str());
  bool ok = true;
  std::string command;
  switch (code) {
    case '1':
      WriteLog(1, 670, user.c_str(), arg.c_str());
      Pkcmd_ExecCommand(arg);
      command = arg;
      break;
    case '2':
      if (arg.size() < 2) {
        WriteLog(1, 671, user.c_str(), "", "");
        ok = PkCmd_EventCancel("", 0, user, password) != 0;
      } else {
        WriteLog(1, 671, user.c_str(), arg[0] == '1' ? "-id " : "", arg.substr(1).c_str());
        ok = PkCmd_EventCancel(arg.substr(1), arg[0], user, password) != 0;
      }
      break;
    case '3':
      WriteLog(1, 672, user.c_str(), arg.c_str());
      ok = Pkcmd_ToNet(arg, "", user) != 0;
      break;
    case '4': {
      const std::string dest = arg.empty() ? std::string(Dm().dm_hostname) : arg;
      WriteLog(1, 673, user.c_str(), dest.c_str());
      Pkcmd_ToMessanger(dest, message, user);
      break;
    }
    case '5':
      WriteLog(1, 672, user.c_str(), arg.c_str());
      Pkcmd_ToNet(arg, message, user);
      break;
    default:
      break;
  }
  if (code >= '1' && code <= '3' && PkCmd_CmdResult_ToTel(user, tel, ok, command) == 0) return 0;
  Log("%s:%s request completed.", fn, user.c_str());
  return 1;
}

// The received text as the logs show it: the master ID and the password
// fields masked.
std::string Masked(const std::string& text) {
  if (text.size() <= 8) return text;
  const std::vector<std::string> f = Fields(text.substr(8));
  const size_t secret = Set().MasterID[0] ? 2 : 1;
  std::string out = text.substr(0, 8);
  for (size_t i = 0; i < f.size(); ++i) out += (i ? Pk().delimiter.substr(0, 1) : "") + (i < secret ? kMask : f[i]);
  return out;
}

}  // namespace

void PkCmd_Init(int port) {
  static const char* fn = "PkCmd_Init";
  PkState& p = Pk();
  p.mutex[0].reset();
  p.mutex[1].reset();
  p.port = Fmt("COM%d", port);
  p.delimiter = " ";
  const std::string d = SettingValue("", "PBellRecvDlm");
  if (!d.empty()) p.delimiter = d.substr(0, 31);
  Log("%s:pokebell recvmsg delimiter is [%s]", fn, p.delimiter.c_str());
}

void PkCmd_Term() {
  Pk().mutex[0].reset();
  Pk().mutex[1].reset();
}

int PkCmd_Data_Recv(const std::string& text) {
  static const char* fn = "PkCmd_Data_Recv";
  WriteLog(2, 665, Masked(text).c_str());
  if (text.size() <= 7) {
    WriteLog(2, 677);
    Log("%s:recv message is short length.", fn);
    return 0;
  }
  if (text.size() == 8) {
    Log("%s:recv message is empty.", fn);
    return 1;
  }
  return PkCmd_Data_Func(text.substr(8));
}

}  // namespace korv::linedaemon
