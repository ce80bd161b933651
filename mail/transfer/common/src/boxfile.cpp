#include "korv/filemode.h"
#include "mailxfer/boxfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "korv/profile.h"
#include "mailxfer/texts.h"

namespace korv::mxfer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeywords[] = {kMtaStart, kMtaEnd,    kMtaErrorStart, kMtaErrorEnd, kAddrBlockOpen,
                                          kAddrBlockClose, kMailAddrKey, kFromDomain, kFromIpAddr, kMsgIdKey,
                                          kDateKey,  kMailFrom,  kRcptTo};

bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string LocalStamp(int* msOut = nullptr) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  struct tm lt {};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &lt);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d%04d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  if (msOut) *msOut = static_cast<int>(tv.tv_usec / 1000);
  return buf;
}

}  // namespace

bool IsTransferKeywordLine(std::string_view line) {
  for (std::string_view k : kKeywords)
    if (StartsNoCase(line, k)) return true;
  return false;
}

bool IsTrailerMarkerLine(std::string_view line) {
  for (std::string_view k : {kMtaErrorStart, kMtaErrorEnd, kAddrBlockOpen, kAddrBlockClose})
    if (StartsNoCase(line, k)) return true;
  return false;
}

std::string FileName(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

std::string FolderOf(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? std::string() : path.substr(0, s);
}

std::string BaseName(const std::string& path) {
  std::string name = FileName(path);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::vector<std::string> NameFields(std::string_view base) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t u = base.find('_', start);
    out.emplace_back(base.substr(start, u == std::string_view::npos ? std::string_view::npos : u - start));
    if (u == std::string_view::npos) break;
    start = u + 1;
  }
  return out;
}

bool MakeMailFileName(const std::string& folder, std::string& path, std::string& name) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string base = std::to_string(::getpid()) + "_" + std::to_string(CurrentTid()) + "_" + LocalStamp() + "_0";
    std::string candidate = JoinPath(folder, base + ".eml");
    if (!Exists(candidate) && !Exists(JoinPath(folder, base + ".tmp"))) {
      name = base + ".eml";
      path = candidate;
      return true;
    }
    ::usleep(1000);
  }
  return false;
}

void MakePartialFileName(const std::string& folder, std::string& path, std::string& name,
                         const std::string& previous, int n) {
  std::vector<std::string> f = NameFields(BaseName(previous));
  std::string base;
  for (size_t i = 0; i < 4 && i < f.size(); ++i) base += f[i] + "_";
  base += std::to_string(n);
  name = base + ".eml";
  path = JoinPath(folder, name);
}

std::string MakeMsgIdLine(const std::string& path, int port) {
  std::vector<std::string> f = NameFields(BaseName(path));
  while (f.size() < 5) f.emplace_back();
  return "MSGID=p" + std::to_string(port) + "t" + f[1] + "d" + f[2] + f[3] + "n" + f[4] + "\n";
}

bool MailMutexName(const std::string& path, std::string& name) {
  std::string folder = FolderOf(path);
  // the file must lie at least two folders deep: "<...>/<folder>/<file>"
  if (folder.empty() || folder.find('/') == std::string::npos) return false;
  std::string folderName = FileName(folder);
  if (folderName.empty()) return false;
  name = folderName + "_" + BaseName(path);
  return true;
}

std::string ExtractMailAddress(std::string_view line) {
  size_t i = 0;
  if (StartsNoCase(line, "MAIL FROM")) {
    i = 9;
  } else if (StartsNoCase(line, "RCPT TO")) {
    i = 7;
  }
  auto skipLead = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ':' || line[i] == '<')) ++i;
  };
  skipLead();
  // source route: "@relay1,@relay2:user@host"
  while (i < line.size() && line[i] == '@') {
    while (i < line.size() && line[i] != ' ' && line[i] != ',' && line[i] != ':') ++i;
    if (i < line.size()) ++i;
    skipLead();
  }
  size_t start = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '>' && line[i] != '\r' && line[i] != '\n') ++i;
  return std::string(line.substr(start, i - start));
}

// ---- durable files -------------------------------------------------------------

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

bool SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool DurableRename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  std::string a = FolderOf(to), b = FolderOf(from);
  bool ok = SyncFolder(a);
  if (b != a) ok = SyncFolder(b) && ok;
  return ok;
}

namespace {

bool CopyBytes(const std::string& source, const std::string& tmp, bool upToMarkers) {
  FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) return false;
  int fd = korv::files::OpenOrCreate(tmp.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    std::fclose(in);
    return false;
  }
  bool ok = true;
  std::string out;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  bool atLineStart = true;
  while ((n = ::getline(&line, &cap, in)) > 0) {
    std::string_view l(line, static_cast<size_t>(n));
    if (upToMarkers && atLineStart && IsTrailerMarkerLine(l)) break;
    out.append(l);
    atLineStart = l.back() == '\n';
    if (out.size() >= 65536) {
      ok = ok && ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
      out.clear();
    }
  }
  std::free(line);
  std::fclose(in);
  if (!out.empty()) ok = ok && ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  ok = SyncFile(fd) && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

void CopyThenRename(const std::string& source, const std::string& target, const char* tag, const LogTarget* log) {
  if (!Exists(source)) return;
  if (Exists(target)) {
    LogPrintf(log, "%s :Already Exists.[%s]", tag, target.c_str());
    return;
  }
  std::string tmp = target;
  size_t dot = FileName(tmp).find_last_of('.');
  if (dot != std::string::npos) tmp.resize(tmp.size() - (FileName(tmp).size() - dot));
  tmp += ".tmp";
  if (!CopyBytes(source, tmp, false)) {
    LogPrintf(log, "%s :CopyFile() Failed. ErrCode=%d. [%s]->[%s]", tag, errno, source.c_str(), tmp.c_str());
    return;
  }
  if (!DurableRename(tmp, target)) {
    LogPrintf(log, "%s :rename() Failed. ErrCode=%d. [%s]->[%s]", tag, errno, tmp.c_str(), target.c_str());
    ::unlink(tmp.c_str());
  }
}

bool CopyUpToMarkers(const std::string& source, const std::string& target, const char* tag, const LogTarget* log) {
  std::string tmp = target.substr(0, target.size() - FileName(target).size()) + BaseName(target) + ".tmp";
  if (!CopyBytes(source, tmp, true)) {
    // a file that cannot be read as text is copied whole
    std::error_code ec;
    fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      LogPrintf(log, "%s :CopyFile() Failed. ErrCode=%d. [%s]->[%s]", tag, ec.value(), source.c_str(), tmp.c_str());
      return false;
    }
    LogPrintf(log, "%s :CopyFile() Success.[%s]->[%s]", tag, source.c_str(), tmp.c_str());
    int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      SyncFile(fd);
      ::close(fd);
    }
  }
  bool ok = DurableRename(tmp, target);
  LogPrintf(log, "%s :rename() RtnCode=%d. ErrCode=%d. [%s]->[%s]", tag, ok ? 0 : -1, ok ? 0 : errno, tmp.c_str(),
            target.c_str());
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool WriteFileDurable(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  int fd = korv::files::OpenOrCreate(tmp.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = SyncFile(fd) && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = DurableRename(tmp, path);
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// ---- MW record --------------------------------------------------------------------

std::string MwRecordKey(const std::string& path) {
  std::string base = BaseName(path);
  std::vector<std::string> f = NameFields(base);
  size_t first = base.compare(0, 2, "ML") == 0 ? 4 : 0;
  std::string key;
  for (size_t i = first; i < first + 5; ++i) {
    if (i > first) key += "_";
    if (i < f.size()) key += f[i];
  }
  return key;
}

namespace {

// Runs f under the MW record mutex; false when the mutex cannot be had.
template <typename F>
bool UnderMw(F&& f) {
  NamedLock lock(kMwRecordMutex, KORV_INFINITE);
  if (!lock.Locked()) return false;
  f();
  return true;
}

}  // namespace

bool MwRecordWriteString(const std::string& path, const std::string& key, const std::string& value,
                         const MailTransferContext& ctx) {
  if (ctx.MwRecordFile.empty()) return false;
  bool ok = false;
  UnderMw([&] { ok = profile::WriteString(ctx.MwRecordFile, MwRecordKey(path), key, value); });
  return ok;
}

bool MwRecordWriteInt(const std::string& path, const std::string& key, int value, const MailTransferContext& ctx) {
  return MwRecordWriteString(path, key, std::to_string(value), ctx);
}

std::string MwRecordReadString(const std::string& path, const std::string& key, const std::string& def,
                               size_t size, const MailTransferContext& ctx) {
  if (ctx.MwRecordFile.empty()) return def;
  std::string out = def;
  UnderMw([&] { out = profile::ReadString(ctx.MwRecordFile, MwRecordKey(path), key, def); });
  if (size > 0 && out.size() >= size) out.resize(size - 1);
  return out;
}

int MwRecordReadInt(const std::string& path, const std::string& key, int def, const MailTransferContext& ctx) {
  if (ctx.MwRecordFile.empty()) return def;
  int out = def;
  UnderMw([&] { out = profile::ReadInt(ctx.MwRecordFile, MwRecordKey(path), key, def); });
  return out;
}

namespace {

struct MwSection {
  const std::string& file;
  std::string section;
  int Get(const char* key, int def) const { return profile::ReadInt(file, section, key, def); }
  bool Set(const char* key, int v) const { return profile::WriteString(file, section, key, std::to_string(v)); }
  bool Erase() const { return profile::EraseSection(file, section); }
};

}  // namespace

void MwRecordCountReturn(const std::string& path, const MailTransferContext& ctx, const LogTarget* log) {
  if (ctx.MwRecordFile.empty()) return;
  UnderMw([&] {
    MwSection s{ctx.MwRecordFile, MwRecordKey(path)};
    const int total = s.Get("CopyNwTotalCnt", -1);
    if (total == -1) return;
    const int ret = s.Get("ReturnCnt", 0);
    if (total <= ret + 1 && s.Get("SendingFlag", 0) == 0) {
      s.Erase();
      LogPrintf(log, "%s :Delete Section.[%s]", "MwRecordCountReturn", s.section.c_str());
    } else {
      s.Set("ReturnCnt", ret + 1);
    }
  });
}

void MwRecordBeginSending(const std::string& path, const MailTransferContext& ctx, const LogTarget* log) {
  if (ctx.MwRecordFile.empty()) return;
  UnderMw([&] {
    MwSection s{ctx.MwRecordFile, MwRecordKey(path)};
    if (s.Get("CopyNwTotalCnt", -1) == -1) return;
    s.Set("ReturnCnt", s.Get("ReturnCnt", 0) + 1);
    s.Set("SendingCnt", s.Get("SendingCnt", 0) + 1);
    s.Set("SendingFlag", 1);
    LogPrintf(log, "%s :[%s]", "MwRecordBeginSending", s.section.c_str());
  });
}

void MwRecordEndSending(const std::string& path, const MailTransferContext& ctx, const LogTarget* log) {
  if (ctx.MwRecordFile.empty()) return;
  UnderMw([&] {
    MwSection s{ctx.MwRecordFile, MwRecordKey(path)};
    const int total = s.Get("CopyNwTotalCnt", -1);
    if (total == -1) return;
    const int ret = s.Get("ReturnCnt", 0);
    const int sending = s.Get("SendingCnt", 0);
    const int ended = s.Get("SendingEndCnt", 0);
    if (total <= ret && sending <= ended + 1) {
      s.Erase();
      LogPrintf(log, "%s :Delete Section.[%s]", "MwRecordEndSending", s.section.c_str());
    } else {
      s.Set("SendingEndCnt", ended + 1);
      if (sending == ended + 1) s.Set("SendingFlag", 0);
    }
  });
}

bool MwRecordAddSentAddr(const std::string& path, const std::string& address, const MailTransferContext& ctx,
                         const LogTarget* log) {
  if (ctx.MwRecordFile.empty()) return true;
  bool result = true;
  UnderMw([&] {
    MwSection s{ctx.MwRecordFile, MwRecordKey(path)};
    if (s.Get("CopyNwTotalCnt", -1) == -1) return;
    const int n = s.Get("SentAddrCnt", 0);
    for (int i = 0; i < n; ++i) {
      std::string a = profile::ReadString(ctx.MwRecordFile, s.section, "SentAddr_" + std::to_string(i), "");
      if (a.size() > 1023) a.resize(1023);
      if (EqualNoCase(a, address)) {
        result = false;
        LogPrintf(log, "%s :Already Sent.[%s]", "MwRecordAddSentAddr", address.c_str());
        return;
      }
    }
    profile::WriteString(ctx.MwRecordFile, s.section, "SentAddr_" + std::to_string(n), address);
    s.Set("SentAddrCnt", n + 1);
  });
  return result;
}

void MwRecordDelete(const std::string& path, const MailTransferContext& ctx, const LogTarget* log) {
  if (ctx.MwRecordFile.empty()) return;
  UnderMw([&] {
    MwSection s{ctx.MwRecordFile, MwRecordKey(path)};
    s.Erase();
    LogPrintf(log, "%s :[%s]", "MwRecordDelete", s.section.c_str());
  });
}

}  // namespace korv::mxfer
