#include "korvbackup/helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "clibutil/qu.h"
#include "korv/filemode.h"
#include "korv/text.h"

namespace korv::backup {

namespace {

std::string ProductLine(const std::string& name, const std::string& v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "  - %s %s-%s%s\n", name.c_str(), v.substr(0, 2).c_str(),
                v.size() > 3 ? v.substr(3, 2).c_str() : "", VersionLetterSuffix(v).c_str());
  return buf;
}

std::string AgentLine(const std::string& name, const std::string& v) {
  if (name.empty()) return {};
  if (v.empty()) return "  - " + name + "\n";
  return ProductLine(name, v);
}

bool NameMatches(const std::string& entry, const std::string& name) {
  return entry.find(name) != std::string::npos || strcasecmp(entry.c_str(), name.c_str()) == 0;
}

}  // namespace

std::string VersionLetterSuffix(const std::string& v) {
  if (v.size() >= 7 && v[6] >= 'A' && v[6] <= 'Z') return std::string("/") + v[6];
  return {};
}

int CompareVersion(const std::string& backup, const std::string& installed) {
  auto parse = [](const std::string& v, int* num, char* letter) {
    *num = 0;
    *letter = 0;
    if (v.size() <= 6) return;
    *num = std::atoi(v.substr(0, 2).c_str()) * 100 + std::atoi(v.substr(3, 2).c_str());
    *letter = v[6];
  };
  int b, i;
  char bl, il;
  parse(backup, &b, &bl);
  parse(installed, &i, &il);
  if (i < b) return 1;
  if (i > b) return 0;
  if (static_cast<unsigned char>(bl) > static_cast<unsigned char>(il)) return 3;
  if (static_cast<unsigned char>(bl) < static_cast<unsigned char>(il)) return 2;
  return 4;
}

std::optional<size_t> SearchNoCase(const std::string& text, const std::string& pattern) {
  // On the UTF-8 texts: a name CP932 lacks is found as itself, never as
  // another name CP932 would spell the same.
  const size_t at = korv::text::FoldNoCase(text).find(korv::text::FoldNoCase(pattern));
  if (at == std::string::npos) return std::nullopt;
  return at;
}

std::string FindInFolderTree(const std::string& folder, const std::string& name) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string path = folder + "/" + n;
    if (NameMatches(n, name)) {
      found = path;
      break;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::string sub = FindInFolderTree(path, name);
      if (!sub.empty()) {
        found = sub;
        break;
      }
    }
  }
  ::closedir(d);
  return found;
}

namespace {

constexpr std::string_view kWorkPrefix = "backup";

// The prefix and the six letters or digits mkdtemp puts after it.
bool IsWorkFolderName(std::string_view name) {
  if (name.size() != kWorkPrefix.size() + 6 || !name.starts_with(kWorkPrefix)) return false;
  for (const char c : name.substr(kWorkPrefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// The temp folder locked (flock) while held: shared by a run making and
// locking its work folder, exclusive for the sweep of the left ones.
class TempFolderLock {
 public:
  TempFolderLock(const std::string& temp, int how) : fd_(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0)
      while (::flock(fd_, how) != 0 && errno == EINTR) {
      }
  }
  ~TempFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TempFolderLock(const TempFolderLock&) = delete;
  TempFolderLock& operator=(const TempFolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

std::string GetWorkFolder(const CProductInfo& info) {
  for (const auto& r : info.records) {
    if (r.type != kMainProduct || r.installFolder.empty()) continue;
    const std::string temp = r.installFolder + "/temp";
    (void)korv::files::MkDir(temp);
    TempFolderLock shared(temp, LOCK_SH);
    std::string tmpl = temp + "/" + std::string(kWorkPrefix) + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) continue;
    // Locked for the life of this process (the descriptor is never closed):
    // the sweep of a later run knows it from a killed run's by the lock.
    const int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::close(fd);
    return tmpl;
  }
  return {};
}

void RemoveLeftWorkFolders(const std::string& own, CBackupLog* log) {
  const size_t slash = own.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string temp = own.substr(0, slash);
  TempFolderLock exclusive(temp, LOCK_EX);
  if (!exclusive.Held()) return;
  DIR* d = ::opendir(temp.c_str());
  if (!d) return;
  std::vector<std::string> left;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const std::string path = temp + "/" + name;
    if (!IsWorkFolderName(name) || path == own) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Free: its run ended without removing it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) left.push_back(path);
    ::close(fd);
  }
  ::closedir(d);
  for (const std::string& path : left) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // links inside are removed, never followed
    if (log) log->Debug((ec ? "RemoveDirectory()=FAILED : " : "RemoveDirectory()=SUCCESS : ") + path);
  }
}

bool BuildConfirmation(const CProductInfo& info, const std::string& setPath, bool commandLine,
                       const CConfirmRestore* restore, CBackupLog* log, const QuestionBox& box) {
  std::string text;
  char buf[2048];
  if (!restore) {
    std::snprintf(buf, sizeof buf, "バックアップファイル:\n %s\n\nバックアップ対象製品：\n", setPath.c_str());
  } else if (restore->setDate.empty()) {
    std::snprintf(buf, sizeof buf, "バックアップファイル:\n %s\n現在ご使用中の製品：\n", setPath.c_str());
  } else if (restore->machineName.empty()) {
    std::snprintf(buf, sizeof buf, "バックアップファイル：\n %s\n\nバックアップファイル作成日時：　%s\n\n現在ご使用中の製品：\n",
                  setPath.c_str(), restore->setDate.c_str());
  } else {
    std::snprintf(buf, sizeof buf,
                  "バックアップファイル：\n %s\n\nバックアップファイル作成日時：　%s\nバックアップファイル作成マシン名：　%s\n\n現在ご使用中の製品：\n",
                  setPath.c_str(), restore->setDate.c_str(), restore->machineName.c_str());
  }
  text = buf;
  for (const auto& r : info.records) {
    if (r.type == kDesktopAgent) {
      if (r.productId == "BNM1") text += AgentLine(r.productName, r.versionHist);
    } else if (!r.productId.empty()) {
      text += ProductLine(r.productName, r.versionHist);
    }
  }
  bool shown = false, ok = true;
  if (!restore) {
    text += "\nバックアップを開始します";
    if (!commandLine) {
      shown = true;
      ok = box && box(text);
    }
  } else {
    text += "\nリストアする製品：\n";
    for (const auto& p : restore->products) {
      if (p.productId == "BNM") continue;
      if (p.productId == "BNM1") text += AgentLine(p.productName, p.versionHist);
      else if (!p.productId.empty() && !p.versionHist.empty() && !p.productName.empty())
        text += ProductLine(p.productName, p.versionHist);
    }
    if (restore->importKind == 1) {
      text += "\n連絡網定義情報のリストアを開始します\n\n";
      if (!commandLine) {
        shown = true;
        ok = box && box(text);
      }
    } else if (!commandLine) {
      shown = true;
      ok = box && box(text + "\n現在の定義情報は全て削除され、バックアップファイルの内容でリストアされます\n\nリストアを開始しますか？");
    }
  }
  std::string logText;
  for (char c : text)
    if (c != '\n' || logText.empty() || logText.back() != '\n') logText += c;
  if (restore) logText += "\nリストアを開始します\n";
  if (log) log->Result(logText, 1);
  return !shown || ok;
}

}  // namespace korv::backup
