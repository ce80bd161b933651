// Files named by a request: the commands that read, store or list files
// reach only what lies beneath their folder, as the folder's own entries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korv::webcore {

// A request's file name as a path relative to its folder: '\' taken as '/',
// empty parts and "." dropped, ".." resolved. nullopt for an empty name, an
// absolute one ("/x", "\x"), one with a drive ("C:x") and one whose ".."
// steps climb above the folder. "" for the folder itself.
std::optional<std::string> RequestRelative(std::string_view name);

// Opens folder/rel (rel from RequestRelative) with the flags (O_RDONLY,
// O_DIRECTORY, ...) beneath the folder: no symbolic link in any part, no
// other mount (a bind mount leads elsewhere), nothing of the system root
// (registry, cipher key) even when it lies inside the folder. The
// descriptor, or -1 with errno (EXDEV: another mount, ELOOP: a link, EPERM:
// the system root, ENOENT, ...).
int OpenInside(const std::string& folder, std::string_view rel, int flags, mode_t mode = 0);

// Whether the open descriptor is the system root or lies below it.
bool InSystemRoot(int fd);
// Whether two open descriptors lie on the same mount.
bool SameMount(int a, int b);

}  // namespace korv::webcore
