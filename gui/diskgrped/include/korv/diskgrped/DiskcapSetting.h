// The group editor's working threshold setting: the monitored drive's
// identity, the kind and unit, and the threshold with the three warning
// levels; their defaults from the drive's size, the bounds the property
// dialog allows and the order rule of the level track bars. No Qt.
#pragma once

#include <cstdint>
#include <string>

#include "korvdisk.h"

class TKorvDiskcapmonGrp;

namespace diskgrped {

// Sizes as diskmonsvc measures them: rounded MB and kB of the total, so
// that a stored TotalVolMB matches the service's figure exactly.
uint64_t TotalMBOf(const korv::drives::MonitorDrive& d);
uint64_t TotalKBOf(const korv::drives::MonitorDrive& d);

// total x factor truncated toward zero, with the double nearest to the
// factor and the exact product (no rounding of the product).
uint64_t TruncatedProduct(uint64_t total, double factor);

// What the property dialog allows for one kind on one drive.
struct DiskcapBounds {
  int64_t minRate = 1, maxRate = 99, defaultRate = 90;
  int64_t minMB = 1, maxMB = 1, defaultMB = 1;
  int64_t minKB = 1, maxKB = 1, defaultKB = 1;
};
// kind: 0 free, 1 used capacity. totalMB/totalKB: the drive's total.
DiskcapBounds ComputeBounds(int kind, uint64_t totalMB, uint64_t totalKB, bool systemDrive);

// The track bars' order rule after one of them moved (levels 1 to 3).
void ApplyLevelOrder(int kind, int64_t& level1, int64_t& level2, int64_t& level3);

// A level track bar over [lo, hi]. A track bar holds int positions: a range
// that fits is shown as it is, a wider one (kB on drives over 2 TiB) over
// kScaledSteps positions, both ends exact.
struct LevelTrack {
  static constexpr int kScaledSteps = 1 << 30;
  static LevelTrack Of(int64_t lo, int64_t hi);
  int PositionOf(int64_t value) const;
  int64_t ValueAt(int position) const;
  bool Scaled() const { return hi > INT32_MAX || lo < 0; }

  int64_t lo = 0, hi = 0;
  int minimum = 0, maximum = 0;  // the track bar's range
};

}  // namespace diskgrped

class TKorvDiskcapSetting {
 public:
  // Kind and unit given; drive identity, limit unit and levels from the group.
  TKorvDiskcapSetting(int kind, int unit, const TKorvDiskcapmonGrp& group);

  void AssignDrive(const korv::drives::MonitorDrive& drive);
  // AssignDrive, then the defaults of the kind and unit on that drive.
  void SetDefaults(const korv::drives::MonitorDrive& drive);
  void ClearDrive();

  std::string RootPath, LabelName, FileSystem;
  uint32_t FileSysFlag = 0;
  int DriveType = 0;
  int64_t TotalVolMB = 0;
  bool SystemDrive = false;
  int DiskcapMonType = 1;
  int DiskcapMonBy = 0;
  int DiskcapLimitType = 0;
  int64_t Level[4] = {90, 60, 70, 80};  // 0 the threshold, 1 to 3 the levels

 private:
  uint64_t totalKB_ = 0;
};
