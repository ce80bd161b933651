// The log object of the services: one log of logcore, opened by name, with
// an optional thread id in front of every line ("[%d] %s") and a lock that
// keeps the lines of the threads of one object apart.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>

#include "logcore.h"

namespace korv::helpers {

class CKorvLogFile {
 public:
  // Opens the log (fileName empty: the library's own file of that name).
  // Never fails: a log that cannot be opened writes nothing.
  CKorvLogFile(std::string_view logName, std::string_view fileName, bool withThreadId);
  ~CKorvLogFile();
  CKorvLogFile(const CKorvLogFile&) = delete;
  CKorvLogFile& operator=(const CKorvLogFile&) = delete;

  // One line of at most 1,023 bytes (longer text is cut at a character).
  void Write(std::string_view text);
  // printf-style text of at most 4,095 bytes, then Write.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void VPrintf(const char* format, va_list args);
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  std::mutex lock_;
  KorvLogHandle handle_ = nullptr;
  bool withThreadId_;
};

// Formats printf-style into at most 4,095 bytes, cut at a character.
std::string FormatText(const char* format, va_list args);

}  // namespace korv::helpers
