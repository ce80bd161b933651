#include "devcommon/dump.h"

#include <cstdio>
#include <cstring>

#include "korv/codec.h"

namespace korv::dev {

namespace {

bool Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool Trail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// The character column of one 16-byte line: two halves of 8.
std::string CharColumn(const unsigned char* p, size_t n, size_t lineStart, size_t total, bool dbcs,
                       size_t* skipNext) {
  std::string out;
  size_t i = *skipNext;
  for (size_t k = 0; k < *skipNext && k < 16; ++k) {
    if (k == 8) out += ' ';
    out += ' ';
  }
  *skipNext = 0;
  for (; i < 16; ++i) {
    if (i == 8) out += ' ';
    if (i >= n) {
      out += ' ';
      continue;
    }
    unsigned char c = p[i];
    if (dbcs && Lead(c) && lineStart + i + 1 < total && Trail(p[i + 1])) {
      char two[2] = {static_cast<char>(c), static_cast<char>(p[i + 1])};
      out += korv::codec::TextFromCp932(std::string_view(two, 2));
      if (i == 15) {
        *skipNext = 1;
      } else {
        ++i;
        if (i == 8) out += ' ';
      }
      continue;
    }
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  }
  return out;
}

}  // namespace

std::vector<std::string> DumpLines(int pid, const std::string& title, const void* data, size_t length, bool dbcs) {
  std::vector<std::string> lines;
  char head[160];
  std::snprintf(head, sizeof head, "[%d] ----- [%s] Addr=%08x Len=%d -----", pid, title.c_str(),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), static_cast<int>(length));
  lines.push_back(head);
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t skip = 0;
  long sameFrom = -1;
  size_t sameTo = 0;
  auto flushSame = [&]() {
    if (sameFrom < 0) return;
    char l[96];
    std::snprintf(l, sizeof l, "[%d]       same as above %08x - %08x", pid, static_cast<unsigned>(sameFrom),
                  static_cast<unsigned>(sameTo));
    lines.push_back(l);
    sameFrom = -1;
  };
  for (size_t off = 0; off < length; off += 16) {
    size_t n = length - off < 16 ? length - off : 16;
    if (off >= 16 && n == 16 && std::memcmp(bytes + off, bytes + off - 16, 16) == 0 && off + 16 < length) {
      if (sameFrom < 0) sameFrom = static_cast<long>(off);
      sameTo = off + 15;
      continue;
    }
    flushSame();
    char l[200];
    int w = std::snprintf(l, sizeof l, "[%d] %08x  ", pid, static_cast<unsigned>(off));
    std::string line(l, static_cast<size_t>(w));
    for (size_t g = 0; g < 4; ++g) {
      for (size_t b = 0; b < 4; ++b) {
        size_t i = g * 4 + b;
        if (i < n) {
          char hx[3];
          std::snprintf(hx, sizeof hx, "%02x", bytes[off + i]);
          line += hx;
        } else {
          line += "  ";
        }
      }
      line += ' ';
    }
    line += " [ " + CharColumn(bytes + off, n, off, length, dbcs, &skip) + " ]";
    lines.push_back(line);
  }
  flushSame();
  return lines;
}

}  // namespace korv::dev
