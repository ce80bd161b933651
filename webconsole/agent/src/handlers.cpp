// The message-agent requests of wcagent.
#include "handlers.h"

#include <fstream>
#include <sstream>

#include "korvdat.h"
#include "korvfilewrite.h"
#include "korvmsgfile.h"
#include "webcore/rules.h"
#include "webcore/keptrequest.h"
#include "webcore/storeguard.h"
#include "webcore/storeturn.h"

namespace wcagent {

using korv::webcore::IsCommandText;
using korv::webcore::IsStorableText;

namespace {

constexpr std::string_view kAgentRead = "メッセージエージェント構成情報の読み込みに失敗しました。詳細: ";
constexpr std::string_view kAgentWrite = "メッセージエージェント構成情報の書き込みに失敗しました。詳細: ";
constexpr std::string_view kCmdRead = "実行コマンド情報の読み込みに失敗しました。詳細: ";
constexpr std::string_view kCmdWrite = "実行コマンド情報の書き込みに失敗しました。詳細: ";
constexpr std::string_view kCollected = "メッセージエージェント構成情報の収集が完了しました";
constexpr std::string_view kRegistered = "メッセージエージェント構成情報の登録が完了しました";
constexpr std::string_view kAbsent = "\x01\x02";
constexpr size_t kTextMax = 260;

constexpr char kCmdSection[] = "AllowCommandExecution";
constexpr const char* kProtocolSections[] = {"AllowMsgProtocolHeader", "AllowMailProtocolHeader",
                                             "AllowAgentProtocolHeader"};
// Sections of network.dat the agent record owns besides its functions.
constexpr const char* kOwnSections[] = {"Common", "Own", "Inter", "AttachmentFile"};

std::string OneLine(std::string text) {
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The request's value refused, its key named (and why, where a rule says it).
[[noreturn]] void Refuse(std::string_view prefix, std::string_view section, std::string_view key,
                         std::string_view fault = {}) {
  korv::webcore::RefuseValue(std::string(prefix) + "[" + std::string(section) + "] " + std::string(key) +
                             (fault.empty() ? std::string() : ": " + std::string(fault)));
}

bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Reads of one request section; a value that is there but cannot be taken
// refuses the request.
class Overlay {
 public:
  Overlay(TKorvMemIniFile& ini, std::string section) : ini_(ini), s_(std::move(section)) {}
  void Text(std::string_view key, std::string& field) {
    const std::string v = ini_.ReadString(s_, key, kAbsent);
    if (v == kAbsent) return;
    if (const std::string f = korv::webcore::TextFault(v, kTextMax); !f.empty()) Refuse(kAgentRead, s_, key, f);
    field = v;
  }
  void Int(std::string_view key, int& field, int lo, int hi) {
    const std::string v = ini_.ReadString(s_, key, kAbsent);
    if (v == kAbsent) return;
    int n = 0;
    if (!KorvTryStrToInt(v, n) || n < lo || n > hi) Refuse(kAgentRead, s_, key);
    field = n;
  }
  void Flag(std::string_view key, bool& field) {
    int n = field ? 1 : 0;
    Int(key, n, 0, 1);
    field = n != 0;
  }

 private:
  TKorvMemIniFile& ini_;
  std::string s_;
};

bool IsPortText(const std::string& port, bool service) {
  if (service) return !port.empty() && IsStorableText(port, 32) && port.find(' ') == std::string::npos;
  int n = 0;
  return KorvTryStrToInt(port, n) && n >= 1 && n <= 65535 && port.find_first_not_of("0123456789") == std::string::npos;
}

bool IsItemName(const std::string& name) {
  if (name.empty() || !IsStorableText(name, kTextMax) || name.find_first_of("[]=") != std::string::npos) return false;
  for (const char* own : kOwnSections)
    if (name == own) return false;
  return true;
}

}  // namespace

void WriteAgentToReply(const TKorvAgent& a, TKorvMemMsgFile& reply) {
  try {
    reply.WriteString("Common", "PortNo", a.PortNo);
    reply.WriteBool("Common", "PortService", a.PortService);
    reply.WriteString("Common", "Password", a.Password.empty() ? "" : kMask);
    reply.WriteInteger("Common", "SendErrorRetryNum", a.SendErrorRetryNum);
    reply.WriteInteger("Common", "SendErrRetryInterval", a.SendErrRetryInterval);
    reply.WriteBool("Common", "UseStandby", a.UseStandby);
    reply.WriteString("Common", "MainKorvAddr", a.MainKorvAddr);
    reply.WriteString("Own", "Addr", a.OwnAddr);
    reply.WriteString("Own", "Number", a.OwnNumber);
    reply.WriteBool("Own", "DataRead", a.DataRead);
    reply.WriteBool("Own", "AllowDataCommand", a.AllowDataCommand);
    reply.WriteBool("Own", "UseSound", a.UseSound);
    reply.WriteString("Own", "DataSound", a.DataSound);
    reply.WriteBool("Own", "UseCommand", a.UseCommand);
    reply.WriteString("Own", "DataCommand", a.DataCommand);
    reply.WriteBool("Own", "UseRecvNotify", a.UseRecvNotify);
    reply.WriteString("Own", "AddrRecvNotify", a.AddrRecvNotify);
    reply.WriteString("Inter", "Addr", a.InterAddr);
    reply.WriteInteger("Inter", "InterType", a.InterType);
    reply.WriteInteger("MsgSave", "CopyInBox", a.CopyInBox);
    reply.WriteInteger("MsgSave", "CopySendOutBox", a.CopySendOutBox);
    reply.WriteInteger("MsgSave", "CopyInterval", a.CopyInterval);
    reply.WriteBool("MsgSave", "NoSaveHeader", a.NoSaveHeader);
    reply.WriteString("MsgSave", "MsgFileExtention", a.MsgFileExtention);
    reply.WriteString("MsgSave", "MsgFilePath", a.MsgFilePath);
    reply.WriteString("MsgSave", "MsgBoxPath", a.MsgBoxPath);
    for (const auto& item : a.Items()) {
      if (!item) continue;
      const std::string s = "Agent-" + item->Name;
      reply.WriteString(s, "DispName", item->DispName);
      reply.WriteBool(s, "UseAgent", item->UseAgent);
      reply.WriteInteger(s, "Count", item->Count());
      for (int n = 0; n < item->Count(); ++n)
        reply.WriteString(s, "Entry" + std::to_string(n), item->Get(n) ? item->Get(n)->GetCommaText() : "");
    }
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kAgentWrite) + OneLine(e.what()));
  }
}

void ReadAgentFromRequest(TKorvAgent& a, TKorvMemIniFile& ini) {
  try {
    Overlay common(ini, "Common");
    common.Text("PortNo", a.PortNo);
    common.Flag("PortService", a.PortService);
    if (!IsPortText(a.PortNo, a.PortService)) Refuse(kAgentRead, "Common", "PortNo");
    // The reply shows a mask: only a new clear value changes the password.
    const std::string pw = ini.ReadString("Common", "Password", "");
    if (!pw.empty() && pw != kMask) {
      if (const std::string f = korv::webcore::TextFault(pw, 64); !f.empty()) Refuse(kAgentRead, "Common", "Password", f);
      a.Password = TKorvCrypt().Encode(pw);
    }
    common.Int("SendErrorRetryNum", a.SendErrorRetryNum, 0, 99);
    common.Int("SendErrRetryInterval", a.SendErrRetryInterval, 0, 86400);
    common.Flag("UseStandby", a.UseStandby);
    common.Text("MainKorvAddr", a.MainKorvAddr);

    Overlay own(ini, "Own");
    own.Text("Addr", a.OwnAddr);
    own.Text("Number", a.OwnNumber);
    own.Flag("DataRead", a.DataRead);
    own.Flag("AllowDataCommand", a.AllowDataCommand);
    own.Flag("UseSound", a.UseSound);
    own.Text("DataSound", a.DataSound);
    own.Flag("UseCommand", a.UseCommand);
    own.Text("DataCommand", a.DataCommand);
    // The agent splits the command into words and runs the first one.
    if (!IsCommandText(a.DataCommand)) Refuse(kAgentRead, "Own", "DataCommand");
    own.Flag("UseRecvNotify", a.UseRecvNotify);
    own.Text("AddrRecvNotify", a.AddrRecvNotify);

    Overlay inter(ini, "Inter");
    inter.Text("Addr", a.InterAddr);
    inter.Int("InterType", a.InterType, 0, 1);

    Overlay save(ini, "MsgSave");
    save.Int("CopySendOutBox", a.CopySendOutBox, 1, 2);
    save.Int("CopyInBox", a.CopyInBox, 0, 4);
    save.Int("CopyInterval", a.CopyInterval, 0, 2);
    save.Flag("NoSaveHeader", a.NoSaveHeader);
    save.Text("MsgFileExtention", a.MsgFileExtention);
    save.Text("MsgFilePath", a.MsgFilePath);
    // MsgBoxPath is reported only; the request's value is not stored.

    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& s : sections) {
      if (s.rfind("Agent-", 0) != 0) continue;
      const std::string name = s.substr(6);
      if (!IsItemName(name)) Refuse(kAgentRead, s, "");
      TKorvAgentItem* item = nullptr;
      for (const auto& it : a.Items())
        if (it && it->Name == name) item = it.get();
      if (!item) {
        a.Add(std::make_unique<TKorvAgentItem>(name));
        item = a.Get(a.Count() - 1);
      }
      Overlay sec(ini, s);
      sec.Flag("UseAgent", item->UseAgent);
      int count = -1;
      sec.Int("Count", count, 0, 999);
      if (count < 0) continue;  // the hosts stay as stored
      item->FreeAll();
      for (int n = 0; n < count; ++n) {
        std::string v;
        sec.Text("Entry" + std::to_string(n), v);
        if (v.empty()) continue;
        auto h = std::make_unique<TKorvAgentHost>();
        try {
          h->FromCommaText(v);
        } catch (const std::exception&) {
          Refuse(kAgentRead, s, "Entry" + std::to_string(n));
        }
        if (h->Kind < 0 || h->Kind > 2) Refuse(kAgentRead, s, "Entry" + std::to_string(n));
        item->Add(std::move(h));
      }
    }
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kAgentRead) + OneLine(e.what()));
  }
}

bool IsCommandKey(std::string_view key) {
  if (key.empty() || HasControl(key) || key.find_first_of("=[]") != std::string_view::npos) return false;
  if (key.find("..") != std::string_view::npos) return false;
  if (key.front() == ' ' || key.back() == ' ' || key.front() == ';') return false;
  if (key.front() == '/') return true;
  return key.find('/') == std::string_view::npos && key.find('\\') == std::string_view::npos;
}

// Laid over the stored lists: a command section sent replaces the commands
// whole (its keys are the list); a protocol-header section sent sets the
// headers it names; a section not sent, and a header not named, keep theirs.
void ReadCommandsFromRequest(TKorvAgentExeCmd& cmds, TKorvAgentProtocol& proto, TKorvMemIniFile& ini) {
  auto flag = [&](const std::string& section, const std::string& key, bool& field) {
    const std::string v = ini.ReadString(section, key, kAbsent);
    if (v == kAbsent) return;
    if (v != "0" && v != "1") Refuse(kCmdRead, section, key);
    field = v == "1";
  };
  try {
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    auto sent = [&](std::string_view s) { return std::find(sections.begin(), sections.end(), s) != sections.end(); };
    if (sent(kCmdSection)) {
      cmds.FreeAll();
      std::vector<std::string> keys;
      ini.ReadSection(kCmdSection, keys);
      for (const std::string& k : keys) {
        if (!IsCommandKey(k)) Refuse(kCmdRead, kCmdSection, k);
        for (const auto& c : cmds.Items())
          if (c && c->CmdName == k) Refuse(kCmdRead, kCmdSection, k);
        auto item = std::make_unique<TKorvAgentCmdItem>();
        item->CmdName = k;
        flag(kCmdSection, k, item->Allow);
        cmds.Add(std::move(item));
      }
    }
    for (const char* name : kKorvProtocolHeaders) {
      TKorvAgentProtocolItem* item = nullptr;
      for (const auto& p : proto.Items())
        if (p && p->ProtcolName == name) item = p.get();
      if (!item) {
        proto.Add(std::make_unique<TKorvAgentProtocolItem>());
        item = proto.Get(proto.Count() - 1);
        item->ProtcolName = name;
      }
      flag(kProtocolSections[0], name, item->ExeMsg);
      flag(kProtocolSections[1], name, item->ExeMail);
      flag(kProtocolSections[2], name, item->ExeAgent);
    }
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kCmdRead) + OneLine(e.what()));
  }
}

void SaveCommands(const TKorvAgentExeCmd& cmds, const TKorvAgentProtocol& proto) {
  // The permission classes' one writer: both lists in one replacement.
  KorvSaveAgentPermissions(cmds, proto, kCmdWrite);
}

void WriteCommandsToReply(const TKorvAgentExeCmd& cmds, const TKorvAgentProtocol& proto, TKorvMemMsgFile& reply) {
  try {
    for (const auto& p : proto.Items()) {
      if (!p) continue;
      reply.WriteBool(kProtocolSections[0], p->ProtcolName, p->ExeMsg);
      reply.WriteBool(kProtocolSections[1], p->ProtcolName, p->ExeMail);
      reply.WriteBool(kProtocolSections[2], p->ProtcolName, p->ExeAgent);
    }
    for (const auto& c : cmds.Items())
      if (c) reply.WriteBool(kCmdSection, c->CmdName, c->Allow);
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kCmdWrite) + OneLine(e.what()));
  }
}

bool CollectAgentSettings(TKorvWebContext& ctx) {
  try {
    TKorvAgent agent;
    agent.Load();
    TKorvMemMsgFile reply(ctx.ReplyPath);
    StartReply(ctx, reply);
    WriteAgentToReply(agent, reply);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = kCollected;
  return true;
}

bool RegisterAgentSettings(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  try {
    // Loaded, laid over and saved in one turn; refused while the agent
    // window has the settings open.
    TKorvStoreTurn turn(kAgentRecord);
    turn.Claim("");
    TKorvAgent agent;
    agent.Load();
    {
      TKorvMemIniFile ini(ctx.RequestPath, false, kRequestOrigin);
      ReadAgentFromRequest(agent, ini);
    }
    agent.Save();
    // The agent takes its port, password and relays at its start.
    NoteServiceStart(ctx);
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = kRegistered;
  return true;
}

bool CollectAgentCommands(TKorvWebContext& ctx) {
  try {
    TKorvAgentExeCmd cmds;
    TKorvAgentProtocol proto;
    cmds.Load();
    proto.Load();
    TKorvMemMsgFile reply(ctx.ReplyPath);
    StartReply(ctx, reply);
    WriteCommandsToReply(cmds, proto, reply);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = kCollected;
  return true;
}

bool RegisterAgentCommands(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  try {
    TKorvStoreTurn turn(kRemoteCmdRecord);
    turn.Claim("");
    TKorvAgentExeCmd cmds;
    TKorvAgentProtocol proto;
    // The stored permissions first: what the request leaves out stays.
    cmds.Load();
    proto.Load();
    {
      TKorvMemIniFile ini(ctx.RequestPath, false, kRequestOrigin);
      ReadCommandsFromRequest(cmds, proto, ini);
    }
    SaveCommands(cmds, proto);
    // The agent takes its permissions at its start.
    NoteServiceStart(ctx);
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = kRegistered;
  return true;
}

namespace {

// A request kept for inspection (debug switch on) loses its clear password.
void MaskKeptRequest(TKorvWebContext& ctx) {
  if (ctx.Request->Request != "AgentSet") return;
  korv::webcore::MaskRequestLines(
      ctx, [](const std::string& line) { return korv::webcore::MaskKeyValue(line, {"Password"}, kMask); });
}

}  // namespace

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "メッセージエージェント構成情報の収集/登録を開始します";
  p.FailureText = "メッセージエージェント構成情報の収集/登録に失敗しました";
  p.KeepRequest = MaskKeptRequest;
  p.Commands = {
      {"AgentList", CollectAgentSettings, nullptr, false, nullptr},
      {"AgentSet", RegisterAgentSettings, CollectAgentSettings, false, nullptr},
      {"ExCmdList", CollectAgentCommands, nullptr, false, nullptr},
      {"ExCmdSet", RegisterAgentCommands, CollectAgentCommands, false, nullptr},
  };
  return p;
}

}  // namespace wcagent
