// A settings or message file replaced whole, so that a crash leaves either the
// old file or the new one, never a part.
#pragma once

#include <sys/types.h>

#include "korv/filemode.h"

#include <string>
#include <string_view>
#include <vector>

namespace korv::files {

struct FileWriteResult {
  int err = 0;                // errno of the step that failed, 0 when written
  bool createFailed = false;  // the temporary file could not even be made
  explicit operator bool() const { return err == 0; }
};

// A temporary file in the same folder, synced, renamed over the old one, the
// folder synced, by the installation's rule of modes (korv/filemode.h): a
// new file gets its kind's mode, an existing one keeps its mode (narrowed to
// the kind's when wider). Without syncFolder the folder is left to a caller
// that renames the file again and syncs the folder after that rename.
FileWriteResult ReplaceFileDurably(const std::string& path, std::string_view bytes,
                                   korv::files::Kind kind = korv::files::Kind::File, bool syncFolder = true);
// The same for a text given in pieces, written one after the other.
FileWriteResult ReplaceFileDurably(const std::string& path, const std::vector<std::string_view>& pieces,
                                   korv::files::Kind kind = korv::files::Kind::File, bool syncFolder = true);

// The file at the path itself (made when missing; never a link, a second
// name of another file or anything but a regular file), emptied, written
// from the pieces with its kind's mode, and its data handed to the disk
// without waiting for it. No rename: for a file that stays the caller's own
// until the caller renames it to its final name (a reply reserved under a
// temporary name). A journaling file system commits that rename only after
// the data handed over before it, so a power cut leaves the final name
// whole or absent, never empty. Not refused while a restore is pending:
// the file is the caller's own, under a reserved name, and the caller
// decides (a reply to a requester is mail in transit and goes; a mail
// placed into a box asks the guard before).
FileWriteResult WriteFileInPlace(const std::string& path, const std::vector<std::string_view>& pieces,
                                 korv::files::Kind kind = korv::files::Kind::File);

}  // namespace korv::files
