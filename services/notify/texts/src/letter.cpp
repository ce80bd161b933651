#include "korvnotify/letter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "clibutil/qu.h"
#include "iplib.h"
#include "korv/sysroot.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvnotify/agentfile.h"
#include "korvnotify/mrb.h"
#include "logcore.h"
#include "msglib.h"
#include "regreadlib.h"

namespace korv::notify {

namespace {

constexpr size_t kLineMax = 1023;       // stored bytes of one converted line
constexpr size_t kEnvKeyMax = 260;      // request side
constexpr size_t kVarNameMax = 262;     // request side
constexpr uint32_t kTopoDumpBoundMs = 60000;

std::mutex g_userReaderLock;
std::function<bool(std::string_view, UserProperty&)> g_userReader;

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

std::string MsgFmt3(int number, int a, int b, int c) {
  const char* f = KorvMsgText(number);
  if (!f) return {};
  char buf[256];
  // The message texts 5010 and 5011 are formats of three numbers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(buf, sizeof buf, f, a, b, c);
#pragma GCC diagnostic pop
  return buf;
}

std::string Field(const char* s, size_t n) { return std::string(s, strnlen(s, n)); }

struct TimeTexts {
  std::string date1, date2, time1, date, time;
  struct tm tm {};
};

TimeTexts MakeTimeTexts(time_t t) {
  TimeTexts x;
  localtime_r(&t, &x.tm);
  int y = x.tm.tm_year + 1900, mo = x.tm.tm_mon + 1, d = x.tm.tm_mday;
  int h = x.tm.tm_hour, mi = x.tm.tm_min, s = x.tm.tm_sec;
  x.date1 = MsgFmt3(5010, y, mo, d);
  x.date2 = Fmt("%04d/%02d/%02d", y, mo, d);
  x.time1 = MsgFmt3(5011, h, mi, s);
  x.date = Fmt("%04d %02d/%02d", y, mo, d);
  x.time = Fmt("%02d:%02d:%02d", h, mi, s);
  return x;
}

std::string CatchHeader(const std::string& id, const struct tm& tm) {
  return Fmt("_$view_NOTIFYID[%s,%04d/%02d/%02d,%02d:%02d:%02d]", id.c_str(), tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string OwnAddress() {
  char buf[KORVIP_ADDR_MAX] = {};
  if (!KorvIP_GetOwnIPAddr(buf)) return {};
  return Field(buf, sizeof buf);
}

std::string ServiceIni() {
  char buf[1024] = {};
  if (!KORGetServiceIniPathName(buf, sizeof buf)) return {};
  return buf;
}

// Splits at CR LF (and at a lone LF, for files written here); empty lines vanish.
std::vector<std::string> ContentLines(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\n', i);
    if (j == std::string_view::npos) j = s.size();
    size_t end = j;
    if (end > i && s[end - 1] == '\r') --end;
    if (end > i) out.emplace_back(s.substr(i, end - i));
    i = j + 1;
  }
  return out;
}

// Files a request names are read only inside the installation's data folders.
bool RequestFileUsable(DmState& st, const char* fn, const std::string& file) {
  if (RequestFileAllowed(file)) return true;
  LogPrintf(st.dm_log, "%s:file [%s] is not in a temporary folder. not used.", fn, file.c_str());
  return false;
}

int AddEnvSection(DmState& st, NotifyVarSet& set, const std::string& envFile, bool requestSide,
                  const char* fn) {
  std::string file = path::MapWindowsPath(envFile);
  if (!RequestFileUsable(st, fn, file)) return 1;  // no variables
  for (const std::string& key : profile::KeyNames(file, "DialcmdEnv")) {
    if (key.empty()) continue;
    if (requestSide && key.size() > kEnvKeyMax) continue;
    std::string value = profile::ReadString(file, "DialcmdEnv", key, "");
    if (value.empty()) continue;
    if (requestSide) value = codec::TruncateUtf8ForCp932(value, kLineMax);
    if (!set.Add("%" + key + "%", value, kVarText)) {
      LogPrintf(st.dm_log, "%s: KorvAddNotifyVarItem() error.", fn);
      return 0;
    }
  }
  return 1;
}

int AddVarFile(DmState& st, NotifyVarSet& set, const std::string& varFile, bool requestSide,
               const char* fn) {
  std::string file = path::MapWindowsPath(varFile);
  if (!RequestFileUsable(st, fn, file)) return 1;
  size_t size = 0;
  if (!GetFileContent(file, nullptr, 0, &size)) {
    LogPrintf(st.dm_log, "%s: GetFileContent(%s get filesize) error.Code=%d", fn, file.c_str(), errno);
    return 0;
  }
  std::string content;
  if (size > 0 && !GetFileContent(file, &content, size, &size)) {
    LogPrintf(st.dm_log, "%s: GetFileContent(%s read file) error.Code=%d", fn, file.c_str(), errno);
    return 0;
  }
  for (const std::string& line : ContentLines(codec::Cp932ToUtf8(content))) {
    if (line.size() < 2 || line[0] != '?') continue;
    size_t eq = line.find("?=", 1);
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq + 1);
    std::string value = line.substr(eq + 2);
    if (requestSide) {
      if (name.size() > kVarNameMax) continue;
      value = codec::TruncateUtf8ForCp932(value, kLineMax);
    }
    if (!set.Add(name, value, kVarText)) {
      LogPrintf(st.dm_log, "%s: KorvAddNotifyVarItem() error.", fn);
      return 0;
    }
  }
  return 1;
}

// Byte length of the UTF-8 character that begins with c.
size_t Utf8Len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// Breaks every line of text longer than kLineMax stored bytes.
std::string SplitLongLines(std::string_view text, std::string_view sep) {
  std::string out;
  out.reserve(text.size() + text.size() / kLineMax * sep.size() + 1);
  size_t i = 0;
  size_t lineBytes = 0;
  while (i < text.size()) {
    if (!sep.empty() && text.substr(i, sep.size()) == sep) {
      out.append(sep);
      i += sep.size();
      lineBytes = 0;
      continue;
    }
    size_t n = std::min(Utf8Len(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string_view ch = text.substr(i, n);
    size_t stored = n == 1 ? 1 : codec::Cp932Size(ch);
    if (lineBytes + stored > kLineMax) {
      out.append(sep);
      lineBytes = 0;
    }
    out.append(ch);
    lineBytes += stored;
    i += n;
  }
  return out;
}

void AddOrFail(bool& ok, NotifyVarSet& set, std::string name, std::string value, int kind = kVarText,
               VarRoutine routine = {}) {
  if (!set.Add(std::move(name), std::move(value), kind, std::move(routine))) ok = false;
}

VarRoutine TopoDumpRoutine(DmState& st) {
  DmState* sp = &st;
  return [sp](const std::string& name) -> std::string {
    if (name != "~ovtopodump~") return {};
    return ExpandOvTopoDumpVariable(*sp);
  };
}

std::string InstallFolder(const DmState& st) {
  if (st.dm_instpath[0]) return st.dm_instpath;
  return korv::reg::InstallPath();
}

// Replaces "%key%" words with the values of the DialcmdEnv section.
std::string ReplacePercentWords(std::string_view line, const std::string& envFile) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    size_t a = line.find('%', i);
    if (a == std::string_view::npos) break;
    size_t b = line.find('%', a + 1);
    if (b == std::string_view::npos) break;
    std::string key(line.substr(a + 1, b - a - 1));
    std::string value;
    if (!key.empty()) value = profile::ReadString(envFile, "DialcmdEnv", key, "");
    if (value.empty()) {
      // Unknown, empty or "%%": left as written; the closing '%' may open the next word.
      out.append(line.substr(i, b - i));
      i = b;
      continue;
    }
    out.append(line.substr(i, a - i));
    out += value;
    i = b + 1;
  }
  out.append(line.substr(i));
  return out;
}

// The inclusions of an administrator's text: file items of the set,
// "~attachfile:<path>~" and "~ovtopodump~".
std::string ApplyInclusions(DmState& st, std::string_view line, const NotifyVarSet& set) {
  NotifyVarSet inc;
  for (const auto& it : set.Items())
    if (it.kind == kVarFile) inc.Add(it.name, it.value, kVarFile);
  inc.Add("~ovtopodump~", "", kVarRoutine, TopoDumpRoutine(st));
  std::string out;
  inc.Solve(line, out, TextOrigin::Admin);
  return out;
}

}  // namespace

// ---- users -------------------------------------------------------------------

bool GetUserProperty(std::string_view userId, UserProperty& user) {
  {
    std::lock_guard lk(g_userReaderLock);
    if (g_userReader) return g_userReader(userId, user);
  }
  user = UserProperty{};
  if (userId.empty() || userId.find_first_of("[]\r\n") != std::string_view::npos) return false;
  std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return false;
  std::string file = path::Join(inst, "service/lib/group/userlib.dat");
  std::string id(userId);
  bool found = false;
  for (const std::string& s : profile::SectionNames(file))
    if (strcasecmp(s.c_str(), id.c_str()) == 0) found = true;
  if (!found) return false;
  user.name = id;
  user.explanation = profile::ReadString(file, id, "Comment", "");
  return true;
}

void SetUserPropertyReader(std::function<bool(std::string_view, UserProperty&)> reader) {
  std::lock_guard lk(g_userReaderLock);
  g_userReader = std::move(reader);
}

std::string ComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "Unknown";
  std::string s(buf);
  if (s.size() > 15) s.resize(15);
  return s;
}

// ---- request side --------------------------------------------------------------

int drecb_init_varargs(DmState& st, NotifyVarSet& set, const char* userName, const KorvNrb& nrb) {
  static const char* fn = "drecb_init_varargs";
  std::string computer = ComputerName();
  std::string ip = OwnAddress();
  if (ip.empty()) ip = "Unknown";
  TimeTexts t = MakeTimeTexts(static_cast<time_t>(nrb.nrb_time));
  UserProperty user;
  if (userName && *userName) {
    if (!GetUserProperty(userName, user)) user = UserProperty{};
  }
  auto c = std::make_unique<KorNotifyContents>();
  ContentsFromWire(nrb.nrb_contents, *c);
  std::string notifyId = c->NotifyId[0] ? std::string(c->NotifyId) : "0000";
  std::string node = c->NodeName;
  std::string node1, node2;
  if (!node.empty()) {
    node1 = GetCustomAliasName(node, 0);
    node2 = GetCustomAliasName(node, 1);
  }
  std::string userInfo = c->UserInfo;
  bool ok = true;
  AddOrFail(ok, set, "~KorvLocalInstPath~", InstallFolder(st));
  if (!userInfo.empty()) {
    if (c->UserInfoType == 0) {
      std::string v = ConvertSemicolons(userInfo, "\r\n");
      AddOrFail(ok, set, "~UserInformation~", v);
      AddOrFail(ok, set, "~UserInfomation~", v);
    } else {
      AddOrFail(ok, set, "~UserInformation~", userInfo, kVarFile);
      AddOrFail(ok, set, "~UserInfomation~", userInfo, kVarFile);
    }
  }
  AddOrFail(ok, set, "~UserExplanation~", user.explanation);
  AddOrFail(ok, set, "~UserName~", user.name);
  AddOrFail(ok, set, "~NotifyGroupID~", st.dm_groupid);
  AddOrFail(ok, set, "~notifynumber~", "0");
  AddOrFail(ok, set, "~ComputerName~", computer);
  AddOrFail(ok, set, "~CatchHeader~", CatchHeader(notifyId, t.tm));
  AddOrFail(ok, set, "~IPaddress~", ip);
  if (c->FaxFile[0]) AddOrFail(ok, set, "~faxfile~", c->FaxFile);
  AddOrFail(ok, set, "~date1~", t.date1);
  AddOrFail(ok, set, "~date2~", t.date2);
  AddOrFail(ok, set, "~time1~", t.time1);
  AddOrFail(ok, set, "~date~", t.date);
  AddOrFail(ok, set, "~time~", t.time);
  AddOrFail(ok, set, "~node~", node);
  AddOrFail(ok, set, "~node1~", node1);
  AddOrFail(ok, set, "~node2~", node2);
  AddOrFail(ok, set, "~id1~", "0000");
  AddOrFail(ok, set, "~id2~", notifyId);
  AddOrFail(ok, set, "~ovtopodump~", "", kVarRoutine, TopoDumpRoutine(st));
  if (!ok) LogPrintf(st.dm_log, "%s: KorvAddNotifyVarItem() error.", fn);
  int r = ok ? 1 : 0;
  if (c->UseDialcmdEnv && c->DialcmdEnvFile[0])
    r &= drecb_add_dialcmdenv_varargs(st, set, c->DialcmdEnvFile);
  if (c->ArbitraryVarFile[0]) r &= drecb_add_varfile_varargs(st, set, c->ArbitraryVarFile);
  return r;
}

int drecb_add_dialcmdenv_varargs(DmState& st, NotifyVarSet& set, const std::string& envFile) {
  return AddEnvSection(st, set, envFile, true, "drecb_add_dialcmdenv_varargs");
}

int drecb_add_varfile_varargs(DmState& st, NotifyVarSet& set, const std::string& varFile) {
  return AddVarFile(st, set, varFile, true, "drecb_add_varfile_varargs");
}

// ---- execution side ------------------------------------------------------------

int bel_add_dialcmdenv_varargs(DmState& st, NotifyVarSet& set, const std::string& envFile) {
  return AddEnvSection(st, set, envFile, false, "bel_add_dialcmdenv_varargs");
}

int bel_add_varfile_varargs(DmState& st, NotifyVarSet& set, const std::string& varFile) {
  return AddVarFile(st, set, varFile, false, "bel_add_varfile_varargs");
}

std::unique_ptr<NotifyVarSet> bel_letter_trans_init(DmState& st, const LetterRecord& letter) {
  auto set = std::make_unique<NotifyVarSet>();
  const bool idValid = letter.id >= 1 && letter.id <= 9998;
  const KorNotifyContents* c = letter.contents;
  std::string idText = Fmt("%04d", letter.id);
  std::string notifyId = (c && c->NotifyId[0]) ? std::string(c->NotifyId) : idText;
  TimeTexts t = MakeTimeTexts(letter.time);
  std::string computer = st.dm_hostname[0] ? std::string(st.dm_hostname) : ComputerName();

  // Failures of single items are not reported on this side.
  bool ok = true;
  AddOrFail(ok, *set, "~KorvLocalInstPath~", InstallFolder(st));
  if (c && c->UserInfo[0]) {
    if (c->UserInfoType == 0) {
      std::string v = ConvertSemicolons(c->UserInfo, letter.separator);
      AddOrFail(ok, *set, "~UserInformation~", v);
      AddOrFail(ok, *set, "~UserInfomation~", v);
    } else {
      AddOrFail(ok, *set, "~UserInformation~", c->UserInfo, kVarFile);
      AddOrFail(ok, *set, "~UserInfomation~", c->UserInfo, kVarFile);
    }
  }
  AddOrFail(ok, *set, "~UserExplanation~", letter.userExplanation);
  AddOrFail(ok, *set, "~NotifyGroupID~", letter.groupId);
  AddOrFail(ok, *set, "~notifynumber~", std::to_string(letter.nstkid));
  AddOrFail(ok, *set, "~ComputerName~", computer);
  AddOrFail(ok, *set, "~CatchHeader~", CatchHeader(notifyId, t.tm));
  AddOrFail(ok, *set, "~IPaddress~", OwnAddress());
  AddOrFail(ok, *set, "~UserName~", letter.userName);
  if (c && c->FaxFile[0]) AddOrFail(ok, *set, "~faxfile~", c->FaxFile);
  AddOrFail(ok, *set, "~date1~", t.date1);
  AddOrFail(ok, *set, "~date2~", t.date2);
  AddOrFail(ok, *set, "~time1~", t.time1);
  AddOrFail(ok, *set, "~date~", t.date);
  AddOrFail(ok, *set, "~time~", t.time);
  if (c && c->NodeName[0]) {
    AddOrFail(ok, *set, "~node1~", GetCustomAliasName(c->NodeName, 0));
    AddOrFail(ok, *set, "~node2~", GetCustomAliasName(c->NodeName, 1));
    AddOrFail(ok, *set, "~node~", c->NodeName);
  }
  if (idValid) AddOrFail(ok, *set, "~id1~", idText);
  AddOrFail(ok, *set, "~id2~", notifyId);
  AddOrFail(ok, *set, "~ovtopodump~", "", kVarRoutine, TopoDumpRoutine(st));
  for (const auto& [name, value] : letter.extra) AddOrFail(ok, *set, name, value);
  if (c && c->DialcmdEnvFile[0]) bel_add_dialcmdenv_varargs(st, *set, c->DialcmdEnvFile);
  if (c && c->ArbitraryVarFile[0]) bel_add_varfile_varargs(st, *set, c->ArbitraryVarFile);
  return set;
}

int bel_letter_trans2(DmState& st, std::string_view text, std::string& out,
                      const LetterRecord& letter, const NotifyVarSet* set, TextOrigin origin) {
  if (!set) {
    out.assign(text);
    return -1;
  }
  std::string solved;
  if (!set->Solve(text, solved, origin)) {
    LogPrintf(st.dm_log, "%s: KorvSolveVariableValue2() error. errno=%d", "bel_letter_trans2", errno);
    out.assign(text);
    return -1;
  }
  out = SplitLongLines(solved, letter.separator.empty() ? std::string_view("\n") : letter.separator);
  return 0;
}

std::string ConvertSemicolons(std::string_view text, std::string_view separator) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == ';')
      out.append(separator);
    else
      out += ch;
  }
  return out;
}

// ---- agent command -----------------------------------------------------------

int drecb_send_agent_command(DmState& st, const std::string& address, const std::string& line,
                             const std::vector<std::string>& args) {
  static const char* fn = "drecb_send_agent_command";
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  joined = codec::TruncateUtf8ForCp932(joined, 1023);
  NotifyVarSet set;
  bool ok = set.Add("~KorvRequestCommand~", joined, kVarText);
  ok = drecb_init_varargs(st, set, nullptr, st.dm_nrb) && ok;
  if (!ok) return 0;
  std::string tmpl = path::Join(InstallFolder(st), "data/Template/$execagnt.txt");
  std::string sendFile;
  if (!MakeExeAgentSendFile(st, tmpl, sendFile, set, TextOrigin::Admin)) {
    LogPrintf(st.dm_log, "%s:MakeExeAgentSendFile(%s) error.", fn, tmpl.c_str());
    return 0;
  }
  if (!address.empty()) return SendnAgentFile(st, address, "", sendFile);
  if (!line.empty()) return SendmAgentFile(st, line, sendFile);
  ::unlink(sendFile.c_str());
  return 0;
}

// ---- user information for other nets ----------------------------------------

int ExpandUserInfoForNet(DmState& st, const NSTK& e, const KorNotifyContents& c, std::string& out,
                         TextOrigin origin) {
  static const char* fn = "ExpandUserInfoForNet";
  out.clear();
  time_t when = NstkLocalSeconds(e.nstktime);
  TimeTexts t = MakeTimeTexts(when);
  std::string net = Fmt("%04d", e.ns_netno);
  std::string ip = OwnAddress();
  // The record's text fields are CP932.
  auto text = [](const char* field, size_t size) { return codec::Cp932ToUtf8(Field(field, size)); };
  const std::string notifyId = text(c.NotifyId, sizeof c.NotifyId);
  const std::string userInfo = text(c.UserInfo, sizeof c.UserInfo);
  const std::string envFile = text(c.DialcmdEnvFile, sizeof c.DialcmdEnvFile);
  const std::vector<std::pair<std::string, std::string>> table = {
      {"~KorvLocalInstPath~", InstallFolder(st)},
      {"~notifynumber~", std::to_string(e.NSTKID)},
      {"~ComputerName~", st.dm_hostname[0] ? std::string(st.dm_hostname) : ComputerName()},
      {"~IPaddress~", ip},
      {"~date1~", t.date1},
      {"~date2~", t.date2},
      {"~date~", t.date},
      {"~time1~", t.time1},
      {"~time~", t.time},
      {"~id1~", net},
      {"~id2~", !notifyId.empty() ? notifyId : net},
      {"~NotifyGroupID~", text(e.ns_group, sizeof e.ns_group)},
  };
  if (c.UserInfoType == 0) {
    std::vector<TILDE_VAR> vars;
    for (const auto& [n, v] : table) vars.push_back(TILDE_VAR{n.c_str(), v.c_str(), 1});
    char* expanded = nullptr;
    if (!ExpandTildeVars(userInfo.c_str(), static_cast<int>(vars.size()), vars.data(), &expanded)) {
      LogPrintf(st.dm_log, "%s:ExpandTildeVars() error.", fn);
      return 0;
    }
    out = codec::TruncateUtf8ForCp932(expanded, 520);
    free(expanded);
    return 1;
  }
  NotifyVarSet set;
  for (const auto& [n, v] : table) set.Add(n, v, kVarText);
  std::string folder = path::Join(InstallFolder(st), "temp");
  korv::EnsureDir(folder);  // 0770, group korvane
  std::string tmpl = path::Join(folder, "mluXXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    LogPrintf(st.dm_log, "%s:mkstemp(%s) error. errno=%d", fn, folder.c_str(), errno);
    return 0;
  }
  ::close(fd);
  std::string env = !envFile.empty() ? path::MapWindowsPath(envFile) : std::string();
  if (!env.empty() && !RequestFileAllowed(env)) env.clear();
  std::string source = path::MapWindowsPath(userInfo);
  if (origin == TextOrigin::Request && !RequestFileAllowed(source)) {
    LogPrintf(st.dm_log, "%s:file [%s] is not in a temporary folder. not used.", fn, source.c_str());
    ::unlink(tmpl.c_str());
    return 0;
  }
  if (!ExpandVariablesInFile(st, source, tmpl, set, env, origin)) {
    ::unlink(tmpl.c_str());
    return 0;
  }
  out = tmpl;
  return 1;
}

int ExpandVariablesInFile(DmState& st, const std::string& source, const std::string& target,
                          const NotifyVarSet& set, const std::string& envFile, TextOrigin origin) {
  static const char* fn = "ExpandVariablesInFile";
  std::string bytes;
  size_t size = 0;
  if (!GetFileContent(source, &bytes, SIZE_MAX, &size)) {
    LogPrintf(st.dm_log, "%s:fopen(%s) error. errno=%d", fn, source.c_str(), errno);
    return 0;
  }
  std::vector<TILDE_VAR> vars;
  for (const auto& it : set.Items())
    if (it.kind == kVarText) vars.push_back(TILDE_VAR{it.name.c_str(), it.value.c_str(), 1});
  std::string text = codec::Cp932ToUtf8(bytes);
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    size_t end = j == std::string::npos ? text.size() : j + 1;
    std::string line = text.substr(i, end - i);
    i = end;
    char* expanded = nullptr;
    if (!ExpandTildeVars(line.c_str(), static_cast<int>(vars.size()), vars.data(), &expanded)) {
      result += KorvMsgText(2010) ? KorvMsgText(2010) : "";
      continue;
    }
    line = expanded;
    free(expanded);
    if (!envFile.empty()) line = ReplacePercentWords(line, envFile);
    if (origin == TextOrigin::Admin) line = ApplyInclusions(st, line, set);
    result += line;
  }
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    LogPrintf(st.dm_log, "%s:fopen(%s) error. errno=%d", fn, target.c_str(), errno);
    return 0;
  }
  std::string stored = codec::Utf8ToCp932(result);
  size_t off = 0;
  while (off < stored.size()) {
    ssize_t n = ::write(fd, stored.data() + off, stored.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      LogPrintf(st.dm_log, "%s:write(%s) error. errno=%d", fn, target.c_str(), errno);
      ::close(fd);
      return 0;
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  return 1;
}

// ---- helpers ---------------------------------------------------------------------

int GetFileContent(const std::string& path, std::string* content, size_t limit, size_t* size) {
  if (size) *size = 0;
  if (content) content->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? 1 : 0;
  struct stat sb {};
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    if (errno == 0) errno = EINVAL;
    ::close(fd);
    return 0;
  }
  if (!content) {
    if (size) *size = static_cast<size_t>(sb.st_size);
    ::close(fd);
    return 1;
  }
  char buf[65536];
  while (content->size() < limit) {
    size_t want = std::min(sizeof buf, limit - content->size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      errno = e;
      return 0;
    }
    if (n == 0) break;
    content->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (size) *size = content->size();
  return 1;
}

std::string ExpandOvTopoDumpVariable(DmState& st) {
  static const char* fn = "ExpandOvTopoDumpVariable";
  std::string ini = ServiceIni();
  std::string folder =
      ini.empty() ? std::string()
                  : profile::ReadString(ini, "ROOT\\Setting\\NetMon", "NetMonOVW_DLLpath", "");
  std::string command = folder.empty() ? std::string("ovtopodump.exe")
                                       : path::Join(path::MapWindowsPath(folder), "ovtopodump.exe");
  std::string tempFolder = path::Join(InstallFolder(st), "temp");
  korv::EnsureDir(tempFolder);  // 0770, group korvane
  std::string tmpl = path::Join(tempFolder, "OVXXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    int e = errno;
    LogPrintf(st.dm_log, "%s:mkstemp(%s) error. errno=%d", fn, tempFolder.c_str(), e);
    return Fmt("Cannot create tempfile.code=%d", e);
  }
  std::string program = command;
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), X_OK) != 0 && program.size() > 4 &&
        strcasecmp(program.c_str() + program.size() - 4, ".exe") == 0)
      program.resize(program.size() - 4);
  } else {
    program = FindProgram(program);
  }
  SpawnOptions opt;
  opt.stdoutSpec = StdioSpec::FromFd(fd);
  opt.stderrSpec = StdioSpec::FromFd(fd);
  SpawnError err;
  std::unique_ptr<Process> proc =
      program.empty() ? nullptr : Process::Spawn({program}, opt, &err);
  std::string result;
  if (!proc) {
    int code = program.empty() ? ENOENT : err.code;
    LogPrintf(st.dm_log, "%s:CreateProcess(%s) error.code=%d", fn, command.c_str(), code);
    result = Fmt("Cannot execute [%s]. code=%d", command.c_str(), code);
  } else {
    // A dump that never ends must not hold the main loop for ever.
    if (!proc->Wait(kTopoDumpBoundMs)) {
      LogPrintf(st.dm_log, "%s:[%s] did not end. stopped.", fn, command.c_str());
      proc->Terminate(1000, SIGKILL);
    }
    std::string bytes;
    size_t n = 0;
    GetFileContent(tmpl, &bytes, SIZE_MAX, &n);
    result = codec::Cp932ToUtf8(bytes);
  }
  ::close(fd);
  ::unlink(tmpl.c_str());
  return result;
}

}  // namespace korv::notify
