// The contact-input monitor requests of wcrelaymon.
#include "handlers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "korv/path.h"
#include "korvdat.h"
#include "korv/filemode.h"
#include "korvfilewrite.h"
#include "korvmsgfile.h"
#include "korvstartsettings.h"
#include "webcore/rules.h"
#include "webcore/storeguard.h"
#include "webcore/storeturn.h"

namespace wcrelaymon {

namespace fs = std::filesystem;
using korv::webcore::IsCommandText;
using korv::webcore::IsStorableText;
using korv::webcore::IsUsableName;

namespace {

constexpr std::string_view kRead = "入力ユニット監視情報の読込みに失敗しました。詳細: ";
constexpr std::string_view kWrite = "入力ユニット監視情報の書き込みに失敗しました。詳細: ";
constexpr size_t kTextMax = 260;
constexpr size_t kCommandMax = 1024;

std::string OneLine(std::string text) {
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.erase(at, 1);
  return text;
}

[[noreturn]] void Refuse(const std::string& what) { throw TKorvException(std::string(kRead) + what); }
// The request's value refused, its key named (and why, where a rule says it).
[[noreturn]] void RefuseValue(const std::string& what, std::string_view fault = {}) {
  korv::webcore::RefuseValue(std::string(kRead) + what + (fault.empty() ? std::string() : ": " + std::string(fault)));
}

std::string Fmt(const char* form, int n) {
  char b[32];
  std::snprintf(b, sizeof b, form, n);
  return b;
}

std::string RegisterPath(const std::string& folder) { return KorvJoinPath(folder, kRelayMonListFile); }

std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Settings {
  int IntervalTime = 180, ConnectMode = 2, MaxRelayNo = 4;
  std::string Port;
};

Settings ReadSettings() {
  const std::string key = std::string(kKorvRootKey) + "\\" + std::string(kRelayMonSettingsKey);
  TRegistryEx r;
  if (!r.OpenKey(key, false)) Refuse("レジストリキー" + key + "が開けません");
  Settings s;
  try {
    s.IntervalTime = r.ReadInteger("IntervalTime");
    s.ConnectMode = r.ReadInteger("ConnectMode");
    s.MaxRelayNo = r.ReadInteger("MaxRelayNo");
    s.Port = r.ValueExists("Port") ? r.ReadString("Port") : std::string();
  } catch (const std::exception& e) {
    r.CloseKey();
    Refuse(OneLine(e.what()));
  }
  r.CloseKey();
  return s;
}

struct Unit {
  std::unique_ptr<TKorvRelayMonItem> Item;
  std::string FileName;  // as "rincn.dat" names it
  bool Channels = false;  // a unit behind a selector: not edited here
};

std::vector<Unit> Load(const std::string& folder) {
  std::vector<Unit> out;
  try {
    TKorvMemIniFile reg(RegisterPath(folder));
    std::vector<std::string> sections;
    reg.ReadSections(sections);
    for (const std::string& s : sections) {
      Unit u;
      u.FileName = reg.ReadString(s, "FileName", "");
      // The name comes from a file anybody with access to the folder may
      // edit: only a plain file of this folder is read or rewritten.
      if (!u.FileName.empty() && (!korv::path::IsSafeFileName(u.FileName) || !IsUsableName(folder, u.FileName)))
        Refuse("ファイル名[" + u.FileName + "]は使用できません");
      u.Item = std::make_unique<TKorvRelayMonItem>(reg.ReadInteger(s, "Type", 1), false, 0, folder);
      if (!u.FileName.empty()) {
        const std::string path = KorvJoinPath(folder, u.FileName);
        {
          TKorvMemIniFile f(path, true);
          u.Channels = f.ReadInteger(kRelayMonCommon, "UseChannel", 0) != 0;
        }
        try {
          u.Item->LoadFromFile(path);
        } catch (const std::exception& e) {
          Refuse(OneLine(e.what()));
        }
      }
      out.push_back(std::move(u));
    }
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    Refuse(OneLine(e.what()));
  }
  return out;
}

void QuotedLine(TKorvMemMsgFile& reply, const std::string& section, const std::string& key, const std::string& v) {
  reply.AddToSection(section, key + "=\"" + v + "\"");
}

void WriteUnit(TKorvMemMsgFile& reply, const TKorvRelayMonItem& u) {
  const std::string common = u.FileKey + "-Common";
  reply.WriteString(common, "IPAddress", u.IPAddress);
  reply.WriteString(common, "FileKey", u.FileKey);
  reply.WriteString(common, "Comment", u.Comment);
  reply.WriteString(common, "Port", u.Port);
  QuotedLine(reply, common, "Relay", u.Relay);
  for (int i = 0; i < u.Count(); ++i) {
    const TKorvRlMonRelayItem* a = u.Get(i);
    if (!a) continue;
    const std::string section = u.FileKey + "-" + a->SectionName(false, 0);
    reply.WriteInteger(section, "Count", a->Count());
    for (int n = 0; n < a->Count(); ++n) {
      const TKorvRlMonCmdInfo* c = a->Get(n);
      QuotedLine(reply, section, Fmt("Command%d", n + 1), c->CommandLine());
      reply.WriteString(section, Fmt("Comment%d", n + 1), c->Comment);
    }
  }
}

bool IsHostName(std::string_view t) {
  if (t.empty() || t.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      if (label == 0 || t[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !(c == '-' && label > 0)) return false;
    if (++label > 63) return false;
  }
  return t.back() != '-';
}

}  // namespace

bool IsUnitAddress(std::string_view text) {
  const std::string s(text);
  unsigned char buf[16];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1) return true;
  return IsHostName(text);
}

bool IsRelaySection(std::string_view n) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return n.size() >= 10 && n.starts_with("Relay") && digit(n[5]) && digit(n[6]) &&
         (n.substr(7) == "-ON" || n.substr(7) == "-OFF");
}

std::vector<std::unique_ptr<TKorvRelayMonItem>> LoadUnits(const std::string& folder) {
  std::vector<std::unique_ptr<TKorvRelayMonItem>> out;
  for (Unit& u : Load(folder)) out.push_back(std::move(u.Item));
  return out;
}

std::unique_ptr<TKorvRelayMonItem> ReadRequestUnit(TKorvMemIniFile& ini, const std::string& folder) {
  auto u = std::make_unique<TKorvRelayMonItem>(1, false, 0, folder);
  const std::string_view c = kRelayMonCommon;
  u->IPAddress = ini.ReadString(c, "IPAddress", u->IPAddress);
  u->FileKey = ini.ReadString(c, "FileKey", u->FileKey);
  u->Comment = ini.ReadString(c, "Comment", u->Comment);
  u->Port = ini.ReadString(c, "Port", u->Port);
  u->Relay = ini.ReadString(c, "Relay", u->Relay);
  if (!IsUnitAddress(u->IPAddress)) RefuseValue("[Common] IPAddress");
  for (auto [key, v] : {std::pair{"Comment", &u->Comment}, {"Port", &u->Port}, {"Relay", &u->Relay}}) {
    if (const std::string f = korv::webcore::TextFault(*v, kTextMax); !f.empty())
      RefuseValue(std::string("[Common] ") + key, f);
    if (std::string_view(key) == "Relay" && v->find('"') != std::string::npos) RefuseValue("[Common] Relay");
  }
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const std::string& s : sections) {
    if (!s.starts_with("Relay")) continue;
    if (!IsRelaySection(s)) RefuseValue("[" + s + "]");
    auto a = std::make_unique<TKorvRlMonRelayItem>();
    try {
      a->Read(ini, s);
    } catch (const std::exception& e) {
      RefuseValue(OneLine(e.what()));
    }
    for (int n = 0; n < a->Count(); ++n) {
      const TKorvRlMonCmdInfo* cmd = a->Get(n);
      // Stored as "<program>" <arguments>, the line the monitor service
      // splits into the program's argument vector.
      const std::string key = "[" + s + "] " + Fmt("Command%d", n + 1);
      if (const std::string f = korv::webcore::TextFault(cmd->CommandLine(), kCommandMax); !f.empty()) RefuseValue(key, f);
      if (const std::string f = korv::webcore::TextFault(cmd->Comment, kTextMax); !f.empty()) RefuseValue(key, f);
      if (cmd->Command.empty() || cmd->Command.find('"') != std::string::npos || !IsCommandText(cmd->CommandLine()))
        RefuseValue(key);
    }
    u->Add(std::move(a));
  }
  return u;
}

bool CollectRelayMonInfo(TKorvWebContext& ctx) {
  try {
    const std::string folder = KorvInputChkDir();
    const Settings s = ReadSettings();
    const std::vector<Unit> units = Load(folder);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    try {
      reply.WriteInteger("SYSTEM", "IntervalTime", s.IntervalTime);
      reply.WriteInteger("SYSTEM", "ConnectMode", s.ConnectMode);
      reply.WriteInteger("SYSTEM", "MaxRelayNo", s.MaxRelayNo);
      reply.WriteString("SYSTEM", "Port", s.Port);
      reply.WriteInteger("Index", "Count", static_cast<int>(units.size()));
      for (const Unit& u : units) reply.WriteString("Index", "Entry", KorvCommaText({u.Item->IPAddress, u.Item->FileKey}));
      for (const Unit& u : units) WriteUnit(reply, *u.Item);
    } catch (const TKorvException&) {
      throw;
    } catch (const std::exception& e) {
      throw TKorvException(std::string(kWrite) + OneLine(e.what()));
    }
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = "入力ユニット監視情報の収集が完了しました";
  return true;
}

bool RegisterRelayMonUnit(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  const std::string folder = KorvInputChkDir();
  const std::string regPath = RegisterPath(folder);
  std::unique_ptr<TKorvRelayMonItem> unit;
  std::vector<Unit> units;
  std::set<std::string> given;  // the keys of [Common] the request names
  // Loaded, laid over and saved in one turn; the unit's save claims it
  // (refused while its settings window has it open).
  std::optional<TKorvStoreTurn> turn;
  try {
    turn.emplace(kRelayMonRecord);
    TKorvMemIniFile ini(ctx.RequestPath, false, kRequestOrigin);
    unit = ReadRequestUnit(ini, folder);
    for (const char* key : {"Comment", "Port", "Relay"})
      if (ini.ReadString(kRelayMonCommon, key, "\x01\x02") != "\x01\x02") given.insert(key);
    units = Load(folder);
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  Unit* found = nullptr;
  for (Unit& u : units)
    if (u.Item->IPAddress == unit->IPAddress) {
      found = &u;
      break;
    }
  if (found && (found->Channels || found->FileName.empty())) {
    ctx.Log->Put(std::string(kWrite) + "入力ユニット[" + unit->IPAddress + "]はここでは変更できません");
    return false;
  }
  // A unit stored without the monitor's common settings would be started
  // on, and the monitor would end the service at every start.
  if (const std::string missing = KorvMissingStartSetting(KorvStartKind::ContactInput); !missing.empty()) {
    ctx.Log->Put(std::string(kWrite) + KorvMissingStartSettingText(missing));
    return false;
  }
  if (!IsUsableName(folder, std::string(kRelayMonListFile))) {
    ctx.Log->Put(std::string(kWrite) + std::string(kRelayMonListFile) + "は使用できません");
    return false;
  }
  const std::optional<std::string> oldReg = ReadBytes(regPath);
  std::optional<std::string> oldUnit;
  std::string madePath;
  try {
    if (found) {
      const std::string path = KorvJoinPath(folder, found->FileName);
      oldUnit = ReadBytes(path);
      madePath = oldUnit ? std::string() : path;
      // Laid over the stored unit: a key of [Common] the request leaves out
      // keeps its value, and so does every relay action it sends no section
      // for; a section sent replaces that action's commands whole.
      TKorvRelayMonItem& f = *found->Item;
      f.IPAddress = unit->IPAddress;
      if (given.count("Port")) f.Port = unit->Port;
      if (given.count("Comment")) f.Comment = unit->Comment;
      if (given.count("Relay")) f.Relay = unit->Relay;
      for (int i = 0; i < unit->Count(); ++i) {
        const TKorvRlMonRelayItem& sent = *unit->Get(i);
        auto a = std::make_unique<TKorvRlMonRelayItem>();
        a->Assign(sent);
        int at = -1;
        for (int k = 0; k < f.Count(); ++k)
          if (f.Get(k)->RelayNo == sent.RelayNo && f.Get(k)->IsOn == sent.IsOn) at = k;
        if (at < 0) {
          f.Add(std::move(a));
        } else {
          f.Get(at)->Assign(sent);
        }
      }
      // The unit keeps its own key whatever the request says.
      if (f.FileKey.empty() && found->FileName.size() == 11) f.FileKey = found->FileName.substr(3, 4);
      f.SaveToFile(path);
    } else {
      if (!KorvDirExists(folder) && !KorvForceDirectories(folder))
        throw TKorvException("フォルダを作成できません: " + folder);
      // The name is taken by making the file: two runs never share one.
      const std::string key = KorvDrawFreeName(
          [](int n) { return n > 9998 ? std::string() : Fmt("%04d", n); },
          [&](const std::string& k) {
            if (k.empty()) return true;
            const int fd = korv::files::Create(KorvJoinPath(folder, "RLM" + k + ".dat"), korv::files::Kind::File);
            if (fd < 0) return true;
            ::close(fd);
            return false;
          });
      madePath = KorvJoinPath(folder, "RLM" + key + ".dat");
      unit->FileKey = key;
      unit->SaveToFile(madePath);
    }
  } catch (const std::exception& e) {
    if (!korv::webcore::RefusedByStore(ctx, e)) ctx.Log->Put(std::string(kWrite) + OneLine(e.what()));
    std::error_code ec;
    if (oldReg) korv::files::ReplaceFileDurably(regPath, *oldReg);
    else fs::remove(regPath, ec);
    if (oldUnit) korv::files::ReplaceFileDurably(KorvJoinPath(folder, found->FileName), *oldUnit);
    if (!madePath.empty()) fs::remove(madePath, ec);
    return false;
  }
  // The monitor service reads its units at its start; RMSet has no reply,
  // so the debug log says so.
  NoteServiceStart(ctx);
  ctx.CompletionText = "入力ユニット監視情報の登録が完了しました";
  return true;
}

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "入力ユニット監視情報の収集/登録を開始します";
  p.FailureText = "入力ユニット監視情報の収集/登録が失敗しました";
  p.Commands = {
      {"RMList", CollectRelayMonInfo, nullptr, false, nullptr},
      {"RMSet", RegisterRelayMonUnit, nullptr, true, nullptr},
  };
  return p;
}

}  // namespace wcrelaymon
