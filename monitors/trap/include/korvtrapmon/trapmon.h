// trapmonsvc: the SNMP trap monitor. The main thread receives traps on a
// net-snmp session listening on udp 162 (the "trap service" of this
// monitor: opening the session starts it, an open session without a socket
// error is running) and posts a copy of each decoded trap to every group;
// each group's thread matches it, records it, applies the hold list and the
// calendar and schedule, and notifies through the level-style group base.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvmon/monitorgroup.h"
#include "korvstats/korvlogfile.h"
#include "korvtrapmon/trap.h"

namespace korv::trapmon {

// The operation log's texts by id (printf-style).
std::string TrapText(int id);

struct TrapMonLogs {
  CKorvLogFile* debug = nullptr;      // "snmpdbg.log", thread ids
  CKorvLogFile* operation = nullptr;  // "snmpMon"
  void Message(int id, ...) const;
  void Debug(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
};

// One binding condition of a group.
struct CKorvTrapBinding {
  std::string name;
  int connector = 1;  // 0 OR, otherwise AND
  int kind = 0;
  int64_t low = 0, high = 0;
  bool inside = true;
  bool valid = true;  // false: an operator outside 1..6 (matches nothing)
  std::string text;

  // From one BindingInfoEntry value.
  static CKorvTrapBinding Parse(const std::string& entry);
  // True when one binding of the trap with this name passes the test.
  bool Test(const CKorvSnmpTrap& trap) const;
};

class CKorvTrapmonGrp : public mon::CMonitorGroup {
 public:
  CKorvTrapmonGrp(const TrapMonLogs& logs, std::string monitorFolder, bool noLimitation);
  ~CKorvTrapmonGrp() override;

  void Read(const helpers::CKorvProfile& ini, const std::string& section);
  void ReadNotifySettings(const helpers::CKorvProfile& ini) override;
  void LogPrintf(const char* format, va_list args) override;
  void LogCommandResult(bool success, const std::string& command) override;

  void StartThread();
  void PostTrap(std::unique_ptr<CKorvSnmpTrap> trap);
  // Takes no further trap (the one in hand is finished).
  void Suspend();
  void ProcessQueue();
  void ProcessTrap(const CKorvSnmpTrap& trap);

  bool IsMatch(const CKorvSnmpTrap& trap) const;
  bool IsHeld(const CKorvSnmpTrap& trap) const;
  bool IsNotifyTime(std::time_t when) const;
  void SetTrapVariables(const CKorvSnmpTrap& trap);
  void Notify(const CKorvSnmpTrap& trap);
  // The statistics record's fields after date and time.
  std::vector<std::string> RecordFields(const CKorvSnmpTrap& trap) const;

  const TrapMonLogs& m_logs;
  std::string m_strMonitorFolder;
  int CalendarType = 0, ScheduleType = 0;
  std::string CalendarFile, ScheduleFile;
  std::string Section, Id, Comment;
  bool MonitorAllTrap = false;
  std::vector<std::string> Communities, SourceAddrs, AgentAddrs, Enterprises;
  bool MonitorGenericTrap = false;
  bool ColdStart = false, WarmStart = false, AuthFailure = false, LinkUp = false, LinkDown = false,
       EgpNeighborLoss = false, EnterPriseSpecific = false;
  bool SpecificTrapAll = false;
  std::vector<uint32_t> SpecificTraps;
  std::vector<CKorvTrapBinding> Bindings;

 private:
  bool GenericTest(const CKorvSnmpTrap& trap) const;
  bool BindingTest(const CKorvSnmpTrap& trap) const;

  std::thread m_thread;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<std::unique_ptr<CKorvSnmpTrap>> m_queue;
  bool m_suspended = false;
};

class CKorvTrapmonGrpList {
 public:
  CKorvTrapmonGrpList(const TrapMonLogs& logs, std::string install);
  ~CKorvTrapmonGrpList();

  // 1 to monitor, 0 to end (the exit code says why).
  int Init();
  void ReadCommonSettings(const helpers::CKorvProfile& ini);
  void LoadGroups(const helpers::CKorvProfile& ini);
  // Starts the groups and receives until the stop or a failed check.
  void Run();

  int CheckSnmpTrapService(const helpers::CKorvProfile& ini, bool startAllowed);
  bool IsSnmpTrapRunning(int& error) const;
  bool StartSnmpTrapService();
  void ReportSnmpTrapStarted();
  void NotifyServiceStop(const helpers::CKorvProfile& ini);
  void SuspendGroupThreads();

  // Decodes one received PDU (reading thread) and queues it for the logs
  // and the groups.
  void OnPdu(const struct snmp_pdu& pdu, const std::string& source);
  // Logs one decoded trap and posts a copy to every group.
  void PostToGroups(const CKorvSnmpTrap& trap);

  std::string DatPath() const;

  const TrapMonLogs& m_logs;
  std::string m_strInstall;
  std::string m_strMonitorFolder;
  std::vector<std::unique_ptr<CKorvTrapmonGrp>> m_groups;
  bool NoAutoStart = false;
  bool NoNotify = false;
  int MonitorInterval = 10;
  int32_t m_counter = 0;
  bool NoLimitation = true;
  int m_exitCode = 0;
  // Where the session listens ("udp:162").
  std::string m_listen = "udp:162";

 private:
  void TrapReceiveLoop();
  void CloseSession();
  void* m_session = nullptr;
  int m_sock = -1;
  std::atomic<bool> m_readError{false};
  // Decoded traps between the reading thread and the main thread.
  std::mutex m_rxMu;
  std::condition_variable m_rxCv;
  std::deque<CKorvSnmpTrap> m_rx;
  size_t m_rxDropped = 0;
};

}  // namespace korv::trapmon
