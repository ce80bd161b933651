// Transport of the watch protocol: the framing over a byte stream, its TCP
// form, and the client that logs on and asks.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "korv/camgx/wire.h"

namespace korv::camgx {

constexpr int kNoProgressMs = 6000;
constexpr int kDefaultReplyMs = 60000;
constexpr int kLogonMs = 5000;

class GxNet : public GxError {
 public:
  virtual ~GxNet() = default;
  virtual bool Connect(const std::string& name, int timeoutMs) = 0;
  virtual void Disconnect() = 0;
  virtual bool WaitForReceive(int ms) = 0;
  virtual bool SendBytes(const void* bytes, size_t count) = 0;
  // Exactly count bytes; timeoutMs > 0 waits that long for the first byte,
  // 0 reads at once. Either way a stretch of noProgressMs without a byte
  // fails with kErrTimeout.
  virtual bool ReceiveBytes(void* bytes, size_t count, int timeoutMs) = 0;
  // Wakes a blocked read or write from another thread.
  virtual void Abort() = 0;

  bool SendMessage(const GxBuffer& buf);
  // A payload length below 0 or beyond the buffer's room closes the
  // connection before anything is reserved.
  bool ReceiveMessage(GxBuffer& buf, int timeoutMs);
};

class GxSocket : public GxNet {
 public:
  explicit GxSocket(uint16_t port) : port_(port) {}
  ~GxSocket() override { Disconnect(); }
  bool Connect(const std::string& name, int timeoutMs) override;
  void Disconnect() override;
  bool WaitForReceive(int ms) override;
  bool SendBytes(const void* bytes, size_t count) override;
  bool ReceiveBytes(void* bytes, size_t count, int timeoutMs) override;
  void Abort() override;
  int noProgressMs = kNoProgressMs;

 private:
  uint16_t port_;
  std::atomic<int> fd_{-1};
  std::atomic<bool> aborted_{false};
};

class GxClient : public GxError {
 public:
  explicit GxClient(std::unique_ptr<GxNet> net) : net_(std::move(net)) {}
  ~GxClient() { Disconnect(); }
  bool Connect(const std::string& name, int timeoutMs);
  bool SendRequest(int32_t code, GxBuffer& data, int timeoutMs);
  bool RequestData(int32_t code, GxBuffer& reply, int timeoutMs);
  void Disconnect();
  GxNet& Net() { return *net_; }
  // "\\machine" "user" "WIN32" with its zero byte, as the server expects.
  static std::string LogonText(const std::string& machine, const std::string& user);

 private:
  std::unique_ptr<GxNet> net_;
  GxBuffer buf_;
  bool open_ = false;
};

}  // namespace korv::camgx
