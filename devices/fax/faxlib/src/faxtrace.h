// One trace log of a send (logcore, kind "System"), opened on its first line.
#pragma once
#include <string>

#include "logcore.h"

class CFaxTrace {
 public:
  explicit CFaxTrace(std::string fileName) : file_(std::move(fileName)) {}
  ~CFaxTrace();
  CFaxTrace(const CFaxTrace&) = delete;
  CFaxTrace& operator=(const CFaxTrace&) = delete;

  void Put(const std::string& line);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& FileName() const { return file_; }

 private:
  std::string file_;
  KorvLogHandle log_ = nullptr;
};
