// One run of the log collection: the directive lines of the list file
// (folders for this program's output, commands to run), a dump of the
// product's registry tree with every stored secret masked, exports of the
// journal split into the three event logs, and the archive that logcollect
// packs from the same list file. No Qt: the progress window watches from
// outside.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "korv/process.h"

class TKorvBCBLog;
class TKorvMemIniFile;

namespace korv::logcollect {

// The mask written for a value whose name says it holds a secret.
inline constexpr char kSecretMask[] = "********";
// Commands of the list file, and logcollect packing the archive, are given
// this long (ms).
inline constexpr unsigned kCommandLimitMs = 120000;

class TLogCollection {
 public:
  TLogCollection();
  ~TLogCollection();

  // Reads the folders of the product; the log object opens here.
  void InitCollection();
  void ParseCommandLine(const std::vector<std::string>& args);
  void ReadDefinitionFile();
  void ResolveSiblingRoots();
  // Path variables (%KorvaneRoot%, %LogDir%, ...); unknown ones disappear.
  std::string ExpandVariables(const std::string& text);
  // "~date~" and "~time~" from one reading of the clock.
  std::string ExpandDateTime(const std::string& text);
  // The program and its arguments; true only for exit code 0.
  bool RunCommand(const std::vector<std::string>& argv);
  void DumpRegistry();
  void DumpRegistryKey(const std::string& keyPath, TKorvMemIniFile& ini);
  void BackupEventLogs();
  bool BackupOneEventLog(const std::string& logName, const std::string& backupFile);
  // False when logcollect failed, did not start or was ended after
  // archiveLimitMs (then archiveTimedOut and the partial archive is gone).
  bool MakeArchive();
  void DeleteTempFiles();

  // The whole run without windows (steps of the progress window are
  // called between the phases).
  std::function<void()> OnCollecting, OnPacking, OnPacked;
  // Called about every 100 ms while a started program runs (the window
  // keeps painting and answering).
  std::function<void()> OnWaiting;

  std::string installRoot, logDir, dtaRoot, dtaLogDir, mdtRoot, mdtLogDir, wbhRoot, wbhLogDir;
  std::string programFolder, workFolder, registryFolder, eventLogFolder, archivePath, listFile;
  bool batchMode = false;
  bool autoNamed = false;
  unsigned archiveLimitMs = kCommandLimitMs;
  bool archiveTimedOut = false;
  std::vector<std::string> tempFiles;

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void CloseLog();

 private:
  // A directive's folder: expanded, mapped, made (one level); empty when it
  // cannot be had.
  std::string DirectiveFolder(const std::string& value);
  std::optional<ExitStatus> WaitBounded(Process& p, unsigned limitMs);
  std::unique_ptr<TKorvBCBLog> log_;
};

}  // namespace korv::logcollect
