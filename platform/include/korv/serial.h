// Serial lines through termios on the device path, and a pseudo-terminal
// pair that tests use as a simulated device.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korv {

enum class Parity { None, Odd, Even, Mark, Space };

// Input modem lines (TIOCMGET).
struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
};

class SerialPort {
 public:
  // Opens the device for reading and writing, raw mode (9600 8N1 until
  // Configure), never as controlling terminal, non-blocking underneath.
  // exclusive: no other open of the line succeeds while this one is open
  // (TIOCEXCL, and an flock that holds for root too; EBUSY otherwise).
  // nullptr on failure, *error gets errno.
  static std::unique_ptr<SerialPort> Open(const std::string& devicePath, bool exclusive = true,
                                          int* error = nullptr);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Line settings. dataBits 5..8, stopBits 1 or 2; baud one of the standard
  // rates (EINVAL otherwise). rtscts: hardware flow control.
  bool Configure(uint32_t baud, int dataBits = 8, Parity parity = Parity::None, int stopBits = 1,
                 bool rtscts = false);

  // Pollable descriptor (readable when data waits).
  int Fd() const { return fd_; }
  const std::string& DevicePath() const { return path_; }

  // Waits up to timeoutMs (0xFFFFFFFF: no limit) for data and reads what is
  // there, at most buf.size() bytes. Bytes read, 0 on time-out, -1 on error
  // (a hung-up line gives -1 with EIO).
  ssize_t Read(std::span<uint8_t> buf, uint32_t timeoutMs);
  // Writes all of data unless timeoutMs passes first. Bytes written (fewer
  // than data.size() on time-out, LastError() then ETIMEDOUT), -1 on error.
  ssize_t Write(std::span<const uint8_t> data, uint32_t timeoutMs);
  ssize_t Write(std::string_view data, uint32_t timeoutMs) {
    return Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                 timeoutMs);
  }

  // Discard what was received and not read / written and not yet sent.
  bool PurgeRx();
  bool PurgeTx();

  // Output modem lines. A device without modem control (a pseudo-terminal
  // answers ENOTTY/EINVAL) is tolerated: the call gives true and sets
  // *unsupported. False only for a real failure.
  bool SetDtr(bool on, bool* unsupported = nullptr);
  bool SetRts(bool on, bool* unsupported = nullptr);
  // Input modem lines; nullopt when the device has none or the call failed.
  std::optional<ModemLines> GetModemLines();

  // The line reset after an I/O failure: clear the error state (break,
  // suspended output), drop DTR, wait dropWait, raise DTR, wait raiseWait.
  // Keeps errno and LastError() as they were. False when a step really
  // failed; *dtrUnsupported set when the device has no DTR.
  bool Reset(std::chrono::milliseconds dropWait = std::chrono::milliseconds(1000),
             std::chrono::milliseconds raiseWait = std::chrono::milliseconds(1000),
             bool* dtrUnsupported = nullptr);

  // The last failure: errno and the call that failed ("read", "tcsetattr", ...).
  int LastError() const { return lastError_; }
  const std::string& LastErrorFunc() const { return lastFunc_; }

 private:
  SerialPort() = default;
  bool Fail(const char* func, int err);
  bool ModemBit(int bit, bool on, bool* unsupported);

  int fd_ = -1;
  bool exclusive_ = false;
  std::string path_;
  int lastError_ = 0;
  std::string lastFunc_;
};

// The device path of a port name: "COM<n>" (also "\\.\COM<n>", any case)
// is the value "COM<n>" of the key "SerialDevice" under the product root,
// else /dev/ttyS<n-1>; any other name is returned as it is.
std::string ComDevicePath(std::string_view portName);

// True for the errno values a device without modem control answers.
bool IsNoModemControlError(int err);

// A pseudo-terminal pair for tests: open SlavePath() as the "device" and play
// the modem on the master side. Both sides start in raw mode.
class PtyPair {
 public:
  // holdSlave keeps a slave descriptor open inside the pair, so the master
  // never sees a hang-up while the port is closed and reopened.
  static std::unique_ptr<PtyPair> Create(bool holdSlave = true);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int MasterFd() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }

  // Master side: writes all of data (false on failure or after timeoutMs).
  bool MasterWrite(std::string_view data, uint32_t timeoutMs = 5000);
  // Master side: reads until want bytes arrived or timeoutMs passed; gives
  // what arrived (maybe less).
  std::string MasterRead(size_t want, uint32_t timeoutMs);
  // Drops the held slave descriptor (the master then sees a hang-up once no
  // port has the slave open).
  void ReleaseSlave();

 private:
  PtyPair() = default;
  int master_ = -1;
  int heldSlave_ = -1;
  std::string slavePath_;
};

}  // namespace korv
