// Whether a restore is pending, for every program that stores into the
// installation: small, so that a program links it without the rest.
#include <sys/stat.h>

#include "korv/registry.h"
#include "korv/restorepending.h"

namespace korv::pending {

std::string PendingFolderOf(const std::string& installFolder) {
  return installFolder.empty() ? std::string() : installFolder + "/temp/" + kPendingFolderName;
}

bool IsPendingFolder(const std::string& pendingFolder) {
  struct stat st {};
  return !pendingFolder.empty() && ::lstat((pendingFolder + "/" + kFilePlanName).c_str(), &st) == 0;
}

bool IsPending(const std::string& installFolder) { return IsPendingFolder(PendingFolderOf(installFolder)); }

bool HasPendingFolder(const std::string& installFolder) {
  struct stat st {};
  const std::string p = PendingFolderOf(installFolder);
  return !p.empty() && ::lstat(p.c_str(), &st) == 0;
}

std::string StoreRefusal(const std::string& installFolder) {
  if (!IsPending(installFolder)) return {};
  return "リストアが途中で中断されたままのため、設定を保存できません（" + PendingFolderOf(installFolder) +
         "）。サービスを開始するか、もう一度リストアしてリストアを終わらせてから保存してください";
}

std::string StoreRefusal() { return StoreRefusal(korv::reg::InstallPath()); }

}  // namespace korv::pending
