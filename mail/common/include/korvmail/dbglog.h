// Debug logs of the mail libraries: logcore kind "System", one file per
// library. Every line is opened, written and closed on its own, so that
// many processes share a log file; lines are "[<thread id>] <text>".
#pragma once
#include <cstdarg>
#include <string>

namespace korv::mail {

class DbgLog {
 public:
  // fileName: the log file ("MlcfDbg.log"); kind defaults to "System".
  explicit DbgLog(std::string fileName, std::string kind = "System", bool threadPrefix = true)
      : file_(std::move(fileName)), kind_(std::move(kind)), threadPrefix_(threadPrefix) {}
  void Printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void VPrintf(const char* format, va_list args) const;
  void Put(const std::string& text) const;
  const std::string& File() const { return file_; }

 private:
  std::string file_, kind_;
  bool threadPrefix_;
};

// The mask that stands in a log line for a password, secret or token.
inline constexpr const char* kSecretMask = "********";

// CP932 bytes as UTF-8 for a log line (lenient).
std::string LogText(std::string_view cp932);

}  // namespace korv::mail
