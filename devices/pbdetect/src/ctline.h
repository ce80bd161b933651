// One CT card line of the detector (CCtLine): its settings, its device and
// the thread that answers calls, collects digits and runs the commands.
#pragma once
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "korvstats/korvlogfile.h"
#include "pbdetect/pbcode.h"

namespace korv::pbdetect {

struct DetectorContext {
  Board* board = nullptr;
  CKorvLogFile* dbg = nullptr;
  CKorvLogFile* pub = nullptr;
  std::string installPath;
  std::string convertTable;  // number conversion file
  int auxMonitor = 0, dtmfMonitor = 0;
};

class CCtLine {
 public:
  CCtLine(DetectorContext& ctx, std::string key) : ctx_(ctx), key_(std::move(key)) {}
  ~CCtLine();

  // Options of the "CTcard" file, then the registry values, then the commands.
  void Load();
  bool Enabled() const { return enable_; }
  const std::string& Key() const { return key_; }
  // Opens the device and starts the thread; false when the device does not open.
  bool Start();
  void Stop() { stop_ = true; }
  void Join();

 private:
  void Thread();
  void Log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void Hook(int action);
  void OnHook();
  void SendDigits();
  void PlayGuidance(const std::string& path, bool end);
  void Feed(const std::string& digits);
  void Process();
  void RunCommands(const std::string& message, const std::string& code);
  void ReadCaller(const uint8_t* ev);
  std::string Convert(const std::string& number, bool calling) const;
  void Touch() { last_ = std::chrono::steady_clock::now(); }

  DetectorContext& ctx_;
  std::string key_;
  // Settings.
  std::string lineNumber_, deviceType_ = "APC0", endSign_ = "##", startGuidance_, endGuidance_, pbSignal_,
                          kind_;
  int useReverse_ = 1, timeoutStart_ = 30, timeoutFinal_ = 1;
  bool enable_ = true, passwordUsed_ = false, playStart_ = false, playEnd_ = false, sendPb_ = false,
       execute_ = false;
  std::vector<std::string> commands_;
  int primaryRing_ = -1, pbDialIn_ = -1, ringCount_ = -1, pbdiWidth_ = -1;
  // Device and call.
  int dev_ = -1;
  std::string device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int state_ = 0;
  std::chrono::steady_clock::time_point last_;
  std::string calling_, callingPadded_, called_, password_;
  bool endSeen_ = false, guidance_ = false;
  CPBCodeBuffer collector_;
  PagerTable table_;
};

}  // namespace korv::pbdetect
