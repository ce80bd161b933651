/*
 * Each call opens the bitmap, locks it, reads its bytes into a local buffer, lets a callback alter
 * them and writes the whole buffer back; nothing is cached between calls. WithBitmap does the file
 * handling, and the three exports differ in the callback they pass and in what they report.
 */
#include "korv/filemode.h"
#include "mailconfids.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "korvmail/boxes.h"

#define MCI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kBytes = 32;

// Runs change over the bitmap under the file's exclusive lock; false on a
// file error (errno set).
bool WithBitmap(const std::function<void(unsigned char*)>& change) {
  const auto temp = korv::mail::InstallSubFolder("temp");
  if (!temp) {
    errno = ENOENT;
    return false;
  }
  const std::string path = *temp + "/" MAILCONFIDS_FILE;
  const int fd = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Zero-filled, because pread sets just the bytes the file has: a new, empty file thus reads as
  // "no number in use".
  unsigned char bits[kBytes] = {};
  ssize_t got;
  do got = ::pread(fd, bits, kBytes, 0);
  while (got < 0 && errno == EINTR);
  if (got >= 0) {
    change(bits);
    ssize_t put;
    do put = ::pwrite(fd, bits, kBytes, 0);
    while (put < 0 && errno == EINTR);
    ok = put == static_cast<ssize_t>(kBytes);
  }
  const int saved = errno;
  ::close(fd);  // also releases the lock
  errno = saved;
  return ok;
}

}  // namespace

MCI_EXPORT int GetID(void) {
  int got = 0;
  if (!WithBitmap([&](unsigned char* bits) {
        // Number 77 is bit 4 of byte 9 (76 % 8 and 76 / 8). Bit 7 of byte 31 would be 256, so the
        // loop stops short of it.
        for (int n = 1; n <= MAILCONFIDS_MAX; ++n) {
          unsigned char& b = bits[(n - 1) / 8];
          const unsigned char mask = static_cast<unsigned char>(1u << ((n - 1) % 8));
          if (b & mask) continue;
          b |= mask;
          got = n;
          return;
        }
      }))
    return 0;
  return got;
}

MCI_EXPORT void DeleteID(int n) {
  if (n < 1 || n > MAILCONFIDS_MAX) return;
  WithBitmap([&](unsigned char* bits) { bits[(n - 1) / 8] &= static_cast<unsigned char>(~(1u << ((n - 1) % 8))); });
}

MCI_EXPORT void DeleteAllID(void) {
  WithBitmap([](unsigned char* bits) { std::memset(bits, 0, kBytes); });
}
