#include "korvbackup/libdata.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "korv/path.h"
#include "korvbackup/folderops.h"

namespace korv::backup {

namespace {

void Dbg(CBackupLog* log, const std::string& s) {
  if (log) log->Debug(s);
}
std::string Code(int e) { return "[GetLastError()=" + std::to_string(e) + "]"; }

struct Entry {
  std::string name;
  bool file = false;
};
std::vector<Entry> List(const std::string& folder) {
  std::vector<Entry> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st{};
    const bool file = ::fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    const bool dir = S_ISDIR(st.st_mode);
    out.push_back({n, file});
    if (!file && !dir) out.back().name.clear();  // links and devices take no part
  }
  ::closedir(d);
  return out;
}
bool ExistsIn(const std::string& folder, const std::string& name) {
  struct stat st{};
  return ::fstatat(AT_FDCWD, (folder + "/" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}
// Read-only files are made writable for the owner before they are replaced.
void MakeNormal(const std::string& folder, const std::string& name, CBackupLog* log) {
  const int fd = korv::path::OpenBeneath(folder, name, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0)
    Dbg(log, "SetFileAttributes(NORMAL)=FAILED" + Code(errno) + " " + folder + "/" + name);
  ::close(fd);
}
bool Protected(const std::string& name) {
  return name.find("DefaultUser_Page") != std::string::npos || name.find("defaultuser_page") != std::string::npos ||
         name.find("kvnnthld.ini") != std::string::npos;
}
bool Copy(const std::string& folder, const std::string& from, const std::string& to, CBackupLog* log) {
  const int e = KorCopyFileBeneath(folder, from, folder, to);
  if (e == 0) Dbg(log, "CopyFile()=SUCCESS : " + folder + "/" + from + "->" + folder + "/" + to);
  else Dbg(log, "CopyFile()=FAILED" + Code(e) + " : " + folder + "/" + from + "->" + folder + "/" + to);
  return e == 0;
}
bool Delete(const std::string& folder, const std::string& name, CBackupLog* log) {
  const int e = korv::path::UnlinkBeneath(folder, name);
  if (e == 0) Dbg(log, "DeleteFile()=SUCCESS : " + folder + "/" + name);
  else Dbg(log, "DeleteFile()=FAILED" + Code(e) + " : " + folder + "/" + name);
  return e == 0;
}

}  // namespace

int KorCopyFileBeneath(const std::string& fromDir, const std::string& fromName, const std::string& toDir,
                       const std::string& toName) {
  if (!korv::path::IsSafeFileName(fromName) || !korv::path::IsSafeFileName(toName)) return EINVAL;
  const int in = korv::path::OpenBeneath(fromDir, fromName, O_RDONLY | O_NOFOLLOW);
  if (in < 0) return errno;
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return EINVAL;
  }
  const int out = korv::path::OpenBeneath(toDir, toName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int err = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) {
      err = errno ? errno : EIO;
      break;
    }
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out, times);
  KorGiveFileMode(out, st.st_mode);
  if (::fsync(out) != 0 && !err) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  return err;
}

void KorGetSubDirList(const std::string& folder, std::vector<std::string>* list, CBackupLog* log) {
  Dbg(log, "KorGetSubDirList()=Start : " + folder);
  for (const auto& e : List(folder)) {
    if (e.file || e.name.empty()) continue;
    list->push_back(folder + "/" + e.name);
    Dbg(log, "SubDir : " + folder + "/" + e.name);
  }
  Dbg(log, "KorGetSubDirList()=End");
}

bool KorCopyDelLibFile(const std::string& folder, bool fromBack, bool deleteOnly, CBackupLog* log) {
  Dbg(log, "KorCopyDelLibFile()=Start : " + folder);
  bool ok = true;
  for (const auto& e : List(folder)) {
    if (!e.file) continue;
    const std::string& n = e.name;
    if (fromBack && (n.size() < 5 || n.compare(n.size() - 5, 5, "_Back") != 0)) continue;
    if (Protected(n)) {
      Dbg(log, "Excluded : " + n);
      continue;
    }
    const std::string other = fromBack ? n.substr(0, n.find_last_of('_')) : n + "_Back";
    if (!deleteOnly) {
      if (fromBack && ExistsIn(folder, other)) MakeNormal(folder, other, log);
      if (!Copy(folder, n, other, log)) {
        ok = false;
        break;
      }
    }
    if (fromBack || deleteOnly) {
      MakeNormal(folder, n, log);
      Delete(folder, n, log);
    }
  }
  Dbg(log, ok ? "KorCopyDelLibFile()=SUCCESS" : "KorCopyDelLibFile()=FAILED");
  return ok;
}

bool KorCopyDelDataFile(const std::string& folder, int mode, CBackupLog* log) {
  return KorCopyDelDataFile(folder, mode, {"aliaslst.dat", "imglist.dat", "Faxfile.txt", "addrlist.txt", "kvmlvusr.ini"}, log);
}

bool KorCopyDelDataFile(const std::string& folder, int mode, const std::vector<std::string>& names, CBackupLog* log) {
  Dbg(log, "KorCopyDelDataFile()=Start : " + folder);
  for (const auto& p : names) {
    if (!korv::path::IsSafeFileName(p)) continue;
    const std::string P = p, B = P + "_Back";
    const bool hasP = ExistsIn(folder, P), hasB = ExistsIn(folder, B);
    switch (mode) {
      case kDataSave:
        if (hasP && !Copy(folder, P, B, log)) {
          Dbg(log, "KorCopyDelDataFile()=FAILED");
          return false;
        }
        break;
      case kDataKeep:
        if (hasP && hasB) {
          MakeNormal(folder, B, log);
          Delete(folder, B, log);
        } else if (!hasP && hasB && Copy(folder, B, P, log)) {
          MakeNormal(folder, B, log);
          Delete(folder, B, log);
        }
        break;
      case kDataRecover:
        if (hasB) {
          if (hasP) MakeNormal(folder, P, log);
          if (Copy(folder, B, P, log)) {
            MakeNormal(folder, B, log);
            Delete(folder, B, log);
          }
        }
        break;
      case kDataClear:
        if (hasP) {
          MakeNormal(folder, P, log);
          if (!Delete(folder, P, log)) {
            Dbg(log, "KorCopyDelDataFile()=FAILED");
            return false;
          }
        }
        break;
      default:
        break;
    }
  }
  Dbg(log, "KorCopyDelDataFile()=SUCCESS");
  return true;
}

}  // namespace korv::backup
