// Process helpers shared by the mail confirmation viewer programs: named
// mutex holder, the notice queue between threads, program starts, the
// updater check, the debug log, and the bulk notice files.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mailconflib.h"

namespace korv {
class NamedMutex;
}

namespace korv::mailconfvw {

// The notice channels, named once for every program.
inline constexpr const char* kUpdaterPipe = "MailViewer";
inline constexpr const char* kServiceSlot = MLCF_VIEWER_MAILSLOT;       // line daemon, records library
inline constexpr const char* kSendCmdSlot = MLCF_SENDCMD_MAILSLOT;      // mail sender
inline constexpr const char* kWatcherSlot = MLCF_WATCHER_MAILSLOT;      // disposition notices
inline constexpr const char* kViewerSlot = MLCF_OWNCHANGE_MAILSLOT;     // the viewers' own changes
inline constexpr const char* kServicePipe = "mailconfview_korservice_confrim_notify";
inline constexpr const char* kUpdaterMutex = "Korvane_MailExchager_Notify_Mutex_Exists";
inline constexpr const char* kViewersMutex = "Korvane_MailV_Notify_Mutex_Exists";
inline constexpr const char* kSlotLockMutex = "Korvane_MailViewer_MailSlot_Mutex";

// Request codes of MailConfNotice.
enum : int32_t {
  kNoticeAdded = 0,
  kNoticeChanged = 1,
  kNoticeDeleted = 2,
  kNoticeAllDeleted = 3,
  kNoticeRegister = 6,
  kNoticeBulkFile = 7,
  kNoticeMemo = 8,
  kNoticeAllMemos = 9,
};

class TKorvVwCreateMutex {
 public:
  TKorvVwCreateMutex(int arg1, int arg2, std::string name, uint32_t waitTimeoutMs);
  ~TKorvVwCreateMutex();
  TKorvVwCreateMutex(const TKorvVwCreateMutex&) = delete;
  TKorvVwCreateMutex& operator=(const TKorvVwCreateMutex&) = delete;
  bool Lock();  // an abandoned mutex counts as obtained
  bool Open();  // creates or opens without waiting
  void Unlock();
  bool Held() const { return static_cast<bool>(HeldMutex); }

  std::unique_ptr<korv::NamedMutex> HeldMutex;
  int MutexArg1, MutexArg2;
  std::string MutexName;
  uint32_t WaitTimeout;

 private:
  bool owned_ = false;
};

// A lock-guarded queue of notices; each call holds the lock for itself only.
class TKorvVwQue {
 public:
  int Count() const;
  MailConfNotice Get(int index) const;
  void Delete(int index);
  void Add(const MailConfNotice& n);
  void Insert(int index, const MailConfNotice& n);
  // The first count notices, removed in one step.
  std::vector<MailConfNotice> Take(int count);

 private:
  mutable std::mutex lock_;
  std::deque<MailConfNotice> items_;
};

// Starts a program (a quoted path as the environment gives it) with its
// parameter text split at blanks (double quotes group), detached, in a group
// of its own. True when it was started.
bool KorvVwShellExecute(const std::string& program, const std::string& parameters);
// Splits a parameter text the way the programs' command lines are written.
std::vector<std::string> SplitParameters(const std::string& parameters);

// The "-p -" hand-over between viewer and manager: the enciphered password
// stands on standard input (one line), never in the argument vector. Waits
// at most timeoutMs for it; empty when nothing came.
inline constexpr const char* kPasswordOnInput = "-";
std::string ReadHandedPassword(int fd = 0, int timeoutMs = 5000);

// True when the updater runs (holds its mutex) or was started now.
bool EnsureExchangerRunning(const std::string& updaterProgram);

// The debug log of a viewer program: one line per message, serialised by a
// named mutex across processes, turned over past 512,000 bytes.
struct TKorvVGUILog {
  std::string LogFile;
  std::string BackupFile;
  std::string MutexName;
  void Write(const std::string& message);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Rotate();
};
// Where the rotated copy of a log goes: the extension of the file name
// replaced by ".old" (a file without one gets ".old" added).
std::string LogBackupName(const std::string& logFile);
inline constexpr long kLogRotateBytes = 512000;
// Longest log line in bytes, its newline included; Printf formats at most
// this many.
inline constexpr size_t kLogLineMax = 4095;

// Bulk notice files "MVP<n>.tmp" in the temp folder.
std::string BulkNoticeFile(const std::string& tempFolder, int n);
// Creates the file exclusively (0660) with one ID a line; false when it
// cannot be created or written (nothing is left behind then).
bool WriteBulkNoticeFile(const std::string& tempFolder, int n, const std::vector<MailConfNotice>& notices);
// Reads the IDs (at most 8 characters of a line, digits only; other lines
// are skipped), deletes the file and gives n back to mailconfids. False when
// the file cannot be read.
bool ReadBulkNoticeFile(const std::string& tempFolder, int n, std::vector<uint32_t>& ids);

}  // namespace korv::mailconfvw
