/*
 * Records what a restore may change as a list of units, writes the list as a tab-separated text
 * plan, and later undoes or completes the units from it. The Add functions mostly look at the disk
 * as it is when called, so they belong before the restore changes what they name. Write stores the
 * units; MarkSaved and MarkCommitted then append one-letter lines that decide which way Settle
 * goes. Settle hands each open unit to RollBack or Finish and appends a line for it. Load rebuilds
 * units and flags from the file, so a later process can carry on.
 */
#include "korv/restorepending.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "korv/filemode.h"

namespace korv::pending {

namespace {

// A plan or snapshot names what a run removes and puts back: only one
// written by this account or by root (who may write anything anyway).
bool Trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Load refuses a plan whose first line is not exactly this. A change to the line format needs a
// new value here, or plans already on disk would be read by the new rules.
constexpr const char* kHeader = "KORVPLAN1";

void Dbg(DebugLog* log, const std::string& s) {
  if (log) log->Debug(s);
}
std::string Code(int e) { return "[GetLastError()=" + std::to_string(e) + "]"; }

// lstat, so a link counts as there even when what it points to is gone: the name is taken either
// way.
bool Exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}
bool IsDir(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Plain files and links of one folder (links are names the restore may have put there).
std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    struct stat st{};
    if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      out.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Tabs part the fields and newlines end the lines, so neither may stand raw in a name; the percent
// sign is escaped too, to keep the way back unambiguous. A name of 5, %, tab, x becomes 5%25%09x.
std::string Escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '%') o += "%25";
    else if (c == '\t') o += "%09";
    else if (c == '\n') o += "%0A";
    else o += c;
  }
  return o;
}
// Undoes Escape in one pass, so %2509 gives %09 as text and not a tab. A percent sign followed by
// two other characters is kept as it stands.
std::string Unescape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string h = s.substr(i + 1, 2);
      if (h == "25") o += '%';
      else if (h == "09") o += '\t';
      else if (h == "0A") o += '\n';
      else o += s.substr(i, 3);
      i += 2;
    } else {
      o += s[i];
    }
  }
  return o;
}
// Splits before unescaping, so an escaped tab never parts a field. There is at least one field,
// even for an empty line, which is why Load can look at the first one unchecked.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    f.push_back(Unescape(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return f;
}

// A file that is already gone counts as removed, so a step repeated after a kill does not fail on
// it.
bool Unlink(const std::string& p, DebugLog* log) {
  if (::unlink(p.c_str()) == 0) {
    Dbg(log, "DeleteFile()=SUCCESS : " + p);
    return true;
  }
  if (errno == ENOENT) return true;
  Dbg(log, "DeleteFile()=FAILED" + Code(errno) + " : " + p);
  return false;
}
bool SameBytes(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = fa ? std::fopen(b.c_str(), "rb") : nullptr;
  bool same = fa && fb;
  char x[65536], y[65536];
  while (same) {
    const size_t n = std::fread(x, 1, sizeof x, fa), m = std::fread(y, 1, sizeof y, fb);
    // Both reads ask for the same size, so files of different length show up as different counts,
    // at the latest in the last block. A short block ends the loop.
    same = n == m && std::memcmp(x, y, n) == 0;
    if (n == 0 || n < sizeof x) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}
// A saved copy put back in one step, so that a run killed here leaves
// either the copy or the file it became. Where the file cannot be replaced
// (a read-only mount) but already holds the copy's bytes, the copy just goes.
bool MoveBack(const std::string& from, const std::string& to, DebugLog* log) {
  if (::rename(from.c_str(), to.c_str()) == 0) {
    Dbg(log, "MoveFile()=SUCCESS : " + from + "->" + to);
    return true;
  }
  // Kept before lstat and the comparison, which may overwrite errno; the log line is to show why
  // the rename failed.
  const int e = errno;
  struct stat st{};
  // Only a plain file is compared by content: opening a link would read what it points to.
  if (::lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode) && SameBytes(from, to)) {
    Dbg(log, "MoveFile()=Same : " + from + "->" + to);
    return ::unlink(from.c_str()) == 0;
  }
  Dbg(log, "MoveFile()=FAILED" + Code(e) + " : " + from + "->" + to);
  return false;
}
bool RemoveTree(const std::string& p, DebugLog* log) {
  std::error_code ec;
  // The error_code form returns instead of throwing, and a path that does not exist is no error,
  // so removing a tree twice is harmless.
  std::filesystem::remove_all(p, ec);  // links are removed, never followed
  if (ec) Dbg(log, "RemoveDirectory()=FAILED[GetLastError()=" + std::to_string(ec.value()) + "] : " + p);
  return !ec;
}
// The folder maker (korv::files::MkDir) stages a folder under "." + its
// name + "." and six characters beside it: a run killed there leaves the
// stage, which goes with the folder it was to become.
void RemoveStages(const std::string& path, DebugLog* log) {
  // For /k/help the parent is /k and the lead is ".help.", so only names of exactly 12 characters
  // that begin with it match. A path ending in a slash has no last name, and nothing is removed
  // for it.
  const size_t cut = path.find_last_of('/');
  if (cut == std::string::npos || cut + 1 >= path.size()) return;
  const std::string parent = cut == 0 ? std::string("/") : path.substr(0, cut), lead = "." + path.substr(cut + 1) + ".";
  std::vector<std::string> stages;
  if (DIR* d = ::opendir(parent.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() == lead.size() + 6 && n.compare(0, lead.size(), lead) == 0) stages.push_back(n);
    }
    ::closedir(d);
  }
  for (const auto& n : stages) RemoveTree(parent + "/" + n, log);
}
// The target made equal to its saved copy where they differ: files the
// restore added go, changed or missing ones come back from the copy. A
// folder on a read-only mount that nothing could change needs no write.
bool SyncTree(const std::string& back, const std::string& target, DebugLog* log) {
  namespace fs = std::filesystem;
  // Below, each call stands before "&& ok", so it runs even after an earlier failure: as much as
  // possible is put back, while the result still tells the caller to keep the copy.
  bool ok = true;
  std::error_code ec;
  if (!IsDir(target) && korv::files::MkDir(target) != 0) return false;
  std::vector<std::string> keep;
  for (const auto& e : fs::directory_iterator(back, ec)) keep.push_back(e.path().filename().string());
  // Must come before the removal loop: with a copy that could not be listed, keep would be empty
  // and everything in the target would count as added by the restore.
  if (ec) return false;
  for (const auto& e : fs::directory_iterator(target, ec)) {
    const std::string n = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), n) == keep.end()) ok = RemoveTree(e.path().string(), log) && ok;
  }
  for (const auto& n : keep) {
    const std::string from = back + "/" + n, to = target + "/" + n;
    struct stat sf{}, st{};
    ::lstat(from.c_str(), &sf);
    const bool there = ::lstat(to.c_str(), &st) == 0;
    if (S_ISDIR(sf.st_mode)) {
      // A file or link where the copy has a folder has to go first, because the nested call makes
      // the folder only when the name is not a folder already.
      if (there && !S_ISDIR(st.st_mode)) ok = Unlink(to, log) && ok;
      ok = SyncTree(from, to, log) && ok;
    } else if (S_ISREG(sf.st_mode)) {
      // The saved copy has the target's mode as a copy may hold it (never wider than a file's).
      if (there && S_ISREG(st.st_mode) && SameBytes(from, to) &&
          korv::files::ReplacedMode(st.st_mode, korv::files::Kind::File) == (sf.st_mode & 07777))
        continue;
      // A folder in the file's place is removed. Anything else gets its owner write bit, since a
      // read-only file could not be opened for writing by the copy.
      if (there && S_ISDIR(st.st_mode)) ok = RemoveTree(to, log) && ok;
      else if (there) ::chmod(to.c_str(), (st.st_mode & 07777) | S_IWUSR);
      const int err = CopyFileKeepingTimes(from, to);
      Dbg(log, err == 0 ? "CopyFile()=SUCCESS : " + from + "->" + to : "CopyFile()=FAILED" + Code(err) + " : " + from + "->" + to);
      ok = err == 0 && ok;
    }
  }
  return ok;
}
bool Listed(const std::vector<std::string>& v, const std::string& n) { return std::find(v.begin(), v.end(), n) != v.end(); }

}  // namespace

void CFilePlan::AddFile(const std::string& target, const std::string& back, bool keepWhenMissing) {
  CPlanUnit u;
  u.kind = CPlanUnit::File;
  u.target = target;
  u.back = back;
  // Noted now because the disk cannot tell later: RollBack needs existed to know whether a target
  // without a copy was brought by the restore, and backExisted to spare a file that already had
  // the copy's name.
  u.existed = Exists(target);
  u.backExisted = Exists(back);
  u.keepWhenMissing = keepWhenMissing;
  units_.push_back(std::move(u));
}

// The caller says whether the target existed; it cannot be looked up here, since the run may
// already have made the folder.
void CFilePlan::AddFolder(const std::string& target, const std::string& back, bool existed) {
  CPlanUnit u;
  u.kind = CPlanUnit::Folder;
  u.target = target;
  u.back = back;
  u.existed = existed;
  u.backExisted = Exists(back);
  units_.push_back(std::move(u));
}

void CFilePlan::AddFolderFiles(const std::string& folder, const std::vector<std::string>& backNames, bool keepWhenMissing) {
  CPlanUnit u;
  u.kind = CPlanUnit::FolderFiles;
  u.target = folder;
  u.existed = true;
  u.keepWhenMissing = keepWhenMissing;
  // The full list of names is what lets RollBack recognise files the restore added: whatever is
  // not in it, and is not one of the copies, gets removed.
  u.names = FilesOf(folder);
  // A name whose copy's name is already taken keeps that file as it is.
  for (const auto& b : backNames)
    if (!Listed(u.names, b + "_Back")) u.backNames.push_back(b);
  units_.push_back(std::move(u));
}

// With /a/b there and stopAt /a, the path /a/b/c/d climbs to /a/b/c, whose parent exists, and that
// becomes the unit. The climb also ends before a parent no longer than stopAt, so stopAt itself is
// never planned for removal. A path that is already there adds nothing.
void CFilePlan::AddNewTree(const std::string& path, const std::string& stopAt) {
  if (path.empty() || Exists(path)) return;
  std::string top = path;
  for (;;) {
    const size_t cut = top.find_last_of('/');
    if (cut == std::string::npos || cut == 0) break;
    const std::string parent = top.substr(0, cut);
    if (Exists(parent) || parent.size() <= stopAt.size()) break;
    top = parent;
  }
  // Two paths below the same missing folder climb to the same top; one unit covers both.
  for (const auto& u : units_)
    if (u.kind == CPlanUnit::NewTree && u.target == top) return;
  CPlanUnit u;
  u.kind = CPlanUnit::NewTree;
  u.target = top;
  units_.push_back(std::move(u));
}

void CFilePlan::AddMadeFolder(const std::string& path) {
  CPlanUnit u;
  u.kind = CPlanUnit::MadeFolder;
  u.target = path;
  units_.push_back(std::move(u));
}

void CFilePlan::AddWorkFolder(const std::string& path) {
  if (path.empty()) return;
  CPlanUnit u;
  u.kind = CPlanUnit::WorkFolder;
  u.target = path;
  units_.push_back(std::move(u));
}

bool CFilePlan::Write(DebugLog* log) {
  const RestoreTurn turn;  // the restore's own stores
  std::ostringstream s;
  s << kHeader << "\n";
  for (size_t i = 0; i < units_.size(); ++i) {
    const auto& u = units_[i];
    // The first unit, a file /t/a that existed, gives the fields U, 0, F, 1, 0, 0, /t/a,
    // /t/a_Back. Its number is its place in the list, and the N, B and X lines refer to it, so
    // units must not be reordered or added after this.
    s << "U\t" << i << "\t" << static_cast<char>(u.kind) << "\t" << u.existed << "\t" << u.backExisted << "\t"
      << u.keepWhenMissing << "\t" << Escape(u.target) << "\t" << Escape(u.back) << "\n";
    for (const auto& n : u.names) s << "N\t" << i << "\t" << Escape(n) << "\n";
    for (const auto& n : u.backNames) s << "B\t" << i << "\t" << Escape(n) << "\n";
  }
  const std::string bytes = s.str();
  const std::string path = folder_ + "/" + kFilePlanName;
  // Part of the restore's work copies: the service account's alone.
  const int err = korv::files::Replace(path, bytes, korv::files::Kind::Secret);
  errno = err;
  const bool ok = err == 0;
  if (!ok) {
    Dbg(log, "WriteFilePlan()=FAILED" + Code(errno) + " : " + path);
    ::unlink(path.c_str());
    return false;
  }
  // Sized to the units just written, all still open.
  done_.assign(units_.size(), false);
  Dbg(log, "WriteFilePlan()=SUCCESS : " + path + " (" + std::to_string(units_.size()) + ")");
  return true;
}

bool CFilePlan::Append(const std::string& line, DebugLog* log) {
  const std::string path = folder_ + "/" + kFilePlanName;
  // Opened without O_CREAT: a note can only be added to a plan that is there, never start a file
  // without header and units.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  bool ok = fd >= 0;
  if (ok) {
    const std::string l = line + "\n";
    // Line and newline go out in one write and are synced before success is reported, so callers
    // may act on a noted line. If only part of it reached the disk, Load cuts it off.
    ok = ::write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
  }
  if (!ok) Dbg(log, "WriteFilePlan()=FAILED" + Code(errno) + " : " + path + " : " + line);
  return ok;
}

bool CFilePlan::MarkSaved(DebugLog* log) {
  // The flag follows the line on disk. Set earlier, this process could roll back from the copies
  // while a later one, reading the plan, would drop them.
  if (!Append("S", log)) return false;
  saved_ = true;
  return true;
}

bool CFilePlan::MarkCommitted(DebugLog* log) {
  if (!Append("C", log)) return false;
  committed_ = true;
  return true;
}

bool CFilePlan::Load(DebugLog* log, bool* damaged) {
  *damaged = false;
  units_.clear();
  saved_ = committed_ = registryBack_ = false;
  const std::string path = folder_ + "/" + kFilePlanName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // No plan means nothing is pending and is not damage; any other failure to open is, because a
    // plan may well be there.
    if (errno == ENOENT) return false;
    Dbg(log, "ReadFilePlan()=FAILED" + Code(errno) + " : " + path);
    *damaged = true;
    return false;
  }
  // The plan names what a privileged run removes and puts back: only one
  // that this account or root wrote and no one else could change is followed.
  struct stat fs{}, ds{};
  // The file is checked through its open descriptor, so the check is on the very file that is
  // read. The mask 022 is the write permission of group and others; the folder must pass too,
  // since whoever can write to it could swap the file.
  if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode) || !Trusted(fs.st_uid) || (fs.st_mode & 022) ||
      ::lstat(folder_.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode) || !Trusted(ds.st_uid) || (ds.st_mode & 022)) {
    ::close(fd);
    Dbg(log, "ReadFilePlan()=FAILED : not this account's own : " + path);
    *damaged = true;
    return false;
  }
  FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    *damaged = true;
    return false;
  }
  std::string bytes;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  // A line cut short (a power cut while it was written) was never acted
  // on; it goes, so that the next line noted starts a line of its own.
  const size_t last = bytes.find_last_of('\n');
  // Without the cut, a line "X 12" broken off as "X 1" would read as unit 1 being done, and unit 1
  // would be skipped.
  const size_t whole = last == std::string::npos ? 0 : last + 1;
  if (whole < bytes.size()) {
    if (::truncate(path.c_str(), static_cast<off_t>(whole)) != 0) {
      Dbg(log, "ReadFilePlan()=FAILED" + Code(errno) + " : cannot cut its last line : " + path);
      *damaged = true;
      return false;
    }
    bytes.resize(whole);
  }
  std::istringstream in(bytes);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) {
    Dbg(log, "ReadFilePlan()=FAILED : damaged : " + path);
    *damaged = true;
    return false;
  }
  // Collected first, because done_ can be sized only once all units are read.
  std::vector<size_t> doneIdx;
  while (std::getline(in, line)) {
    const auto f2 = Fields(line);
    auto index = [&](size_t at, size_t* out) {
      if (f2.size() <= at) return false;
      char* end = nullptr;
      const unsigned long v = std::strtoul(f2[at].c_str(), &end, 10);
      if (f2[at].empty() || *end) return false;
      *out = v;
      return true;
    };
    size_t i = 0;
    bool good = true;
    // Unit lines must come numbered 0, 1, 2 without a gap, and the other lines may name only a
    // unit already read. A line that fits no form makes the whole plan damaged, rather than being
    // followed in part.
    if (f2[0] == "U" && f2.size() == 8 && index(1, &i) && i == units_.size() && f2[2].size() == 1) {
      CPlanUnit u;
      u.kind = static_cast<CPlanUnit::Kind>(f2[2][0]);
      u.existed = f2[3] == "1";
      u.backExisted = f2[4] == "1";
      u.keepWhenMissing = f2[5] == "1";
      u.target = f2[6];
      u.back = f2[7];
      good = std::string("FDLNMW").find(f2[2][0]) != std::string::npos && !u.target.empty();
      units_.push_back(std::move(u));
    } else if ((f2[0] == "N" || f2[0] == "B") && f2.size() == 3 && index(1, &i) && i < units_.size()) {
      (f2[0] == "N" ? units_[i].names : units_[i].backNames).push_back(f2[2]);
    } else if (f2[0] == "S" && f2.size() == 1) {
      saved_ = true;
    } else if (f2[0] == "C" && f2.size() == 1) {
      committed_ = true;
    } else if (f2[0] == "R" && f2.size() == 1) {
      registryBack_ = true;
    } else if (f2[0] == "X" && f2.size() == 2 && index(1, &i) && i < units_.size()) {
      doneIdx.push_back(i);
    } else {
      good = false;
    }
    if (!good) {
      Dbg(log, "ReadFilePlan()=FAILED : damaged : " + path);
      *damaged = true;
      return false;
    }
  }
  done_.assign(units_.size(), false);
  for (size_t i : doneIdx) done_[i] = true;
  // Set only here, so RollBack and Finish remove work folders only for a plan read from disk.
  nextRun_ = true;
  return true;
}

void CFilePlan::RollBack(size_t i, DebugLog* log) {
  const CPlanUnit& u = units_[i];
  switch (u.kind) {
    case CPlanUnit::File:
      // Before the S line a copy may be incomplete, so it is dropped and never moved over the
      // target.
      if (!saved_) {
        if (!u.backExisted) Unlink(u.back, log);
      } else if (Exists(u.back)) {
        MoveBack(u.back, u.target, log);
      } else if (!u.existed) {
        Unlink(u.target, log);
      }
      break;
    case CPlanUnit::Folder:
      RemoveStages(u.back, log);
      // The run made this folder itself, so there is no earlier state to return to, saved or not.
      if (!u.existed) {
        if (!u.backExisted) RemoveTree(u.back, log);
        RemoveStages(u.target, log);
        RemoveTree(u.target, log);
      } else if (!saved_) {
        if (!u.backExisted) RemoveTree(u.back, log);
      } else {
        // The copy goes only once the folder is as it was, and first under
        // another name, so that a run killed while removing it never takes
        // what is left of it for the copy.
        const std::string gone = u.back + ".drop";
        // After the rename a later run finds no folder under the copy's name, skips the sync and
        // only removes the renamed rest. When the sync fails, the copy stays where it is.
        if (IsDir(u.back) && SyncTree(u.back, u.target, log)) MoveBack(u.back, gone, log);
        RemoveTree(gone, log);
      }
      break;
    case CPlanUnit::FolderFiles:
      if (!saved_) {
        for (const auto& b : u.backNames) Unlink(u.target + "/" + b + "_Back", log);
        break;
      }
      // With names a and b, a copy planned for a, and a, a_Back, b and c in the folder, c is
      // removed and a_Back is passed over here; the next loop moves it over a. Moving first would
      // not change the result for a, but the copies must survive this loop.
      for (const auto& f : FilesOf(u.target)) {
        if (Listed(u.names, f)) continue;
        if (f.size() > 5 && f.compare(f.size() - 5, 5, "_Back") == 0 && Listed(u.backNames, f.substr(0, f.size() - 5))) continue;
        Unlink(u.target + "/" + f, log);
      }
      for (const auto& b : u.backNames)
        if (Exists(u.target + "/" + b + "_Back")) MoveBack(u.target + "/" + b + "_Back", u.target + "/" + b, log);
      break;
    case CPlanUnit::NewTree:
      RemoveStages(u.target, log);
      RemoveTree(u.target, log);
      break;
    case CPlanUnit::MadeFolder:
      RemoveStages(u.target, log);
      // rmdir refuses a folder that holds something, so content that others put there stays.
      if (::rmdir(u.target.c_str()) == 0) Dbg(log, "RemoveDirectory()=SUCCESS : " + u.target);
      break;
    case CPlanUnit::WorkFolder:
      if (nextRun_) RemoveTree(u.target, log);
      break;
  }
}

void CFilePlan::Finish(size_t i, DebugLog* log) {
  const CPlanUnit& u = units_[i];
  // With keepWhenMissing, a file the restore did not bring gets its earlier version back instead
  // of losing it with the copy.
  auto drop = [&](const std::string& target, const std::string& back) {
    if (!Exists(back)) return;
    if (u.keepWhenMissing && !Exists(target)) MoveBack(back, target, log);
    else Unlink(back, log);
  };
  switch (u.kind) {
    case CPlanUnit::File:
      drop(u.target, u.back);
      break;
    case CPlanUnit::Folder:
      RemoveStages(u.back, log);
      RemoveTree(u.back, log);
      break;
    case CPlanUnit::FolderFiles:
      for (const auto& b : u.backNames) drop(u.target + "/" + b, u.target + "/" + b + "_Back");
      break;
    case CPlanUnit::WorkFolder:
      if (nextRun_) RemoveTree(u.target, log);
      break;
    // New trees and made folders have no copies and are part of the finished result, so they stay.
    default:
      break;
  }
}

bool CFilePlan::Settle(DebugLog* log) {
  const RestoreTurn turn;  // the restore's own stores
  Dbg(log, std::string(committed_ ? "SettleFilePlan()=Finish" : saved_ ? "SettleFilePlan()=RollBack"
                                                                         : "SettleFilePlan()=DropCopies"));
  // Covers a plan whose units were added but neither written nor loaded.
  if (done_.size() != units_.size()) done_.assign(units_.size(), false);
  // Backwards: a folder made for a later unit goes after what it holds.
  bool putBack = false;
  // The index is unsigned, so it is tested before it is lowered: three units run as 2, 1, 0.
  for (size_t k = units_.size(); k-- > 0;) {
    // Units noted by an earlier run are passed over, which also keeps them out of the result: it
    // speaks of this call only.
    if (done_[k]) continue;
    if (committed_) Finish(k, log);
    else RollBack(k, log);
    putBack = putBack || (saved_ && !committed_);
    done_[k] = true;
    // Noted after the unit is handled. The other way round, a kill in between would leave a unit
    // marked as done that was never touched.
    Append("X\t" + std::to_string(k), log);
  }
  return putBack;
}

}  // namespace korv::pending
