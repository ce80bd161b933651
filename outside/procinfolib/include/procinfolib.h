// procinfolib: the running processes of the machine, read from /proc.
//
// A process's name is the file name of its executable (/proc/<pid>/exe)
// when that link can be read, else the file name of argv[0], else the
// kernel's short name (comm). Kernel threads are not listed, nor ended
// processes that wait to be collected (zombies).
//
// Where it was started from: the executable's path (links resolved, empty
// when /proc/<pid>/exe cannot be read) and the path it was invoked by
// (argv[0], made absolute against the process's working folder when it
// names a folder; a bare name found through PATH stays as it is). A program
// folder of symbolic links gives the link's folder only in the second.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace procinfo {

struct ProcessData {
  std::string name;
  std::string exePath;
  std::string invokedPath;
  uint32_t pid = 0;
  // Start time in clock ticks after boot: with the pid it names one process.
  uint64_t startTime = 0;
};

// Messages of the library (a /proc that cannot be read).
using LogCallback = std::function<void(const std::string&)>;
void SetLogCallback(LogCallback callback);

// The processes in ascending pid order; empty (errno set) when the process
// folder cannot be read. procRoot is "/proc" except in tests.
std::vector<ProcessData> GetProcessDataList(const std::string& procRoot = "/proc");

// One process's entry; false when it is gone or a kernel thread.
bool ReadProcess(const std::string& procRoot, uint32_t pid, ProcessData& out);

}  // namespace procinfo

// The same list as one allocation of fixed records, for callers that walk
// records by their layout: a record's next field is the byte offset of the
// next record from the first one (0 after the last), so the block holds no
// pointers and has the same layout in every build.
extern "C" {

struct KorvProcessRecord {
  uint32_t size;   // bytes of this record
  uint32_t pid;
  char name[540];  // closed by a zero byte; a longer name is cut
  uint32_t next;   // offset of the next record from the first, 0 after the last
};

// The running processes in ascending pid order, or null (errno set) when
// the list cannot be made. Freed with FreeAllProcessData.
KorvProcessRecord* GetProcessDataList(void);
// Releases a block returned by GetProcessDataList (null is allowed).
void FreeAllProcessData(KorvProcessRecord* first);
// The record after rec in the block of first, or null after the last.
const KorvProcessRecord* NextProcessData(const KorvProcessRecord* first, const KorvProcessRecord* rec);

}  // extern "C"

