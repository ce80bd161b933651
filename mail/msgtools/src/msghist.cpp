#include "msgtools/msghist.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "korv/filemode.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "msgtools/msgdoc.h"

namespace korv::msgtools {

namespace {

constexpr std::string_view kNoList = "***NOLIST***";

std::string KeyName(std::string_view prefix, int n) { return std::string(prefix) + std::to_string(n); }

// The entry, or "***NOLIST***" for an absent key, as the profile read gives it.
std::string Entry(const std::string& file, std::string_view section, std::string_view prefix, int n) {
  return profile::GetString(file, section, KeyName(prefix, n), kNoList, 1024).text;
}

bool IsEnd(std::string_view v) { return TrimLower(v) == TrimLower(kNoList); }

}  // namespace

std::string ProgramFolder() {
  const std::string inst = reg::InstallPath();
  return inst.empty() ? std::string() : inst + "/program";
}

std::string DefaultSettingsFile() {
  const std::string p = ProgramFolder();
  return p.empty() ? std::string() : p + "/msgeditor.ini";
}

std::string SettingsFile() {
  const std::filesystem::path dir = UserSettingsDir();
  if (dir.empty()) return {};
  const std::filesystem::path own = dir / "msgeditor.ini";
  std::error_code ec;
  // The first start of a person takes the program folder's file, where one
  // is kept, as the defaults.
  if (!std::filesystem::exists(own, ec)) {
    const std::string defaults = DefaultSettingsFile();
    std::ifstream in(defaults, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || (in.eof() && !bytes.empty())) (void)files::Replace(own, bytes, files::Kind::File);
  }
  return own.string();
}

std::string SaveFailure(const std::string& file, int err) {
  return "設定を保存できません: " + file + ": " + std::strerror(err ? err : EIO);
}

std::vector<std::string> ReadHistory(const std::string& file, std::string_view section, std::string_view prefix) {
  std::vector<std::string> out;
  if (file.empty()) return out;
  for (int n = 1;; ++n) {
    std::string v = Entry(file, section, prefix, n);
    if (v == kNoList) break;
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::string> LoadHistory(const std::string& file, std::string_view section, std::string_view prefix) {
  auto v = ReadHistory(file, section, prefix);
  return {v.rbegin(), v.rend()};
}

bool AddHistory(const std::string& file, std::string_view section, std::string_view prefix, std::string_view value) {
  const std::string v = TrimLower(value);
  if (v.empty()) return true;
  if (file.empty()) {
    errno = ENOENT;
    return false;
  }
  for (int n = 1;; ++n) {
    const std::string e = Entry(file, section, prefix, n);
    if (IsEnd(e)) return profile::WriteString(file, section, KeyName(prefix, n), v);
    if (TrimLower(e) == v) return true;
  }
}

bool MoveHistoryToEnd(const std::string& file, std::string_view section, std::string_view prefix,
                      std::string_view value) {
  const std::string v = TrimLower(value);
  if (v.empty()) return true;
  if (file.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string joined;
  for (int n = 1;; ++n) {
    const std::string e = Entry(file, section, prefix, n);
    if (IsEnd(e)) break;
    if (!joined.empty()) joined += ';';
    joined += TrimLower(e);
  }
  std::vector<profile::Change> changes;
  changes.push_back({std::string(section), std::nullopt, std::nullopt});
  int n = 1;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t sc = joined.find(';', at);
    if (sc == std::string::npos) sc = joined.size();
    const std::string piece = joined.substr(at, sc - at);
    at = sc + 1;
    if (piece.empty() || piece == v) continue;
    changes.push_back({std::string(section), KeyName(prefix, n++), piece});
  }
  changes.push_back({std::string(section), KeyName(prefix, n), v});
  return profile::WriteBatch(file, changes);
}

bool ClearHistory(const std::string& file, std::string_view section) {
  if (file.empty()) {
    errno = ENOENT;
    return false;
  }
  return profile::WriteString(file, section, std::nullopt, std::nullopt);
}

std::string GetLastHistory(const std::string& file, std::string_view section, std::string_view prefix) {
  auto v = ReadHistory(file, section, prefix);
  return v.empty() ? std::string() : v.back();
}

bool ReadConfirmSetting(const std::string& file) {
  if (file.empty()) return true;
  const std::string v = profile::GetString(file, "ConfirmDlg", "DisplayDlg", "1", 64).text;
  return ToInt(v) != 0;
}

bool SaveConfirmSetting(const std::string& file, bool confirm) {
  if (file.empty()) {
    errno = ENOENT;
    return false;
  }
  return profile::WriteString(file, "ConfirmDlg", "DisplayDlg", confirm ? "1" : "0");
}

}  // namespace korv::msgtools
