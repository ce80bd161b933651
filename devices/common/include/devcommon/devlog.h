// Logs of the device drivers: every line is written by opening the logcore
// log, writing and closing it again while a named mutex is held, so the
// lines of parallel runs in any process never mix and nothing stays open
// between runs.
#pragma once
#include <cstdarg>
#include <string>
#include <string_view>

namespace korv::dev {

// The calling thread's id (what the drivers print as "[%d]").
int ThreadId();

// Cuts a UTF-8 text to at most maxBytes bytes at a character boundary.
std::string CutUtf8(std::string_view text, size_t maxBytes);

// A debug log: "[%d] %s" with the process or thread id, the text cut to
// maxChars bytes; written through logcore entry 13 under the named mutex.
// A line whose mutex cannot be had is dropped.
class LineLog {
 public:
  LineLog(std::string kind, std::string file, std::string mutexName, size_t maxChars, bool threadId);
  void Put(std::string_view text) const;
  void Printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void VPrintf(const char* format, va_list args) const;
  // Writes the text as it is (no "[%d] " in front).
  void PutRaw(std::string_view text) const;

 private:
  std::string kind_, file_, mutex_;
  size_t max_;
  bool tid_;
};

// One line of the public relay-driver log ("RelayDrv"), under the mutex
// "KorvanePublicRelayDrvLogMutex": logcore entry 4, or entry 6 when
// entry6 is set. Nothing is written when the mutex cannot be had.
void WriteRelayDrvLine(std::string_view text, bool entry6 = false);

// A logmsglib message formatted with its values, cut to maxBytes; empty
// when the number has no text.
std::string FormatLogMessage(size_t maxBytes, int number, ...);

// The same printf-style, into a string (no limit but the given one).
std::string Format(size_t maxBytes, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string VFormat(size_t maxBytes, const char* format, va_list args);

}  // namespace korv::dev
