#include "korvcabinet/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "korv/path.h"
#include "korv/sysroot.h"
#include "korvhelpers/korvhelpers.h"
#include "korvstats/korvlogfile.h"

namespace korv::cabinet {

using korv::helpers::CKorvProfile;
using korv::helpers::CKorvRegException;
using korv::helpers::CKorvRegKey;

namespace {

constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\";

struct KindRow {
  const char* subkey;
  const char* variable;
  const char* logLine;    // cabinet tool only
  const char* errorLine;
};

// The cabinet tool's record kinds, in reading order.
const KindRow kToolKinds[] = {
    {"Callin", "%RecordCallin%", "Korvane-RecordCallin Path :%s ", "Get Record-CallIn Path Error.(%d)\n"},
    {"DialInput", "%RecordDialInput%", "Korvane-RecordDialInput Path :%s ", "Get Record-DialInput Path Error.(%d)\n"},
    {"Input", "%RecordInput%", "Korvane-RecordInput Path :%s ", "Get Record-Input Path Error.(%d)\n"},
    {"network", "%Recordnetwork%", "Korvane-Recordnetwork Path :%s ", "Get Record-Network Path Error.(%d)\n"},
    {"notify_Agent", "%Recordnotify_Agent%", "Korvane-Recordnotify_Agent Path :%s ", "Get Record-Notify_Agent Path Error.(%d)\n"},
    {"notify_Board", "%Recordnotify_Board%", "Korvane-Recordnotify_Board Path :%s ", "Get Record-Notify_Board Path Error.(%d)\n"},
    {"notify_Command", "%Recordnotify_Command%", "Korvane-Recordnotify_Command Path :%s ", "Get Record-Notify_Command Path Error.(%d)\n"},
    {"notify_Fax", "%Recordnotify_Fax%", "Korvane-Recordnotify_Fax Path :%s ", "Get Record-Notify_Fax Path Error.(%d)\n"},
    {"notify_Mail", "%Recordnotify_Mail%", "Korvane-Recordnotify_Mail Path :%s ", "Get Record-Notify_Mail Path Error.(%d)\n"},
    {"notify_Pager", "%Recordnotify_Pager%", "Korvane-Recordnotify_Pager Path :%s ", "Get Record-Notify_Pager Path Error.(%d)\n"},
    {"notify_Signal", "%Recordnotify_Signal%", "Korvane-Recordnotify_Signal Path :%s ", "Get Record-Notify_Signal Path Error.(%d)\n"},
    {"notify_Tel", "%Recordnotify_Tel%", "Korvane-Recordnotify_Tel Path :%s ", "Get Record-Notify_Tel Path Error.(%d)\n"},
    {"notify_Total", "%Recordnotify_Total%", "Korvane-Recordnotify_Total Path :%s ", "Get Record-Notify_Total Path Error.(%d)\n"},
    {"notify_Web", "%Recordnotify_Web%", "Korvane-Recordnotify_Web Path :%s ", "Get Record-Notify_Web Path Error.(%d)\n"},
    {"EvlMon", "%RecordEvent%", "Korvane-EvlMon Path :%s ", "Get Record-EvlMon Path Error.(%d)\n"},
    {"FileMon", "%RecordFile%", "Korvane-Record-FileMon Path :%s ", "Get Record-FileMon Path Error.(%d)\n"},
    {"MsgMon", "%RecordMsg%", "Korvane-Record-MsgMon Path :%s ", "Get Record-MsgMon Path Error.(%d)\n"},
    {"Camera", "%RecordCamera%", "Korvane-Record-Camera Path :%s ", "Get Record-Camera Path Error.(%d)\n"},
    {"Process", "%RecordProcess%", "Korvane-Record-Process Path :%s ", "Get Record-Process Path Error.(%d)\n"},
    {"Drvmon", "%RecordDriver%", "Korvane-Record-Driver Path :%s ", "Get Record-Driver Path Error.(%d)\n"},
};

// The log collection's record kinds, in reading order.
const KindRow kCollectKinds[] = {
    {"Callin", "%RecordCallin%", nullptr, "Get Record-CallIn Path Error.(%d)\n"},
    {"DialInput", "%RecordDialInput%", nullptr, "Get Record-DialInput Path Error.(%d)\n"},
    {"Input", "%RecordInput%", nullptr, "Get Record-Input Path Error.(%d)\n"},
    {"network", "%Recordnetwork%", nullptr, "Get Record-Network Path Error.(%d)\n"},
    {"notify_Agent", "%Recordnotify_Agent%", nullptr, "Get Record-Notify_Agent Path Error.(%d)\n"},
    {"notify_Board", "%Recordnotify_Board%", nullptr, "Get Record-Notify_Board Path Error.(%d)\n"},
    {"notify_Command", "%Recordnotify_Command%", nullptr, "Get Record-Notify_Command Path Error.(%d)\n"},
    {"notify_Fax", "%Recordnotify_Fax%", nullptr, "Get Record-Notify_Fax Path Error.(%d)\n"},
    {"notify_Mail", "%Recordnotify_Mail%", nullptr, "Get Record-Notify_Mail Path Error.(%d)\n"},
    {"notify_Pager", "%Recordnotify_Pager%", nullptr, "Get Record-Notify_Pager Path Error.(%d)\n"},
    {"notify_Signal", "%Recordnotify_Signal%", nullptr, "Get Record-Notify_Signal Path Error.(%d)\n"},
    {"notify_Tel", "%Recordnotify_Tel%", nullptr, "Get Record-Notify_Tel Path Error.(%d)\n"},
    {"notify_Total", "%Recordnotify_Total%", nullptr, "Get Record-Notify_Total Path Error.(%d)\n"},
    {"notify_Web", "%Recordnotify_Web%", nullptr, "Get Record-Notify_Web Path Error.(%d)\n"},
    {"notify_Desktop", "%Recordnotify_Desktop%", nullptr, "Get Record-Notify_Desktop Path Error.(%d)\n"},
    {"notify_SipIM", "%Recordnotify_SIPIM%", nullptr, "Get Recordnotify_SipIM Path Error.(%d)\n"},
    {"EvlMon", "%RecordEvent%", nullptr, "Get Record-EvlMon Path Error.(%d)\n"},
    {"FileMon", "%RecordFile%", nullptr, "Get Record-FileMon Path Error.(%d)\n"},
    {"MsgMon", "%RecordMsg%", nullptr, "Get Record-MsgMon Path Error.(%d)\n"},
    {"Camera", "%RecordCamera%", nullptr, "Get Record-Camera Path Error.(%d)\n"},
    {"Process", "%RecordProcess%", nullptr, "Get Record-Process Path Error.(%d)\n"},
    {"Drvmon", "%RecordDriver%", nullptr, "Get Record-Driver Path Error.(%d)\n"},
    {"SrvcMon", "%RecordSrvcMon%", nullptr, "Get Record-SrvcMon Path Error.(%d)\n"},
    {"snmpMon", "%RecordsnmpMon%", nullptr, "Get Record-SnmpMon Path Error.(%d)\n"},
    {"CallinMon", "%RecordCallinMon%", nullptr, "Get Record-CallinMon Path Error.(%d)\n"},
    {"DiskcapMon1", "%RecordDiskcapMon1%", nullptr, "Get Record-DiskcapMon1 Path Error.(%d)\n"},
    {"DiskcapMon2", "%RecordDiskcapMon2%", nullptr, "Get Record-DiskcapMon2 Path Error.(%d)\n"},
    {"MailConfirm", "%RecordMailConfirm%", nullptr, "Get Record-MailConfirm Path Error.(%d)\n"},
    {"MailConfirmErr", "%RecordMailConfirmErr%", nullptr, "Get Record-MailConfirmErr Path Error.(%d)\n"},
    {"DevMn_MailServer", "%RecordDevMon_MailServer%", nullptr, "Get Record-DevMon_MailServer Path Error.(%d)\n"},
    {"DevMn_Modem", "%RecordDevMon_Modem%", nullptr, "Get Record-DevMon_Modem Path Error.(%d)\n"},
    {"DevMn_PLamp", "%RecordDevMon_PLamp%", nullptr, "Get Record-DevMon_PLamp Path Error.(%d)\n"},
    {"DevMn_Service", "%RecordDevMon_Service%", nullptr, "Get Record-DevMon_Service Path Error.(%d)\n"},
    {"MailMon", "%RecordMailMon%", nullptr, "Get Record-MailMon Path Error.(%d)\n"},
    {"PowerMon1", "%RecordPowerMon1%", nullptr, "Get Record-PowerMon1 Path Error.(%d)\n"},
    {"PowerMon2", "%RecordPowerMon2%", nullptr, "Get Record-PowerMon2 Path Error.(%d)\n"},
};

void Log(CKorvLogFile* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Log(CKorvLogFile* log, const char* fmt, ...) {
  if (!log) return;
  va_list ap;
  va_start(ap, fmt);
  log->VPrintf(fmt, ap);
  va_end(ap);
}

// Reads one value; on failure the error code (the key stays closed).
bool Read(const std::string& key, const char* value, std::string* out, long* code) {
  try {
    CKorvRegKey k;
    k.Open(key);
    *out = k.GetString(value);
    return true;
  } catch (const CKorvRegException& e) {
    out->clear();
    *code = e.m_lRegError;
    return false;
  }
}

std::string Slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool StartsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

}  // namespace

std::string ExpandHomePath(const std::string& value, const std::string& install, const std::string& motion) {
  // UTF-8 inside: '~' never occurs inside a multi-byte character.
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] != '~') {
      out += value[i++];
      continue;
    }
    if (value.compare(i, 14, "~KorvInstPath~") == 0) {
      out += install;
      i += 14;
    } else if (value.compare(i, 19, "~StirwatchHomePath~") == 0) {
      out += motion;
      i += 19;
    } else {
      out += value[i++];
    }
  }
  if (out.size() > 4095) out.resize(4095);
  return out;
}

FolderTable ReadFolderTable(CKorvLogFile* log, TempVariant variant) {
  const bool tool = variant == TempVariant::CabTool;
  const std::string root = kRoot;
  FolderTable t;
  long code = 0;
  if (!Read(root + "Korvane\\0100\\PathName", "PATH00", &t.install, &code) && tool)
    Log(log, "Get Korvane Inst Path Error.(%ld)\n", code);
  if (tool) Log(log, "Korvane-Install Path :%s ", t.install.c_str());
  if (!Read(root + "Kinewatch\\PathName", "InstallPath", &t.motion, &code) && tool)
    Log(log, "Get SWT-Install Path Error.(%ld)\n", code);
  if (tool) Log(log, "SWT-Install Path :%s ", t.motion.c_str());

  Read(root + "WebConsoleHost\\PathName", "InstallPath", &t.wbh, &code);
  if (t.wbh.empty()) {
    const std::string cfg = korv::path::Join(korv::SystemDir().string(), "korvane.cfg");
    if (!tool) Log(log, "korvane.cfg[%s]", cfg.c_str());
    t.wbh = CKorvProfile(cfg).GetString("Common", "InstallRoot", "");
  }
  if (tool) Log(log, "WBH-Install Path :%s ", t.wbh.c_str());
  if (!t.wbh.empty()) {
    const std::string cfg = korv::path::Join(t.wbh, "config.cfg");
    if (!tool) Log(log, "config.cfg[%s]", cfg.c_str());
    CKorvProfile p(cfg);
    t.wbhLog = p.GetString("path", "logdir", "");
    t.wbhMsgbox = p.GetString("path", "msgboxdir", "");
    if (!tool) {
      Log(log, "WBH_Log[%s]", t.wbhLog.c_str());
      Log(log, "WBH_MsgBox[%s]", t.wbhMsgbox.c_str());
    }
  }
  if (tool) {
    Log(log, "WBH-Log Path :%s ", t.wbhLog.c_str());
    Log(log, "WBH-MsgBoxDir Path :%s ", t.wbhMsgbox.c_str());
  }

  {
    const std::string key = root + "Consolier\\PathName";
    bool keyOk = true;
    try {
      CKorvRegKey k;
      k.Open(key);
    } catch (const CKorvRegException& e) {
      keyOk = false;
      Log(log, "Get BNM- All Path Error.(%ld)\n", e.m_lRegError);
    }
    if (keyOk) {
      if (!Read(key, "InstallPath", &t.agentInstall, &code)) Log(log, "Get BNM- All Path Error.(%ld)\n", code);
      if (!Read(key, "LogPath", &t.agentLog, &code)) Log(log, "Get BNM Log Path Error.(%ld)\n", code);
      if (!Read(key, "MsgBoxPath", &t.agentMsgbox, &code)) Log(log, "Get BNM MsgBox Path Error.(%ld)\n", code);
    }
    if (tool) {
      Log(log, "BNM-Install Path :%s ", t.agentInstall.c_str());
      Log(log, "BNM-Log Path :%s ", t.agentLog.c_str());
      Log(log, "BNM-MsgBoxDir Path :%s ", t.agentMsgbox.c_str());
    }
  }
  if (!Read(root + "Korvane\\Setting\\Log", "LogFolder", &t.log, &code))
    Log(log, "Get Korvane Log Path Error.(%ld)\n", code);
  if (tool) Log(log, "Korvane-Log Path :%s ", t.log.c_str());
  if (!Read(root + "Korvane\\Mail\\Path", "MsgBoxPath", &t.msgbox, &code))
    Log(log, "Get Korvane MsgBox Path Error.(%ld)\n", code);
  if (tool) Log(log, "Korvane-MsgBox Path :%s ", t.msgbox.c_str());

  auto readKinds = [&](const KindRow* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      RecordFolder r;
      r.variable = rows[i].variable;
      const std::string key = root + "Korvane\\Setting\\Record\\" + rows[i].subkey;
      std::string folder, prefix;
      bool ok = Read(key, "FolderPath", &folder, &code);
      if (ok && !tool) ok = Read(key, "PrefixName", &prefix, &code);
      if (!ok) {
        Log(log, rows[i].errorLine, static_cast<int>(code));
      } else {
        r.folder = ExpandHomePath(folder, t.install, t.motion);
        r.prefix = prefix;
      }
      if (tool) Log(log, rows[i].logLine, r.folder.c_str());
      t.records.push_back(r);
    }
  };
  if (tool) readKinds(kToolKinds, std::size(kToolKinds));
  else readKinds(kCollectKinds, std::size(kCollectKinds));

  if (!Read(root + "Kinewatch\\PathName", "LogDirectory", &t.motionLog, &code))
    Log(log, "Get SWT-LogDir Path Error.(%ld)\n", code);
  if (tool) Log(log, "SWT LogDir Path :%s ", t.motionLog.c_str());
  {
    const std::string key = root + "Kinewatch\\Setting\\Record\\Camera";
    std::string folder, prefix;
    bool ok = Read(key, "FolderPath", &folder, &code);
    if (ok && !tool) ok = Read(key, "PrefixName", &prefix, &code);
    if (!ok) {
      Log(log, "Get SWT_Record-Camera Path Error.(%ld)\n", code);
    } else {
      t.motionCamera = ExpandHomePath(folder, t.install, t.motion);
      t.motionCameraPrefix = prefix;
    }
    if (tool) Log(log, "SWT_RecordCamera Path :%s ", t.motionCamera.c_str());
  }
  t.windows = korv::SystemDir().string();
  const size_t cut = t.windows.find_first_of("\\/");
  t.drive = cut == std::string::npos ? t.windows : t.windows.substr(0, cut);
  return t;
}

LineKind ResolveListLine(const std::string& line, const FolderTable& t, TempVariant variant, ListEntry* out) {
  *out = ListEntry{};
  if (line.empty()) return LineKind::Skip;
  if (line[0] == '\\') {
    out->source = Slashes(korv::path::Join(t.install, line.substr(1)));
    if (t.install.empty()) out->source = Slashes(line);
    out->name = line.substr(1);
    return LineKind::Entry;
  }
  struct Var {
    const char* name;
    const std::string* folder;
    bool skipWhenEmpty;
  };
  std::string qelos = t.install.empty() ? std::string() : korv::path::Join(t.install, "Record/Qelos");
  const std::string windows = korv::SystemDir().string();
  const std::string& winNow = variant == TempVariant::CabTool ? windows : t.windows;
  const Var vars[] = {
      {"%SystemRoot%", &winNow, false},      {"%SystemDrive%", &t.drive, false},
      {"%wbh%", &t.wbh, true},               {"%WBHLogDir%", &t.wbhLog, true},
      {"%WBHmsgbox%", &t.wbhMsgbox, true},   {"%LogDir%", &t.log, false},
      {"%MsgboxDir%", &t.msgbox, true},      {"%BNM_LogDir%", &t.agentLog, true},
      {"%BNMroot%", &t.agentInstall, true},  {"%BNM_MsgboxDir%", &t.agentMsgbox, true},
      {"%RecordQelos%", &qelos, false},      {"%SWT%", &t.motion, true},
      {"%SWT_LogDir%", &t.motionLog, true},  {"%SWT_RecordCamera%", &t.motionCamera, true},
  };
  std::string folder;
  std::string rest;
  bool matched = false;
  for (const auto& v : vars) {
    if (!StartsWith(line, v.name)) continue;
    if (v.skipWhenEmpty && v.folder->empty()) return LineKind::Skip;
    folder = *v.folder;
    rest = line.substr(std::strlen(v.name));
    if (std::strcmp(v.name, "%SWT_RecordCamera%") == 0) out->prefix = t.motionCameraPrefix;
    matched = true;
    break;
  }
  if (!matched) {
    for (const auto& r : t.records) {
      if (!StartsWith(line, r.variable.c_str())) continue;
      if (r.folder.empty()) return LineKind::Skip;
      folder = r.folder;
      rest = line.substr(r.variable.size());
      out->prefix = r.prefix;
      matched = true;
      break;
    }
  }
  out->source = Slashes(matched ? folder + rest : line);
  // The stored name: the full path without its leading separator.
  std::string name = out->source;
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  if (name.size() >= 2 && name[1] == ':') name.erase(0, name.size() > 2 && name[2] == '/' ? 3 : 2);
  for (char& c : name)
    if (c == '/') c = '\\';
  out->name = name;
  return LineKind::Entry;
}

std::string StoredName(const ListEntry& entry, const std::string& fileName) {
  const size_t cut = entry.name.find_last_of('\\');
  // A pattern without a folder part stores the plain name, never a name
  // that begins with a separator.
  if (cut == std::string::npos || cut == 0) return fileName;
  return entry.name.substr(0, cut) + "\\" + fileName;
}

std::vector<Match> FindMatches(const std::string& pattern) {
  std::vector<Match> out;
  const size_t cut = pattern.find_last_of('/');
  const std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : pattern.substr(0, cut));
  const std::string last = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  if (last.empty()) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  // "*.*" names every file, with or without a dot, as on the system the
  // lists were written for; names match without regard to case.
  const bool all = last == "*.*" || last == "*";
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!all && ::fnmatch(last.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    const std::string path = korv::path::Join(cut == 0 ? "" : dir, name);
    const std::string full = cut == 0 ? "/" + name : path;
    struct statx sx{};
    if (::statx(AT_FDCWD, full.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &sx) != 0)
      continue;
    if (!S_ISREG(sx.stx_mode)) continue;  // folders are not descended into
    Match m;
    m.name = name;
    m.path = full;
    m.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    out.push_back(m);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Match& a, const Match& b) { return a.name < b.name; });
  return out;
}

}  // namespace korv::cabinet
