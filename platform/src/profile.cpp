// INI files in their stored form (CP932 bytes, or UTF-8 after a byte-order
// mark); names and values are converted at the API. Parsing works on the
// bytes so that lines we do not understand survive a write unchanged, and
// so that a trail byte of a two-byte CP932 character is never taken for ']'
// or an ASCII letter (in UTF-8 no byte of a character is ASCII).
#include "korv/profile.h"
#include "korv/settingsgen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/codecreplace.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/storeguard.h"
#include "sharedword.h"

namespace korv::profile {
namespace {

// The stored form of a name or value: CP932 only when it reads back as
// itself; false when a CP932 file cannot hold it.
bool ToStored(std::string_view utf8, bool u8, std::string& out) {
  if (u8) {
    out.assign(utf8);
    return true;
  }
  return codec::ExactToCp932(utf8, out);
}

// A name, value or line of a file whose form its start decided: a byte
// that is no character reads as U+FFFD (the file's count is said once, Tell).
std::string FromStored(std::string_view stored, bool u8) { return codec::PieceToUtf8(stored, u8); }

// Sizes and cuts count bytes of the CP932 form, also in a UTF-8 file: a
// value keeps the room it had before a name elsewhere turned the file into
// UTF-8 (a character CP932 lacks counts as its mark, two bytes).
size_t Cp932Width(std::string_view utf8, size_t at, size_t& len) {
  len = codec::Utf8SequenceLength(utf8, at);
  if (len == 0) {
    len = 1;  // a byte that is no character: one byte
    return 1;
  }
  if (len == 1) return 1;
  // Halfwidth katakana U+FF61..U+FF9F (EF BD A1..BF, EF BE 80..9F): one byte.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(utf8[at + k]); };
  if (len == 3 && b(0) == 0xEF && ((b(1) == 0xBD && b(2) >= 0xA1) || (b(1) == 0xBE && b(2) <= 0x9F))) return 1;
  return 2;
}

size_t StoredSize(std::string_view stored, bool u8) {
  if (!u8) return stored.size();
  size_t size = 0;
  for (size_t i = 0, len = 0; i < stored.size(); i += len) size += Cp932Width(stored, i, len);
  return size;
}

// The byte length of the longest prefix whose size is at most max.
size_t CutStored(std::string_view stored, size_t max, bool u8) {
  if (!u8) return codec::CutCp932(stored, max);
  size_t size = 0, i = 0;
  while (i < stored.size()) {
    size_t len = 0;
    const size_t w = Cp932Width(stored, i, len);
    if (size + w > max) break;
    size += w;
    i += len;
  }
  return i;
}

// The first byte of a two-byte character of the file's form: only CP932
// has characters whose later byte may be ASCII.
bool Lead(unsigned char c, bool u8) { return !u8 && codec::IsCp932LeadByte(c); }

// ---- file access --------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool Fail(int e) {
  errno = e;
  return false;
}

// Only regular files hold INI text; error gets errno otherwise.
bool IsRegularFile(int fd, int& error) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

enum class Read { Ok, Missing, Error };

// Keys of two or three names (section and key; file, section and key) kept
// in one string and found by views of the names: a hit builds no string.
template <size_t N>
using Names = std::array<std::string_view, N>;

template <size_t N>
class NamesKey {
 public:
  explicit NamesKey(const Names<N>& names) {
    size_t total = 0;
    for (const auto n : names) total += n.size();
    joined_.reserve(total);
    for (size_t i = 0; i < N; ++i) {
      len_[i] = names[i].size();
      joined_ += names[i];
    }
  }
  Names<N> View() const {
    Names<N> v;
    size_t at = 0;
    for (size_t i = 0; i < N; ++i) {
      v[i] = std::string_view(joined_).substr(at, len_[i]);
      at += len_[i];
    }
    return v;
  }

 private:
  std::string joined_;
  std::array<size_t, N> len_{};
};

struct NamesHash {
  using is_transparent = void;
  template <size_t N>
  size_t operator()(const Names<N>& names) const {
    size_t h = N;
    for (const auto n : names) h ^= std::hash<std::string_view>{}(n) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
  template <size_t N>
  size_t operator()(const NamesKey<N>& key) const {
    return (*this)(key.View());
  }
};

struct NamesEqual {
  using is_transparent = void;
  template <size_t N>
  static const Names<N>& Of(const Names<N>& names) {
    return names;
  }
  template <size_t N>
  static Names<N> Of(const NamesKey<N>& key) {
    return key.View();
  }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return Of(a) == Of(b);
  }
};

template <size_t N, class Value>
using NamesMap = std::unordered_map<NamesKey<N>, Value, NamesHash, NamesEqual>;

// The bytes of a file as read once, and what LookUp answered from them.
// The answers depend on the bytes alone: a file read again with the same
// bytes keeps them.
struct Content {
  explicit Content(std::string b) : bytes(std::move(b)), utf8(codec::IsUtf8Stored(bytes)) {}
  const std::string bytes;
  const bool utf8;  // UTF-8 after a byte-order mark, else CP932
  // The text without its byte-order mark.
  std::string_view Text() const { return std::string_view(bytes).substr(utf8 ? codec::kUtf8Bom.size() : 0); }
  // By section and key as asked; under g_cacheMu.
  NamesMap<2, std::optional<std::string>> answers;
  // Whether the count of bytes that are no character was said, by origin.
  std::atomic<bool> told[3] = {false, false, false};
};
using ContentPtr = std::shared_ptr<Content>;

// Says once for these bytes, in the program's log, how many of them the
// reader took for U+FFFD, as the codec's reader would for the whole file.
void Tell(Content& c, const std::string& file, codec::Origin origin = codec::Origin::Installation) {
  if (c.told[static_cast<int>(origin)].exchange(true)) return;
  codec::ReportUnreadable(file, codec::UnreadableIn(c.bytes, origin));
}

// Files read before, by path. A file's stat alone vouches for its bytes
// (same inode, size and times) only when it had not been changed for a
// while when it was read (settled), so a change made in the same clock tick
// as the read (same size, same times) cannot go unseen.
//
// A file read while young is read again while it is young, but inside a
// ReadScope where the system root keeps the settings' change counter (every
// replace through this layer raises it, korv::files::Replace included): a
// young file read under the counter's value keeps its bytes while the
// counter stays, as nothing that raises it has written since (the settings
// a walk reads are written through it), and is read once more once it has
// settled. Outside a scope only its answers are kept for the same bytes.
struct CachedFile {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool settled = false;
  bool readUnder = false;   // read under the change counter
  uint64_t generation = 0;  // the counter's value when it was read
  time_t settleAt = 0;      // when its times are old enough to vouch for it
  ContentPtr content;
};
constexpr size_t kCacheAnswers = 4096;
constexpr size_t kCacheFiles = 256;
constexpr size_t kCacheFileBytes = 1u << 20;
constexpr time_t kSettledSeconds = 2;
std::mutex g_cacheMu;
std::unordered_map<std::string, CachedFile> g_cache;

// The settings' change counter of this process's system root; null where
// there is none to keep it in (no KORVANE_SYSROOT and no default root: a
// tool or test without an installation).
const detail::SharedWord* SettingsCounter() {
  thread_local std::string env;
  thread_local const detail::SharedWord* last = nullptr;
  thread_local bool known = false;
  const char* v = std::getenv("KORVANE_SYSROOT");
  const std::string_view now = v != nullptr ? v : "";
  if (known && now == env) return last;
  std::string root;
  if (!now.empty()) {
    root = detail::CurrentRoot();
  } else {
    struct stat st {};
    if (::stat("/var/lib/korvane", &st) == 0 && S_ISDIR(st.st_mode)) root = "/var/lib/korvane";
  }
  const detail::SharedWord& w = detail::SharedWordOf(root, "settings.gen");
  env.assign(now);
  known = true;
  last = w.word ? &w : nullptr;
  return last;
}

// One answer of LookUp: the stored value (nullopt when absent) and, once
// asked for, its UTF-8 form.
struct Answer {
  std::optional<std::string> value;  // stored form, read rules applied
  bool storedUtf8 = false;           // the file is UTF-8
  int error = 0;                     // errno when the file exists but could not be read
  std::optional<std::string> utf8;
  const std::string& Utf8() {
    if (!utf8) utf8 = FromStored(*value, storedUtf8);
    return *utf8;
  }
};

// What a ReadScope knows of each file: found missing, or its stat and its
// bytes as first taken in the scope. Every read of the scope answers from
// them, and each answer is kept by file, section and key, so a key asked
// again costs one lookup.
struct ScopeFile {
  bool missing = false;
  struct stat st {};
  ContentPtr content;  // null when the scope keeps no more bytes
};
thread_local int t_scopeDepth = 0;
thread_local uint64_t t_scopeId = 0, t_lastScopeId = 0;
thread_local std::unordered_map<std::string, ScopeFile> t_scopeFiles;
thread_local size_t t_scopeBytes = 0;
thread_local NamesMap<3, Answer> t_scopeAnswers;
constexpr size_t kScopeBytes = 8u << 20;  // what one scope may keep in all
constexpr size_t kScopeAnswers = 16384;

void ForgetScope() {
  t_scopeFiles.clear();
  t_scopeAnswers.clear();
  t_scopeBytes = 0;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool SameFile(const CachedFile& c, const struct stat& st) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size && SameTime(c.mtime, st.st_mtim) &&
         SameTime(c.ctime, st.st_ctim);
}

// Reads the file from disk and keeps it in the shared cache; bytes equal to
// those kept before share their answers. generation: the change counter as
// read before the read (underCounter: there is one).
Read ReadFresh(const std::string& file, ContentPtr& out, int& error, uint64_t generation, bool underCounter) {
  // Non-blocking so that a FIFO in place of the file cannot hang us.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Read::Missing;
    error = errno;
    return Read::Error;
  }
  if (!IsRegularFile(fd.get(), error)) return Read::Error;
  struct stat at {};
  const bool haveAt = ::fstat(fd.get(), &at) == 0;
  std::string bytes;
  if (!korv::path::ReadWholeFd(fd.get(), bytes)) {
    error = errno;
    return Read::Error;
  }
  struct stat after {};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Unchanged while it was read: its stat names these bytes.
  const bool whole = haveAt && ::fstat(fd.get(), &after) == 0 && SameTime(at.st_mtim, after.st_mtim) &&
                     SameTime(at.st_ctim, after.st_ctim) && at.st_size == after.st_size &&
                     static_cast<off_t>(bytes.size()) == at.st_size;
  const bool settled =
      whole && at.st_mtim.tv_sec + kSettledSeconds < now.tv_sec && at.st_ctim.tv_sec + kSettledSeconds < now.tv_sec;
  const bool keep = whole && bytes.size() <= kCacheFileBytes;
  std::lock_guard<std::mutex> g(g_cacheMu);
  auto it = g_cache.find(file);
  if (it != g_cache.end() && it->second.content && it->second.content->bytes == bytes) {
    out = it->second.content;
  } else {
    out = std::make_shared<Content>(std::move(bytes));
  }
  if (!keep) {
    if (it != g_cache.end()) g_cache.erase(it);
    return Read::Ok;
  }
  if (it == g_cache.end()) {
    if (g_cache.size() >= kCacheFiles) g_cache.erase(g_cache.begin());
    it = g_cache.try_emplace(file).first;
  }
  CachedFile& c = it->second;
  c.dev = at.st_dev;
  c.ino = at.st_ino;
  c.size = at.st_size;
  c.mtime = at.st_mtim;
  c.ctime = at.st_ctim;
  c.settled = settled;
  c.generation = generation;
  c.readUnder = underCounter;
  c.settleAt = std::max(at.st_mtim.tv_sec, at.st_ctim.tv_sec) + kSettledSeconds + 1;
  c.content = out;
  return Read::Ok;
}

// The file's bytes. Inside a ReadScope the file is looked at once: found
// missing it stays missing for the scope (an optional settings file is asked
// for many times), found present its bytes as first read answer the scope.
Read Acquire(const std::string& file, ContentPtr& out, int& error) {
  error = 0;
  ScopeFile* sf = nullptr;
  struct stat st {};
  if (t_scopeDepth > 0) {
    if (auto it = t_scopeFiles.find(file); it != t_scopeFiles.end()) {
      sf = &it->second;
      if (sf->missing) return Read::Missing;
      if (sf->content) {
        out = sf->content;
        return Read::Ok;
      }
      st = sf->st;
    }
  }
  if (!sf) {
    if (::stat(file.c_str(), &st) != 0) {
      if (errno == ENOENT && t_scopeDepth > 0) t_scopeFiles[file].missing = true;
      if (errno == ENOENT || errno == ENOTDIR) return Read::Missing;
      st = {};
    } else if (t_scopeDepth > 0 && S_ISREG(st.st_mode)) {
      sf = &t_scopeFiles[file];
      sf->st = st;
    }
  }
  // Only the reads of a scope (the steps that read settings many times)
  // trust the counter: a plain read of a young file reads it again.
  const detail::SharedWord* counter = t_scopeDepth > 0 ? SettingsCounter() : nullptr;
  const uint64_t generation = counter ? detail::Load(*counter) : 0;
  out.reset();
  if (S_ISREG(st.st_mode)) {
    std::lock_guard<std::mutex> g(g_cacheMu);
    if (auto it = g_cache.find(file); it != g_cache.end() && SameFile(it->second, st)) {
      const CachedFile& c = it->second;
      bool young = false;
      if (!c.settled && counter && c.readUnder && c.generation == generation) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        young = now.tv_sec < c.settleAt;
      }
      if (c.settled || young) out = c.content;
    }
  }
  if (!out) {
    const Read r = ReadFresh(file, out, error, generation, counter != nullptr);
    if (r != Read::Ok) return r;
  }
  if (sf && t_scopeFiles.size() <= kCacheFiles && t_scopeBytes + out->bytes.size() <= kScopeBytes) {
    t_scopeBytes += out->bytes.size();
    sf->content = out;
  }
  return Read::Ok;
}

// ---- parsing ------------------------------------------------------------

// Takes the lines of a text one at a time, CR, LF and CR LF end a line.
class LineReader {
 public:
  explicit LineReader(std::string_view s) : s_(s) {}
  bool Next(std::string_view& line) {
    if (pos_ >= s_.size()) return false;
    size_t end = pos_;
    while (end < s_.size() && s_[end] != '\r' && s_[end] != '\n') ++end;
    if (end == s_.size()) {
      line = s_.substr(pos_);
      pos_ = s_.size();
      return true;
    }
    line = s_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (s_[end] == '\r' && pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// All lines as views into the content.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  LineReader reader(s);
  std::string_view line;
  while (reader.Next(line)) lines.push_back(line);
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Blanks are below 0x40, so they are never the trail byte of a character.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Letter case ignored for ASCII letters only, never inside a two-byte character.
bool EqualNoCase(std::string_view a, std::string_view b, bool u8) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (Lead(x, u8)) {
      if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (lower(x) != lower(y)) return false;
  }
  return true;
}

// A header is a line whose first non-blank character is '[' and which has a
// ']' after it (the last one that starts a character); its name is what
// lies between them, blanks dropped.
bool HeaderName(std::string_view line, std::string_view& name, bool u8) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() != '[') return false;
  size_t close = std::string_view::npos;
  for (size_t i = 1; i < t.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == ']') close = i;
    if (Lead(c, u8)) ++i;
  }
  if (close == std::string_view::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

// An entry is a non-header line with '=' (below 0x40: never a trail byte).
bool EntryParts(std::string_view line, std::string_view& key, std::string_view& value) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = line.substr(eq + 1);
  return true;
}

bool IsHeader(std::string_view line, bool u8) {
  std::string_view n;
  return HeaderName(line, n, u8);
}

// A section or key name as asked, matched against names as the file holds
// them: by their stored form, and in a CP932 file also by the text they read
// as, as the reader gave them to the caller (a name holding U+FFFD, read from
// bytes that are no character, or a character CP932 spells twice, such as
// the NEC and IBM forms of 髙 or 竑, which ExactToCp932 spells one way only).
class NameMatch {
 public:
  NameMatch(std::string_view name, bool u8) : u8_(u8), text_(Trim(name)) {
    stored_ = ToStored(name, u8, storedForm_);
    if (stored_) storedForm_ = std::string(Trim(storedForm_));
    ascii_ = std::all_of(text_.begin(), text_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
  bool operator()(std::string_view storedName) const {
    if (stored_ && EqualNoCase(storedName, storedForm_, u8_)) return true;
    if (u8_ || ascii_) return false;
    return EqualNoCase(FromStored(storedName, false), text_, true);
  }

 private:
  bool u8_;
  bool stored_ = false, ascii_ = true;
  std::string text_, storedForm_;
};

struct Section {
  size_t header;  // index of the header line
  size_t end;     // one past its last line
};

template <class Line>
bool FindSection(const std::vector<Line>& lines, const NameMatch& name, Section& sec, bool u8) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view n;
    if (HeaderName(lines[i], n, u8) && name(n)) {
      size_t e = i + 1;
      while (e < lines.size() && !IsHeader(lines[e], u8)) ++e;
      sec = {i, e};
      return true;
    }
  }
  return false;
}

std::string_view ValueForReading(std::string_view raw) {
  std::string_view v = Trim(raw);
  if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
    v = v.substr(1, v.size() - 2);
  return v;
}

template <class Line>
std::vector<std::string> SectionNamesOf(const std::vector<Line>& lines, bool u8) {
  std::vector<std::string> names;
  for (const auto& l : lines) {
    std::string_view n;
    // An empty name cannot be told from the end of a zero-separated list.
    if (HeaderName(l, n, u8) && !n.empty()) names.emplace_back(n);
  }
  return names;
}

template <class Line>
std::vector<std::string> KeyNamesOf(const std::vector<Line>& lines, const Section& sec) {
  std::vector<std::string> names;
  for (size_t i = sec.header + 1; i < sec.end; ++i) {
    std::string_view k, v;
    if (EntryParts(lines[i], k, v) && !k.empty()) names.emplace_back(k);
  }
  return names;
}

// The stored value of section/key (read rules applied), nullopt when
// absent. One pass that stops at the answer: reading single keys is the
// common case.
std::optional<std::string> LookUpInText(const Content& content, std::string_view section, std::string_view key);

// The answer for section/key of the file. Inside a ReadScope the answer is
// kept for the rest of the scope and a key asked again costs one lookup;
// otherwise the answer is the thread's scratch, good until its next call.
Answer& LookUp(const std::string& file, std::string_view section, std::string_view key) {
  const Names<3> asked{file, section, key};
  const bool scoped = t_scopeDepth > 0;
  if (scoped)
    if (auto it = t_scopeAnswers.find(asked); it != t_scopeAnswers.end()) return it->second;
  thread_local Answer t_scratch;
  Answer& a = t_scratch;
  a = Answer{};
  ContentPtr content;
  const Read r = Acquire(file, content, a.error);
  if (r == Read::Error) return a;  // tried again on the next call
  if (r == Read::Ok) {
    Tell(*content, file);
    // A file read before with these bytes answers a key it answered before
    // from memory.
    const Names<2> sk{section, key};
    bool known = false;
    {
      std::lock_guard<std::mutex> g(g_cacheMu);
      if (auto it = content->answers.find(sk); it != content->answers.end()) {
        a.value = it->second;
        a.storedUtf8 = content->utf8;
        known = true;
      }
    }
    if (!known) {
      a.value = LookUpInText(*content, section, key);
      a.storedUtf8 = content->utf8;
      std::lock_guard<std::mutex> g(g_cacheMu);
      if (content->answers.size() < kCacheAnswers) content->answers.try_emplace(NamesKey<2>(sk), a.value);
    }
  }
  if (scoped && t_scopeAnswers.size() < kScopeAnswers)
    return t_scopeAnswers.try_emplace(NamesKey<3>(asked), std::move(a)).first->second;
  return a;
}

std::optional<std::string> LookUpInText(const Content& content, std::string_view section, std::string_view key) {
  const bool u8 = content.utf8;
  const NameMatch ws(section, u8), wk(key, u8);
  LineReader reader(content.Text());
  std::string_view line;
  bool inSection = false;
  while (reader.Next(line)) {
    std::string_view name;
    if (HeaderName(line, name, u8)) {
      if (inSection) return std::nullopt;  // only the first section of the name counts
      inSection = ws(name);
      continue;
    }
    std::string_view k, v;
    if (inSection && EntryParts(line, k, v) && wk(k)) return std::string(ValueForReading(v));
  }
  return std::nullopt;
}

// Fits stored names into bufSize bytes as the zero-separated list would.
NameList MakeList(const std::vector<std::string>& stored, uint32_t bufSize, bool u8) {
  NameList out;
  size_t total = 0;
  for (const auto& n : stored) total += StoredSize(n, u8) + 1;
  if (total + 1 <= bufSize || (stored.empty() && bufSize >= 1)) {
    for (const auto& n : stored) out.names.push_back(FromStored(n, u8));
    out.length = static_cast<uint32_t>(total);
    return out;
  }
  out.cut = !stored.empty();
  if (bufSize < 2) return out;
  size_t room = bufSize - 2;
  for (const auto& n : stored) {
    const size_t size = StoredSize(n, u8);
    if (size + 1 <= room) {
      out.names.push_back(FromStored(n, u8));
      room -= size + 1;
      continue;
    }
    const size_t part = CutStored(n, room, u8);
    if (part > 0) out.names.push_back(FromStored(std::string_view(n).substr(0, part), u8));
    break;
  }
  out.length = bufSize - 2;
  return out;
}

ProfileRead CutAnswer(Answer& a, uint32_t bufSize) {
  ProfileRead r;
  if (bufSize == 0) return r;
  const std::string_view stored = *a.value;
  const size_t n = CutStored(stored, bufSize - 1, a.storedUtf8);
  r.text = n == stored.size() ? a.Utf8() : FromStored(stored.substr(0, n), a.storedUtf8);
  r.length = static_cast<uint32_t>(StoredSize(stored.substr(0, n), a.storedUtf8));
  return r;
}

ProfileRead DefaultAnswer(std::string_view def, uint32_t bufSize) {
  ProfileRead r;
  if (bufSize == 0) return r;
  r.text = codec::HeadForCp932(def, bufSize - 1);
  r.length = static_cast<uint32_t>(codec::Cp932Size(r.text));
  return r;
}

// ---- writing ------------------------------------------------------------

bool HasAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

const std::string_view kLineBreaks("\r\n\0", 3);

}  // namespace

// ---- the document -------------------------------------------------------

// Letter case folded for ASCII letters only, never inside a two-byte
// character: two names are equal by EqualNoCase when their folds are.
std::string Document::Fold(std::string_view name, bool utf8) {
  std::string f(Trim(name));
  for (size_t i = 0; i < f.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(f[i]);
    if (Lead(c, utf8)) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      f[i] = static_cast<char>(c + 32);
    }
  }
  return f;
}

Document::Document(std::string_view stored) : utf8_(codec::IsUtf8Stored(stored)) {
  if (utf8_) stored.remove_prefix(codec::kUtf8Bom.size());
  LineReader reader(stored);
  std::string_view line;
  while (reader.Next(line)) {
    std::string_view name;
    if (HeaderName(line, name, utf8_)) {
      AddSection(std::string(line), name);
    } else if (sections_.empty()) {
      head_.emplace_back(line);
    } else {
      sections_.back().lines.emplace_back(line);
    }
  }
}

void Document::AddSection(std::string header, std::string_view name) {
  index_[Fold(name, utf8_)].push_back(sections_.size());
  sections_.push_back({std::move(header), {}});
}

void Document::MakeUtf8() {
  if (utf8_) return;
  utf8_ = true;
  for (auto& l : head_) l = FromStored(l, false);
  index_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) {
    Section& s = sections_[i];
    s.header = FromStored(s.header, false);
    for (auto& l : s.lines) l = FromStored(l, false);
    std::string_view name;
    if (!s.gone && HeaderName(s.header, name, true)) index_[Fold(name, true)].push_back(i);
  }
}

Document::Section* Document::Find(std::string_view name) {
  const auto it = index_.find(Fold(name, utf8_));
  if (it == index_.end() || it->second.empty()) return nullptr;
  return &sections_[it->second.front()];
}

bool Document::Valid(const Change& e) {
  // Names and values that would split the line or the file's structure.
  if (HasAny(e.section, kLineBreaks)) return false;
  if (e.key) {
    if (HasAny(*e.key, kLineBreaks) || e.key->find('=') != std::string::npos ||
        (!Trim(*e.key).empty() && Trim(*e.key).front() == '['))
      return false;
  }
  return !(e.key && e.value && HasAny(*e.value, kLineBreaks));
}

// Whether the change names a section or key of this CP932 document that only
// its text finds (see NameMatch): the document then goes to UTF-8, where the
// names are spelled as they read.
bool Document::NamedOnlyByText(const Change& e) const {
  if (utf8_) return false;
  const NameMatch section(e.section, false);
  for (const Section& s : sections_) {
    std::string_view name;
    if (s.gone || !HeaderName(s.header, name, false) || !section(name)) continue;
    std::string stored;
    if (!ToStored(e.section, false, stored) || !EqualNoCase(name, Trim(stored), false)) return true;
    if (!e.key) return false;
    const NameMatch key(*e.key, false);
    std::string storedKey;
    const bool haveKey = ToStored(*e.key, false, storedKey);
    for (const auto& l : s.lines) {
      std::string_view k, v;
      if (EntryParts(l, k, v) && key(k)) return !haveKey || !EqualNoCase(k, Trim(storedKey), false);
    }
    return false;
  }
  return false;
}

bool Document::Apply(const Change& e, bool& changed) {
  changed = false;
  if (!Valid(e)) return Fail(EINVAL);
  if (NamedOnlyByText(e)) MakeUtf8();
  const bool writing = e.key && e.value;
  std::string section;
  std::optional<std::string> key, value;
  const auto storedForms = [&] {
    key.reset();
    value.reset();
    if (!ToStored(e.section, utf8_, section)) return false;
    if (e.key && !ToStored(*e.key, utf8_, key.emplace())) return false;
    return !writing || ToStored(*e.value, utf8_, value.emplace());
  };
  if (!storedForms()) {
    // A name CP932 cannot hold names nothing in a CP932 file: nothing to
    // delete. What is written is stored as given: the whole file goes to
    // UTF-8.
    if (!writing) return true;
    MakeUtf8();
    storedForms();
  }
  changed = ApplyStored(section, key, value);
  return true;
}

bool Document::ApplyStored(const std::string& section, const std::optional<std::string>& key,
                           const std::optional<std::string>& value) {
  Section* sec = Find(section);
  if (!key) {
    if (!sec) return false;
    // Only the first section of the name goes; a later one of the same name
    // becomes the first.
    auto& at = index_[Fold(section, utf8_)];
    sec->gone = true;
    at.erase(at.begin());
    return true;
  }
  auto& lines = sec ? sec->lines : head_;
  size_t at = std::string::npos;
  if (sec) {
    const std::string_view want = Trim(*key);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string_view k, v;
      if (EntryParts(lines[i], k, v) && EqualNoCase(k, want, utf8_)) {
        at = i;
        break;
      }
    }
  }
  if (!value) {
    if (at == std::string::npos) return false;
    lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
    return true;
  }
  if (!sec) {
    AddSection("[" + section + "]", section);
    sections_.back().lines.push_back(*key + "=" + *value);
    return true;
  }
  if (at != std::string::npos) {
    std::string_view k, v;
    EntryParts(lines[at], k, v);
    std::string line = std::string(k) + "=" + *value;
    if (line == lines[at]) return false;
    lines[at] = std::move(line);
    return true;
  }
  // After the section's last non-blank line, so blank separators stay below.
  size_t pos = lines.size();
  while (pos > 0 && Trim(lines[pos - 1]).empty()) --pos;
  lines.insert(lines.begin() + static_cast<ptrdiff_t>(pos), *key + "=" + *value);
  return true;
}

std::string Document::Stored() const {
  std::string out;
  if (utf8_) out += codec::kUtf8Bom;
  const auto add = [&out](const std::string& l) {
    out += l;
    out += "\r\n";
  };
  for (const auto& l : head_) add(l);
  for (const auto& s : sections_) {
    if (s.gone) continue;
    add(s.header);
    for (const auto& l : s.lines) add(l);
  }
  return out;
}

std::vector<std::string> Document::Lines() const {
  std::vector<std::string> out;
  for (const auto& l : head_) out.push_back(FromStored(l, utf8_));
  for (const auto& s : sections_) {
    if (s.gone) continue;
    out.push_back(FromStored(s.header, utf8_));
    for (const auto& l : s.lines) out.push_back(FromStored(l, utf8_));
  }
  return out;
}

LoadStatus Document::Load(const std::string& file, Document& doc, int* error) {
  ContentPtr content;
  int e = 0;
  const auto st = Acquire(file, content, e);
  if (error) *error = e;
  if (st == Read::Error) return LoadStatus::Error;
  doc = st == Read::Ok ? Document(content->bytes) : Document();
  return st == Read::Ok ? LoadStatus::Ok : LoadStatus::Missing;
}

namespace {

// The file a write must replace: a symbolic link is followed, so the link
// stays and its target gets the new content.
std::string TargetOf(const std::string& file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(file, ec);
    if (!ec) return p.string();
  }
  return file;
}

// Opens and locks the file that currently stands at the path. A writer that
// waited on an inode that a rename has since replaced tries again. created
// tells whether this call made the file.
bool LockCurrent(const std::string& path, bool create, Fd& fd, struct stat& st, bool& created) {
  for (;;) {
    created = false;
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (create) {
      fd.Reset(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0660));
      created = fd.get() >= 0;
      if (!created && errno != EEXIST) return false;
      if (created) (void)korv::files::Adopt(fd.get(), korv::files::Kind::File);
    }
    if (!created) fd.Reset(::open(path.c_str(), kFlags));
    if (fd.get() < 0) {
      if (create && errno == ENOENT) continue;  // removed between the two opens
      return false;
    }
    int error = 0;
    if (!IsRegularFile(fd.get(), error)) return Fail(error);
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return false;
    struct stat now;
    if (::fstat(fd.get(), &st) != 0) return false;
    if (::stat(path.c_str(), &now) == 0) {
      if (now.st_dev == st.st_dev && now.st_ino == st.st_ino) return true;
    } else if (errno != ENOENT) {
      return false;
    } else if (!create) {
      return false;  // deleted meanwhile: errno is ENOENT
    }
  }
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// A rename or a new name is stored only once its folder is synced.
bool SyncFolder(const std::string& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return false;
  while (::fsync(d.get()) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Durable: the new content is synced before the rename and the folder
// after it, so a crash leaves the old file or the new one, never less. The
// file keeps its mode (never wider than a file's), owner and group.
bool Replace(const std::string& path, std::string_view content) {
  const int e = korv::files::Replace(path, content, korv::files::Kind::File);
  errno = e;
  return e == 0;
}

// One read-modify-write of the file for all the edits (checked already).
bool WriteChanges(const std::string& file, std::span<const Change> edits) {
  if (file.empty()) return Fail(EINVAL);
  bool deleting = true;
  for (const Change& e : edits) deleting = deleting && !(e.key && e.value);
  const std::string path = TargetOf(file);
  Fd fd;
  struct stat st;
  bool created = false;
  if (!LockCurrent(path, !deleting, fd, st, created)) {
    if (deleting && errno == ENOENT) return true;  // nothing to delete
    return false;
  }
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;  // a read-only file stays as it is

  std::string content;
  if (!korv::path::ReadWholeFd(fd.get(), content)) return false;
  Document doc(content);
  bool any = false;
  for (const Change& e : edits) {
    bool changed = false;
    if (!doc.Apply(e, changed)) return false;
    any = any || changed;
  }
  // No change, but a file just created for a write must still be there.
  if (!any) return !created || SyncFolder(FolderOf(path));
  return Replace(path, doc.Stored());  // the lock is released when fd closes
}

}  // namespace

ProfileRead GetString(const std::string& file, std::optional<std::string_view> section,
                      std::optional<std::string_view> key, std::string_view def,
                      uint32_t bufSize) {
  if (!section || !key) {
    NameList l = GetNames(file, section, bufSize);
    ProfileRead r;
    for (const auto& n : l.names) {
      r.text += n;
      r.text += '\0';
    }
    r.length = l.length;
    r.error = l.error;
    return r;
  }
  Answer& a = LookUp(file, *section, *key);
  ProfileRead r = a.value ? CutAnswer(a, bufSize) : DefaultAnswer(def, bufSize);
  r.error = a.error;
  return r;
}

NameList GetNames(const std::string& file, std::optional<std::string_view> section,
                  uint32_t bufSize) {
  ContentPtr content;
  int error = 0;
  std::vector<std::string> stored;
  bool u8 = false;
  if (Acquire(file, content, error) == Read::Ok) {
    Tell(*content, file);
    u8 = content->utf8;
    const auto lines = SplitLines(content->Text());
    if (!section) {
      stored = SectionNamesOf(lines, u8);
    } else {
      Section sec;
      if (FindSection(lines, NameMatch(*section, u8), sec, u8)) stored = KeyNamesOf(lines, sec);
    }
  }
  NameList r = MakeList(stored, bufSize, u8);
  r.error = error;
  return r;
}

bool WriteString(const std::string& file, std::optional<std::string_view> section,
                 std::optional<std::string_view> key, std::optional<std::string_view> value) {
  if (!section) return (!key && !value) ? true : Fail(EINVAL);  // nothing cached to flush
  Change e{std::string(*section), std::nullopt, std::nullopt};
  if (key) e.key = std::string(*key);
  if (key && value) e.value = std::string(*value);
  return WriteBatch(file, std::span<const Change>(&e, 1));
}

ReadScope::ReadScope() {
  if (t_scopeDepth++ == 0) t_scopeId = ++t_lastScopeId;
}
ReadScope::~ReadScope() {
  if (--t_scopeDepth > 0) return;
  ForgetScope();
  t_scopeId = 0;
}

uint64_t ReadScopeId() { return t_scopeId; }

void SettingsChanged() {
  if (const detail::SharedWord* counter = SettingsCounter()) detail::Raise(*counter);
}

uint64_t SettingsGeneration() {
  const detail::SharedWord* counter = SettingsCounter();
  return counter ? detail::Load(*counter) : 0;
}

bool WriteBatch(const std::string& file, std::span<const Change> edits) {
  // A write of this thread is seen by its next read, scope or not, and by
  // the readers that keep what they found for the scope's number.
  ForgetScope();
  if (t_scopeDepth > 0) t_scopeId = ++t_lastScopeId;
  for (const Change& e : edits)
    if (!Document::Valid(e)) return Fail(EINVAL);
  if (edits.empty()) return true;
  if (!korv::pending::RefuseFileStore(TargetOf(file)).empty()) return Fail(korv::pending::kRefusedErrno);
  return WriteChanges(file, edits);
}

LoadStatus Look(const std::string& file, int* error) {
  ContentPtr content;
  int e = 0;
  const Read r = Acquire(file, content, e);
  if (error) *error = r == Read::Error ? e : 0;
  return r == Read::Ok ? LoadStatus::Ok : r == Read::Missing ? LoadStatus::Missing : LoadStatus::Error;
}

std::string ReadString(const std::string& file, std::string_view section, std::string_view key,
                       std::string_view def) {
  Answer& a = LookUp(file, section, key);
  return a.value ? a.Utf8() : std::string(def);
}

int32_t ReadInt(const std::string& file, std::string_view section, std::string_view key,
                int32_t def) {
  const Answer& a = LookUp(file, section, key);
  if (!a.value) return def;
  std::string_view s = Trim(*a.value);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Wraps like the 32-bit original on overflow.
  uint32_t v = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    v = v * 10u + static_cast<uint32_t>(s.front() - '0');
    s.remove_prefix(1);
  }
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

std::vector<std::string> KeyNames(const std::string& file, std::string_view section) {
  return GetNames(file, section, std::numeric_limits<uint32_t>::max()).names;
}

std::vector<std::string> SectionNames(const std::string& file) {
  return GetNames(file, std::nullopt, std::numeric_limits<uint32_t>::max()).names;
}

FileLines ReadLines(const std::string& file, codec::Origin origin) {
  FileLines r;
  ContentPtr content;
  switch (Acquire(file, content, r.error)) {
    case Read::Missing:
      r.status = LoadStatus::Missing;
      return r;
    case Read::Error:
      r.status = LoadStatus::Error;
      return r;
    case Read::Ok:
      break;
  }
  r.status = LoadStatus::Ok;
  Tell(*content, file, origin);
  // Lines end at CR and LF alone, which no byte of a character is in either
  // form: the whole text is split as stored.
  const bool u8 = codec::FormOf(content->bytes, origin);
  for (const auto& l : SplitLines(content->Text())) r.lines.push_back(FromStored(l, u8));
  return r;
}

}  // namespace korv::profile
