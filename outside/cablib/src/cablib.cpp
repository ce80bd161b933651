#include "cablib.h"

#include "cablib/gcab.h"
#include "korv/filemode.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" int CAB_Compress(const char* cabinet, const char* cabinet2, const char* listFile, int flags) {
  (void)cabinet2;
  if (!cabinet || !listFile || flags != 0) {
    errno = EINVAL;
    return 0;
  }
  std::ifstream list(listFile, std::ios::binary);
  if (!list) return 0;
  std::vector<std::string> files;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) files.push_back(line);
  }
  if (files.empty()) {
    errno = ENOENT;
    return 0;
  }
  korv::cab::Writer writer;
  for (const auto& f : files) {
    if (::access(f.c_str(), R_OK) != 0) return 0;
    const size_t slash = f.find_last_of('/');
    const std::string name = slash == std::string::npos ? f : f.substr(slash + 1);
    if (!writer.Add(f, name, nullptr, 0x20, nullptr)) {
      errno = EIO;
      return 0;
    }
  }
  // Written beside the target and renamed: never a half-written cabinet.
  std::string tmp = std::string(cabinet) + ".XXXXXX";
  std::vector<char> buf(tmp.begin(), tmp.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) return 0;
  ::close(fd);
  ::unlink(buf.data());
  if (!writer.Write(buf.data(), {}, nullptr) || ::rename(buf.data(), cabinet) != 0) {
    ::unlink(buf.data());
    errno = EIO;
    return 0;
  }
  return 1;
}

namespace {

std::string PlainEntryName(const char* raw) {
  std::string name = raw ? raw : "";
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out.push_back(c);
  }
  if (out.empty() || out == "." || out == "..") out = "file";
  return out;
}

struct ExpandState {
  std::set<std::string> used;
  std::vector<std::string> names;
};

std::string NameEntry(const std::string& raw, ExpandState& stRef) {
  auto* st = &stRef;
  const std::string base = PlainEntryName(raw.c_str());
  std::string name = base;
  for (int n = 2; st->used.count(name); ++n) {
    const size_t dot = base.find_last_of('.');
    name = dot == std::string::npos || dot == 0
               ? base + "(" + std::to_string(n) + ")"
               : base.substr(0, dot) + "(" + std::to_string(n) + ")" + base.substr(dot);
  }
  st->used.insert(name);
  st->names.push_back(name);
  return name;
}

}  // namespace

extern "C" int CAB_Expand(const char* cabinet, const char* folder) {
  namespace fs = std::filesystem;
  if (!cabinet || !folder) {
    errno = EINVAL;
    return 0;
  }
  korv::cab::Reader reader;
  if (::access(cabinet, R_OK) != 0) {
    errno = ENOENT;
    return 0;
  }
  if (!reader.Load(cabinet, nullptr)) {
    errno = EINVAL;
    return 0;
  }
  std::string stem = fs::path(cabinet).stem().string();
  if (stem.empty()) stem = "cabinet";
  std::string tmpl = (fs::path(folder) / (stem + "_CABXXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return 0;
  const std::string dir = buf.data();
  (void)korv::files::AdoptFolder(dir);
  ExpandState st;
  const bool ok = reader.Extract(dir, [&st](const korv::cab::Entry& e, size_t) { return NameEntry(e.name, st); }, nullptr);
  std::error_code ec;
  if (!ok) {
    fs::remove_all(dir, ec);
    errno = EIO;
    return 0;
  }
  std::string list;
  for (const auto& n : st.names) list += dir + "/" + n + "\r\n";
  const std::string listPath = (fs::path(folder) / (stem + "_LIST.lst")).string();
  std::FILE* f = korv::files::OpenStream(listPath, korv::files::Kind::File, "wb");
  if (!f || std::fwrite(list.data(), 1, list.size(), f) != list.size() || std::fclose(f) != 0) {
    const int e = errno;
    fs::remove_all(dir, ec);
    errno = e ? e : EIO;
    return 0;
  }
  return 1;
}
