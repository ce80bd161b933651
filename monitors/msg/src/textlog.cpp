// Text logs: following a file between checks, matching its lines, and the
// worker of a text-log group.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <filesystem>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvmon/safeio.h"
#include "korvmsgmon/msgmon.h"
#include "korvstats/korvrecord.h"
#include "logcore.h"
#include "msgidlib.h"

namespace korv::msgmon {

namespace {

// A decimal number as the term reader takes it: blanks and a sign, then
// digits up to the first other character; no digits give 0.
int Decimal(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

bool Cp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Offsets where a character of a CP932 line starts.
bool Cp932Boundary(std::string_view line, size_t at) {
  size_t i = 0;
  while (i < at) i += Cp932Lead(static_cast<unsigned char>(line[i])) && i + 1 < line.size() ? 2 : 1;
  return i == at;
}

bool Contains(std::string_view line, std::string_view t, bool utf8) {
  if (t.empty()) return true;
  for (size_t at = line.find(t); at != std::string_view::npos; at = line.find(t, at + 1))
    if (utf8 || Cp932Boundary(line, at)) return true;
  return false;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80)
      n = 0;
    else if ((c >> 5) == 6 && c >= 0xC2)
      n = 1;
    else if ((c >> 4) == 14)
      n = 2;
    else if ((c >> 3) == 30 && c <= 0xF4)
      n = 3;
    else
      return false;
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

CKorvMsgMonTerm::CKorvMsgMonTerm(const std::string& value) {
  const helpers::CDelimitedText t(value, ',');
  m_strSearch = t.At(0);
  // A value without an AND flag (the editor always writes one) joins by OR.
  m_bAnd = t.size() >= 2 && Decimal(t.At(1)) != 0;
  m_bNegate = t.size() >= 3 && Decimal(t.At(2)) != 0;
  if (m_strSearch == "^" || m_strSearch == "$" || m_strSearch == "^$") {
    always_ = true;
    return;
  }
  std::string text = m_strSearch;
  if (!text.empty() && text.front() == '^') {
    start_ = true;
    text.erase(0, 1);
  }
  if (!text.empty() && text.back() == '$') {
    end_ = true;
    text.pop_back();
  }
  textUtf8_ = text;
  // A term CP932 lacks is in no CP932 line.
  inCp932_ = codec::ExactToCp932(text, textCp932_);
}

bool CKorvMsgMonTerm::Match(std::string_view line, bool utf8) const {
  if (always_) return true;
  const std::string& t = utf8 ? textUtf8_ : textCp932_;
  bool pass;
  if (!utf8 && !inCp932_)
    pass = false;
  else if (start_ && end_)
    pass = line == t;
  else if (start_)
    pass = line.substr(0, t.size()) == t;
  else if (end_)
    pass = line.size() >= t.size() && line.substr(line.size() - t.size()) == t &&
           (utf8 || Cp932Boundary(line, line.size() - t.size()));
  else
    pass = Contains(line, t, utf8);
  return m_bNegate ? !pass : pass;
}

bool CKorvMsgMonTerm::NeededTexts(std::vector<std::string>& texts) const {
  if (always_ || m_bNegate || textUtf8_.empty()) return false;
  texts.push_back(textUtf8_);
  if (inCp932_ && textCp932_ != textUtf8_) texts.push_back(textCp932_);
  return true;
}

namespace {

// Bytes of the character that starts at i: a valid UTF-8 line by its
// sequences, any other line as CP932 (a lead byte takes the next byte).
size_t CharBytes(std::string_view line, size_t i, bool utf8) {
  const unsigned char c = static_cast<unsigned char>(line[i]);
  size_t n = 1;
  if (utf8)
    n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  else if (Cp932Lead(c))
    n = 2;
  return std::min(n, line.size() - i);
}

// Byte offset after the first count characters (the line's end at most).
size_t SkipChars(std::string_view line, int count, bool utf8) {
  size_t at = 0;
  for (int k = 0; k < count && at < line.size(); ++k) at += CharBytes(line, at, utf8);
  return at;
}

}  // namespace

// The range is in characters as the operator sees them: the editor asks
// for a column, and a cut inside a character would also change how the
// rest of the line is read.
std::string CutLineScope(std::string_view line, int type, int scope) {
  const bool utf8 = IsValidUtf8(line);
  if (type == 1) {
    if (scope <= 0) return {};
    return std::string(line.substr(0, SkipChars(line, scope, utf8)));
  }
  if (type == 2) {
    if (scope <= 1) return std::string(line);
    const size_t from = SkipChars(line, scope - 1, utf8);
    if (from >= line.size()) return {};
    return std::string(line.substr(from));
  }
  return std::string(line);
}

std::string CKorvMsgMonHit::JoinStrings() const {
  helpers::CKorvTokenArray t;
  for (const auto& s : strings) t.push_back(s);
  return t.Join(',');
}

std::string CKorvMsgMonHit::ListStrings() const {
  std::string out;
  for (size_t i = 0; i < strings.size(); ++i) out += (i ? "," : "") + strings[i];
  return out;
}

void CKorvMsgMonFile::Load(const helpers::CKorvProfile& ini) {
  const std::string& s = m_strSection;
  FileName = ini.GetString(s, "FileName", "");
  FileType = ini.GetInt(s, "FileType", 0);
  FileScopeType = ini.GetInt(s, "FileScopeType", 0);
  FileScope = ini.GetInt(s, "FileScope", 0);
  LineScopeType = ini.GetInt(s, "LineScopeType", 0);
  LineScope = ini.GetInt(s, "LineScope", 0);
  const int count = ini.GetInt(s, "Count", 0);
  for (int n = 0; n < count; ++n) m_terms.emplace_back(ini.GetString(s, "Entry" + std::to_string(n), ""));
  m_strLogKind = LogKindOfFile(FileName);
}

namespace {
constexpr uintptr_t kRulesRoot = 0x80000002u;  // HKEY_LOCAL_MACHINE
std::string LogKindsKey() {
  constexpr std::string_view hklm = "HKEY_LOCAL_MACHINE\\";
  return std::string(reg::kProductRoot.substr(hklm.size())) + "\\Setting\\Log";
}
}  // namespace

std::string LogKindOfFile(const std::string& file) {
  namespace fs = std::filesystem;
  if (file.empty()) return {};
  std::error_code ec;
  const fs::path watched = fs::weakly_canonical(path::MapWindowsPath(file), ec);
  if (ec) return {};
  const fs::path folder = logcore::LogFolder();
  const std::string kindsKey = std::string(reg::kProductRoot) + "\\Setting\\Log";
  std::unique_ptr<reg::Key> kinds;
  if (folder.empty() || reg::Key::Open(kindsKey, kinds) != reg::Status::Ok) return {};
  for (const std::string& kind : kinds->SubKeys()) {
    std::unique_ptr<reg::Key> k;
    std::string name;
    if (reg::Key::Open(kindsKey + "\\" + kind, k) != reg::Status::Ok || k->GetString("FileName", name) != reg::Status::Ok ||
        name.empty())
      continue;
    const fs::path p = fs::weakly_canonical(folder / fs::path(path::MapWindowsPath(name)).filename(), ec);
    if (!ec && p == watched) return kind;
  }
  return {};
}

int CallMessageRules(const std::string& line, const std::string& logKind) {
  if (logKind.empty()) return 0;
  return CallMeMain(line.c_str(), 0, kRulesRoot, LogKindsKey().c_str(), logKind.c_str());
}

bool CKorvMsgMonFile::MatchLine(std::string_view line, bool utf8) const {
  if (m_terms.empty()) return false;
  bool result = m_terms[0].Match(line, utf8);
  for (size_t i = 1; i < m_terms.size(); ++i) {
    const CKorvMsgMonTerm& t = m_terms[i];
    // Left to right; a term that cannot change the result is not tested.
    if (t.m_bAnd) {
      if (result) result = t.Match(line, utf8);
    } else {
      if (!result) result = t.Match(line, utf8);
    }
  }
  return result;
}

void CKorvMsgMonFile::CollectMatches(std::string_view line, bool utf8, CKorvMsgMonHit& hit) const {
  hit.line = utf8 ? std::string(line) : codec::TextFileToUtf8(line);
  for (const auto& t : m_terms)
    if (t.Match(line, utf8)) hit.strings.push_back(t.m_strSearch);
}

namespace {

// Reads lines from a descriptor (LF ends a line, a CR before it dropped; a
// last line without LF counts as a line). Keeps at most kLineBound bytes of a
// line and skips the rest of it. Tracks the offset after each line.
class LineReader {
 public:
  LineReader(int fd, uint64_t offset) : fd_(fd), offset_(offset) {}
  // false at the end; err set on a read error. With prefixOnly, stops at the
  // bound without looking for the line's end (longer tells it went on).
  bool Next(std::string& line, int& err, bool prefixOnly = false) {
    line.clear();
    longer_ = false;
    bool any = false;
    for (;;) {
      if (pos_ < buf_.size()) {
        any = true;
        const size_t nl = buf_.find('\n', pos_);
        const size_t upto = nl == std::string::npos ? buf_.size() : nl;
        const size_t room = CKorvMsgMonFile::kLineBound - std::min(line.size(), CKorvMsgMonFile::kLineBound);
        const size_t take = std::min(upto - pos_, room);
        line.append(buf_, pos_, take);
        if (upto - pos_ > take) longer_ = true;
        if (nl != std::string::npos) {
          offset_ += nl - pos_ + 1;
          pos_ = nl + 1;
          if (!longer_ && !line.empty() && line.back() == '\r') line.pop_back();
          return true;
        }
        offset_ += buf_.size() - pos_;
        pos_ = buf_.size();
        if (prefixOnly && longer_) return true;
      }
      buf_.resize(1 << 16);
      ssize_t n;
      do n = ::read(fd_, buf_.data(), buf_.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        err = errno;
        buf_.clear();
        pos_ = 0;
        return false;
      }
      buf_.resize(static_cast<size_t>(n));
      pos_ = 0;
      if (n == 0) {
        if (!any) return false;
        if (!longer_ && !line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
    }
  }
  uint64_t Offset() const { return offset_; }
  bool Longer() const { return longer_; }

 private:
  int fd_;
  uint64_t offset_;
  std::string buf_;
  size_t pos_ = 0;
  bool longer_ = false;
};

CKorvMsgMonFile::LineFingerprint Fingerprint(std::string_view kept, bool longer) {
  CKorvMsgMonFile::LineFingerprint f;
  f.set = true;
  f.longer = longer;
  f.size = kept.size();
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (const char c : kept) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  f.hash = h;
  return f;
}

}  // namespace

void CKorvMsgMonFile::Search(std::vector<CKorvMsgMonHit>& hits, const MsgMonContext& ctx) {
  hits.clear();
  auto fail = [&](int err) {
    m_fault = mon::FileFault(FileName, err);
    if (err == ENOENT && m_missingLogged) return;
    ctx.Debug("I/O error.File=[%s] m_lOsError=[%d]", FileName.c_str(), err == ENOENT ? 2 : err);
    m_missingLogged = err == ENOENT;
  };
  m_fault.clear();
  // Never blocks on a FIFO or device at the name; anything but a regular
  // file is an error of this file alone.
  const int fd = mon::OpenMonitoredFile(FileName);
  if (fd < 0) return fail(errno);
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    m_readPos = 0;
    ::close(fd);
    return;
  }
  const dev_t dev = makedev(st.stx_dev_major, st.stx_dev_minor);
  const int64_t birth = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec * 1000000000LL + st.stx_btime.tv_nsec : 0;
  // Another file under the name (rotated by rename and re-created): read it
  // from the start.
  if (m_haveIdentity && (dev != m_dev || st.stx_ino != m_ino || birth != m_birth)) m_readPos = 0;
  m_haveIdentity = true;
  m_dev = dev;
  m_ino = st.stx_ino;
  m_birth = birth;
  // Cut below the read position (copied and truncated): from the start.
  if (st.stx_size < m_readPos) m_readPos = 0;
  int err = 0;
  LineReader head(fd, 0);
  std::string line;
  if (FileScopeType == 1) {
    for (int i = 0; i < FileScope && head.Next(line, err);) ++i;
    if (err) {
      ::close(fd);
      return fail(err);
    }
    if (m_readPos < head.Offset()) m_readPos = head.Offset();
  }
  const uint64_t noted = head.Offset();
  if (head.Next(line, err, true)) {
    const LineFingerprint seen = Fingerprint(line, head.Longer());
    if (!(seen == m_firstLine)) m_readPos = noted;
    m_firstLine = seen;
  }
  if (err) {
    ::close(fd);
    return fail(err);
  }
  if (::lseek(fd, static_cast<off_t>(m_readPos), SEEK_SET) < 0) {
    const int e = errno;
    ::close(fd);
    return fail(e);
  }
  // Every line from the read position to the end (a last line without a
  // line feed counts as a line). When no term can hold without its text,
  // only lines holding one of the texts are looked at.
  std::vector<std::string> needles;
  bool filter = true;
  for (const auto& t : m_terms) filter = filter && t.NeededTexts(needles);
  constexpr size_t kUnset = std::string_view::npos - 1;
  std::vector<size_t> next(needles.size(), kUnset);
  std::string buf;
  size_t start = 0;
  uint64_t offset = m_readPos;
  bool eof = false;
  bool skipping = false;  // inside the rest of a line past the bound
  while (!eof) {
    if (skipping) {
      char chunk[1 << 16];
      ssize_t n;
      do n = ::read(fd, chunk, sizeof chunk);
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      const void* nl = std::memchr(chunk, '\n', static_cast<size_t>(n));
      if (!nl) {
        offset += static_cast<uint64_t>(n);
        continue;
      }
      const size_t used = static_cast<size_t>(static_cast<const char*>(nl) - chunk) + 1;
      offset += used;
      skipping = false;
      buf.assign(chunk + used, static_cast<size_t>(n) - used);
      start = 0;
      for (auto& x : next) x = kUnset;
      // Lines that followed in the same chunk are handled below.
    }
    if (start > 0) {
      buf.erase(0, start);
      start = 0;
      for (auto& n : next) n = kUnset;
    }
    const size_t have = buf.size();
    if (have > kLineBound && buf.find('\n') == std::string::npos) {
      // A line longer than the bound: its first kLineBound bytes are the line.
      TestLine(std::string_view(buf.data(), kLineBound), hits);
      offset += have;
      buf.clear();
      for (auto& x : next) x = kUnset;
      skipping = true;
      continue;
    }
    buf.resize(have + (4 << 20));
    ssize_t n;
    do n = ::read(fd, buf.data() + have, buf.size() - have);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      err = errno;
      buf.resize(have);
      break;
    }
    buf.resize(have + static_cast<size_t>(n));
    eof = n == 0;
    size_t end = buf.size();
    if (!eof) {
      const size_t nl = buf.rfind('\n');
      if (nl == std::string::npos) continue;  // a line longer than what was read
      end = nl + 1;
    }
    const std::string_view region(buf.data(), end);
    size_t p = 0;
    while (p < end) {
      if (filter) {
        size_t hit = std::string_view::npos;
        for (size_t i = 0; i < needles.size(); ++i) {
          if (next[i] == kUnset || (next[i] != std::string_view::npos && next[i] < p))
            next[i] = region.find(needles[i], p);
          hit = std::min(hit, next[i]);
        }
        if (hit == std::string_view::npos) break;
        const size_t lineStart = hit == 0 ? 0 : region.rfind('\n', hit - 1) + 1;
        p = std::max(p, lineStart);
      }
      size_t nl = region.find('\n', p);
      if (nl == std::string_view::npos) nl = end;
      std::string_view line = region.substr(p, nl - p);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      TestLine(line.substr(0, kLineBound), hits);
      p = nl + 1;
    }
    offset += end;
    start = end;
  }
  ::close(fd);
  if (err) return fail(err);
  m_readPos = offset;
  m_missingLogged = false;
}

void CKorvMsgMonFile::TestLine(std::string_view line, std::vector<CKorvMsgMonHit>& hits) const {
  const std::string cut = LineScopeType == 1 || LineScopeType == 2 ? CutLineScope(line, LineScopeType, LineScope)
                                                                   : std::string();
  const std::string_view scoped = LineScopeType == 1 || LineScopeType == 2 ? std::string_view(cut) : line;
  // The whole line tells its encoding; the cut keeps whole characters.
  const bool utf8 = IsValidUtf8(line);
  if (!MatchLine(scoped, utf8)) return;
  CKorvMsgMonHit hit;
  CollectMatches(scoped, utf8, hit);
  hit.whole = utf8 ? std::string(line) : codec::TextFileToUtf8(line);
  hits.push_back(std::move(hit));
}

void MsgMonGroupThread(CKorvMsgMonGroup& group, const CKorvMsgMonSetting& s) {
  const mon::StopSignal& stop = mon::ProcessStop();
  std::vector<CKorvMsgMonHit> hits;
  bool first = true;
  for (;;) {
    for (auto& file : group.m_files) {
      file->Search(hits, group.m_ctx);
      if (file->m_notice.Changed(file->m_fault)) group.m_ctx.Notice(434, {group.Id, file->FileName, file->m_fault});
      const std::time_t t = std::time(nullptr);
      std::tm now{};
      localtime_r(&t, &now);
      if (first) continue;
      for (const auto& hit : hits) {
        const std::string joined = hit.JoinStrings();
        group.m_ctx.Debug("File[%s] Strings[%s]", file->FileName.c_str(), joined.c_str());
        group.m_ctx.Message(422, {file->FileName, joined});
        CKorvRecord rec("MsgMon", {}, stats::MonitorRecordField);
        for (const std::string& f : {group.Id, file->FileName, joined}) rec.AddField(f);
        if (!rec.WriteRecord())
          group.m_ctx.Debug("Record write error.[%s] Code=%d", rec.FailedStep().c_str(), rec.FailedError());
        // Every detected line of a product log goes to the message-ID
        // rules, whose own hold flags and media decide.
        if (!file->m_strLogKind.empty() && CallMessageRules(hit.whole, file->m_strLogKind))
          group.m_ctx.Debug("Message-ID rules acted. Kind[%s]", file->m_strLogKind.c_str());
        if (CheckFileHitGate(now, group, *file, s)) group.NotifyHit(file->FileName, hit);
      }
      hits.clear();
    }
    first = false;
    // An interval of 0 would search without a pause: one second at least.
    if (stop.Sleep(std::chrono::milliseconds(static_cast<int64_t>(std::max(group.MonitorInterval, 1)) * 1000))) return;
  }
}

}  // namespace korv::msgmon
