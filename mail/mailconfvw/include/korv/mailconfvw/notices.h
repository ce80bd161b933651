// The notice threads of a mail confirmation viewer and of the counter: the
// connection to the updater "MailViewer" (wait-event thread), the hand-over
// to the window (update thread), the sending of the viewer's own changes
// (mailslot threads) and the monitor that keeps them running. They reach
// the window only through the sink.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korv/mailconfvw/helpers.h"

namespace korv {
class NamedEvent;
}

namespace korv::mailconfvw {

class IMailVwSink {
 public:
  virtual ~IMailVwSink() = default;
  // Each runs on the window thread; the call returns once it has run there.
  virtual void DoUpdEchRecord() = 0;  // the counter's DoUpdateEachCnt
  virtual void DoUpdAllRecord() = 0;  // the counter's DoUpdateAllCnt
  // The monitor has stopped its workers: after a failed wait (failed true)
  // the window shows text and then, in either case, ends the process.
  virtual void EndProcess(bool failed, const std::string& text) = 0;
};

struct NoticeThreadsConfig {
  bool counter = false;         // no mailslot threads, no local-change event
  std::string endEventName;     // "Korvane_MailViewer_Notify_Event_End_<pid>"
  std::string localEventName;   // "Korvane_MailExchager_Notify_Event_VwUpdate_<pid>" (viewer)
  std::string listEventName;    // "Korvane_MailExchager_Notify_Event_VwListUpd_<pid>"; + "_ALL"
  std::string updaterProgram;   // quoted path
  std::string tempFolder;
  TKorvVGUILog* log = nullptr;
  TKorvVwQue* recvQue = nullptr;
  TKorvVwQue* sendQue = nullptr;  // viewer
  uint32_t pipeWaitMs = 2000;
};

// The viewer's default event names for process pid.
NoticeThreadsConfig ViewerEventNames(pid_t pid);

class TMailVwNoticeThreads {
 public:
  TMailVwNoticeThreads(NoticeThreadsConfig config, IMailVwSink& sink);
  ~TMailVwNoticeThreads();  // ends and joins everything
  TMailVwNoticeThreads(const TMailVwNoticeThreads&) = delete;
  TMailVwNoticeThreads& operator=(const TMailVwNoticeThreads&) = delete;

  // Starts the monitor thread; false when its end event cannot be made.
  bool Start();
  // The close sequence: sets the end event and waits for the monitor.
  void Stop();
  // After the viewer queued outgoing notices: sets the local-change event.
  void NotifyLocalChange();

  // The mailslot thread's work, also run directly by tests.
  void SendQueued();

 private:
  void Monitor();
  void UpdateLoop(std::atomic<bool>* ended);
  void WaitEventLoop(bool restart, std::atomic<bool>* ended);
  void Log(const char* who, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool Pause(uint32_t ms);

  NoticeThreadsConfig cfg_;
  IMailVwSink& sink_;
  std::unique_ptr<korv::NamedEvent> end_;     // the window's end event
  std::unique_ptr<korv::NamedEvent> stop_;    // tells the workers to stop
  std::unique_ptr<korv::NamedEvent> local_;   // local change (viewer)
  std::thread monitor_;
  std::mutex slotLock_;
  std::vector<std::thread> slotThreads_;
  std::atomic<bool> stopping_{false};
};

}  // namespace korv::mailconfvw
