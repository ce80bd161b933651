// The modem dialogue of the modem sender: port, AT commands in the pacing
// the configured modem needs, result lines with time-outs, initialisation
// from the initialisation file, dialling with busy and delayed retries, the
// data phase and the hang-up. Every step writes a line to the modem log.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "calldevlib.h"
#include "modemsender/config.h"

namespace korv::modemsender {

// Result codes of a modem line.
enum ResultCode {
  kRcInvalid = -1,
  kRcOk = 10,
  kRcRing = 11,
  kRcNoCarrier = 12,
  kRcError = 13,
  kRcNoDialtone = 14,
  kRcBusy = 15,
  kRcNoAnswer = 16,
  kRcDelayed = 17,
  kRcConnect = 18,
  kRcVcon = 19,
};
int Classify(const std::string& line);

// Results of the operations: 0 success, 1 the modem answered something
// else, 2 retries exhausted, 3 time-out, 4 input/output or system error.
enum { kOk = 0, kOther = 1, kRetries = 2, kTimeout = 3, kIo = 4 };

// The modem log (modemsender.mlg).
class TraceLog {
 public:
  void Open(const std::string& path);
  void Close();
  void Put(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  ~TraceLog() { Close(); }

 private:
  std::FILE* f_ = nullptr;
};
// Opened for appending when last written in this month of this year, else anew.
std::FILE* OpenMonthlyLog(const std::string& path);

class Modem {
 public:
  Modem(Settings& s, TraceLog& log) : s_(s), log_(log) {}
  ~Modem() { Close(); }

  int Open(const std::string& device, int speed);
  void Close();
  // Skips the reset with skipReset (only the CONFIG lines of the file count).
  int Init(const std::string& initFile, bool skipReset);
  int IdleFlow();  // modem_init2
  int Dial(const std::string& number);
  int ComStart();
  int ComEnd();
  void EscapeAfterTransfer();
  int DialEnd();
  int Ath(bool z0);
  // Reads a result line of the kind; skip picks the variant (0 getrc,
  // 1 noring, 2 novcon, 3 allrtn). The line and its code.
  int GetRc(int kind, int skip, std::string* line = nullptr, int* code = nullptr);
  int Write(const std::string& cmd);
  void DropDtr();
  void DropDtrAndReadAway();

  CALLDEV& Port() { return port_; }
  bool IsOpen() const { return port_.fd >= 0; }
  int LastCode() const { return lastCode_; }
  void SetLastCode(int c) { lastCode_ = c; }

  // Waits of the dialogue (seconds); tests shorten nothing: the keywords do.
  std::function<void(int ms)> sleep;

 private:
  int Setup(const std::string& initFile, bool skipReset);
  int Flow(int xonOut, int xonIn, int ctsOut, int rts, int command, const char* who);
  int DialPrepare();
  int Escape2(std::string* line, int* code);
  int Timeout(int kind) const;
  void Sleep(int ms);

  Settings& s_;
  TraceLog& log_;
  CALLDEV port_{-1, {}, 0, nullptr};
  std::string device_;
  int speed_ = 38400;
  int lastCode_ = 0;
};

}  // namespace korv::modemsender
