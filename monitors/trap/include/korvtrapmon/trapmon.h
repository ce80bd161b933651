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
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "korvmon/monitorgroup.h"
#include "korvstats/korvlogfile.h"
#include "korvstats/korvrecord.h"
#include "korvtrapmon/trap.h"
#include "netrecv/datagram.h"

namespace korv::trapmon {

// The operation log's texts by id (printf-style).
std::string TrapText(int id);

struct TrapMonLogs {
  CKorvLogFile* debug = nullptr;      // "snmpdbg.log", thread ids
  CKorvLogFile* operation = nullptr;  // "snmpMon"
  void Message(int id, ...) const;
  void Debug(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
};

// The community as the logs show it: a secret, so always a fixed mask.
inline constexpr const char* kCommunityMask = "****";

// The hold list's part that is the same for every group, read once per trap.
struct TrapHoldView {
  bool anyScope = false;              // the Inhibit key exists
  bool heldByAll = false;             // held in the scope "GroupAll"
  std::vector<std::string> scopes;    // names of the scope keys
};

// One decoded trap as the queues hold it: shared by every group (decoded
// once), its binding lines made once; the bytes it holds are counted against
// the process's trap budget while any queue or group still has it.
class QueuedTrap {
 public:
  explicit QueuedTrap(CKorvSnmpTrap t);
  ~QueuedTrap();
  QueuedTrap(const QueuedTrap&) = delete;
  QueuedTrap& operator=(const QueuedTrap&) = delete;

  const CKorvSnmpTrap trap;
  const std::vector<std::string> lines;  // FormatVarBinds(trap)
  const size_t bytes;
  // Read from the registry at the first call, then kept.
  const TrapHoldView& Hold() const;
  // The record fields after the group's ID, joined with commas, with their
  // CP932 form when CP932 holds them: made at the first call, the same for
  // every group, so converted once and not once per group.
  const korv::stats::RecordPiece& RecordTailStored() const;

  // Bytes of traps held now, and the most that may be held.
  static size_t HeldBytes();
  static constexpr size_t kBudget = 32u << 20;

 private:
  // Made once, by the first group that matches (the groups take turns, so
  // made_ is hardly ever waited for); done once set. A once_flag would cost
  // a system call per trap, to wake waiters that are never there.
  mutable std::mutex made_;
  mutable std::atomic<bool> holdDone_{false}, tailDone_{false};
  mutable TrapHoldView hold_;
  mutable korv::stats::RecordPiece tailStored_;
  mutable size_t tailBytes_ = 0;  // counted against the budget once made
};

// The memory a decoded trap takes (an estimate that grows with its content).
size_t TrapBytes(const CKorvSnmpTrap& trap);

// One binding condition of a group.
struct CKorvTrapBinding {
  std::string name;
  int connector = 1;  // 0 OR, otherwise AND
  int kind = 0;
  int64_t low = 0, high = 0;
  bool inside = true;
  bool valid = true;  // false: an operator outside 1..6 (matches nothing)
  std::string text;
  // name and text as identifiers, worked out once.
  bool nameOk = false, textOk = false;
  Oid nameOid, textOid;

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
  // Queues the trap; false (and counted) when the queue is full.
  bool PostTrap(std::shared_ptr<const QueuedTrap> trap);
  void PostTrap(std::unique_ptr<CKorvSnmpTrap> trap);
  // Takes no further trap (the one in hand is finished).
  void Suspend();
  // Traps gathered for a batch are handled now (the stream paused).
  void Flush();
  void ProcessQueue();
  void ProcessTrap(const CKorvSnmpTrap& trap);
  void ProcessTrap(const QueuedTrap& trap);
  // Traps taken from the queue together, handled in their order.
  void ProcessBatch(std::span<const QueuedTrap* const> batch);

  bool IsMatch(const CKorvSnmpTrap& trap) const;
  bool IsHeld(const CKorvSnmpTrap& trap) const;
  bool IsHeld(const QueuedTrap& trap) const;
  bool IsNotifyTime(std::time_t when) const;
  void SetTrapVariables(const CKorvSnmpTrap& trap, const std::vector<std::string>& lines);
  void SetTrapVariables(const CKorvSnmpTrap& trap) { SetTrapVariables(trap, FormatVarBinds(trap)); }
  void Notify(const CKorvSnmpTrap& trap, const std::vector<std::string>& lines);
  void Notify(const CKorvSnmpTrap& trap) { Notify(trap, FormatVarBinds(trap)); }
  // The statistics record's fields after date and time.
  std::vector<std::string> RecordFields(const CKorvSnmpTrap& trap, const std::vector<std::string>& lines) const;
  std::vector<std::string> RecordFields(const CKorvSnmpTrap& trap) const { return RecordFields(trap, FormatVarBinds(trap)); }

  // The most traps one group's queue holds.
  static constexpr size_t kQueueMax = 20000;
  // Traps refused by a full queue since the start, and the traps still
  // queued.
  size_t Dropped() const;
  size_t Queued() const;

  const TrapMonLogs& m_logs;
  std::string m_strMonitorFolder;
  int CalendarType = 0, ScheduleType = 0;
  // The common section's choice (settings are read once).
  int CommonCalendarType = 0, CommonScheduleType = 0;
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
  std::vector<Oid> EnterpriseOids;  // the entries that are identifiers

 private:
  bool GenericTest(const CKorvSnmpTrap& trap) const;
  bool BindingTest(const CKorvSnmpTrap& trap) const;

  bool HeldInScope(const std::string& scope, const CKorvSnmpTrap& trap) const;

  std::thread m_thread;
  mutable std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<std::shared_ptr<const QueuedTrap>> m_queue;
  size_t m_dropped = 0;
  bool m_suspended = false;
  bool m_flush = false;
  std::unique_ptr<::CKorvRecord> m_record;  // the thread's own writer
  korv::stats::RecordPiece m_recordId;      // Id as its record field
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
  void SayPortRefused(int port, int err, const std::string& why) const;
  void ReportSnmpTrapStarted();
  void NotifyServiceStop(const helpers::CKorvProfile& ini);
  void SuspendGroupThreads();

  // Decodes one received PDU (reading thread) and queues it for the logs
  // and the groups.
  void OnPdu(const struct snmp_pdu& pdu, const std::string& source);
  // Logs one decoded trap and posts it to every group.
  void PostToGroups(const CKorvSnmpTrap& trap);
  void PostToGroups(const std::shared_ptr<const QueuedTrap>& trap);
  // Log lines for traps dropped by full queues and by the kernel since the
  // last call (one line per kind with the count); at the stop also the
  // traps left in the queues.
  void ReportLosses(bool atStop);
  // The most traps the receive queue holds (the byte budget also applies).
  static constexpr size_t kMaxQueued = 100000;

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
  // What one sender and all of them may hand on each second: a device's
  // storm of traps goes whole, a flood from many is bounded.
  static constexpr netrecv::DatagramBounds kTrapBounds{.perAddress = 5000, .perAddressBurst = 20000, .inAll = 20000,
                                                        .inAllBurst = 40000, .maxBytes = 65535};

 private:
  void TrapReceiveLoop();
  void CloseSession();
  void* m_session = nullptr;
  int m_sock = -1;
  int m_port = 0;
  std::unique_ptr<netrecv::DatagramDoor> m_door;
  std::atomic<bool> m_readError{false};
  // Decoded traps between the reading thread and the main thread.
  std::mutex m_rxMu;
  std::condition_variable m_rxCv;
  std::deque<std::shared_ptr<const QueuedTrap>> m_rx;
  size_t m_rxDropped = 0;
  size_t m_rxDroppedLogged = 0;
  std::vector<size_t> m_groupDroppedLogged;
  uint64_t m_kernelDropsLogged = 0;
  bool m_kernelDropsKnown = false;
  size_t m_malformedLogged = 0;

 public:
  // The malformed traps refused before decoding.
  std::atomic<size_t> m_malformed{0};
  // Drops the kernel counted on the receiving socket (the drops column of
  // /proc/net/udp); false when it cannot be read.
  bool KernelDrops(uint64_t& drops) const;
  // The receive buffer the socket got.
  int m_rcvbuf = 0;
};

}  // namespace korv::trapmon
