// CKorvLogFile and its functions: the debug log and the public (numbered)
// log of a service over logcore. Lines are formatted into 1,024 bytes
// (longer lines are cut at a character boundary); each is written under the
// object's lock, so threads may share one object.
#pragma once
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logcore.h"

class CKorvLogFile {
 public:
  // logcore entry 1 (log name, file name or null); threadId: lines begin
  // with "[<thread id>] ".
  CKorvLogFile(const char* logName, const char* fileName, bool threadId, int level = 1);
  ~CKorvLogFile();
  CKorvLogFile(const CKorvLogFile&) = delete;
  CKorvLogFile& operator=(const CKorvLogFile&) = delete;

  KorvLogHandle Handle() const { return handle_; }
  int Level() const { return level_; }
  void SetLevel(int level) { level_ = level; }

  // One line of at most 1,023 bytes, thread id included (cut at a character).
  void Write(std::string_view text);
  // Lines as Write makes them, written at once (one file check for all).
  void WriteLines(const std::vector<std::string>& texts);
  // printf-style text of at most 4,095 bytes, then Write.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void VPrintf(const char* format, va_list args);
  bool IsOpen() const { return handle_ != nullptr; }

  // The program's string resources for LogFormatResource (id -> format).
  static void SetResources(const std::map<int, std::string>* table);

 private:
  friend void DbgLogPut(CKorvLogFile* log, const char* text);
  friend void DbgLogClose(CKorvLogFile* log);
  friend void LogFormatResource(CKorvLogFile* log, int id, ...);
  KorvLogHandle handle_ = nullptr;
  bool threadId_ = false;
  int level_ = 1;
  std::mutex lock_;
  static const std::map<int, std::string>* resources_;
};

void DbgLogPut(CKorvLogFile* log, const char* text);
void DbgLogClose(CKorvLogFile* log);
// Written when level is not above the object's level.
void LogFormat(CKorvLogFile* log, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The program's string resource id formatted with the arguments (no level
// test); an unknown id writes nothing.
void LogFormatResource(CKorvLogFile* log, int id, ...);
