#include "korv/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/sysroot.h"

namespace korv::install {

namespace fs = std::filesystem;

const std::vector<std::string>& StandardFolders() {
  static const std::vector<std::string> folders = {
      "program",
      "lib",
      "lib/group",
      "lib/calender",
      "lib/schedule",
      "lib/NetMon",
      "lib/mailchk",
      "service",
      "service/lib",
      "service/lib/calender",
      "service/lib/schedule",
      "service/Temp",
      "log",
      "mail/InBox",
      "mail/InBox/attachmentfile",
      "mail/OutBox",
      "mail/OutWaiting",
      "mail/SendOutBox",
      "mail/SendErrorBox",
      "mail/TrashBox",
      "mail/TempPOP3",
      "mail/TempAgent",
      "mail/SendErrMail",
      "MCONF",
      "MCONF/SUBJECT",
      "MCONF/MEMO",
      "temp",
      "data/Template",
  };
  return folders;
}

namespace {

std::unique_ptr<reg::Key> CreateKey(const std::string& path) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(path, key) != reg::Status::Ok || !key)
    throw std::runtime_error("cannot create registry key " + path);
  return key;
}

void SetStringIfMissing(reg::Key& key, const char* name, const std::string& value) {
  if (!key.HasValue(name)) key.SetString(name, value);
}

void SetDwordIfMissing(reg::Key& key, const char* name, uint32_t value) {
  if (!key.HasValue(name)) key.SetDword(name, value);
}

// The mail monitor's standard message files: what a filter without a file of
// its own sends. Catcher, TEL and FAX1 are also the agent's mail actions'
// defaults, which know only the sender, the subject and the text, so those
// three use no other variables.
struct PresetFile {
  const char* key;
  const char* file;  // below data/Template
  const char* dispName;
  const char* explanation;
  const char* text;  // UTF-8, '\n' line ends
};

constexpr PresetFile kMailMonPresets[] = {
    {"MmonCatcher", "MmonCatcher.txt", "メール監視 メール・エージェント通知文",
     "メール監視のメール・エージェント通知で通知文の指定がないときの通知文",
     "メール監視からの通知です。\n"
     "次のメールを受信しました。\n"
     "\n"
     "差出人: ~MailSenderName~\n"
     "アドレス: ~MailSenderAddr~\n"
     "件名: ~MailSubject~\n"
     "\n"
     "~ReceivedMail~\n"},
    {"MmonMsnger", "MmonMsnger.txt", "メール監視 メッセンジャー通知文", "メール監視のメッセンジャー通知の通知文",
     "メール監視からの通知です。\n"
     "[~MailMonAccount~] 次のメールを受信しました。\n"
     "差出人: ~MailSenderName~ (~MailSenderAddr~)\n"
     "件名: ~MailSubject~\n"},
    {"MmonTEL", "MmonTEL.tp", "メール監視 電話通知文", "メール監視の電話通知で通知文の指定がないときの読み上げ文",
     "メール監視からの通知です。\n"
     "~MailSenderName~ から、件名 ~MailSubject~ のメールを受信しました。\n"},
    {"MmonFAX1", "MmonFAX1.txt", "メール監視 FAX通知文", "メール監視のFAX通知で通知文の指定がないときの通知文",
     "メール監視からの通知です。\n"
     "次のメールを受信しました。\n"
     "\n"
     "差出人: ~MailSenderName~\n"
     "アドレス: ~MailSenderAddr~\n"
     "件名: ~MailSubject~\n"
     "\n"
     "~ReceivedMail~\n"},
    {"MmonBoard", "MmonBoard.txt", "メール監視 表示ボード通知文",
     "メール監視の表示ボード通知で通知文の指定がないときの表示文", "メール受信 ~MailSubject~\n"},
    {"MmonSpeech", "MmonSpeech.txt", "メール監視 デスクトップ読み上げ通知文",
     "メール監視のデスクトップ読み上げ通知で通知文の指定がないときの読み上げ文",
     "メール監視からの通知です。\n"
     "~MailSenderName~ から、件名 ~MailSubject~ のメールを受信しました。\n"},
};
constexpr uint32_t kMailMonPresetIndex = 100;  // listed after the general entries, in this order

// Writes a CP932 text file with CR LF line ends unless the file exists. The
// text goes to a temporary name first and is linked into place, so a crash
// never leaves half a file and a file made meanwhile is never replaced.
void WriteTextIfMissing(const fs::path& file, std::string_view utf8) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) return;
  std::string text;
  for (char c : codec::Utf8ToCp932(utf8)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  const fs::path tmp = file.string() + ".new" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp.string() + ": " + std::strerror(errno));
  int err = 0;
  for (size_t done = 0; done < text.size() && !err;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR)
      err = n == 0 ? EIO : errno;
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err == 0 && ::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    const int linkErr = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(linkErr));
  }
  ::unlink(tmp.c_str());
  if (err != 0) throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(err));
}

void CreateMailMonPresets(const std::string& root, const fs::path& installDir) {
  const fs::path folder = installDir / "data" / "Template";
  uint32_t index = kMailMonPresetIndex;
  for (const PresetFile& p : kMailMonPresets) {
    auto key = CreateKey(root + "\\Setting\\CustomFile\\" + p.key);
    const std::string name = std::string("data\\Template\\") + p.file;
    SetStringIfMissing(*key, "CustomFileName", name);
    SetStringIfMissing(*key, "DispName", p.dispName);
    SetStringIfMissing(*key, "Explanation", p.explanation);
    SetDwordIfMissing(*key, "Index", index++);
    SetDwordIfMissing(*key, "DirectOpen", 0);
    SetDwordIfMissing(*key, "ShowWindows", 1);
    // A file of the operator's own choosing stays as it is.
    std::string current;
    if (key->GetString("CustomFileName", current) == reg::Status::Ok && current == name)
      WriteTextIfMissing(folder / p.file, p.text);
  }
}

}  // namespace

void CreateDefault(const fs::path& installDir) {
  EnsureDir(SysRoot());
  EnsureDir(installDir);
  for (const auto& f : StandardFolders()) EnsureDir(installDir / f);

  const std::string root(reg::kProductRoot);
  auto pathName = CreateKey(root + "\\0100\\PathName");
  SetStringIfMissing(*pathName, "PATH00", installDir.string());

  auto info = CreateKey(root + "\\ProductsInfo");
  SetDwordIfMissing(*info, "ProductModel", 1);
  SetDwordIfMissing(*info, "ProductClassification", 1);
  SetDwordIfMissing(*info, "ConsolierUsed", 0);
  SetDwordIfMissing(*info, "ConsolierUsedBak", 0);
  SetStringIfMissing(*info, "ProductName", "Korvane");
  SetStringIfMissing(*info, "VersionNumber", "1.0");
  SetStringIfMissing(*info, "Copyright", "Copyright (C) Korvane developers");

  auto mail = CreateKey(root + "\\Mail");
  for (const char* box : {"InBox", "OutBox", "OutWaiting", "SendOutBox", "SendErrorBox", "TrashBox",
                          "TempPOP3", "TempAgent"})
    SetStringIfMissing(*mail, box, (installDir / "mail" / box).string());
  // The mail boxes as the mail programs find them: a root and one folder name per box.
  auto mailPath = CreateKey(root + "\\Mail\\Path");
  SetStringIfMissing(*mailPath, "MsgBoxPath", (installDir / "mail").string());
  for (const char* box : {"InBox", "OutBox", "OutWaiting", "SendOutBox", "SendErrorBox", "TrashBox",
                          "TempPOP3", "TempAgent", "SendErrMail"}) {
    auto boxKey = CreateKey(root + "\\Mail\\Path\\MsgBoxFile\\" + box);
    SetStringIfMissing(*boxKey, "FolderName", box);
  }

  // The agent service's timing: supervision (ms), folder waits (s) and rounds.
  auto mailConfig = CreateKey(root + "\\mail\\Config");
  SetDwordIfMissing(*mailConfig, "WaitForTerminationCheck", 1000);
  SetDwordIfMissing(*mailConfig, "WaitingForBox", 10);
  SetDwordIfMissing(*mailConfig, "FindCycleNumber", 6);
  SetDwordIfMissing(*mailConfig, "WaitTimeForOutWaitingBox", 10);
  SetDwordIfMissing(*mailConfig, "OutWaitingBoxLookUpTimes", 30);
  SetDwordIfMissing(*mailConfig, "OutWaitingBoxLookUpNumber", 120);

  // One mail sender at a time through the SMTP client.
  auto mailSetting = CreateKey(root + "\\Mail\\Setting");
  SetDwordIfMissing(*mailSetting, "ProcessLock", 1);

  auto setting = CreateKey(root + "\\Setting");
  SetStringIfMissing(*setting, "DefaultGroup", "001");  // the service needs a default notification group
  auto log = CreateKey(root + "\\Setting\\Log");
  SetStringIfMissing(*log, "LogFolder", (installDir / "log").string());
  CreateKey(root + "\\Setting\\Other");
  auto netmon = CreateKey(root + "\\Setting\\NetMon");
  SetDwordIfMissing(*netmon, "NetMonType", 0);
  SetDwordIfMissing(*netmon, "NetMonAction", 1);
  SetDwordIfMissing(*netmon, "NetMonIvalTime", 180);
  SetDwordIfMissing(*netmon, "NetMonTimeOut", 3);
  SetStringIfMissing(*netmon, "NetMonOVW_DLLpath", "");
  SetDwordIfMissing(*netmon, "NetMonCalType", 0);
  SetDwordIfMissing(*netmon, "NetMonSchType", 0);
  // A board item cannot be made without this key; the line values give a
  // new item what it would have without them (black, green, scrolling).
  auto board = CreateKey(root + "\\Setting\\DisplayBoard");
  SetDwordIfMissing(*board, "BoardModel", 2);
  for (const char* n : {"#1", "#2"}) {
    const std::string line(n);
    SetDwordIfMissing(*board, ("DisplayMode1" + line).c_str(), 0);
    SetDwordIfMissing(*board, ("DisplayMode2" + line).c_str(), 0);
    SetDwordIfMissing(*board, ("ZoomRate" + line).c_str(), 0);
    SetDwordIfMissing(*board, ("BgColor" + line).c_str(), 'B');
    SetDwordIfMissing(*board, ("FontColor" + line).c_str(), 'G');
    SetDwordIfMissing(*board, ("Scroll" + line).c_str(), 1);
  }
  CreateKey(root + "\\Config");
  // The file monitor reads its exclusions and the user's folders here.
  CreateKey(root + "\\Setting\\FileMon");
  CreateMailMonPresets(root, installDir);
}

}  // namespace korv::install
