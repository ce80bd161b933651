// Log kind settings.
#include "envdata/loglist.h"

#include <algorithm>

#include "envcommon.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "envdata/envrecord.h"

using namespace envdata_detail;

namespace {
// Reads and writes the log kinds kept as subkeys of Setting\Log, along with the values that belong
// to the list as a whole. Load and LoadOne take the list's own values first and then hand subkeys
// to AddEntry, which fills one TKorvOptionLog per subkey. Save goes the other way and also copies
// the log folder to several keys outside the log settings. The two texts here head the errors
// raised on the reading and writing paths.
constexpr std::string_view kReadError = "ログ設定の読み込みに失敗しました";
constexpr std::string_view kWriteError = "ログ設定の書き込みに失敗しました";
std::string LogKey() { return RootKey("Setting\\Log"); }
}  // namespace

void TKorvOptionLog::ReadFromRegistry(TRegistryEx& reg) {
  try {
    // An entry whose Index cannot be read gets -1, the mark SortByIndex uses to place it behind
    // all numbered entries.
    Index = reg.ReadInteger("Index");
  } catch (const std::exception&) {
    Index = -1;
  }
  Optional([&] { DispName = reg.ReadString("DispName"); });
  Optional([&] { RefreshType = reg.ReadInteger("RefreshType"); });
  Optional([&] { RefreshCycle = reg.ReadInteger("RefreshCycle"); });
  Optional([&] { MailToAdmin = reg.ReadBool("MailToAdmin"); });
  Optional([&] { FileName = reg.ReadString("FileName"); });
  Optional([&] { ShowLogViewer = reg.ReadInteger("ShowLogViewer"); });
  // Noted before the read below, because an empty ShortLogName alone would not tell whether the
  // value exists.
  PrefixPresent = reg.ValueExists("ShortLogName");
  ShortLogName = reg.ReadString("ShortLogName");
  Optional([&] { LogFontName = reg.ReadString("$LogFontName"); });
  // Covers a missing value and one stored as an empty string alike.
  if (LogFontName.empty()) LogFontName = "ＭＳ Ｐゴシック";
}

// Writes back only part of what ReadFromRegistry takes in: Index, DispName, FileName,
// ShowLogViewer and the font name stay as they are in the registry. The caller must have opened
// this entry's own key.
void TKorvOptionLog::WriteToRegistry(TRegistryEx& reg) const {
  reg.WriteInteger("RefreshType", RefreshType);
  reg.WriteInteger("RefreshCycle", RefreshCycle);
  reg.WriteBool("MailToAdmin", MailToAdmin);
  // ShortLogName is updated but never created, so a log kind without a prefix stays without one.
  if (reg.ValueExists("ShortLogName")) Optional([&] { reg.WriteStringValue("ShortLogName", ShortLogName); });
}

// Type 1 with a cycle of 7 gives "7日毎"; type 4 reads the same number as a size in kB. An unknown
// type gives an empty text.
std::string TKorvOptionLog::GetRefreshText() const {
  switch (RefreshType) {
    case 0: return "しない";
    case 1: return std::to_string(RefreshCycle) + "日毎";
    case 2: return std::to_string(RefreshCycle) + "週毎";
    case 3: return std::to_string(RefreshCycle) + "月毎";
    case 4: return std::to_string(RefreshCycle) + "kBになったとき";
    default: return {};
  }
}

namespace {

// The list's own values, read from its open key.
void ReadListValues(TRegistryEx& reg, TKorvOptionLogList& list) {
  list.MailCycleType = reg.ReadInteger("MailCycleType");
  list.MailCycle = reg.ReadInteger("MailCycle");
  list.LogFolder = reg.ReadString("LogFolder");
}

// One kind, from its key below the list's.
void AddEntry(TKorvRegistry& reg, TKorvOptionLogList& list, const std::string& name) {
  OpenKeyOrRaise(reg, LogKey() + "\\" + name, false, kReadError);
  auto log = std::make_unique<TKorvOptionLog>(name);
  log->ReadFromRegistry(*reg.Registry);
  reg.CloseKey();
  // Added only after the read has succeeded, so a failing key leaves no half-filled entry in the
  // list.
  list.Add(std::move(log));
}

}  // namespace

void TKorvOptionLogList::Load() {
  FreeAll();
  korv::reg::ReadView view;  // the list and its entries as one reading
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, LogKey(), false, kReadError);
  Guard(kReadError, [&] { ReadListValues(*reg.Registry, *this); });
  reg.CloseKey();
  LoadEntries();
}

void TKorvOptionLogList::LoadOne(const std::string& ident) {
  FreeAll();
  korv::reg::ReadView view;
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, LogKey(), false, kReadError);
  std::vector<std::string> names;
  Guard(kReadError, [&] {
    ReadListValues(*reg.Registry, *this);
    names = reg.Registry->GetKeyNames();
  });
  reg.CloseKey();
  // An unknown ident is no error: the list's own values are loaded and the list stays empty. The
  // comparison is exact, including case.
  if (std::find(names.begin(), names.end(), ident) == names.end()) return;
  Guard(kReadError, [&] { AddEntry(reg, *this, ident); });
}

// Can be called without Load, so it opens its own view and key. The old entries are freed only
// after the subkey names have been read, which keeps them if the key cannot be opened.
void TKorvOptionLogList::LoadEntries() {
  korv::reg::ReadView view;
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, LogKey(), false, kReadError);
  const std::vector<std::string> names = reg.Registry->GetKeyNames();
  reg.CloseKey();
  FreeAll();
  Guard(kReadError, [&] {
    for (const std::string& name : names) AddEntry(reg, *this, name);
  });
}

// Selection sort from the back: each pass puts the largest remaining Index at p, and an entry with
// -1 counts as larger than any other. Indexes 3, -1, 1 become 3, 1, -1 after the first pass and 1,
// 3, -1 after the second.
void TKorvOptionLogList::SortByIndex() {
  for (int p = Count() - 1; p >= 1; --p) {
    int k = Get(p)->Index;
    if (k == -1) continue;
    int t = p;
    for (int q = p - 1; q >= 0; --q) {
      const TKorvOptionLog* e = Get(q);
      if (e->Index == -1) {
        t = q;
        break;
      }
      // On equal indexes the previous generation is moved back, so it ends up behind the current
      // log of the same kind.
      if (k < e->Index || (e->Index == k && e->PreviousGeneration && !Get(t)->PreviousGeneration)) {
        k = e->Index;
        t = q;
      }
    }
    if (t != p) Exchange(p, t);
  }
}

int TKorvOptionLogList::MaxPrefixLength() const {
  size_t m = 0;
  for (const auto& l : items_)
    if (l && l->ShowLogViewer == 1) m = std::max(m, korv::codec::Cp932Size(l->ShortLogName));
  return static_cast<int>(m);
}

void TKorvOptionLogList::Save() {
  TKorvSaveTurn turn(kEnvRecord, "");
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, LogKey(), true, kWriteError);
  Guard(kWriteError, [&] {
    // Must be worked out before LogFolder is written below, or the stored and new folder would
    // always match. A missing value counts as moved.
    const bool moved = !reg.Registry->ValueExists("LogFolder") || reg.Registry->ReadString("LogFolder") != LogFolder;
    reg.Registry->WriteInteger("MailCycleType", MailCycleType);
    reg.Registry->WriteInteger("MailCycle", MailCycle);
    reg.Registry->WriteStringValue("LogFolder", LogFolder);
    reg.Registry->WriteInteger("$MaxPrefixLength", MaxPrefixLength());
    reg.CloseKey();
    for (const auto& l : items_) {
      if (!l) continue;
      OpenKeyOrRaise(reg, LogKey() + "\\" + l->Ident, false, kWriteError);
      l->WriteToRegistry(*reg.Registry);
      reg.CloseKey();
    }
    OpenKeyOrRaise(reg, SiblingKey("LampKeeper", ""), true, kWriteError);
    reg.Registry->WriteStringValue("log file path", LogFolder);
    OpenKeyOrRaise(reg, RootKey("LampKeeperNET"), true, kWriteError);
    reg.Registry->WriteStringValue("log file path", LogFolder);
    OpenKeyOrRaise(reg, SiblingKey(kDeskAgentRoot, "PathName"), true, kWriteError);
    reg.Registry->WriteStringValue("LogPath", LogFolder);
    // The mail transfer (SMTP receiver and relay) logs beside the product,
    // where the log viewer finds them: a moved folder takes it along.
    if (moved) {
      OpenKeyOrRaise(reg, SiblingKey("MailTransfer", "Setting\\Log"), true, kWriteError);
      reg.Registry->WriteStringValue("LogFolder", LogFolder);
    }
  });
}
