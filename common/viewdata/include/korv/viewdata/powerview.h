// What the status viewer shows of a power monitor target: its twelve
// columns, the order of two targets by a column, and the search
// conditions that decide whether a target is shown.
#pragma once
#include <climits>
#include <cstdint>
#include <string>

#include "korv/viewdata/powertargets.h"

namespace korv::statusview {

// A span of time, each end optional: t passes when (no start or t >= from)
// and (no end or t < to).
struct DateTimeSpan {
  bool useFrom = false;
  int64_t from = 0;
  bool useTo = false;
  int64_t to = 0;
};
bool SpanPasses(const DateTimeSpan& span, int64_t t);
// "%04d/%02d/%02d %02d:%02d:%02d" in local time.
std::string SpanTimeText(int64_t t);
// "<start>以降, <end>より前"; empty without either end.
std::string SpanText(const DateTimeSpan& span);

struct PowerMonFilterParam {
  std::string keyword;
  std::string groupName;
  int groupNameMatch = 2;
  std::string groupDesc;
  int groupDescMatch = 2;
  std::string targetName;
  int targetNameMatch = 2;
  int targetType = -1;
  std::string location;
  int locationMatch = 2;
  int detectCondition = -1;
  int compareMethod = -1;
  int state = -1;
  DateTimeSpan statedTime;
  int opResult = -2;
  int opMethod = -2;
  DateTimeSpan opTime;
};

struct ConditionChoice {
  const char* item;
  int detectCondition;
  int compareMethod;
};
inline constexpr ConditionChoice kConditionChoices[12] = {
    {"（すべて）", -1, 0},
    {"稼動状態検出時", 0, 0},
    {"非稼動状態検出時", 1, 0},
    {"他の監視対象が非稼動", 3, 0},
    {"CPU使用率がN%以下", 2, 0},
    {"CPU使用率がN%以上", 2, 1},
    {"物理メモリ使用率がN%以下", 5, 0},
    {"物理メモリ使用率がN%以上", 5, 1},
    {"仮想メモリ使用率がN%以下", 4, 0},
    {"仮想メモリ使用率がN%以上", 4, 1},
    {"ディスク使用率がN%以下", 6, 0},
    {"ディスク使用率がN%以上", 6, 1},
};
// Match selector index 0..6 <-> match method 1, 2, 4, 8, 16, 32, 64.
int MatchMethodOfIndex(int index);
int IndexOfMatchMethod(int method);

inline constexpr int kPowerMonColumnCount = 12;
const char* PowerMonColumnName(int column);  // "" outside 0..11

bool HasOpMethod(const TargetInfo& t);
int UsageValue(const TargetInfo& t);  // INT_MAX when not measured
std::string LocationText(const TargetInfo& t);
std::string ConditionText(const TargetInfo& t);
std::string TimeText(int64_t t);  // "-" for 0
std::string OpResultText(const TargetInfo& t);
std::string OpMethodText(const TargetInfo& t);
// The cell text; columns 6-11 read "-" while states are not shown.
std::string PowerMonCellText(const TargetInfo& t, int column, bool statesShown);
int ComparePowerMonTargets(int column, const TargetInfo& a, const TargetInfo& b);
bool PowerMonTargetShown(const TargetInfo& t, const PowerMonFilterParam& filter, bool statesShown);

}  // namespace korv::statusview
