// Removes the month folders of desktop images that are older than the
// previous month, on a thread of its own.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <ctime>

#include "internal.h"
#include "korv/path.h"
#include "korv/profile.h"

namespace korv::notify {

using namespace lineside_detail;
namespace fs = std::filesystem;

namespace {

bool IsSixDigits(const std::string& name) {
  if (name.size() != 6) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

struct CleanupRun {
  std::thread thread;
  std::atomic<bool> done{false};
  // A run still going when the process ends is left to end with it.
  ~CleanupRun() {
    if (thread.joinable()) thread.detach();
  }
};
std::mutex g_runLock;
std::unique_ptr<CleanupRun> g_run;

}  // namespace

std::string CleanupCutoff(int year, int month) {
  month -= 2;
  if (month < 1) {
    month += 12;
    --year;
  }
  char t[16];
  std::snprintf(t, sizeof t, "%04d%02d", year, month);
  return t;
}

bool dmain_delete_folder(KorvLogHandle log, const std::string& folder) {
  static const char* const fn = "dmain_delete_folder";
  LogPrintf(log, "%s: start. DIR[%s]", fn, folder.c_str());
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    LogPrintf(log, "%s:FindFirstFile(%s) error.:%d", fn, (folder + "/*.*").c_str(), ec.value());
  } else {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path p = it->path();
      // Links count as files: the link goes, what it points at stays.
      const fs::file_status s = it->symlink_status(ec);
      if (!ec && fs::is_directory(s)) {
        dmain_delete_folder(log, p.string());
      } else if (::unlink(p.c_str()) == 0) {
        LogPrintf(log, "%s: DeleteFile( %s )", fn, p.c_str());
      } else {
        LogPrintf(log, "%s: DeleteFile( %s ) error.(%d)", fn, p.c_str(), errno);
      }
    }
    if (ec) LogPrintf(log, "%s: FindNextFile(%s) error.(%d)", fn, (folder + "/*.*").c_str(), ec.value());
  }
  if (::rmdir(folder.c_str()) == 0) {
    LogPrintf(log, "%s: RemoveDirectory( %s ) complete.", fn, folder.c_str());
    return true;
  }
  LogPrintf(log, "%s: RemoveDirectory( %s ) error.(%d)", fn, folder.c_str(), errno);
  return false;
}

int dmain_clean_desktopimage(const std::string& regIni, std::time_t now) {
  static const char* const fn = "dmain_clean_desktopimage";
  KorvLogHandle log = LogOpen("System", "CleanupDbg.log");
  std::tm lt{};
  localtime_r(&now, &lt);
  const std::string cutoff = CleanupCutoff(lt.tm_year + 1900, lt.tm_mon + 1);

  const std::string imageDir =
      profile::GetString(regIni, "ROOT\\Setting\\ImageFiles", "ImageDirectory", "", 521).text;
  if (imageDir.empty()) {
    LogPrintf(log, "%s: Save Image Folder None.", fn);
  } else {
    const std::string desktop = path::Join(path::MapWindowsPath(imageDir), "Desktop");
    std::error_code ec;
    // A link in place of the folder is not followed either.
    if (!fs::is_directory(fs::symlink_status(desktop, ec))) {
      LogPrintf(log, "%s: Image Folder Not Exists.", fn);
    } else {
      fs::directory_iterator it(desktop, ec);
      if (ec) {
        LogPrintf(log, "%s:FindFirstFile(%s) error.:%d", fn, (desktop + "/*.*").c_str(), ec.value());
      } else {
        std::vector<std::string> old;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
          std::error_code se;
          const std::string name = it->path().filename().string();
          if (fs::is_directory(it->symlink_status(se)) && IsSixDigits(name) && name <= cutoff)
            old.push_back(it->path().string());
        }
        if (ec) LogPrintf(log, "%s: FindNextFile(%s) error.(%d)", fn, (desktop + "/*.*").c_str(), ec.value());
        for (const std::string& f : old) dmain_delete_folder(log, f);
      }
    }
  }
  LogClose(log);
  return 0;
}

bool dmain_cleanup_running() {
  std::lock_guard<std::mutex> g(g_runLock);
  return g_run && !g_run->done;
}

void dmain_check_cleanup_thread(DmState&) {
  std::lock_guard<std::mutex> g(g_runLock);
  if (g_run && g_run->done) {
    g_run->thread.join();
    g_run.reset();
  }
}

void dmain_join_cleanup_thread() {
  std::unique_ptr<CleanupRun> run;
  {
    std::lock_guard<std::mutex> g(g_runLock);
    run = std::move(g_run);
  }
  if (run && run->thread.joinable()) run->thread.join();
}

bool dmain_start_cleanup_thread(DmState& st) {
  const char* const me = st.dm_progname[0] ? st.dm_progname : "dmain_start_cleanup_thread";
  std::lock_guard<std::mutex> g(g_runLock);
  if (g_run) {
    if (!g_run->done) return false;
    g_run->thread.join();
    g_run.reset();
  }
  std::string regIni = Field(st.dm_regini, sizeof st.dm_regini);
  if (regIni.empty()) regIni = InstallPathOf(ProductPath::ServiceIni);
  auto run = std::make_unique<CleanupRun>();
  std::atomic<pid_t> tid{0};
  CleanupRun* r = run.get();
  try {
    run->thread = std::thread([r, regIni, &tid] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      tid.notify_one();
      dmain_clean_desktopimage(regIni, std::time(nullptr));
      r->done = true;
    });
  } catch (const std::system_error& e) {
    LogPrintf(st.dm_log, "%s:_beginthreadex() error. Code = %d", me, e.code().value());
    return false;
  }
  tid.wait(0);
  LogPrintf(st.dm_log, "%s:Begin Cleanup Image Folder Thread. ID[%d]", me, static_cast<int>(tid.load()));
  g_run = std::move(run);
  return true;
}

}  // namespace korv::notify
