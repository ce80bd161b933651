// A Motion-JPEG AVI file written one frame at a time: the header first,
// each frame appended as it comes, the index and the sizes at Close. Every
// frame is flushed to the file, so frames written before a crash stay
// readable by players that rebuild a missing index.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korv::image {

class AviWriter {
 public:
  AviWriter() = default;
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // frameMs: the time one frame stands for. False (errno set) when the file
  // cannot be created; an existing file is not replaced.
  bool Open(const std::string& path, int width, int height, uint32_t frameMs);
  // The same on a new empty file the caller made (by its own rule of
  // owners and modes); the writer owns fd from here, also on failure.
  bool Open(int fd, int width, int height, uint32_t frameMs);
  // One baseline JPEG picture as the next frame.
  bool AddFrame(const std::string& jpeg);
  // Writes the index and the sizes; false when that failed.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  uint32_t Frames() const { return static_cast<uint32_t>(index_.size()); }

 private:
  struct Entry {
    uint32_t offset, size;
  };
  std::FILE* file_ = nullptr;
  std::vector<Entry> index_;
  long moviStart_ = 0;  // offset of the "movi" fourcc
  uint32_t maxFrame_ = 0;
};

}  // namespace korv::image
