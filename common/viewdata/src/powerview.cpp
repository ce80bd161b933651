// Column texts, order and search conditions of the power monitor view.
#include "korv/viewdata/powerview.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "korv/viewdata/statusdbg.h"
#include "korvrecords/monstatus.h"

namespace korv::statusview {
namespace {

// Position in this table is the column number that PowerMonCellText and ComparePowerMonTargets
// switch on, so moving a title means moving the matching case in both.
constexpr const char* kColumns[kPowerMonColumnCount] = {
    "監視グループの名称", "監視グループの説明", "名称",         "種別",       "場所",         "監視条件",
    "状態",               "状態確認時刻",       "使用率",       "電源制御結果", "電源制御時刻", "電源制御方法"};
// Position is the list index and the value is the match method, so index 3 stands for method 8.
// MatchMethodOfIndex and IndexOfMatchMethod read it in opposite directions.
constexpr int kMatchMethods[7] = {1, 2, 4, 8, 16, 32, 64};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Output is cut to 1023 bytes by the buffer, so a very long drive letter text would shorten the
// cell rather than overrun.
std::string Printf(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// Compares instead of subtracting, so the INT_MAX placeholders and 64-bit times used as sort keys
// cannot overflow.
template <class T>
int Cmp(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// An empty pattern means the condition is not set and lets every value through, even for the "not"
// methods.
bool Pattern(const std::string& value, const std::string& pattern, int method) {
  return pattern.empty() || MatchText(value.c_str(), pattern.c_str(), method);
}

}  // namespace

// The range is half open: with from 100 and to 200, 100 passes and 200 does not. SpanText words
// its bounds the same way, so change both together.
bool SpanPasses(const DateTimeSpan& s, int64_t t) {
  return (!s.useFrom || t >= s.from) && (!s.useTo || t < s.to);
}

// Shown in the local time zone of the process.
std::string SpanTimeText(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm{};
  localtime_r(&tt, &tm);
  return Printf("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
}

// Gives an empty text when neither bound is in use, and joins the two with a comma when both are.
std::string SpanText(const DateTimeSpan& s) {
  std::string text;
  if (s.useFrom) text = SpanTimeText(s.from) + "以降";
  if (s.useTo) {
    if (!text.empty()) text += ", ";
    text += SpanTimeText(s.to) + "より前";
  }
  return text;
}

// An index outside 0 to 6 falls back to method 1, the entry at index 0.
int MatchMethodOfIndex(int index) { return index >= 0 && index < 7 ? kMatchMethods[index] : 1; }
// Needs an exact table value; a combination such as 3 is not found and gives index 0.
int IndexOfMatchMethod(int method) {
  for (int i = 0; i < 7; ++i)
    if (kMatchMethods[i] == method) return i;
  return 0;
}

const char* PowerMonColumnName(int column) {
  return column >= 0 && column < kPowerMonColumnCount ? kColumns[column] : "";
}

// Values outside 0 to 2 mean that no power operation applies. The texts, the sort and the filter
// all ask here, so a new operation must widen this range as well as OpMethodText.
bool HasOpMethod(const TargetInfo& t) { return t.opMethod >= 0 && t.opMethod <= 2; }

// INT_MAX marks a target whose condition measures no usage. It sorts after every real percentage,
// and the cell turns it into "-" because it lies above 100.
int UsageValue(const TargetInfo& t) {
  const bool measured = t.targetType == 0 && (t.monType == 2 || t.monType == 4 || t.monType == 5 || t.monType == 6);
  return measured ? t.usage : INT_MAX;
}

// The outlet number is added for a network connection only when the target is a device (type 1); a
// COM connection names it regardless of type. Other connection types have no location text.
std::string LocationText(const TargetInfo& t) {
  if (t.connectionType == 0) return t.targetType == 1 ? t.hostName + Printf(", コンセント%d", t.outlet) : t.hostName;
  if (t.connectionType == 1) return Printf("COM%d, コンセント%d", t.comPort, t.outlet);
  return {};
}

std::string ConditionText(const TargetInfo& t) {
  // These three conditions hold for both target types and ignore compareMethod, so they are
  // settled before the check on it below.
  if (t.targetType == 1 || t.targetType == 0) {
    switch (t.monType) {
      case 0:
        return "稼動状態検出時";
      case 1:
        return "非稼動状態検出時";
      case 3:
        return "他の監視対象が非稼動";
      default:
        break;
    }
  }
  // From here on only usage conditions remain. They need target type 0 and a known comparison:
  // monType 2, threshold 80 and compareMethod 1 give "CPU使用率80%以上".
  if (t.targetType != 0 || (t.compareMethod != 0 && t.compareMethod != 1)) return {};
  const char* cmp = t.compareMethod == 0 ? "以下" : "以上";
  switch (t.monType) {
    case 2:
      return Printf("CPU使用率%d%%%s", t.threshold, cmp);
    case 4:
      return Printf("メモリ使用率%d%%%s(%s)", t.threshold, cmp, "仮想メモリ");
    case 5:
      return Printf("メモリ使用率%d%%%s(%s)", t.threshold, cmp, "物理メモリ");
    case 6:
      return Printf("ディスク使用率%d%%%s(%sドライブ)", t.threshold, cmp, t.driveLetter.c_str());
    default:
      return {};
  }
}

// Zero stands for "no time recorded" and must not be formatted as a real moment.
std::string TimeText(int64_t t) { return t == 0 ? "-" : SpanTimeText(t); }

std::string OpResultText(const TargetInfo& t) {
  // opResult has no meaning until an operation has a time, so a zero opTime hides it instead of
  // showing a failure.
  if (!HasOpMethod(t) || t.opTime == 0) return "-";
  return t.opResult ? "成功" : "失敗";
}

std::string OpMethodText(const TargetInfo& t) {
  switch (HasOpMethod(t) ? t.opMethod : -1) {
    case 0:
      return "シャットダウン";
    case 1:
      return "再起動";
    case 2:
      return "起動";
    default:
      return "-";
  }
}

// Columns 0 to 5 are settings and appear regardless of shown; from column 6 on the cells hold live
// state and become "-" when shown is false.
std::string PowerMonCellText(const TargetInfo& t, int column, bool shown) {
  switch (column) {
    case 0:
      return t.groupName;
    case 1:
      return t.groupDesc;
    case 2:
      return t.targetName;
    case 3:
      return t.targetType == 1 ? "機器" : "ｺﾝﾋﾟｭｰﾀ";
    case 4:
      return LocationText(t);
    case 5:
      return ConditionText(t);
    default:
      break;
  }
  // Must come before the shown test so that an unknown column yields an empty text and not "-". It
  // also leaves 11 as the one column that can reach the default of the second switch.
  if (column < 0 || column >= kPowerMonColumnCount) return {};
  if (!shown) return "-";
  switch (column) {
    case 6:
      return t.state == KORV_POWERSTATE_STOPPED      ? "非稼動"
             : t.state == KORV_POWERSTATE_RUNNING  ? "稼動"
             : t.state == KORV_POWERSTATE_UNRESOLVED ? KORV_UNRESOLVED_TEXT
                                                    : "-";
    case 7:
      return TimeText(t.stateTime);
    case 8: {
      const int u = UsageValue(t);
      return u >= 0 && u <= 100 ? Printf("%d%%", u) : "-";
    }
    case 9:
      return OpResultText(t);
    case 10:
      return HasOpMethod(t) ? TimeText(t.opTime) : "-";
    default:
      return OpMethodText(t);
  }
}

// Three-way result for sorting. Location and condition sort by their displayed text, state and
// type by their raw numbers; column 2 and unknown columns sort by target name.
int ComparePowerMonTargets(int column, const TargetInfo& a, const TargetInfo& b) {
  switch (column) {
    case 0:
      return CompareTextNoCase(a.groupName, b.groupName);
    case 1:
      return CompareTextNoCase(a.groupDesc, b.groupDesc);
    case 3:
      return Cmp(a.targetType, b.targetType);
    case 4:
      return CompareTextNoCase(LocationText(a), LocationText(b));
    case 5:
      return CompareTextNoCase(ConditionText(a), ConditionText(b));
    case 6:
      return Cmp(a.state, b.state);
    case 7:
      return Cmp(a.stateTime, b.stateTime);
    case 8:
      return Cmp(UsageValue(a), UsageValue(b));
    case 9:
      // Failure sorts as 0, success as 1, and targets without an operation come last through
      // INT_MAX.
      return Cmp(HasOpMethod(a) ? (a.opResult ? 1 : 0) : INT_MAX, HasOpMethod(b) ? (b.opResult ? 1 : 0) : INT_MAX);
    case 10:
      return Cmp(a.opTime, b.opTime);
    case 11:
      return Cmp(HasOpMethod(a) ? a.opMethod : INT_MAX, HasOpMethod(b) ? b.opMethod : INT_MAX);
    default:
      return CompareTextNoCase(a.targetName, b.targetName);
  }
}

// All conditions must hold, and the first that fails rejects the target. Text conditions are off
// when empty, number conditions when negative, except that -1 has its own meaning for opResult and
// opMethod.
bool PowerMonTargetShown(const TargetInfo& t, const PowerMonFilterParam& f, bool shown) {
  if (!Pattern(t.groupName, f.groupName, f.groupNameMatch)) return false;
  if (!Pattern(t.groupDesc, f.groupDesc, f.groupDescMatch)) return false;
  if (!Pattern(t.targetName, f.targetName, f.targetNameMatch)) return false;
  if (f.targetType != -1 && f.targetType != t.targetType) return false;
  if (!Pattern(LocationText(t), f.location, f.locationMatch)) return false;
  if (f.detectCondition >= 0 && !(f.detectCondition == t.monType && f.compareMethod == t.compareMethod)) return false;
  // A state condition also rejects targets whose state is not shown, so filtering cannot reveal a
  // state the cell hides.
  if (f.state >= 0 && !(shown && f.state == t.state)) return false;
  if (!SpanPasses(f.statedTime, t.stateTime)) return false;
  // For opResult and opMethod alike, -2 is no condition, -1 asks for targets without an operation,
  // and 0 or more asks for that exact value. Anything lower ends the program through
  // AssertionFailed.
  if (f.opResult < -2) AssertionFailed("filter.opResult == -2", "PowerMonBridge", __LINE__);
  if (f.opResult == -1 && HasOpMethod(t)) return false;
  if (f.opResult >= 0 && !(HasOpMethod(t) && (t.opResult ? 1 : 0) == f.opResult)) return false;
  if (f.opMethod < -2) AssertionFailed("filter.opMethod == -2", "PowerMonBridge", __LINE__);
  if (f.opMethod == -1 && HasOpMethod(t)) return false;
  if (f.opMethod >= 0 && !(HasOpMethod(t) && t.opMethod == f.opMethod)) return false;
  if (!SpanPasses(f.opTime, t.opTime)) return false;
  // The keyword needs to match just one of group name, target name or location, unlike the
  // separate fields above, which must all match.
  if (!f.keyword.empty() && !MatchText(t.groupName.c_str(), f.keyword.c_str(), kMatchContains) &&
      !MatchText(t.targetName.c_str(), f.keyword.c_str(), kMatchContains) &&
      !MatchText(LocationText(t).c_str(), f.keyword.c_str(), kMatchContains))
    return false;
  return true;
}

}  // namespace korv::statusview
