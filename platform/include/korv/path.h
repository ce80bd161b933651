// Paths: Windows-style paths found in data files, joining, and checks that
// keep names taken from outside input inside their folder.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korv::path {

// "C:\Korvane\lib\x.dat" -> "/Korvane/lib/x.dat"; "\\host\share\x" ->
// "//host/share/x"; "lib\x.dat" -> "lib/x.dat". A path without a backslash
// is returned unchanged.
std::string MapWindowsPath(std::string_view windowsPath);

// dir + "/" + name with exactly one '/' between them; an empty dir gives name.
std::string Join(std::string_view dir, std::string_view name);

// A single plain file name: not empty, not "." or "..", no '/', no '\\',
// no control character, no NUL.
bool IsSafeFileName(std::string_view name);

// True when p lies strictly below base, after lexical normalisation and with
// symbolic links resolved for the parts that exist. A relative p is taken
// relative to base.
bool IsInside(const std::filesystem::path& base, const std::filesystem::path& p);

// The name of a named object built from a path: every '\\' and '/' becomes '_'.
std::string ObjectNameFromPath(std::string_view path);

// A mail box's folder from the mail box settings (`Mail\Path` MsgBoxPath
// and the box's FolderName, Windows-style paths mapped): an absolute folder
// name as it stands, a relative one below the box root, a relative root
// below the installation folder. Trailing separators dropped. Empty when
// the name is empty, or when a relative name has no root to go below.
std::string MailBoxFolder(std::string_view msgBoxPath, std::string_view folderName, std::string_view install);

// ---- names from outside input, resolved beneath one root folder ----
// A path taken from a mail or message (Windows or Unix form) as a path
// relative to root: a relative path stays relative; an absolute one must
// begin with root (lexically, after mapping) and loses that prefix. Empty
// parts and "." are dropped; ".." is kept (the kernel refuses it when it
// would climb out). nullopt for an absolute path elsewhere or an empty one.
std::optional<std::string> RelativeBeneath(const std::filesystem::path& root, std::string_view path);

// Opens rel below the folder root with openat2(RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS): neither "..", an absolute path nor a symbolic link in
// any component can leave root. flags/mode as for open (O_CLOEXEC added).
// The descriptor, or -1 with errno (EXDEV: would leave root, ELOOP: a link,
// ENOENT, ...). rel "" or "." opens root itself.
int OpenBeneath(const std::filesystem::path& root, std::string_view rel, int flags, mode_t mode = 0);
// The same relative to an open folder descriptor.
int OpenBeneathAt(int rootFd, std::string_view rel, int flags, mode_t mode = 0);

// Creates every missing folder of rel below root, each step resolved beneath
// root as above (existing folders are fine), by the folder rule of
// korv/filemode.h unless another mode is given. 0 or an errno value.
int MakeDirsBeneath(const std::filesystem::path& root, std::string_view rel, mode_t mode = 02770);

// Deletes the plain file name in the folder root (opened as above, so the
// folder itself is no link): unlinkat of that one name, which removes a
// link itself, never what it points at. 0 or an errno value (EINVAL for a
// name that is not one plain file name; EROFS while a restore is pending,
// korv/storeguard.h).
int UnlinkBeneath(const std::filesystem::path& root, std::string_view name);

// The whole content of an open file, read from its start with pread (the
// descriptor's offset stays). false with errno on a failed read.
bool ReadWholeFd(int fd, std::string& content);

}  // namespace korv::path
