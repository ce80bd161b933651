#include "logtail.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <string_view>

namespace wclog {
namespace {

// About 200 lines of a typical log: a small request reads little, a large
// one a few more chunks (each page of a larger buffer is a fault to pay).
constexpr size_t kChunk = 16 << 10;

// A CR that follows the line's first other byte ends the line; a line of
// nothing but line-end bytes is empty. The length of the line kept.
size_t CutLength(std::string_view line) {
  size_t first = 0;
  while (first < line.size() && line[first] == '\r') ++first;
  if (first == line.size()) return 0;
  const size_t cr = line.find('\r', first);
  return cr == std::string_view::npos ? line.size() : cr;
}

ssize_t PreadAll(int fd, char* buf, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r < 0 ? -1 : static_cast<ssize_t>(got);
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

LogTail ReadLogTail(const std::string& path, int count, size_t maxBytes) {
  LogTail out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
  if (fd < 0) {
    out.OpenFailed = true;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.OpenFailed = true;
    return out;
  }
  if (count < 0 || st.st_size == 0) {
    ::close(fd);
    return out;
  }
  bool done = false;
  // The kept bytes are copied once, into the one text.
  auto emit = [&](std::string_view line) {
    if (count > 0 && out.Count >= static_cast<size_t>(count)) return false;
    line = line.substr(0, CutLength(line));
    if (out.Text.size() + line.size() + 2 > maxBytes) {
      out.Capped = true;
      return false;
    }
    out.Text.append(line);
    out.Text.append("\r\n", 2);
    ++out.Count;
    return !(count > 0 && out.Count >= static_cast<size_t>(count));
  };
  out.Text.reserve(std::min(maxBytes, 8 * kChunk));
  off_t hi = st.st_size;
  {
    char last = 0;
    if (PreadAll(fd, &last, 1, hi - 1) == 1 && last == '\n') --hi;
  }
  std::unique_ptr<char[]> buf(new char[kChunk]);
  std::string tail;  // the end of the line whose start is not read yet
  while (hi > 0 && !done) {
    const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(kChunk), hi));
    const off_t lo = hi - static_cast<off_t>(n);
    if (PreadAll(fd, buf.get(), n, lo) != static_cast<ssize_t>(n)) {
      done = true;
      out.OpenFailed = out.Count == 0;
      break;
    }
    size_t e = n;
    for (;;) {
      const void* p = ::memrchr(buf.get(), '\n', e);
      if (!p) {
        tail.insert(0, buf.get(), e);
        break;
      }
      const size_t nl = static_cast<size_t>(static_cast<const char*>(p) - buf.get());
      bool more;
      if (tail.empty()) {
        more = emit(std::string_view(buf.get() + nl + 1, e - nl - 1));
      } else {
        tail.insert(0, buf.get() + nl + 1, e - nl - 1);
        more = emit(tail);
        tail.clear();
      }
      if (!more) {
        done = true;
        break;
      }
      e = nl;
    }
    hi = lo;
    // A line already past the cap can never be sent.
    if (!done && tail.size() + 2 > maxBytes) {
      out.Capped = true;
      done = true;
    }
  }
  if (!done) emit(tail);
  ::close(fd);
  return out;
}

}  // namespace wclog
