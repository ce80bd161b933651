// svcmonsvc: the service monitor. Services are systemd service units (read
// through drvinfolib); each check compares the new list with the previous
// one and sorts the changes into seven lists (running, start pending,
// stopped, stop pending, added, deleted, disabled). Each group watches one
// kind of change for its services: it records and notifies a change, and
// can restart a stopped service or stop a started one (StartUnit/StopUnit).
// The status file SrvcMon_Status.dat holds one line per monitored service.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "korvmon/monitorgroup.h"
#include "korvstats/korvlogfile.h"

namespace korv::srvmon {

// The operation log's texts (printf-style) and medium names by id.
std::string SrvText(int id);

struct SrvMonLogs {
  CKorvLogFile* debug = nullptr;      // "srvmndbg.log", thread ids
  CKorvLogFile* operation = nullptr;  // "SrvcMon"
  void Message(int id, ...) const;
  // The message with its inserts, a note behind it (what was missing).
  void MessageNote(const std::string& note, int id, ...) const;
  void Debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

struct CKorvSrvItem {
  std::string Name;
  std::string DispName;
  std::array<uint32_t, 7> Status{};  // type, state, controls, exit codes, check point, wait hint
  uint32_t ServiceType = 0, StartType = 0, ErrorControl = 0;
  std::string BinaryPathName, LoadOrderGroup;
  uint32_t TagId = 0;
  std::string Dependencies, ServiceStartName, ConfigDisplayName;
  bool bNowAddSrv = false;
  bool bDeleted = false;

  uint32_t State() const { return Status[1]; }
  std::string GetStateText() const;
  std::string GetAccountName() const;
  std::string GetStartTypeText() const;
};

class CKorvSrvItemArray : public std::vector<std::unique_ptr<CKorvSrvItem>> {
 public:
  CKorvSrvItemArray() : created(std::time(nullptr)) {}
  // Without regard to case; the first match.
  CKorvSrvItem* Find(const std::string& name) const;
  int IndexOf(const std::string& name) const;
  void Append(const CKorvSrvItem& item) { push_back(std::make_unique<CKorvSrvItem>(item)); }
  void CopyFrom(const CKorvSrvItemArray& other);
  std::time_t created;
};

// The services now (drvinfolib, own and shared process services).
bool LoadServiceList(CKorvSrvItemArray& out);

// The one place the status file is read and written (under
// "KorvaneSrvMonMutex_ForStatusFile", written whole and renamed).
class StatusFile {
 public:
  explicit StatusFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  // Brings every monitored service's line up to date from cur.
  void Write(const CKorvSrvItemArray& monitored, const CKorvSrvItemArray& cur) const;
  // Deletes the file and writes it from a fresh enumeration.
  void Rewrite(const CKorvSrvItemArray& monitored) const;
  // Sets the last action (0 restart, 1 stop) and its time on a service's line.
  void StampAction(const std::string& name, int action) const;
  // The time of the last action on a service, or -1 when there is none.
  long LastActionTime(const std::string& name) const;

  // The lines as key and value (for tests and readers).
  static std::vector<std::pair<std::string, std::string>> ReadLines(const std::string& path);

 private:
  std::string path_;
};

class CKorvSrvmonGrpList;

class CKorvSrvmonGrp : public mon::CMonitorGroup {
 public:
  CKorvSrvmonGrp(const SrvMonLogs& logs, CKorvSrvmonGrpList& list);

  void Load(const helpers::CKorvProfile& ini, const std::string& section);
  void ReadNotifySettings(const helpers::CKorvProfile& ini) override;
  void LogPrintf(const char* format, va_list args) override;
  void LogCommandResult(bool success, const std::string& command) override;

  bool HasDeletedEntry() const;
  std::string GetSrvMethod(const CKorvSrvItem& s) const;
  std::string ActionText() const;
  void SetSrvMonRecord(const CKorvSrvItem& s);
  bool CheckGroupSchedule(bool& inSchedule);
  void SetVariables(const CKorvSrvItem& s);
  void NotifyAll(const CKorvSrvItem& s);

  const SrvMonLogs& m_logs;
  CKorvSrvmonGrpList& m_list;
  std::string Section, Id, Comment;
  int SrvMonType = 0;
  bool NotifyStartState = true;
  int CalendarType = 0, ScheduleType = 0;
  std::string CalendarFile, ScheduleFile;
  bool RebootStop = false, RebootService = true;
  int RebootWaitTime = 60, RebootHoldTime = 300;
  bool StopSrv = false;
  int StopWaitTime = 60, StopHoldTime = 300;
  bool MonAddSrv = false;
  // The state history: current, previous and previous-but-one entries.
  CKorvSrvItemArray m_cur, m_pre, m_prepre;
};

class CKorvSrvmonGrpList {
 public:
  CKorvSrvmonGrpList(const SrvMonLogs& logs, std::string install);

  // Throws (std::runtime_error) when a default message file is not set.
  void Load();
  void LoadGroups(const helpers::CKorvProfile& ini);

  // One check cycle; false when the enumeration failed.
  bool RunCycle(bool first);
  bool GetUpdateService(std::array<CKorvSrvItemArray, 7>& lists, bool first);
  bool UpdateRestMonSrvList();
  void UpdateMonSrv(CKorvSrvmonGrp& g, const CKorvSrvItemArray& list);
  void Notify(CKorvSrvmonGrp& g, const CKorvSrvItemArray& list, int kind, bool first);
  void RebootStop(CKorvSrvmonGrp& g, int kind, const CKorvSrvItemArray& notified);

  std::string MonitorFolder() const;

  const SrvMonLogs& m_logs;
  std::string m_strInstall;
  std::string m_strDataFile;
  StatusFile m_status;
  int MonitorInterval = 60;
  int MonWaitTime = 300;
  int CalendarType = 0, ScheduleType = 0;
  bool AllStateToRecord = false;
  std::string strStdBoardFile, strStdFaxFile, strStdMailFile, strStdMessageFile, strStdMessengerFile,
      strStdSpeechFile, strStdTelFile;
  int PendingWaitCount = 300;
  int PendingWaitInterval = 1;
  int RebootStopResultWaitTime = 300;
  int RebootStopExecuteCount = 2;
  bool PrvCmdRun = false;
  std::vector<std::unique_ptr<CKorvSrvmonGrp>> m_groups;
  CKorvSrvItemArray MonSrv;
  CKorvSrvItemArray m_hold;
  std::unique_ptr<CKorvSrvItemArray> m_pre;
};

// Set when the system shuts down (SIGTERM): changes seen then are not reported.
std::atomic<bool>& ShutdownSignalled();

// One restart (action 0) or stop (action 1) of a service on its own thread.
struct RebootStopAction {
  CKorvSrvItem service;
  int delay = 0;
  std::string groupId;
  int action = 0;
  const SrvMonLogs* logs = nullptr;
  const StatusFile* status = nullptr;
  int pendingWaitCount = 300, pendingWaitInterval = 1, resultWaitTime = 300, executeCount = 2;

  void ExecuteRebootStop();
  bool Wait();
  bool Execute();
  void ReportSuccess();
  void ReportFailure();
};

// Waits for running action threads (tests); true when none is left.
bool WaitActionThreads(int ms);

}  // namespace korv::srvmon
