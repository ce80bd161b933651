// A camera's trace log: the last lines in a ring, each line also written to
// its file as it comes, with date and time prefixes.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "korv/camgx/error.h"

namespace korv::camgx {

enum TraceOption : int { kTick = 1, kTime = 2, kDate = 4 };

class GxTrace : public GxError {
 public:
  GxTrace(std::string file, int lineWidth, int lineCount);
  ~GxTrace();
  void SetOptions(int options);
  // Opens the file anew (0600, never through a link) for direct writing.
  void SetDirect(bool on);
  // Forgets every line and, when writing directly, creates the file anew.
  void Restart();
  void Put(const std::string& utf8);
  void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  const std::string& FileName() const { return file_; }
  // The ring in order of age (for display and tests).
  std::vector<std::string> Lines() const;
  int LineWidth() const { return width_; }
  int LineCount() const { return count_; }

 private:
  void WriteFile(const std::string& bytes);
  std::string file_;
  int width_;
  int count_;
  int options_ = kTick;
  int fd_ = -1;
  uint64_t written_ = 0;
  int64_t lastMs_ = 0;
  std::vector<std::string> ring_;
  mutable std::mutex mu_;
};

// "$XDG_RUNTIME_DIR/Camera_<n>.log", else under ~/.cache/korvane.
std::string TracePath(int camera);

}  // namespace korv::camgx
