/*
 * Reads the notification settings of a monitor group and its levels from the definition file and
 * turns a hit into requests for mail, network notices, patrol lamps, commands and messenger.
 * ReadGroupMedia fills the group from the section's block, and CKorvLevelNotifySetting::Read does
 * the same for a level behind its key prefix. The mail, network and messenger methods expand the
 * message variables, make files in the temp folder and pass an argument vector to Queue. Queue
 * collects refusals and dropped targets in two notes, which MediumText adds to the medium's name,
 * so the text has to be fetched before the next medium clears them.
 */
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
#include "korvmon/notifykeys.h"
#include "korvmon/reqqueue.h"

namespace korv::mon {

using helpers::CKorvFileException;
using helpers::CKorvProfile;

namespace {

// Stands in the log line of a lamp request where the stored password would be.
constexpr const char* kMask = "********";

// The ending with its dot, taken from the file name alone so that a dot in a folder name does not
// count: "/a.b/alarm.tp" gives ".tp" and "/a.b/alarm" gives "". Upper and lower case stay
// different.
std::string Ext(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Takes the net message keys shared by the group level and the level items
// from the block read, with the kind's custom files for the empty ones.
void TakeNetMessages(const TKorvNotifyCmn& b, LevelNetSettings& n, CMonitorGroup& g, const CustomFileKeys& custom,
                     bool attachNeedsFlag) {
  n.NetTelMsg = b.NetTelMsg;
  if (n.NetTelMsg.empty()) n.NetTelMsg = g.CustomFile(custom.tel);
  n.NetBellMsgType = b.NetBellMsgType;
  n.NetBellMsg = b.NetBellMsg;
  n.NetMessage = b.NetMessage;
  if (n.NetMessage.empty()) n.NetMessage = g.CustomFile(custom.msg);
  n.NetMailAttach = b.NetMailAttach;
  // The group level takes the attachment keys only when the attachment is on; a level item takes
  // them in either case, since it passes false.
  if (n.NetMailAttach || !attachNeedsFlag) {
    n.NetMailAttachFile = b.NetMailAttachFile;
    n.NetMailCompressAttachFile = b.NetMailCompressAttachFile;
  }
  n.NetDtopWavFile = b.Desktop.WavFile;
  n.NetDtopReadMessage = b.Desktop.ReadMessage;
  if (n.NetDtopReadMessage.empty()) n.NetDtopReadMessage = g.CustomFile(custom.speech);
  for (int i = 0; i < 8; ++i) {
    const TKorvNotifyDesktopFrame* f = b.Desktop.GetFrame(i);
    // A frame that is not shown becomes an empty name, which NotifyToNet passes over.
    n.NetDtopFrame[i] = f->Shown ? f->ImageFile : std::string();
  }
  n.NetBoardMsgType = b.NetBoardMsgType;
  n.NetBoardMsg = b.NetBoardMsg;
  if (n.NetBoardMsg.empty()) {
    // The standard board text is a file, so the type changes with it: NotifyToNet sends type 1 as
    // a file, while type 0 would put the file's name on the board as text.
    n.NetBoardMsgType = 1;
    n.NetBoardMsg = g.CustomFile(custom.board);
  }
  n.NetFaxMsg = b.NetFaxMsg;
  if (n.NetFaxMsg.empty()) n.NetFaxMsg = g.CustomFile(custom.fax);
}

// The texts of the commands as they stand (the command line is split at its
// start), under the list's key names as the block's table gives them.
std::vector<std::string> CommandTexts(const CKorvProfile& ini, const std::string& section, const std::string& prefix) {
  std::vector<std::string> out;
  // A missing count key reads as 0 and gives an empty list. An entry that is missing below the
  // count stays in the list as an empty string.
  const int count = ini.GetInt(section, prefix + std::string(KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key), 0);
  for (int i = 0; i < count; ++i)
    out.push_back(ini.GetString(section, prefix + KorvNotifyListEntry(TKorvNotifyList::Commands, i), ""));
  return out;
}

// The block of a section (behind a level's prefix) read through the table;
// a key that cannot be read is logged and keeps its default.
std::unique_ptr<TKorvNotifyCmn> ReadBlock(const CKorvProfile& ini, const std::string& section, const std::string& prefix,
                                          CMonitorGroup& g) {
  // Starts from the monitors' defaults, because the key reader leaves a member as it is when its
  // key is missing.
  auto b = KorvMonitorBlock();
  CKorvProfileKeys in(ini, section, prefix);
  for (const std::string& failed : KorvReadNotifyBlock(in, *b))
    g.Log("[ReadGroupMedia] Section[%s] key %s%s unread", section.c_str(), prefix.c_str(), failed.c_str());
  return b;
}

}  // namespace

// Takes a value of the form "flag,file": "1,pic.bmp" gives "pic.bmp", while "0,pic.bmp", a flag
// that is not a number and an empty value give "".
std::string FrameFile(const std::string& value) {
  helpers::CKorvTokenArray t(value, ',');
  const std::string flag = t.At(0);
  if (flag.empty() || !helpers::IsDigitString(flag) || std::atoi(flag.c_str()) == 0) return {};
  return t.At(1);
}

CMonitorGroup::CMonitorGroup() = default;
CMonitorGroup::~CMonitorGroup() = default;

// Log ends here with its format and arguments, and this version drops the line.
void CMonitorGroup::LogPrintf(const char*, va_list) {}

void CMonitorGroup::Log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  LogPrintf(format, ap);
  va_end(ap);
}

// ToCmd gives the outcome of each command here; this version ignores it.
void CMonitorGroup::LogCommandResult(bool, const std::string&) {}

// Copies what was read from the definition, member by member, so a new notification setting has to
// be added here as well or the copy keeps its default. The message variables and the two request
// notes are left alone. The block is not duplicated: both groups then refer to the same one.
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
  m_block = f.m_block;
}

std::string CMonitorGroup::TempFolder() const { return path::Join(m_strInstallPath, "temp"); }

std::string CMonitorGroup::ProgramFile(const std::string& name) const {
  return path::Join(m_strInstallPath, "program/" + name);
}

// Puts the notes of the last requests behind the medium's name, the dropped target first and
// dialcmd's refusal after it. Without notes the name comes back unchanged.
std::string CMonitorGroup::MediumText(const std::string& medium) const {
  std::string text = medium;
  if (!m_strTargetNote.empty()) text += "(" + m_strTargetNote + ")";
  if (!m_strRefusal.empty()) text += "(dialcmdが受け付けません: " + m_strRefusal + ")";
  return text;
}

std::string CMonitorGroup::Expand(const std::string& text) const { return helpers::ExpandVariables(m_vars, text); }

// Writes a new file in the temp folder from the lines of source with the message variables filled
// in, and returns its path. Callers have to be ready for CKorvFileException.
std::string CMonitorGroup::Build(const std::string& source) {
  return helpers::WriteLinesToNewFile(m_vars, source, TempFolder(), nullptr, {}, {}, m_strKind);
}

// A copy for one request under the file's own name, which a mail gives the
// attachment.
std::string CMonitorGroup::Copy(const std::string& source) {
  const std::string copy = dialcmdline::CopyForRequest(source, TempFolder());
  // Turns the empty result into the exception that Build's callers handle already, with the errno
  // of the failed copy in it, so both ways of making a file share one error path.
  if (copy.empty()) throw CKorvFileException(CKorvFileException::generic, errno, source);
  return copy;
}

void CMonitorGroup::LogFileException(const char* op, const CKorvFileException& e) {
  Log("[%s] CFileException!! m_cause=%d m_lOsError=%d m_strFileName=[%s]", op, e.m_cause, e.m_lOsError,
      e.m_strFileName.c_str());
}

// An empty key and a failed lookup both give "", which callers treat as having no standard file.
// The failed lookup is logged, the empty key is not.
std::string CMonitorGroup::CustomFile(const std::string& key) {
  if (key.empty()) return {};
  try {
    return helpers::GetCustomFile(key);
  } catch (const helpers::CKorvRegException& e) {
    Log("GetCustomFile() error. Key=[%s] Code=%ld", key.c_str(), e.m_lRegError);
    return {};
  }
}

// Hands one request over and gives 1 when the service took it, else 0. The reasons for a 0 or a
// changed target are added to m_strRefusal and m_strTargetNote, which the calling medium clears
// before its first request.
int CMonitorGroup::Queue(const char* op, const char* word, const char* tag, const std::vector<std::string>& argvIn) {
  std::vector<std::string> argv = argvIn;
  // A target this product model refuses is taken out: the request goes from
  // here, and the medium's line says so.
  const auto to = std::find(argv.begin(), argv.end(), "-to");
  // Read before DropRefusedTarget takes the words out, as the note has to name the target. A "-to"
  // at the very end has no value and gives "".
  const std::string target = to != argv.end() && to + 1 != argv.end() ? *(to + 1) : std::string();
  if (std::string reason; m_bCheckRequests && DropRefusedTarget(argv, &reason)) {
    Log("[%s] %s Target Not Used. %s", op, word, reason.c_str());
    const std::string note = "発信依頼先[" + target + "]は使えないため、この機器で依頼します: " + reason;
    // A medium may queue many requests with the same target, so a note already present is not
    // added again.
    if (m_strTargetNote.find(note) == std::string::npos) m_strTargetNote += (m_strTargetNote.empty() ? "" : "、") + note;
  }
  const std::string shown = DisplayCommand(argv);
  // A request dialcmd would refuse is never queued, nor reported as sent.
  if (const std::string why = m_bCheckRequests ? RequestRefusal(argv) : std::string(); !why.empty()) {
    Log("[%s] %s Refuses The Request. %s Cmd[%s]", op, word, why.c_str(), shown.c_str());
    if (m_strRefusal.find(why) == std::string::npos) m_strRefusal += (m_strRefusal.empty() ? "" : "、") + why;
    // The request goes nowhere, so the temp files made for it have no other user.
    RemoveRequestFiles(argv, TempFolder());
    return 0;
  }
  // The errno logged below is the one QueueCommand left, so nothing may come between the call and
  // its error line.
  if (QueueCommand(tag, argv, 0)) {
    Log("[%s] %s Entry Success. Cmd[%s]", op, word, shown.c_str());
    return 1;
  }
  Log("[%s] %s Entry Error. Code[%d] Cmd[%s]", op, word, errno, shown.c_str());
  return 0;
}

// Makes one dialcmd request per address. m_mailAddrs and m_mailMsgs belong together by index, and
// an address without a message entry counts as one without a message file.
int CMonitorGroup::NotifyExToMail() {
  static const char* op = "NotifyExToMail";
  m_strRefusal.clear();
  m_strTargetNote.clear();
  int result = 0;
  std::string attach;
  for (size_t i = 0; i < m_mailAddrs.size(); ++i) {
    // The variables are expanded twice: here in the file's name, then by Build in its lines.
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
    // The attachment is optional where the message file is not: a failed copy costs only the -fa
    // option, while a failed message file skips the address.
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

// Packs one file into a cabinet for a single request. On 1 the cabinet and its folder stay for
// that request; on 0 both are removed and cabinet is empty.
int CMonitorGroup::CompressFile(const std::string& attachment, std::string& cabinet) {
  static const char* op = "CompressFile";
  // The cabinet is named after the file it packs, which a mail gives the
  // attachment, in a folder of its own.
  std::string dir = path::Join(TempFolder(), "DCPXXXXXX");
  // mkdtemp replaces the X's in dir itself, so the paths built from dir below are valid only after
  // this call.
  if (!::mkdtemp(dir.data())) {
    Log("[%s] Korv_Compress_CabFile() error.(%d) CAB[%s] LIST[%s]", op, errno, dir.c_str(), "");
    cabinet.clear();
    return 0;
  }
  // A Windows path is mapped first, since the stem is found at slashes: "C:\logs\app.log" is
  // packed as "app.cab". Without a stem the monitor's kind gives the name.
  const std::string stem = std::filesystem::path(path::MapWindowsPath(attachment)).stem().string();
  cabinet = path::Join(dir, (stem.empty() ? m_strKind : stem) + ".cab");
  std::string list;
  // The order matters: the folder can be removed only when it is empty, and the name is cleared
  // last because unlink needs it.
  auto drop = [&] {
    ::unlink(cabinet.c_str());
    ::rmdir(dir.c_str());
    cabinet.clear();
  };
  try {
    // The compressor takes its input as a list file, here with one path. If creating that file
    // fails, list is still empty and there is nothing to unlink.
    list = helpers::CreateUniqueTempFile(TempFolder(), {}, ".lst", m_strKind);
    helpers::WritePathList(list, {attachment});
  } catch (const CKorvFileException& e) {
    LogFileException(op, e);
    if (!list.empty()) ::unlink(list.c_str());
    drop();
    return 0;
  }
  int result = 1;
  // A result of 0 is the failure. Its errno is logged before drop, whose unlink and rmdir may
  // change it.
  if (CAB_Compress(cabinet.c_str(), cabinet.c_str(), list.c_str(), 0) == 0) {
    Log("[%s] Korv_Compress_CabFile() error.(%d) CAB[%s] LIST[%s]", op, errno, cabinet.c_str(), list.c_str());
    drop();
    result = 0;
  }
  ::unlink(list.c_str());
  return result;
}

// Sends one dialcmd request for each network ID, each with files of its own. A part whose file
// cannot be made is left out and logged, and the rest of the request still goes.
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
    // Set once any file was made for this request; only then does the request get -d.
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
        // When make throws, its value has not been pushed yet, so the last word is the bare
        // option. Left in place, it would take the next option as its value.
        argv.pop_back();
        LogFileException(op, e);
        Log("[%s] %s option is not specified.", op, option);
        return false;
      }
    };
    // A file with the given ending is a text whose variables are filled in; any other goes as an
    // unchanged copy. For -fv "alarm.tp" is built and "alarm.wav" is copied.
    auto buildOrCopy = [&](const std::string& f, const char* buildExt) {
      return Ext(f) == buildExt ? Build(f) : Copy(f);
    };
    // With UseNetSetting on, the request carries no message, attachment or desktop options, only
    // those that follow this block.
    if (!n.UseNetSetting) {
      if (!n.NetTelMsg.empty()) file("-fv", [&] { return buildOrCopy(Expand(n.NetTelMsg), ".tp"); });
      if (!n.NetBellMsg.empty()) {
        // Type 0 names a file, type 1 sends the text as it stands with -w, and type 2 sends it
        // with its variables filled in. An unknown type is logged and leaves the option out.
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
          // One built file serves all four options, so if it fails all four are missing together.
          const std::string m = Build(Expand(n.NetMessage));
          made = true;
          for (const char* o : {"-fm", "-fc", "-fw", "-fdp"}) argv.insert(argv.end(), {o, m});
        } catch (const CKorvFileException& e) {
          LogFileException(op, e);
          Log("[%s] -fm, -fc, -fw, -fdp option is not specified.", op);
        }
        // Belongs to the message: without a NetMessage no attachment goes, even with the flag on.
        // A message file that merely could not be built does not hold it back.
        if (n.NetMailAttach) {
          if (n.NetMailCompressAttachFile) {
            std::string cab;
            // CompressFile reports by its return value and not by an exception, so the option is
            // added only here, when the cabinet exists.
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
        // Frames are counted from 0 here and from 1 in the options: index 0 becomes "-fr1" and
        // index 7 "-fr8".
        const std::string option = "-fr" + std::to_string(i + 1);
        file(option.c_str(), [&] { return Copy(Expand(n.NetDtopFrame[i])); });
      }
    }
    if (!n.NetUserInfo.empty()) {
      const std::string u = Expand(n.NetUserInfo);
      // Type 1 names a file whose text is built like a message; every other type sends the
      // expanded text itself.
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

// Goes to the lamp library directly and not through Queue, so no dialcmd check applies and both
// notes stay empty. Gives the library's result, non-zero when the request was accepted.
int CMonitorGroup::NotifyToPLamp() {
  static const char* op = "NotifyToPLamp";
  m_strRefusal.clear();
  m_strTargetNote.clear();
  Log("[%s] Send PLamp. SW[%d], AutoOff[%d - %d], Relay[%s], Com[%d], Channel[%d], Corp[%d], Remote[%d], "
      "Addr[%d - %s]. Pass[%s] ConvType[%d]",
      op, m_lamp.PLampOn, m_lamp.PLampAutoOff ? 1 : 0, m_lamp.PLampInterval, m_lamp.RelayNo.c_str(), PLampComNo,
      PLampChannelNo, PLampRelayCorp, PLampRemote ? 1 : 0, PLampType, PLampAddr.c_str(), kMask, PLampConverterCorp);
  // The switching values come from m_lamp, which levels can hold in a form of their own, while the
  // connection values are those of the group.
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
  // The converter type is not part of LampRequest and travels as its own argument.
  const int r = DialToPLampV2(lamp, PLampConverterCorp);
  if (r)
    Log("[%s] KORDialToPLampV2 Success.", op);
  else
    Log("[%s] KORDialToPLampV2 Error. Code[%d]", op, static_cast<int>(LampRequestError()));
  return r;
}

// Queues each command in turn without starting any here. The 1 returned says only that the list
// was worked through; what became of each command goes to LogCommandResult.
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
    // Copies come before the refusal check below, so that RequestRefusal sees the file names the
    // request will carry. From here on each failing path has to remove them.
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
      // Logged before RemoveCopies, since errno still holds the reason the queue gave.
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
  // Should the file not be made, the request names the configured file itself instead of failing.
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
  // Goes only with a file built for this request, never with the configured file, which later
  // notices need again.
  if (made) argv.push_back("-d");
  return Queue(op, "netmsgcmd", "Notify", argv);
}

// Reads the media of the group level. The address, network ID and command lists are added to and
// not cleared, so it expects a group that has not been read before. A medium that is off keeps the
// defaults of its members.
void CMonitorGroup::ReadGroupMedia(const CKorvProfile& ini, const std::string& section, const CustomFileKeys& custom) {
  m_strInstallPath = helpers::GetInstallPath();
  const std::string defMail = CustomFile(custom.msg);
  m_block = ReadBlock(ini, section, "", *this);
  const TKorvNotifyCmn& b = *m_block;
  UseMail = b.UseMail;
  if (UseMail) {
    for (int i = 0; i < b.MailList.Count(); ++i) {
      const TKorvNotifyMail* m = b.MailList.Get(i);
      // An entry with neither address nor file is dropped. Both lists get an element in the same
      // pass, which keeps their indexes equal.
      if (!m || (m->Address.empty() && m->MessageFile.empty())) continue;
      m_mailAddrs.push_back(m->Address);
      // "address," (the settings programs' form of no own message) takes the standard file.
      m_mailMsgs.push_back(m->MessageFile.empty() ? defMail : m->MessageFile);
    }
  }
  UseNet = b.UseNet;
  if (UseNet) {
    for (const std::string& id : b.NetIDList)
      if (!id.empty()) m_net.NetIDs.push_back(id);
    m_net.NetNotifyID = b.NetNotifyID;
    NetSenderAddr = b.NetSenderAddr;
    // The port has a meaning only behind an address, so it is not taken without one.
    if (!NetSenderAddr.empty()) NetSenderPort = b.NetSenderPort;
    m_net.NetUserInfoType = b.NetUserInfoType;
    m_net.NetUserInfo = b.NetUserInfo;
    m_net.NetConfirm = b.NetConfirm;
    m_net.UseNetSetting = b.UseNetSetting;
    if (!m_net.UseNetSetting) TakeNetMessages(b, m_net, *this, custom, true);
  }
  UsePLamp = b.UsePLamp;
  if (UsePLamp) {
    m_lamp.PLampOn = b.PLampOn;
    m_lamp.PLampAutoOff = b.PLampAutoOff;
    // With automatic switch-off disabled the interval keeps its default and the file's value is
    // not used.
    if (m_lamp.PLampAutoOff) m_lamp.PLampInterval = b.PLampInterval;
    m_lamp.RelayNo = b.RelayNo;
    PLampComNo = b.PLampComNo;
    PLampChannelNo = b.PLampChannelNo;
    PLampRelayCorp = b.PLampRelayCorp;
    PLampRemote = b.PLampRemote;
    // Address, password and converter type matter only for a lamp on another machine. For a local
    // one they keep their defaults even if the file has values.
    if (PLampRemote) {
      PLampType = b.PLampType;
      // The port is joined to the address: "lamp1" with port "8080" becomes "lamp1:8080", and
      // without a port the address stands alone.
      PLampAddr = b.PLampPortNo.empty() ? b.PLampAddr : b.PLampAddr + ":" + b.PLampPortNo;
      PLampPass = b.PLampPass;
      PLampConverterCorp = b.PLampConverterCorp;
    }
  }
  UseCommand = b.UseCommand;
  // The commands are read from the section as raw text, not from the block; empty entries are
  // dropped.
  if (UseCommand)
    for (std::string& c : CommandTexts(ini, section, ""))
      if (!c.empty()) m_commands.push_back(std::move(c));
  UseMessenger = b.UseMessenger;
  if (UseMessenger) {
    MessengerTo = b.MessengerTo;
    m_strMessengerMsg = CustomFile(custom.messenger);
  }
  // Kept last, when every medium is read, so these hold the complete group-level values however
  // m_net, m_lamp and m_commands change later.
  m_defNet = m_net;
  m_defLamp = m_lamp;
  m_defCommands = m_commands;
}

// Commands, mail and messages start on for a reached level and off for a return, the same defaults
// that Read uses for missing keys.
CKorvLevelNotifySetting::CKorvLevelNotifySetting(int level, bool reach)
    : m_nLevel(level), m_bReach(reach), NotifyCmd(reach), NotifyMail(reach), NotifyMsg(reach) {}

// Gives the start of the level's keys: level 1 reached is "Reach1_", level 2 returned is
// "Return2_".
std::string CKorvLevelNotifySetting::Prefix() const {
  return (m_bReach ? "Reach" : "Return") + std::to_string(m_nLevel) + "_";
}

// Fills one level from the keys behind its prefix. The group serves for logging and for finding
// the standard files; its own settings are not changed.
void CKorvLevelNotifySetting::Read(const CKorvProfile& ini, const std::string& section, CMonitorGroup& group,
                                   const CustomFileKeys& custom, bool notifyMailAll, bool notifyMsgAll) {
  const std::string p = Prefix();
  auto key = [&](const char* suffix) { return p + suffix; };
  const auto b = ReadBlock(ini, section, p, group);
  // The switches of the level are read straight from the section, beside the block. A missing key
  // counts as on, so a level without entries notifies with the group's base settings.
  NotifyNet = ini.GetBool(section, key("NotifyNet"), 1);
  UseNetBase = ini.GetBool(section, key("UseNetBase"), 1);
  net.NetIDs = b->NetIDList;
  net.NetNotifyID = b->NetNotifyID;
  net.NetUserInfoType = b->NetUserInfoType;
  net.NetUserInfo = b->NetUserInfo;
  net.NetConfirm = b->NetConfirm;
  net.UseNetSetting = b->UseNetSetting;
  TakeNetMessages(*b, net, group, custom, false);
  NotifyPLamp = ini.GetBool(section, key("NotifyPLamp"), 1);
  UsePLampBase = ini.GetBool(section, key("UsePLampBase"), 1);
  lamp.PLampOn = b->PLampOn;
  lamp.PLampAutoOff = b->PLampAutoOff;
  // Taken whether or not automatic switch-off is on, unlike at the group level.
  lamp.PLampInterval = b->PLampInterval;
  lamp.RelayNo = b->RelayNo;
  NotifyCmd = ini.GetBool(section, key("NotifyCmd"), m_bReach ? 1 : 0);
  UseCmdBase = ini.GetBool(section, key("UseCmdBase"), 1);
  commands = CommandTexts(ini, section, p);
  // The caller's flag wins over the file: with notifyMailAll set, a key with the value 0 does not
  // switch the mail off. The message switch below works the same way.
  NotifyMail = notifyMailAll || ini.GetBool(section, key("NotifyMail"), m_bReach ? 1 : 0);
  NotifyMsg = notifyMsgAll || ini.GetBool(section, key("NotifyMsg"), m_bReach ? 1 : 0);
}

}  // namespace korv::mon
