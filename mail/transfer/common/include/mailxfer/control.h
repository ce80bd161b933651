// What the manager gives both transfer programs: the end event, the restart
// event and its own process. Each program turns them (and the end of one of
// its own threads) into one answer of its main wait; after a restart it
// tells the manager that it has read its settings again, and the manager
// resets the restart event once both have.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "korv/processwatch.h"
#include "korv/sync.h"
#include "mailxfer/runtime.h"

namespace korv::mxfer {

inline constexpr const char* kEndEventName = "Korvane_SmtpServer_Notify_Event_End";
inline constexpr const char* kRestartEventName = "Korvane_SmtpServer_Notify_Event_Restart";
// Set by each program once it has read its settings after a restart.
inline constexpr const char* kRestartDoneRecvName = "Korvane_SmtpServer_Notify_Event_RestartDone_Recv";
inline constexpr const char* kRestartDoneSendName = "Korvane_SmtpServer_Notify_Event_RestartDone_Send";
// Set by the receiver once every port of its first settings listens: the
// manager says it holds its ports then.
inline constexpr const char* kListeningRecvName = "Korvane_SmtpServer_Notify_Event_Listening_Recv";

// Command line of both programs: -c, -t, -i <pid>.
struct CommandLine {
  bool check = false;     // -c
  bool withProduct = false;  // -t
  bool havePid = false;
  pid_t managerPid = -1;
};
CommandLine ParseCommandLine(int argc, char** argv);

class ProgramControl {
 public:
  enum class Signal { End, Restart, Manager, Thread, Failed };

  explicit ProgramControl(std::string restartDoneName) : restartDoneName_(std::move(restartDoneName)) {}
  // Opens the two events (by name: the manager made them). false when one
  // is missing; which one in *missingEnd.
  bool OpenEvents(bool* missingEnd);
  void CloseEvents();

  // Waits for the end event, the restart event (once it was seen reset
  // after the last restart), the manager's end or the end of one of the
  // threads (its index in *thread).
  Signal Wait(ProcessWatch& manager, const std::vector<TransferThread*>& threads, size_t* thread);
  // After the settings were read again: tells the manager; without a
  // manager's acknowledgement event the program resets the event itself.
  void RestartDone();
  NamedEvent* RestartEvent() { return restart_.get(); }
  NamedEvent* EndEvent() { return end_.get(); }

 private:
  std::string restartDoneName_;
  std::unique_ptr<NamedEvent> end_, restart_;
  bool restartArmed_ = true;
};

}  // namespace korv::mxfer
