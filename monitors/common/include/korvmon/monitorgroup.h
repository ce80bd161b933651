// CMonitorGroup: the base of the level-style monitor groups (disk, trap,
// service and other monitors that notify a level reached or left). It holds
// the group's media settings (net, mail, patrol lamp, commands, network
// message) and turns them into requests:
//
//   NotifyExToMail     one dialcmd request per mail address ("Dialcmd")
//   NotifyToNet        one dialcmd request per net ID ("Dialcmd")
//   NotifyToPLamp      dialreqlib entry 13 (with the converter type)
//   ToCmd              each command to the desktop, else to the service
//   NotifyToMessanger  a netmsgcmd request ("Notify")
//
// Every request is an argument vector, each option and value one element.
// Message files are rendered into new unique files of <install>/temp (the
// group's kind code as prefix) that the request command deletes ("-d").
//
// CKorvLevelNotifySetting is one level change's own choice of media and
// overrides (keys "Reach<n>_..." and "Return<n>_..."), falling back to the
// group's settings kept in the default copy.
#pragma once

#include <array>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "korvhelpers/korvhelpers.h"
#include "korvhelpers/msgvar.h"

class TKorvNotifyCmn;

namespace korv::mon {

// The net settings a level item can override.
struct LevelNetSettings {
  std::vector<std::string> NetIDs;
  std::string NetNotifyID;
  int NetUserInfoType = 0;
  std::string NetUserInfo;
  bool NetConfirm = false;
  bool UseNetSetting = false;
  std::string NetTelMsg;
  int NetBellMsgType = 0;
  std::string NetBellMsg;
  std::string NetMessage;
  int NetBoardMsgType = 0;
  std::string NetBoardMsg;
  std::string NetFaxMsg;
  std::array<std::string, 8> NetDtopFrame;
  std::string NetDtopWavFile;
  std::string NetDtopReadMessage;
  bool NetMailAttach = false;
  bool NetMailCompressAttachFile = false;
  std::string NetMailAttachFile;
};

// The patrol-lamp settings a level item can override.
struct LevelLampSettings {
  int PLampOn = 1;
  bool PLampAutoOff = false;
  int PLampInterval = 60;
  std::string RelayNo = "0";
};

// The custom message files (GetCustomFile keys) of a monitor kind.
struct CustomFileKeys {
  std::string tel, msg, speech, board, fax, messenger;
};

// A frame value "<flag>,<file>": the file when the flag is a number other
// than 0, else empty.
std::string FrameFile(const std::string& value);

class CMonitorGroup {
 public:
  CMonitorGroup();
  virtual ~CMonitorGroup();
  CMonitorGroup(const CMonitorGroup&) = delete;
  CMonitorGroup& operator=(const CMonitorGroup&) = delete;

  virtual void ReadNotifySettings(const helpers::CKorvProfile& ini) = 0;
  // One debug-log line; the base writes nothing.
  virtual void LogPrintf(const char* format, va_list args);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The operation-log message of one command; the base writes nothing.
  virtual void LogCommandResult(bool success, const std::string& command);

  int NotifyExToMail();
  int NotifyToNet();
  // Packs attachment into a new cabinet (out: its path). 1 when packed.
  int CompressFile(const std::string& attachment, std::string& cabinet);
  int NotifyToPLamp();
  int ToCmd();
  int NotifyToMessanger();

  // The custom file of a key, empty (and a debug line) when it is unknown.
  std::string CustomFile(const std::string& key);
  // Reads the group-level media keys of a section (mail, net, lamp,
  // commands, messenger) with the kind's custom files, then takes the
  // default copy.
  void ReadGroupMedia(const helpers::CKorvProfile& ini, const std::string& section, const CustomFileKeys& custom);

  // Takes over every notification setting of another group (not its
  // variables): a worker's own copy of a group's media.
  void CopyNotifySettings(const CMonitorGroup& from);

  std::string TempFolder() const;
  std::string ProgramFile(const std::string& name) const;

  // The medium's name for the result line; after a request of the last
  // operation that dialcmd would refuse, with dialcmd's reason, and after a
  // target the product model refuses (the request went from here), with it.
  std::string MediumText(const std::string& medium) const;

  // ---- settings ----
  std::string m_strInstallPath;
  helpers::CKorvMsgVarArray m_vars;
  std::string m_strKind;  // prefix of the temporary files

  bool UseMail = false;
  std::vector<std::string> m_mailAddrs;
  std::vector<std::string> m_mailMsgs;
  bool m_bMailAttach = false;
  std::string m_strMailAttachFile;

  bool UseNet = false;
  LevelNetSettings m_net;
  std::string NetSenderAddr;
  std::string NetSenderPort;

  bool UsePLamp = false;
  LevelLampSettings m_lamp;
  int PLampComNo = 0;
  int PLampChannelNo = 0;
  int PLampRelayCorp = 0;
  bool PLampRemote = false;
  int PLampType = 0;
  std::string PLampAddr;
  std::string PLampPass;  // as stored (enciphered)
  int PLampConverterCorp = 0;

  bool UseCommand = false;
  std::vector<std::string> m_commands;

  bool UseMessenger = false;
  std::string MessengerTo;
  std::string m_strMessengerMsg;

  bool m_bNoLimitation = true;
  bool m_bJapanese = false;
  // Requests dialcmd would refuse are not queued: the command queue starts
  // them later and their refusal would reach nobody. The medium fails and
  // MediumText names dialcmd's reason.
  bool m_bCheckRequests = true;

  // The notification block the group-level media were taken from, read
  // through the block's table (every key it holds, a test's added one too).
  const TKorvNotifyCmn* Block() const { return m_block.get(); }

  // The group-level values a level falls back to.
  LevelNetSettings m_defNet;
  LevelLampSettings m_defLamp;
  std::vector<std::string> m_defCommands;

 protected:
  // Why dialcmd would refuse requests of the last operation (empty when
  // none); each operation clears it first.
  std::string m_strRefusal;
  // The targets of the last operation taken out of its requests, and why.
  std::string m_strTargetNote;

 private:
  std::shared_ptr<const TKorvNotifyCmn> m_block;
  std::string Expand(const std::string& text) const;
  std::string Build(const std::string& source);
  std::string Copy(const std::string& source);
  void LogFileException(const char* op, const helpers::CKorvFileException& e);
  int Queue(const char* op, const char* word, const char* tag, const std::vector<std::string>& argv);
};

// One level change's settings (reach or return of level 0 to 3).
class CKorvLevelNotifySetting {
 public:
  CKorvLevelNotifySetting(int level, bool reach);

  // Reads the item's keys "<Reach|Return><level>_<suffix>" of the section.
  // notifyMailAll / notifyMsgAll force the mail and messenger switches.
  void Read(const helpers::CKorvProfile& ini, const std::string& section, CMonitorGroup& group,
            const CustomFileKeys& custom, bool notifyMailAll, bool notifyMsgAll);
  std::string Prefix() const;

  int m_nLevel;
  bool m_bReach;
  bool NotifyNet = true;
  bool UseNetBase = true;
  LevelNetSettings net;
  bool NotifyPLamp = true;
  bool UsePLampBase = true;
  LevelLampSettings lamp;
  bool NotifyCmd;
  bool UseCmdBase = true;
  std::vector<std::string> commands;
  bool NotifyMail;
  bool NotifyMsg;
};

}  // namespace korv::mon
