#include "korv/filemode.h"
#include "base64lib.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 76;
struct FileCloser {
  void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
}  // namespace

extern "C" int FileEncodeBase64(const char* source, const char* destination) {
  if (!source || !destination) {
    errno = EINVAL;
    return 0;
  }
  File in(std::fopen(source, "rb"));
  if (!in) return 0;
  File out(korv::files::OpenStream(destination, korv::files::Kind::File, "wb"));
  if (!out) return 0;
  unsigned char block[57 * 64];  // whole lines of input per read
  char line[kLineChars + 2];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in.get())) > 0) {
    for (size_t off = 0; off < n; off += 57) {
      size_t len = n - off < 57 ? n - off : 57;
      size_t o = 0;
      for (size_t i = 0; i < len; i += 3) {
        unsigned v = block[off + i] << 16;
        if (i + 1 < len) v |= block[off + i + 1] << 8;
        if (i + 2 < len) v |= block[off + i + 2];
        line[o++] = kAlphabet[(v >> 18) & 63];
        line[o++] = kAlphabet[(v >> 12) & 63];
        line[o++] = i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
        line[o++] = i + 2 < len ? kAlphabet[v & 63] : '=';
      }
      line[o++] = '\n';
      if (std::fwrite(line, 1, o, out.get()) != o) return 0;
    }
    if (n < sizeof block) break;
  }
  if (std::ferror(in.get())) return 0;
  FILE* f = out.release();
  if (std::fclose(f) != 0) return 0;
  return 1;
}
