#include "deskshell.h"

#include <filesystem>
#include <memory>

#include "desklog.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"

namespace korv::deskshell {

namespace fs = std::filesystem;

namespace {
std::string PathValue(const char* name) {
  std::unique_ptr<reg::Key> key;
  std::string v;
  if (reg::Key::Open(std::string("HKEY_LOCAL_MACHINE\\") + DESKLOG_AGENT_KEY + "\\PathName", key) == reg::Status::Ok &&
      key)
    key->GetString(name, v);
  return v;
}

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

void Log(const std::string& line) {
  if (DtpLogHandle h = DTP_LogOpen("DeskConsole", nullptr)) {
    DTP_LogPut(h, line.c_str());
    DTP_LogClose(h);
  }
}
}  // namespace

std::string InstallFolder() { return PathValue("InstallPath"); }

std::string MsgBoxFolder() {
  std::string box = PathValue("MsgBoxPath");
  if (box.empty()) {
    const std::string inst = InstallFolder();
    if (!inst.empty()) box = inst + "/MsgBox";
  }
  return box;
}

std::string TrashList() {
  const std::string box = MsgBoxFolder();
  return box.empty() ? std::string() : box + "/AttFiles/Trash.dat";
}

bool IsAgentFile(const std::string& path) {
  if (path.empty() || path.size() > 520 || path.front() != '/') return false;
  const fs::path name = fs::path(path).filename();
  if (name.empty() || name == "." || name == "..") return false;
  const fs::path file = Resolved(path);
  if (file.empty()) return false;
  const std::string install = InstallFolder();
  const std::string box = MsgBoxFolder();
  return (!box.empty() && Beneath(file, fs::path(box) / "AttFiles")) ||
         (!install.empty() && (Beneath(file, fs::path(install) / "Temp") || Beneath(file, fs::path(install) / "ExeCmd")));
}

}  // namespace korv::deskshell

extern "C" int KorDtpIsAgentFile(const char* path) { return path && korv::deskshell::IsAgentFile(path) ? 1 : 0; }

extern "C" int KorDtpTrashFile(const char* path, int /*kind*/) {
  using namespace korv;
  const std::string p = path ? path : "";
  if (!deskshell::IsAgentFile(p)) {
    deskshell::Log("[Error!] KorDtpTrashFile: refused, not a file of the agent's folders(" + p + ")");
    return 0;
  }
  const std::string list = deskshell::TrashList();
  if (list.empty()) return 0;
  auto m = NamedMutex::Create(DESKSHELL_TRASH_MUTEX);
  if (!m) return 0;
  const WaitResult w = m->Lock(kInfinite);
  if (w != WaitResult::Signaled && w != WaitResult::Abandoned) return 0;
  const bool ok = profile::WriteString(list, "TrashList", p, std::to_string(DESKSHELL_TRASH_ATTEMPTS));
  m->Unlock();
  if (!ok) deskshell::Log("[Error!] KorDtpTrashFile: Failure in writing " + list + "(" + p + ")");
  return ok ? 1 : 0;
}
