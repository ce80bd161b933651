// An input unit for the contact-input monitor's tests, driven by a table:
// it answers the monitor's requests (text protocol, framed or plain, or the
// binary protocol) from the table and sends reports when the test asks,
// over TCP (as the polled server, or as the reporting client from a chosen
// source address) or on the master side of a pseudo-terminal pair.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korv {
class PtyPair;
}

namespace contactsim {

struct Table {
  bool binary = false;  // the binary protocol (never framed)
  bool framed = false;  // text protocol over TCP in 6-byte frames
  // Text protocol: request ("S", "R", "t5", "$ICHNN0", ...) -> reply. In a
  // reply "{I}" stands for the selected channel's inputs as 4 hex digits,
  // "{i}" for its low 4 bits as one digit. A request without a row gets no
  // reply.
  std::map<std::string, std::string> replies;
  // Binary protocol: the bytes sent for each switch-state request in turn,
  // the last one repeated; none: 0x60, 0x01 and inputs 1-8 of channel 0.
  std::vector<std::string> binaryReplies;
};


// The usual rows of a text unit that reports 4 digits.
Table TextUnit(bool framed);

class UnitSim {
 public:
  // A unit that the monitor polls: listens on 127.0.0.1 (port 0: any).
  static std::unique_ptr<UnitSim> Listen(Table table, const std::string& address = "127.0.0.1", int port = 0);
  // A unit that connects to the monitor and reports, from source address.
  static std::unique_ptr<UnitSim> Connect(Table table, const std::string& source, int port,
                                          const std::string& target = "127.0.0.1");
  // A unit on a serial line: the master side of a pty pair.
  static std::unique_ptr<UnitSim> OnPty(Table table);
  ~UnitSim();

  int Port() const { return port_; }
  std::string SlavePath() const;

  void SetInputs(int channel, uint16_t value);
  void SetSilent(bool silent) { silent_ = silent; }
  // A report line "[d]Z<hex>" CR LF (channel 0: no digit), framed when the
  // table says so; four digits unless oneDigit.
  bool Report(int channel, uint16_t value, bool oneDigit = false);
  // Bytes as they are (frames, binary replies, broken lines).
  bool SendRaw(const std::string& bytes);
  void CloseConnection();

  // Requests received so far, in order.
  std::vector<std::string> Requests() const;
  int CountRequests(const std::string& req) const;
  bool WaitRequests(const std::string& req, int count, std::chrono::milliseconds timeout);
  // True while a connection is open (TCP).
  bool Connected() const { return conn_ >= 0; }
  bool WaitClosed(std::chrono::milliseconds timeout);
  int Connections() const { return connections_; }

 private:
  UnitSim() = default;
  void Run();
  void Serve(int fd);
  void HandleText(std::string& buf);
  void HandleBinary(std::string& buf);
  bool Write(const std::string& bytes);
  std::string Expand(const std::string& reply) const;

  Table table_;
  int listen_ = -1;
  std::atomic<int> conn_{-1};
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::unique_ptr<korv::PtyPair> pty_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, silent_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::mutex writeMu_;
  std::vector<std::string> requests_;
  uint16_t inputs_[9] = {};
  int selected_ = 0;
  size_t binaryIndex_ = 0;
};

}  // namespace contactsim
