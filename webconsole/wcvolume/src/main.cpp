// wcvolume: answers the web-console requests "VolList" (the fixed drives
// and their labels) and "FileList" (the entries of one folder beneath the
// installation folder, with their attribute flags). The agent service
// starts it with the request file's path as its only argument; any other
// code ends the run successfully without a reply.
//
// A drive is a mount point of a fixed block device as the disk monitor
// sees it, each volume once: a bind mount is another view of a volume. The flags of an entry: folder, archive (every entry that is no
// folder), volume label (never), system (never), hidden (a name beginning
// with "."), read-only (no write right for the owner). A folder outside
// the installation (a link or mount that leads out, the system root) is
// refused by name: the reply says so, never an empty list. A folder that
// is not there lists nothing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <string>
#include <vector>

#include "korv/path.h"
#include "korvdat.h"
#include "korvdisk.h"
#include "korvmsgfile.h"
#include "webcore/files.h"
#include "webcore/frame.h"

namespace {

bool SaveSection(TKorvWebContext& ctx, const std::string& section, const std::vector<std::string>& entries,
                 const std::string* path) {
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    if (path) reply.WriteString(section, "Path", *path);
    for (size_t k = 0; k < entries.size(); ++k) reply.WriteString(section, "Entry" + std::to_string(k), entries[k]);
    reply.WriteInteger(section, "Count", static_cast<int>(entries.size()));
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  return true;
}

bool WriteVolumeList(TKorvWebContext& ctx) {
  std::vector<std::string> entries;
  for (const auto& d : korv::drives::ListVolumes()) entries.push_back(KorvCommaText({d.rootPath, d.label}));
  if (!SaveSection(ctx, "VolList", entries, nullptr)) return false;
  ctx.CompletionText = "ボリューム一覧情報の収集が完了しました。";
  return true;
}

std::string Flags(int dirFd, const char* name) {
  std::string flags = "000000";
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return flags;
  if (S_ISDIR(st.st_mode))
    flags[0] = '1';
  else
    flags[1] = '1';
  if (name[0] == '.') flags[4] = '1';
  if (!(st.st_mode & S_IWUSR)) flags[5] = '1';
  return flags;
}

constexpr std::string_view kOutsideMark = "KorvWBH-Error_105 Outside The Installation.";

enum class Listed { Ok, Outside };

// The entries of the folder, or why there are none to give.
Listed ListFolder(const std::string& path, std::vector<std::string>& entries) {
  const std::string install = TKorvRegDat::GetInstallDir();
  const auto rel = korv::path::RelativeBeneath(install, path);
  if (!rel) return Listed::Outside;
  const auto clean = korv::webcore::RequestRelative(rel->empty() ? "." : *rel);
  if (!clean) return Listed::Outside;
  const int fd = korv::webcore::OpenInside(install, *clean, O_RDONLY | O_DIRECTORY);
  // A link or mount that leads out of the installation, and the system
  // root inside it, are outside it too.
  if (fd < 0) return errno == EXDEV || errno == ELOOP || errno == EPERM ? Listed::Outside : Listed::Ok;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return Listed::Ok;
  }
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(KorvCommaText({name, Flags(::dirfd(dir), e->d_name)}));
  }
  ::closedir(dir);
  return Listed::Ok;
}

bool WriteFileList(TKorvWebContext& ctx) {
  const std::string path = ctx.Request->GetParam("Path");
  if (path.empty()) {
    ctx.Log->Put("パラメタが指定されていません");
    return false;
  }
  std::vector<std::string> entries;
  switch (ListFolder(path, entries)) {
    case Listed::Ok:
      break;
    case Listed::Outside:
      RefuseWithReply(ctx, kOutsideMark, "インストールフォルダの外のフォルダは一覧できません。フォルダ[" + path + "]");
      return false;
  }
  if (!SaveSection(ctx, "FileList", entries, &path)) return false;
  ctx.CompletionText = "ファイル一覧情報の収集が完了しました。";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TKorvWebProgram program;
  program.StartText = "マシンのシステム情報の収集を開始します。";
  program.FailureText = "マシンのシステム情報の収集に失敗しました。";
  program.UnknownSucceeds = true;
  TKorvWebCommand vol;
  vol.Code = "VolList";
  vol.Handler = WriteVolumeList;
  TKorvWebCommand files;
  files.Code = "FileList";
  files.Handler = WriteFileList;
  program.Commands = {vol, files};
  return RunWebProgram(program, argc, argv);
}
