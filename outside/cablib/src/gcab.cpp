#include "cablib/gcab.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <libgcab.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "korv/lazylib.h"

namespace korv::cab {

namespace {

// libgcab (and GIO, GObject and GLib with it) is opened when a cabinet is
// first written or read (korv/lazylib.h): the line daemon and the agent that
// link this layer stay resident and seldom touch a cabinet. Each entry is a
// pointer under the library's own name, which the calls below find before
// the header's declaration; Usable() fills them and is asked first by every
// road in (Writer::Write, Reader::Load).
decltype(&::g_bytes_new) g_bytes_new = nullptr;
decltype(&::g_bytes_unref) g_bytes_unref = nullptr;
decltype(&::g_date_time_get_day_of_month) g_date_time_get_day_of_month = nullptr;
decltype(&::g_date_time_get_hour) g_date_time_get_hour = nullptr;
decltype(&::g_date_time_get_minute) g_date_time_get_minute = nullptr;
decltype(&::g_date_time_get_month) g_date_time_get_month = nullptr;
decltype(&::g_date_time_get_second) g_date_time_get_second = nullptr;
decltype(&::g_date_time_get_year) g_date_time_get_year = nullptr;
decltype(&::g_date_time_new_local) g_date_time_new_local = nullptr;
decltype(&::g_date_time_unref) g_date_time_unref = nullptr;
decltype(&::g_dir_make_tmp) g_dir_make_tmp = nullptr;
decltype(&::g_error_free) g_error_free = nullptr;
decltype(&::g_file_create) g_file_create = nullptr;
decltype(&::g_file_new_for_path) g_file_new_for_path = nullptr;
decltype(&::g_file_read) g_file_read = nullptr;
decltype(&::g_free) g_free = nullptr;
decltype(&::g_object_unref) g_object_unref = nullptr;
decltype(&::g_output_stream_close) g_output_stream_close = nullptr;
decltype(&::g_seekable_tell) g_seekable_tell = nullptr;
decltype(&::g_slist_free) g_slist_free = nullptr;
decltype(&::gcab_cabinet_add_folder) gcab_cabinet_add_folder = nullptr;
decltype(&::gcab_cabinet_extract_simple) gcab_cabinet_extract_simple = nullptr;
decltype(&::gcab_cabinet_get_folders) gcab_cabinet_get_folders = nullptr;
decltype(&::gcab_cabinet_load) gcab_cabinet_load = nullptr;
decltype(&::gcab_cabinet_new) gcab_cabinet_new = nullptr;
decltype(&::gcab_cabinet_write_simple) gcab_cabinet_write_simple = nullptr;
decltype(&::gcab_file_get_attributes) gcab_file_get_attributes = nullptr;
decltype(&::gcab_file_get_date_time) gcab_file_get_date_time = nullptr;
decltype(&::gcab_file_get_name) gcab_file_get_name = nullptr;
decltype(&::gcab_file_get_size) gcab_file_get_size = nullptr;
decltype(&::gcab_file_new_with_bytes) gcab_file_new_with_bytes = nullptr;
decltype(&::gcab_file_new_with_file) gcab_file_new_with_file = nullptr;
decltype(&::gcab_file_set_attributes) gcab_file_set_attributes = nullptr;
decltype(&::gcab_file_set_date_time) gcab_file_set_date_time = nullptr;
decltype(&::gcab_file_set_extract_name) gcab_file_set_extract_name = nullptr;
decltype(&::gcab_folder_add_file) gcab_folder_add_file = nullptr;
decltype(&::gcab_folder_get_files) gcab_folder_get_files = nullptr;
decltype(&::gcab_folder_new) gcab_folder_new = nullptr;

bool Usable(std::string* error) {
  static const bool bound = [] {
    std::string why;
    void* lib = korv::lazylib::Open(KORV_GCAB_SONAME, &why);
    if (!lib) return false;
    return korv::lazylib::Bind(lib, g_bytes_new, "g_bytes_new") &&
           korv::lazylib::Bind(lib, g_bytes_unref, "g_bytes_unref") &&
           korv::lazylib::Bind(lib, g_date_time_get_day_of_month, "g_date_time_get_day_of_month") &&
           korv::lazylib::Bind(lib, g_date_time_get_hour, "g_date_time_get_hour") &&
           korv::lazylib::Bind(lib, g_date_time_get_minute, "g_date_time_get_minute") &&
           korv::lazylib::Bind(lib, g_date_time_get_month, "g_date_time_get_month") &&
           korv::lazylib::Bind(lib, g_date_time_get_second, "g_date_time_get_second") &&
           korv::lazylib::Bind(lib, g_date_time_get_year, "g_date_time_get_year") &&
           korv::lazylib::Bind(lib, g_date_time_new_local, "g_date_time_new_local") &&
           korv::lazylib::Bind(lib, g_date_time_unref, "g_date_time_unref") &&
           korv::lazylib::Bind(lib, g_dir_make_tmp, "g_dir_make_tmp") &&
           korv::lazylib::Bind(lib, g_error_free, "g_error_free") &&
           korv::lazylib::Bind(lib, g_file_create, "g_file_create") &&
           korv::lazylib::Bind(lib, g_file_new_for_path, "g_file_new_for_path") &&
           korv::lazylib::Bind(lib, g_file_read, "g_file_read") &&
           korv::lazylib::Bind(lib, g_free, "g_free") &&
           korv::lazylib::Bind(lib, g_object_unref, "g_object_unref") &&
           korv::lazylib::Bind(lib, g_output_stream_close, "g_output_stream_close") &&
           korv::lazylib::Bind(lib, g_seekable_tell, "g_seekable_tell") &&
           korv::lazylib::Bind(lib, g_slist_free, "g_slist_free") &&
           korv::lazylib::Bind(lib, gcab_cabinet_add_folder, "gcab_cabinet_add_folder") &&
           korv::lazylib::Bind(lib, gcab_cabinet_extract_simple, "gcab_cabinet_extract_simple") &&
           korv::lazylib::Bind(lib, gcab_cabinet_get_folders, "gcab_cabinet_get_folders") &&
           korv::lazylib::Bind(lib, gcab_cabinet_load, "gcab_cabinet_load") &&
           korv::lazylib::Bind(lib, gcab_cabinet_new, "gcab_cabinet_new") &&
           korv::lazylib::Bind(lib, gcab_cabinet_write_simple, "gcab_cabinet_write_simple") &&
           korv::lazylib::Bind(lib, gcab_file_get_attributes, "gcab_file_get_attributes") &&
           korv::lazylib::Bind(lib, gcab_file_get_date_time, "gcab_file_get_date_time") &&
           korv::lazylib::Bind(lib, gcab_file_get_name, "gcab_file_get_name") &&
           korv::lazylib::Bind(lib, gcab_file_get_size, "gcab_file_get_size") &&
           korv::lazylib::Bind(lib, gcab_file_new_with_bytes, "gcab_file_new_with_bytes") &&
           korv::lazylib::Bind(lib, gcab_file_new_with_file, "gcab_file_new_with_file") &&
           korv::lazylib::Bind(lib, gcab_file_set_attributes, "gcab_file_set_attributes") &&
           korv::lazylib::Bind(lib, gcab_file_set_date_time, "gcab_file_set_date_time") &&
           korv::lazylib::Bind(lib, gcab_file_set_extract_name, "gcab_file_set_extract_name") &&
           korv::lazylib::Bind(lib, gcab_folder_add_file, "gcab_folder_add_file") &&
           korv::lazylib::Bind(lib, gcab_folder_get_files, "gcab_folder_get_files") &&
           korv::lazylib::Bind(lib, gcab_folder_new, "gcab_folder_new");
  }();
  if (!bound && error) *error = std::string("the cabinet library ") + KORV_GCAB_SONAME + " cannot be opened";
  return bound;
}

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

// At most max bytes of s, never cutting a UTF-8 character.
std::string CutAt(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

uint32_t Fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

std::string ShortStoredName(const std::string& whole, unsigned serial) {
  if (whole.size() <= kMaxStoredName && serial == 0) return whole;
  char tag[16];
  std::snprintf(tag, sizeof tag, "~%08X", Fnv1a(whole) + serial);
  const size_t slash = whole.find_last_of("\\/");
  const char sep = whole.find('\\') != std::string::npos ? '\\' : '/';
  std::string folder = slash == std::string::npos ? std::string() : whole.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? whole : whole.substr(slash + 1);
  // The file's own name keeps its extension and at most 120 bytes.
  const size_t dot = leaf.find_last_of('.');
  const std::string ext = dot != std::string::npos && dot > 0 && leaf.size() - dot <= 16 ? leaf.substr(dot) : "";
  const std::string stem = CutAt(leaf.substr(0, leaf.size() - ext.size()), 120 - ext.size());
  const size_t tagged = stem.size() + std::strlen(tag) + ext.size();
  if (folder.size() + tagged <= kMaxStoredName) return folder + stem + tag + ext;
  // The folder keeps the room left, cut at its end; the tag marks the cut.
  folder = CutAt(folder, kMaxStoredName - (stem.size() + ext.size()) - std::strlen(tag) - 1);
  return folder + tag + sep + stem + ext;
}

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
  if (!Usable(error)) return false;
  // The files are taken now, just before they are read: the sizes written
  // ahead of the data are those of this moment.
  GError* err = nullptr;
  GPtr<GCabCabinet> cab(gcab_cabinet_new());
  GPtr<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
  impl_->entries.clear();
  impl_->sources.clear();
  shortened_.clear();
  std::set<std::string> taken;
  for (const auto& p : impl_->pending) taken.insert(p.entry.name);
  for (auto& p : impl_->pending) {
    // A name the format cannot hold goes in shortened, never past its bound.
    std::string stored = p.entry.name;
    if (stored.size() > kMaxStoredName) {
      unsigned serial = 0;
      do stored = ShortStoredName(p.entry.name, serial++);
      while (taken.count(stored));
      taken.insert(stored);
      shortened_.emplace_back(stored, p.entry.name);
    }
    GPtr<GFile> gf(g_file_new_for_path(p.path.c_str()));
    GPtr<GCabFile> cf(gcab_file_new_with_file(stored.c_str(), gf.get()));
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
  if (!shortened_.empty()) {
    if (taken.count(kLongNames)) {
      SetError(error, std::string(kLongNames) + ": a file of that name is among those stored");
      return false;
    }
    std::string list;
    for (const auto& [shortName, whole] : shortened_) list += shortName + "\t" + whole + "\n";
    GBytes* bytes = g_bytes_new(list.data(), list.size());
    GPtr<GCabFile> names(gcab_file_new_with_bytes(kLongNames, bytes));
    g_bytes_unref(bytes);
    if (!gcab_folder_add_file(folder.get(), names.get(), FALSE, nullptr, &err)) {
      SetError(error, TakeError(err, "cannot add the list of long names"));
      return false;
    }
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
  if (!Usable(error)) return false;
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
  return TakeLongNames(error);
}

namespace {

gboolean OnlyLongNamesCb(GCabFile* file, gpointer) {
  const char* name = gcab_file_get_name(file);
  if (!name || std::strcmp(name, kLongNames) != 0) return FALSE;
  gcab_file_set_extract_name(file, kLongNames);
  return TRUE;
}

}  // namespace

// The whole names of the files stored shortened, from the list the writer
// added; the list itself is no file of the cabinet's for the callers.
bool Reader::TakeLongNames(std::string* error) {
  size_t at = entries_.size();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == kLongNames) at = i;
  if (at == entries_.size()) return true;
  // A list larger than the names of 65535 files is no list of this writer's.
  if (entries_[at].size > 65535u * 2 * (kMaxStoredName + 2)) {
    SetError(error, std::string(kLongNames) + ": too large");
    return false;
  }
  GError* err = nullptr;
  char* dir = g_dir_make_tmp("korvcab-XXXXXX", &err);
  if (!dir) {
    SetError(error, TakeError(err, "no temporary folder"));
    return false;
  }
  const std::string folder = dir;
  g_free(dir);
  const std::string path = folder + "/" + kLongNames;
  GPtr<GFile> out(g_file_new_for_path(folder.c_str()));
  bool ok = gcab_cabinet_extract_simple(impl_->cab.get(), out.get(), OnlyLongNamesCb, nullptr, nullptr, &err);
  std::string list;
  if (ok) {
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[8192];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) list.append(buf, n);
      std::fclose(f);
    } else {
      ok = false;
    }
  }
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
  if (!ok) {
    SetError(error, err ? TakeError(err, "") : std::string(kLongNames) + ": cannot be read");
    return false;
  }
  std::map<std::string, std::string> whole;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    if (line.empty()) continue;
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) {
      SetError(error, std::string(kLongNames) + ": a line without a short and a whole name");
      return false;
    }
    whole[line.substr(0, tab)] = line.substr(tab + 1);
  }
  std::vector<Entry> kept;
  std::map<GCabFile*, size_t> index;
  std::vector<GCabFile*> byEntry(entries_.size(), nullptr);
  for (const auto& [f, i] : impl_->index) byEntry[i] = f;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i == at) continue;
    Entry e = entries_[i];
    if (auto w = whole.find(e.name); w != whole.end()) e.name = w->second;
    index[byEntry[i]] = kept.size();
    kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
  impl_->index = std::move(index);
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
