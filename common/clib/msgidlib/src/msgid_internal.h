// The run object and the rule entries of one CallMeMain call.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvhelpers/korvhelpers.h"
#include "korvhelpers/msgvar.h"

namespace korv::msgid {

using korv::helpers::CKorvMsgVar;
using korv::helpers::CKorvMsgVarArray;
using korv::helpers::CKorvObjectList;
using korv::helpers::CKorvProfile;
using korv::helpers::CKorvStrPair;
using korv::helpers::CKorvTokenArray;
using korv::helpers::RegRoot;

// ---- library log ("korcalme.log" under the mutex "KORCALMELOG")
void CalmeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CalmeLogV(const char* format, va_list args);

// ---- temporary message files and command execution

// A new empty file (0600) in folder; empty when the mutex cannot be had.
// Throws CKorvFileException when the file cannot be created.
std::string CalmeCreateTempFile(const std::string& folder, const std::string& fileList,
                                const char* ext = nullptr, const char* prefix = nullptr);
// The files of fileList (joined by '+') converted with vars into a new temporary
// file. Throws CKorvFileException (after logging it and removing the file).
std::string CalmeConvertFile(const CKorvMsgVarArray& vars, const std::string& fileList,
                             const std::string& folder,
                             const std::vector<std::string>* header = nullptr,
                             const char* ext = nullptr, const char* prefix = nullptr);
// A temporary file holding message and a line end; empty on failure.
std::string MessageToTempFile(const std::string& message, const std::string& folder);
// Writes UTF-8 text ('\n' line ends) as CP932 with CR LF.
bool WriteTextFile(const std::string& path, const std::string& text, bool append);

// Hands argv to the notification service when the queue is allowed, else
// (or when it refuses) starts it directly. True when handed over or started.
bool CalmeCommandExecute(const std::vector<std::string>& argv, bool queueAllowed);
// argv as one line, for traces only.
std::string DisplayCommand(const std::vector<std::string>& argv);
// Splits configured argument text into words: blanks separate, double
// quotes group ("" inside quotes and \" stand for a quote).
std::vector<std::string> SplitArguments(std::string_view text);

// ---- records of a rule entry

struct SyslogRecord {
  int specify = 0;
  std::string sendTo;
  int sendToType = 0;
  std::string portNo = "514";
  int severity = 0;
  int facility = 0;
  std::string processName;
  int processType = 0;
};

class CKorvCalmeSysLogList : public CKorvObjectList<SyslogRecord> {
 public:
  bool HasAlreadySent(const SyslogRecord& r) const;
};

struct CKorvCalmeFileOutput {
  int fileSpecifyType = 0;
  std::string fileName;
  int addPrefix = 0;
  // Writes one line; width < 0 computes it from the monitor key (and stores it).
  void OutputLogMessage(const std::string& line, const std::string& shortName, int& width,
                        const std::string& monitorKey) const;
};
// The greatest ShortLogName length of the shown items below monitorKey (HKLM).
int ComputeMaxPrefixLength(const std::string& monitorKey);
std::string PrefixedLine(const std::string& line, const std::string& shortName, int width);

struct PLampRecord {
  int action = 1;
  int autoOff = 0;
  int autoOffSeconds = 60;
  std::string lamps = "0";
  int port = 0;
  int relay = 0;
  int extension = 0;
  int network = 0;
  std::string address;
  int useCalendar = 0;
  std::string calendarFile;
  int useSchedule = 0;
  std::string scheduleFile;
  void Set(std::string_view csv);
};
// The arguments of the lamp command (without the program).
std::vector<std::string> PLampArguments(const PLampRecord& r);

struct Filter {
  std::string text;
  int type = 0;
};
bool FilterMatches(const Filter& f, std::string_view line);

struct Exclusion {
  int kind = 0;
  int from = 1, to = 9999;
  std::string text;
};

class CKorvMsgIdCmn;

class CKorvMsgId {
 public:
  CKorvMsgId(CKorvMsgIdCmn* cmn, std::string section, int kind);

  void Load(const CKorvProfile& ini);
  bool IsNotify() const;
  void Notify();
  bool HasKorvaneCmd() const { return m_bKorvaneCmd; }

  void Notify_Mail();
  void Notify_Voice();
  void Notify_PLamp();
  void Notify_Messenger();
  void Notify_Cmd();
  void Notify_KorvaneCmd();
  void Notify_Syslog();
  void Notify_FileOutput();
  std::string GetTempFile_ForCmd();

  CKorvMsgIdCmn* m_pCmn;
  std::string m_strMsgId;
  CKorvMsgVarArray m_vars;
  std::string m_strLine;
  std::string m_strSection;
  int m_nLevel = 1;
  int m_nKind = 0;

  CKorvStrPair m_korvaneCmd;
  bool m_bKorvaneCmd = false;
  bool m_bNotify = false;
  std::string m_strSimpleMsg;
  bool m_bMsgIdSpecify = false;
  std::vector<Filter> m_filters;
  bool m_bIncludeAll = false;
  bool m_bInformation = false, m_bAlarm = true, m_bError = true;
  bool m_bExcludeSpecify = false;
  std::vector<Exclusion> m_exclusions;
  int m_nListIndex = -1;
  bool m_bUseMail = false, m_bMailToAdmin = false;
  std::vector<CKorvStrPair> m_mails;
  bool m_bUseVoice = false;
  std::vector<std::string> m_voices;
  bool m_bUsePLamp = false;
  PLampRecord m_plamp;
  bool m_bUseMessenger = false;
  std::string m_strMessengerTo, m_strMessengerFile;
  bool m_bUseCommand = true;
  std::vector<CKorvStrPair> m_commands;
  bool m_bUseSysLog = false;
  SyslogRecord m_syslog;
  bool m_bUseFileOutput = false;
  CKorvCalmeFileOutput m_fileOutput;

 private:
  std::string ProgramPath(const char* name) const;
  std::string ChooseMessageFile(const char* who) const;
};

struct UseTriple {
  int info, warn, error;
};

class CKorvMsgIdCmn : public CKorvObjectList<CKorvMsgId> {
 public:
  CKorvMsgIdCmn(std::string line, RegRoot root, std::string monitorKey, std::string itemKey);

  bool IsProductMessage() const;
  bool IsShownInLogViewer() const;
  void SetRuleFiles();
  void LoadRules();
  bool IsDontNotifyId();
  void ReadHoldFlags();
  void GetCommonInfo();
  void EntryVarList();
  void Notify();

  // Gates.
  bool IsMailExcluded();
  bool IsCmdExcluded();
  bool UseFor(const UseTriple& t, int level, int kind) const;
  bool IsCmdQueueAllowed();
  bool IsSyslogAllowed() const { return m_nSyslogSend != 0 && !m_strItemFileName.empty(); }
  bool LoadCommonSyslog();

  std::string m_strLine;
  std::string m_strMsgId;
  RegRoot m_hRoot;
  std::string m_strMonitorKey;
  std::string m_strItemKey;
  std::string m_strCommonFile;
  std::string m_strIdFile;
  int m_nNotifyType = 0;
  int m_bFileOutputDone = 0;
  std::string m_strShortLogName;
  int m_nSyslogSend = 1;
  std::string m_strItemFileName;
  int m_nMonUsedExeCmd = 1;
  int m_nItemUsedExeCmd = 1;
  CKorvTokenArray m_dontUsedExeCmdId;
  int m_bExeCmdDecided = 0, m_bExeCmd = 1;
  CKorvTokenArray m_dontNotifyId;
  CKorvTokenArray m_dontNotifyMail;
  int m_bMailExcluded = 0, m_bMailDecided = 0;
  CKorvTokenArray m_dontNotifyCmd;
  int m_bCmdExcluded = 0, m_bCmdDecided = 0;
  int m_nMaxPrefixLength = -1;
  UseTriple m_mailUsed{0, 1, 1}, m_voiceUsed{0, 0, 0}, m_plampUsed{0, 1, 1},
      m_messengerUsed{0, 0, 0}, m_cmdUsed{0, 1, 1};
  std::vector<std::string> m_keywords;
  CKorvMsgVarArray m_commonVars;
  int m_bJapanese = 1;
  std::string m_strInstall;
  std::string m_strTemp;
  std::string m_strAdminName;
  std::string m_strAdminMail;
  std::string m_strMailServer;
  int m_bVoice = 0;
  int m_bMailServerUse = 0;
  int m_holdMail = 0, m_holdMessenger = 0, m_holdWavFile = 0, m_holdSmart = 0, m_holdCmd = 0,
      m_holdPLamp = 0, m_holdSyslog = 0, m_holdFileOutput = 0;
  std::string m_strMailTemplate;
  std::string m_strMsgerTemplate;
  int m_bSyslogLoaded = 0;
  SyslogRecord m_commonSyslog;
  CKorvCalmeSysLogList m_sent;

 private:
  void NotifyEntry(CKorvMsgId& e, bool& varsEntered);
};

// Helpers shared by the units.
std::string FromChar22(const std::string& line);
std::string WithoutLast(const std::string& s);
int LeadingNumber(std::string_view s);
// ~KorvInstPath~ expanded, then mapped from a Windows-style path.
std::string InstPathExpand(const std::string& text, const std::string& install);
UseTriple ParseTriple(const std::string& text, UseTriple def);

}  // namespace korv::msgid
