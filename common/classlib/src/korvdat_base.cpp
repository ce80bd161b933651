// Base objects: strings holder, named mutexes, edit locks, text and file helpers.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "kobjlib.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korvdat.h"


namespace fs = std::filesystem;

std::string KorvKeyOpenErrorText(std::string_view keyPath) {
  return "レジストリキー" + std::string(keyPath) + "が開けません";
}

const std::string& TKorvStrings::Get(int index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return Strings[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------

TKorvMutex::TKorvMutex(std::string_view name) {
  try {
    handle_ = korv::NamedMutex::Create(name, false);
  } catch (const std::exception&) {
    handle_.reset();
  }
  if (!handle_) throw TKorvException("MutexError");
}

TKorvMutex::~TKorvMutex() {
  while (count_ > 0) Unlock();
}

void TKorvMutex::Lock() {
  korv::WaitResult r = handle_->Lock(korv::kInfinite);
  if (r != korv::WaitResult::Signaled && r != korv::WaitResult::Abandoned)
    throw TKorvException("MutexError");
  ++count_;
}

void TKorvMutex::Unlock() {
  if (count_ <= 0) return;
  handle_->Unlock();
  --count_;
}

const std::string& TKorvMutex::Name() const { return handle_->Name(); }

TKorvMutexForAll::TKorvMutexForAll(std::string_view name) {
  // Create, and when it exists already, open it with synchronise access.
  std::string n(name);
  handle_ = KorvXPCreateMutex(nullptr, 0, n.c_str());
  if (!handle_ && KorvGetLastError() == KORV_ERROR_ALREADY_EXISTS)
    handle_ = KorvXPOpenMutex(KORV_SYNCHRONIZE, 0, n.c_str());
  if (!handle_) throw TKorvException("MutexError");
}

TKorvMutexForAll::~TKorvMutexForAll() {
  while (count_ > 0) Unlock();
  KorvCloseHandle(handle_);
}

void TKorvMutexForAll::Lock() {
  uint32_t r = KorvWaitForSingleObject(handle_, KORV_INFINITE);
  if (r != KORV_WAIT_OBJECT_0 && r != KORV_WAIT_ABANDONED) throw TKorvException("MutexError");
  ++count_;
}

bool TKorvMutexForAll::LockFor(uint32_t milliseconds) {
  uint32_t r = KorvWaitForSingleObject(handle_, milliseconds);
  if (r != KORV_WAIT_OBJECT_0 && r != KORV_WAIT_ABANDONED) return false;
  ++count_;
  return true;
}

void TKorvMutexForAll::Unlock() {
  if (count_ <= 0) return;
  KorvReleaseMutex(handle_);
  --count_;
}

// ---------------------------------------------------------------------------

TKorvLocker::TKorvLocker(std::string_view name) : name_(name) {}

TKorvLocker::~TKorvLocker() { Unlock(); }

bool TKorvLocker::Lock(bool /*allSessions*/) {
  if (handle_) return true;
  try {
    handle_ = korv::NamedMutex::CreateExclusive(name_);
  } catch (const std::exception&) {
    handle_.reset();
  }
  return static_cast<bool>(handle_);
}

void TKorvLocker::Unlock() {
  if (!handle_) return;
  handle_->Unlock();  // when the creation made us its owner
  handle_.reset();
}

// ---------------------------------------------------------------------------
// Comma text

namespace {
bool IsBlankOrControl(unsigned char c) { return c >= 1 && c <= ' '; }
}  // namespace

std::string KorvCommaText(const std::vector<std::string>& fields) {
  if (fields.size() == 1 && fields[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    bool quote = false;
    for (unsigned char c : f)
      if (c <= ' ' || c == '"' || c == ',') {
        quote = true;
        break;
      }
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<std::string> KorvSplitCommaText(std::string_view text, bool trailingEmpty) {
  std::vector<std::string> out;
  // A zero byte ends the text, as it did for the original readers.
  if (auto z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);
  size_t p = 0;
  const size_t n = text.size();
  auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(text[i]) : 0; };
  while (p < n && IsBlankOrControl(at(p))) ++p;
  while (p < n) {
    std::string field;
    if (at(p) == '"') {
      ++p;
      while (p < n) {
        if (at(p) == '"') {
          if (at(p + 1) == '"') {
            field += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        field += static_cast<char>(at(p));
        ++p;
      }
    } else {
      size_t s = p;
      while (p < n && at(p) > ' ' && at(p) != ',') ++p;
      field.assign(text.substr(s, p - s));
    }
    out.push_back(std::move(field));
    while (p < n && IsBlankOrControl(at(p))) ++p;
    if (p < n && at(p) == ',') {
      if (trailingEmpty && p + 1 == n) out.emplace_back();
      do {
        ++p;
      } while (p < n && IsBlankOrControl(at(p)));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Numbers

bool KorvTryStrToInt(std::string_view text, int& out) {
  size_t p = 0, n = text.size();
  while (p < n && text[p] == ' ') ++p;
  bool neg = false;
  if (p < n && (text[p] == '+' || text[p] == '-')) {
    neg = text[p] == '-';
    ++p;
  }
  int base = 10;
  if (p < n && text[p] == '$') {
    base = 16;
    ++p;
  } else if (p + 1 < n && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (p >= n) return false;
  int64_t v = 0;
  for (; p < n; ++p) {
    char c = text[p];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    // Hexadecimal may name the full 32-bit pattern (as $FFFFFFFF = -1).
    if (v > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{0x80000000})) return false;
  }
  if (base == 16 && v > INT32_MAX) v -= int64_t{1} << 32;
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  out = static_cast<int>(v);
  return true;
}

bool KorvTryStrToInt64(std::string_view text, int64_t& out) {
  size_t p = 0, n = text.size();
  while (p < n && text[p] == ' ') ++p;
  bool neg = false;
  if (p < n && (text[p] == '+' || text[p] == '-')) {
    neg = text[p] == '-';
    ++p;
  }
  int base = 10;
  if (p < n && text[p] == '$') {
    base = 16;
    ++p;
  } else if (p + 1 < n && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (p >= n) return false;
  uint64_t v = 0;
  const uint64_t limit = base == 16 ? UINT64_MAX : (neg ? uint64_t{1} << 63 : uint64_t{INT64_MAX});
  for (; p < n; ++p) {
    char c = text[p];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (v > (limit - d) / static_cast<unsigned>(base)) return false;
    v = v * static_cast<unsigned>(base) + d;
  }
  // Hexadecimal may name the full 64-bit pattern, as in the 32-bit reader.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

int KorvStrToInt(std::string_view text) {
  int v = 0;
  if (!KorvTryStrToInt(text, v))
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

// ---------------------------------------------------------------------------
// New names

int KorvRandom() {
  // On the heap of a thread that draws: in thread-local storage itself its
  // 5 kB would be laid out and zeroed in every thread of every process that
  // loads this code, drawing or not.
  thread_local std::unique_ptr<std::mt19937> gen;
  if (!gen) gen = std::make_unique<std::mt19937>(std::random_device{}());
  return static_cast<int>((*gen)() % 32768u);
}

std::string KorvDrawFreeName(const std::function<std::string(int)>& form,
                             const std::function<bool(const std::string&)>& taken, int maxDraws) {
  // A full-period walk over 0..32767 from a random start: random order, and
  // no number is drawn twice, so a free name is found whenever one exists.
  const uint32_t a = 4u * static_cast<uint32_t>(KorvRandom() % 8192) + 1u;
  const uint32_t c = 2u * static_cast<uint32_t>(KorvRandom() % 16384) + 1u;
  uint32_t x = static_cast<uint32_t>(KorvRandom());
  std::string name;
  for (int i = 0; i < maxDraws && i < 32768; ++i) {
    x = (a * x + c) & 0x7FFFu;
    name = form(static_cast<int>(x));
    if (!taken(name)) return name;
  }
  throw TKorvException("空いている名前が見つかりません (" + std::to_string(std::min(maxDraws, 32768)) +
                       " 回試行, 最後の候補: " + name + ")");
}

bool KorvClaimNewFile(const std::string& path, int* error) {
  const int fd = korv::files::Create(path.c_str(), korv::files::Kind::File, O_WRONLY);
  if (fd >= 0) {
    ::close(fd);
    if (error) *error = 0;
    return true;
  }
  if (error) *error = errno;
  return false;
}

void KorvDropIfEmpty(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

void KorvCheckFileName(std::string_view name, std::string_view what) {
  if (!korv::path::IsSafeFileName(name))
    throw TKorvException(std::string(what) + "に使用できない名前です: " + std::string(name));
}

// ---------------------------------------------------------------------------
// Files

std::string KorvJoinPath(std::string_view dir, std::string_view name) {
  return korv::path::Join(dir, name);
}

bool KorvFileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool KorvDirExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool KorvForceDirectories(const std::string& path) { return korv::files::MakeFolder(path); }

bool KorvCopyFile(const std::string& from, const std::string& to) {
  // A copy into the installation is a store: none while a restore is pending.
  if (!korv::pending::RefuseFileStore(to).empty()) {
    errno = korv::pending::kRefusedErrno;
    return false;
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // A hidden temporary in the target's folder, so the rename stays on one file system.
  fs::path target(to);
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int out = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  struct stat old {};
  if (::lstat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    (void)korv::files::AdoptReplacing(out, korv::files::Kind::File, old);
  else
    (void)korv::files::Adopt(out, korv::files::Kind::File);
  // The kernel copies the bytes: no buffer on this thread's stack.
  bool ok = true;
  for (;;) {
    const ssize_t r = ::sendfile(out, in, nullptr, 1 << 30);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
  }
  ::close(in);
  if (ok && ::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  // Readers of the target see the old file or the whole new one, and once
  // the folder is synced a crash keeps the new one.
  if (ok && ::rename(tmp.c_str(), to.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  const std::string dir = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = d >= 0 && ::fsync(d) == 0;
  if (d >= 0) ::close(d);
  // Readers that keep settings files look at theirs again. A copy of the
  // service's (its lib) reaches it now; one of its settings waits.
  if (ok) {
    korv::profile::SettingsChanged();
    korv::startread::StoredFile(to);
  }
  return ok;
}
