// The debug and POP3 logs of the mail services: logcore kind "System", one
// file each, lines "[<thread id>] <text>" with the text cut at 2047 bytes.
// The file stays open for the program's life; the lock orders the lines of
// the program's threads and is held by the main thread while it ends, so that
// no thread is cut off in the middle of a line.
#pragma once
#include <mutex>
#include <string>
#include <string_view>

namespace korv::pop3 {

class ProgramLog {
 public:
  explicit ProgramLog(std::string fileName);
  ~ProgramLog();
  ProgramLog(const ProgramLog&) = delete;
  ProgramLog& operator=(const ProgramLog&) = delete;

  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Put(std::string_view text);
  std::recursive_mutex& Lock() { return mutex_; }
  const std::string& File() const { return file_; }

 private:
  std::string file_;
  void* handle_ = nullptr;
  std::recursive_mutex mutex_;
};

}  // namespace korv::pop3
