#include "korvbackup/folderops.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "korv/filemode.h"
#include "korv/restorepending.h"
#include "korvbackup/backuplog.h"

namespace korv::backup {

namespace {

void Dbg(CBackupLog* log, const std::string& text) {
  if (log) log->Debug(text);
}

std::string Code(int err) { return "[GetLastError()=" + std::to_string(err) + "]"; }

bool Exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

struct DirEntry {
  std::string name;
  bool folder;
};

// One level, in the order the file system gives; an unreadable folder is empty.
std::vector<DirEntry> List(const std::string& folder) {
  std::vector<DirEntry> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st{};
    const bool isDir = ::lstat((folder + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.push_back({n, isDir});
  }
  ::closedir(d);
  return out;
}

// "Normal" attributes: writable by the owner again.
bool MakeNormal(const std::string& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  return ::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

const char* const kCustomFiles[] = {"mmontel.txt", "mmonmail.txt", "mmoncat.txt", "mmonfax1.txt",
                                    "mmonfax.txt", "mmonmre.txt", "mmonmml.txt"};

bool CopyTree(CBackupLog* log, const std::string& src, const std::string& dst, bool skipMissing, bool noCustom) {
  const std::string fn = noCustom ? "KorCopyDirNotMwToQX()" : "KorCopyDirectory()";
  Dbg(log, fn + "=Start : " + src + "->" + dst);
  if (!Exists(src)) {
    Dbg(log, fn + "=SUCCESS");
    return true;
  }
  if (!Exists(dst)) {
    if (skipMissing) {
      Dbg(log, "NoCopyDirectory&&DefVer : " + dst);
      Dbg(log, fn + "=SUCCESS");
      return true;
    }
    if (!KorCreateDirectory(log, dst)) {
      Dbg(log, fn + "=FAILED");
      return false;
    }
  }
  bool ok = true;
  std::vector<std::string> folders;
  for (const auto& e : List(src)) {
    if (e.folder) {
      folders.push_back(e.name);
      continue;
    }
    if (skipMissing && e.name[0] == '$') {
      Dbg(log, "CopyFile()=Excluded : " + e.name);
      continue;
    }
    if (noCustom) {
      bool custom = false;
      for (const char* c : kCustomFiles)
        if (strcasecmp(e.name.c_str(), c) == 0) custom = true;
      if (custom) {
        Dbg(log, "CopyFile()=Excluded : " + e.name);
        continue;
      }
    }
    const std::string from = src + "/" + e.name, to = dst + "/" + e.name;
    if (Exists(to) && !MakeNormal(to)) Dbg(log, "SetFileAttributes(NORMAL)=FAILED" + Code(errno) + " " + to);
    const int err = KorCopyFile(from, to);
    if (err == 0) {
      Dbg(log, "CopyFile()=SUCCESS : " + from + "->" + to);
    } else {
      Dbg(log, "CopyFile()=FAILED" + Code(err) + " : " + from + "->" + to);
      ok = false;
    }
  }
  for (const auto& f : folders)
    if (!KorCopyDirectory(log, src + "/" + f, dst + "/" + f, false)) ok = false;
  Dbg(log, fn + (ok ? "=SUCCESS" : "=FAILED"));
  return ok;
}

bool Protected(const std::string& name) {
  for (const char* p : {"_Back", "DefaultUser_Page", "defaultuser_page", "kvnnthld.ini"})
    if (name.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace

int KorCopyFile(const std::string& from, const std::string& to) { return korv::pending::CopyFileKeepingTimes(from, to); }

void KorGiveFileMode(int fd, mode_t sourceMode) { korv::pending::GiveFileMode(fd, sourceMode); }

bool KorCreateDirectory(CBackupLog* log, const std::string& folder) {
  if (Exists(folder)) return true;
  if (korv::files::MkDir(folder) == 0) return true;
  const size_t cut = folder.find_last_of('/');
  if (cut != std::string::npos && cut > 0) KorCreateDirectory(nullptr, folder.substr(0, cut));
  if (korv::files::MkDir(folder) == 0 || errno == EEXIST) return true;
  Dbg(log, "CreateDirectory()=FAILED : " + folder + "(" + std::to_string(errno) + ")");
  return false;
}

bool KorCopyDirectory(CBackupLog* log, const std::string& source, const std::string& dest, bool skipMissing) {
  return CopyTree(log, source, dest, skipMissing, false);
}

bool KorCopyDirNotMwToQX(CBackupLog* log, const std::string& source, const std::string& dest, bool skipMissing) {
  return CopyTree(log, source, dest, skipMissing, true);
}

bool KorDeleteDirectory(CBackupLog* log, const std::string& folder, bool withSubfolders, bool dollarRule,
                        const std::string& keep) {
  Dbg(log, "KorDeleteDirectory()=Start : " + folder);
  bool ok = true;
  for (const auto& e : List(folder)) {
    const std::string p = folder + "/" + e.name;
    if (e.folder) {
      if (withSubfolders && !KorDeleteDirectory(log, p, true, false, "")) ok = false;
      continue;
    }
    if (Protected(e.name) || (dollarRule && e.name[0] == '$')) {
      Dbg(log, "DeleteFile()=Excluded : " + p);
      continue;
    }
    if (!keep.empty()) {
      if (e.name.find(keep) != std::string::npos) continue;
      if (!Exists(p)) continue;
      if (!MakeNormal(p)) {
        Dbg(log, "SetFileAttributes()=FAILED" + Code(errno) + " : " + p);
        ok = false;
        continue;
      }
      if (::unlink(p.c_str()) == 0) {
        Dbg(log, "DeleteFile()=SUCCESS : " + p);
      } else {
        Dbg(log, "DeleteFile()=FAILED" + Code(errno) + " : " + p);
        ok = false;
      }
      continue;
    }
    MakeNormal(p);
    if (Exists(p) && ::unlink(p.c_str()) != 0) {
      Dbg(log, "DeleteFile()=FAILED" + Code(errno) + " : " + p);
      ok = false;
    } else {
      Dbg(log, "DeleteFile()=SUCCESS : " + p);
    }
  }
  if (withSubfolders) {
    if (::rmdir(folder.c_str()) == 0) {
      Dbg(log, "RemoveDirectory()=SUCCESS : " + folder);
    } else {
      Dbg(log, "RemoveDirectory()=FAILED" + Code(errno) + " : " + folder);
      ok = false;
    }
  }
  Dbg(log, "KorDeleteDirectory()=End");
  return ok;
}

bool KorDeleteAllDirectory(CBackupLog* log, const std::string& folder) {
  Dbg(log, "KorDeleteAllDirectory()=Start : " + folder);
  for (const auto& e : List(folder)) {
    const std::string p = folder + "/" + e.name;
    if (e.folder) {
      KorDeleteAllDirectory(log, p);
      continue;
    }
    bool gone = ::unlink(p.c_str()) == 0;
    if (!gone) gone = MakeNormal(p) && ::unlink(p.c_str()) == 0;
    Dbg(log, (gone ? "DeleteFile()=SUCCESS : " : "DeleteFile()=FAILED : ") + p);
  }
  bool ok = ::rmdir(folder.c_str()) == 0;
  if (ok) Dbg(log, "RemoveDirectory()=SUCCESS : " + folder);
  else Dbg(log, "RemoveDirectory()=FAILED" + Code(errno) + " : " + folder);
  Dbg(log, "KorDeleteAllDirectory()=End");
  return ok;
}

}  // namespace korv::backup
