#include "regreadlib.h"

#include "korv/sysroot.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"

namespace {
constexpr int kOk = 0, kBufNotEnough = 1002, kNotFound = 1005, kNullArgs = 9001;

int CopyOut(const std::string& text, char* buf, int size) {
  if (!buf || size <= 0) return kNullArgs;
  if (text.size() + 1 > static_cast<size_t>(size)) {
    buf[0] = '\0';
    return kBufNotEnough;
  }
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return kOk;
}
}  // namespace

extern "C" int KORGetInstallPath(char* buf, int size) {
  if (!buf) return kNullArgs;
  std::string path = korv::reg::InstallPath();
  if (path.empty()) {
    if (size > 0) buf[0] = '\0';
    return kNotFound;
  }
  return CopyOut(path, buf, size);
}

extern "C" int KORGetInstallFilePath(const char* folder, const char* file, char* buf, int size) {
  if (!buf) return kNullArgs;
  std::string path = korv::reg::InstallPath();
  if (path.empty()) {
    if (size > 0) buf[0] = '\0';
    return kNotFound;
  }
  if (folder && *folder) path = korv::path::Join(path, korv::path::MapWindowsPath(folder));
  if (file && *file) path = korv::path::Join(path, file);
  return CopyOut(path, buf, size);
}

extern "C" int32_t KORRegGetDword(const char* key, const char* valueName, int32_t def,
                                  uintptr_t root) {
  if (!valueName) return def;
  std::string path = root == REGREAD_HKEY_CURRENT_USER
                         ? std::string("HKEY_CURRENT_USER\\SOFTWARE\\Vantora soft\\Korvane\\Korvane")
                         : std::string(korv::reg::kProductRoot);
  if (key && *key) path += std::string("\\") + key;
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(path, k) != korv::reg::Status::Ok) return def;
  uint32_t v = 0;
  if (k->GetDword(valueName, v) != korv::reg::Status::Ok) return def;
  return static_cast<int32_t>(v);
}

// ---- registry mirror ---------------------------------------------------------


namespace {

constexpr const char* kServiceIniRelative = "service/Korvsreg.ini";

std::string ServiceIniPath() {
  std::string install = korv::reg::InstallPath();
  if (install.empty()) return {};
  return korv::path::Join(install, kServiceIniRelative);
}

std::string ValueText(const korv::reg::Value& v) {
  const auto& d = v.data;
  switch (v.type) {
    case korv::reg::Type::Sz:
    case korv::reg::Type::ExpandSz: {
      std::string s(d.begin(), d.end());
      auto z = s.find('\0');
      if (z != std::string::npos) s.resize(z);
      return s;
    }
    case korv::reg::Type::Dword: {
      uint32_t u = 0;
      for (size_t i = 0; i < 4 && i < d.size(); ++i) u |= static_cast<uint32_t>(d[i]) << (8 * i);
      return std::to_string(static_cast<int32_t>(u));
    }
    case korv::reg::Type::Qword: {
      uint64_t u = 0;
      for (size_t i = 0; i < 8 && i < d.size(); ++i) u |= static_cast<uint64_t>(d[i]) << (8 * i);
      return std::to_string(static_cast<int64_t>(u));
    }
    case korv::reg::Type::MultiSz: {
      std::string out, cur;
      bool first = true;
      for (uint8_t c : d) {
        if (c != 0) {
          cur.push_back(static_cast<char>(c));
          continue;
        }
        if (cur.empty()) break;  // the closing empty string
        if (!first) out.push_back(',');
        out += cur;
        cur.clear();
        first = false;
      }
      if (!cur.empty()) {
        if (!first) out.push_back(',');
        out += cur;
      }
      return out;
    }
    default: {
      static const char* hex = "0123456789ABCDEF";
      std::string s;
      for (uint8_t c : d) {
        s.push_back(hex[c >> 4]);
        s.push_back(hex[c & 15]);
      }
      return s;
    }
  }
}

// Keeps one value on one line and keeps its blanks and quotes through the
// profile reader, which trims blanks and drops one pair of quotes.
std::string IniValue(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  bool needQuotes = !s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' ||
                                   s.back() == '\t' || s.front() == '"' || s.front() == '\'');
  return needQuotes ? "\"" + s + "\"" : s;
}

bool UsableName(const std::string& name) {
  if (name.empty() || name.front() == '[' || name.front() == ';') return false;
  for (char c : name)
    if (c == '=' || c == '\r' || c == '\n') return false;
  return true;
}

void MirrorKey(const korv::reg::Key& key, const std::string& section, std::string& out) {
  out += "[" + section + "]\r\n";
  for (const std::string& name : key.ValueNames()) {
    if (!UsableName(name)) continue;
    korv::reg::Value v;
    if (key.Query(name, v) != korv::reg::Status::Ok) continue;
    out += name + "=" + IniValue(ValueText(v)) + "\r\n";
  }
  for (const std::string& sub : key.SubKeys()) {
    std::unique_ptr<korv::reg::Key> child;
    if (korv::reg::Key::Open(key.Path() + "\\" + sub, child) != korv::reg::Status::Ok || !child)
      continue;
    MirrorKey(*child, section + "\\" + sub, out);
  }
}

bool WriteWhole(const std::string& file, const std::string& bytes) {
  std::string templ = file + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return false;
  std::string tmp(buf.data());
  ::fchmod(fd, 0660);
  // The service account's group, as every other file of the installation.
  if (const long gid = korv::KorvaneGid(); gid >= 0 && ::geteuid() == 0)
    (void)!::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = e;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  return true;
}

}  // namespace

extern "C" int KORWriteServiceIniFile(void) {
  std::string file = ServiceIniPath();
  if (file.empty()) {
    errno = ENOENT;
    return 0;
  }
  std::unique_ptr<korv::reg::Key> root;
  if (korv::reg::Key::Open(korv::reg::kProductRoot, root) != korv::reg::Status::Ok || !root) {
    errno = ENOENT;
    return 0;
  }
  std::string text;
  MirrorKey(*root, "ROOT", text);
  // An installation data file: CP932 while it holds every value exactly.
  return WriteWhole(file, korv::codec::StoredText(text)) ? 1 : 0;
}

extern "C" int KORGetServiceIniPathName(char* buf, int size) {
  if (!buf || size <= 0) {
    errno = EINVAL;
    return 0;
  }
  std::string file = ServiceIniPath();
  if (file.empty()) {
    buf[0] = '\0';
    errno = ENOENT;
    return 0;
  }
  if (file.size() + 1 > static_cast<size_t>(size)) {
    buf[0] = '\0';
    errno = ERANGE;
    return 0;
  }
  std::memcpy(buf, file.c_str(), file.size() + 1);
  return 1;
}
