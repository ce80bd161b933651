#include "korv/install.h"

#include <stdexcept>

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
}

}  // namespace korv::install
