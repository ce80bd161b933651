// The process frame the monitor services share: numbered operation-log
// messages from the program's string table, the values taken at start (own
// address, agent port, computer name, system drive) and the cooperative stop.
//
// Stop: the main thread waits on the service stop event; when it is set the
// main thread sets the process's StopSignal, whose descriptor every worker
// has in its waits, so workers end at their next wait (a line being written
// is finished first) and the main thread joins them within a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvstats/korvlogfile.h"

namespace korv {
class NamedEvent;
}

namespace korv::mon {

// The program's texts by id (messages and names).
using StringTable = std::map<int, std::string>;

// The text of an id, or "Message not found in String Table.ID=<id>".
std::string LoadResString(const StringTable& table, int id);
// Writes the text of id with %1, %2, ... filled as one line of the log;
// "Message not found. ID=<id>" for an id without text.
void PutMessageLog(::CKorvLogFile& log, const StringTable& table, int id,
                   const std::vector<std::string>& inserts = {});

// The local computer name, at most 15 characters.
std::string ComputerName();
// The drive of the system folder: on this platform the root "/".
std::string SystemDrive();

// Own address and agent port of network.dat.
struct AgentEndpoint {
  std::string ownAddress;  // Own/Addr, empty when missing
  std::string agentPort;   // decimal port, empty when it cannot be resolved
};
// Common/PortNo: empty means "korvaneagent"; a text that is not all digits
// is looked up as a TCP service ("getservbyname(%s) error.code=%d" to the
// log when not found, and the port stays empty).
AgentEndpoint ReadAgentEndpoint(const std::string& networkDat, ::CKorvLogFile* debugLog);

// The in-process stop: set once, seen by every wait of every thread.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Set();
  bool IsSet() const;
  // Sleeps up to the time; true when the stop was set (at once or meanwhile).
  bool Sleep(std::chrono::milliseconds ms) const;
  // Readable once set (never drained): for waits on other descriptors too.
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Worker threads the main thread waits for at stop, within a bound: a
// worker stuck in a call that never returns must not hold up the stop.
class WorkerThreads {
 public:
  WorkerThreads();
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Throws std::system_error when the thread cannot be made.
  void Start(std::function<void()> body);
  size_t size() const { return threads_.size(); }
  // Waits until every worker ended or the bound passed. True when all ended
  // (all joined); false leaves the ones still running detached, and the
  // caller ends the process without freeing what they use.
  bool JoinWithin(std::chrono::milliseconds bound);
  // Workers still running (after a JoinWithin that failed).
  size_t Running() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    size_t running = 0;
  };
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

// The process's stop signal (one per process).
StopSignal& ProcessStop();

// Opens the service stop event "KorvaneServiceStopEvent" (null when the
// service has not made it).
std::unique_ptr<korv::NamedEvent> OpenServiceStopEvent();
// Waits without limit until the event is set, then sets ProcessStop().
// False when the wait itself failed.
bool WaitServiceStop(korv::NamedEvent& stopEvent);

}  // namespace korv::mon
