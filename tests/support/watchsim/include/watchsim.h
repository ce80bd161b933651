// An image watch server on loopback. Each accepted connection is served on
// a thread of its own; every message received is recorded; the reply to
// each is what the script says, with its delay and fault.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace watchsim {

struct Received {
  int32_t cls = 0;
  int32_t code = 0;
  std::vector<uint8_t> payload;
};

struct Reply {
  int32_t status = 0;
  std::vector<uint8_t> payload;
  int delayMs = 0;
  std::optional<int32_t> lengthField;  // sent in place of the payload's length
  bool silent = false;                 // no reply at all; the connection stays open
  bool close = false;                  // close instead of replying
  bool stallAfterHeader = false;       // the reply's header only, then nothing
};

// The 104-byte information record for a bitmap of w x h at bits (h < 0:
// top-down), with the picture size and alert values.
std::vector<uint8_t> InfoFor(int32_t w, int32_t h, uint16_t bits, uint32_t state, uint32_t alert,
                             uint32_t compression = 0, uint32_t headerSize = 40);
// The description and pixel rows of a BMP file (as ImageMagick writes it).
bool SplitBmp(const std::vector<uint8_t>& file, std::vector<uint8_t>& info, std::vector<uint8_t>& pixels,
              uint32_t state = 2, uint32_t alert = 0);

class Server {
 public:
  using Script = std::function<Reply(const Received&, int connection)>;
  explicit Server(Script script, bool ipv6 = false);
  ~Server();
  uint16_t Port() const { return port_; }
  std::vector<Received> Log() const;
  int Connections() const { return connections_; }
  // Closes every open connection (the server goes on accepting).
  void DropAll();
  void StopAccepting();

 private:
  void Accept();
  void Serve(int fd, int connection);
  Script script_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<Received> log_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// The usual script: logon and requests answered with status 0, 202 with
// info, 203 with pixels.
Server::Script Serving(std::function<std::vector<uint8_t>()> info,
                       std::function<std::vector<uint8_t>()> pixels);

}  // namespace watchsim
