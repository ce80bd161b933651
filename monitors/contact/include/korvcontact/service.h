// contactmonsvc: the contact-input monitor. Watches the contact inputs of
// input units (up to 16 per unit, up to 8 units behind a selector on one
// connection) by polling them (mode 1) or by listening for their reports
// (modes 2 and 3), keeps their states in input.dat, writes "Input" records
// and runs the commands the unit files configure for each change.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logcore.h"

namespace korv {
class NamedEvent;
}

namespace korv::contact {

class TcpLink;
class SerialLink;

inline constexpr int kChannels = 9;  // 0 = the unit itself, 1 to 8 behind a selector
inline constexpr int kInputs = 16;

enum DeviceState : int { kStateUnknown = 0, kStateActive = 1, kStateDown = 2 };
enum InputState : uint8_t { kInputOn = 1, kInputOff = 2 };
enum Protocol : int { kTextProtocol = 0, kBinaryProtocol = 1 };

struct Unit {
  std::string name;     // host name, the address of an address section, or "COM<n>"
  std::string address;  // dotted IPv4 address of a network unit
  bool serial = false;
  int comNumber = 1;
  int port = 0;
  std::string filePath;  // the unit file
  std::array<std::string, kChannels> comment;
  int protocol = kTextProtocol;
  bool framed = true;
  bool useChannel = false;
  uint16_t channels = 0;  // bit n: channel n in use (1 to 8)
  std::array<char, kChannels> samplingTimer{};
  std::array<bool, kChannels> notifyStart{}, detectActive{}, detectDie{};

  // Changing state, under stateMutex.
  std::array<bool, kChannels> firstDetection{};
  std::array<int, kChannels> deviceState{};
  std::array<std::array<uint8_t, kInputs + 1>, kChannels> inputs{};
  std::atomic<bool> connected{false};
  std::mutex stateMutex;
  // One exchange with the unit at a time: a poll that is still running
  // makes the next one skip.
  std::mutex busy;

  Unit();
  bool ChannelInUse(int ch) const { return ch >= 1 && ch <= 8 && (channels >> ch) & 1; }
  // The unit's name in messages: the name, or "<name> CHN<n>".
  std::string DisplayName(int channel) const;
  // The device state of a channel, under the state lock.
  int State(int channel);
  void SetState(int channel, int state);
};

struct Settings {
  int maxRelayNo = 4;
  int connectMode = 2;
  std::string portText = "kor_rmon";
  int port = 0;  // 0: could not be resolved
  int convType = 1;
  int inputType = 0;
  int intervalTime = 180;
  int resTimeout = 1;
  int sendRRetry = 3;
  int exeParallel = 1;
  int monIntervalTime = 1;
  int monIntervalUnit = 1;
  int64_t livenessSeconds = 3600;
  std::string stateFile;  // input.dat in the log folder
  std::vector<std::unique_ptr<Unit>> units;

  bool Polling() const { return connectMode != 2 && connectMode != 3; }
};

// The liveness period in seconds (unit 0 minutes, 2 days, others hours).
int64_t LivenessSeconds(int time, int unit);
// A port text: all digits is the number itself, else a TCP service name;
// 0 when neither gives a port.
int ResolvePort(const std::string& text);

// Exit codes beside the listener's own results.
enum { kExitStopped = 0, kExitInit = 1 };

class ContactMonitor {
 public:
  ContactMonitor();
  ~ContactMonitor();
  ContactMonitor(const ContactMonitor&) = delete;
  ContactMonitor& operator=(const ContactMonitor&) = delete;

  // Logs, installation folder, stop event, settings. Throws the registry
  // exception (korv::helpers::CKorvRegException) or std::bad_alloc.
  bool InitService();
  bool LoadSettings();
  // The working mode: RunPolling or RunListener.
  int RunMode();
  int RunPolling();
  int RunListener();
  // Ends the worker threads (bounded) after the stop.
  void EndThreads();

  // ---- logs ----
  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Public(int id, ...);
  // The registry key being read (below the product root), named in the
  // public line when a required value is missing.
  const std::string& Reading() const { return reading_; }
  // A public message with a note behind it.
  void PublicNote(const std::string& note, int id, ...);
  // A public line of its own (a value cut to its field's size).
  void PublicText(const std::string& line);
  void OpenLogs();

  // ---- device state and changes ----
  void ApplyDeviceState(Unit& u, int channel, int oldState, int newState);
  void ApplyInputReport(Unit& u, int channel, const std::string& record);
  void StartChangeCommands(Unit& u, int channel, int input, int inputState, bool deviceJob, int deviceState);

  // ---- exchanges (one unit) ----
  void PollTextUnit(Unit& u);
  void PollBinaryUnit(Unit& u);
  int PollTextChannel(Unit& u, TcpLink* tcp, SerialLink* serial, int channel);
  int GetSwitchState(Unit& u, TcpLink& link);
  int ReceiveBinaryReports(Unit& u, TcpLink& link);
  void ServeConnection(std::unique_ptr<TcpLink> link);
  void SerialReportThread(Unit& u);
  void GoPing();

  // Runs fn on a worker thread that the end sequence counts; false when
  // the thread could not be started.
  bool StartWorker(std::function<void()> fn);
  int RunningWorkers() const { return workers_.load(); }

  Settings& Config() { return settings_; }
  const std::string& InstallPath() const { return install_; }
  int StopFd() const;
  bool Stopping() const;

 private:
  struct CommandJob;
  void RunChangeCommands(std::unique_ptr<CommandJob> job);
  bool LoadChangeCommands(CommandJob& job);
  void WriteStateLine(Unit& u, int channel);
  void WriteRecord(const Unit& u, int channel, int input, bool on);

  KorvLogHandle debug_ = nullptr, public_ = nullptr;
  std::string install_;
  std::string reading_;
  std::unique_ptr<korv::NamedEvent> stop_;
  Settings settings_;
  std::mutex commandLock_;  // ExeParallel 0: one command job at a time
  std::atomic<int> workers_{0};
  std::mutex workersMu_;
  std::condition_variable workersCv_;
  int listenFd_ = -1;
};

// The process: InitService, the mode and the end sequence; the exit code.
int ContactMonMain();

}  // namespace korv::contact
