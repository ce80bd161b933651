#include "korvmon/monitorgroup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "cablib.h"
#include "korv/path.h"
#include "korvhelpers/tempfile.h"
#include "korvmon/notifygroup.h"
#include "korvmon/reqqueue.h"

namespace korv::mon {

using helpers::CKorvFileException;
using helpers::CKorvProfile;

namespace {

constexpr const char* kMask = "********";

std::string Ext(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Reads the net message keys shared by the group level and the level items.
void ReadNetMessages(const CKorvProfile& ini, const std::string& section, const std::string& prefix,
                     LevelNetSettings& n, CMonitorGroup& g, const CustomFileKeys& custom, bool attachNeedsFlag) {
  auto key = [&](const char* suffix) { return prefix + suffix; };
  n.NetTelMsg = ini.GetString(section, key("NetTelMsg"), "");
  if (n.NetTelMsg.empty()) n.NetTelMsg = g.CustomFile(custom.tel);
  n.NetBellMsgType = ini.GetInt(section, key("NetBellMsgType"), 2);
  n.NetBellMsg = ini.GetString(section, key("NetBellMsg"), "");
  n.NetMessage = ini.GetString(section, key("NetMessage"), "");
  if (n.NetMessage.empty()) n.NetMessage = g.CustomFile(custom.msg);
  n.NetMailAttach = ini.GetBool(section, key("NetMailAttach"), 0);
  if (n.NetMailAttach || !attachNeedsFlag) {
    n.NetMailAttachFile = ini.GetString(section, key("NetMailAttachFile"), "");
    n.NetMailCompressAttachFile = ini.GetBool(section, key("NetMailCompressAttachFile"), 0);
  }
  n.NetDtopWavFile = ini.GetString(section, key("NetDtopWavFile"), "");
  n.NetDtopReadMessage = ini.GetString(section, key("NetDtopReadMessage"), "");
  if (n.NetDtopReadMessage.empty()) n.NetDtopReadMessage = g.CustomFile(custom.speech);
  for (int i = 0; i < 8; ++i) {
    const std::string v = ini.GetString(section, key(("NetDtopFrame_" + std::to_string(i)).c_str()), "");
    n.NetDtopFrame[i] = v.empty() ? std::string() : FrameFile(v);
  }
  n.NetBoardMsgType = ini.GetInt(section, key("NetBoardMsgType"), 0);
  n.NetBoardMsg = ini.GetString(section, key("NetBoardMsg"), "");
  if (n.NetBoardMsg.empty()) {
    n.NetBoardMsgType = 1;
    n.NetBoardMsg = g.CustomFile(custom.board);
  }
  n.NetFaxMsg = ini.GetString(section, key("NetFaxMsg"), "");
  if (n.NetFaxMsg.empty()) n.NetFaxMsg = g.CustomFile(custom.fax);
}

}  // namespace

std::string FrameFile(const std::string& value) {
  helpers::CKorvTokenArray t(value, ',');
  const std::string flag = t.At(0);
  if (flag.empty() || !helpers::IsDigitString(flag) || std::atoi(flag.c_str()) == 0) return {};
  return t.At(1);
}

CMonitorGroup::CMonitorGroup() = default;
CMonitorGroup::~CMonitorGroup() = default;

void CMonitorGroup::LogPrintf(const char*, va_list) {}

void CMonitorGroup::Log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  LogPrintf(format, ap);
  va_end(ap);
}

void CMonitorGroup::LogCommandResult(bool, const std::string&) {}

void CMonitorGroup::CopyNotifySettings(const CMonitorGroup& f) {
  m_strInstallPath = f.m_strInstallPath;
  m_strKind = f.m_strKind;
  UseMail = f.UseMail;
  m_mailAddrs = f.m_mailAddrs;
  m_mailMsgs = f.m_mailMsgs;
  m_bMailAttach = f.m_bMailAttach;
  m_strMailAttachFile = f.m_strMailAttachFile;
  UseNet = f.UseNet;
  m_net = f.m_net;
  NetSenderAddr = f.NetSenderAddr;
  NetSenderPort = f.NetSenderPort;
  UsePLamp = f.UsePLamp;
  m_lamp = f.m_lamp;
  PLampComNo = f.PLampComNo;
  PLampChannelNo = f.PLampChannelNo;
  PLampRelayCorp = f.PLampRelayCorp;
  PLampRemote = f.PLampRemote;
  PLampType = f.PLampType;
  PLampAddr = f.PLampAddr;
  PLampPass = f.PLampPass;
  PLampConverterCorp = f.PLampConverterCorp;
  UseCommand = f.UseCommand;
  m_commands = f.m_commands;
  UseMessenger = f.UseMessenger;
  MessengerTo = f.MessengerTo;
  m_strMessengerMsg = f.m_strMessengerMsg;
  m_bNoLimitation = f.m_bNoLimitation;
  m_bJapanese = f.m_bJapanese;
  m_defNet = f.m_defNet;
  m_defLamp = f.m_defLamp;
  m_defCommands = f.m_defCommands;
}

std::string CMonitorGroup::TempFolder() const { return path::Join(m_strInstallPath, "temp"); }

std::string CMonitorGroup::ProgramFile(const std::string& name) const {
  return path::Join(m_strInstallPath, "program/" + name);
}

std::string CMonitorGroup::MediumText(const std::string& medium) const {
  std::string text = medium;
  if (!m_strTargetNote.empty()) text += "(" + m_strTargetNote + ")";
  if (!m_strRefusal.empty()) text += "(dialcmdが受け付けません: " + m_strRefusal + ")";
  return text;
}

std::string CMonitorGroup::Expand(const std::string& text) const { return helpers::ExpandVariables(m_vars, text); }

std::string CMonitorGroup::Build(const std::string& source) {
  return helpers::WriteLinesToNewFile(m_vars, source, TempFolder(), nullptr, {}, {}, m_strKind);
}

// A copy for one request under the file's own name, which a mail gives the
// attachment.
std::string CMonitorGroup::Copy(const std::string& source) {
  const std::string copy = dialcmdline::CopyForRequest(source, TempFolder());
  if (copy.empty()) throw CKorvFileException(CKorvFileException::generic, errno, source);
  return copy;
}

void CMonitorGroup::LogFileException(const char* op, const CKorvFileException& e) {
  Log("[%s] CFileException!! m_cause=%d m_lOsError=%d m_strFileName=[%s]", op, e.m_cause, e.m_lOsError,
      e.m_strFileName.c_str());
}

std::string CMonitorGroup::CustomFile(const std::string& key) {
  if (key.empty()) return {};
  try {
    return helpers::GetCustomFile(key);
  } catch (const helpers::CKorvRegException& e) {
    Log("GetCustomFile() error. Key=[%s] Code=%ld", key.c_str(), e.m_lRegError);
    return {};
  }
}

int CMonitorGroup::Queue(const char* op, const char* word, const char* tag, const std::vector<std::string>& argvIn) {
  std::vector<std::string> argv = argvIn;
  // A target this product model refuses is taken out: the request goes from
  // here, and the medium's line says so.
  const auto to = std::find(argv.begin(), argv.end(), "-to");
  const std::string target = to != argv.end() && to + 1 != argv.end() ? *(to + 1) : std::string();
  if (std::string reason; m_bCheckRequests && DropRefusedTarget(argv, &reason)) {
    Log("[%s] %s Target Not Used. %s", op, word, reason.c_str());
    const std::string note = "発信依頼先[" + target + "]は使えないため、この機器で依頼します: " + reason;
    if (m_strTargetNote.find(note) == std::string::npos) m_strTargetNote += (m_strTargetNote.empty() ? "" : "、") + note;
  }
  const std::string shown = DisplayCommand(argv);
  // A request dialcmd would refuse is never queued, nor reported as sent.
  if (const std::string why = m_bCheckRequests ? RequestRefusal(argv) : std::string(); !why.empty()) {
    Log("[%s] %s Refuses The Request. %s Cmd[%s]", op, word, why.c_str(), shown.c_str());
    if (m_strRefusal.find(why) == std::string::npos) m_strRefusal += (m_strRefusal.empty() ? "" : "、") + why;
    RemoveRequestFiles(argv, TempFolder());
    return 0;
  }
  if (QueueCommand(tag, argv, 0)) {
    Log("[%s] %s Entry Success. Cmd[%s]", op, word, shown.c_str());
    return 1;
  }
  Log("[%s] %s Entry Error. Code[%d] Cmd[%s]", op, word, errno, shown.c_str());
  return 0;
}

int CMonitorGroup::NotifyExToMail() {
  static const char* op = "NotifyExToMail";
  m_strRefusal.clear();
  m_strTargetNote.clear();
  int result = 0;
  std::string attach;
  for (size_t i = 0; i < m_mailAddrs.size(); ++i) {
    const std::string n = Expand(i < m_mailMsgs.size() ? m_mailMsgs[i] : std::string());
    if (n.empty()) {
      // No message file (not set, and no standard file installed): a mail
      // request without its text would be taken and lost.
      Log("[%s] dialcmd Entry Error. No message file for [%s]. Not notified.", op, m_mailAddrs[i].c_str());
      result = 0;
      continue;
    }
    std::string f;
    try {
      f = Build(n);
    } catch (const CKorvFileException& e) {
      // dialcmd takes the files of the temp folder only: the template
      // itself would be refused and the notice lost.
      LogFileException(op, e);
      Log("[%s] Message file [%s] not made. Not notified.", op, n.c_str());
      result = 0;
      continue;
    }
    // Each request its own copy of the attachment; one that cannot be made
    // is logged and the mail goes without it.
    attach.clear();
    if (m_bMailAttach) {
      try {
        attach = Copy(m_strMailAttachFile);
      } catch (const CKorvFileException& e) {
        LogFileException(op, e);
        Log("[%s] -fa option is not specified.", op);
      }
    }
    std::vector<std::string> argv = {ProgramFile("dialcmd")};
    if (m_bNoLimitation) argv.push_back("+nolimitation");
    argv.insert(argv.end(), {"-e", m_mailAddrs[i], "-fm", f});
    if (!attach.empty()) argv.insert(argv.end(), {"-fa", attach});
    argv.push_back("-d");
    result = Queue(op, "dialcmd", "Dialcmd", argv);
  }
  // One refused request fails the medium: it is never reported as sent.
  return m_strRefusal.empty() ? result : 0;
}

int CMonitorGroup::CompressFile(const std::string& attachment, std::string& cabinet) {
  static const char* op = "CompressFile";
  // The cabinet is named after the file it packs, which a mail gives the
  // attachment, in a folder of its own.
  std::string dir = path::Join(TempFolder(), "DCPXXXXXX");
  if (!::mkdtemp(dir.data())) {
    Log("[%s] Korv_Compress_CabFile() error.(%d) CAB[%s] LIST[%s]", op, errno, dir.c_str(), "");
    cabinet.clear();
    return 0;
  }
  const std::string stem = std::filesystem::path(path::MapWindowsPath(attachment)).stem().string();
  cabinet = path::Join(dir, (stem.empty() ? m_strKind : stem) + ".cab");
  std::string list;
  auto drop = [&] {
    ::unlink(cabinet.c_str());
    ::rmdir(dir.c_str());
    cabinet.clear();
  };
  try {
    list = helpers::CreateUniqueTempFile(TempFolder(), {}, ".lst", m_strKind);
    helpers::WritePathList(list, {attachment});
  } catch (const CKorvFileException& e) {
    LogFileException(op, e);
    if (!list.empty()) ::unlink(list.c_str());
    drop();
    return 0;
  }
  int result = 1;
  if (CAB_Compress(cabinet.c_str(), cabinet.c_str(), list.c_str(), 0) == 0) {
    Log("[%s] Korv_Compress_CabFile() error.(%d) CAB[%s] LIST[%s]", op, errno, cabinet.c_str(), list.c_str());
    drop();
    result = 0;
  }
  ::unlink(list.c_str());
  return result;
}

int CMonitorGroup::NotifyToNet() {
  static const char* op = "NotifyToNet";
  m_strRefusal.clear();
  m_strTargetNote.clear();
  const LevelNetSettings& n = m_net;
  Log("[%s] Send Net. NotifyID[%s], UserInfo[%d-%s], To[%s], Port[%s], Confirm[%d]", op, n.NetNotifyID.c_str(),
      n.NetUserInfoType, n.NetUserInfo.c_str(), NetSenderAddr.c_str(), NetSenderPort.c_str(), n.NetConfirm ? 1 : 0);
  Log("[%s] UseNetSetting[%d]", op, n.UseNetSetting ? 1 : 0);
  if (!n.UseNetSetting) {
    Log("[%s] Tel[%s], Bell[%d-%s], Msg=[%s]", op, n.NetTelMsg.c_str(), n.NetBellMsgType, n.NetBellMsg.c_str(),
        n.NetMessage.c_str());
    Log("[%s] Board[%d-%s], Fax=[%s]", op, n.NetBoardMsgType, n.NetBoardMsg.c_str(), n.NetFaxMsg.c_str());
    Log("[%s] MailAttach[%d]", op, n.NetMailAttach ? 1 : 0);
    if (n.NetMailAttach)
      Log("[%s] Compress[%d], AttachFile[%s]", op, n.NetMailCompressAttachFile ? 1 : 0, n.NetMailAttachFile.c_str());
    Log("[%s] DTPSoundFile[%s], DTPTalkFile[%s]", op, n.NetDtopWavFile.c_str(), n.NetDtopReadMessage.c_str());
    for (int i = 0; i < 8; ++i) Log("[%s] Frame[%d][%s]", op, i, n.NetDtopFrame[i].c_str());
  }
  int result = 0;
  for (const std::string& netId : n.NetIDs) {
    Log("[%s] NetID[%s]", op, netId.c_str());
    bool made = false;
    std::vector<std::string> argv = {ProgramFile("dialcmd")};
    if (m_bNoLimitation) argv.push_back("+nolimitation");
    // One file option; a file error leaves the option out, the rest goes.
    auto file = [&](const char* option, auto make) -> bool {
      try {
        argv.push_back(option);
        argv.push_back(make());
        made = true;
        return true;
      } catch (const CKorvFileException& e) {
        argv.pop_back();
        LogFileException(op, e);
        Log("[%s] %s option is not specified.", op, option);
        return false;
      }
    };
    auto buildOrCopy = [&](const std::string& f, const char* buildExt) {
      return Ext(f) == buildExt ? Build(f) : Copy(f);
    };
    if (!n.UseNetSetting) {
      if (!n.NetTelMsg.empty()) file("-fv", [&] { return buildOrCopy(Expand(n.NetTelMsg), ".tp"); });
      if (!n.NetBellMsg.empty()) {
        switch (n.NetBellMsgType) {
          case 0: file("-fb", [&] { return buildOrCopy(Expand(n.NetBellMsg), ".txt"); }); break;
          case 1: argv.insert(argv.end(), {"-m", n.NetBellMsg, "-w"}); break;
          case 2: argv.insert(argv.end(), {"-m", Expand(n.NetBellMsg)}); break;
          default: Log("[%s] Invalid Bell Msg Type[%d]", op, n.NetBellMsgType); break;
        }
      } else if (n.NetBellMsgType < 0 || n.NetBellMsgType > 2) {
        Log("[%s] Invalid Bell Msg Type[%d]", op, n.NetBellMsgType);
      }
      if (!n.NetMessage.empty()) {
        try {
          const std::string m = Build(Expand(n.NetMessage));
          made = true;
          for (const char* o : {"-fm", "-fc", "-fw", "-fdp"}) argv.insert(argv.end(), {o, m});
        } catch (const CKorvFileException& e) {
          LogFileException(op, e);
          Log("[%s] -fm, -fc, -fw, -fdp option is not specified.", op);
        }
        if (n.NetMailAttach) {
          if (n.NetMailCompressAttachFile) {
            std::string cab;
            if (CompressFile(n.NetMailAttachFile, cab)) {
              argv.insert(argv.end(), {"-fa", cab});
              made = true;
            } else {
              Log("[%s] CompressFile(%s) error.", op, n.NetMailAttachFile.c_str());
              Log("[%s] -fa option is not specified.", op);
            }
          } else {
            file("-fa", [&] { return Copy(n.NetMailAttachFile); });
          }
        }
      }
      if (!n.NetBoardMsg.empty()) {
        switch (n.NetBoardMsgType) {
          case 0: argv.insert(argv.end(), {"-s1", Expand(n.NetBoardMsg)}); break;
          case 1: file("-fs1", [&] { return buildOrCopy(Expand(n.NetBoardMsg), ".txt"); }); break;
          default: Log("[%s] Invalid Board Msg Type[%d]", op, n.NetBoardMsgType); break;
        }
      }
      if (!n.NetFaxMsg.empty()) file("-ff", [&] { return Build(Expand(n.NetFaxMsg)); });
      if (!n.NetDtopReadMessage.empty()) file("-fdt", [&] { return Build(Expand(n.NetDtopReadMessage)); });
      if (!n.NetDtopWavFile.empty()) file("-fdw", [&] { return Copy(Expand(n.NetDtopWavFile)); });
      for (int i = 0; i < 8; ++i) {
        if (n.NetDtopFrame[i].empty()) continue;
        const std::string option = "-fr" + std::to_string(i + 1);
        file(option.c_str(), [&] { return Copy(Expand(n.NetDtopFrame[i])); });
      }
    }
    if (!n.NetUserInfo.empty()) {
      const std::string u = Expand(n.NetUserInfo);
      if (n.NetUserInfoType == 1)
        file("-uf", [&] { return Build(u); });
      else
        argv.insert(argv.end(), {"-u", u});
    }
    if (!n.NetNotifyID.empty()) argv.insert(argv.end(), {"-id", n.NetNotifyID});
    if (made) argv.push_back("-d");
    if (!NetSenderAddr.empty())
      argv.insert(argv.end(), {"-to", NetSenderPort.empty() ? NetSenderAddr : NetSenderAddr + ":" + NetSenderPort});
    if (!n.NetConfirm) argv.push_back("-k");
    if (m_bJapanese) argv.insert(argv.end(), {"-sl", "ja"});
    argv.insert(argv.end(), {"-ni", netId});
    result = Queue(op, "dialcmd", "Dialcmd", argv);
  }
  // One refused request fails the medium: it is never reported as sent.
  return m_strRefusal.empty() ? result : 0;
}

int CMonitorGroup::NotifyToPLamp() {
  static const char* op = "NotifyToPLamp";
  m_strRefusal.clear();
  m_strTargetNote.clear();
  Log("[%s] Send PLamp. SW[%d], AutoOff[%d - %d], Relay[%s], Com[%d], Channel[%d], Corp[%d], Remote[%d], "
      "Addr[%d - %s]. Pass[%s] ConvType[%d]",
      op, m_lamp.PLampOn, m_lamp.PLampAutoOff ? 1 : 0, m_lamp.PLampInterval, m_lamp.RelayNo.c_str(), PLampComNo,
      PLampChannelNo, PLampRelayCorp, PLampRemote ? 1 : 0, PLampType, PLampAddr.c_str(), kMask, PLampConverterCorp);
  LampRequest lamp;
  lamp.switchPattern = m_lamp.PLampOn;
  lamp.autoOff = m_lamp.PLampAutoOff;
  lamp.autoOffInterval = m_lamp.PLampInterval;
  lamp.relayNo = m_lamp.RelayNo;
  lamp.comNo = PLampComNo;
  lamp.remote = PLampRemote;
  lamp.addressType = PLampType;
  lamp.address = PLampAddr;
  lamp.password = PLampPass;
  lamp.channelNo = PLampChannelNo;
  lamp.relayMaker = PLampRelayCorp;
  const int r = DialToPLampV2(lamp, PLampConverterCorp);
  if (r)
    Log("[%s] KORDialToPLampV2 Success.", op);
  else
    Log("[%s] KORDialToPLampV2 Error. Code[%d]", op, static_cast<int>(LampRequestError()));
  return r;
}

int CMonitorGroup::ToCmd() {
  static const char* op = "ToCmd";
  for (const std::string& entry : m_commands) {
    std::string shown;
    std::vector<std::string> argv = CommandEntryArgv(entry, m_vars, m_strInstallPath, shown);
    if (argv[0].empty()) {
      // An empty entry names no program: nothing to queue.
      Log("[%s] Cmd Entry Error. Code[%d], Cmd[%s]", op, ENOENT, shown.c_str());
      LogCommandResult(false, shown);
      continue;
    }
    dialcmdline::Copies copies;
    std::string why;
    if (!MakeRequestCopies(argv, m_strInstallPath, copies, why)) {
      Log("[%s] Request Files Not Copied. %s Cmd[%s]", op, why.c_str(), shown.c_str());
      LogCommandResult(false, shown);
      continue;
    }
    // Queued, the request is started later: dialcmd's refusal would reach nobody.
    if (const std::string refused = m_bCheckRequests ? RequestRefusal(argv) : std::string(); !refused.empty()) {
      Log("[%s] dialcmd Refuses The Request. %s Cmd[%s]", op, refused.c_str(), shown.c_str());
      dialcmdline::RemoveCopies(copies);
      LogCommandResult(false, shown + "(dialcmdが受け付けません: " + refused + ")");
      continue;
    }
    const char* where = "";
    if (QueueGroupCommand(argv, &where)) {
      Log("[%s] Cmd Entry(%s). Cmd[%s]", op, where, shown.c_str());
      LogCommandResult(true, shown);
    } else {
      Log("[%s] Cmd Entry Error. Code[%d], Cmd[%s]", op, errno, shown.c_str());
      dialcmdline::RemoveCopies(copies);
      LogCommandResult(false, shown);
    }
  }
  return 1;
}

int CMonitorGroup::NotifyToMessanger() {
  static const char* op = "NotifyToMessanger";
  m_strRefusal.clear();
  m_strTargetNote.clear();
  Log("[%s] Send Messagenger. To[%s], Msg[%s]", op, MessengerTo.c_str(), m_strMessengerMsg.c_str());
  std::string f = m_strMessengerMsg;
  bool made = false;
  try {
    f = Build(m_strMessengerMsg);
    made = true;
  } catch (const CKorvFileException& e) {
    LogFileException(op, e);
  }
  std::vector<std::string> argv = {ProgramFile("netmsgcmd")};
  if (!MessengerTo.empty()) argv.insert(argv.end(), {"-to", MessengerTo});
  argv.insert(argv.end(), {"-f", f});
  if (made) argv.push_back("-d");
  return Queue(op, "netmsgcmd", "Notify", argv);
}

void CMonitorGroup::ReadGroupMedia(const CKorvProfile& ini, const std::string& section, const CustomFileKeys& custom) {
  m_strInstallPath = helpers::GetInstallPath();
  const std::string defMail = CustomFile(custom.msg);
  UseMail = ini.GetBool(section, "UseMail", 0);
  if (UseMail) {
    const int count = ini.GetInt(section, "MailCount", 0);
    for (int i = 0; i < count; ++i) {
      helpers::CKorvTokenArray t(ini.GetString(section, "MailEntry" + std::to_string(i), ""), ',');
      if (t.empty()) continue;
      m_mailAddrs.push_back(t.At(0));
      // "address," (the settings programs' form of no own message) takes the standard file.
      m_mailMsgs.push_back(t.size() >= 2 && !t.At(1).empty() ? t.At(1) : defMail);
    }
  }
  UseNet = ini.GetBool(section, "UseNet", 0);
  if (UseNet) {
    const int count = ini.GetInt(section, "NetIDCount", 0);
    for (int i = 0; i < count; ++i) {
      std::string id = ini.GetString(section, "NetIDEntry" + std::to_string(i), "");
      if (!id.empty()) m_net.NetIDs.push_back(std::move(id));
    }
    m_net.NetNotifyID = ini.GetString(section, "NetNotifyID", "");
    NetSenderAddr = ini.GetString(section, "NetSenderAddr", "");
    if (!NetSenderAddr.empty()) NetSenderPort = ini.GetString(section, "NetSenderPort", "");
    m_net.NetUserInfoType = ini.GetInt(section, "NetUserInfoType", 0);
    m_net.NetUserInfo = ini.GetString(section, "NetUserInfo", "");
    m_net.NetConfirm = ini.GetBool(section, "NetConfirm", 0);
    m_net.UseNetSetting = ini.GetBool(section, "UseNetSetting", 0);
    if (!m_net.UseNetSetting) ReadNetMessages(ini, section, "", m_net, *this, custom, true);
  }
  UsePLamp = ini.GetBool(section, "UsePLamp", 0);
  if (UsePLamp) {
    m_lamp.PLampOn = ini.GetInt(section, "PLampOn", 1);
    m_lamp.PLampAutoOff = ini.GetBool(section, "PLampAutoOff", 0);
    if (m_lamp.PLampAutoOff) m_lamp.PLampInterval = ini.GetInt(section, "PLampInterval", 60);
    m_lamp.RelayNo = ini.GetString(section, "RelayNo", "0");
    PLampComNo = ini.GetInt(section, "PLampComNo", 0);
    PLampChannelNo = ini.GetInt(section, "PLampChannelNo", 0);
    PLampRelayCorp = ini.GetInt(section, "PLampRelayCorp", 0);
    PLampRemote = ini.GetBool(section, "PLampRemote", 0);
    if (PLampRemote) {
      PLampType = ini.GetInt(section, "PLampType", 0);
      const std::string addr = ini.GetString(section, "PLampAddr", "");
      const std::string port = ini.GetString(section, "PLampPortNo", "");
      PLampAddr = port.empty() ? addr : addr + ":" + port;
      PLampPass = ini.GetString(section, "PLampPass", "");
      PLampConverterCorp = ini.GetInt(section, "PLampConverterCorp", 1);
    }
  }
  UseCommand = ini.GetBool(section, "UseCommand", 0);
  if (UseCommand) {
    const int count = ini.GetInt(section, "ExeCommandCount", 0);
    for (int i = 0; i < count; ++i) {
      std::string c = ini.GetString(section, "ExeCommand" + std::to_string(i), "");
      if (!c.empty()) m_commands.push_back(std::move(c));
    }
  }
  UseMessenger = ini.GetBool(section, "UseMessenger", 0);
  if (UseMessenger) {
    MessengerTo = ini.GetString(section, "MessengerTo", "");
    m_strMessengerMsg = CustomFile(custom.messenger);
  }
  m_defNet = m_net;
  m_defLamp = m_lamp;
  m_defCommands = m_commands;
}

CKorvLevelNotifySetting::CKorvLevelNotifySetting(int level, bool reach)
    : m_nLevel(level), m_bReach(reach), NotifyCmd(reach), NotifyMail(reach), NotifyMsg(reach) {}

std::string CKorvLevelNotifySetting::Prefix() const {
  return (m_bReach ? "Reach" : "Return") + std::to_string(m_nLevel) + "_";
}

void CKorvLevelNotifySetting::Read(const CKorvProfile& ini, const std::string& section, CMonitorGroup& group,
                                   const CustomFileKeys& custom, bool notifyMailAll, bool notifyMsgAll) {
  const std::string p = Prefix();
  auto key = [&](const char* suffix) { return p + suffix; };
  NotifyNet = ini.GetBool(section, key("NotifyNet"), 1);
  UseNetBase = ini.GetBool(section, key("UseNetBase"), 1);
  const int ids = ini.GetInt(section, key("NetIDCount"), 0);
  for (int i = 0; i < ids; ++i) net.NetIDs.push_back(ini.GetString(section, p + "NetIDEntry" + std::to_string(i), ""));
  net.NetNotifyID = ini.GetString(section, key("NetNotifyID"), "");
  net.NetUserInfoType = ini.GetInt(section, key("NetUserInfoType"), 0);
  net.NetUserInfo = ini.GetString(section, key("NetUserInfo"), "");
  net.NetConfirm = ini.GetBool(section, key("NetConfirm"), 0);
  net.UseNetSetting = ini.GetBool(section, key("UseNetSetting"), 0);
  ReadNetMessages(ini, section, p, net, group, custom, false);
  NotifyPLamp = ini.GetBool(section, key("NotifyPLamp"), 1);
  UsePLampBase = ini.GetBool(section, key("UsePLampBase"), 1);
  lamp.PLampOn = ini.GetInt(section, key("PLampOn"), 1);
  lamp.PLampAutoOff = ini.GetBool(section, key("PLampAutoOff"), 0);
  lamp.PLampInterval = ini.GetInt(section, key("PLampInterval"), 60);
  lamp.RelayNo = ini.GetString(section, key("RelayNo"), "0");
  NotifyCmd = ini.GetBool(section, key("NotifyCmd"), m_bReach ? 1 : 0);
  UseCmdBase = ini.GetBool(section, key("UseCmdBase"), 1);
  const int cmds = ini.GetInt(section, key("ExeCommandCount"), 0);
  for (int i = 0; i < cmds; ++i) commands.push_back(ini.GetString(section, p + "ExeCommand" + std::to_string(i), ""));
  NotifyMail = notifyMailAll || ini.GetBool(section, key("NotifyMail"), m_bReach ? 1 : 0);
  NotifyMsg = notifyMsgAll || ini.GetBool(section, key("NotifyMsg"), m_bReach ? 1 : 0);
}

}  // namespace korv::mon
