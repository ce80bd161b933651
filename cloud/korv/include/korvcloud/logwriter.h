// Appending log writer kept below a size limit: when a write would reach the
// limit the file is copied to "<name>.1" (one generation) and emptied in
// place, so other processes with the file open keep writing to it. Callers
// hold the file's FileMutex around each Write. Every write is synced.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "korvcloud/error.h"

namespace korv::cloud {

class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual Status Close() = 0;
  virtual std::pair<size_t, Status> Write(std::string_view p) = 0;
};

std::pair<std::unique_ptr<LogWriter>, Status> NewLogWriter(const std::string& baseFileName, int64_t rotationSize);
// Accepts everything and keeps nothing: the stand-in for a log that cannot be opened.
std::unique_ptr<LogWriter> NewNullWriter();

class Nower {
 public:
  virtual ~Nower() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};
const Nower& SystemNower();

}  // namespace korv::cloud
