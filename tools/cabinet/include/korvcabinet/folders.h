// The product folders that the cabinet lists name through variables, read
// from the registry at start, and the resolution of one list line.
#pragma once

#include <string>
#include <vector>

#include "korvcabinet/cabinet.h"

class CKorvLogFile;

namespace korv::cabinet {

struct RecordFolder {
  std::string variable;  // "%RecordCallin%"
  std::string folder;    // empty when unread
  std::string prefix;    // log collection only
};

struct FolderTable {
  std::string install, motion, wbh, wbhLog, wbhMsgbox, agentInstall, agentLog, agentMsgbox;
  std::string log, msgbox, motionLog, motionCamera, motionCameraPrefix;
  std::vector<RecordFolder> records;
  std::string windows, drive;  // log collection: read once at start
};

// Reads the table as the given program does (its log lines included).
FolderTable ReadFolderTable(CKorvLogFile* log, TempVariant variant);

// "~KorvInstPath~" and "~StirwatchHomePath~" replaced by the installation
// and motion detector folders; any other '~' kept.
std::string ExpandHomePath(const std::string& value, const std::string& install, const std::string& motion);

struct ListEntry {
  std::string source;  // path pattern on this machine
  std::string name;    // stored-name pattern ('\' separators)
  std::string prefix;  // record prefix (log collection)
};

enum class LineKind { Skip, Entry };

// One list line (already cut at CR/LF, not a comment) resolved by its
// beginning. Skip where the table says the line is skipped.
LineKind ResolveListLine(const std::string& line, const FolderTable& table, TempVariant variant, ListEntry* out);

// The stored name of one file found by an entry.
std::string StoredName(const ListEntry& entry, const std::string& fileName);

// The files (not folders) matching the entry's last component, sorted by name.
struct Match {
  std::string name, path;
  long long created = 0;  // seconds
};
std::vector<Match> FindMatches(const std::string& sourcePattern);

}  // namespace korv::cabinet
