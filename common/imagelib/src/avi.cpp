#include "korvimage/avi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korv::image {

namespace {

void Put32(std::FILE* f, uint32_t v) {
  const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void Put16(std::FILE* f, uint16_t v) {
  const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void Four(std::FILE* f, const char* cc) { std::fwrite(cc, 1, 4, f); }
void At32(std::FILE* f, long offset, uint32_t v) {
  std::fseek(f, offset, SEEK_SET);
  Put32(f, v);
}

// Offsets inside the header written by Open.
constexpr long kRiffSize = 4;
constexpr long kAvihMaxBytes = 32 + 4;   // dwMaxBytesPerSec
constexpr long kAvihFrames = 32 + 16;    // dwTotalFrames
constexpr long kAvihBuffer = 32 + 28;    // dwSuggestedBufferSize
constexpr long kStrhLength = 108 + 32;   // dwLength
constexpr long kStrhBuffer = 108 + 36;   // dwSuggestedBufferSize
constexpr long kMoviSize = 212 + 4;
constexpr long kMoviFourcc = 212 + 8;

}  // namespace

AviWriter::~AviWriter() {
  if (file_) Close();
}

bool AviWriter::Open(const std::string& path, int width, int height, uint32_t frameMs) {
  if (file_ || width <= 0 || height <= 0) {
    errno = EINVAL;
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return false;
  if (Open(fd, width, height, frameMs)) return true;
  const int err = errno;
  ::unlink(path.c_str());
  errno = err;
  return false;
}

bool AviWriter::Open(int fd, int width, int height, uint32_t frameMs) {
  if (fd < 0) return false;  // the caller's errno stands
  if (file_ || width <= 0 || height <= 0) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    return false;
  }
  if (frameMs == 0) frameMs = 1000;
  std::FILE* f = file_;
  Four(f, "RIFF");
  Put32(f, 0);
  Four(f, "AVI ");
  Four(f, "LIST");
  Put32(f, 4 + 8 + 56 + 8 + 4 + 8 + 56 + 8 + 40);  // hdrl
  Four(f, "hdrl");
  Four(f, "avih");
  Put32(f, 56);
  Put32(f, frameMs * 1000);  // dwMicroSecPerFrame
  Put32(f, 0);               // dwMaxBytesPerSec
  Put32(f, 0);
  Put32(f, 0x10);            // AVIF_HASINDEX
  Put32(f, 0);               // dwTotalFrames
  Put32(f, 0);
  Put32(f, 1);               // dwStreams
  Put32(f, 0);               // dwSuggestedBufferSize
  Put32(f, uint32_t(width));
  Put32(f, uint32_t(height));
  for (int i = 0; i < 4; ++i) Put32(f, 0);
  Four(f, "LIST");
  Put32(f, 4 + 8 + 56 + 8 + 40);
  Four(f, "strl");
  Four(f, "strh");
  Put32(f, 56);
  Four(f, "vids");
  Four(f, "MJPG");
  Put32(f, 0);        // dwFlags
  Put32(f, 0);        // wPriority, wLanguage
  Put32(f, 0);        // dwInitialFrames
  Put32(f, frameMs);  // dwScale
  Put32(f, 1000);     // dwRate: frames per second = rate / scale
  Put32(f, 0);        // dwStart
  Put32(f, 0);        // dwLength
  Put32(f, 0);        // dwSuggestedBufferSize
  Put32(f, 0xFFFFFFFFu);
  Put32(f, 0);        // dwSampleSize
  Put16(f, 0);
  Put16(f, 0);
  Put16(f, uint16_t(width));
  Put16(f, uint16_t(height));
  Four(f, "strf");
  Put32(f, 40);
  Put32(f, 40);
  Put32(f, uint32_t(width));
  Put32(f, uint32_t(height));
  Put16(f, 1);
  Put16(f, 24);
  Four(f, "MJPG");
  Put32(f, uint32_t(width) * uint32_t(height) * 3);
  for (int i = 0; i < 4; ++i) Put32(f, 0);
  Four(f, "LIST");
  Put32(f, 4);
  Four(f, "movi");
  moviStart_ = kMoviFourcc;
  if (std::ftell(f) != kMoviFourcc + 4 || std::fflush(f) != 0) {
    std::fclose(file_);
    file_ = nullptr;
    errno = EIO;
    return false;
  }
  return true;
}

bool AviWriter::AddFrame(const std::string& jpeg) {
  if (!file_ || jpeg.empty() || jpeg.size() > 0x7FFFFFF0u) return false;
  std::fseek(file_, 0, SEEK_END);
  const long at = std::ftell(file_);
  Four(file_, "00dc");
  Put32(file_, uint32_t(jpeg.size()));
  std::fwrite(jpeg.data(), 1, jpeg.size(), file_);
  if (jpeg.size() & 1) std::fputc(0, file_);
  if (std::ferror(file_) || std::fflush(file_) != 0) return false;
  index_.push_back({uint32_t(at - moviStart_), uint32_t(jpeg.size())});
  if (jpeg.size() > maxFrame_) maxFrame_ = uint32_t(jpeg.size());
  return true;
}

bool AviWriter::Close() {
  if (!file_) return false;
  std::FILE* f = file_;
  std::fseek(f, 0, SEEK_END);
  const long moviEnd = std::ftell(f);
  Four(f, "idx1");
  Put32(f, uint32_t(index_.size() * 16));
  for (const auto& e : index_) {
    Four(f, "00dc");
    Put32(f, 0x10);  // AVIIF_KEYFRAME
    Put32(f, e.offset);
    Put32(f, e.size);
  }
  const long end = std::ftell(f);
  At32(f, kRiffSize, uint32_t(end - 8));
  At32(f, kMoviSize, uint32_t(moviEnd - kMoviSize - 4));
  At32(f, kAvihFrames, Frames());
  At32(f, kAvihBuffer, maxFrame_);
  At32(f, kAvihMaxBytes, maxFrame_);
  At32(f, kStrhLength, Frames());
  At32(f, kStrhBuffer, maxFrame_);
  bool ok = !std::ferror(f) && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  file_ = nullptr;
  return ok;
}

}  // namespace korv::image
