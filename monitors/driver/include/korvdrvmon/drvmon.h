// drvmonsvc: the driver monitor. Drivers are the kernel modules of the
// running kernel (read through drvinfolib): each check compares the new
// list with the previous one and reports started (loaded), stopped
// (unloaded), added and deleted modules to the groups that watch them; a
// group records and notifies through the flat-style senders.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvmon/notifygroup.h"
#include "korvstats/korvlogfile.h"

namespace korv::drvmon {

std::string DrvText(int id);

struct DrvMonLogs {
  CKorvLogFile* debug = nullptr;      // "drvmndbg.log"
  CKorvLogFile* operation = nullptr;  // "Drvcmon"
  CKorvLogFile* trace = nullptr;      // "DrvmonTrace"
  void Message(int id, ...) const;
  // A message without inserts, a note behind it (what was missing).
  void MessageNote(int id, const std::string& note) const;
  void Debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

struct CKorvDrvItem {
  std::string Name;
  std::string DispName;
  std::array<uint32_t, 7> Status{};
  bool bNowAddDrv = false;
  bool bDeleted = false;
  uint32_t State() const { return Status[1]; }
};

class CKorvDrvItemArray : public std::vector<std::unique_ptr<CKorvDrvItem>> {
 public:
  CKorvDrvItem* Find(const std::string& name) const;
  void Append(const CKorvDrvItem& item) { push_back(std::make_unique<CKorvDrvItem>(item)); }
};

bool LoadDriverList(CKorvDrvItemArray& out);

class CKorvDrvmonGrpList;

class CKorvDrvmonGrp : public mon::CKorvNotifyGroup {
 public:
  CKorvDrvmonGrp(const DrvMonLogs& logs, const CKorvDrvmonGrpList& list);

  void Load(const helpers::CKorvProfile& ini, const std::string& section);
  // The notification keys are read by Load.
  void LoadNotify(const helpers::CKorvProfile&, const std::string&) override {}
  void ReportCommandResult(bool success, const std::string& commandLine) override;

  std::string GetDrvMethod(const CKorvDrvItem& d) const;
  void NotifyAll(const CKorvDrvItem& d);

  const DrvMonLogs& m_logs;
  const CKorvDrvmonGrpList& m_list;
  std::string Id, Comment;
  int DrvMonType = 0;
  int CalendarType = 0, ScheduleType = 0;
  std::string CalendarFile, ScheduleFile;
  bool MonAddDrv = false;
  CKorvDrvItemArray m_entries;
  std::vector<std::pair<std::string, std::string>> m_mailEntries;  // address, file
};

class CKorvDrvmonGrpList {
 public:
  CKorvDrvmonGrpList(const DrvMonLogs& logs, std::string install);
  // Throws when a default message file is not set (the start ends).
  void Load();

  std::string MonitorFolder() const;
  bool UpdateRestMonDrvList();
  bool GetUpdateDriver(CKorvDrvItemArray& started, CKorvDrvItemArray& stopped, CKorvDrvItemArray& added,
                       CKorvDrvItemArray& deleted);
  bool CheckMonSchedule(bool& inside) const;
  bool CheckGroupSchedule(const CKorvDrvmonGrp& g, bool& inside) const;
  void Notify(CKorvDrvmonGrp& g, const CKorvDrvItemArray& list, int kind);
  void SetDrvMonRecord(const CKorvDrvmonGrp& g, const CKorvDrvItem& d);
  // One check cycle; false when the process must end (exit code 1).
  bool RunCycle();

  const DrvMonLogs& m_logs;
  std::string m_strInstall;
  int MonitorInterval = 60;
  int MonWaitTime = 300;
  int CalendarType = 0, ScheduleType = 0;
  std::string StdMailFile, StdTelFile, StdAgentFile, StdFaxFile, StdNiftyFaxFile, strStdMessengerFile;
  bool PrvCmdRun = false;
  std::vector<std::unique_ptr<CKorvDrvmonGrp>> m_groups;
  CKorvDrvItemArray m_pre;
  CKorvDrvItemArray m_hold;
  bool m_restrictLogged = false;
};

}  // namespace korv::drvmon
