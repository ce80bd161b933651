// The camera line and the command object of one camera.
//
// CKorvCOM is the serial line (9600 8N1 raw, DTR on, RTS off, no flow
// control). Writes are serialised, so packets of different cameras never
// interleave on the line. ReadReply reads one reply: bytes up to and
// including 0xFF; a lone 0xFF is dropped; a reply is cut at the buffer size.
//
// TKorvEVICtrl drives one camera (address 1 to 7). It writes packets to the
// line itself and takes its replies from its own queue: a pipe that the reply
// reader (evireadcmd.h) fills, a data event it sets after each reply and a
// counter of replies queued and not yet taken, changed only atomically.
// Operations report failure by their result and leave a text in
// LastErrorText(); callers put their own prefix in front.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "korv/serial.h"
#include "korv/sync.h"

class TKorvBCBLog;

class CKorvCOM {
 public:
  CKorvCOM();
  ~CKorvCOM();
  CKorvCOM(const CKorvCOM&) = delete;
  CKorvCOM& operator=(const CKorvCOM&) = delete;

  // COM<port> through the registry's device map (korv::ComDevicePath).
  bool Open(int portNo);
  // Opens a device path directly.
  bool OpenDevice(const std::string& path);
  bool IsOpen() const { return port_ != nullptr; }
  void Purge();
  // Bytes written; -1 when the write failed, -3 when it did not finish in
  // time (10 ms per byte + 10 ms, as the line's write time-outs).
  int Write(const uint8_t* data, int count);
  // One reply into buf (zeroed first). Bytes read with the terminator; on
  // time-out or end event the count read so far (normally 0), the port
  // purged; -1 when the read failed, -2 when the wait failed.
  int ReadReply(uint8_t* buf, int size, korv::Waitable* endEvent);
  int GetLastErrorCode() const { return lastError_; }
  // Seconds one reply byte may wait; -1 waits without limit.
  void SetReadTimeout(int seconds) { readTimeout_ = seconds; }
  int ReadTimeout() const { return readTimeout_; }

 private:
  std::unique_ptr<korv::SerialPort> port_;
  std::atomic<int> lastError_{0};
  std::atomic<int> readTimeout_{10};
  std::mutex writeLock_;
};

// The end of one camera's reply queue.
struct EVIQueue {
  int pipeRead = -1;                      // not owned
  korv::NamedEvent* dataEvent = nullptr;  // not owned
  std::atomic<int>* counter = nullptr;    // not owned
};

class TKorvEVICtrl {
 public:
  TKorvEVICtrl(CKorvCOM* port, std::atomic<int>* counter, bool log, korv::Waitable* endEvent,
               korv::NamedEvent* dataEvent, int pipeRead, int camera);
  ~TKorvEVICtrl();
  TKorvEVICtrl(const TKorvEVICtrl&) = delete;
  TKorvEVICtrl& operator=(const TKorvEVICtrl&) = delete;

  int Camera() const { return camera_; }
  const std::string& LastErrorText() const { return error_; }

  // Core operations.
  bool SendCmd(int address, const uint8_t* payload, int length);
  bool SendCmdAck(const uint8_t* payload, int length);
  // The next reply of this camera: its length; 0 on time-out; -1 when the
  // end event was signalled; -2 on failure. timeoutMs -1: no limit.
  int RecvCmd(uint8_t* buf, int timeoutMs);

  // Commands. Each gives true (or its value) on success, else false / -1 /
  // 255 as noted, with the error text set.
  bool AddressSet();
  bool IFClearAll();
  bool IFClear();
  int GetPower();  // 1 on, 0 off, -1 failure
  bool SetPower(int p);
  bool WaitInitialized();
  bool GetPanTiltPos(int16_t& pan, int16_t& tilt);
  bool SetPanTiltPos(int16_t pan, int16_t tilt);
  bool PanTiltUp(int vv, int ww);
  bool PanTiltDown(int vv, int ww);
  bool PanTiltLeft(int vv, int ww);
  bool PanTiltRight(int vv, int ww);
  bool PanTiltStop(int vv, int ww);
  bool PanTiltHome();
  int GetZoomPos();  // -1 failure
  bool SetZoomPos(int16_t z);
  bool ZoomTele();
  bool ZoomWide();
  bool ZoomStop();
  int GetBackLight();  // 2 on, 3 off, 255 failure
  bool SetBackLight(bool on);
  bool MDModeOn();
  bool MDModeOff();
  bool GetMDState(uint8_t out[2]);
  int GetMDFrame();  // 0..3, -1 failure
  bool NextMDFrame();
  bool SelectMDFrame(int n);
  bool SetDateDisplay(bool on);
  bool SetTimeDisplay(bool on);
  bool StartMD();
  bool StopMD();
  bool MD_LostInfo();
  bool SetMDYLevel(int p);
  bool SetMDHueLevel(int p);
  bool SetMDSize(int p);
  bool SetMDDispTime(int p);
  bool SetMDRefreshMode(int p);
  bool SetMDRefreshTime(int p);
  int GetCameraMode();  // -1 failure

  // Helpers.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  static std::string HexText(const uint8_t* data, int length);
  static void SplitNibbles(int16_t value, uint8_t out[4]);
  static int16_t JoinNibbles(const uint8_t in[4]);

  // Bounds of the waits that the camera could otherwise stretch for ever.
  static constexpr int kSetPowerWaitMs = 30000;
  static constexpr int kWaitInitializedMs = 60000;
  static constexpr int kSelectMDFrameSteps = 8;

 private:
  // The A pattern: SendCmdAck then the completion; reply gets it.
  bool CmdA(std::vector<uint8_t> payload, int waitMs, std::vector<uint8_t>* reply = nullptr);
  // The S pattern: SendCmd to the own camera then one answer.
  bool CmdS(std::vector<uint8_t> payload, int waitMs, std::vector<uint8_t>& reply);
  bool Completion(const std::vector<uint8_t>& payload, int waitMs, std::vector<uint8_t>* reply);
  int ReadQueue(uint8_t* buf);

  CKorvCOM* port_;
  std::atomic<int>* counter_;
  korv::Waitable* endEvent_;
  korv::NamedEvent* dataEvent_;
  int pipeRead_;
  int camera_;
  std::unique_ptr<TKorvBCBLog> log_;
  std::string error_;
};
