#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "kobjlib.h"
#include "korv/registry.h"
#include "powerhelpers/powerhelpers.h"

namespace korv::power {

namespace {
std::mutex g_mu;
KorvLogHandle g_debug = nullptr;
KorvLogHandle g_public = nullptr;
}  // namespace

char* ReadWholeFile(const char* path, int* code, size_t* size) {
  int dummy = 0;
  if (!code) code = &dummy;
  *code = 0;
  if (!path) {
    *code = 9001;
    return nullptr;
  }
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *code = errno == ENOENT ? 1005 : 1009;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *code = 1009;
    return nullptr;
  }
  size_t cap = static_cast<size_t>(st.st_size) + 1, len = 0;
  char* buf = static_cast<char*>(std::malloc(cap + 1));
  if (!buf) {
    ::close(fd);
    *code = 1001;
    return nullptr;
  }
  for (;;) {
    if (len == cap) {
      char* nb = static_cast<char*>(std::realloc(buf, cap * 2 + 1));
      if (!nb) {
        std::free(buf);
        ::close(fd);
        *code = 1001;
        return nullptr;
      }
      buf = nb;
      cap *= 2;
    }
    ssize_t n = ::read(fd, buf + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::free(buf);
      ::close(fd);
      *code = 1009;
      return nullptr;
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  buf[len] = '\0';
  if (size) *size = len;
  return buf;
}

std::string LastErrorText(int code) {
  const char* text = code ? std::strerror(code) : nullptr;
  std::string t = text && *text ? text : "[N/A]";
  if (t.size() > 1024) t.resize(1024);
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
  return "  (LE:" + std::to_string(code) + "=" + t + ")";
}

void LogLastErrorText(int code) { PutDebugLine(DebugLogHandle(), LastErrorText(code)); }

int ReadRegString(const korv::reg::Key* key, const char* name, const char* def, char* buf, size_t size) {
  if (!key || !name) return 9001;
  auto copyDefault = [&]() -> int {
    if (!def) return 1003;
    if (std::strlen(def) > size) return 1002;
    std::memcpy(buf, def, std::strlen(def) + 1);
    return 0;
  };
  korv::reg::Value v;
  auto s = key->Query(name, v);
  if (s == korv::reg::Status::NotFound) return copyDefault();
  if (s != korv::reg::Status::Ok) return 9000;
  if (v.type != korv::reg::Type::Sz && v.type != korv::reg::Type::ExpandSz) return copyDefault();
  std::string text(v.data.begin(), v.data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (text.size() > size) return 1002;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return 0;
}

void SetLogHandles(KorvLogHandle debug, KorvLogHandle pub) {
  std::lock_guard lk(g_mu);
  g_debug = debug;
  g_public = pub;
}

KorvLogHandle DebugLogHandle() {
  std::lock_guard lk(g_mu);
  return g_debug;
}

KorvLogHandle PublicLogHandle() {
  std::lock_guard lk(g_mu);
  return g_public;
}

void PutDebugLine(KorvLogHandle log, const std::string& text) {
  if (!log) return;
  kobj::UniqueHandle m(KorvXPCreateMutex(nullptr, 0, "KorvanePowerlibDebugLogMutex"));
  if (!m) return;
  uint32_t w = KorvWaitForSingleObject(m.get(), 10000);
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) return;
  LogPut_For_Korcalme(log, text.c_str(), 1);
  KorvReleaseMutex(m.get());
}

std::string JoinCString(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (size_t n = 0; n < items.size(); ++n) {
    if (n) out += sep;
    const std::string& it = items[n];
    bool quote = it.find(sep) != std::string::npos || it.find(' ') != std::string::npos ||
                 it.find('"') != std::string::npos;
    if (!quote) {
      out += it;
      continue;
    }
    out += '"';
    for (char c : it) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace korv::power
