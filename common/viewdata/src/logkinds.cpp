// The log viewer's catalogue and its debug logs.
#include "korv/viewdata/logkinds.h"

#include <dirent.h>
#include <fnmatch.h>

#include <filesystem>

#include "korv/registry.h"

namespace korv::logview {

namespace {

namespace fs = std::filesystem;

std::string Hklm(std::string_view sub) { return "HKEY_LOCAL_MACHINE\\" + std::string(sub); }

// Null stands for every failure alike, so callers cannot tell a missing key from one that could
// not be opened.
std::unique_ptr<reg::Key> OpenKey(const std::string& path) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(path, k) != reg::Status::Ok) return nullptr;
  return k;
}

bool PathExists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string JoinAsIs(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Steps shared by both roots: every subkey of <root>\Setting\Log whose file
// lies in logDir and is offered (debug mode, or ShowLogViewer 1).
void AddKinds(TKorvLogCatalogue& list, const std::string& root, const std::vector<std::string>& names,
              const std::string& logDir, const std::string& copyDir) {
  // Entries are added in the order of names. A kind that fails one of the steps is passed over
  // alone, and the ones after it are still tried.
  for (const std::string& name : names) {
    const std::string subKey = root + "\\Setting\\Log\\" + name;
    if (!reg::Key::Exists(Hklm(subKey))) continue;
    auto entry = std::make_unique<::TKorvOptionLog>(name);
    // A kind without the value is offered in debug mode only.
    entry->ShowLogViewer = 0;
    try {
      TRegistryEx reg;
      if (!reg.OpenKeyReadOnly(subKey)) continue;
      entry->ReadFromRegistry(reg);
    } catch (const std::exception&) {
      continue;
    }
    if (!PathExists(JoinAsIs(logDir, entry->FileName))) continue;
    if (!list.DebugMode && entry->ShowLogViewer != 1) continue;
    entry->LogDir = logDir;
    entry->CopyDir = copyDir;
    list.Add(std::move(entry));
  }
}

}  // namespace

void ReadLogKinds(TKorvLogCatalogue& list) {
  list.FreeAll();
  const std::string product(kKorvRootKey);
  // The product part is a function of its own so that a return for a missing key or value ends
  // only this part; the motion root below is still read.
  [&] {
    auto path = OpenKey(Hklm(product + "\\0100\\PathName"));
    if (!path || path->GetString("PATH00", list.InstallDir) != reg::Status::Ok) return;
    if (auto setting = OpenKey(Hklm(product + "\\Setting"))) {
      if (setting->GetString("ShowProgramName", list.ShowProgramName) != reg::Status::Ok)
        list.ShowProgramName.clear();
    }
    auto log = OpenKey(Hklm(product + "\\Setting\\Log"));
    if (!log || log->GetString("LogFolder", list.LogDir) != reg::Status::Ok) return;
    std::vector<std::string> names;
    // When a throw cuts the reading short, the kinds added up to then stay and are still sorted.
    try {
      names = log->SubKeys();
      AddKinds(list, product, names, list.LogDir, JoinAsIs(list.InstallDir, "temp"));
    } catch (const std::exception&) {
    }
    // Sorting comes before the motion kinds are read, so Index orders the product kinds only among
    // themselves.
    SortLogKindsByIndex(list.Items());
  }();
  const std::string motion = kMotionRootKey;
  auto path = OpenKey(Hklm(motion + "\\PathName"));
  if (!path) return;
  if (path->GetString("LogDirectory", list.MdLogDir) != reg::Status::Ok) return;
  if (path->GetString("InstallPath", list.MdInstallDir) != reg::Status::Ok) return;
  auto log = OpenKey(Hklm(motion + "\\Setting\\Log"));
  if (!log) return;
  try {
    AddKinds(list, motion, log->SubKeys(), list.MdLogDir, JoinAsIs(list.MdInstallDir, "Temp"));
  } catch (const std::exception&) {
  }
}

// Sorts in place, ascending, entries of Index -1 last. Each pass fills position p, from the back,
// with the largest Index at or before it, or with the nearest -1 entry. Indexes 2, -1, 1 become 2,
// 1, -1 in the first pass and 1, 2, -1 in the second. Entries of equal Index may change places: 3,
// 1a, 1b ends as 1b, 1a, 3.
void SortLogKindsByIndex(std::vector<std::unique_ptr<::TKorvOptionLog>>& kinds) {
  for (int p = static_cast<int>(kinds.size()) - 1; p >= 1; --p) {
    int k = kinds[static_cast<size_t>(p)]->Index;
    if (k == -1) continue;
    int t = p;
    for (int q = p - 1; q >= 0; --q) {
      const int e = kinds[static_cast<size_t>(q)]->Index;
      // A -1 entry wins over a larger Index found before it, since it belongs behind all numbered
      // ones.
      if (e == -1) {
        t = q;
        break;
      }
      if (k < e) {
        k = e;
        t = q;
      }
    }
    if (t != p) std::swap(kinds[static_cast<size_t>(p)], kinds[static_cast<size_t>(t)]);
  }
}

// The folder members must be filled in before the call. A folder that cannot be opened is skipped,
// and files are added in directory order, unsorted.
void TKorvDebugOptionLogList::Fill() {
  if (!DebugMode) return;
  auto scan = [&](const std::string& dir, const std::string& copyDir) {
    if (dir.empty()) return;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // ".LOG" files are logs too.
      if (::fnmatch("*.log", name.c_str(), FNM_CASEFOLD) != 0) continue;
      Add(std::make_unique<TDebugLog>(TDebugLog{name, dir, copyDir}));
    }
    ::closedir(d);
  };
  scan(LogDir, JoinAsIs(InstallDir, "temp"));
  scan(MdLogDir, JoinAsIs(MdInstallDir, "Temp"));
}

}  // namespace korv::logview
