// The working threshold setting of the group editor.
#include "korv/diskgrped/DiskcapSetting.h"

#include <algorithm>
#include <cmath>

#include "Dskmondat.h"

namespace diskgrped {

// Turns a drive's total size into capacity thresholds, the limits allowed on them, and slider
// positions for them. The free functions are pure integer or double arithmetic on totals in MB and
// kB, while the setting class keeps one drive's identity together with its threshold and levels.
// AssignDrive has to run before volume defaults are computed, because both totals come from it.
// Used capacity puts the threshold above its warning levels and free capacity puts it below them,
// so most calculations branch on the kind.
uint64_t TotalMBOf(const korv::drives::MonitorDrive& d) {
  return static_cast<uint64_t>(std::floor(static_cast<double>(d.totalBytes) / 1048576.0 + 0.5));
}

uint64_t TotalKBOf(const korv::drives::MonitorDrive& d) {
  return static_cast<uint64_t>(std::floor(static_cast<double>(d.totalBytes) / 1024.0 + 0.5));
}

// A 64-bit total times a 53-bit mantissa fits in 128 bits, so only the final shift drops anything.
// The double nearest 0.99 lies slightly below it, so a total of 1000 gives 989, not 990.
uint64_t TruncatedProduct(uint64_t total, double factor) {
  // factor = mantissa x 2^exp exactly; the product in 128 bits.
  int exp = 0;
  const double frac = std::frexp(factor, &exp);  // 0.5 <= frac < 1
  const auto mantissa = static_cast<uint64_t>(std::ldexp(frac, 53));
  exp -= 53;
  unsigned __int128 p = static_cast<unsigned __int128>(total) * mantissa;
  if (exp < 0) p >>= -exp;
  else p <<= exp;
  return static_cast<uint64_t>(p);
}

namespace {

// Adding 99 before the integer division rounds any fraction up: 90 percent of 105 is 94.5 and
// gives 95.
int64_t CeilPercent(uint64_t total, int pct) {
  return static_cast<int64_t>((total * static_cast<uint64_t>(pct) + 99) / 100);
}

// Keeps a volume below the total but never under 1. The lower limit wins, so a total of 0 or 1
// still yields 1.
int64_t Capped(int64_t v, uint64_t total) {
  if (total > 0 && v >= static_cast<int64_t>(total)) v = static_cast<int64_t>(total) - 1;
  return v < 1 ? 1 : v;
}

}  // namespace

DiskcapBounds ComputeBounds(int kind, uint64_t totalMB, uint64_t totalKB, bool systemDrive) {
  DiskcapBounds b;
  const bool used = kind != 0;
  b.defaultRate = used ? 90 : 10;
  b.defaultMB = Capped(CeilPercent(totalMB, used ? 90 : 10), totalMB);
  b.defaultKB = Capped(CeilPercent(totalKB, used ? 90 : 10), totalKB);
  if (used) {
    b.minRate = 1;
    // Rounded in double arithmetic, then up.
    b.minMB = static_cast<int64_t>(std::ceil(static_cast<double>(totalMB) * 0.01));
    // Truncated, unlike the MB minimum above: a total of 150 gives 1 here and 2 there.
    b.minKB = static_cast<int64_t>(TruncatedProduct(totalKB, 0.01));
    const double top = systemDrive ? 0.9 : 0.99;
    b.maxRate = systemDrive ? 90 : 99;
    b.maxMB = static_cast<int64_t>(TruncatedProduct(totalMB, top));
    b.maxKB = static_cast<int64_t>(TruncatedProduct(totalKB, top));
  } else {
    b.maxRate = 99;
    b.maxMB = static_cast<int64_t>(TruncatedProduct(totalMB, 0.99));
    b.maxKB = static_cast<int64_t>(TruncatedProduct(totalKB, 0.99));
    const double bottom = systemDrive ? 0.1 : 0.01;
    b.minRate = systemDrive ? 10 : 1;
    b.minMB = static_cast<int64_t>(TruncatedProduct(totalMB, bottom));
    b.minKB = static_cast<int64_t>(TruncatedProduct(totalKB, bottom));
  }
  // Small drives need this: 1 percent of 50 truncates to 0 and becomes 1.
  b.maxMB = Capped(b.maxMB, totalMB);
  b.minMB = Capped(b.minMB, totalMB);
  b.maxKB = Capped(b.maxKB, totalKB);
  b.minKB = Capped(b.minKB, totalKB);
  return b;
}

// The level next to the threshold, level 3, is never changed; the others give way to it. Level 2
// must be settled before level 1 is compared with it. For used capacity, 60, 70 and 50 become 50,
// 50 and 50.
void ApplyLevelOrder(int kind, int64_t& level1, int64_t& level2, int64_t& level3) {
  if (kind != 0) {
    if (level3 < level2) level2 = level3;
    if (level2 < level1) level1 = level2;
  } else {
    if (level2 < level3) level2 = level3;
    if (level1 < level2) level1 = level2;
  }
}

LevelTrack LevelTrack::Of(int64_t lo, int64_t hi) {
  LevelTrack t;
  t.lo = lo;
  // An inverted range collapses to lo, which keeps the clamps in the conversions valid.
  t.hi = std::max(lo, hi);
  if (t.Scaled()) {
    t.minimum = 0;
    t.maximum = t.hi > t.lo ? kScaledSteps : 0;
  } else {
    t.minimum = static_cast<int>(t.lo);
    t.maximum = static_cast<int>(t.hi);
  }
  return t;
}

int LevelTrack::PositionOf(int64_t value) const {
  value = std::clamp(value, lo, hi);
  if (!Scaled()) return static_cast<int>(value);
  if (hi == lo) return 0;
  // Nearest position; 128 bits hold the product.
  const auto span = static_cast<unsigned __int128>(hi - lo);
  // Adding half the span rounds to the nearest step. Over 0 to 2^32 a step covers 4 values, so 5
  // maps to position 1, which ValueAt reads back as 4; the exact value must therefore be kept
  // elsewhere.
  const auto p = (static_cast<unsigned __int128>(value - lo) * kScaledSteps + span / 2) / span;
  return static_cast<int>(p);
}

int64_t LevelTrack::ValueAt(int position) const {
  position = std::clamp(position, minimum, maximum);
  if (!Scaled()) return position;
  if (maximum == 0) return lo;
  const auto span = static_cast<unsigned __int128>(hi - lo);
  return lo + static_cast<int64_t>(span * static_cast<unsigned>(position) / kScaledSteps);
}

}  // namespace diskgrped

// The kB total is not taken from the group and stays 0 until AssignDrive.
TKorvDiskcapSetting::TKorvDiskcapSetting(int kind, int unit, const TKorvDiskcapmonGrp& g)
    : RootPath(g.RootPath),
      LabelName(g.LabelName),
      FileSystem(g.FileSystem),
      FileSysFlag(static_cast<uint32_t>(g.FileSysFlag)),
      DriveType(g.DriveType),
      TotalVolMB(g.TotalVolMB),
      SystemDrive(g.SystemDrive),
      DiskcapMonType(kind),
      DiskcapMonBy(unit),
      DiskcapLimitType(g.DiskcapLimitType),
      Level{g.DiskcapLimitLev0, g.DiskcapLimitLev1, g.DiskcapLimitLev2, g.DiskcapLimitLev3} {}

void TKorvDiskcapSetting::AssignDrive(const korv::drives::MonitorDrive& d) {
  RootPath = d.rootPath;
  LabelName = d.label;
  FileSystem = d.fileSystem;
  FileSysFlag = d.fsFlags;
  DriveType = d.driveType;
  TotalVolMB = static_cast<int64_t>(diskgrped::TotalMBOf(d));
  SystemDrive = d.systemDrive;
  totalKB_ = diskgrped::TotalKBOf(d);
}

void TKorvDiskcapSetting::SetDefaults(const korv::drives::MonitorDrive& d) {
  AssignDrive(d);
  const bool used = DiskcapMonType != 0;
  if (DiskcapMonBy == 0) {
    // Rates have no MB or kB choice, so the limit unit is reset; the volume path below keeps it
    // and uses it to pick the total.
    DiskcapLimitType = 0;
    if (used) {
      Level[0] = 90, Level[3] = 80, Level[2] = 70, Level[1] = 60;
    } else {
      Level[0] = 10, Level[3] = 20, Level[2] = 30, Level[1] = 40;
    }
    return;
  }
  const uint64_t t = DiskcapLimitType != 0 ? totalKB_ : static_cast<uint64_t>(TotalVolMB);
  auto pct = [&](int p) { return static_cast<int64_t>((t * static_cast<uint64_t>(p) + 99) / 100); };
  Level[0] = pct(used ? 90 : 10);
  Level[3] = pct(used ? 80 : 20);
  Level[2] = pct(used ? 70 : 30);
  Level[1] = pct(used ? 60 : 40);
  // Rounding up can reach the total on tiny drives: with 5 used, 90 percent gives 5 and is cut to
  // 4. The chain below then pulls the levels to the threshold's side.
  if (Level[0] >= static_cast<int64_t>(t)) Level[0] = static_cast<int64_t>(t) - 1;
  if (used) {
    Level[3] = std::min(Level[3], Level[0]);
    Level[2] = std::min(Level[2], Level[3]);
    Level[1] = std::min(Level[1], Level[2]);
  } else {
    Level[3] = std::max(Level[3], Level[0]);
    Level[2] = std::max(Level[2], Level[3]);
    Level[1] = std::max(Level[1], Level[2]);
  }
  // Runs last because a total of 0 leaves the threshold at -1 after the cut.
  for (int64_t& v : Level)
    if (v <= 0) v = 1;
}

// Kind, unit, limit unit and levels survive; only what AssignDrive fills is emptied.
void TKorvDiskcapSetting::ClearDrive() {
  RootPath.clear();
  LabelName.clear();
  FileSystem.clear();
  FileSysFlag = 0;
  DriveType = 0;
  TotalVolMB = 0;
  SystemDrive = false;
  totalKB_ = 0;
}
