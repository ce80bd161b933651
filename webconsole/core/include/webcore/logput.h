// The debug log of the web-console command programs: log "System", file
// "KvInfDbg.log" of logcore, one line "[<thread id>] <text>" per Put, the
// log opened and closed for every line under the mutex
// "KorvaneLogPutClassMutex", so lines of programs running at once never mix.
// No secret goes into a line: the callers mask passwords before they log.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class TKorvMutex;

class TKorvLogPut {
 public:
  TKorvLogPut();
  ~TKorvLogPut();
  TKorvLogPut(const TKorvLogPut&) = delete;
  TKorvLogPut& operator=(const TKorvLogPut&) = delete;

  // A log that cannot be opened drops the line; only a lock that cannot be
  // made raises (TKorvException "MutexError").
  void Put(std::string_view text);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The line Put writes for a text (before the log library's decorations);
  // a line break inside the text becomes a blank.
  static std::string FormatLine(std::string_view text);

  // The text of the last line put (the cause a failed run names).
  const std::string& Last() const { return last_; }

 private:
  std::unique_ptr<TKorvMutex> lock_;
  std::string last_;
};
