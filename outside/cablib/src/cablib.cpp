#include "cablib.h"

#include <libgcab.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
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
