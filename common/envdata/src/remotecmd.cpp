// Remote command permissions (korvane.ini) and telephone command numbers
// (cmddef1.ini).
#include "envdata/remotecmd.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "korv/filemode.h"
#include "envdata/envrecord.h"

namespace {

constexpr char kCmdSection[] = "AllowCommandExecution";
constexpr char kMsgSection[] = "AllowMsgProtocolHeader";
constexpr char kMailSection[] = "AllowMailProtocolHeader";
constexpr char kAgentSection[] = "AllowAgentProtocolHeader";

constexpr char kPermReadError[] = "読み込みに失敗しました.\n詳細: ";
constexpr char kCmdNoReadError[] = "実行コマンド情報の読み込みに失敗しました\n詳細：";
constexpr char kCmdNoWriteError[] = "実行コマンド情報の書き込みに失敗しました\n詳細：";

// Opening takes the file's mutex, held until the object goes.
std::unique_ptr<TKorvMemIniFile> OpenPermissionFile() {
  return std::make_unique<TKorvMemIniFile>(KorvAgentPermissionFile());
}

// A TKorvException from below is wrapped too: the caller sees which step failed.
template <class F>
void WrapAll(std::string_view prefix, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

// The one writer of the permission sections: either list may be left out,
// its sections then stay as stored.
void WritePermissions(const TKorvAgentExeCmd* cmds, const TKorvAgentProtocol* protocol,
                      std::string_view errorPrefix) {
  TKorvSaveTurn turn(kRemoteCmdRecord, "");
  auto file = OpenPermissionFile();
  WrapAll(errorPrefix, [&] {
    file->LoadFile();
    std::vector<std::string> keys;
    if (cmds) file->ReadSection(kCmdSection, keys);
    file->BeginUpdate();
    if (cmds) {
      for (const auto& key : keys) file->DeleteKey(kCmdSection, key);
      for (const auto& item : cmds->Items())
        if (item) file->WriteBool(kCmdSection, item->CmdName, item->Allow);
    }
    if (protocol) {
      for (const auto& item : protocol->Items()) {
        if (!item) continue;
        file->WriteBool(kMsgSection, item->ProtcolName, item->ExeMsg);
        file->WriteBool(kMailSection, item->ProtcolName, item->ExeMail);
        file->WriteBool(kAgentSection, item->ProtcolName, item->ExeAgent);
      }
    }
    file->UpdateFile();
  });
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string KorvAgentPermissionFile() {
  TKorvRegDat reg;
  reg.Load();
  return TKorvRegDat::GetProgramDir() + "/korvane.ini";
}

// ---------------------------------------------------------------------------

void TKorvAgentCmdItem::Assign(const TKorvAgentCmdItem& src) {
  CmdName = src.CmdName;
  Allow = src.Allow;
}

std::unique_ptr<TKorvAgentCmdItem> TKorvAgentCmdItem::Clone() const {
  auto p = std::make_unique<TKorvAgentCmdItem>();
  p->Assign(*this);
  return p;
}

void TKorvAgentExeCmd::Load() {
  FreeAll();
  auto file = OpenPermissionFile();
  WrapAll(kPermReadError, [&] {
    file->LoadFile();
    std::vector<std::string> keys;
    file->ReadSection(kCmdSection, keys);
    for (const auto& key : keys) {
      auto item = std::make_unique<TKorvAgentCmdItem>();
      item->CmdName = key;
      item->Allow = file->ReadBool(kCmdSection, key, false);
      Add(std::move(item));
    }
  });
}

void TKorvAgentExeCmd::Save() { WritePermissions(this, nullptr, kKorvPermWriteError); }

void TKorvAgentExeCmd::Assign(const TKorvAgentExeCmd& src) {
  FreeAll();
  for (const auto& item : src.Items())
    if (item) Add(item->Clone());
}

std::unique_ptr<TKorvAgentExeCmd> TKorvAgentExeCmd::Clone() const {
  auto p = std::make_unique<TKorvAgentExeCmd>();
  p->Assign(*this);
  return p;
}

// ---------------------------------------------------------------------------

void TKorvAgentProtocolItem::Assign(const TKorvAgentProtocolItem& src) {
  ProtcolName = src.ProtcolName;
  ExeMsg = src.ExeMsg;
  ExeMail = src.ExeMail;
  ExeAgent = src.ExeAgent;
}

std::unique_ptr<TKorvAgentProtocolItem> TKorvAgentProtocolItem::Clone() const {
  auto p = std::make_unique<TKorvAgentProtocolItem>();
  p->Assign(*this);
  return p;
}

void TKorvAgentProtocol::SetExeMail(bool value) {
  for (const auto& item : Items())
    if (item) item->ExeMail = value;
}

void TKorvAgentProtocol::Load() {
  FreeAll();
  auto file = OpenPermissionFile();
  WrapAll(kPermReadError, [&] {
    file->LoadFile();
    for (const char* name : kKorvProtocolHeaders) {
      auto item = std::make_unique<TKorvAgentProtocolItem>();
      item->ProtcolName = name;
      item->ExeMsg = file->ReadBool(kMsgSection, name, false);
      item->ExeMail = file->ReadBool(kMailSection, name, false);
      item->ExeAgent = file->ReadBool(kAgentSection, name, false);
      Add(std::move(item));
    }
  });
}

void TKorvAgentProtocol::Save() { WritePermissions(nullptr, this, kKorvPermWriteError); }

void KorvSaveAgentPermissions(const TKorvAgentExeCmd& cmds, const TKorvAgentProtocol& protocol,
                              std::string_view errorPrefix) {
  WritePermissions(&cmds, &protocol, errorPrefix);
}

void TKorvAgentProtocol::Assign(const TKorvAgentProtocol& src) {
  FreeAll();
  for (const auto& item : src.Items())
    if (item) Add(item->Clone());
}

std::unique_ptr<TKorvAgentProtocol> TKorvAgentProtocol::Clone() const {
  auto p = std::make_unique<TKorvAgentProtocol>();
  p->Assign(*this);
  return p;
}

// ---------------------------------------------------------------------------

std::string TKorvPortCmd::GetCommandLine() const {
  const std::string p = TrimBlanks(CmdParm);
  std::string inner;
  if (!p.empty() || CmdName.find(' ') != std::string::npos)
    inner = "\"" + CmdName + "\"";
  else
    inner = CmdName;
  if (!p.empty()) inner += " " + CmdParm;
  return "\"" + inner + "\"";
}

void TKorvPortCmd::SetCommandLine(const std::string& line) {
  if (line.empty()) return;
  if (line.front() != '"') {
    CmdName = line;
    return;
  }
  const std::string rest = line.substr(1);
  const size_t q = rest.find('"');
  if (q == std::string::npos) return;
  CmdName = rest.substr(0, q);
  // The closing quote and the blank after it are skipped.
  if (rest.size() >= q + 2) CmdParm = rest.substr(q + 2);
}

void TKorvPortCmdNo::Load(TKorvMemIniFile& file, const std::string& section) {
  KorvWrapFailure(kCmdNoReadError, [&] {
    FreeAll();
    CmdNo = section;
    Comment = file.ReadString(section, "Comment", Comment);
    ExeType = file.ReadInteger(section, "ExeType", ExeType);
    const int n = file.ReadInteger(section, "Count", 0);
    for (int i = 0; i < n; ++i) {
      auto cmd = std::make_unique<TKorvPortCmd>();
      cmd->SetCommandLine(file.ReadString(section, "Command" + std::to_string(i), ""));
      Add(std::move(cmd));
    }
  });
}

void TKorvPortCmdNo::Save(TKorvMemIniFile& file) const {
  TKorvSaveTurn turn(kRemoteCmdRecord, "");  // within the list's save
  KorvWrapFailure(kCmdNoWriteError, [&] {
    file.EraseSection(CmdNo);
    file.WriteString(CmdNo, "Comment", Comment);
    file.WriteInteger(CmdNo, "ExeType", ExeType);
    file.WriteInteger(CmdNo, "Count", Count());
    int i = 0;
    for (const auto& cmd : Items())
      if (cmd) file.WriteStringEx(CmdNo, "Command" + std::to_string(i++), cmd->GetCommandLine(), 0);
  });
}

void TKorvPortCmdList::Load() {
  KorvWrapFailure(kCmdNoReadError, [&] {
    TKorvMemIniFile file(FileName, true);
    file.LoadFile();
    std::vector<std::string> sections;
    file.ReadSections(sections);
    FreeAll();
    for (const auto& name : sections) {
      auto no = std::make_unique<TKorvPortCmdNo>();
      no->Load(file, name);
      Add(std::move(no));
    }
  });
}

void TKorvPortCmdList::Save() {
  TKorvSaveTurn turn(kRemoteCmdRecord, "");
  KorvWrapFailure(kCmdNoWriteError, [&] {
    // A fresh installation has no Command folder yet: made by the installation's rule.
    (void)korv::files::MakeFolder(std::filesystem::path(FileName).parent_path());
    TKorvMemIniFile file(FileName, false);
    file.LoadFile();
    // One replacement: the line daemon's copy never holds half a list.
    file.BeginUpdate();
    file.EraseAll();
    for (const auto& no : Items())
      if (no) no->Save(file);
    try {
      file.UpdateFile();
    } catch (const EIniFileException&) {
      throw TKorvException(std::string(kCmdNoWriteError) + FileName + " に書き込めません");
    }
  });
}
