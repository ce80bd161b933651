// Which files a request may name. Content files, request files and files
// the service deletes come from requesters; they are used only when the
// path lies inside one of the installation's temporary folders ("temp" and
// "service/temp", letter case of the folder names ignored). Folders are
// compared by their real paths, so an installation or temp folder reached
// through a link is accepted, while the name itself must not be a link and
// no ".." is taken.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "notifystacklib.h"

namespace korv::notify {

// The folders requests may name files in (empty when the installation
// folder is unknown).
std::vector<std::string> RequestFileFolders();

// True when path (absolute; a Windows-style path is mapped first) names a
// file in "temp" or "service/temp" by korv::varconv::PathInInstallFolders;
// the file need not exist.
bool RequestPathAllowed(std::string_view path);

// Every file named by the contents record (each "+"-joined list; the
// record's texts are CP932, the names given back UTF-8), in record order:
// the lists that name files by their type and the plain file fields.
std::vector<std::string> ContentsFileNames(const KorNotifyContents& c);

// The first file of the contents that is not allowed, or empty when all are.
std::string FirstRefusedContentsFile(const KorNotifyContents& c);

// Splits a "+"-joined list; empty names are dropped.
std::vector<std::string> SplitFileList(std::string_view list);

}  // namespace korv::notify
