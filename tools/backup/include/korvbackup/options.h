// The console's command line: mode, the set named with -ef/-if, the log and
// link switches, the import kind and the conversion flags; the completion
// and checks of the set name and the file selection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvbackup/backuplog.h"

namespace korv::backup {

struct CBackupOptions {
  Mode mode = Mode::Backup;
  bool overwrite = false, openLog = true, makeShortcut = true;
  bool paramEF = false, paramIF = false;
  std::string setPath;
  int importKind = 0;
  bool fromNVS = false, fromPYX = false;
  std::string detail;  // detail text of a failed check
};

// All arguments, the program path included. 0 or 201 to 210.
int ParseCommandLine(const std::vector<std::string>& args, CBackupOptions* o);
// The first argument that looks like an option ("-...") and is none of the
// console's words (a file name after -ef or -if, the word after -im and
// -m are values); empty when there is none. The console passes over such a
// word, so a mistyped option would start an interactive backup instead of
// the run asked for: the program refuses it before the run.
std::string UnknownOptionWord(const std::vector<std::string>& args);
void LogOptions(const CBackupOptions& o, CBackupLog* log);

// The file dialog and the boxes of the selection, given by the console frame.
struct SelectUi {
  // The chosen path; empty when cancelled. backup: the save title.
  std::function<std::string(bool backup)> chooseFile;
  // The stop box naming the reserved file name.
  std::function<void(const std::string& text)> stop;
  // Yes/No/Cancel: 1 yes, 0 no, -1 cancel.
  std::function<int(const std::string& text)> yesNoCancel;
};

// 0, 211, 212 or a result of InFileSelect.
int CheckParameter(CBackupOptions* o, CBackupLog* log, const SelectUi& ui);
// 0, 221, 222 or 223.
int InFileSelect(CBackupOptions* o, CBackupLog* log, const SelectUi& ui);

}  // namespace korv::backup
