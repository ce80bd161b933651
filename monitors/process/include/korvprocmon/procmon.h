// procmonsvc: the process monitor. At each interval it lists the running
// processes and reports, for the names a group of ProcMon.dat watches, the
// processes created and ended since the last list: a statistics record, the
// group's notifications, its commands, and on request the end of the
// process.
//
// A listed process of a watched name is held by a pidfd opened when it was
// first listed (its start time checked after the open), so the end of a
// process is only ever sent to that process, never to a reused pid.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvmon/notifygroup.h"
#include "korvstats/korvlogfile.h"

namespace korv::procmon {

// The operation log's numbered messages (printf-style texts by id); an
// unknown id gives the "999-E" text.
std::string ProcText(int id);
// The change text of a ProcMonType: 0 "生成", 1 "消滅", other "".
std::string ChangeText(int type);

struct ProcMonLogs {
  CKorvLogFile* debug = nullptr;      // "prmondbg.log"
  CKorvLogFile* operation = nullptr;  // "Procmon"
  void Message(int id, ...) const;
  // A message without inserts, a note behind it (what was missing).
  void MessageNote(int id, const std::string& note) const;
  void Debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// A pidfd, closed with the last list item that holds it.
class PidFd {
 public:
  explicit PidFd(int fd) : fd_(fd) {}
  ~PidFd();
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

struct CKorvProcItem {
  std::string ProcName;
  uint32_t ProcId = 0;
  uint64_t StartTime = 0;
  std::shared_ptr<PidFd> Handle;  // only for watched names
};
using CKorvProcList = std::vector<CKorvProcItem>;

// Fills the list from procinfolib (pid 0 skipped); false when it is empty.
bool LoadProcList(CKorvProcList& list, const std::string& procRoot = "/proc");

class CKorvPrmonGrp : public mon::CKorvNotifyGroup {
 public:
  CKorvPrmonGrp(const ProcMonLogs& logs, std::string installPath);

  void Load(const helpers::CKorvProfile& ini, const std::string& section);
  void LoadNotify(const helpers::CKorvProfile& ini, const std::string& section) override;
  void VLog(const char* format, va_list args) const override;
  void ReportCommandResult(bool success, const std::string& commandLine) override;

  bool Watches(const std::string& name) const;
  // "~UserInformation~" and "~ProcessName~" = "name(id,change)".
  void SetProcessVariables(const CKorvProcItem& item);
  // The command action: each command started in a session of its own on a
  // thread of the action, not waited for by the monitor.
  int StartCommands(const CKorvProcItem& item);

  std::string Id;
  std::string Comment;
  int ProcMonType = 0;
  int CalendarType = 0;
  int ScheduleType = 0;
  std::string CalendarFile;
  std::string ScheduleFile;
  bool KillProcess = false;
  std::vector<std::string> MonProcess;

 private:
  ProcMonLogs logs_;
};

class CKorvPrmonGrpList {
 public:
  CKorvPrmonGrpList(const ProcMonLogs& logs, std::string installPath);

  // Common settings, default files, groups and record settings; throws on
  // a missing default file (the start-up ends).
  void Load();
  void LoadGroups(const helpers::CKorvProfile& ini);

  std::string MonitorFolder() const;
  bool UpdateMonProcList();
  // The list at start, its watched processes held; false when empty.
  bool LoadFirstList();
  // Lists the processes; created/ended: the changes of watched names.
  bool GetUpdateProcess(CKorvProcList& created, CKorvProcList& ended);
  // Every group with its list; false on a fatal schedule error.
  bool CheckMonSchedule(bool& inside);
  bool CheckGroupSchedule(const CKorvPrmonGrp& group, bool& inside);
  void Notify(CKorvPrmonGrp& group, const CKorvProcList& list);
  void SetPrMonRecord(const CKorvPrmonGrp& group, const CKorvProcItem& item);
  void KillProcess(const CKorvPrmonGrp& group, const CKorvProcItem& item);
  // One cycle of the loop; false when the process must end (exit code 1).
  bool RunCycle();

  int MonitorInterval = 60;
  int CalendarType = 0;
  int ScheduleType = 0;
  std::string StdMailFile, StdTelFile, StdAgentFile, StdFaxFile, StdNiftyFaxFile;
  std::vector<std::unique_ptr<CKorvPrmonGrp>> m_groups;
  CKorvProcList m_previous;
  std::vector<std::string> m_monitorSet;
  bool m_restrictLogged = false;
  std::string m_procRoot = "/proc";

 private:
  // Holds the watched items of a new list by a pidfd (shared with the
  // previous list for the same process).
  void HoldWatched(CKorvProcList& list) const;
  bool InMonitorSet(const std::string& name) const;

  ProcMonLogs logs_;
  std::string installPath_;
};

}  // namespace korv::procmon
