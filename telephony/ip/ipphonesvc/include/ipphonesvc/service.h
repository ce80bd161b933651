// The IP telephone service's process: its settings, the request pipe to
// the notification service, the service stop event as every thread sees it,
// and the frame of start-up, main loop and end.
//
// Threads: the main loop, the scheduler, the reception thread, the SIP relay
// thread of siplib (or the CT box's event thread), and one thread per call or
// instant message. The stop event of the notification service is watched by
// one thread of its own and mirrored into a descriptor that every other
// thread polls: once set it stays readable.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvnotify/belconf.h"
#include "korvrecords/mrb.h"
#include "logcore.h"

struct SipImContext;

namespace korv::ipphone {

struct GuidanceItem;

// A descriptor event of this process (eventfd): set makes it readable.
// Manual reset: readable until Reset; automatic: Consume takes the signal.
class FdEvent {
 public:
  FdEvent();
  ~FdEvent();
  FdEvent(const FdEvent&) = delete;
  FdEvent& operator=(const FdEvent&) = delete;
  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Set();
  // True when it was set (and clears it).
  bool Consume();
  bool IsSet() const;

 private:
  int fd_ = -1;
};

// A thread whose end can be waited for beside other descriptors.
class Worker {
 public:
  Worker() = default;
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  template <class F>
  bool Start(F body) {
    if (!done_.Valid()) return false;
    try {
      thread_ = std::thread([this, body] {
        code_ = body();
        done_.Set();
      });
    } catch (...) {
      return false;
    }
    return true;
  }
  bool Running() const { return thread_.joinable(); }
  bool Ended() const { return done_.IsSet(); }
  int DoneFd() const { return done_.Fd(); }
  int Code() const { return code_; }
  // Joins; true when it ended within ms (0xFFFFFFFF: no limit).
  bool Join(uint32_t ms);
  unsigned long Id() const;

 private:
  std::thread thread_;
  FdEvent done_;
  std::atomic<int> code_{0};
};

// Settings of the service (Korvsreg.ini and the keyword configuration).
struct IpSettings {
  int devType = 1;             // 1 SIP, 2 CT box
  int convVoiceType = 1;       // 0/1 voice file, 2 memory
  int callLimit = 10;          // MaxIPtelNotify or SimultaneousNum; 0 none
  int waitForCallComplete = 500;
  std::string scriptFolder;    // also in the SETTING record
  int firstBox = 0;
};

struct IpSvc {
  std::string progname = "ipphonesvc";
  KorvLogHandle log = nullptr;
  std::unique_ptr<korv::notify::CONFIG> config;
  std::unique_ptr<korv::notify::SETTING> setting;
  IpSettings s;
  std::string instPath;
  std::string computerName;
  int pipe = -1;
  std::mutex pipeMu;
  FdEvent stop;          // mirrors KorvaneServiceStopEvent
  FdEvent abnormalEnd;   // the main loop ended for another reason
  FdEvent entry;         // automatic: request blocks joined the list
  SipImContext* im = nullptr;
  // The service's guidance list (read only once calls run).
  std::unique_ptr<std::vector<std::shared_ptr<GuidanceItem>>> guidance;
  bool guidanceUnusable = false;
  std::atomic<bool> schedulerRunning{false};
  bool readySent = false;
  std::atomic<bool> ctrlC{false};
  int exitCode = 1;
  // The CT box: the library was initialised; the boxes were loaded, and
  // then ctEventFd becomes readable when their event thread ends.
  bool ctboxInit = false;
  bool ctboxLoaded = false;
  int ctEventFd = -1;
  // A short silent WAV file: the prompt of a CT-box digit collection
  // without a voice of its own.
  std::string ctSilence;
};

IpSvc& Svc();

// Log lines of the service's debug log (UTF-8 formats).
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True once the service stop event is set; waits up to ms (or seconds)
// for it. 0xFFFFFFFF: no limit (passed on unconverted by WaitStopSeconds).
bool WaitStopMillis(uint32_t ms);
bool WaitStopSeconds(uint32_t seconds);
inline bool StopSet() { return WaitStopMillis(0); }

// Writes one whole block to the notification service: the bytes written
// (21,948 on success). Writes of all threads are serialised.
int WriteToMain(const KorvMrb& m);
// A zeroed block with the type and code.
void IpmnSendMrbToMain(int type, int code, const char* text = nullptr);

// The installation's file (folder names below the installation folder).
std::string InstFile(const std::string& relative);
// The service settings file service/Korvsreg.ini.
std::string ServiceIni();

// Reads the settings of the table of the service frame (and writes the
// script folder and first box into the SETTING record).
void ReadServiceSettings();

// Starts the stop watcher on KorvaneServiceStopEvent: false when the event
// does not exist.
bool StartStopWatcher();
void EndStopWatcher();

// The whole program (main calls it): the exit code.
int RunService(int argc, char** argv);

}  // namespace korv::ipphone
