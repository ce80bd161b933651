// The one rule for what the system root and the installation folder hold,
// whatever the caller's umask: folders 2770 (set-group-ID, so whoever writes
// in them, what they make keeps the group), files 0660, secrets 0600 (key
// files, backup sets, exports holding passwords, cancel keys), all of group
// korvane. Root makes them with the group korvane and keeps itself as owner,
// unless a set-up run hands what it makes over to the service account
// (HandOverTo). A file replaced keeps its mode, narrowed to its kind's when
// the old one was wider, and (when root replaces it) its owner and group.
//
// The exceptions are the folders the programs are linked into (program/ of
// the installation, V3/bin, the desktop agent's Program): 0755, writable by
// their owner only, since they hold what the services run
// (ProgramFolderMode).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace korv::files {

enum class Kind { File, Secret };

inline constexpr mode_t kFolderMode = 02770;
inline constexpr mode_t kFileMode = 0660;
inline constexpr mode_t kSecretMode = 0600;
inline constexpr mode_t kProgramFolderMode = 0755;

constexpr mode_t ModeOf(Kind kind) { return kind == Kind::Secret ? kSecretMode : kFileMode; }

// The mode a replacement takes: the old file's permission bits, less any
// the kind's mode does not have (never more than the kind allows, never
// wider than before).
constexpr mode_t ReplacedMode(mode_t old, Kind kind) { return old & 0777 & ModeOf(kind); }

// From now on, what this process makes as root is owned by uid (the service
// account, -1: root stays the owner). korvinit create sets it.
void HandOverTo(long uid);
// The owner a new entry made by root gets (-1: the maker).
long NewOwner();

// Gives a file just made (open on fd) the kind's mode and the group korvane
// (and, for root, the hand-over owner). 0 or an errno value.
int Adopt(int fd, Kind kind);
// Gives a replacement (open on fd) of the file old the mode ReplacedMode
// and, when root writes it, old's owner and group; 0 or an errno value.
int AdoptReplacing(int fd, Kind kind, const struct stat& old);
// The same for a file that already stands at name in the folder dirFd
// (renamed there from a stage, unpacked by a library): the kind's mode.
int SettleAt(int dirFd, const char* name, Kind kind);
int Settle(const std::filesystem::path& file, Kind kind);

// Makes a new file (never through a link, never an existing name) with
// the kind's mode and group: open flags are added to O_CREAT | O_EXCL |
// O_NOFOLLOW | O_CLOEXEC. The descriptor, or -1 with errno.
int CreateAt(int dirFd, const char* name, Kind kind, int flags = O_WRONLY);
int Create(const std::filesystem::path& file, Kind kind, int flags = O_WRONLY);

// Gives the unnamed file open on fd (an O_TMPFILE one) the name: 0, or -1
// with errno (EEXIST: the name is taken; ENOENT: also where unnamed files
// cannot be linked here, no /proc).
int LinkUnnamedAt(int fd, int dirFd, const char* name);

// Opens the file, or makes it as Create does when it is missing (a lock, a
// journal, a log several processes open): flags as for open, without
// O_CREAT (O_TRUNC and O_APPEND act on either). An existing file keeps its
// mode. The descriptor, or -1 with errno.
int OpenOrCreate(const std::filesystem::path& file, Kind kind, int flags);

// Makes the file by the rule when it is missing, for a writer that opens it
// by its own means afterwards (a stream); an existing one is left as it is.
// 0 or an errno value.
int EnsureFile(const std::filesystem::path& file, Kind kind);

// fopen for writing by the rule: how is "w", "a" (with "b" or "+"); a
// missing file is made as Create does. nullptr with errno.
std::FILE* OpenStream(const std::filesystem::path& file, Kind kind, const char* how);

// Opens a file to be written whole in place (an export the caller writes
// piece by piece): an existing one emptied, keeping its owner and a mode
// narrowed as AdoptReplacing says; a missing one made as Create does. Never
// through a link. The descriptor (O_WRONLY), or -1 with errno.
int OpenToRewrite(const std::filesystem::path& file, Kind kind);

// Replaces the file's content durably: a hidden temporary in its folder,
// written, synced, renamed over the old one, the folder synced (unless
// syncFolder is false, for a caller that renames again and syncs then).
// A new file gets the kind's mode; an old one as AdoptReplacing says. A
// link at the path is replaced, never written through. 0 or an errno value
// (EROFS: refused while a restore is pending, korv/storeguard.h).
int Replace(const std::filesystem::path& file, std::span<const std::string_view> pieces, Kind kind,
            bool syncFolder = true);
int Replace(const std::filesystem::path& file, std::string_view bytes, Kind kind, bool syncFolder = true);

// Deletes one file (or link: never what it points at), a folder with all it
// holds, or renames a file, each only where a store may be made now
// (korv/storeguard.h: refused with EROFS while a restore is pending). 0 or
// an errno value (ENOENT: nothing there).
int Remove(const std::filesystem::path& file);
int RemoveTree(const std::filesystem::path& dir);
int Rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes one folder with the folder rule, as mkdir does (0, or -1 with
// errno; EEXIST for a name that is there).
int MkDir(const std::filesystem::path& dir);
// Makes the folder and its missing parents with the folder rule; an
// existing folder is left as it is. True when the folder is there.
bool MakeFolder(const std::filesystem::path& dir);
// Brings a folder of ours that exists (made by someone else: a package,
// the account's home, an older version) under the rule when this process
// may change it. 0 or an errno value.
int AdoptFolder(const std::filesystem::path& dir);
// The rule for a folder just made as name in dirFd (mkdirat).
int AdoptFolderAt(int dirFd, const char* name);
// A folder the programs are linked into: made when missing, then 0755
// (owned by root when root made it: never handed over).
bool MakeProgramFolder(const std::filesystem::path& dir);

// n bytes written or read whole at offset at (taken again after a signal);
// false with errno (a read past the end gives EIO).
bool PWriteAll(int fd, const void* p, size_t n, off_t at);
bool PReadAll(int fd, void* p, size_t n, off_t at);

// A file's kind, mode, owner, links, identity and size, as fstatat gives
// them (0, or -1 with errno), without its times: they are left zero. Asking
// for a file's times makes the kernel give its next change a fine-grained
// time, and after it every change of any file on the machine a new time;
// where a sync then writes the inode of each file whose time changed (ext4
// without a journal), the syncs of unrelated files pay for it. For the checks
// that look at a file and then write it and never use its times.
int StatNoTimes(int dirFd, const char* path, int flags, struct stat* st);
inline int FstatNoTimes(int fd, struct stat* st) { return StatNoTimes(fd, "", AT_EMPTY_PATH, st); }
inline int StatNoTimes(const char* path, struct stat* st) { return StatNoTimes(AT_FDCWD, path, 0, st); }
inline int LstatNoTimes(const char* path, struct stat* st) {
  return StatNoTimes(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, st);
}

}  // namespace korv::files
