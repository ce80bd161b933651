#include "cablib.h"

#include <libgcab.h>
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

namespace {

template <typename T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

}  // namespace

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
  GPtr<GCabCabinet> cab(gcab_cabinet_new());
  GPtr<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
  for (const auto& f : files) {
    if (::access(f.c_str(), R_OK) != 0) return 0;
    GPtr<GFile> gf(g_file_new_for_path(f.c_str()));
    const size_t slash = f.find_last_of('/');
    const std::string name = slash == std::string::npos ? f : f.substr(slash + 1);
    GPtr<GCabFile> cf(gcab_file_new_with_file(name.c_str(), gf.get()));
    GError* err = nullptr;
    if (!gcab_folder_add_file(folder.get(), cf.get(), FALSE, nullptr, &err)) {
      if (err) g_error_free(err);
      errno = EIO;
      return 0;
    }
  }
  GError* err = nullptr;
  if (!gcab_cabinet_add_folder(cab.get(), folder.get(), &err)) {
    if (err) g_error_free(err);
    errno = EIO;
    return 0;
  }
  GPtr<GFile> out(g_file_new_for_path(cabinet));
  GPtr<GFileOutputStream> stream(g_file_replace(out.get(), nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &err));
  if (!stream) {
    if (err) g_error_free(err);
    errno = EIO;
    return 0;
  }
  const bool ok = gcab_cabinet_write_simple(cab.get(), G_OUTPUT_STREAM(stream.get()), nullptr, nullptr, nullptr, &err) &&
                  g_output_stream_close(G_OUTPUT_STREAM(stream.get()), nullptr, nullptr);
  if (err) g_error_free(err);
  if (!ok) {
    std::remove(cabinet);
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

gboolean NameEntry(GCabFile* file, gpointer data) {
  auto* st = static_cast<ExpandState*>(data);
  const std::string base = PlainEntryName(gcab_file_get_name(file));
  std::string name = base;
  for (int n = 2; st->used.count(name); ++n) {
    const size_t dot = base.find_last_of('.');
    name = dot == std::string::npos || dot == 0
               ? base + "(" + std::to_string(n) + ")"
               : base.substr(0, dot) + "(" + std::to_string(n) + ")" + base.substr(dot);
  }
  st->used.insert(name);
  st->names.push_back(name);
  gcab_file_set_extract_name(file, name.c_str());
  return TRUE;
}

}  // namespace

extern "C" int CAB_Expand(const char* cabinet, const char* folder) {
  namespace fs = std::filesystem;
  if (!cabinet || !folder) {
    errno = EINVAL;
    return 0;
  }
  GError* err = nullptr;
  GPtr<GFile> in(g_file_new_for_path(cabinet));
  GPtr<GFileInputStream> stream(g_file_read(in.get(), nullptr, &err));
  if (!stream) {
    if (err) g_error_free(err);
    errno = ENOENT;
    return 0;
  }
  GPtr<GCabCabinet> cab(gcab_cabinet_new());
  if (!gcab_cabinet_load(cab.get(), G_INPUT_STREAM(stream.get()), nullptr, &err)) {
    if (err) g_error_free(err);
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
  ::chmod(dir.c_str(), 0770);
  ExpandState st;
  GPtr<GFile> out(g_file_new_for_path(dir.c_str()));
  const bool ok = gcab_cabinet_extract_simple(cab.get(), out.get(), NameEntry, &st, nullptr, &err);
  if (err) g_error_free(err);
  std::error_code ec;
  if (!ok) {
    fs::remove_all(dir, ec);
    errno = EIO;
    return 0;
  }
  std::string list;
  for (const auto& n : st.names) list += dir + "/" + n + "\r\n";
  const std::string listPath = (fs::path(folder) / (stem + "_LIST.lst")).string();
  std::FILE* f = std::fopen(listPath.c_str(), "wb");
  if (!f || std::fwrite(list.data(), 1, list.size(), f) != list.size() || std::fclose(f) != 0) {
    const int e = errno;
    fs::remove_all(dir, ec);
    errno = e ? e : EIO;
    return 0;
  }
  return 1;
}
