#include "cablib/gcab.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <libgcab.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace korv::cab {

namespace {

template <typename T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

std::string TakeError(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

void SetError(std::string* out, std::string text) {
  if (out) *out = std::move(text);
}

}  // namespace

struct Writer::Impl {
  struct Pending {
    std::string path;
    Entry entry;
  };
  std::vector<Pending> pending;
  std::map<GCabFile*, Entry> entries;
  std::vector<std::pair<std::string, uint32_t>> sources;  // path, size taken
  const std::function<void(const Entry&, uint64_t)>* onFile = nullptr;
  GOutputStream* stream = nullptr;
};

Writer::Writer() : impl_(std::make_unique<Impl>()) {}
Writer::~Writer() = default;

bool Writer::Add(const std::string& path, const std::string& storedName, const std::tm* local,
                 uint32_t attributes, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, path + ": " + std::strerror(errno));
    return false;
  }
  struct stat st{};
  const bool sized = ::fstat(fd, &st) == 0;
  ::close(fd);
  // Sizes are 32-bit in the format: a larger file cannot be carried.
  if (!sized || static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
    SetError(error, path + ": too large for a cabinet");
    return false;
  }
  Impl::Pending p;
  p.path = path;
  p.entry.name = storedName;
  p.entry.size = static_cast<uint32_t>(st.st_size);
  p.entry.attributes = attributes;
  if (local) {
    p.entry.local = *local;
    p.entry.hasTime = true;
  }
  impl_->pending.push_back(std::move(p));
  ++count_;
  input_ += static_cast<uint64_t>(st.st_size);
  return true;
}

namespace {

gboolean WriteFileCb(GCabFile* file, gpointer data) {
  auto* impl = static_cast<Writer::Impl*>(data);
  if (impl->onFile && *impl->onFile) {
    auto it = impl->entries.find(file);
    if (it != impl->entries.end()) {
      const goffset pos = g_seekable_tell(G_SEEKABLE(impl->stream));
      (*impl->onFile)(it->second, pos > 0 ? static_cast<uint64_t>(pos) : 0);
    }
  }
  return TRUE;
}

}  // namespace

namespace {

// The format stores each size before the data: a file that changed since it
// was added would shift every later file, so such a cabinet is refused.
bool SizesUnchanged(const std::vector<std::pair<std::string, uint32_t>>& sources, std::string* error) {
  for (const auto& [p, size] : sources) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != size) {
      SetError(error, p + ": changed while the cabinet was built");
      return false;
    }
  }
  return true;
}

}  // namespace

bool Writer::Write(const std::string& path, const std::function<void(const Entry&, uint64_t)>& onFile,
                   std::string* error) {
  // The files are taken now, just before they are read: the sizes written
  // ahead of the data are those of this moment.
  GError* err = nullptr;
  GPtr<GCabCabinet> cab(gcab_cabinet_new());
  GPtr<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
  impl_->entries.clear();
  impl_->sources.clear();
  for (auto& p : impl_->pending) {
    GPtr<GFile> gf(g_file_new_for_path(p.path.c_str()));
    GPtr<GCabFile> cf(gcab_file_new_with_file(p.entry.name.c_str(), gf.get()));
    if (!gcab_folder_add_file(folder.get(), cf.get(), FALSE, nullptr, &err)) {
      SetError(error, TakeError(err, "cannot add file"));
      return false;
    }
    gcab_file_set_attributes(cf.get(), p.entry.attributes);
    if (p.entry.hasTime) {
      const std::tm& t = p.entry.local;
      if (GDateTime* dt = g_date_time_new_local(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)) {
        gcab_file_set_date_time(cf.get(), dt);
        g_date_time_unref(dt);
      }
    }
    Entry e = p.entry;
    e.size = gcab_file_get_size(cf.get());
    impl_->entries[cf.get()] = e;
    impl_->sources.emplace_back(p.path, e.size);
  }
  if (!impl_->pending.empty() && !gcab_cabinet_add_folder(cab.get(), folder.get(), &err)) {
    SetError(error, TakeError(err, "cannot add folder"));
    return false;
  }
  GPtr<GFile> out(g_file_new_for_path(path.c_str()));
  // A new file only (never through a link planted at its name), private.
  GPtr<GFileOutputStream> stream(g_file_create(out.get(), G_FILE_CREATE_PRIVATE, nullptr, &err));
  if (!stream) {
    SetError(error, TakeError(err, "cannot create cabinet"));
    return false;
  }
  impl_->onFile = &onFile;
  impl_->stream = G_OUTPUT_STREAM(stream.get());
  bool ok = gcab_cabinet_write_simple(cab.get(), G_OUTPUT_STREAM(stream.get()), WriteFileCb,
                                      impl_.get(), nullptr, &err);
  impl_->onFile = nullptr;
  impl_->stream = nullptr;
  if (!ok) {
    SetError(error, TakeError(err, "cannot write cabinet"));
    g_output_stream_close(G_OUTPUT_STREAM(stream.get()), nullptr, nullptr);
    return false;
  }
  if (!g_output_stream_close(G_OUTPUT_STREAM(stream.get()), nullptr, &err)) {
    SetError(error, TakeError(err, "cannot close cabinet"));
    return false;
  }
  if (!SizesUnchanged(impl_->sources, error)) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

bool ReadInfo(const std::string& path, Info* info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[36];
  const ssize_t n = ::pread(fd, h, sizeof h, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof h) || std::memcmp(h, "MSCF", 4) != 0) return false;
  auto u16 = [&](int o) { return static_cast<uint16_t>(h[o] | (h[o + 1] << 8)); };
  auto u32 = [&](int o) { return static_cast<uint32_t>(u16(o) | (static_cast<uint32_t>(u16(o + 2)) << 16)); };
  if (h[25] != 1) return false;
  if (info) {
    info->length = u32(8);
    info->folders = u16(26);
    info->files = u16(28);
    const uint16_t flags = u16(30);
    info->setId = u16(32);
    info->index = u16(34);
    info->hasPrev = flags & 1;
    info->hasNext = flags & 2;
    info->reserve = flags & 4;
  }
  return true;
}

bool SetSetId(const std::string& path, uint16_t setId) {
  // The header carries no checksum: the set ID can be written in place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const unsigned char b[2] = {static_cast<unsigned char>(setId & 0xFF), static_cast<unsigned char>(setId >> 8)};
  const bool ok = ::pwrite(fd, b, 2, 32) == 2;
  return ::close(fd) == 0 && ok;
}

struct Reader::Impl {
  GPtr<GCabCabinet> cab;
  std::map<GCabFile*, size_t> index;
  const std::function<std::string(const Entry&, size_t)>* nameFor = nullptr;
  const std::vector<Entry>* entries = nullptr;
};

Reader::Reader() : impl_(std::make_unique<Impl>()) {}
Reader::~Reader() = default;

bool Reader::Load(const std::string& path, std::string* error) {
  GError* err = nullptr;
  GPtr<GFile> in(g_file_new_for_path(path.c_str()));
  GPtr<GFileInputStream> stream(g_file_read(in.get(), nullptr, &err));
  if (!stream) {
    SetError(error, TakeError(err, "cannot open cabinet"));
    return false;
  }
  impl_->cab.reset(gcab_cabinet_new());
  if (!gcab_cabinet_load(impl_->cab.get(), G_INPUT_STREAM(stream.get()), nullptr, &err)) {
    SetError(error, TakeError(err, "not a cabinet"));
    return false;
  }
  entries_.clear();
  impl_->index.clear();
  GPtrArray* folders = gcab_cabinet_get_folders(impl_->cab.get());
  for (guint i = 0; folders && i < folders->len; ++i) {
    auto* folder = static_cast<GCabFolder*>(g_ptr_array_index(folders, i));
    GSList* files = gcab_folder_get_files(folder);
    for (GSList* l = files; l; l = l->next) {
      auto* f = static_cast<GCabFile*>(l->data);
      Entry e;
      e.name = gcab_file_get_name(f) ? gcab_file_get_name(f) : "";
      e.size = gcab_file_get_size(f);
      e.attributes = gcab_file_get_attributes(f);
      if (GDateTime* dt = gcab_file_get_date_time(f)) {
        // The fields as stored (DOS time is local time without a zone).
        e.local.tm_year = g_date_time_get_year(dt) - 1900;
        e.local.tm_mon = g_date_time_get_month(dt) - 1;
        e.local.tm_mday = g_date_time_get_day_of_month(dt);
        e.local.tm_hour = g_date_time_get_hour(dt);
        e.local.tm_min = g_date_time_get_minute(dt);
        e.local.tm_sec = g_date_time_get_second(dt);
        e.local.tm_isdst = -1;
        e.hasTime = true;
        g_date_time_unref(dt);
      }
      impl_->index[f] = entries_.size();
      entries_.push_back(e);
    }
    g_slist_free(files);
  }
  return true;
}

namespace {

gboolean ExtractFileCb(GCabFile* file, gpointer data) {
  auto* impl = static_cast<Reader::Impl*>(data);
  auto it = impl->index.find(file);
  if (it == impl->index.end()) return FALSE;
  const std::string name = (*impl->nameFor)((*impl->entries)[it->second], it->second);
  if (name.empty()) return FALSE;
  gcab_file_set_extract_name(file, name.c_str());
  return TRUE;
}

}  // namespace

bool Reader::Extract(const std::string& dir, const std::function<std::string(const Entry&, size_t)>& nameFor,
                     std::string* error) {
  if (!impl_->cab) {
    SetError(error, "no cabinet loaded");
    return false;
  }
  impl_->nameFor = &nameFor;
  impl_->entries = &entries_;
  GError* err = nullptr;
  GPtr<GFile> out(g_file_new_for_path(dir.c_str()));
  const bool ok = gcab_cabinet_extract_simple(impl_->cab.get(), out.get(), ExtractFileCb, impl_.get(), nullptr, &err);
  impl_->nameFor = nullptr;
  if (!ok) {
    SetError(error, TakeError(err, "cannot extract"));
    return false;
  }
  return true;
}

}  // namespace korv::cab
