// CT-card channels.
#include "envdata/ctline.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "envcommon.h"
#include "korv/path.h"
#include "korv/sysroot.h"
#include "korv/trustedlib.h"
#include "monhelper.h"
#include "envdata/envrecord.h"

using namespace envdata_detail;

namespace {

constexpr std::string_view kReadError = "CTカード情報の読み込みに失敗しました";
constexpr std::string_view kWriteError = "CTカード情報の書き込みに失敗しました";

std::string CtLineKey() { return RootKey("Setting\\CTLine"); }

// A library of the system folder named by a bare file name; null when the
// name is no plain file name or the file may not or does not load (*why).
void* LoadSystemLibrary(const std::string& name, std::string* why) {
  if (!korv::path::IsSafeFileName(name)) {
    *why = "not a plain file name: " + name;
    return nullptr;
  }
  return korv::LoadTrustedLibrary(korv::SystemDir() / name, why);
}

std::string ChannelId(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

}  // namespace

TKorvCTCardChannel::TKorvCTCardChannel(TKorvCTCardChannelList* owner, std::string id)
    : Owner(owner), ID(std::move(id)) {
  if (owner) {
    DeviceType = owner->Default_DeviceType;
    UseReverse = owner->Default_UseReverse;
    MessageEndSign = owner->Default_MessageEndSign;
    TimeOut_Start = owner->Default_TimeOut_Start;
    TimeOut_Final = owner->Default_TimeOut_Final;
  }
}

void TKorvCTCardChannel::Assign(const TKorvCTCardChannel& o) {
  LineNumber = o.LineNumber;
  DeviceType = o.DeviceType;
  UseReverse = o.UseReverse;
  CertifyNumberID = o.CertifyNumberID;
  MessageEndSign = o.MessageEndSign;
  TimeOut_Start = o.TimeOut_Start;
  TimeOut_Final = o.TimeOut_Final;
  ExecuteCommand = o.ExecuteCommand;
  Commands.FreeAll();
  Commands.AppendCopies(o.Commands);
  Enable = o.Enable;
  PasswordUsed = o.PasswordUsed;
  PLayStartGuidance = o.PLayStartGuidance;
  StartGuidance = o.StartGuidance;
  PLayEndtGuidance = o.PLayEndtGuidance;
  EndGuidance = o.EndGuidance;
  SendPBSignal = o.SendPBSignal;
  PBSignalKind = o.PBSignalKind;
  Stored = o.Stored;
}

void TKorvCTCardChannel::LoadFromRegistry() {
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, CtLineKey() + "\\" + ID, false, kReadError);
  Guard(kReadError, [&] {
    TRegistryEx& r = *reg.Registry;
    Stored = true;
    LineNumber = r.ReadString("LineNumber");
    UseReverse = r.ReadBool("UseReverse");
    CertifyNumberID = r.ReadBool("CertifyNumberID");
    MessageEndSign = r.ReadString("MessageEndSign");
    TimeOut_Start = r.ReadInteger("TimeOut_Start");
    TimeOut_Final = r.ReadInteger("TimeOut_Final");
    Enable = r.ReadBool("Enable");
    ExecuteCommand = r.ReadBool("ExecuteCommand");
    const int count = r.ReadInteger("CommandEntryCount");
    Commands.FreeAll();
    for (int i = 0; i < count; ++i) {
      auto c = std::make_unique<TKorvNotifyCmd>();
      c->FromCommaText(r.ReadString("Command" + std::to_string(i)));
      Commands.Add(std::move(c));
    }
    Optional([&] { PasswordUsed = r.ReadBool("PasswordUsed"); });
    OptionalGroup({[&] { PLayStartGuidance = r.ReadBool("PLayStartGuidance"); },
                   [&] { StartGuidance = r.ReadString("StartGuidance"); }});
    OptionalGroup({[&] { PLayEndtGuidance = r.ReadBool("PLayEndtGuidance"); },
                   [&] { EndGuidance = r.ReadString("EndGuidance"); }});
    OptionalGroup({[&] { SendPBSignal = r.ReadBool("SendPBSignal"); },
                   [&] { PBSignalKind = r.ReadString("PBSignalKind"); }});
  });
}

void TKorvCTCardChannel::SaveToRegistry() const {
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, CtLineKey() + "\\" + ID, true, kWriteError);
  Guard(kWriteError, [&] {
    TRegistryEx& r = *reg.Registry;
    r.WriteStringValue("LineNumber", LineNumber);
    r.WriteStringValue("DeviceType", DeviceType);
    r.WriteBool("UseReverse", UseReverse);
    r.WriteBool("CertifyNumberID", CertifyNumberID);
    r.WriteStringValue("MessageEndSign", MessageEndSign);
    r.WriteInteger("TimeOut_Start", TimeOut_Start);
    r.WriteInteger("TimeOut_Final", TimeOut_Final);
    r.WriteBool("Enable", Enable);
    r.WriteBool("ExecuteCommand", ExecuteCommand);
    r.WriteInteger("CommandEntryCount", Commands.Count());
    for (int i = 0; i < Commands.Count(); ++i)
      r.WriteStringValue("Command" + std::to_string(i), Commands.Get(i)->ToCommaText());
    r.WriteBool("PasswordUsed", PasswordUsed);
    Optional([&] {
      r.WriteBool("PLayStartGuidance", PLayStartGuidance);
      r.WriteStringValue("StartGuidance", StartGuidance);
    });
    Optional([&] {
      r.WriteBool("PLayEndtGuidance", PLayEndtGuidance);
      r.WriteStringValue("EndGuidance", EndGuidance);
    });
    Optional([&] {
      r.WriteBool("SendPBSignal", SendPBSignal);
      r.WriteStringValue("PBSignalKind", PBSignalKind);
    });
  });
}

// ---------------------------------------------------------------------------

TKorvCTCardChannelList::TKorvCTCardChannelList() : TKorvCTCardChannelList(true) {}

TKorvCTCardChannelList::TKorvCTCardChannelList(bool bind) {
  if (bind) BindBoardLibraries();
}

TKorvCTCardChannelList::~TKorvCTCardChannelList() {
  FreeAll();
  if (board_) ::dlclose(board_);
  if (util_) ::dlclose(util_);
}

void TKorvCTCardChannelList::BindBoardLibraries() {
  TRegistryEx reg;
  if (reg.OpenKeyReadOnly(CtLineKey())) {
    // Each value on its own; an absent one keeps the default.
    TryReadRegString(reg, "CTcardDLLname", CTcardDLLname);
    TryReadRegString(reg, "QueryCtCardInfoDLL", QueryCtCardInfoDLL);
    TryReadRegInteger(reg, "Default_TimeOut_Start", Default_TimeOut_Start);
    TryReadRegInteger(reg, "Default_TimeOut_Final", Default_TimeOut_Final);
    TryReadRegBool(reg, "Default_UseReverse", Default_UseReverse);
    TryReadRegString(reg, "Default_DeviceType", Default_DeviceType);
    TryReadRegString(reg, "Default_MessageEndSign", Default_MessageEndSign);
    reg.CloseKey();
  }
  LibraryError.clear();
  if ((board_ = LoadSystemLibrary(CTcardDLLname, &LibraryError)))
    getChInfo_ = reinterpret_cast<int (*)(void*)>(::dlsym(board_, "bd_getchinfo"));
  if ((util_ = LoadSystemLibrary(QueryCtCardInfoDLL, &LibraryError)))
    queryCardInfo_ = reinterpret_cast<int (*)(void*)>(::dlsym(util_, "QueryCtCardInfo"));
  QueryBoard();
}

void TKorvCTCardChannelList::QueryBoard() {
  boardCount_ = queryCardInfo_ ? queryCardInfo_(nullptr) : 0;
  channelCount_ = QueryChannelInfo(0);
}

int TKorvCTCardChannelList::QueryChannelInfo(int index) const {
  if (!getChInfo_ || index < 0 || index >= 8) return 0;
  unsigned char rec[48] = {};
  if (getChInfo_(rec) != 1) return 0;
  int16_t v;
  std::memcpy(&v, rec + 32 + 2 * index, sizeof v);
  return v;
}

void TKorvCTCardChannelList::ResetChannels() {
  FreeAll();
  if (boardCount_ <= 0) return;
  for (int n = 1; n <= channelCount_; ++n) Add(std::make_unique<TKorvCTCardChannel>(this, ChannelId(n)));
}

TKorvCTCardChannel* TKorvCTCardChannelList::FindById(const std::string& id) const {
  for (const auto& c : items_)
    if (c && c->ID == id) return c.get();
  return nullptr;
}

void TKorvCTCardChannelList::LoadStored() {
  FreeAll();
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(CtLineKey())) return;
  const std::vector<std::string> names = reg.GetKeyNames();
  reg.CloseKey();
  Guard(kReadError, [&] {
    for (const std::string& name : names) {
      auto c = std::make_unique<TKorvCTCardChannel>(this, name);
      c->LoadFromRegistry();
      Add(std::move(c));
    }
  });
}

void TKorvCTCardChannelList::Load() {
  // The board's channels are brought into the registry in the environment's turn.
  TKorvStoreTurn turn(kEnvRecord);
  TKorvCTCardChannelList stored(false);
  stored.Default_TimeOut_Start = Default_TimeOut_Start;
  stored.Default_TimeOut_Final = Default_TimeOut_Final;
  stored.Default_UseReverse = Default_UseReverse;
  stored.Default_DeviceType = Default_DeviceType;
  stored.Default_MessageEndSign = Default_MessageEndSign;
  stored.LoadStored();
  ResetChannels();
  for (const auto& c : items_) {
    const int i = stored.IndexOf(stored.FindById(c->ID));
    if (i >= 0) {
      c->Assign(*stored.Get(i));
      stored.Delete(i);
    } else {
      Optional([&] { c->SaveToRegistry(); });
    }
  }
  for (int i = stored.Count() - 1; i >= 0; --i) stored.DeleteChannel(stored.Get(i));
  WriteBoardInfo();
}

void TKorvCTCardChannelList::SyncWithBoard() {
  QueryBoard();
  TKorvCTCardChannelList fresh(false);
  fresh.Default_TimeOut_Start = Default_TimeOut_Start;
  fresh.Default_TimeOut_Final = Default_TimeOut_Final;
  fresh.Default_UseReverse = Default_UseReverse;
  fresh.Default_DeviceType = Default_DeviceType;
  fresh.Default_MessageEndSign = Default_MessageEndSign;
  fresh.boardCount_ = boardCount_;
  fresh.channelCount_ = channelCount_;
  fresh.ResetChannels();
  for (int i = Count() - 1; i >= 0; --i) {
    TKorvCTCardChannel* c = Get(i);
    const int f = fresh.IndexOf(fresh.FindById(c->ID));
    if (f < 0)
      DeleteChannel(c);
    else
      fresh.Delete(f);
  }
  for (const auto& n : fresh) {
    auto c = std::make_unique<TKorvCTCardChannel>(this, n->ID);
    c->Assign(*n);
    c->SaveToRegistry();
    Add(std::move(c));
  }
  WriteBoardInfo();
}

void TKorvCTCardChannelList::Save() {
  TKorvSaveTurn turn(kEnvRecord, "");
  RegistrySave tx(kWriteError);
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, CtLineKey(), true, kWriteError);
  Guard(kWriteError, [&] {
    for (const std::string& name : reg.Registry->GetKeyNames())
      if (!FindById(name) && !reg.Registry->DeleteKey(name))
        throw ERegistryException("Failed to delete key '" + name + "'");
  });
  reg.CloseKey();
  for (const auto& c : items_)
    if (c) c->SaveToRegistry();
  tx.Commit();
}

void TKorvCTCardChannelList::WriteBoardInfo() {
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, CtLineKey(), true, kWriteError);
  Guard(kWriteError, [&] {
    reg.Registry->WriteInteger("CTcardNumber", boardCount_);
    reg.Registry->WriteInteger("ChannelNumber", channelCount_);
  });
}

void TKorvCTCardChannelList::DeleteChannel(TKorvCTCardChannel* channel) {
  const int i = IndexOf(channel);
  if (i < 0) return;
  TRegistryEx reg;
  if (!reg.OpenKey(CtLineKey(), false)) return;
  if (!reg.DeleteKey(channel->ID)) return;
  reg.CloseKey();
  Delete(i);
}
