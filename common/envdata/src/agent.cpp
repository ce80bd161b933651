// The message agent settings in network.dat and the registry.
#include "envdata/agent.h"

#include <algorithm>

#include "envdata/network.h"
#include "korv/registry.h"
#include "envdata/envrecord.h"

namespace {

std::string RootKey(std::string_view tail) { return std::string(kKorvRootKey) + "\\" + std::string(tail); }

std::string Entry(const char* key, int n) { return key + std::to_string(n); }

// Opens a key for reading (not created): "レジストリキー%sが開けません" with the full path.
void OpenForLoad(TRegistryEx& r, const std::string& key) {
  if (!r.OpenKeyReadOnly(key)) throw TKorvException(KorvKeyOpenErrorText(key));
}

void OpenForSave(TRegistryEx& r, const std::string& key) {
  if (!r.OpenKey(key, true))
    throw TKorvException(std::string(kAgentWriteErrorPrefix) + KorvKeyOpenErrorText(key));
}

// Runs registry writes of a save: errors carry the save's prefix.
template <class F>
void SaveStep(F&& body) {
  try {
    body();
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kAgentWriteErrorPrefix) + e.what());
  }
}

// Reads the conditions key0..key4; a malformed one ends the reading.
void ReadFilters(TKorvMemIniFile& ini, const char* section, const char* key,
                 std::vector<std::unique_ptr<TKorvAgentFilter>>& out) {
  for (int n = 0; n < 5; ++n) {
    const std::string v = ini.ReadString(section, Entry(key, n), "");
    if (v.empty()) continue;
    auto f = std::make_unique<TKorvAgentFilter>();
    f->FromCommaText(v);
    out.push_back(std::move(f));
  }
}

void WriteFilters(TKorvMemIniFile& ini, const char* section, const char* key,
                  const std::vector<std::unique_ptr<TKorvAgentFilter>>& filters) {
  int n = 0;
  for (const auto& f : filters)
    if (f) ini.WriteString(section, Entry(key, n++), f->GetCommaText());
}

void ParseTwo(std::string_view text, std::string& first, int& kind) {
  const std::vector<std::string> fields = KorvSplitCommaText(text);
  if (fields.size() < 2) throw EConvertError("'" + std::string(text) + "' is not a valid entry");
  const int k = KorvStrToInt(fields[1]);
  first = fields[0];
  kind = k;
}

}  // namespace

// ---------------------------------------------------------------------------

void TKorvAgentHost::FromCommaText(std::string_view text) { ParseTwo(text, Place, Kind); }
std::string TKorvAgentHost::GetCommaText() const { return KorvCommaText({Place, std::to_string(Kind)}); }
void TKorvAgentHost::Assign(const TKorvAgentHost& other) {
  Place = other.Place;
  Kind = other.Kind;
}
std::unique_ptr<TKorvAgentHost> TKorvAgentHost::Clone() const {
  auto h = std::make_unique<TKorvAgentHost>();
  h->Assign(*this);
  return h;
}

void TKorvAgentFilter::FromCommaText(std::string_view text) { ParseTwo(text, Text, Kind); }
std::string TKorvAgentFilter::GetCommaText() const { return KorvCommaText({Text, std::to_string(Kind)}); }

// ---------------------------------------------------------------------------

void TKorvAgentItem::Load(TKorvMemIniFile& ini) {
  const std::string key = RootKey("Setting\\Agent\\" + Name);
  TRegistryEx r;
  OpenForLoad(r, key);
  try {
    DispName = r.ReadString("DispName");
    Index = r.ReadInteger("Index");
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kKorvRegReadErrorPrefix) + e.what());
  }
  r.CloseKey();
  UseAgent = ini.ReadBool(Name, "UseAgent", false);
  const int count = ini.ReadInteger(Name, "Count", 0);
  for (int n = 0; n < count; ++n) {
    const std::string v = ini.ReadString(Name, Entry("Entry", n), "");
    if (v.empty()) continue;
    auto h = std::make_unique<TKorvAgentHost>();
    h->FromCommaText(v);
    Add(std::move(h));
  }
}

void TKorvAgentItem::Save(TKorvMemIniFile& ini) {
  TKorvSaveTurn turn(kAgentRecord, "");  // within the agent settings' save
  std::vector<std::string> keys;
  ini.ReadSection(Name, keys);
  for (const std::string& k : keys) ini.DeleteKey(Name, k);
  ini.WriteBool(Name, "UseAgent", UseAgent);
  ini.WriteInteger(Name, "Count", Count());
  int n = 0;
  for (const auto& h : items_)
    if (h) ini.WriteString(Name, Entry("Entry", n++), h->GetCommaText());
}

void TKorvAgentItem::Assign(const TKorvAgentItem& other) {
  if (&other == this) return;
  FreeAll();
  Name = other.Name;
  DispName = other.DispName;
  Index = other.Index;
  UseAgent = other.UseAgent;
  for (const auto& h : other.items_)
    if (h) Add(h->Clone());
}

std::unique_ptr<TKorvAgentItem> TKorvAgentItem::Clone() const {
  auto c = std::make_unique<TKorvAgentItem>(Name);
  c->Assign(*this);
  return c;
}

int CompareAgentItemIndex(const TKorvAgentItem& a, const TKorvAgentItem& b) {
  return a.Index < b.Index ? -1 : (a.Index > b.Index ? 1 : 0);
}

// ---------------------------------------------------------------------------

void TKorvAgent::Load() {
  Stamp.Take(kAgentRecord, "");
  FreeAll();
  RecvFilters.clear();
  AttFilters.clear();
  TKorvRegDat regDat;
  regDat.Load();
  TKorvMemIniFile ini(KorvNetworkDatPath());
  {
    TRegistryEx r;
    OpenForLoad(r, RootKey("Setting\\Agent"));
    for (const std::string& name : r.GetKeyNames()) Add(std::make_unique<TKorvAgentItem>(name));
  }
  PortNo = ini.ReadString("Common", "PortNo", PortNo);
  PortService = ini.ReadBool("Common", "PortService", PortService);
  Password = ini.ReadString("Common", "Password", Password);
  SendErrorRetryNum = ini.ReadInteger("Common", "SendErrorRetryNum", SendErrorRetryNum);
  SendErrRetryInterval = ini.ReadInteger("Common", "SendErrRetryInterval", SendErrRetryInterval);
  ShowIntervalConfMsg = ini.ReadBool("Common", "ShowIntervalConfMsg", ShowIntervalConfMsg);
  OwnAddr = ini.ReadString("Own", "Addr", OwnAddr);
  OwnNumber = ini.ReadString("Own", "Number", OwnNumber);
  DataRead = ini.ReadBool("Own", "DataRead", DataRead);
  AllowDataCommand = ini.ReadBool("Own", "AllowDataCommand", AllowDataCommand);
  UseSound = ini.ReadBool("Own", "UseSound", UseSound);
  DataSound = ini.ReadString("Own", "DataSound", DataSound);
  UseCommand = ini.ReadBool("Own", "UseCommand", UseCommand);
  DataCommand = ini.ReadString("Own", "DataCommand", DataCommand);
  InterAddr = ini.ReadString("Inter", "Addr", InterAddr);
  InterType = ini.ReadInteger("Inter", "InterType", InterType);
  UseRecvNotify = ini.ReadBool("Own", "UseRecvNotify", UseRecvNotify);
  AddrRecvNotify = ini.ReadString("Own", "AddrRecvNotify", AddrRecvNotify);
  {
    TRegistryEx r;
    OpenForLoad(r, RootKey("Mail\\Path"));
    MsgBoxPath = r.ReadString("MsgBoxPath");
  }
  {
    TRegistryEx r;
    OpenForLoad(r, RootKey("Mail\\Setting"));
    if (r.ValueExists("ConnectTimeOut")) ConnectTimeOut = r.ReadInteger("ConnectTimeOut");
    CopySendOutBox = r.ReadInteger("CopySendOutBox");
    CopyInBox = r.ReadInteger("CopyInBox");
    try {
      if (!r.ValueExists("MsgFilePath")) throw ERegistryException("MsgFilePath");
      MsgFilePath = r.ReadString("MsgFilePath");
      CopyInterval = r.ReadInteger("CopyInterval");
      NoSaveHeader = r.ReadBool("NoSaveHeader");
      if (!r.ValueExists("MsgFileExtention")) throw ERegistryException("MsgFileExtention");
      MsgFileExtention = r.ReadString("MsgFileExtention");
    } catch (const std::exception&) {
      // The values not read keep their defaults.
    }
  }
  UseStandby = ini.ReadBool("Common", "UseStandby", UseStandby);
  MainKorvAddr = ini.ReadString("Common", "MainKorvAddr", MainKorvAddr);
  UseParallel = ini.ReadBool("Common", "UseParallel", UseParallel);
  try {
    ATTF_SaveDir = ini.ReadString("AttachmentFile", "ATTF_SaveDir", ATTF_SaveDir);
    ATTF_SaveFileName_Type = ini.ReadInteger("AttachmentFile", "ATTF_SaveFileName_Type", ATTF_SaveFileName_Type);
    ATTF_SaveOverWrite = ini.ReadBool("AttachmentFile", "ATTF_SaveOverWrite", ATTF_SaveOverWrite);
    ATTF_Delete_AttFile = ini.ReadBool("AttachmentFile", "ATTF_Delete_AttFile", ATTF_Delete_AttFile);
    ATTF_RecvMsg_Command = ini.ReadString("AttachmentFile", "ATTF_RecvMsg_Command", ATTF_RecvMsg_Command);
    ATTF_SaveAttFile_Command = ini.ReadString("AttachmentFile", "ATTF_SaveAttFile_Command", ATTF_SaveAttFile_Command);
    ATTF_FilterType = ini.ReadInteger("AttachmentFile", "ATTF_FilterType", ATTF_FilterType);
    ReadFilters(ini, "AttachmentFile", "ATTF_Entry", AttFilters);
  } catch (const std::exception&) {
  }
  try {
    RecvMsg_FilterType = ini.ReadInteger("Own", "RecvMsg_FilterType", RecvMsg_FilterType);
    ReadFilters(ini, "Own", "FilterEntry", RecvFilters);
  } catch (const std::exception&) {
  }
  LoadedNetwork = TKorvSharedNetworkKeys{UseStandby, MainKorvAddr, UseParallel, OwnAddr, PortNo};
  for (const auto& item : items_) item->Load(ini);
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return CompareAgentItemIndex(*a, *b) < 0; });
}

void TKorvAgent::Save() {
  TKorvSaveTurn turn(kAgentRecord, "", &Stamp);
  const TKorvSharedNetworkKeys shared{UseStandby, MainKorvAddr, UseParallel, OwnAddr, PortNo};
  const bool sharedChanged = !LoadedNetwork || *LoadedNetwork != shared;
  // Keys the environment settings hold too: written only when changed here.
  std::optional<TKorvSaveTurn> env;
  if (sharedChanged) env.emplace(kEnvRecord, "");
  TKorvRegDat regDat;
  TKorvMemIniFile ini(KorvNetworkDatPath());
  // One replacement of network.dat; the registry values in one transaction.
  ini.BeginUpdate();
  korv::reg::Transaction tx;
  if (tx.Begun() != korv::reg::Status::Ok)
    throw TKorvException(std::string(kAgentWriteErrorPrefix) + "registry transaction");

  if (sharedChanged) ini.WriteString("Common", "PortNo", PortNo);
  ini.WriteBool("Common", "PortService", PortService);
  ini.WriteString("Common", "Password", Password);
  ini.WriteInteger("Common", "SendErrorRetryNum", SendErrorRetryNum);
  ini.WriteInteger("Common", "SendErrRetryInterval", SendErrRetryInterval);
  ini.WriteBool("Common", "ShowIntervalConfMsg", ShowIntervalConfMsg);
  if (sharedChanged) ini.WriteString("Own", "Addr", OwnAddr);
  ini.WriteString("Own", "Number", OwnNumber);
  ini.WriteString("Inter", "Addr", InterAddr);
  ini.WriteInteger("Inter", "InterType", InterType);
  ini.WriteBool("Own", "DataRead", DataRead);
  ini.WriteBool("Own", "AllowDataCommand", AllowDataCommand);
  ini.WriteBool("Own", "UseSound", UseSound);
  ini.WriteString("Own", "DataSound", DataSound);
  ini.WriteBool("Own", "UseCommand", UseCommand);
  ini.WriteString("Own", "DataCommand", DataCommand);
  ini.WriteBool("Own", "UseRecvNotify", UseRecvNotify);
  ini.WriteString("Own", "AddrRecvNotify", AddrRecvNotify);
  for (int n = 0; n < 5; ++n) ini.DeleteKey("Own", Entry("FilterEntry", n));
  ini.WriteInteger("Own", "RecvMsg_FilterType", RecvMsg_FilterType);
  WriteFilters(ini, "Own", "FilterEntry", RecvFilters);

  SaveStep([&] {
    TRegistryEx r;
    OpenForSave(r, RootKey("Mail\\Path"));
    r.WriteString("MsgBoxPath", MsgBoxPath);
  });
  SaveStep([&] {
    TRegistryEx r;
    OpenForSave(r, RootKey("Mail\\Setting"));
    r.WriteInteger("CopyInBox", CopyInBox);
    r.WriteInteger("CopySendOutBox", CopySendOutBox);
    r.WriteInteger("CopyInterval", CopyInterval);
    r.WriteBool("NoSaveHeader", NoSaveHeader);
    r.WriteString("MsgFileExtention", MsgFileExtention);
    r.WriteString("MsgFilePath", MsgFilePath);
    if (ConnectTimeOut >= 1)
      r.WriteInteger("ConnectTimeOut", ConnectTimeOut);
    else
      r.DeleteValue("ConnectTimeOut");
  });

  if (sharedChanged) {
    ini.WriteBool("Common", "UseStandby", UseStandby);
    ini.WriteString("Common", "MainKorvAddr", MainKorvAddr);
    ini.WriteBool("Common", "UseParallel", UseParallel);
  }
  ini.WriteString("AttachmentFile", "ATTF_SaveDir", ATTF_SaveDir);
  ini.WriteInteger("AttachmentFile", "ATTF_SaveFileName_Type", ATTF_SaveFileName_Type);
  ini.WriteBool("AttachmentFile", "ATTF_SaveOverWrite", ATTF_SaveOverWrite);
  ini.WriteBool("AttachmentFile", "ATTF_Delete_AttFile", ATTF_Delete_AttFile);
  ini.WriteString("AttachmentFile", "ATTF_RecvMsg_Command", ATTF_RecvMsg_Command);
  ini.WriteString("AttachmentFile", "ATTF_SaveAttFile_Command", ATTF_SaveAttFile_Command);
  ini.WriteInteger("AttachmentFile", "ATTF_FilterType", ATTF_FilterType);
  for (int n = 0; n < 5; ++n) ini.DeleteKey("AttachmentFile", Entry("ATTF_Entry", n));
  WriteFilters(ini, "AttachmentFile", "ATTF_Entry", AttFilters);

  for (const auto& item : items_) item->Save(ini);

  // The mail folder is not handed to the desktop agent as its message box:
  // both keep an "InBox" there, and the console would take each received
  // mail for a request of its own and delete it. The agent keeps its box.
  SaveStep([&] { ini.UpdateFile(); });
  if (tx.Commit() != korv::reg::Status::Ok)
    throw TKorvException(std::string(kAgentWriteErrorPrefix) + "registry commit");
  LoadedNetwork = shared;
}
