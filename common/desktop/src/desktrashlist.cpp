#include "desktop/desktrashlist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "desktop/desklog.h"
#include "desktop/dtopregdat.h"
#include "korv/profile.h"
#include "korv/sync.h"

namespace korv::desktop {

namespace fs = std::filesystem;

namespace {
// The folder part resolved, the name itself kept (a link is not followed).
fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) return {};
  return parent / p.filename();
}
bool Beneath(const fs::path& file, const fs::path& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  const fs::path d = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  auto rel = file.lexically_relative(d);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}
}  // namespace

bool IsTrashablePath(const std::string& path) {
  if (path.empty() || path.size() > 520 || path.front() != '/') return false;
  const fs::path name = fs::path(path).filename();
  if (name.empty() || name == "." || name == "..") return false;
  const fs::path file = Resolved(path);
  if (file.empty()) return false;
  const std::string install = TKorvDtopRegDat::GetInstallDir();
  const std::string box = TKorvDtopRegDat::GetMsgBoxDir();
  return Beneath(file, fs::path(box) / "AttFiles") || (!install.empty() && (Beneath(file, fs::path(install) / "Temp") ||
                                                                            Beneath(file, fs::path(install) / "ExeCmd")));
}

bool KorDtpTrashFile(const std::string& path, int /*kind*/) {
  if (!IsTrashablePath(path)) {
    DtpErrorLog("%s: refused, not a file of the agent's folders(%s)", "KorDtpTrashFile", path.c_str());
    return false;
  }
  const std::string list = TKorvDtopRegDat::GetMsgBoxDir() + "/AttFiles/Trash.dat";
  auto m = NamedMutex::Create(kTrashListMutex);
  if (!m) return false;
  const WaitResult w = m->Lock(kInfinite);
  if (w != WaitResult::Signaled && w != WaitResult::Abandoned) return false;
  const bool ok = profile::WriteString(list, "TrashList", path, std::to_string(kTrashAttempts));
  m->Unlock();
  if (!ok) DtpErrorLog("%s: Failure in writing %s(%s)", "KorDtpTrashFile", list.c_str(), path.c_str());
  return ok;
}

bool DeleteOrTrashFile(const std::string& path, const char* routine) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (KorDtpTrashFile(path, 3)) return true;
  DtpErrorLog("%s: Failure in deleting(%s)", routine, path.c_str());
  return false;
}

}  // namespace korv::desktop
