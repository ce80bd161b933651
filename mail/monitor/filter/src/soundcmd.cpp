// Sound, read-aloud and command actions of a filter.
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "korv/filemode.h"
#include "korv/path.h"
#include "korvhelpers/tempfile.h"
#include "korvmailmon/actions.h"
#include "korvmailmon/logs.h"
#include "korvmon/notifygroup.h"
#include "korvmon/reqqueue.h"
#include "wavplaylib.h"

namespace korv::mailmon {

using helpers::CKorvFileException;
using helpers::CKorvMsgVar;

namespace {

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

bool CreateMailBodyFile(CKorvMlMnFilter& f, MailTextKind kind, const CKorvMlMnMail& mail, const std::string& ext,
                        std::string& path) {
  static const char* op = "CreateMailBodyFile";
  path.clear();
  std::string file;
  try {
    std::error_code ec;
    ec = korv::files::MakeFolder(f.TempFolder()) ? std::error_code() : std::error_code(errno, std::generic_category());
    file = helpers::CreateUniqueTempFile(f.TempFolder(), {}, ext, "MAV");
  } catch (const CKorvFileException& e) {
    f.Log("%s: Fail in Create Temp File.", op);
    return false;
  }
  std::vector<std::string> lines;
  const bool read = kind == kTextBody     ? mail.GetMailBodyArray(&lines)
                    : kind == kHeaderLines ? mail.GetMailHeaderArray(&lines)
                                           : mail.GetMailRawBodyArray(&lines);
  if (!read) {
    f.Log(kind == kHeaderLines ? "%s: Fail in Get Mail Header." : "%s: Fail in Get Mail Body.", op);
    ::unlink(file.c_str());
    return false;
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  try {
    helpers::WriteMessageFile(file, text);
  } catch (const CKorvFileException& e) {
    f.Log("%s: Fail in Make Mail-Body File. Error[%s] File[%s]", op, e.ErrorText().c_str(), file.c_str());
    ::unlink(file.c_str());
    return false;
  }
  path = file;
  return true;
}

bool ToPlaySound(CKorvMlMnFilter& f) {
  static const char* op = "ToPlaySound";
  f.Log("%s: Start. SoundFile[%s]", op, f.Sound.c_str());
  const std::string file = path::MapWindowsPath(ReplaceAll(f.Sound, "~KorvInstPath~", f.m_strInstallPath));
  const int rc = WavPlay_PlayFile(file.c_str(), 0);
  switch (rc) {
    case WAVPLAY_OK: f.Log("%s: PlayWavSound() Success.", op); return true;
    case WAVPLAY_E_SYSTEM: f.Log("%s: Fail in PlayWavSound(). Play WavFile System Error.", op); break;
    case WAVPLAY_E_NODEVICE: f.Log("%s: Fail in PlayWavSound(). Sound-Board None.", op); break;
    case WAVPLAY_E_PLAY: f.Log("%s: Fail in PlayWavSound(). Play WavFile Fail.", op); break;
    case WAVPLAY_E_NOFILE: f.Log("%s: Fail in PlayWavSound(). WavFile None. File[%s]", op, file.c_str()); break;
    case WAVPLAY_E_NOTWAV: f.Log("%s: Fail in PlayWavSound(). Not WavFile. File[%s]", op, file.c_str()); break;
    default: f.Log("%s: Fail in PlayWavSound(). (rc:%d, LE:%d)", op, rc, errno); break;
  }
  return false;
}

bool ToReadMail(CKorvMlMnFilter& f, const CKorvMlMnMail& mail) {
  static const char* op = "ToReadMail";
  f.Log("%s: Start.", op);
  std::string file;
  if (!CreateMailBodyFile(f, kTextBody, mail, ".txt", file)) {
    f.Log("%s: Fail in Create Read-Mail File.", op);
    return false;
  }
  const std::vector<std::string> argv = {f.ProgramFile("speechcmd"), "-f", file, "-m", "speech", "--force-delete"};
  if (mon::QueueCommand("Talk", argv, 0)) return true;  // speechcmd deletes the file
  f.Log("%s: Fail in MkCmd_MakeCommandExecuteFile(). Cmd[%s]", op, mon::DisplayCommand(argv).c_str());
  ::unlink(file.c_str());
  return false;
}

bool ToCmd(CKorvMlMnFilter& f, uint32_t seqNo, const CKorvMlMnMail& mail) {
  f.Log("%s: Start. CmdEntry = %d", "ToCmd", static_cast<int>(f.m_commands.size()));
  bool result = true;
  for (const std::string& entry : f.m_commands) result = ToCmd_Execute(f, seqNo, mail, entry);
  return result;
}

bool ToCmd_Execute(CKorvMlMnFilter& f, uint32_t seqNo, const CKorvMlMnMail& mail, const std::string& entry) {
  static const char* op = "ToCmd_Execute";
  // The mail text files the entry asks for; only the configured entry is
  // looked at, never a value of the mail.
  struct FileVar {
    std::vector<const char*> names;
    MailTextKind kind;
    const char* ext;
    const char* failText;
  } fileVars[] = {
      {{"~RecievedMail~", "~ReceivedMail~"}, kTextBody, ".txt", "%s: Fail in Create Mail-Text File."},
      {{"~ReceivedMail1~"}, kTextBody, ".tp", "%s: Fail in Create Mail-Text TP File."},
      {{"~ReceivedMailHeader~"}, kHeaderLines, ".txt", "%s: Fail in Create Mail-Header File."},
      {{"~ReceivedMailBody~"}, kWholeBody, ".txt", "%s: Fail in Create Mail-Body File."},
  };
  std::vector<std::string> made;
  auto vars = f.m_vars.Clone();
  std::string shown;
  std::vector<std::string> argv = mon::CommandEntryArgv(entry, *vars, f.m_strInstallPath, shown);
  bool ok = true;
  for (const FileVar& v : fileVars) {
    bool used = false;
    for (const char* n : v.names) used = used || entry.find(n) != std::string::npos;
    if (!used) continue;
    std::string file;
    if (!CreateMailBodyFile(f, v.kind, mail, v.ext, file)) {
      f.Log(v.failText, op);
      ok = false;
      break;
    }
    made.push_back(file);
    for (const char* n : v.names) vars->Add(std::make_unique<CKorvMsgVar>(n, file));
  }
  if (ok) {
    argv = mon::CommandEntryArgv(entry, *vars, f.m_strInstallPath, shown);
    if (argv.empty() || argv[0].empty()) {
      f.Log("%s: Cmd Entry Error. Code[%d], Cmd[%s]", op, ENOENT, shown.c_str());
    } else if (mon::QueueDesktopCommand("CommandExecution", argv, 1)) {
      f.Log("%s: Cmd Entry(dtp). Cmd[%s]", op, shown.c_str());
      MsgPut(1822, seqNo, {f.m_strAccount, f.FilterComment, shown});
      return true;
    } else if (mon::QueueCommand(mon::kGroupCommandTag, argv, 1)) {  // the administrator's own: the groups' rule
      f.Log("%s: Cmd Entry(service). Cmd[%s]", op, shown.c_str());
      MsgPut(1822, seqNo, {f.m_strAccount, f.FilterComment, shown});
      return true;
    } else {
      f.Log("%s: Cmd Entry Error. Code[%d], Cmd[%s]", op, errno, shown.c_str());
    }
  }
  MsgPut(1823, seqNo, {f.m_strAccount, f.FilterComment, shown});
  for (const std::string& m : made) ::unlink(m.c_str());
  return false;
}

}  // namespace korv::mailmon
