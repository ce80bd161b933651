// Moves the guidance texts of the IP telephone call script from the old
// script folder to the new one, once, at start.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "clibutil/errcode.h"
#include "internal.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvnotify/belconf.h"

namespace korv::notify {

using namespace lineside_detail;
namespace fs = std::filesystem;

namespace {

RetireFolderFn g_retire;

bool RenameAside(KorvLogHandle log, const std::string& folder) {
  for (int n = 1; n < 100; ++n) {
    std::string to = folder + ".old" + (n == 1 ? std::string() : std::to_string(n));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) continue;
    if (::rename(folder.c_str(), to.c_str()) == 0) {
      LogPrintf(log, "moved %s to %s", folder.c_str(), to.c_str());
      return true;
    }
    LogPrintf(log, "failed to move %s to %s.(LE:%d)", folder.c_str(), to.c_str(), errno);
    return false;
  }
  return false;
}

bool HasTxtExtension(const std::string& name) {
  return name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".txt") == 0;
}

std::string ScriptFolder(const std::string& install, const char* which) {
  return path::Join(path::Join(path::Join(install, "data"), "SCRIPT"), which);
}

}  // namespace

void SetRetireFolder(RetireFolderFn fn) { g_retire = std::move(fn); }

int MigrateToIpTelScript2(KorvLogHandle log) {
  const std::string install = InstallPathOf(ProductPath::Install);
  const std::string oldFolder = ScriptFolder(install, "IpTelScript");
  const std::string source = path::Join(oldFolder, "guidance");
  const std::string target = path::Join(ScriptFolder(install, "IpTelScript2"), "guidance");

  std::error_code ec;
  if (!fs::exists(source, ec)) return E_OK;
  const std::string scriptPath = profile::GetString(InstallPathOf(ProductPath::ServiceIni), "ROOT\\Setting",
                                                    "ScriptPath_IPTelCallout", "", 521)
                                     .text;
  if (!scriptPath.empty()) {
    fs::path p = path::MapWindowsPath(scriptPath);
    if (p.is_relative()) p = fs::path(install) / p;
    if (fs::exists(p, ec)) return E_OK;
  }

  LogPut(log, "MigrateToIpTelScript2 start.");
  int code = E_OK;
  const std::string pattern = source + "/*.txt";
  fs::directory_iterator it(source, ec);
  if (ec) {
    if (ec.value() != ENOENT) {
      LogPrintf(log, "failed to search dir.(LE:%d, path:%s)", ec.value(), pattern.c_str());
      code = E_UNEXPECTED;
    }
  } else {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code se;
      // Plain files only: folders and links are left where they are.
      if (!fs::is_regular_file(it->symlink_status(se)) || !HasTxtExtension(name)) continue;
      const std::string from = it->path().string();
      const std::string to = path::Join(target, name);
      std::error_code ce;
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ce);
      if (ce) {
        LogPrintf(log, "failed to copyfile.(LE:%d, src:%s, dest:%s)", ce.value(), from.c_str(), to.c_str());
        code = E_UNEXPECTED;
        break;
      }
      LogPrintf(log, "copied %s to %s", from.c_str(), to.c_str());
    }
    if (code == E_OK && ec && ec.value() != ENOENT) {
      LogPrintf(log, "failed to search dir.(LE:%d, path:%s)", ec.value(), pattern.c_str());
      code = E_UNEXPECTED;
    }
  }

  if (code == E_OK) {
    errno = 0;
    code = E_UNEXPECTED;
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const bool ok = g_retire ? g_retire(log, oldFolder) : RenameAside(log, oldFolder);
      if (ok) {
        code = E_OK;
        break;
      }
    }
  }
  LogPrintf(log, "MigrateToIpTelScript2 ended.(TE:%d=%s)", code, KorvGetErrorName(code));
  return code;
}

int DoMigrateToIpTelScript2(KorvLogHandle log) { return MigrateToIpTelScript2(log); }

int dmain_migrate_callscripts(DmState& st) { return DoMigrateToIpTelScript2(st.dm_log); }

}  // namespace korv::notify
