// CKorvNotifyGroup: the base of the flat-style monitor groups (file,
// message and driver monitors). It holds a group's notification settings
// for every medium, the message variables of the notification in progress,
// and turns them into requests:
//
//   NotifyToTel, NotifyToBell, NotifyToMail, NotifyToAgent, NotifyToNet,
//   NotifyToFax     dialcmd requests queued under the tag "Dialcmd"
//   NotifyToMessanger  a netmsgcmd request queued under "Notify"
//   NotifyToPLamp   a patrol-lamp request through dialreqlib
//   NotifyToPwSource   outletcmd started (or dialcmd to a remote agent)
//   NotifyToCmd     the group's command list, on a thread of its own
//
// Every request is an argument vector: each option and each value is one
// element, so no number, address, file name or variable value can add or
// change an option. Files made for a request are new unique files (0600) in
// <install>/temp; files named in a request that carries "-d" belong to the
// request command once it is queued. Each operation answers non-zero when
// the request was handed over or started, 0 otherwise, after its log lines.
#pragma once

#include <array>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "korvhelpers/korvhelpers.h"
#include "korvhelpers/msgvar.h"

class TKorvNotifyCmn;

namespace korv::mon {

class CKorvNotifyGroup {
 public:
  CKorvNotifyGroup();
  virtual ~CKorvNotifyGroup();
  CKorvNotifyGroup(const CKorvNotifyGroup&) = delete;
  CKorvNotifyGroup& operator=(const CKorvNotifyGroup&) = delete;

  // Reads the group's notification block from its section.
  virtual void LoadNotify(const helpers::CKorvProfile& ini, const std::string& section) = 0;
  // One debug-log line; the base writes nothing.
  virtual void VLog(const char* format, va_list args) const;
  void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // The outcome of one command of the command list; the base does nothing.
  virtual void ReportCommandResult(bool success, const std::string& commandLine);

  int NotifyToTel();
  int NotifyToBell();
  int NotifyToMail(const std::string* attachment);
  int NotifyToAgent(const std::string& destination, const std::string* attachment);
  int NotifyToNet(const std::string* attachment, const std::string* multimedia);
  int NotifyToFax();
  int NotifyToPLamp();
  int NotifyToCmd();
  int NotifyToPwSource();
  int NotifyToMessanger();

  // Runs the command list with the given variables (on the command thread).
  int ExecuteCommandThread(const helpers::CKorvMsgVarArray& vars);
  // The argument vector of one command entry: field 0 the program (only
  // "~KorvInstPath~" is put in), field 1 split into words first, then each
  // word expanded, so no value can add a word. shown: the line for logs.
  std::vector<std::string> CommandArgv(const std::string& entry, const helpers::CKorvMsgVarArray& vars,
                                       std::string& shown) const;

  // The medium's name for the result line; after a message file that could
  // not be made, with that file's name.
  std::string MediumText(const std::string& medium) const;

  // The net's agent text (NetCatchFile) as the group chose it: it rides
  // with the net's mails as their attachment, so only a text the group
  // chose goes there; without one, desktopDefault (the kind's own agent
  // text, may be empty) is the desktop pop-up's message alone.
  void SetNetAgentFiles(const std::string& chosen, const std::string& desktopDefault);

  // <install>/temp
  std::string TempFolder() const;
  // <install>/program/<name>
  std::string ProgramFile(const std::string& name) const;

  // ---- settings (read by the derived group's LoadNotify) ----
  std::string m_strInstallPath;
  helpers::CKorvMsgVarArray m_vars;

  bool m_bUseTel = false;
  std::string m_strTelNo;
  int m_nTelMsgType = 0;  // 0 = message file; other values fail the request
  std::string m_strTelMsg;

  bool m_bUseBell = false;
  std::string m_strBellNo;
  std::string m_strBellCorp;
  int m_nBellMsgType = 0;  // 0 file, 1 literal text, 2 text with variables
  std::string m_strBellMsg;

  bool m_bUseMail = false;
  std::string m_strMailAddr;
  std::string m_strMailMsg;
  // Head lines written in front of the mail text (of the mail and of the
  // net's mail part): a subject for a text that has none of its own.
  std::vector<std::string> m_mailHead;

  bool m_bUseAgent = false;
  std::string m_strAgentAddr;
  std::string m_strAgentNo;
  std::string m_strAgentPass;  // clear text, decoded at load
  std::string m_strAgentMsg;

  bool m_bUseNet = false;
  std::string m_strNetId;
  std::string m_strNotifyId;
  int m_nNetTelType = 0;
  std::string m_strNetTelMsg;
  int m_nNetBellType = 0;
  std::string m_strNetBellMsg;
  std::string m_strNetMailMsg;
  std::string m_strNetAgentMsg;
  int m_nNetBoardType = 0;  // 0 text, 1 file
  std::string m_strNetBoardMsg;
  std::string m_strNetWebMsg;
  std::string m_strNetFdc;
  std::array<std::string, 8> m_strNetFr;
  std::string m_strNetFdp;
  std::string m_strNetFdw;
  std::string m_strNetFdt;

  bool m_bUseFax = false;
  std::string m_strFaxNo;
  std::string m_strFaxMsg;

  bool m_bUsePLamp = false;
  int m_nPLampOn = 1;
  bool m_bPLampAutoOff = false;
  int m_nPLampInterval = 60;
  std::string m_strRelayNo = "0";
  int m_nPLampComNo = 0;
  int m_nPLampChannel = 0;
  int m_nPLampCorp = 0;
  bool m_bPLampRemote = false;
  int m_nPLampType = 0;
  std::string m_strPLampAddr;
  std::string m_strPLampPass;  // as stored

  bool m_bUseCommand = false;
  int m_nExeMethod = 0;  // 1 = run here and wait; other = queue
  std::vector<std::string> m_commands;

  bool m_bUsePwSource = false;
  int m_nPwDevice = 1;
  int m_nPwAction = 0;
  int m_nPwInterval = 10;
  int m_nPwComNo = 0;
  int m_nPwChannel = 0;
  bool m_bPwRemote = false;
  int m_nPwType = 0;
  std::string m_strPwAddr;
  std::string m_strPwPass;  // clear text, decoded at load

  bool m_bUseMessenger = false;
  std::string m_strMessengerTo;
  std::string m_strMessengerFile;

  bool m_bNoLimitation = true;
  bool m_bVarFile = false;
  std::string m_strVarFile;
  bool m_bNotifyTime = false;
  std::string m_strNotifyTime;
  bool m_bJapanese = false;

  // The notification block's keys the group's section holds, read through
  // the block's table (a test's added key too); null before LoadNotify.
  const TKorvNotifyCmn* Block() const { return m_block.get(); }

 protected:
  // Reads the keys a flat group's section shares with the notification
  // block through the block's table, a test's added ones after them
  // (netBellMsgType: the kind's default of that key); the block read.
  const TKorvNotifyCmn& ReadSharedKeys(const helpers::CKorvProfile& ini, const std::string& section,
                                       int netBellMsgType);
  // The patrol lamp's settings of the block; the texts of the section's commands.
  void TakeLamp(const TKorvNotifyCmn& b);
  void TakeCommands(const helpers::CKorvProfile& ini, const std::string& section);

  std::shared_ptr<TKorvNotifyCmn> m_block;
  // The message file the last operation could not make (empty when none);
  // each operation clears it first.
  std::string m_strUnmadeFile;
  // Why dialcmd would refuse the last operation's request (empty when none).
  std::string m_strRefusal;
  // Requests dialcmd would refuse are not queued (m_strRefusal says why):
  // the command queue starts them later and their refusal would reach nobody.
  bool m_bCheckRequests = true;

  // The word of a power action for outletcmd ("on", "off", "TmrOff", "offon").
  static std::string PowerActionWord(int action);
  // The outletcmd argument vector (program path with "~KorvInstPath~").
  std::vector<std::string> PowerCommand() const;

 private:
  std::string Expand(const std::string& text) const;
  bool MakeVarCopy(const char* op, std::string& v);
  int Queue(const char* op, const char* word, const char* tag, const std::vector<std::string>& argv,
            const std::string& v);
  void LogFileException(const char* op, const helpers::CKorvFileException& e);
  int Unmade(const char* op, const helpers::CKorvFileException& e, const std::string& file, const std::string& v);
  void AddCommonTail(std::vector<std::string>& argv, const std::string& v, bool made) const;
  // A part that mails carry along as an attachment, rendered under its
  // template's own name (in a folder of its own below the temp folder).
  std::string RenderNamed(const std::string& sources) const;
  int StartProcess(const char* op, const char* word, const std::vector<std::string>& argv, const std::string* stdinText);
};

// CKorvNotifyGroup::CommandArgv for any group kind (the level-style groups
// too): the program with "~KorvInstPath~" put in, then field 1 split into
// words, each word expanded.
std::vector<std::string> CommandEntryArgv(const std::string& entry, const helpers::CKorvMsgVarArray& vars,
                                          const std::string& installPath, std::string& shown);

// Command threads still running (the process waits for them, bounded,
// before it frees the groups they use).
int RunningCommandThreads();
// Waits up to the time for the command threads; true when none is left.
bool WaitCommandThreads(std::chrono::milliseconds bound);

}  // namespace korv::mon
