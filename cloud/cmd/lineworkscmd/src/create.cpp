#include <cwctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "korvcloud/filemutex.h"
#include "korvcloud/ini.h"
#include "korvcmd/config.h"
#include "korvcmd/flags.h"
#include "korvcmd/http.h"
#include "korvcmd/message.h"
#include "lineworks.h"

namespace lineworks {

namespace {

const char* const kUsage =
    "Usage: lineworkscmd room create -name ROOMNAME -bot BOTNO -accounts ACCOUNT[,ACCOUNT] [-profile PROFILENAME]\n"
    "OPTIONS:\n    -name       Specify the name of the room to be created.\n    -bot        Specify the BOTNO to be "
    "added to the talk room\n    -accounts   Specify the account to add to the room\n    -profile    If specified, "
    "lineworkscmd cmd used this profile\n    -h          %s\n";

struct CreateArgs {
  bool HelpNeeded = false;
  std::string Name, Bot, Profile;
  std::vector<std::string> Accounts;
};

// Code points of a UTF-8 text; false when it is not valid UTF-8.
bool CodePoints(const std::string& s, std::vector<char32_t>& out) {
  const std::string fixed = korvcmd::ValidUtf8(s);
  if (fixed != s) return false;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return true;
}

bool IsSpaceCp(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsGraphicCp(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;                 // control
  if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
      c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x061C || c == 0x180E)
    return false;                                                         // format
  if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;  // surrogate, private
  if ((c & 0xFFFE) == 0xFFFE) return false;                               // non-characters
  return true;
}

Status validateNameOption(const std::string& name) {
  std::vector<char32_t> cps;
  if (name.empty()) return Error::Plain("-name must be specified");
  if (!CodePoints(name, cps) || cps.size() > 100) return Error::Plain("-name invalid syntax");
  static const std::u32string ng = U"\"\\/*?[]=<>!'$%&,;#";
  for (char32_t c : cps)
    if (!IsGraphicCp(c) || IsSpaceCp(c) || ng.find(c) != std::u32string::npos) return Error::Plain("-name invalid syntax");
  return std::nullopt;
}

std::pair<CreateArgs, Status> parseCmdArgs(const Args& args) {
  CreateArgs a;
  std::string accounts;
  korvcmd::FlagSet f;
  f.String("name", &a.Name);
  f.String("accounts", &accounts);
  f.String("bot", &a.Bot);
  f.String("profile", &a.Profile);
  f.Bool("h", &a.HelpNeeded);
  Status perr = f.Parse(args);
  if (a.HelpNeeded) {
    CreateArgs h;
    h.HelpNeeded = true;
    return {h, std::nullopt};
  }
  if (Status s = validateNameOption(a.Name)) return {a, s};
  if (accounts.empty()) return {a, Error::Plain("-accounts must be specified")};
  size_t start = 0;
  for (;;) {
    const size_t p = accounts.find(',', start);
    a.Accounts.push_back(accounts.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  if (a.Bot.empty()) return {a, Error::Plain("-bot must be specified")};
  if (korvcmd::IsPathContainReservedName(a.Profile))
    return {a, Error::Plain("-profile invalid syntax. filename contain reserved device name")};
  if (perr) return {a, perr};
  return {a, std::nullopt};
}

std::pair<std::string, Status> requestCreateRoom(const Cancel& ctx, const std::string& urlf, const CreateArgs& a) {
  errno = 0;
  char* end = nullptr;
  long long bot = std::strtoll(a.Bot.c_str(), &end, 10);
  if (end == a.Bot.c_str() || *end != '\0' || std::isspace(static_cast<unsigned char>(a.Bot[0]))) bot = 0;
  const std::string url = korvcmd::ConvertVariable(urlf, {{"BOTNO", std::to_string(bot)}}, std::chrono::system_clock::now());
  korvcmd::Json body(cJSON_CreateObject());
  cJSON* ids = cJSON_AddArrayToObject(body.get(), "accountIds");
  for (const auto& acc : a.Accounts) cJSON_AddItemToArray(ids, cJSON_CreateString(acc.c_str()));
  cJSON_AddStringToObject(body.get(), "title", a.Name.c_str());
  auto [reply, err] = korvcmd::SendRequest(ctx, url, body.get());
  if (err) return {"", Error::Wrap("request sending", *err)};
  return {reply, std::nullopt};
}

}  // namespace

// Concurrent runs: load, change and save under a lock beside the file, and
// the save is a rename, so no run loses another's room.
Status registerNewTalkRoomID(const std::string& name, const std::string& roomId) {
  const std::string path = korvcmd::RoomConfPath;
  auto [lock, lerr] = korv::cloud::FileMutex::New(path + ".lock");
  if (lerr) return Error::Wrap("loading file", *lerr);
  auto [timedout, err] = lock->LockWithTimeout(std::chrono::seconds(30));
  if (err) return Error::Wrap("loading file", *err);
  if (timedout) return Error::Wrap("loading file", Error::Plain("room record is locked by another run"));
  korv::cloud::Ini ini;
  if (Status s = ini.LoadFromFile(path)) {
    const Error* f = s->Find(korv::cloud::ErrKind::File);
    if (!(f && f->sysErr == ENOENT && f->op == "open")) return Error::Wrap("loading file", *s);
    ini = korv::cloud::Ini();
  }
  ini.SetStringEx("Room", name, roomId);
  if (Status s = ini.SaveToFile(path)) return Error::Wrap("file saving", *s);
  return std::nullopt;
}

int CreateMain(const Cancel& ctx, LogChannel& ch, const Args& args) {
  const Target target;
  auto [a, perr] = parseCmdArgs(args);
  if (perr) return errorMessage(ch, 0, target, *perr, kUsage);
  if (a.HelpNeeded) {
    fputs(Usage(kUsage).c_str(), stderr);
    return korvcmd::ExitOk;
  }
  if (Status s = LoadVerbConfig(ch, a.Profile)) return errorMessage(ch, 1, target, *s, kUsage);
  korvcmd::LogPrintf(ch, "roomcreate action start");
  korvcmd::LogPrintf(ch, "Request Post: url: \"" + korvcmd::UrlForLog(korvcmd::PostRommCreateURL) + "\", room-name: \"" +
                             a.Name + "\"");
  auto [reply, rerr] = requestCreateRoom(ctx, korvcmd::PostRommCreateURL, a);
  if (rerr) {
    korvcmd::LogPrintf(ch, "room create request: " + rerr->text);
    return errorMessage(ch, 2, target, *rerr, kUsage);
  }
  korvcmd::LogPrintf(ch, "Response analyzing: " + reply);
  auto [roomId, aerr] = korvcmd::AnalyzeRoomCreateReply(&reply);
  if (aerr) {
    korvcmd::LogPrintf(ch, "room create response analyze: " + aerr->text);
    return errorMessage(ch, 3, target, *aerr, kUsage);
  }
  korvcmd::LogPrintf(ch, "room created.(name: " + a.Name + " => roomID: " + roomId);
  if (Status s = registerNewTalkRoomID(a.Name, roomId)) {
    korvcmd::LogPrintf(ch, "room create register roomID: " + s->text);
    return errorMessage(ch, 4, target, *s, kUsage);
  }
  korvcmd::LogPrintf(ch, "roomcreate action ended normaly.");
  korvcmd::PubLogPut(ch, "4002-I o,,トークルーム,作成," + a.Name + "," + roomId + ",");
  return korvcmd::ExitOk;
}

}  // namespace lineworks
