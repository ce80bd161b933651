// The status file of a group, PowerMon<group>.dat in <install>/statusview:
// one 32-byte record per target at (target index x 32), read by the
// operation status viewer. Each record is written under an OFD lock on its
// own 32 bytes, which the viewer takes too.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korv::powermon {

#pragma pack(push, 1)
struct StatusRecord {
  uint16_t group;
  uint16_t index;
  uint8_t state;        // KORV_POWERSTATE_* (korvrecords/monstatus.h)
  uint8_t reserved1;
  uint8_t value;        // percent of a measuring computer, else 0xFF
  uint8_t actionOk;     // power control: 1 not failed, 0 failed; 0 without
  int64_t changeTime;
  int64_t actionTime;
  uint8_t reserved2[8];
};
#pragma pack(pop)
static_assert(sizeof(StatusRecord) == 32);
static_assert(offsetof(StatusRecord, state) == 4 && offsetof(StatusRecord, value) == 6 &&
              offsetof(StatusRecord, actionOk) == 7 && offsetof(StatusRecord, changeTime) == 8 &&
              offsetof(StatusRecord, actionTime) == 16);
static_assert(std::endian::native == std::endian::little, "the records are little-endian");

// What a record is made of (taken from a target).
struct StatusFacts {
  int index = 0;
  int state = 0;           // 0 unknown, 1 running, 2 stopped, 3 name not resolved
  bool measuring = false;  // a computer of a usage type
  int value = -1;
  bool powerControl = false;
  bool actionFailed = false;
  int32_t changeTime = 0;
  int32_t actionTime = 0;
};

StatusRecord MakeStatusRecord(int group, const StatusFacts& f);

class StatusFile {
 public:
  StatusFile() = default;
  ~StatusFile();
  StatusFile(const StatusFile&) = delete;
  StatusFile& operator=(const StatusFile&) = delete;

  // Creates (truncates) <folder>/PowerMon%04d.dat; true when open.
  bool Open(const std::string& folder, int group);
  // Writes the record of the target; lockRetryMs bounds the wait for a
  // viewer's lock (tried every 250 ms).
  bool UpdateStatusRec(const StatusFacts& f, int lockRetryMs = 30000);
  int LastError() const { return error_; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  int group_ = 0;
  int error_ = 0;
  std::string path_;
};

}  // namespace korv::powermon
