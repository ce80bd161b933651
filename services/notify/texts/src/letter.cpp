/*
 * Builds the variables of notification texts and expands texts, files and agent commands with
 * them. Much of the work is passed on to korv::letter, with EnvOf turning the service state into
 * the environment those functions take. On the request side drecb_init_varargs fills a set from
 * the request record, and drecb_send_agent_command uses such a set to make a send file and queue
 * it through agentfile.h. ExpandUserInfoForNet instead builds its own table from the entry it is
 * given and expands either a text in memory or, through ExpandVariablesInFile, a file. The
 * replaceable user reader is shared state and has its own mutex.
 */
#include "korv/filemode.h"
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
#include "korv/codecforms.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvnotify/agentfile.h"
#include "korvnotify/mrb.h"
#include "logcore.h"
#include "msglib.h"
#include "regreadlib.h"
#include "userinfolib.h"

namespace korv::notify {

namespace {

constexpr size_t kLineMax = 1023;       // stored bytes of one converted line

using korv::letter::CatchHeader;
using korv::letter::MakeTimeTexts;
using korv::letter::OwnAddress;
using korv::letter::TimeTexts;

std::mutex g_userReaderLock;
std::function<bool(std::string_view, UserProperty&)> g_userReader;

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is cut to 1023 characters, since vsnprintf keeps one byte of the buffer for the
// terminator.
std::string Fmt(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

std::string Field(const char* s, size_t n) { return std::string(s, strnlen(s, n)); }

// A refused item clears ok but stops nothing, so the remaining items are still added. ok is never
// set back to true, which lets the caller test it once at the end.
void AddOrFail(bool& ok, NotifyVarSet& set, std::string name, std::string value, int kind = kVarText,
               VarRoutine routine = {}) {
  if (!set.Add(std::move(name), std::move(value), kind, std::move(routine))) ok = false;
}

korv::letter::LetterEnv EnvOf(const DmState& st) {
  korv::letter::LetterEnv env;
  env.log = st.dm_log;
  env.instPath = st.dm_instpath;
  env.hostName = st.dm_hostname;
  return env;
}

VarRoutine TopoDumpRoutine(DmState& st) { return korv::letter::TopoDumpRoutine(EnvOf(st)); }

std::string InstallFolder(const DmState& st) { return korv::letter::InstallFolder(EnvOf(st)); }

// Replaces "%key%" words with the values of the DialcmdEnv section.
std::string ReplacePercentWords(std::string_view line, const std::string& envFile) {
  std::string out;
  size_t i = 0;
  // Takes "%" signs in pairs. With PORT set to COM1, "50% of %PORT%" first gives the key " of ",
  // which has no value, so "50% of " is copied and the scan resumes at the second "%"; that one
  // then opens "%PORT%" and the result is "50% of COM1". Every pass moves i forward, so the loop
  // ends.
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
    // The value goes straight to out and the scan continues behind the closing "%", so "%" words
    // inside a value are not replaced.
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
  // A separate set with just the file items and the topology dump is used, because the caller has
  // already replaced the text variables. Adding the text items here would expand them a second
  // time, inside values too.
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
    // The replacement reader runs with the lock held, so it must not call GetUserProperty or
    // SetUserPropertyReader itself: the mutex is not recursive.
    std::lock_guard lk(g_userReaderLock);
    if (g_userReader) return g_userReader(userId, user);
  }
  // Clearing first keeps values of an earlier lookup from surviving when the user is not found.
  user = UserProperty{};
  auto rec = std::make_unique<KorUserProperty>();
  const std::string id(userId);
  if (!KORGetUserProperty(id.c_str(), rec.get())) return false;
  user.name = id;
  user.explanation = rec->Explanation;
  return true;
}

void SetUserPropertyReader(std::function<bool(std::string_view, UserProperty&)> reader) {
  std::lock_guard lk(g_userReaderLock);
  g_userReader = std::move(reader);
}

std::string ComputerName() { return korv::letter::ComputerName(); }

// ---- request side --------------------------------------------------------------

int drecb_init_varargs(DmState& st, NotifyVarSet& set, const char* userName, const KorvNrb& nrb) {
  static const char* fn = "drecb_init_varargs";
  std::string computer = ComputerName();
  std::string ip = OwnAddress();
  if (ip.empty()) ip = "Unknown";
  // The date and time variables show the time stored in the request, not the moment of expansion.
  TimeTexts t = MakeTimeTexts(static_cast<time_t>(nrb.nrb_time));
  UserProperty user;
  if (userName && *userName) {
    // A reader may have filled part of the record before it failed, so it is reset; the user
    // variables are then added with empty values.
    if (!GetUserProperty(userName, user)) user = UserProperty{};
  }
  auto c = std::make_unique<KorNotifyContents>();
  ContentsFromWire(nrb.nrb_contents, *c);
  // A request without an identifier counts as "0000", both in ~id2~ and in the catcher header.
  std::string notifyId = !c->NotifyId.empty() ? records::FieldText(c->NotifyId) : "0000";
  std::string node = records::FieldText(c->NodeName);
  std::string node1, node2;
  if (!node.empty()) {
    // node1 gets the form "name(alias)" and node2 the alias alone; a node that is not in the alias
    // list appears under its own name in both.
    node1 = GetCustomAliasName(node, 0);
    node2 = GetCustomAliasName(node, 1);
  }
  std::string userInfo = records::FieldText(c->UserInfo);
  bool ok = true;
  AddOrFail(ok, set, "~KorvLocalInstPath~", InstallFolder(st));
  if (!userInfo.empty()) {
    // Type 0 means the field holds the text itself, so "a;b" becomes two lines with CR LF between
    // them. Otherwise it holds a file name and is added as a file item, left unconverted. Both
    // spellings of the variable name are registered, so a template may use either.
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
  // This set carries fixed numbers, "0" here and "0000" for ~id1~ below. ExpandUserInfoForNet
  // fills the same names from the entry's NSTKID and net number.
  AddOrFail(ok, set, "~notifynumber~", "0");
  AddOrFail(ok, set, "~ComputerName~", computer);
  AddOrFail(ok, set, "~CatchHeader~", CatchHeader(notifyId, t.tm));
  AddOrFail(ok, set, "~IPaddress~", ip);
  if (!c->FaxFile.empty()) AddOrFail(ok, set, "~faxfile~", records::FieldText(c->FaxFile));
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
  // From here on the result is combined with &=, so one failure makes it 0 while the later sources
  // are still added. This relies on the helpers returning exactly 1 for success.
  int r = ok ? 1 : 0;
  if (c->UseDialcmdEnv && !c->DialcmdEnvFile.empty())
    r &= drecb_add_dialcmdenv_varargs(st, set, records::FieldText(c->DialcmdEnvFile));
  if (!c->ArbitraryVarFile.empty()) r &= drecb_add_varfile_varargs(st, set, records::FieldText(c->ArbitraryVarFile));
  return r;
}

int drecb_add_dialcmdenv_varargs(DmState& st, NotifyVarSet& set, const std::string& envFile) {
  // Shares its code with bel_add_dialcmdenv_varargs; the true passed here, where that one passes
  // false, and the log name are what differ.
  return korv::letter::AddDialcmdEnvVars(EnvOf(st), set, envFile, true, "drecb_add_dialcmdenv_varargs");
}

int drecb_add_varfile_varargs(DmState& st, NotifyVarSet& set, const std::string& varFile) {
  return korv::letter::AddVarFileVars(EnvOf(st), set, varFile, true, "drecb_add_varfile_varargs");
}

// ---- execution side ------------------------------------------------------------

int bel_add_dialcmdenv_varargs(DmState& st, NotifyVarSet& set, const std::string& envFile) {
  return korv::letter::AddDialcmdEnvVars(EnvOf(st), set, envFile, false, "bel_add_dialcmdenv_varargs");
}

int bel_add_varfile_varargs(DmState& st, NotifyVarSet& set, const std::string& varFile) {
  return korv::letter::AddVarFileVars(EnvOf(st), set, varFile, false, "bel_add_varfile_varargs");
}

std::unique_ptr<NotifyVarSet> bel_letter_trans_init(DmState& st, const LetterRecord& letter) {
  return korv::letter::LetterVarSet(EnvOf(st), letter);
}

int bel_letter_trans2(DmState& st, std::string_view text, std::string& out,
                      const LetterRecord& letter, const NotifyVarSet* set, TextOrigin origin) {
  return korv::letter::LetterTrans2(EnvOf(st), text, out, letter, set, origin);
}

std::string ConvertSemicolons(std::string_view text, std::string_view separator) {
  return korv::letter::ConvertSemicolons(text, separator);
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
  // The command is shortened to what fits into 1023 bytes of CP932; a longer one is sent cut, not
  // refused.
  joined = codec::HeadForCp932(joined, 1023);
  NotifyVarSet set;
  bool ok = set.Add("~KorvRequestCommand~", joined, kVarText);
  // The call stands before "&& ok" so that it runs, and logs its own errors, even when the first
  // item was refused. No user name is passed, which leaves the user variables empty.
  ok = drecb_init_varargs(st, set, nullptr, st.dm_nrb) && ok;
  if (!ok) return 0;
  std::string tmpl = path::Join(InstallFolder(st), "data/Template/$execagnt.txt");
  std::string sendFile;
  // The template comes from the installation, not from the request, hence the Admin origin. With
  // Request it would have to pass the temporary folder check.
  if (!MakeExeAgentSendFile(st, tmpl, sendFile, set, TextOrigin::Admin)) {
    LogPrintf(st.dm_log, "%s:MakeExeAgentSendFile(%s) error.", fn, tmpl.c_str());
    return 0;
  }
  // The address wins when both targets are given, and the empty port selects the one from
  // network.dat. The two senders delete the file themselves when they fail; only the case with no
  // target at all has to remove it here.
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
  // Padded to four digits: net 7 becomes "0007". The same text stands in for ~id2~ when the
  // contents carry no identifier.
  std::string net = Fmt("%04d", e.ns_netno);
  std::string ip = OwnAddress();
  auto text = [](const auto& field, size_t) { return records::FieldText(field); };
  // The entry's own group field, in either stored form.
  auto ownText = [](const char* field, size_t size) { return records::ArrayText(field, size); };
  const std::string notifyId = text(c.NotifyId, sizeof c.NotifyId);
  const std::string userInfo = text(c.UserInfo, sizeof c.UserInfo);
  const std::string envFile = text(c.DialcmdEnvFile, sizeof c.DialcmdEnvFile);
  // The table owns the strings for both branches below and must outlive them: the TILDE_VAR
  // entries hold bare pointers into it.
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
      {"~NotifyGroupID~", ownText(e.ns_group, sizeof e.ns_group)},
  };
  if (c.UserInfoType == 0) {
    std::vector<TILDE_VAR> vars;
    for (const auto& [n, v] : table) vars.push_back(TILDE_VAR{n.c_str(), v.c_str(), 1});
    char* expanded = nullptr;
    if (!ExpandTildeVars(userInfo.c_str(), static_cast<int>(vars.size()), vars.data(), &expanded)) {
      LogPrintf(st.dm_log, "%s:ExpandTildeVars() error.", fn);
      return 0;
    }
    // The expanded text is copied and cut before the buffer is released; the buffer comes from
    // ExpandTildeVars and has to be freed here.
    out = codec::HeadForCp932(expanded, 520);
    free(expanded);
    return 1;
  }
  NotifyVarSet set;
  for (const auto& [n, v] : table) set.Add(n, v, kVarText);
  std::string folder = path::Join(InstallFolder(st), "temp");
  korv::EnsureDir(folder);  // 0770, group korvane
  // mkstemp creates the file at once, so every later failure has to delete it before returning.
  std::string tmpl = path::Join(folder, "mluXXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    LogPrintf(st.dm_log, "%s:mkstemp(%s) error. errno=%d", fn, folder.c_str(), errno);
    return 0;
  }
  ::close(fd);
  std::string env = !envFile.empty() ? path::MapWindowsPath(envFile) : std::string();
  // An environment file outside the accepted folders is dropped whatever the origin, and the
  // expansion goes on without "%key%" words. The source file below is treated more strictly: for a
  // request it ends the whole call.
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
  // The finished file stays on disk, and the caller gets its name in place of a text.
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
  // Each entry only points to the name and value of an item, so those strings must stay in place
  // until the last line has been expanded. File and routine items are left to ApplyInclusions.
  std::vector<TILDE_VAR> vars;
  for (const auto& it : set.Items())
    if (it.kind == kVarText) vars.push_back(TILDE_VAR{it.name.c_str(), it.value.c_str(), 1});
  std::string text = codec::TextFileToUtf8(bytes);  // UTF-8 or CP932
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    // A line keeps its line feed, and a last line without one runs to the end of the text: "a\nb"
    // is handled as "a\n" and then "b".
    size_t j = text.find('\n', i);
    size_t end = j == std::string::npos ? text.size() : j + 1;
    std::string line = text.substr(i, end - i);
    i = end;
    char* expanded = nullptr;
    if (!ExpandTildeVars(line.c_str(), static_cast<int>(vars.size()), vars.data(), &expanded)) {
      // A line that cannot be expanded is replaced by message 2010, or by nothing when that text
      // is not available. The other lines are still processed and the function can still return 1.
      result += KorvMsgText(2010) ? KorvMsgText(2010) : "";
      continue;
    }
    line = expanded;
    free(expanded);
    // The order matters. "%key%" words are looked up after the tilde variables, so a word that
    // arrives inside a variable's value is replaced too. Inclusions come last, so the contents of
    // an included file do not pass through either of these two replacements.
    if (!envFile.empty()) line = ReplacePercentWords(line, envFile);
    if (origin == TextOrigin::Admin) line = ApplyInclusions(st, line, set);
    result += line;
  }
  // The target is truncated only now, with the whole result already in memory, so a source that
  // cannot be read leaves it untouched.
  int fd = korv::files::OpenOrCreate(target.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    LogPrintf(st.dm_log, "%s:fopen(%s) error. errno=%d", fn, target.c_str(), errno);
    return 0;
  }
  // Read back as a message file: every character kept.
  std::string stored = codec::MessageFileText(result);
  // A write may take fewer bytes than offered, so off counts what is stored and the loop continues
  // from there. A write error returns 0 with a partly written target, which ExpandUserInfoForNet
  // then deletes.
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
  return korv::letter::GetFileContent(path, content, limit, size);
}

std::string ExpandOvTopoDumpVariable(DmState& st) { return korv::letter::ExpandOvTopoDump(EnvOf(st)); }

}  // namespace korv::notify
