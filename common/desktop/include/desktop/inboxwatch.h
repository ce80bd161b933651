// The console's InBox watch: takes one request file per cycle from the
// message box's InBox, turns it into a message for the message list (index
// or receive buffer), hands a copy to the sink and the beep, sound and
// read-aloud work to the workers, and ends on one of three named events.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "desktop/deskenv.h"
#include "desktop/deskmsg.h"

namespace korv {
class NamedEvent;
}

namespace korv::desktop {

inline constexpr const char* kEndEvent = "Korvane_DesktopClient_End_Event";
inline constexpr const char* kFromKorvaneEvent = "Korvane_DesktopClient_From_Korvane_Event";
inline constexpr const char* kMainThreadEndEvent = "Korvane_DesktopClient_MainThread_End_Event";

// Work for the workers; each record belongs to its receiver once posted.
struct TKorvBeep {
  int Repeat = 0;
  std::string Pattern;
};
struct TKorvWavPlay {
  bool Use = false;
  std::string File;
  int FileType = 0;
  int Repeat = 0;
};
struct TKorvSpeechcmd {
  bool Use = false;
  std::string File;
  int FileType = 0;
  int Repeat = 0;
};

// What the console's main window receives from the watch.
class TKorvDeskTopSink {
 public:
  virtual ~TKorvDeskTopSink() = default;
  // A loaded copy for the lamp window and the message list.
  virtual void OnRecvMsg(std::unique_ptr<TKorvDeskTopMsg> msg) = 0;
  // Ended by the End event.
  virtual void OnEndForWatch() = 0;
  // Ended from outside (the service stopped, the agent switched off): a normal end.
  virtual void OnEndClient() = 0;
};

// The three workers as the watch sees them.
class TKorvDeskWorkers {
 public:
  virtual ~TKorvDeskWorkers() = default;
  virtual void PostBeep(std::unique_ptr<TKorvBeep> r) = 0;
  virtual void PostWav(std::unique_ptr<TKorvWavPlay> r) = 0;
  virtual void PostSpeech(std::unique_ptr<TKorvSpeechcmd> r) = 0;
  // Ends the workers (read-aloud, WAV, beep), each within 60 s.
  virtual void EndAll() = 0;
};

// The first "*.txt" of the folder as a full path, or empty.
std::string GetRecvFile(const std::string& folder);

class TKorvInboxWatch {
 public:
  // list: the console's message list (its folders and index). recvBufEvent:
  // set except while the receive buffer is drained; may be null.
  TKorvInboxWatch(TKorvDeskTopEnv& env, TKorvDeskTopMsgList& list, TKorvDeskTopSink& sink,
                  TKorvDeskWorkers& workers, NamedEvent* recvBufEvent = nullptr);
  ~TKorvInboxWatch();
  void Start();
  void Join();
  // The thread body.
  int Run();

 private:
  void HandleRequest(const std::string& requestFile);
  void OpenEvents();
  TKorvDeskTopEnv& env_;
  TKorvDeskTopMsgList& list_;
  TKorvDeskTopSink& sink_;
  TKorvDeskWorkers& workers_;
  NamedEvent* recvBufEvent_;
  // Held from Start: a switch-off set once the console is up is not lost
  // while the thread is still at its first clean-up.
  std::unique_ptr<NamedEvent> endEvent_, fromKorvane_, mainEnd_;
  std::thread thread_;
};

}  // namespace korv::desktop
