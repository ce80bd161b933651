// One rule entry: loading, filters and the media.
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "KvNotify.h"
#include "calschedlib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "logcore.h"
#include "msgid_internal.h"

namespace korv::msgid {

using korv::helpers::CKorvFileException;
using korv::helpers::CKorvRegException;
using korv::helpers::CKorvRegKey;
using korv::helpers::EqualsNoCase;

// ---------------------------------------------------------------------------
// Records

void PLampRecord::Set(std::string_view csv) {
  // Fields are taken by position. A short line leaves the fields beyond its end at the values the
  // record already had, so older or trimmed settings still load.
  CKorvTokenArray t(csv, ',');
  auto num = [&](size_t i, int& v) {
    if (i < t.size()) v = LeadingNumber(t[i]);
  };
  num(0, action);
  num(1, autoOff);
  num(2, autoOffSeconds);
  if (t.size() > 3) lamps = t[3];
  num(4, port);
  num(5, relay);
  num(6, extension);
  num(7, network);
  if (t.size() > 8) address = t[8];
  num(9, useCalendar);
  if (t.size() > 10) calendarFile = t[10];
  num(11, useSchedule);
  if (t.size() > 12) scheduleFile = t[12];
}

// Builds the options common to both lamp programs; Notify_PLamp chooses the program. Example:
// action 1, lamps "0", autoOff 1, autoOffSeconds 30, port 2 and the rest zero give -s all -a on -o
// 30 -l COM2 -n 1.
std::vector<std::string> PLampArguments(const PLampRecord& r) {
  std::vector<std::string> a;
  bool all = false;
  if (r.action == 0 || r.action == 1) {
    a.push_back("-s");
    if (r.lamps == "0") {
      a.push_back("all");
    } else {
      std::string s = r.lamps;
      for (char& c : s)
        if (c == ',') c = ':';
      a.push_back(s);
    }
  } else if (r.action == 2) {
    // Lamp 1 is the rightmost of the 16 digits, so lamps "1,3" set indexes 15 and 13 and give
    // 0000000000000101.
    std::string pattern(16, '0');
    for (const auto& n : CKorvTokenArray(r.lamps, ',')) {
      int v = LeadingNumber(n);
      // One 0 in the list stands for all lamps. It ends the scan, and the pattern built so far is
      // dropped for "-s all".
      if (v == 0) {
        all = true;
        break;
      }
      // Lamps above 16 have no place in the pattern.
      if (v <= 16) pattern[16 - v] = '1';
    }
    if (all) {
      a.insert(a.end(), {"-s", "all"});
    } else {
      a.insert(a.end(), {"-w", pattern});
    }
  }
  // Action 2 needs "-a on" only when it fell back to all lamps; otherwise the -w pattern already
  // tells which lamps are meant.
  switch (r.action) {
    case 0: a.insert(a.end(), {"-a", "off"}); break;
    case 1:
      a.insert(a.end(), {"-a", "on"});
      if (r.autoOff != 0) a.insert(a.end(), {"-o", std::to_string(r.autoOffSeconds)});
      break;
    case 2:
      if (all) a.insert(a.end(), {"-a", "on"});
      break;
    default: a.insert(a.end(), {"-a", "on"}); break;
  }
  // A network lamp takes precedence over a serial port. "host:9100" is split at the first colon
  // into -l host -p 9100; without a colon no -p is passed. With neither a network nor a positive
  // port, -l is left out.
  if (r.network != 0) {
    size_t colon = r.address.find(':');
    if (colon != std::string::npos) {
      a.insert(a.end(), {"-l", r.address.substr(0, colon), "-p", r.address.substr(colon + 1)});
    } else {
      a.insert(a.end(), {"-l", r.address});
    }
  } else if (r.port > 0) {
    a.insert(a.end(), {"-l", "COM" + std::to_string(r.port)});
  }
  // The setting counts relays from 1 with 0 for none, while the option counts from 0: relay 1
  // becomes "-c 0".
  if (r.relay > 0) a.insert(a.end(), {"-c", std::to_string(r.relay - 1)});
  if (r.extension == 1 || r.extension == 2) a.insert(a.end(), {"-x", std::to_string(r.extension)});
  a.insert(a.end(), {"-n", "1"});
  return a;
}

// Types come in pairs, the odd one negating the even one before it. The search is case-sensitive
// and reports the first hit, which is enough for "begins with" (type 2). An unknown type never
// matches, so with Notify_IncludeAll a single such filter silences the entry.
bool FilterMatches(const Filter& f, std::string_view line) {
  size_t pos = line.find(f.text);
  bool found = pos != std::string_view::npos;
  bool endsWith = found && f.text.size() <= line.size() && pos == line.size() - f.text.size();
  switch (f.type) {
    case 0: return found;
    case 1: return !found;
    case 2: return found && pos == 0;
    case 3: return !(found && pos == 0);
    case 4: return endsWith;
    case 5: return !endsWith;
    default: return false;
  }
}

// Only the destination decides: two records with different severity, facility or process name
// still count as the same. Records without a destination of their own keep the same initial
// fields, so they equal each other, and the common destination is served once.
bool CKorvCalmeSysLogList::HasAlreadySent(const SyslogRecord& r) const {
  for (const auto& s : *this)
    if (EqualsNoCase(s->sendTo, r.sendTo) && s->sendToType == r.sendToType &&
        EqualsNoCase(s->portNo, r.portNo))
      return true;
  return false;
}

// ---------------------------------------------------------------------------
// File output

std::string PrefixedLine(const std::string& line, const std::string& shortName, int width) {
  size_t br = line.find(']');
  std::string head = br == std::string::npos ? std::string() : line.substr(0, br + 1);
  size_t restAt = br == std::string::npos ? 1 : br + 2;
  std::string rest = restAt < line.size() ? line.substr(restAt) : std::string();
  std::string name = shortName;
  // Width is measured in CP932 bytes, where a full-width character takes two, so columns line up
  // in a fixed-width view. With width 8, a name of two kanji (4 bytes) gets 4 spaces; a name
  // longer than the width is kept whole.
  size_t len = korv::codec::Cp932Size(shortName);
  if (width > 0 && static_cast<size_t>(width) > len) name.append(static_cast<size_t>(width) - len, ' ');
  return head + " " + name + " " + rest;
}

// Finds the widest ShortLogName among the monitored items whose ShowLogViewer is 1, and stores it
// beside them as $MaxPrefixLength. The result is never negative, even when the key cannot be
// opened, so a caller that uses a negative width for "not yet known" computes it once.
int ComputeMaxPrefixLength(const std::string& monitorKey) {
  int width = 0;
  CKorvRegKey key(korv::helpers::kHKeyLocalMachine);
  try {
    key.Open(monitorKey, true);
    std::vector<std::string> subs;
    key.EnumSubKeys(subs);
    for (const auto& s : subs) {
      // Caught per subkey, so one item that cannot be read is passed over and the others still
      // count.
      try {
        CKorvRegKey sub(korv::helpers::kHKeyLocalMachine);
        sub.Open(monitorKey + "\\" + s);
        if (sub.GetDWord("ShowLogViewer", true, 0) != 1) continue;
        int len = static_cast<int>(korv::codec::Cp932Size(sub.GetString("ShortLogName", "")));
        width = std::max(width, len);
      } catch (const CKorvRegException&) {
      }
    }
    key.SetDWord("$MaxPrefixLength", static_cast<uint32_t>(width));
  } catch (const CKorvRegException&) {
  }
  return width;
}

// Writes the line under a named mutex, so that writers using the same name take turns. width is in
// and out: a negative value is replaced by the computed one, and the caller keeps it for later
// lines.
void CKorvCalmeFileOutput::OutputLogMessage(const std::string& line, const std::string& shortName,
                                            int& width, const std::string& monitorKey) const {
  const char* mutexName = "Mutex_For_Kormsgid_FileOutput";
  auto mutex = korv::kobj::CreateMutex(mutexName);
  if (!mutex) {
    CalmeLog(" %s: Failure in getting Mutex(%s).ErrCode = %d", "CKorvCalmeFileOutput::OutputLogMessage",
             mutexName, static_cast<int>(KorvGetLastError()));
    return;
  }
  // Declared after mutex, so it is destroyed first and unlocks while the mutex still exists. The
  // lock covers both the width computation and the write.
  korv::kobj::MutexLock lock(mutex.get());
  if (!lock.Locked()) return;
  std::string text = line;
  if (addPrefix) {
    if (width < 0) {
      CalmeLog("%s: iMaxPrefixLength is negative value", "CKorvCalmeFileOutput::OutputLogMessage");
      width = ComputeMaxPrefixLength(monitorKey);
      CalmeLog("%s: iMaxPrefixLength is %d", "CKorvCalmeFileOutput::OutputLogMessage", width);
    }
    text = PrefixedLine(line, shortName, width);
  }
  // Type 1 appends to the file named in the rule, and a name that maps to no path writes nothing.
  // Other types go to the LogGether log.
  if (fileSpecifyType == 1) {
    std::string path = korv::path::MapWindowsPath(fileName);
    if (!path.empty()) WriteTextFile(path, text, true);
  } else {
    KorvLogHandle log = LogOpen("LogGether", nullptr);
    if (log) {
      // The text goes through "%s" because message text may hold percent signs, which must not be
      // read as a format.
      LogPutLevel(log, 0, "%s", text.c_str());
      LogClose(log);
    }
  }
}

// ---------------------------------------------------------------------------
// Entry

CKorvMsgId::CKorvMsgId(CKorvMsgIdCmn* cmn, std::string section, int kind)
    : m_pCmn(cmn), m_strMsgId(cmn->m_strMsgId), m_strLine(cmn->m_strLine),
      m_strSection(std::move(section)), m_nKind(kind) {
  // The level is the letter after the first hyphen: "123-E text" gives 3, "123-W text" 2, anything
  // else, or no hyphen, 1. The time stamp in front is written with slashes and colons, so it does
  // not get in the way. m_pCmn is kept as a plain pointer and used by the later methods, so the
  // common object must outlive the entry.
  size_t hy = m_strLine.find('-');
  char c = (hy == std::string::npos || hy + 1 >= m_strLine.size()) ? '\0' : m_strLine[hy + 1];
  m_nLevel = c == 'E' ? 3 : c == 'W' ? 2 : 1;
}

// Reads the section in dependency order: a medium's details are read only when its switch is on.
// KorvaneCmd comes before the Notify switch because Notify() starts that command even for an entry
// with notification off. Lists are appended to and not cleared, so a second Load on the same
// object would double them.
void CKorvMsgId::Load(const CKorvProfile& ini) {
  const std::string& s = m_strSection;
  std::string cmd = ini.GetString(s, "KorvaneCmd", "");
  if (!cmd.empty()) {
    m_bKorvaneCmd = true;
    m_korvaneCmd.Set(cmd);
  }
  m_bNotify = ini.GetBool(s, "Notify", 0);
  if (!m_bNotify) return;
  bool ranged = m_nKind == 1 || m_nKind == 2;
  // Builds numbered keys, counted from 0, such as MsgIdFilterEntry0. f is used as the format, so
  // it must hold exactly one %d.
  auto entryKey = [](const char* f, int i) {
    char k[64];
    std::snprintf(k, sizeof k, f, i);
    return std::string(k);
  };
  m_strSimpleMsg = ini.GetString(s, "SimpleMsg", "");
  m_bMsgIdSpecify = ini.GetBool(s, "MsgIdSpecify", 0);
  if (m_bMsgIdSpecify) {
    int n = ini.GetInt(s, "MsgIdFilterCount", 0);
    for (int i = 0; i < n; ++i) {
      CKorvTokenArray t(ini.GetString(s, entryKey("MsgIdFilterEntry%d", i), ""), ',');
      // An entry is "text,type", and a missing type means 0, contains. "disk,2" asks for a line
      // that begins with "disk".
      m_filters.push_back({t.At(0), t.size() > 1 ? LeadingNumber(t[1]) : 0});
    }
    m_bIncludeAll = ini.GetBool(s, "Notify_IncludeAll", 0);
  }
  if (ranged) {
    // Without these keys a ranged rule passes warnings and errors but not information.
    m_bInformation = ini.GetBool(s, "Notify_Information", 0);
    m_bAlarm = ini.GetBool(s, "Notify_Alarm", 1);
    m_bError = ini.GetBool(s, "Notify_Error", 1);
  }
  m_bExcludeSpecify = ini.GetBool(s, "ExcludeMsgIdSpecify", 0);
  if (ranged && m_bExcludeSpecify) {
    int n = ini.GetInt(s, "ExcludeMsgIdCount", 0);
    for (int i = 0; i < n; ++i) {
      CKorvTokenArray t(ini.GetString(s, entryKey("ExcludeMsgIdEntry%d", i), ""), ',');
      // Two forms: "1,100,199" excludes the numbers 100 to 199, both ends included, while "0,12"
      // excludes IDs that begin with the text 12.
      Exclusion e;
      if (t.size() > 0) e.kind = LeadingNumber(t[0]);
      if (e.kind != 0) {
        if (t.size() > 1) e.from = LeadingNumber(t[1]);
        if (t.size() > 2) e.to = LeadingNumber(t[2]);
      } else {
        e.text = t.At(1);
      }
      m_exclusions.push_back(e);
    }
  }
  m_nListIndex = ini.GetInt(s, "ListIndex", -1);
  // The keys the rule shares with the notification block, as its table spells them.
  using C = TKorvNotifyCmn;
  using L = TKorvNotifyList;
  m_bUseMail = ini.GetBool(s, KorvNotifyKey(&C::UseMail), 0);
  if (m_bUseMail) {
    m_bMailToAdmin = ini.GetBool(s, "MailToAdmin", 0);
    int n = ini.GetInt(s, KorvNotifyListKey(L::Mails).Def.Key, 0);
    for (int i = 0; i < n; ++i) m_mails.emplace_back(ini.GetString(s, KorvNotifyListEntry(L::Mails, i), ""));
  }
  m_bUseVoice = ini.GetBool(s, "UseVoice", 0);
  if (m_bUseVoice) {
    int n = ini.GetInt(s, "VoiceCount", 0);
    for (int i = 0; i < n; ++i)
      m_voices.push_back(korv::helpers::CKorvStrSecond(ini.GetString(s, entryKey("VoiceEntry%d", i), "")).value);
  }
  m_bUsePLamp = ini.GetBool(s, KorvNotifyKey(&C::UsePLamp), 0);
  if (m_bUsePLamp) m_plamp.Set(ini.GetString(s, "PLampInfo", ""));
  m_bUseMessenger = ini.GetBool(s, KorvNotifyKey(&C::UseMessenger), 0);
  if (m_bUseMessenger) {
    m_strMessengerTo = ini.GetString(s, KorvNotifyKey(&C::MessengerTo), "");
    m_strMessengerFile = ini.GetString(s, "MessengerFile", "");
  }
  // Unlike the other media, commands are on when the key is absent. The entry count still defaults
  // to 0, so a rule that lists no command starts none.
  m_bUseCommand = ini.GetBool(s, KorvNotifyKey(&C::UseCommand), 1);
  if (m_bUseCommand) {
    int n = ini.GetInt(s, KorvNotifyListKey(L::Commands).Def.Key, 0);
    for (int i = 0; i < n; ++i) {
      std::string v = ini.GetString(s, KorvNotifyListEntry(L::Commands, i), "");
      if (!v.empty()) m_commands.emplace_back(v);
    }
  }
  m_bUseSysLog = ini.GetBool(s, "UseSysLog", 0);
  if (m_bUseSysLog) {
    m_syslog.specify = ini.GetBool(s, "SpecifySendTo", 0);
    if (m_syslog.specify) {
      m_syslog.sendTo = ini.GetString(s, "SendTo", "");
      m_syslog.sendToType = ini.GetInt(s, "SendToType", 0);
      m_syslog.portNo = ini.GetString(s, "PortNo", "514");
    }
    // Severity 0 stands for "by the message's level"; Notify_Syslog resolves it.
    m_syslog.severity = ini.GetInt(s, "Severity", 0);
    m_syslog.facility = ini.GetInt(s, "Facility", 0);
    m_syslog.processName = ini.GetString(s, "ProcessName", "");
    m_syslog.processType = ini.GetInt(s, "ProcessType", 0);
  }
  m_bUseFileOutput = ini.GetBool(s, "UseFileOutput", 0);
  if (m_bUseFileOutput) {
    m_fileOutput.fileSpecifyType = ini.GetInt(s, "FileSpecifyType", 0);
    m_fileOutput.fileName = ini.GetString(s, "FileName", "");
    m_fileOutput.addPrefix = ini.GetBool(s, "AddPrefix", 0);
  }
}

// Decides in three steps: the text filters, then for ranged kinds the level switches, then the
// exclusions. An exclusion wins over everything that passed before it. MsgIdSpecify with an empty
// filter list restricts nothing.
bool CKorvMsgId::IsNotify() const {
  if (m_bMsgIdSpecify && !m_filters.empty()) {
    std::string line = FromChar22(m_strLine);
    // A trailing newline would otherwise be part of the text that an "ends with" filter compares.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (m_bIncludeAll) {
      for (const auto& f : m_filters)
        if (!FilterMatches(f, line)) return false;
    } else {
      bool any = false;
      for (const auto& f : m_filters)
        if (FilterMatches(f, line)) {
          any = true;
          break;
        }
      if (!any) return false;
    }
  }
  // Kind 0 is done after the filters; levels and exclusions apply to the other kinds.
  if (m_nKind == 0) return true;
  if (m_nLevel == 3 && !m_bError) return false;
  if (m_nLevel == 2 && !m_bAlarm) return false;
  if (m_nLevel == 1 && !m_bInformation) return false;
  int number = LeadingNumber(m_strMsgId);
  for (const auto& e : m_exclusions) {
    // A range compares the ID as a number, the other form as a prefix: text "12" drops 12, 120 and
    // 1234 alike.
    if (e.kind != 0) {
      if (number >= e.from && number <= e.to) return false;
    } else if (m_strMsgId.compare(0, e.text.size(), e.text) == 0) {
      return false;
    }
  }
  return true;
}

// Prepares the variables, starts KorvaneCmd, then runs each medium that the rule enables and the
// shared state in c permits. The variables must be complete first, since mail, messenger and
// commands all expand from m_vars.
void CKorvMsgId::Notify() {
  CKorvMsgIdCmn& c = *m_pCmn;
  // A clone, so the variables added below stay with this entry and do not pile up in the set
  // shared by all entries.
  m_vars = std::move(*c.m_commonVars.Clone());
  std::string m2 = FromChar22(m_strLine);
  // Drops the ID and the one separator behind it: for ID "123", "123-E text" becomes "E text". A
  // text no longer than the ID gives an empty string, which also keeps substr within range.
  m2 = m2.size() > m_strMsgId.size() ? m2.substr(m_strMsgId.size() + 1) : std::string();
  m_vars.Add(std::make_unique<CKorvMsgVar>("~KorvaneMessageID~", m_strMsgId));
  m_vars.Add(std::make_unique<CKorvMsgVar>("~AlterMessage~", m_strSimpleMsg));
  m_vars.Add(std::make_unique<CKorvMsgVar>("~KorvaneMessage2~", m2));
  m_vars.Add(std::make_unique<CKorvMsgVar>("~KorvaneMessage21~", WithoutLast(m2)));

  // Runs ahead of the check below, so neither the Notify switch nor the filters hold it back.
  if (m_bKorvaneCmd) Notify_KorvaneCmd();
  if (!m_bNotify || !IsNotify()) return;

  // In these conditions UseFor stands last on purpose of order: it is called only once the rule
  // and the holds have let the medium through. Keep it last when adding a condition.
  if (c.m_bMailServerUse && m_bUseMail && !c.m_holdMail && !c.IsMailExcluded() &&
      c.UseFor(c.m_mailUsed, m_nLevel, m_nKind))
    Notify_Mail();
  if (c.m_bVoice && m_bUseVoice && c.UseFor(c.m_voiceUsed, m_nLevel, m_nKind)) Notify_Voice();
  if (m_bUsePLamp && !c.m_holdPLamp && c.UseFor(c.m_plampUsed, m_nLevel, m_nKind)) Notify_PLamp();
  if (m_bUseMessenger && !c.m_holdMessenger && c.UseFor(c.m_messengerUsed, m_nLevel, m_nKind))
    Notify_Messenger();
  if (m_bUseCommand && !c.m_holdCmd && !c.IsCmdExcluded() && c.UseFor(c.m_cmdUsed, m_nLevel, m_nKind))
    Notify_Cmd();
  // Syslog is limited by destination through m_sent instead of UseFor, so several entries may each
  // send the line, to different receivers.
  if (m_bUseSysLog && !c.m_holdSyslog && c.IsSyslogAllowed() && !c.m_sent.HasAlreadySent(m_syslog))
    Notify_Syslog();
  if (m_bUseFileOutput && !c.m_holdFileOutput && !c.m_bFileOutputDone && !c.m_strItemFileName.empty())
    Notify_FileOutput();
}

std::string CKorvMsgId::ProgramPath(const char* name) const {
  return korv::path::Join(korv::path::Join(m_pCmn->m_strInstall, "program"), name);
}

// Prefers the entry's own file and falls back to the common template, logging a named file that is
// not there. The fallback is not checked here; callers handle the exception that the conversion
// may raise.
std::string CKorvMsgId::ChooseMessageFile(const char* who) const {
  const std::string& inst = m_pCmn->m_strInstall;
  if (!m_strMessengerFile.empty()) {
    std::string f = InstPathExpand(m_strMessengerFile, inst);
    if (korv::helpers::FileExists(f)) return f;
    CalmeLog("%s: File not Found(%s)", who, f.c_str());
  }
  return InstPathExpand(m_pCmn->m_strMsgerTemplate, inst);
}

void CKorvMsgId::Notify_Mail() {
  const char* me = "CKorvMsgId::Notify_Mail";
  CKorvMsgIdCmn& c = *m_pCmn;
  // Works on a copy, since the merge below rewrites and erases entries and m_mails must stay as
  // loaded.
  std::vector<CKorvStrPair> mails = m_mails;
  if (m_bMailToAdmin && !c.m_strAdminMail.empty()) {
    CKorvStrPair admin;
    admin.first = c.m_strAdminMail;
    mails.push_back(admin);
  }
  // One mail per template: later entries join the nearest earlier one.
  for (size_t i = mails.size(); i-- > 1;) {
    for (size_t j = i; j-- > 0;) {
      if (EqualsNoCase(mails[j].second, mails[i].second)) {
        mails[j].first += "," + mails[i].first;
        mails.erase(mails.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  for (const auto& m : mails) {
    std::string tmpl;
    if (!m.second.empty()) {
      tmpl = InstPathExpand(m.second, c.m_strInstall);
      // A missing template does not stop the mail; the name is cleared and the common template
      // takes its place.
      if (!korv::helpers::FileExists(tmpl)) {
        CalmeLog("%s: File not Found(%s)", me, tmpl.c_str());
        tmpl.clear();
      }
    }
    if (tmpl.empty()) tmpl = InstPathExpand(c.m_strMailTemplate, c.m_strInstall);
    std::string file;
    try {
      file = CalmeConvertFile(m_vars, tmpl, c.m_strTemp);
    } catch (const CKorvFileException& ex) {
      // Gives up this mail only; the remaining templates are still converted and sent.
      CalmeLog("%s: CFileException occured(%d)(%s)", me, ex.m_cause, ex.ErrorText().c_str());
      continue;
    }
    std::vector<std::string> argv{ProgramPath("mailsendcmd"), "-f", file, "-t", m.first, "-d"};
    if (korv::helpers::IsRunningProgram("agentsvc")) {
      CalmeLog("%s: Execute by agentsvc", me);
      argv.push_back("-e");
    }
    CalmeCommandExecute(argv, c.IsCmdQueueAllowed());
  }
}

void CKorvMsgId::Notify_Voice() {
  CKorvMsgIdCmn& c = *m_pCmn;
  for (const auto& wave : m_voices) {
    // Empty entries are kept by Load and passed over here. Each remaining wave file gets a command
    // of its own.
    if (wave.empty() || c.m_holdWavFile) continue;
    std::vector<std::string> argv{ProgramPath("lampsend"), "-f", InstPathExpand(wave, c.m_strInstall),
                                  "-l"};
    CalmeCommandExecute(argv, c.IsCmdQueueAllowed());
  }
}

void CKorvMsgId::Notify_PLamp() {
  const char* me = "CKorvMsgId::Notify_PLamp";
  CKorvMsgIdCmn& c = *m_pCmn;
  const PLampRecord& r = m_plamp;
  // With a schedule in use, the current hour may silence the lamp. The rule's own schedule and
  // calendar files are tried first, and a missing one is replaced by the installation's 000 file.
  if (r.useSchedule != 0) {
    std::string msgmon = korv::path::Join(c.m_strInstall, "service/lib/MsgMon");
    std::string sch = r.scheduleFile.empty() ? std::string() : korv::path::Join(msgmon, r.scheduleFile);
    if (sch.empty() || !korv::helpers::FileExists(sch))
      sch = korv::path::Join(c.m_strInstall, "service/lib/schedule/schgrp.000");
    std::string cal;
    if (r.useCalendar == 1 && !r.calendarFile.empty()) {
      cal = korv::path::Join(msgmon, r.calendarFile);
      if (!korv::helpers::FileExists(cal)) cal.clear();
    }
    if (cal.empty()) cal = korv::path::Join(c.m_strInstall, "service/lib/calender/calgrp.000");
    std::time_t now = std::time(nullptr);
    struct tm lt{};
    localtime_r(&now, &lt);
    int dayKind = 0;
    // When the day's kind cannot be determined the schedule is ignored and the lamp is driven.
    if (isKORWeekDayByFName(cal.c_str(), &lt, &dayKind)) {
      // The row is keyed by the hour without padding, "9" or "14". Its tenth value, index 9,
      // silences the lamp when not zero. A missing row reads as "0", which has no tenth value, so
      // the lamp goes on.
      std::string row = korv::profile::ReadString(
          sch, dayKind == 1 ? "ScheduleWeekDay" : "ScheduleHoliDay", std::to_string(lt.tm_hour), "0");
      CKorvTokenArray t(row, ',');
      if (t.size() > 9 && LeadingNumber(t[9]) != 0) {
        CalmeLog("%s: bMon = FALSE(MsgId=%s).", me, m_strMsgId.c_str());
        return;
      }
    }
  }
  std::vector<std::string> argv{ProgramPath(r.network != 0 ? "netlampcmd" : "lampmancmd")};
  auto args = PLampArguments(r);
  argv.insert(argv.end(), args.begin(), args.end());
  CalmeCommandExecute(argv, c.IsCmdQueueAllowed());
}

void CKorvMsgId::Notify_Messenger() {
  const char* me = "CKorvMsgId::Notify_Messenger";
  CKorvMsgIdCmn& c = *m_pCmn;
  std::string src = ChooseMessageFile(me);
  std::string file;
  try {
    file = CalmeConvertFile(m_vars, src, c.m_strTemp);
  } catch (const CKorvFileException& ex) {
    // Without a converted file there is nothing to send, so the messenger is not started.
    CalmeLog("%s: CFileException occured(%d)(%s)", me, ex.m_cause, ex.ErrorText().c_str());
    return;
  }
  std::vector<std::string> argv{ProgramPath("netmsgcmd"), "-f", file};
  if (!m_strMessengerTo.empty()) argv.insert(argv.end(), {"-to", m_strMessengerTo});
  argv.push_back("-d");
  CalmeCommandExecute(argv, c.IsCmdQueueAllowed());
}

// Returns an empty string on failure. Notify_Cmd then still starts the command, with nothing in
// place of ~MessageFile~.
std::string CKorvMsgId::GetTempFile_ForCmd() {
  const char* me = "CKorvMsgId::GetTempFile_ForCmd()";
  std::string src = ChooseMessageFile(me);
  try {
    return CalmeConvertFile(m_vars, src, m_pCmn->m_strTemp);
  } catch (const CKorvFileException&) {
    CalmeLog("%s: failure in getting strTempFile", me);
    return {};
  }
}

void CKorvMsgId::Notify_Cmd() {
  const char* me = "CKorvMsgId::Notify_Cmd";
  CKorvMsgIdCmn& c = *m_pCmn;
  for (const auto& cmd : m_commands) {
    // Variables never reach the program path: only the installation folder.
    std::vector<std::string> argv{InstPathExpand(cmd.first, c.m_strInstall)};
    // Words are split before variables are expanded, so a message such as "disk full" stays inside
    // one argument whatever spaces or quotes it holds.
    std::vector<std::string> words = SplitArguments(cmd.second);
    bool needFile = false;
    for (const auto& w : words)
      if (w.find("~MessageFile~") != std::string::npos) needFile = true;
    // Converted at most once per command, and only if some word asks for it; every occurrence gets
    // the same path.
    std::string messageFile = needFile ? GetTempFile_ForCmd() : std::string();
    for (auto w : words) {
      // The message file first, so that message text cannot name it.
      for (size_t p; (p = w.find("~MessageFile~")) != std::string::npos;)
        w.replace(p, 13, messageFile);
      argv.push_back(korv::helpers::ExpandVariables(m_vars, w));
    }
    CalmeLog("%s: cmdline=%s", me, DisplayCommand(argv).c_str());
    CalmeCommandExecute(argv, c.IsCmdQueueAllowed());
  }
}

void CKorvMsgId::Notify_KorvaneCmd() {
  const char* me = "CKorvMsgId::Notify_KorvaneCmd";
  CKorvMsgIdCmn& c = *m_pCmn;
  CalmeLog("%s: start(MsgId=%s).", me, m_strMsgId.c_str());
  // Only the installation folder is expanded here; the arguments are passed as the rule has them,
  // without message variables.
  std::vector<std::string> argv{InstPathExpand(m_korvaneCmd.first, c.m_strInstall)};
  for (auto& w : SplitArguments(m_korvaneCmd.second)) argv.push_back(w);
  CalmeCommandExecute(argv, c.IsCmdQueueAllowed());
  CalmeLog("%s: end(MsgId=%s).", me, m_strMsgId.c_str());
}

void CKorvMsgId::Notify_Syslog() {
  const char* me = "CKorvMsgId::Notify_Syslog";
  CKorvMsgIdCmn& c = *m_pCmn;
  std::vector<std::string> argv{ProgramPath("syslogcmd")};
  const SyslogRecord* dest = nullptr;
  // The rule's own destination comes first, then the common one. With neither, the destination and
  // port options are left out.
  if (m_syslog.specify) {
    dest = &m_syslog;
  } else {
    c.LoadCommonSyslog();
    if (c.m_commonSyslog.specify) dest = &c.m_commonSyslog;
  }
  if (dest) {
    argv.insert(argv.end(), {dest->sendToType == 1 ? "-ls" : "-to", dest->sendTo});
    if (!dest->portNo.empty()) {
      // Anything but a port number would reach the sender as port 0 and the
      // message would go nowhere: refused here, with the value in the log.
      const std::string& p = dest->portNo;
      // The length is checked before std::stoi runs, which would throw on a number too large for
      // int. "514" passes, "514/udp" fails on its characters, and "70000" passes here but fails
      // the range test.
      const bool digits = p.size() <= 5 && std::all_of(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      if (!digits || std::stoi(p) < 1 || std::stoi(p) > 65535) {
        CalmeLog("%s: Invalid syslog port number [%s]. Syslogsend Failed", me, p.c_str());
        return;
      }
      argv.insert(argv.end(), {"-pt", p});
    }
  }
  // Stored severities are one higher than the syslog value, leaving 0 free for "by level": 1
  // becomes 0, 4 becomes 3. By level, an error gives 3, a warning 4 and anything else 6.
  int sv = m_syslog.severity > 0 ? m_syslog.severity - 1 : m_nLevel == 2 ? 4 : m_nLevel == 3 ? 3 : 6;
  argv.insert(argv.end(), {"-sv", std::to_string(sv), "-fa", std::to_string(m_syslog.facility)});
  std::string pc = m_syslog.processType == 0   ? m_syslog.processName
                   : m_syslog.processType == 1 ? m_strMsgId
                                               : c.m_strShortLogName;
  argv.insert(argv.end(), {"-pc", pc});
  std::string message = WithoutLast(m_strLine);
  bool inline_ = true;
  // A message holding a backslash followed by a quote goes through a temporary file. If that file
  // cannot be made, the message is still sent as an argument.
  if (message.find("\\\"") != std::string::npos) {
    std::string path = MessageToTempFile(message, c.m_strTemp);
    if (!path.empty()) {
      argv.insert(argv.end(), {"-mf", path, "-d", "-rc", "2"});
      inline_ = false;
    } else {
      CalmeLog("%s: Failure in getting strMsgTempFile", me);
    }
  }
  // One argument: the message travels unchanged, quotes and all.
  if (inline_) argv.insert(argv.end(), {"-ms", message});
  argv.push_back("-log");
  // The destination is recorded only after a successful start, so a later entry with the same
  // destination can still try when this one failed. The entry's own record is stored, as
  // HasAlreadySent compares against that.
  if (CalmeCommandExecute(argv, c.IsCmdQueueAllowed())) {
    c.m_sent.AddTail(std::make_unique<SyslogRecord>(m_syslog));
  } else {
    CalmeLog("%s: Syslogsend Failed", me);
  }
}

void CKorvMsgId::Notify_FileOutput() {
  CKorvMsgIdCmn& c = *m_pCmn;
  // The shared width is passed by reference, so a value computed during this call stays in the
  // common object.
  m_fileOutput.OutputLogMessage(m_strLine, c.m_strShortLogName, c.m_nMaxPrefixLength,
                                c.m_strMonitorKey);
  // Set whatever came of the attempt, so a line matched by several entries is handed to file
  // output once.
  c.m_bFileOutputDone = 1;
}

}  // namespace korv::msgid

