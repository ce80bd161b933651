#include "korvmon/notifygroup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "korv/path.h"
#include "korv/process.h"
#include "korvhelpers/tempfile.h"
#include "korvmon/notifykeys.h"
#include "korvmon/reqqueue.h"

namespace korv::mon {

using helpers::CKorvFileException;
using helpers::CKorvMsgVar;
using helpers::CKorvMsgVarArray;

namespace {

constexpr const char* kMask = "********";

std::string Ext(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

void RemoveFile(const std::string& p) {
  if (!p.empty()) ::unlink(p.c_str());
}

}  // namespace

CKorvNotifyGroup::CKorvNotifyGroup() = default;
CKorvNotifyGroup::~CKorvNotifyGroup() = default;

const TKorvNotifyCmn& CKorvNotifyGroup::ReadSharedKeys(const helpers::CKorvProfile& ini, const std::string& section,
                                                       int netBellMsgType) {
  using C = TKorvNotifyCmn;
  const auto& keys = KorvNotifyKeys();
  m_block = KorvMonitorBlock();
  m_block->NetBellMsgType = netBellMsgType;
  CKorvProfileKeys in(ini, section);
  for (const std::string& failed :
       KorvReadNotifyKeys(in, *m_block,
                          {&keys.Of(&C::UseMail), &KorvNotifyListKey(TKorvNotifyList::Mails), &keys.Of(&C::UseNet),
                           &keys.Of(&C::NetNotifyID), &keys.Of(&C::NetTelMsg), &keys.Of(&C::NetBellMsgType),
                           &keys.Of(&C::NetBellMsg), &keys.Of(&C::NetBoardMsgType), &keys.Of(&C::NetBoardMsg),
                           &keys.Of(&C::UsePLamp), &keys.Of(&C::PLampOn), &keys.Of(&C::PLampAutoOff),
                           &keys.Of(&C::PLampInterval), &keys.Of(&C::RelayNo), &keys.Of(&C::PLampComNo),
                           &keys.Of(&C::PLampChannelNo), &keys.Of(&C::PLampRelayCorp), &keys.Of(&C::PLampRemote),
                           &keys.Of(&C::PLampType), &keys.Of(&C::PLampAddr), &keys.Of(&C::PLampPass),
                           &keys.Of(&C::UseCommand), &keys.Of(&C::ExeMethod),
                           &KorvNotifyListKey(TKorvNotifyList::Commands), &keys.Of(&C::UseMessenger),
                           &keys.Of(&C::MessengerTo)}))
    Log("[%s] Section[%s] key %s unread", "LoadNotify", section.c_str(), failed.c_str());
  return *m_block;
}

void CKorvNotifyGroup::TakeLamp(const TKorvNotifyCmn& b) {
  m_nPLampOn = b.PLampOn;
  m_bPLampAutoOff = b.PLampAutoOff;
  m_nPLampInterval = b.PLampInterval;
  m_strRelayNo = b.RelayNo;
  m_nPLampComNo = b.PLampComNo;
  m_nPLampChannel = b.PLampChannelNo;
  m_nPLampCorp = b.PLampRelayCorp;
  m_bPLampRemote = b.PLampRemote;
  m_nPLampType = b.PLampType;
  m_strPLampAddr = b.PLampAddr;
  m_strPLampPass = b.PLampPass;
}

void CKorvNotifyGroup::TakeCommands(const helpers::CKorvProfile& ini, const std::string& section) {
  // Each entry's text as it stands (the command line is split at its start):
  // the list's key names as the block's table gives them.
  const int count = ini.GetInt(section, KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key, 0);
  for (int i = 0; i < count; ++i) {
    std::string c = ini.GetString(section, KorvNotifyListEntry(TKorvNotifyList::Commands, i), "");
    if (!c.empty()) m_commands.push_back(std::move(c));
  }
}

void CKorvNotifyGroup::VLog(const char*, va_list) const {}

void CKorvNotifyGroup::Log(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  VLog(format, ap);
  va_end(ap);
}

void CKorvNotifyGroup::ReportCommandResult(bool, const std::string&) {}

std::string CKorvNotifyGroup::TempFolder() const { return path::Join(m_strInstallPath, "temp"); }

std::string CKorvNotifyGroup::ProgramFile(const std::string& name) const {
  return path::Join(m_strInstallPath, "program/" + name);
}

std::string CKorvNotifyGroup::Expand(const std::string& text) const { return helpers::ExpandVariables(m_vars, text); }

void CKorvNotifyGroup::LogFileException(const char* op, const CKorvFileException& e) {
  Log("[%s] CFileException!! m_cause=%d m_lOsError=%d m_strFileName=[%s]", op, e.m_cause, e.m_lOsError,
      e.m_strFileName.c_str());
}

// A message file that could not be made: a request with the bare template
// (or none) would be taken and the notice lost, so nothing is queued.
int CKorvNotifyGroup::Unmade(const char* op, const CKorvFileException& e, const std::string& file,
                             const std::string& v) {
  LogFileException(op, e);
  m_strUnmadeFile = file.empty() ? e.m_strFileName : file;
  Log("[%s] Message file [%s] not made. Not notified.", op, m_strUnmadeFile.c_str());
  RemoveFile(v);
  return 0;
}

std::string CKorvNotifyGroup::MediumText(const std::string& medium) const {
  std::string text = m_strUnmadeFile.empty() ? medium : medium + "(通知文ファイル=" + m_strUnmadeFile + ")";
  if (!m_strRefusal.empty()) text += "(dialcmdが受け付けません: " + m_strRefusal + ")";
  return text;
}

bool CKorvNotifyGroup::MakeVarCopy(const char* op, std::string& v) {
  v.clear();
  if (!m_bVarFile) return true;
  try {
    v = helpers::CopyToUniqueFile(m_strVarFile, TempFolder());
    return true;
  } catch (const CKorvFileException& e) {
    LogFileException(op, e);
    return false;
  }
}

void CKorvNotifyGroup::AddCommonTail(std::vector<std::string>& argv, const std::string& v, bool made) const {
  if (!v.empty()) {
    argv.push_back("-fav");
    argv.push_back(v);
  }
  if (!v.empty() || made) argv.push_back("-d");
  if (m_bNotifyTime) {
    argv.push_back("-nt");
    argv.push_back(m_strNotifyTime);
  }
}

std::string CKorvNotifyGroup::RenderNamed(const std::string& sources) const {
  const std::string made = helpers::WriteLinesToNewFile(m_vars, sources, TempFolder(), nullptr);
  const std::string first = sources.substr(0, sources.find('+'));
  const std::string name = std::filesystem::path(path::MapWindowsPath(first)).filename().string();
  std::string dir = path::Join(TempFolder(), "DCPXXXXXX");
  if (name.empty() || !::mkdtemp(dir.data())) return made;
  const std::string named = path::Join(dir, name);
  if (::rename(made.c_str(), named.c_str()) != 0) {
    ::rmdir(dir.c_str());
    return made;
  }
  return named;
}

int CKorvNotifyGroup::Queue(const char* op, const char* word, const char* tag, const std::vector<std::string>& argvIn,
                            const std::string& v) {
  std::vector<std::string> argv = argvIn;
  // A target this product model refuses is taken out: the request goes from here.
  if (std::string reason; m_bCheckRequests && DropRefusedTarget(argv, &reason))
    Log("[%s] %s Target Not Used. %s", op, word, reason.c_str());
  const std::string shown = DisplayCommand(argv);
  // A request dialcmd would refuse is never queued: the command queue starts
  // it later and its refusal would reach nobody.
  if (std::string why = m_bCheckRequests ? RequestRefusal(argv) : std::string(); !why.empty()) {
    Log("[%s] %s Refuses The Request. %s Cmd[%s]", op, word, why.c_str(), shown.c_str());
    m_strRefusal = std::move(why);
    RemoveRequestFiles(argv, TempFolder());
    RemoveFile(v);
    return 0;
  }
  if (QueueCommand(tag, argv, 0)) {
    Log("[%s] %s Entry Success. Cmd[%s]", op, word, shown.c_str());
    return 1;
  }
  const int err = errno;
  Log("[%s] %s Entry Error. Code[%d] Cmd[%s]", op, word, err, shown.c_str());
  RemoveFile(v);
  return 0;
}

int CKorvNotifyGroup::NotifyToTel() {
  static const char* op = "NotifyToTel";
  m_strUnmadeFile.clear();
  m_strRefusal.clear();
  Log("[%s] Send Tel. No[%s], Msgtype[%d], Msg[%s]", op, m_strTelNo.c_str(), m_nTelMsgType, m_strTelMsg.c_str());
  if (m_nTelMsgType != 0) {
    Log("[%s] TelMsgType Error. No Notify Tel.", op);
    return 0;
  }
  const std::string f = Expand(m_strTelMsg);
  std::string v;
  if (!MakeVarCopy(op, v)) return 0;
  std::string file = f;
  bool made = false;
  try {
    // dialcmd takes the files of the temp folder only: a file that is not
    // filled in (a recorded voice) goes as a copy.
    if (Ext(f) == ".tp") {
      file = helpers::WriteLinesToNewFile(m_vars, f, TempFolder(), nullptr);
    } else {
      file = helpers::CopyToUniqueFile(f, TempFolder());
    }
    made = true;
  } catch (const CKorvFileException& e) {
    return Unmade(op, e, f, v);
  }
  std::vector<std::string> argv = {ProgramFile("dialcmd")};
  if (m_bNoLimitation) argv.push_back("+nolimitation");
  argv.insert(argv.end(), {"-p", m_strTelNo, "-fv", file});
  AddCommonTail(argv, v, made);
  return Queue(op, "dialcmd", "Dialcmd", argv, v);
}

int CKorvNotifyGroup::NotifyToBell() {
  static const char* op = "NotifyToBell";
  m_strUnmadeFile.clear();
  m_strRefusal.clear();
  Log("[%s] Send Bell. No[%s], Corp[%s], Msgtype[%d], Msg[%s]", op, m_strBellNo.c_str(), m_strBellCorp.c_str(),
      m_nBellMsgType, m_strBellMsg.c_str());
  std::string v;
  if (!MakeVarCopy(op, v)) return 0;
  std::vector<std::string> argv = {ProgramFile("dialcmd")};
  if (m_bNoLimitation) argv.push_back("+nolimitation");
  argv.insert(argv.end(), {"-b", m_strBellNo, "-bc", m_strBellCorp});
  bool made = false;
  switch (m_nBellMsgType) {
    case 0: {
      const std::string f = Expand(m_strBellMsg);
      std::string file = f;
      try {
        if (Ext(f) == ".txt") {
          file = helpers::WriteLinesToNewFile(m_vars, f, TempFolder(), nullptr);
        } else {
          file = helpers::CopyToUniqueFile(f, TempFolder());
        }
        made = true;
      } catch (const CKorvFileException& e) {
        return Unmade(op, e, f, v);
      }
      argv.insert(argv.end(), {"-fb", file});
      break;
    }
    case 1:
      argv.insert(argv.end(), {"-m", m_strBellMsg, "-w"});
      break;
    case 2:
      argv.insert(argv.end(), {"-m", Expand(m_strBellMsg)});
      break;
    default:
      break;
  }
  AddCommonTail(argv, v, made);
  return Queue(op, "dialcmd", "Dialcmd", argv, v);
}

int CKorvNotifyGroup::NotifyToMail(const std::string* attachment) {
  static const char* op = "NotifyToMail";
  m_strUnmadeFile.clear();
  m_strRefusal.clear();
  Log("[%s] Send Mail. Addr[%s], Msg[%s]", op, m_strMailAddr.c_str(), m_strMailMsg.c_str());
  const std::string f = Expand(m_strMailMsg);
  std::string v;
  if (!MakeVarCopy(op, v)) return 0;
  std::string file;
  const bool made = true;
  try {
    file = helpers::WriteLinesToNewFile(m_vars, f, TempFolder(), m_mailHead.empty() ? nullptr : &m_mailHead);
  } catch (const CKorvFileException& e) {
    return Unmade(op, e, f, v);
  }
  std::vector<std::string> argv = {ProgramFile("dialcmd")};
  if (m_bNoLimitation) argv.push_back("+nolimitation");
  argv.insert(argv.end(), {"-e", m_strMailAddr, "-fm", file});
  if (attachment && !attachment->empty()) argv.insert(argv.end(), {"-fa", *attachment});
  AddCommonTail(argv, v, made);
  return Queue(op, "dialcmd", "Dialcmd", argv, v);
}

int CKorvNotifyGroup::NotifyToAgent(const std::string& destination, const std::string* attachment) {
  static const char* op = "NotifyToAgent";
  m_strUnmadeFile.clear();
  m_strRefusal.clear();
  Log("[%s] Send Agent. Addr[%s], Msg[%s]", op, destination.c_str(), m_strAgentMsg.c_str());
  const std::string f = Expand(m_strAgentMsg);
  std::vector<std::string> heads;
  // The receiving agent takes a message only behind its password line.
  if (!m_strAgentPass.empty()) heads.push_back(m_strAgentPass);
  std::string v;
  if (!MakeVarCopy(op, v)) return 0;
  std::string file;
  const bool made = true;
  try {
    file = helpers::WriteLinesToNewFile(m_vars, f, TempFolder(), heads.empty() ? nullptr : &heads);
  } catch (const CKorvFileException& e) {
    return Unmade(op, e, f, v);
  }
  std::vector<std::string> argv = {ProgramFile("dialcmd")};
  if (m_bNoLimitation) argv.push_back("+nolimitation");
  argv.insert(argv.end(), {"-c", destination, "-fc", file});
  if (attachment && !attachment->empty()) argv.insert(argv.end(), {"-fa", *attachment});
  AddCommonTail(argv, v, made);
  return Queue(op, "dialcmd", "Dialcmd", argv, v);
}

int CKorvNotifyGroup::NotifyToFax() {
  static const char* op = "NotifyToFax";
  m_strUnmadeFile.clear();
  m_strRefusal.clear();
  Log("[%s] Send Fax. FaxNo[%s], Msg[%s]", op, m_strFaxNo.c_str(), m_strFaxMsg.c_str());
  std::string v;
  if (!MakeVarCopy(op, v)) return 0;
  std::string file;
  const bool made = true;
  try {
    file = helpers::WriteLinesToNewFile(m_vars, m_strFaxMsg, TempFolder(), nullptr);
  } catch (const CKorvFileException& e) {
    return Unmade(op, e, m_strFaxMsg, v);
  }
  std::vector<std::string> argv = {ProgramFile("dialcmd")};
  if (m_bNoLimitation) argv.push_back("+nolimitation");
  argv.insert(argv.end(), {"-f", m_strFaxNo, "-ff", file});
  AddCommonTail(argv, v, made);
  return Queue(op, "dialcmd", "Dialcmd", argv, v);
}

void CKorvNotifyGroup::SetNetAgentFiles(const std::string& chosen, const std::string& desktopDefault) {
  m_strNetAgentMsg = chosen;
  m_strNetFdp = chosen.empty() ? desktopDefault : chosen;
}

int CKorvNotifyGroup::NotifyToNet(const std::string* attachment, const std::string* multimedia) {
  static const char* op = "NotifyToNet";
  m_strUnmadeFile.clear();
  m_strRefusal.clear();
  Log("[%s] Send Net. ID[%s], NotifyID[%s], TEL[%d-%s]", op, m_strNetId.c_str(), m_strNotifyId.c_str(),
      m_nNetTelType, m_strNetTelMsg.c_str());
  Log("[%s] , Bell[%d - %s], Mail[%s], Agent[%s], Board[%s]", op, m_nNetBellType, m_strNetBellMsg.c_str(),
      m_strNetMailMsg.c_str(), m_strNetAgentMsg.c_str(), m_strNetBoardMsg.c_str());
  Log("[%s] , Web[%s]", op, m_strNetWebMsg.c_str());
  if (attachment && !attachment->empty())
    Log("[%s] , Attach[%s]", op, attachment->c_str());
  else
    Log("[%s] , Attach[NULL]", op);
  if (multimedia && !multimedia->empty())
    Log("[%s] , MultiMedia[%s]", op, multimedia->c_str());
  else
    Log("[%s] , MultiMedia[NULL]", op);

  std::string v;
  if (!MakeVarCopy(op, v)) return 0;
  std::vector<std::string> argv = {ProgramFile("dialcmd")};
  if (m_bNoLimitation) argv.push_back("+nolimitation");

  // One file option: false when the request is to be dropped (a net
  // request without one of its texts would be taken and that medium lost).
  auto part = [&](const char* option, const std::function<std::string()>& make) -> bool {
    try {
      argv.push_back(option);
      argv.push_back(make());
      return true;
    } catch (const CKorvFileException& e) {
      argv.pop_back();
      Log("[%s] %s option is not specified.", op, option);
      Unmade(op, e, {}, {});
      return false;
    }
  };
  auto renderOrCopy = [&](const std::string& f, const char* renderExt) {
    return Ext(f) == renderExt ? helpers::WriteLinesToNewFile(m_vars, f, TempFolder(), nullptr)
                               : helpers::CopyToUniqueFile(f, TempFolder());
  };
  auto render = [&](const std::string& f) { return helpers::WriteLinesToNewFile(m_vars, f, TempFolder(), nullptr); };
  auto copy = [&](const std::string& f) { return helpers::CopyToUniqueFile(f, TempFolder()); };
  auto drop = [&]() {
    RemoveFile(v);
    return 0;
  };

  if (m_nNetTelType == 0 && !m_strNetTelMsg.empty()) {
    const std::string f = Expand(m_strNetTelMsg);
    if (!part("-fv", [&] { return renderOrCopy(f, ".tp"); })) return drop();
  }
  if (m_nNetBellType == 0) {
    if (!m_strNetBellMsg.empty()) {
      const std::string f = Expand(m_strNetBellMsg);
      if (!part("-fb", [&] { return renderOrCopy(f, ".txt"); })) return drop();
    }
  } else if (m_nNetBellType == 1) {
    if (!m_strNetBellMsg.empty()) argv.insert(argv.end(), {"-m", m_strNetBellMsg, "-w"});
  } else if (m_nNetBellType == 2) {
    if (!m_strNetBellMsg.empty()) argv.insert(argv.end(), {"-m", Expand(m_strNetBellMsg)});
  } else {
    Log("[%s] Invalid Bell Msg Type[%d]", op, m_nNetBellType);
  }
  auto renderMail = [&](const std::string& f) {
    return helpers::WriteLinesToNewFile(m_vars, f, TempFolder(), m_mailHead.empty() ? nullptr : &m_mailHead);
  };
  if (!m_strNetMailMsg.empty() && !part("-fm", [&] { return renderMail(Expand(m_strNetMailMsg)); })) return drop();
  // The agent part rides with the net's mails as an attachment: under a name
  // the reader can place.
  if (!m_strNetAgentMsg.empty() && !part("-fc", [&] { return RenderNamed(Expand(m_strNetAgentMsg)); })) return drop();
  if (m_nNetBoardType == 0) {
    if (!m_strNetBoardMsg.empty()) argv.insert(argv.end(), {"-s1", Expand(m_strNetBoardMsg)});
  } else if (m_nNetBoardType == 1) {
    if (!m_strNetBoardMsg.empty()) {
      const std::string f = Expand(m_strNetBoardMsg);
      if (!part("-fs1", [&] { return renderOrCopy(f, ".txt"); })) return drop();
    }
  } else {
    Log("[%s] Invalid Board Msg Type[%d]", op, m_nNetBoardType);
  }
  if (!m_strNetWebMsg.empty() && !part("-fw", [&] { return render(Expand(m_strNetWebMsg)); })) return drop();
  if (multimedia && !multimedia->empty()) argv.insert(argv.end(), {"-fi", *multimedia});
  if (attachment && !attachment->empty()) argv.insert(argv.end(), {"-fa", *attachment});
  if (!m_strNetFdp.empty() && !part("-fdp", [&] { return render(Expand(m_strNetFdp)); })) return drop();
  if (!m_strNetFdt.empty() && !part("-fdt", [&] { return render(Expand(m_strNetFdt)); })) return drop();
  if (!m_strNetFdw.empty() && !part("-fdw", [&] { return copy(Expand(m_strNetFdw)); })) return drop();
  if (!m_strNetFdc.empty() && !part("-fdc", [&] { return copy(Expand(m_strNetFdc)); })) return drop();
  for (size_t i = 0; i < m_strNetFr.size(); ++i) {
    if (m_strNetFr[i].empty()) continue;
    const std::string option = "-fr" + std::to_string(i + 1);
    if (!part(option.c_str(), [&] { return copy(Expand(m_strNetFr[i])); })) return drop();
  }
  if (!v.empty()) argv.insert(argv.end(), {"-fav", v});
  if (!m_strNotifyId.empty()) argv.insert(argv.end(), {"-id", m_strNotifyId});
  argv.push_back("-d");
  if (m_bNotifyTime) argv.insert(argv.end(), {"-nt", m_strNotifyTime});
  if (m_bJapanese) argv.insert(argv.end(), {"-sl", "ja"});
  argv.push_back(m_strNetId);
  return Queue(op, "dialcmd", "Dialcmd", argv, v);
}

int CKorvNotifyGroup::NotifyToMessanger() {
  static const char* op = "NotifyToMessanger";
  m_strUnmadeFile.clear();
  m_strRefusal.clear();
  Log("[%s] Send Messagenger. To[%s], Msg[%s]", op, m_strMessengerTo.c_str(), m_strMessengerFile.c_str());
  std::string file;
  const bool made = true;
  try {
    file = helpers::WriteLinesToNewFile(m_vars, m_strMessengerFile, TempFolder(), nullptr);
  } catch (const CKorvFileException& e) {
    return Unmade(op, e, m_strMessengerFile, {});
  }
  std::vector<std::string> argv = {ProgramFile("netmsgcmd")};
  if (!m_strMessengerTo.empty()) argv.insert(argv.end(), {"-to", m_strMessengerTo});
  argv.insert(argv.end(), {"-f", file});
  if (made) argv.push_back("-d");
  return Queue(op, "netmsgcmd", "Notify", argv, {});
}

int CKorvNotifyGroup::NotifyToPLamp() {
  static const char* op = "NotifyToPLamp";
  m_strUnmadeFile.clear();
  m_strRefusal.clear();
  Log("[%s] Send PLamp. SW[%d], AutoOff[%d - %d], Relay[%s], Com[%d], Channel[%d], Corp[%d], Remote[%d], "
      "Addr[%d - %s]. Pass[%s]",
      op, m_nPLampOn, m_bPLampAutoOff ? 1 : 0, m_nPLampInterval, m_strRelayNo.c_str(), m_nPLampComNo, m_nPLampChannel,
      m_nPLampCorp, m_bPLampRemote ? 1 : 0, m_nPLampType, m_strPLampAddr.c_str(), kMask);
  LampRequest lamp;
  lamp.switchPattern = m_nPLampOn;
  lamp.autoOff = m_bPLampAutoOff;
  lamp.autoOffInterval = m_nPLampInterval;
  lamp.relayNo = m_strRelayNo;
  lamp.comNo = m_nPLampComNo;
  lamp.remote = m_bPLampRemote;
  lamp.addressType = m_nPLampType;
  lamp.address = m_strPLampAddr;
  lamp.password = m_strPLampPass;
  lamp.channelNo = m_nPLampChannel;
  lamp.relayMaker = m_nPLampCorp;
  if (DialToPLamp(lamp)) {
    Log("[%s] KORDialToPLamp Success.", op);
    return 1;
  }
  Log("[%s] KORDialToPLamp Error. Code[%d]", op, static_cast<int>(LampRequestError()));
  return 0;
}

std::string CKorvNotifyGroup::PowerActionWord(int action) {
  switch (action) {
    case 0: return "on";
    case 1: return "off";
    case 2: return "TmrOff";
    case 3: return "offon";
    default: return "";
  }
}

std::vector<std::string> CKorvNotifyGroup::PowerCommand() const {
  std::vector<std::string> c = {"~KorvInstPath~/program/outletcmd", "-x", std::to_string(m_nPwDevice), "-m",
                                PowerActionWord(m_nPwAction)};
  if (m_nPwAction == 2 || m_nPwAction == 3) c.insert(c.end(), {"-t", std::to_string(m_nPwInterval)});
  const bool byAddress = m_bPwRemote && m_nPwType == 2;
  if (m_nPwComNo > 0 && !byAddress) c.insert(c.end(), {"-l", "COM" + std::to_string(m_nPwComNo)});
  if (m_nPwChannel > 0) c.insert(c.end(), {"-c", std::to_string(m_nPwChannel)});
  if (byAddress) c.insert(c.end(), {"-i", m_strPwAddr});
  return c;
}

int CKorvNotifyGroup::StartProcess(const char* op, const char* word, const std::vector<std::string>& argv,
                                   const std::string* stdinText) {
  const std::string shown = DisplayCommand(argv);
  SpawnOptions opt;
  opt.group = SpawnOptions::Group::NewGroup;
  opt.stdoutSpec = StdioSpec::Null();
  opt.stderrSpec = StdioSpec::Null();
  int fds[2] = {-1, -1};
  if (stdinText) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      Log("[%s] %s Error. Code[%d] Cmd[%s]", op, word, errno, shown.c_str());
      return 0;
    }
    opt.stdinSpec = StdioSpec::FromFd(fds[0]);
  }
  SpawnError err;
  auto proc = Process::Spawn(argv, opt, &err);
  if (fds[0] >= 0) ::close(fds[0]);
  if (!proc) {
    if (fds[1] >= 0) ::close(fds[1]);
    Log("[%s] %s Error. Code[%d] Cmd[%s]", op, word, err.code, shown.c_str());
    return 0;
  }
  if (fds[1] >= 0) {
    // The secret goes over the pipe, never on the command line; it fits the
    // pipe's buffer, so this never waits for the child.
    const std::string line = *stdinText + "\n";
    (void)!::write(fds[1], line.data(), line.size());
    ::close(fds[1]);
  }
  proc->Detach();
  Log("[%s] %s Success. Cmd[%s]", op, word, shown.c_str());
  return 1;
}

int CKorvNotifyGroup::NotifyToPwSource() {
  static const char* op = "NotifyToPwSource";
  m_strUnmadeFile.clear();
  m_strRefusal.clear();
  Log("[%s] Send PwSource. Dev[%d], Action[%d - %d], Com[%d], Channel[%d], Remote[%d], Addr[%d - %s]. Pass[%s]", op,
      m_nPwDevice, m_nPwAction, m_nPwInterval, m_nPwComNo, m_nPwChannel, m_bPwRemote ? 1 : 0, m_nPwType,
      m_strPwAddr.c_str(), kMask);
  std::vector<std::string> c = PowerCommand();
  if (m_bPwRemote && m_nPwType != 2) {
    // The unit hangs on another computer: its agent runs the command.
    CKorvMsgVarArray vars;
    vars.Add(std::make_unique<CKorvMsgVar>("~KorvRequestCommand~", DisplayCommand(c)));
    const std::string templ = path::Join(m_strInstallPath, "data/Template/$execagnt.txt");
    std::vector<std::string> heads;
    if (!m_strPwPass.empty()) heads.push_back(m_strPwPass);
    std::string f;
    try {
      f = helpers::WriteLinesToNewFile(vars, templ, TempFolder(), heads.empty() ? nullptr : &heads);
    } catch (const CKorvFileException& e) {
      return Unmade(op, e, templ, {});
    }
    std::vector<std::string> argv = {ProgramFile("dialcmd"), "-c", m_nPwType == 0 ? "NET:" + m_strPwAddr : m_strPwAddr,
                                     "-fc", f, "-d"};
    // Started here with its output dropped: a refusal would reach nobody.
    if (std::string why = m_bCheckRequests ? RequestRefusal(argv) : std::string(); !why.empty()) {
      Log("[%s] dialcmd Refuses The Request. %s Cmd[%s]", op, why.c_str(), DisplayCommand(argv).c_str());
      m_strRefusal = std::move(why);
      RemoveFile(f);
      return 0;
    }
    return StartProcess(op, "dialcmd", argv, nullptr);
  }
  c[0] = ResolveProgramPath(c[0], m_strInstallPath);
  // A unit on the network needs its log-in password: on standard input.
  const bool byAddress = m_bPwRemote && m_nPwType == 2;
  return StartProcess(op, "outletcmd", c, byAddress ? &m_strPwPass : nullptr);
}

}  // namespace korv::mon
