// The mail-confirmation record file MCONF/Mlcffile.dat in its current
// layout: records of the first layout (1,436 bytes, shorter texts) are
// rewritten as records of 2,716 bytes before the mail-confirmation monitor
// starts. Record n stays at offset (n - 1) x record size, so the index
// MCONF/Mlcfidx.bmp is left as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korvnotify/children.h"

namespace korv::notify::children {

namespace {

constexpr size_t kV1Size = 1436;
constexpr size_t kV2Size = 2716;
constexpr size_t kHeaderSize = 26;
constexpr uint32_t kMemoFlag = 0x40000000u;
// UserName, ReplyAddr, ToAddr, ConfirmAddr, Subject: (v1 offset, v1 width, v2 offset, v2 width).
constexpr std::array<std::array<size_t, 4>, 5> kTexts = {{
    {26, 21, 26, 21}, {47, 257, 47, 513}, {304, 772, 560, 1540}, {1076, 257, 2100, 513}, {1333, 103, 2613, 103}}};

uint32_t Word(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The highest record number in use by the index (0 when none or no index).
bool MaxId(const std::string& index, uint32_t& max) {
  max = 0;
  int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string words;
  const bool ok = ReadAll(fd, words);
  ::close(fd);
  if (!ok) return false;
  for (size_t w = words.size() / 4; w-- > 0;) {
    const uint32_t v = Word(reinterpret_cast<const unsigned char*>(words.data()) + w * 4);
    for (int b = 31; b >= 0; --b)
      if (v & (1u << b)) {
        max = static_cast<uint32_t>(w * 32 + static_cast<size_t>(b) + 1);
        return true;
      }
  }
  return true;
}

}  // namespace

int MailConfConvertV1toV2() {
  const std::string inst = korv::reg::InstallPath();
  if (inst.empty()) {
    errno = ENOENT;
    return 0;
  }
  const std::string mconf = korv::path::Join(inst, "MCONF");
  const std::string records = korv::path::Join(mconf, "Mlcffile.dat");
  const std::string index = korv::path::Join(mconf, "Mlcfidx.bmp");
  // The lock every writer of the record file and the index takes.
  std::unique_ptr<korv::NamedMutex> lock;
  try {
    lock = korv::NamedMutex::Create("KorvaneMailConfirmFileIdxMutex");
  } catch (const std::exception&) {
  }
  const korv::WaitResult taken = lock ? lock->Lock() : korv::WaitResult::Failed;
  if (taken != korv::WaitResult::Signaled && taken != korv::WaitResult::Abandoned) {
    errno = EAGAIN;
    return 0;
  }
  struct Unlock {
    korv::NamedMutex* m;
    ~Unlock() { m->Unlock(); }
  } unlock{lock.get()};

  uint32_t max = 0;
  if (!MaxId(index, max)) return 0;
  if (max == 0) return 1;  // no record in use: nothing to convert
  int in = ::open(records.c_str(), O_RDONLY | O_CLOEXEC);
  std::string old;
  if (in >= 0) {
    const bool ok = ReadAll(in, old);
    ::close(in);
    if (!ok) return 0;
  } else if (errno != ENOENT) {
    return 0;
  }
  // Current layout: the last record in use is whole and carries its number.
  const size_t last = (static_cast<size_t>(max) - 1) * kV2Size;
  if (old.size() >= last + kV2Size &&
      (Word(reinterpret_cast<const unsigned char*>(old.data()) + last) & ~kMemoFlag) == max)
    return 1;

  std::string tmpl = korv::path::Join(korv::path::Join(inst, "temp"), "mctXXXXXX");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int out = ::mkstemp(name.data());
  if (out < 0) return 0;
  const std::string tmp(name.data());
  ::fchmod(out, 0660);
  bool ok = true;
  for (size_t at = 0; ok && at < old.size(); at += kV1Size) {
    // A cut-off last block is taken with what it holds.
    std::array<unsigned char, kV1Size> v1{};
    std::memcpy(v1.data(), old.data() + at, std::min(kV1Size, old.size() - at));
    std::array<unsigned char, kV2Size> v2{};
    if ((Word(v1.data()) & ~kMemoFlag) != 0) {
      std::memcpy(v2.data(), v1.data(), kHeaderSize);
      for (const auto& t : kTexts) {
        // Texts keep their bytes up to their zero; the wider fields hold them whole.
        const size_t len = strnlen(reinterpret_cast<const char*>(v1.data() + t[0]), t[1]);
        std::memcpy(v2.data() + t[2], v1.data() + t[0], std::min(len, t[3] - 1));
      }
    }
    ok = WriteAll(out, v2.data(), v2.size());
  }
  if (ok) ok = ::fsync(out) == 0;
  if (::close(out) != 0) ok = false;
  if (ok) ok = ::rename(tmp.c_str(), records.c_str()) == 0;
  if (!ok) {
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return 0;
  }
  if (int dir = ::open(mconf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 1;
}

}  // namespace korv::notify::children
