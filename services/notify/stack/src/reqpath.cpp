/*
 * Gathers the file names carried by a request's contents and finds the first one that the path
 * rule refuses. Fields that can hold either text or files are read only when their type marks
 * files. Each field is split at '+' and its parts are checked in field order, up to the first
 * refusal.
 */
#include "korvnotify/reqpath.h"

#include <cstring>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "varconvlib.h"

namespace korv::notify {

std::vector<std::string> RequestFileFolders() {
  std::string inst = korv::reg::InstallPath();
  // Without an install path there is no folder to name, so the list stays empty.
  if (inst.empty()) return {};
  while (inst.size() > 1 && inst.back() == '/') inst.pop_back();
  return {path::Join(inst, "temp"), path::Join(inst, "service/Temp")};
}

bool RequestPathAllowed(std::string_view raw) { return korv::varconv::RequestPathAllowed(raw); }

std::vector<std::string> SplitFileList(std::string_view list) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find('+', i);
    if (j == std::string_view::npos) j = list.size();
    // Empty parts are dropped: "a++b" gives a and b, and an empty list gives nothing.
    if (j > i) out.emplace_back(list.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::vector<std::string> ContentsFileNames(const KorNotifyContents& c) {
  std::vector<std::string> names;
  auto add = [&](const auto& field) {
    std::string list = records::FieldText(field);
    for (std::string& n : SplitFileList(list)) names.push_back(std::move(n));
  };
  if (c.BellMessageType == 0) add(c.BellMessage);
  if (c.VoiceType == 0) add(c.Voice);
  add(c.MailFile);
  add(c.MailAtach);
  add(c.FaxFile);
  if (c.UserInfoType == 1) add(c.UserInfo);
  add(c.WebFile);
  if (c.WebImageType == 1 || c.WebImageType == 2) add(c.WebImageInfo);
  add(c.AffixFile);
  if (c.BoardMsgType1 == 1) add(c.BoardMsg1);
  if (c.BoardMsgType2 == 1) add(c.BoardMsg2);
  add(c.DesktopMessengerFile);
  add(c.DesktopWavFile);
  add(c.DesktopTalkFile);
  add(c.DesktopCaptureFile);
  add(c.DesktopPlampMsgFile);
  for (const auto& f : c.DesktopFrameFile) add(f);
  if (c.UseDialcmdEnv) add(c.DialcmdEnvFile);
  if (c.ImMsgType == 0) add(c.ImMessage);
  add(c.ArbitraryVarFile);
  return names;
}

// An empty result means that no name was refused. SplitFileList yields no empty names, so the two
// outcomes cannot be confused.
std::string FirstRefusedContentsFile(const KorNotifyContents& c) {
  for (const std::string& n : ContentsFileNames(c))
    if (!RequestPathAllowed(n)) return n;
  return {};
}

}  // namespace korv::notify
