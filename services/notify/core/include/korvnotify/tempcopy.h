// Each stack entry gets its own copies of its content files (an entry
// deletes its temporary files when it ends), made in the installation's
// "temp" folder under unique names that keep the source's extension; and
// the test that tells a crashed command by its exit code.
#pragma once
#include <cstdint>
#include <string>

#include "logcore.h"
#include "notifystacklib.h"

namespace korv::notify {

// The most bytes of a "+"-joined list of content files.
inline constexpr size_t kFileListMax = 520;

// Copies one file to a new unique file of the temp folder with the source's
// extension. Non-zero with the new name in newFile; 0 on failure (logged;
// no file is left behind). Only a regular file is copied, never through a
// symbolic link.
int CreateTempCopyFile(const char* source, std::string& newFile, KorvLogHandle log = nullptr);

// Copies every file of a "+"-joined list: 1 with the new names joined with
// "+" in the same order (an empty list gives 1 and ""); 0 when a copy failed
// or the new list would pass kFileListMax, newList then holding the copies
// made so far.
int CopyTempFile(const char* fileList, std::string& newList, KorvLogHandle log = nullptr);

// Copies the whole record, then replaces each file list of the copy by
// temporary copies (a field whose first copy fails keeps its former text).
// 1.
int CopyTempAddInfo(const KorNotifyContents& in, KorNotifyContents& out,
                    KorvLogHandle log = nullptr);
// The same for the stored contents of notification n; 0 when they cannot be read.
int CopyTempAddInfoOfEntry(int n, KorNotifyContents& out, KorvLogHandle log = nullptr);

// 1 when the exit code is one of the system exception codes, else 0.
int IsExceptionExitCode(uint32_t code);

// The folder of the copies: <installation>/temp (made when missing).
std::string TempCopyFolder();

}  // namespace korv::notify
