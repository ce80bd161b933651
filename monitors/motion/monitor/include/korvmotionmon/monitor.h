// The motion monitor: its numbered messages, capture windows, definition
// entries and the camera thread TMDEVIMonThread, which follows one
// definition file's day schedules, drives its camera, captures pictures,
// writes the Camera statistics line and raises the notifications of a
// detection.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bcblog.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korvmotion/capture.h"
#include "korvmotion/evictrl.h"
#include "korvmotion/mdmondat.h"

namespace korv::motion {

inline constexpr char kStartEventName[] = "Korvane_MDetectMonitor_Start_Event";
inline constexpr char kEndEventName[] = "Korvane_MDetectMonitor_End_Event";
inline constexpr int kMaxThreads = 8;

std::string LookupMessageText(int number);
void PutMessageNo(TKorvBCBLog& log, int number, ...);

// One capture window per driver, shared by the definitions naming it.
struct CaptureWindowEntry {
  int number = 0;
  std::string driverName;
  std::string driverVersion;
  std::unique_ptr<CaptureSource> source;
  std::mutex lock;  // one request at a time
};

class CaptureWindows {
 public:
  // The window of the definition's driver, made on first use; null (logged,
  // messages 783 to 785) when there is none.
  CaptureWindowEntry* CaptureInit(const TKorvMDMonSchList& def, TKorvBCBLog& debug, TKorvBCBLog& camera);
  void Clear() { list_.clear(); }

 private:
  std::vector<std::unique_ptr<CaptureWindowEntry>> list_;
  int next_ = 1;
};

struct CameraDefinitionEntry {
  std::unique_ptr<TKorvMDMonSchList> list;
  int pipeRead = -1;
  int pipeWrite = -1;
  std::unique_ptr<korv::NamedEvent> dataEvent;
  CaptureWindowEntry* window = nullptr;
  ~CameraDefinitionEntry();
};

// Children started for notifications run on; they are reaped here.
class ChildReaper {
 public:
  static ChildReaper& Instance();
  // ended, when given, is called on the reaper's thread with the child's
  // exit code (-1 when it cannot be known) once the child has ended.
  void Adopt(std::unique_ptr<korv::Process> p, std::function<void(int)> ended = {});
  // Waits up to bound for the children whose end someone waits for, and
  // tells them (a stopping monitor reports the requests it started).
  void Drain(std::chrono::milliseconds bound);
  ~ChildReaper();

 private:
  struct Child {
    std::unique_ptr<korv::Process> process;
    std::function<void(int)> ended;
  };
  ChildReaper();
  void Run();
  // Takes the ended children off the list; the caller tells them.
  std::vector<Child> TakeEnded();
  static void Tell(Child& c);
  std::mutex m_;
  std::vector<Child> children_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Clean-up of a picture folder: cycle 1 days, 2 weeks, 3 months, 4
// kilobytes of total size. Only regular files "MD_*"/"CP_*" ending ".jpg" or
// ".avi" count; links are never followed. Empty, relative and root folders
// are refused (false). Deleted names go to *deleted.
bool RefreshFolder(const std::string& folder, int cycleType, int refreshCycle, std::time_t now,
                   TKorvBCBLog* log, std::vector<std::string>* deleted = nullptr);

// Holds of the motion detector's cameras (written by the notification
// operation command): a DWORD value named by the camera's network address
// under this key, non-zero while the camera's call-outs are held.
inline constexpr char kCameraHoldKey[] = "SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\Inhibit";
// Read anew at each detection; an address that is empty or not held, and a
// key that cannot be read, hold nothing.
bool CameraCallsHeld(const std::string& address);

class TMDEVIMonThread {
 public:
  TMDEVIMonThread(const TKorvMDMonSetting* settings, std::atomic<int>* counter, korv::NamedEvent* monitorEnd,
                  CKorvCOM* port, CameraDefinitionEntry* entry, std::string installFolder);
  ~TMDEVIMonThread();
  void Start();
  void Terminate() { terminated_ = true; }
  void WaitFor();
  int ReturnValue() const { return returnValue_; }

  // Steps of Execute, open to tests.
  std::string MakeNotifyMsg(const std::string& text, const TKorvCaminf& pos, const std::string& picture);
  std::string MakeNotifyFile(const std::string& fileList, const TKorvCaminf& pos, const std::string& picture,
                             const std::string& password);
  std::string CreateTempFile(const std::string& extension, const std::string& prefix);
  std::string CaptureImgFile(const TKorvCaminf& pos, std::time_t when);
  void SetMDMonRecord(const TKorvCaminf& pos, std::time_t when, const std::string& picture);
  void MDLostNotify(const TKorvCaminf& pos);
  void SetGroup(std::unique_ptr<TKorvMDMonGroup> g) { group_ = std::move(g); }
  bool GetNowMonGroup();
  TKorvMDMonGroup* Group() const { return group_.get(); }
  void SetPosList();
  void SetCommand(std::unique_ptr<TKorvEVICtrl> c) { cmd_ = std::move(c); }
  // The program started for requests (tests put a recorder there).
  static void SetRequestProgram(std::string path);

 private:
  void Execute();
  int MonitorEVI();
  int MonitorOther();
  int EVICamInit();
  int MonitorCamPos(TKorvCaminf& pos);
  int StartMDMonitor(TKorvCaminf& pos, std::chrono::system_clock::time_point posEnd);
  int64_t SetWaitTime(std::chrono::system_clock::time_point posEnd, bool& bandEndsFirst);
  int WaitEnd(int64_t ms);  // 1 signalled, 0 time-out, -1 failure
  std::chrono::system_clock::time_point BandEnd() const;
  void RefreshImgFolder(int kind);
  bool TakePicture(const std::string& name);
  bool GrabJpeg(std::string& jpeg, int& width, int& height);
  std::unique_ptr<TKorvEVICtrl> MakeCommand(bool log, korv::Waitable* end);
  void EndCleanUp();

  // Notifications
  void NotifyTel(const TKorvCaminf& pos, const std::string& pic);
  void NotifyBell(const TKorvCaminf& pos, const std::string& pic);
  void NotifyMail(const TKorvCaminf& pos, const std::string& pic);
  void NotifyAgent(const std::string& address, const TKorvCaminf& pos, const std::string& pic);
  void NotifyNet(const TKorvCaminf& pos, const std::string& pic);
  void NotifyFax(const TKorvCaminf& pos, const std::string& pic);
  void NotifyCmd(const TKorvCaminf& pos, const std::string& pic);
  void NotifyPLamp(const TKorvCaminf& pos);
  void NotifyWeb(const TKorvCaminf& pos, const std::string& pic);
  // Starts a request of the kind (its files copied for it, own being the
  // files made for it already) and tells its end: 776 once dialcmd has taken
  // it, 777 otherwise.
  bool StartRequest(std::vector<std::string> argv, const char* tag, const char* endLine, int kind,
                    const std::vector<std::string>& own = {});
  // Starts a command of the definition (not waited for).
  void StartCommand(const std::vector<std::string>& argv, const char* tag);
  std::string TempFolder();
  void Log(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

  const TKorvMDMonSetting* settings_;
  std::atomic<int>* counter_;
  korv::NamedEvent* monitorEnd_;
  CKorvCOM* port_;
  CameraDefinitionEntry* entry_;
  std::string install_;
  std::string computer_ = "UNKNOWN";
  std::unique_ptr<TKorvMDMonGroup> group_;
  std::unique_ptr<TKorvEVICtrl> cmd_;
  // Shared with the ends of the requests the thread started.
  std::shared_ptr<TKorvBCBLog> debug_;
  std::shared_ptr<TKorvBCBLog> camera_;
  std::atomic<bool> terminated_{false};
  int returnValue_ = 0;
  std::thread thread_;
};

}  // namespace korv::motion
