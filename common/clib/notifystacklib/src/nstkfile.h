// Files of the notification stack: one INI section per file, read and
// written whole through the shared INI documents, and the folders and
// access rights they live under.
#pragma once
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korv::nstk {

// An exclusive lock of an open file for the scope (flock, taken again when
// a signal breaks the wait); not held when it could not be taken.
class Flock {
 public:
  explicit Flock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) {
        fd_ = -1;
        return;
      }
  }
  ~Flock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  bool Held() const { return fd_ >= 0; }
  Flock(const Flock&) = delete;
  Flock& operator=(const Flock&) = delete;

 private:
  int fd_;
};

// The keys of one section. Names match without regard to ASCII case, as
// the profile functions match them.
class Section {
 public:
  // The value as stored (no trimming).
  const std::string* Find(std::string_view key) const;
  void Set(std::string_view key, std::string value);
  void Remove(std::string_view key);
  bool Empty() const { return items_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

  // Profile-style reads: blanks around the value dropped, then one pair of
  // enclosing double or single quotes; def when the key is absent.
  std::optional<std::string> Text(std::string_view key) const;
  std::string String(std::string_view key, std::string_view def) const;
  // Decimal value: optional blanks and sign, digits, anything after ignored;
  // 0 without digits; def when absent.
  int Int(std::string_view key, int def) const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

enum class LoadStatus { Ok, Missing, Error };

// Reads section `name` of the file. A missing file gives an empty section
// and Missing; Error sets errno. kept: the file may come from and go to the
// entry cache (SetEntryCache).
LoadStatus LoadSection(const std::string& file, const std::string& name, Section& out, bool kept = false);

// Read-modify-write of one section under an exclusive lock of the file:
// change() edits the section (false abandons without writing); then the
// file is replaced whole through a temporary file (synced when writes are
// durable) and a rename, other
// sections kept. A section left empty is dropped; a file left without any
// section is deleted. False with errno set on failure.
bool UpdateSection(const std::string& file, const std::string& name,
                   const std::function<bool(Section&)>& change, bool kept = false);

// files > 0: the files of one section that this process reads and writes
// with `kept` are kept in memory (at most that many, the least recently used
// leaving first) with the identity of the file on disk (device, inode, size,
// modification time); a read that finds the file unchanged takes the kept
// section, and an update of an unchanged file does not read it again. The
// process that writes the entries (the service) reads back what it has just
// written many times per entry. Other processes replace a file by a rename
// (a new inode, seen); only this process's unsynced writes go in place.
// 0: off (the default), everything kept is dropped.
void SetEntryCache(size_t files);
// The file was removed by other means than UpdateSection.
void ForgetKept(const std::string& file);

// Whether the writes of this process sync (KORSetNotifyStackSync).
bool WritesDurable();
void SetWritesDurable(bool durable);
// With writes not durable: remembers a file written (and its folder, when
// names in it changed) for SyncWritten.
void NoteWritten(const std::string& file, bool folderToo);
// Syncs what was written since the last call: each file and folder by name
// when there are at most maxByName of them, else the whole file system they
// lie on. False when a sync failed (what it covered is kept for the next call).
bool SyncWritten(size_t maxByName);

// perFolder > 0: a thread of this process keeps that many empty files ready
// in each folder named by KeepSparesIn, and new files of those folders are
// written into them; 0: off, the ready ones are removed.
void SetSpareFiles(size_t perFolder);
void KeepSparesIn(const std::string& folder);

// service/Temp/<name>.<yyyymmddhhmmss>[.n]: where a file of the stack, or
// what stood in its place, is kept aside (the folder made).
std::string AsideName(const std::string& install, int n, const char* name = "korvnstk.ini");

// Creates the folder (and parents) 0770 for the korvane group.
void EnsureFolder(const std::string& dir);
// Gives a file we just created mode 0660 and the korvane group (when it
// exists and we may).
void ShareFile(int fd);

// Writes bytes to `file` whole: temporary file in the same folder, rename.
// durable: the file and its folder are synced as well. Mode 0660, korvane
// group. False with errno.
// written: the state of the file as written.
bool ReplaceFile(const std::string& file, std::string_view bytes, bool durable = true,
                 struct stat* written = nullptr);
// Makes `file` with bytes only when it does not exist: 1 made, 0 it exists
// already (nothing written), -1 on failure (errno). Mode and sync as ReplaceFile.
int CreateFileExclusive(const std::string& file, std::string_view bytes, bool durable = true,
                        struct stat* written = nullptr);

}  // namespace korv::nstk
