// wcvolume: answers the web-console requests "VolList" (the fixed drives
// and their labels) and "FileList" (the entries of one folder beneath the
// installation folder, with their attribute flags). The agent service
// starts it with the request file's path as its only argument; any other
// code ends the run successfully without a reply.
//
// A drive is a mount point of a fixed block device as the disk monitor
// sees it, each volume once: a bind mount is another view of a volume. The flags of an entry: folder, archive (every entry that is no
// folder), volume label (never), system (never), hidden (a name beginning
// with "."), read-only (no write right for the owner).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The entries of the folder; none when it is missing or lies elsewhere.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> entries;
  const std::string install = TKorvRegDat::GetInstallDir();
  const auto rel = korv::path::RelativeBeneath(install, path);
  if (!rel) return entries;
  const auto clean = korv::webcore::RequestRelative(rel->empty() ? "." : *rel);
  if (!clean) return entries;
  const int fd = korv::webcore::OpenInside(install, *clean, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return entries;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return entries;
  }
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(KorvCommaText({name, Flags(::dirfd(dir), e->d_name)}));
  }
  ::closedir(dir);
  return entries;
}

bool WriteFileList(TKorvWebContext& ctx) {
  const std::string path = ctx.Request->GetParam("Path");
  if (path.empty()) {
    ctx.Log->Put("パラメタが指定されていません");
    return false;
  }
  const auto entries = ListFolder(path);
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
