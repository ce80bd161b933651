// Statistics record settings.
#include "envdata/statis.h"

#include <algorithm>

#include "envcommon.h"
#include "envdata/envrecord.h"

using namespace envdata_detail;

namespace {
constexpr std::string_view kReadError = "統計情報の読み込みに失敗しました。\n詳細:";
constexpr std::string_view kWriteError = "統計情報の書き込みに失敗しました。\n詳細:";
}  // namespace

std::string TKorvStatis::Kind() const {
  const size_t p = KeyPath.rfind('\\');
  return p == std::string::npos ? KeyPath : KeyPath.substr(p + 1);
}

void TKorvStatis::Load() {
  TKorvRegistry reg;
  reg.OpenKey(KeyPath, false);
  KorvWrapFailure(kReadError, [&] {
    TRegistryEx& r = *reg.Registry;
    for (const std::string& v : r.GetValueNames()) {
      if (v == "FileExtention") ExtensionOffered = true;
      if (v == "NumberType") QuoteOffered = true;
    }
    Optional([&] { DispName = r.ReadString("DispName"); });
    Optional([&] { CycleType = r.ReadInteger("CycleType"); });
    Optional([&] { HeaderLine = r.ReadString("HeaderLine"); });
    Optional([&] { PrefixName = r.ReadString("PrefixName"); });
    Optional([&] { FolderPath = r.ReadString("FolderPath"); });
    if (ExtensionOffered) Optional([&] { FileExtention = r.ReadString("FileExtention"); });
    if (QuoteOffered) Optional([&] { NumberType = r.ReadInteger("NumberType"); });
    try {
      Index = r.ReadInteger("index");
    } catch (const std::exception&) {
      Index = -1;
    }
    Optional([&] { AllNotifyReport = r.ReadInteger("AllNotifyReport"); });
    Optional([&] { AllNotifyReportEnabled = r.ReadBool("AllNotifyReportEnabled"); });
    Optional([&] { Visible = r.ReadInteger("$Visible"); });
    Optional([&] { SplitFolder = r.ReadInteger("SplitFolder"); });
    Optional([&] { IncPrefixName = r.ReadInteger("IncPrefixName"); });
  });
}

void TKorvStatis::Save() {
  TKorvRegistry reg;
  reg.OpenKey(KeyPath, true);
  try {
    TRegistryEx& r = *reg.Registry;
    r.WriteInteger("CycleType", CycleType);
    r.WriteStringValue("HeaderLine", HeaderLine);
    r.WriteStringValue("PrefixName", PrefixName);
    r.WriteStringValue("FolderPath", FolderPath);
    if (ExtensionOffered) r.WriteStringValue("FileExtention", FileExtention);
    if (QuoteOffered) r.WriteInteger("NumberType", NumberType);
    if (AllNotifyReportEnabled) r.WriteInteger("AllNotifyReport", AllNotifyReport);
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception&) {
    throw TKorvException(std::string(kWriteError) + KorvKeyOpenErrorText(KeyPath));
  }
}

void TKorvStatisList::Load() {
  const std::string key = RootKey("Setting\\Record");
  TKorvRegistry reg;
  reg.OpenKey(key, false);
  const std::vector<std::string> names = reg.Registry->GetKeyNames();
  reg.CloseKey();
  KorvWrapFailure(kReadError, [&] {
    for (const std::string& name : names) {
      auto s = std::make_unique<TKorvStatis>(key + "\\" + name);
      s->Load();
      Add(std::move(s));
    }
  });
}

void TKorvStatisList::SortByIndex() {
  for (int p = Count() - 1; p >= 1; --p) {
    int k = Get(p)->Index;
    if (k == -1) continue;
    int t = p;
    for (int q = p - 1; q >= 0; --q) {
      if (Get(q)->Index == -1) {
        t = q;
        break;
      }
      if (k < Get(q)->Index) {
        k = Get(q)->Index;
        t = q;
      }
    }
    if (t != p) Exchange(p, t);
  }
}

void TKorvStatisList::Save() {
  TKorvSaveTurn turn(kEnvRecord, "");
  KorvWrapFailure(kWriteError, [&] {
    for (const auto& s : items_)
      if (s) s->Save();
  });
}

TKorvStatis* GetItemBelowCount(const TKorvStatisList& list, int position) {
  return position >= 0 && position < list.Count() ? list.Get(position) : nullptr;
}

std::string StatisCycleText(int cycleType) {
  static const char* const kTexts[] = {"出力しない", "日毎に出力する", "月毎に出力する", "年毎に出力する"};
  return cycleType >= 0 && cycleType <= 3 ? kTexts[cycleType] : "";
}
