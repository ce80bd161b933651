// The line under the T.30 session: a borrowed serial descriptor (termios and
// file status flags saved, set, restored; never closed), AT commands and
// their result lines, Class 1 HDLC frames with DLE framing, and the fax
// codes of modem answers and line errors. Every wait is cut into slices of
// at most one second, after each of which the line is checked, so a
// switched-off modem or a line error ends it at once.
#pragma once
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

#include "faxobject.h"
#include "faxtrace.h"

class CFaxLine : public CFaxObject {
 public:
  static constexpr uint32_t kDefaultSpeed = 19200;

  CFaxLine();
  ~CFaxLine() override;
  CFaxLine(const CFaxLine&) = delete;
  CFaxLine& operator=(const CFaxLine&) = delete;

  void SetHandle(int fd) { pendingFd_ = fd; }
  void SetTrace(CFaxTrace* trace) { trace_ = trace; }
  bool IsValid() const { return fd_ >= 0; }
  bool HasHandle() const { return pendingFd_ >= 0 || fd_ >= 0; }

  // Per send: Prepare, Open, ..., Release, Term.
  bool Prepare();
  bool Open(uint32_t speed);
  void Release();
  void Term();

  // -1 keeps a value. interval 0: byte reading (the reader applies the wait).
  bool SetCommTimeouts(int wait, int interval, int perByte);
  int GetWait(int* interval = nullptr, int* perByte = nullptr) const;
  bool Purge();
  // Starts writing count bytes (up to the terminating zero when -1); the
  // rest is written by WaitWrite. data must stay valid until then.
  bool Write(const uint8_t* data, int count);
  bool WaitWrite();
  bool WritePending() const { return pendingLen_ > 0; }
  uint32_t BytesWritten() const { return written_; }
  void SetResponseBuffSize(uint32_t size);

  bool SendATCommand(const char* text, const char* expected, int wait, uint32_t overrideCode, bool addPrefix);
  bool GetResponseData(const char* expected, int wait, uint32_t overrideCode);
  bool SendFrameData(uint8_t control, uint8_t fcf, const uint8_t* info, int count, const char* expected, int wait,
                     uint32_t overrideCode);
  bool ReceiveFrameData(uint8_t* buffer, int maximum, int* length, int wait, bool* complete);
  bool SendCR();
  bool CheckCommError();

  const std::string& LastRecorded() const { return recorded_; }
  const std::string& LastLine() const { return lastLine_; }

 private:
  bool InitCommState();
  void ClearReceiveState();
  bool Refill(int wait, const char* detail);
  bool ReadLine(std::string& line, int wait);
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::string ErrorText() { return GetMessageText(); }

  int fd_ = -1;
  int pendingFd_ = -1;
  uint32_t speed_ = kDefaultSpeed;
  int wait_ = 2000, interval_ = 50, perByte_ = 1;
  std::optional<termios> saved_;
  int savedFlags_ = -1;
  bool prepared_ = false;
  // Line error counters at the last check (serial devices that keep them).
  bool haveCounts_ = false;
  int brk_ = 0, frame_ = 0, overrun_ = 0, parity_ = 0, bufOverrun_ = 0;

  CFaxBuffer readBuf_, respBuf_, badBuf_;
  uint32_t respBytes_ = 0, consumed_ = 0, ioCount_ = 0;
  bool frameIncomplete_ = false, dlePending_ = false;

  const uint8_t* pendingData_ = nullptr;
  uint32_t pendingLen_ = 0, toWrite_ = 0, written_ = 0;

  bool recording_ = false;
  std::string recorded_, lastLine_;
  CFaxTrace* trace_ = nullptr;
};
