// One run of the backup console: its state, the result codes with their
// texts, the backup procedure and the run itself. The boxes, the file
// dialog and the opening of the result log come from the program's frame.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvbackup/backuplog.h"
#include "korvbackup/exclusive.h"
#include "korvbackup/helpers.h"
#include "korvbackup/options.h"
#include "korvbackup/productinfo.h"

namespace korv::backup {

struct CConsoleRun {
  Mode mode = Mode::Backup;
  CProductInfo info;
  std::string stamp, workFolder;
  std::string importRegFile;  // set by a restore-mode export only
  CBackupOptions options;
  std::unique_ptr<CBackupLog> log;
  std::string errorDetail, resultOverride;
  // Why a step that writes failed, where the run can tell (a disk that is
  // full): for the terminal and the result log.
  std::string cause;
  bool settingsChanged = false;
  std::vector<std::string> regKeys;  // the keys of a backup or restore: the seven roots, then the others
  std::string programFolder;         // the console's own folder
};

// Fills run.regKeys in their order.
void FillRegistryKeyList(CConsoleRun& run);

std::string ResultText(int code, Mode mode);
std::string ResultDetailText(int code, Mode mode);

// The registry export files of the set: 0, 321, 322 or 323.
int KorCreateRegFile(CConsoleRun& run);
// Stored passwords of the data files: each file of the set that holds one
// (at a place the stored-password table names, or any value that deciphers
// under the installation key) is copied into the work folder with them
// moved to the transfer key, and
// listPath names the list of such files for the cabinet tool (empty when
// there is none). 0, or -1 with why. The installation's files never change.
inline constexpr const char* kStagedFolderName = "staged";
inline constexpr const char* kStagedListName = "staged.lst";
int KorStageFilePasswords(CConsoleRun& run, std::string* listPath, std::string* why);
void KorDeleteStagedFiles(CConsoleRun& run);
// A restore's way back: every password of a set's export text or of one of
// its data files ("<folder name>/<file name>") that the backup moved to the
// transfer key (each value or comma field so marked) put under this
// installation's key. One that does not decipher is emptied and named in
// lost (the key and value, or the file, section and key). False with why
// when one cannot be enciphered.
// The stored passwords this run could not carry to the transfer key (no
// program that may read the key), by place, and why; marked in the set.
std::vector<std::string> KorNotCarriedSecrets(std::string* why);
bool KorTakeOverSecrets(std::string& text, std::vector<std::string>* lost, CBackupLog* log, std::string* why);
bool KorTakeOverFileSecrets(const std::string& where, std::string& text, std::vector<std::string>* lost, CBackupLog* log,
                            std::string* why);
// The backup procedure: 0 or a result code.
int KorCreateBackupFile(const std::string& setPath, CConsoleRun& run);
bool KorDeleteTmpFile(CConsoleRun& run);
int KorCreateCabFile(const std::string& setPath, CConsoleRun& run);
// mode 1: other sets (".exp") of the folder; mode 0 with keep: other ".imp"
// files; mode 0 without keep: everything, subfolders emptied and removed.
bool KorDeleteCabFile(CBackupLog* log, const std::string& folder, const std::string& keep, int mode);

// What the frame gives the run.
struct CConsoleUi {
  RetryBox retry;
  QuestionBox question;
  SelectUi select;
  std::function<void(const std::string& text)> stop;     // failure box
  std::function<void(const std::string& text)> info;     // success box
  std::function<void(const std::string& text)> advice;   // warning box with OK
  std::function<bool(const std::string& path)> openLog;  // the result log in the viewer
};

// The exit code of a restore that put the set back but left files of it
// (each named in the result log and on stderr, with why): no result code
// has it, nor the low byte of one, which is what the shell sees of those
// above 255.
inline constexpr int kMembersLeftExit = 230;

// All arguments, the program path first. The result code.
int BackupConsoleMain(const std::vector<std::string>& args, const CConsoleUi& ui);

}  // namespace korv::backup
