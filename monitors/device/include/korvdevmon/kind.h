// One kind of the device monitor (services, patrol lamps, mail servers,
// modems): its settings, its entries with their states, and the shape every
// kind thread has: load, first check (or the states kept over the daily
// restart), then one pass at each interval until the thread-term signal.
//
// The state-change handling is shared: the status file after every check;
// on a change the message-log line and the statistics record; for a change
// to alive or down that neither the schedule nor the manual inhibit holds
// back, the notification request queued to the notification service.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "korvmon/frame.h"

namespace korv::devmon {

using korv::mon::StopSignal;

// The notification block of alive (recovery) or down (failure).
struct NotifyBlock {
  std::string netId, notifyId, notifyFile;
  int dtopFrame = 0;
  std::string dtopImage, to;
};

// The settings one kind reads from its section of DevMon.dat.
struct DevMonKindParm {
  int entryCount = 0;
  int64_t intervalMs = 60000;
  int monitorType = 1;
  int monitorCount = 5;
  int firstNotify = 0;
  int useCalendar = 0;
  std::string calendar;
  int useSchedule = 0;
  std::string schedule;
  NotifyBlock alive, down;
  std::vector<std::string> entryLines;  // the non-empty Entry_<n> values, in order
};

// <install>/service/lib/DevMon/DevMon.dat
std::string DevMonDat();

// Reads the common keys of a section (and the entry lines): 0 read, 1 no entry.
int LoadKindParm(const std::string& file, const std::string& section, DevMonKindParm& p);

// The fields every entry carries.
struct DevEntry {
  int prev = -1;
  int cur = -1;
  int down = 0;
  int firstNotify = 0;
};

// The status file's value of one entry, read back at a restart start.
struct StatusBack {
  int state = -1;
  int error = -1;  // MODEM only
  int down = 0;
};

inline constexpr int kQuerySkipped = 2;

class DevKind {
 public:
  virtual ~DevKind() = default;

  virtual const char* Tag() const = 0;      // thread tag, e.g. "ServCheck"
  virtual const char* Section() const = 0;  // DevMon.dat and status file section
  virtual const char* KindWord() const = 0; // manual inhibit: "Service", "Plamp", "MServ", "Modem"
  virtual int ErrorNumber() const = 0;
  virtual const char* LoadReason() const = 0;
  virtual const char* FirstCheckReason() const = 0;

  // Reads the settings and the entries: 0, 1 no entry, <0 failure.
  virtual int Load() = 0;
  virtual size_t Count() const = 0;
  virtual DevEntry& At(size_t i) = 0;

  // The state query of one entry in this thread: <0 failed (skipped), 0
  // done, 1 the thread-term signal was seen, kQuerySkipped no check made
  // (states and status file stay as they were).
  virtual int Query(size_t i, const StopSignal& term) = 0;
  // The parallel pass: 0, 1 term signal, <0 failure.
  virtual int Parallel(const StopSignal& term) = 0;
  // Called once when the thread ends.
  virtual void Release() {}

  // The previous state set before a first notified check.
  virtual int FirstPrev() const { return -1; }
  // The PLAMP rule: a change to -1 leaves the previous state alone.
  virtual bool KeepPrevOnUnknown() const { return false; }

  // Texts of an entry.
  virtual std::string StatusKey(size_t i) const = 0;
  virtual std::string StatusValue(size_t i, unsigned long now) const;
  virtual std::string StatusDefault() const { return "-1,0,0"; }
  virtual void TakeBack(size_t i, const StatusBack& b);
  virtual std::string InhibitKey(size_t i) const { return StatusKey(i); }
  // The entry text of the message-log, schedule and inhibit lines.
  virtual std::string EntryText(size_t i) const = 0;
  virtual void MessageLine(size_t i) = 0;
  virtual void Record(size_t i) = 0;
  virtual std::string Observation(size_t i) const = 0;
  virtual void NotifyStartLine(size_t i, const NotifyBlock& b, const std::string& tmpl) const = 0;
  // The word of the schedule and inhibit lines: "Service", "Plamp", "MServ", "Modem".
  virtual const char* LineWord() const = 0;
  virtual const char* ChangeTag() const { return "Check_Status_Notify"; }
  virtual const char* NotifyTag() const = 0;

  DevMonKindParm parm;
};

// The status file entry writer (down count first) and the reader.
void WriteEntryStatus(DevKind& k, size_t i);
void ReadEntryStatus(DevKind& k, size_t i);
void WriteAllStatus(DevKind& k);

// The state-change handling of one entry whose current state was just set.
void HandleStateChange(DevKind& k, size_t i);
// The request builder: 0 queued or nothing to do, -1 failed.
int BuildRequest(DevKind& k, size_t i, const NotifyBlock& b);

// The kind thread: its exit code is the last result.
int RunKindThread(DevKind& k, const StopSignal& term);
// First check and sequential pass (exposed for tests).
int FirstCheck(DevKind& k, const StopSignal& term);
int SequentialPass(DevKind& k, const StopSignal& term);

// Waits until the signal is set or the time has passed, measured on the
// process's clock in slices, so a clock that runs faster is followed. True
// when the signal was set.
bool WaitSignal(const StopSignal& s, std::chrono::milliseconds ms);

}  // namespace korv::devmon
