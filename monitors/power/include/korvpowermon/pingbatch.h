// The ping of one cycle: every computer of a group in one run of the ping
// library, on a thread of its own, ended early by the service stop.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "logcore.h"

struct KS_PING;

namespace korv::powermon {

struct PingEntry {
  std::string address;
  int state = 255;  // the ping library's status once run: 1 answered, 0 no answer, 255 name not resolved
  bool IsAnswered() const { return state == 1; }
  bool IsUnresolved() const { return state == 255 && ran; }  // the ping library's "name not resolved"
  bool ran = false;
};

class PingBatch {
 public:
  PingBatch() = default;
  ~PingBatch();
  PingBatch(const PingBatch&) = delete;
  PingBatch& operator=(const PingBatch&) = delete;

  void SetTimeout(int ms) { timeoutMs_ = ms; }
  void SetRetry(int count) { retry_ = count; }
  void AddAddress(const std::string& address);
  // Pings every address once; true when results were read. debugLog takes
  // the batch's lines, accessLog the ping library's; stopFd (readable once
  // the service stops) ends the run early.
  bool Run(KorvLogHandle debugLog, KorvLogHandle accessLog, int stopFd);
  // The first entry of the address (exact text), or null.
  const PingEntry* FindEntry(const std::string& address) const;
  size_t Count() const { return entries_.size(); }

 private:
  std::vector<std::unique_ptr<PingEntry>> entries_;
  KS_PING* ping_ = nullptr;
  int timeoutMs_ = 3000;
  int retry_ = 3;
};

}  // namespace korv::powermon
