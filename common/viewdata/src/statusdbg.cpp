// Debug log, profile folder and the shared text operations of statusview.
#include "korv/viewdata/statusdbg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "clibutil/qu.h"
#include "korv/codec.h"
#include "korv/sysroot.h"
#include "korv/text.h"
#include "logcore.h"

namespace korv::statusview {
namespace {

// handle and mutex are either both set or both null once DbgLogOpen returns; DbgPrintf checks just
// the handle and relies on this.
struct DebugLog {
  KorvLogHandle handle = nullptr;
  QU_MTX* mutex = nullptr;
  std::string indent;
};
DebugLog& Log() {
  // Built on first use, so logging does not depend on the order in which globals are set up.
  static DebugLog log;
  return log;
}

constexpr size_t kMaxIndent = 62;

// Cuts by bytes, first to the buffer and then to limit. A formatting error gives an empty text.
std::string VFormat(const char* format, va_list args, size_t limit) {
  char buf[4096];
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  if (n < 0) return {};
  // vsnprintf returns the length the full text would have had, which can exceed the buffer, so it
  // is capped at 4095 before use as a size.
  std::string s(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
  if (s.size() > limit) s.resize(limit);
  return s;
}

}  // namespace

// A repeated call leaves an open log in place and just resets the indent. Failure is silent: the
// handle stays null and DbgPrintf does nothing.
void DbgLogOpen() {
  DebugLog& log = Log();
  log.indent.clear();
  if (log.handle) return;
  if (QU_Mtx_Create("Global\\KorvaneMutex_statusview_DebugLog", &log.mutex) != 0 || !log.mutex) {
    log.mutex = nullptr;
    return;
  }
  log.handle = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane", "System",
                         "statusviewdbg.log");
  if (!log.handle) {
    // Releases the mutex again so that a later call starts from a clean state and can retry.
    QU_Mtx_Free(log.mutex);
    log.mutex = nullptr;
    return;
  }
  LogOutPID(log.handle);
  LogOutTID(log.handle);
}

// Returns 0 when the line was handed to the log, 1 when the lock was not obtained and 2 when the
// log is not open. A leading "+", "-" or "#" in the format is a marker and is not printed.
int DbgPrintf(const char* format, ...) {
  DebugLog& log = Log();
  if (!log.handle) return 2;
  if (QU_Mtx_Lock(log.mutex, 4000) != 0) return 1;
  char marker = 0;
  if (format[0] == '#' || format[0] == '-' || format[0] == '+') marker = *format++;
  // "-" moves out before its line is written and "+" moves in after it, so the opening and closing
  // lines of a block stand at the same depth.
  if (marker == '-' && log.indent.size() >= 2) log.indent.resize(log.indent.size() - 2);
  va_list args;
  va_start(args, format);
  std::string line = log.indent + VFormat(format, args, 4095);
  va_end(args);
  // Indent and text together can pass the limit, for example 4 + 4095 bytes. This cut goes through
  // CutUtf8 to respect character boundaries.
  if (line.size() > 4095) line.resize(korv::codec::CutUtf8(line, 4095));
  LogPut_For_Korcalme(log.handle, line.c_str(), 1);
  // Two spaces a level, up to 62 in all, which is 31 levels.
  if (marker == '+' && log.indent.size() + 2 < 64 && log.indent.size() + 2 <= kMaxIndent) log.indent += "  ";
  QU_Mtx_Unlock(log.mutex);
  return 0;
}

// Code 0 has no message and prints as "[N/A]". Trailing line breaks are removed to keep the entry
// on one line.
void DbgPrintLastError(int code) {
  std::string text = code ? std::system_category().message(code) : std::string();
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) text = "[N/A]";
  DbgPrintf("  (LE:%d=%s)", code, text.c_str());
}

void DbgFormatAppend(std::string& text, const char* format, ...) {
  const std::string& indent = Log().indent;
  va_list args;
  va_start(args, format);
  // The indent counts towards the 1023 bytes of one appended piece: an indent of 4 leaves 1019 for
  // the text.
  const size_t room = indent.size() < 1023 ? 1023 - indent.size() : 0;
  std::string part = VFormat(format, args, room);
  va_end(args);
  text += indent;
  text += part;
}

// Does not return. The message goes to stderr as well because the debug log may not be open.
void AssertionFailed(const char* condition, const char* unit, int line) {
  DbgPrintf("#***ASSERTION FAILED*** condition={%s}, file={%s}, line={%d}", condition, unit, line);
  std::fprintf(stderr, "***ASSERTION FAILED*** condition={%s}, file={%s}, line={%d}\n", condition, unit, line);
  std::abort();
}

// Creates the folder when needed; an empty result means there is no usable folder, and the reason
// has been logged.
std::string GetProfileFolder() {
  const std::filesystem::path base = korv::UserSettingsDir();
  if (base.empty()) {
    DbgPrintf("failed to get LocalAppData folder path.");
    DbgPrintLastError(ENOENT);
    return {};
  }
  std::error_code ec;
  const std::filesystem::path dir = base / "statusview";
  std::filesystem::create_directories(dir, ec);
  // Checks the outcome rather than the return value, since create_directories returns false for a
  // folder that already exists.
  if (!std::filesystem::is_directory(dir)) {
    DbgPrintf("failed to get LocalAppData folder path.");
    DbgPrintLastError(ec.value());
    return {};
  }
  return dir.string();
}

bool MatchText(const char* text, const char* pattern, int method) {
  // Null matches nothing, not even with the "not" methods.
  if (!text || !pattern) return false;
  // On the UTF-8 texts, where no byte of a character is another character
  // (a character CP932 lacks matches only itself); without case, letters
  // folded as the CP932 comparison folded them.
  const bool cs = (method & kMatchCaseSensitive) != 0;
  const std::string t = cs ? std::string(text) : korv::text::FoldNoCase(text);
  const std::string p = cs ? std::string(pattern) : korv::text::FoldNoCase(pattern);
  const bool contains = t.find(p) != std::string::npos;
  const bool starts = t.compare(0, p.size(), p) == 0;
  // The length test must come first, because the subtraction would wrap around for a pattern
  // longer than the text. The test for the start needs none, as compare shortens the range itself.
  const bool ends = p.size() <= t.size() && t.compare(t.size() - p.size(), p.size(), p) == 0;
  // The low 16 bits choose the method; any value not listed means full equality. An empty pattern
  // is contained in every text, so the "not" methods reject everything with it.
  switch (method & 0xFFFF) {
    case kMatchContains:
      return contains;
    case kMatchNotContains:
      return !contains;
    case kMatchStartsWith:
      return starts;
    case kMatchNotStartsWith:
      return !starts;
    case kMatchEndsWith:
      return ends;
    case kMatchNotEndsWith:
      return !ends;
    default:
      return t == p;
  }
}

int CompareTextNoCase(const std::string& a, const std::string& b) {
  // In CP932's order (kanji by reading) while CP932 holds both names.
  std::string x, y;
  if (korv::codec::ExactToCp932(a, x) && korv::codec::ExactToCp932(b, y))
    return QU_Mb_StrNCmpSjisEx(x.c_str(), y.c_str(), 0x7FFFFFFF, QU_Mb_CompareByteNoCase);
  // Used as soon as one of the two names has no exact CP932 form.
  return korv::text::FoldNoCase(a).compare(korv::text::FoldNoCase(b));
}

// Lets the listed codes through and maps everything else to 9000; 1007 falls in a gap and becomes
// 9000 too.
int NormalizeResultCode(int code) {
  if (code == 0 || code == 1 || code == 2) return code;
  if (code >= 1000 && code <= 1006) return code;
  if (code >= 1008 && code <= 1019) return code;
  if (code >= 9001 && code <= 9004) return code;
  return 9000;
}

}  // namespace korv::statusview
