// The line log of the motion and image programs: one log of the outside log
// library, whole lines written under a lock, optionally headed by the
// writing thread's id.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "logcore.h"

class TKorvBCBLog {
 public:
  // Opens the log; a failed open is not reported (lines then go nowhere).
  TKorvBCBLog(const std::string& logName, const std::string& fileName, bool threadPrefix);
  ~TKorvBCBLog();
  TKorvBCBLog(const TKorvBCBLog&) = delete;
  TKorvBCBLog& operator=(const TKorvBCBLog&) = delete;

  void Put(std::string_view text);
  // printf-style; the formatted text is cut at 4,095 bytes.
  void PutFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The line Put hands to the log library for a text.
  std::string LineFor(std::string_view text) const;
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  KorvLogHandle handle_ = nullptr;
  std::mutex lock_;
  bool threadPrefix_;
};

// printf into a string of any length (for log lines and texts).
std::string KorvFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
