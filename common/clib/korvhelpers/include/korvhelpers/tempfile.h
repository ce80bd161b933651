// Unique files in a folder (the temporary folder of the installation) and
// message files rendered from templates with message variables.
//
// Every file made here is created with mode 0600: message, value and
// attachment files may carry what the monitored files hold, and an agent
// message file carries a password in its first line.
//
// Message files are written as their readers take them (codec::TextFileToUtf8):
// CP932 with CR LF while CP932 holds the whole text exactly, so a file the
// product always wrote stays byte for byte, else UTF-8 with CR LF. Nothing
// is replaced: what CP932 lacks is marked only by a medium that needs CP932.
// Templates are read as message files are; their lines become UTF-8 for the
// expansion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvhelpers/msgvar.h"

namespace korv::helpers {

// A new empty file in folder, its path returned. The extension is ext when
// given (with its dot), else the extension of the part of name before the
// first "+" (".tmp" when that has none or name is empty); the prefix is
// prefix when not empty, else "TMP". The file exists when the call returns;
// no other caller can get the same name. Throws CKorvFileException.
std::string CreateUniqueTempFile(const std::string& folder, std::string_view name = {},
                                 std::string_view ext = {}, std::string_view prefix = {});

// A unique file made as CreateUniqueTempFile does (name defaulting to the
// source, so the copy keeps its extension) holding a copy of source. A
// failed copy removes the new file and throws CKorvFileException.
std::string CopyToUniqueFile(const std::string& source, const std::string& folder,
                             std::string_view name = {}, std::string_view ext = {},
                             std::string_view prefix = {});

// A new unique file (CreateUniqueTempFile with name, defaulting to sources,
// ext and prefix) holding the
// head lines, then the lines of each template named in sources ("+"-joined)
// with every variable expanded (a file or list variable inserts its lines).
// Any file error removes the new file and throws CKorvFileException.
std::string WriteLinesToNewFile(const CKorvMsgVarArray& vars, const std::string& sources,
                                const std::string& folder, const std::vector<std::string>* heads,
                                std::string_view name = {}, std::string_view ext = {},
                                std::string_view prefix = {});

// Writes UTF-8 text (lines ended by '\n') to an existing file as a message
// file with CR LF (codec::MessageFileText), replacing what it held. Throws
// CKorvFileException.
void WriteMessageFile(const std::string& path, std::string_view text);

// Writes the list of files a cabinet packs to an existing file: one path a
// line, CR LF, each as the file system names it (never converted: a
// converted name is another file). Throws CKorvFileException.
void WritePathList(const std::string& path, const std::vector<std::string>& paths);

}  // namespace korv::helpers
