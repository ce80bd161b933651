#include "korv/filemode.h"
#include "mailnamelib.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "korv/path.h"
#include "korv/registry.h"

extern "C" int LF_CreateMailFileName(char* out, int size, const char* kind, const char* folder) {
  if (!out || size <= 0) return 9001;
  out[0] = '\0';
  if (!kind || !folder || !*folder || !korv::path::IsSafeFileName(kind)) return 9002;
  std::string dir = korv::path::MapWindowsPath(folder);
  if (!dir.empty() && dir[0] != '/') {
    // A box's folder name, as the mail box settings store it: below the box
    // root, or below the installation folder when no root is set.
    const std::string inst = korv::reg::InstallPath();
    std::string root;
    std::unique_ptr<korv::reg::Key> key;
    if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Mail\\Path", key) == korv::reg::Status::Ok &&
        key->GetString("MsgBoxPath", root) != korv::reg::Status::Ok)
      root.clear();
    while (!root.empty() && root.back() == '\0') root.pop_back();
    dir = korv::path::MailBoxFolder(root.empty() ? inst : root, dir, inst);
    if (dir.empty()) return 1005;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return 1005;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[128];
    std::snprintf(name, sizeof name, "%s_%04d%02d%02d%02d%02d%02d_%d_%u.tmp", kind, tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(getpid()), counter++);
    std::string full = korv::path::Join(dir, name);
    if (full.size() + 1 > static_cast<size_t>(size)) return 1002;
    int fd = korv::files::Create(full.c_str(), korv::files::Kind::File, O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(out, full.c_str(), full.size() + 1);
      return 0;
    }
    if (errno != EEXIST) return 1009;
  }
  return 1009;
}
