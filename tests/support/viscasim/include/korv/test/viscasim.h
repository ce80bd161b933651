// A camera line simulator: cameras 1..n answer the packets that arrive on
// the master side of a pseudo-terminal as the real cameras do (acknowledge,
// then completion; inquiries answered at once), keeping power, pan, tilt,
// zoom, backlight, overlay, motion-detection mode, run state, frame and
// levels. Tests script errors, delays, silence and raw replies per command,
// inject bytes (line-change notices, lone terminators, over-long replies)
// and fire detections.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korv/serial.h"

namespace korv::test {

struct ViscaCamera {
  bool power = false;
  int16_t pan = 0, tilt = 0, zoom = 0;
  bool backlight = false;
  bool mdMode = false;      // motion-detection mode (camera mode 2)
  bool mdRunning = false;   // detection armed
  int mdFrame = 0;          // 0..3
  bool dateDisplay = false, timeDisplay = false;
  int initMovingPolls = 0;  // answers "moving" this often after power on
  int detectingPolls = 0;   // state answers "detecting" this often after a detection
  int cameraMode = -1;      // -1: from mdMode; else answered as it is
  std::map<uint8_t, int> mdLevels;  // by sub-command (0B, 0C, 0D, 0F, 10, 11)
  bool lostInfoPending = false;     // an MD_LostInfo waits for a detection
};

// A scripted answer for packets of one camera (0: any) whose payload starts
// with prefix (lower-case hex, e.g. "010407").
struct ViscaRule {
  int camera = 0;
  std::string prefix;
  int times = -1;                 // how often it applies; -1 always
  bool silent = false;            // no answer at all
  int ackError = -1;              // z0 60 ee FF in place of the acknowledge
  int completionError = -1;       // acknowledge, then z0 61 ee FF
  bool ackOnly = false;           // acknowledge, no completion
  int ackDelayMs = 0;
  int completionDelayMs = 0;
  std::string raw;                // these bytes in place of every answer
  std::vector<uint8_t> inquiry;   // completion data in place of the state's

  static ViscaRule For(std::string prefix, int times = -1, int camera = 0) {
    ViscaRule r;
    r.prefix = std::move(prefix);
    r.times = times;
    r.camera = camera;
    return r;
  }
  ViscaRule& Silent() { silent = true; return *this; }
  ViscaRule& AckError(int e) { ackError = e; return *this; }
  ViscaRule& CompletionError(int e) { completionError = e; return *this; }
  ViscaRule& AckOnly() { ackOnly = true; return *this; }
  ViscaRule& Delay(int ackMs, int completionMs) { ackDelayMs = ackMs; completionDelayMs = completionMs; return *this; }
  ViscaRule& Raw(std::string bytes) { raw = std::move(bytes); return *this; }
  ViscaRule& Inquiry(std::vector<uint8_t> d) { inquiry = std::move(d); return *this; }
};

class ViscaSim {
 public:
  explicit ViscaSim(int cameras = 1);
  ~ViscaSim();
  ViscaSim(const ViscaSim&) = delete;
  ViscaSim& operator=(const ViscaSim&) = delete;

  const std::string& DevicePath() const;
  int Cameras() const { return cameras_; }

  ViscaCamera State(int camera);
  void Change(int camera, const std::function<void(ViscaCamera&)>& f);
  void AddRule(ViscaRule rule);
  void ClearRules();

  // Bytes to the PC, after delayMs.
  void Inject(const std::string& bytes, int delayMs = 0);
  static std::string Bytes(const std::string& hex);  // "90 41 ff" -> bytes

  // Completes the waiting MD_LostInfo of the camera; false when none waits.
  bool FireDetection(int camera);
  // Waits until an MD_LostInfo of the camera is pending.
  bool WaitLostInfoPending(int camera, std::chrono::milliseconds timeout);

  // Packets received so far, each as lower-case hex ("8101040702ff").
  std::vector<std::string> Packets();
  void ClearPackets();
  // Waits until a packet equal to hex (or, with prefix, starting with it) arrived.
  bool WaitPacket(const std::string& hex, std::chrono::milliseconds timeout, bool prefix = false);
  // Count of packets starting with hex.
  int CountPackets(const std::string& hexPrefix);

 private:
  void Run();
  void Handle(const std::vector<uint8_t>& packet);
  bool TakeRule(int camera, const std::string& hex, ViscaRule& out);
  void Answer(int camera, const std::vector<uint8_t>& payload);
  void Send(const std::vector<uint8_t>& bytes, int delayMs);
  void SendNow(const std::string& bytes);

  int cameras_;
  std::unique_ptr<PtyPair> pty_;
  std::mutex m_;
  std::condition_variable cv_;
  std::array<ViscaCamera, 8> cams_{};
  std::vector<ViscaRule> rules_;
  std::vector<std::string> packets_;
  std::multimap<std::chrono::steady_clock::time_point, std::string> outbox_;
  int wake_[2] = {-1, -1};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace korv::test
