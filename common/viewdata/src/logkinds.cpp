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
void AddKinds(TKorvOptionLogList& list, const std::string& root, const std::vector<std::string>& names,
              const std::string& logDir, const std::string& copyDir) {
  for (const std::string& name : names) {
    const std::string keyPath = root + "\\Setting\\Log\\" + name;
    if (!reg::Key::Exists(keyPath)) continue;
    auto entry = std::make_unique<TKorvOptionLog>(name);
    try {
      ReadLogKind(*entry, keyPath);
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

void ReadLogKind(TKorvOptionLog& log, const std::string& keyPath) {
  auto key = OpenKey(keyPath);
  if (!key) throw TKorvException("ログ設定の読み込みに失敗しました\n詳細: レジストリキー" + keyPath + "が開けません");
  uint32_t n = 0;
  log.Index = key->GetDword("Index", n) == reg::Status::Ok ? static_cast<int>(n) : -1;
  if (key->GetString("DispName", log.DispName) != reg::Status::Ok) log.DispName.clear();
  if (key->GetString("FileName", log.FileName) != reg::Status::Ok) log.FileName.clear();
  log.ShowLogViewer = key->GetDword("ShowLogViewer", n) == reg::Status::Ok ? static_cast<int>(n) : 0;
  std::string font;
  if (key->GetString("$LogFontName", font) != reg::Status::Ok || font.empty()) font = kDefaultListFont;
  log.LogFontName = font;
}

void ReadLogKinds(TKorvOptionLogList& list) {
  list.FreeAll();
  const std::string product = Hklm(kKorvRootKey);
  [&] {
    auto path = OpenKey(product + "\\0100\\PathName");
    if (!path || path->GetString("PATH00", list.InstallDir) != reg::Status::Ok) return;
    if (auto setting = OpenKey(product + "\\Setting")) {
      if (setting->GetString("ShowProgramName", list.ShowProgramName) != reg::Status::Ok)
        list.ShowProgramName.clear();
    }
    auto log = OpenKey(product + "\\Setting\\Log");
    if (!log || log->GetString("LogFolder", list.LogDir) != reg::Status::Ok) return;
    std::vector<std::string> names;
    try {
      names = log->SubKeys();
      AddKinds(list, product, names, list.LogDir, JoinAsIs(list.InstallDir, "temp"));
    } catch (const std::exception&) {
    }
    SortLogKindsByIndex(list.Items());
  }();
  const std::string motion = Hklm(kMotionRootKey);
  auto path = OpenKey(motion + "\\PathName");
  if (!path) return;
  if (path->GetString("LogDirectory", list.MdLogDir) != reg::Status::Ok) return;
  if (path->GetString("InstallPath", list.MdInstallDir) != reg::Status::Ok) return;
  auto log = OpenKey(motion + "\\Setting\\Log");
  if (!log) return;
  try {
    AddKinds(list, motion, log->SubKeys(), list.MdLogDir, JoinAsIs(list.MdInstallDir, "Temp"));
  } catch (const std::exception&) {
  }
}

void SortLogKindsByIndex(std::vector<std::unique_ptr<TKorvOptionLog>>& kinds) {
  for (int p = static_cast<int>(kinds.size()) - 1; p >= 1; --p) {
    int k = kinds[static_cast<size_t>(p)]->Index;
    if (k == -1) continue;
    int t = p;
    for (int q = p - 1; q >= 0; --q) {
      const int e = kinds[static_cast<size_t>(q)]->Index;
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
