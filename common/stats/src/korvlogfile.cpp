/*
 * Bounds log text in UTF-8 bytes and hands it to logcore while holding the object's mutex. Printf
 * runs through VPrintf into Write, whereas LogFormat and LogFormatResource build their line with
 * FormatLine and pass it to DbgLogPut. Each path tests the handle under the lock, so lines that
 * come after DbgLogClose are dropped. The resource table is one pointer shared by all objects, and
 * LogFormatResource writes nothing until it is set.
 */
#include "korvstats/korvlogfile.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "korv/codec.h"
#include "korv/process.h"

namespace {
constexpr size_t kLineBuffer = 1024;

// Formats into the 1,024-byte line buffer, cut at a character boundary.
std::string FormatLine(const char* format, va_list ap) {
  char buf[kLineBuffer * 4];
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  // vsnprintf returns the length the whole text would need, so a 5,000-byte result is limited to
  // the 4,095 bytes held in buf, then cut to at most 1,023; a negative return gives an empty line.
  std::string s(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
  s.resize(korv::codec::CutUtf8(s, kLineBuffer - 1));
  return s;
}
}  // namespace

const std::map<int, std::string>* CKorvLogFile::resources_ = nullptr;

CKorvLogFile::CKorvLogFile(const char* logName, const char* fileName, bool threadId, int level)
    : threadId_(threadId), level_(level) {
  handle_ = LogOpen(logName, fileName);
}

CKorvLogFile::~CKorvLogFile() { DbgLogClose(this); }

// Keeps the pointer, not a copy: the table must outlive every later LogFormatResource call.
void CKorvLogFile::SetResources(const std::map<int, std::string>* table) { resources_ = table; }

void DbgLogPut(CKorvLogFile* log, const char* text) {
  if (!log || !text) return;
  std::lock_guard<std::mutex> lk(log->lock_);
  if (!log->handle_) return;
  if (log->threadId_) {
    const std::string line = "[" + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "] " + text;
    LogPut(log->handle_, line.c_str());
  } else {
    LogPut(log->handle_, text);
  }
}

namespace {
// "[<thread id>] ", the id asked once per thread (again in a forked child).
const std::string& ThreadHead() {
  // A forked child inherits this copy with the parent's thread id in it; the differing process id
  // makes it build the text again.
  thread_local pid_t askedIn = 0;
  thread_local std::string head;
  if (askedIn != korv::OwnPid()) {
    head = "[" + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "] ";
    askedIn = korv::OwnPid();
  }
  return head;
}
}  // namespace

void CKorvLogFile::Write(std::string_view text) {
  std::string line;
  if (threadId_) line = ThreadHead();
  line += text;
  // The head counts towards the limit: "[1234] " leaves at most 1,016 bytes of text.
  line.resize(korv::codec::CutUtf8(line, kLineBuffer - 1));
  std::lock_guard<std::mutex> lk(lock_);
  if (handle_) LogPut(handle_, line.c_str());
}

void CKorvLogFile::WriteLines(const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  static const std::string kNoHead;
  const std::string& head = threadId_ ? ThreadHead() : kNoHead;
  // All the lines in one buffer, each ended by its NUL: one allocation for
  // a batch of lines rather than one per line.
  size_t total = 0;
  for (const std::string& t : texts) total += head.size() + t.size() + 1;
  std::string buf;
  buf.reserve(total);
  std::vector<size_t> starts;
  starts.reserve(texts.size());
  for (const std::string& t : texts) {
    const size_t at = buf.size();
    starts.push_back(at);
    buf += head;
    buf += t;
    buf.resize(at + korv::codec::CutUtf8(std::string_view(buf).substr(at), kLineBuffer - 1));
    buf.push_back('\0');
  }
  std::vector<const char*> ptrs;
  ptrs.reserve(starts.size());
  // Pointers are taken only once buf is complete, since growth could move its bytes; until then
  // lines are held as offsets.
  for (size_t at : starts) ptrs.push_back(buf.data() + at);
  std::lock_guard<std::mutex> lk(lock_);
  if (handle_) LogPutLines(handle_, ptrs.data(), static_cast<int>(ptrs.size()));
}

void CKorvLogFile::VPrintf(const char* format, va_list args) {
  char buf[4096];
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  std::string s(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
  s.resize(korv::codec::CutUtf8(s, sizeof buf - 1));
  Write(s);
}

void CKorvLogFile::Printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VPrintf(format, ap);
  va_end(ap);
}

void DbgLogClose(CKorvLogFile* log) {
  if (!log) return;
  std::lock_guard<std::mutex> lk(log->lock_);
  if (log->handle_) LogClose(log->handle_);
  // Null makes a second close, such as the destructor's after an explicit one, do nothing.
  log->handle_ = nullptr;
}

void LogFormat(CKorvLogFile* log, int level, const char* format, ...) {
  if (!log || !format || level > log->Level()) return;
  va_list ap;
  va_start(ap, format);
  const std::string line = FormatLine(format, ap);
  va_end(ap);
  DbgLogPut(log, line.c_str());
}

void LogFormatResource(CKorvLogFile* log, int id, ...) {
  if (!log || !CKorvLogFile::resources_) return;
  const auto it = CKorvLogFile::resources_->find(id);
  if (it == CKorvLogFile::resources_->end()) return;
  va_list ap;
  va_start(ap, id);
  // The format comes from the table, so the compiler can't check it: the caller's arguments must
  // match its conversions.
  const std::string line = FormatLine(it->second.c_str(), ap);
  va_end(ap);
  DbgLogPut(log, line.c_str());
}
