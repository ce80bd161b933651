// Sees another process finish a read of a file, or a listing of a folder:
// the sign that a monitor's pass over it is through (a monitor takes what
// it finds at its first pass as already there, so a test that changes the
// file before that pass ends would find nothing reported).
#pragma once
#include <chrono>
#include <filesystem>

namespace korv::test {

class ReadWatch {
 public:
  // Watches from now on; Armed() is false when the path cannot be watched.
  explicit ReadWatch(const std::filesystem::path& path);
  ~ReadWatch();
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;
  bool Armed() const { return fd_ >= 0; }
  // True once a reader has closed the file (a folder: a lister has closed
  // it) since the watch began or since the last true answer.
  bool WaitRead(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  int fd_ = -1;
};

}  // namespace korv::test
