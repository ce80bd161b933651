// Test stand-ins for the receivers of the monitors' requests: the command
// queue (cmdqueue and deskcmdqueue records on their real pipes) and the
// request pipe of the notification service (dialreqlib records).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmdqueue.h"
#include "korv/pipe.h"

namespace korv::montest {

// Takes every command on a cmdqueue-format pipe, answers "queued" (or
// "refused" when told) and keeps it.
class QueueStandIn {
 public:
  explicit QueueStandIn(std::string_view pipeName = korv::cmdqueue::kPipeName, bool accept = true);
  ~QueueStandIn();
  bool Ok() const { return server_ != nullptr; }
  std::vector<korv::cmdqueue::Command> Commands();
  // Waits until at least n commands came.
  bool WaitCount(size_t n, int ms = 10000);
  void SetAccept(bool accept) { accept_ = accept; }

 private:
  void Loop();
  std::unique_ptr<korv::PipeServer> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> accept_;
  std::mutex mu_;
  std::vector<korv::cmdqueue::Command> cmds_;
};

// The value after an option in an argument vector ("" when absent).
std::string OptionValue(const std::vector<std::string>& argv, std::string_view option);
bool HasWord(const std::vector<std::string>& argv, std::string_view word);

// What the argument recorder program wrote: its arguments (one a line
// between "ARG[" and "]") and its standard input. Waits for the file.
struct Recorded {
  std::vector<std::string> argv;
  std::string input;
};
bool ReadRecorded(const std::string& file, Recorded& out, int ms = 10000);

}  // namespace korv::montest
