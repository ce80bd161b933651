// Reading and writing the status viewer's profile.
#include "korv/viewdata/statusprofile.h"

#include <cstdio>
#include <numeric>

#include "korv/viewdata/statusdbg.h"

namespace korv::statusview {
namespace {

// Keeps empty elements so that positions still match columns: "1,,3" gives three elements. Null
// gives no elements, while an empty text gives one empty element.
std::vector<std::string> Elements(const char* list) {
  std::vector<std::string> out;
  if (!list) return out;
  std::string cur;
  for (const char* p = list;; ++p) {
    if (*p == ',' || *p == '\0') {
      out.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return out;
}

// A whole decimal number in [lo, hi].
bool Number(const std::string& s, int lo, int hi, int& value) {
  // At most nine digits, so the largest value is 999999999 and stoi cannot overflow an int. Signs
  // and blanks are refused by the digit check.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  value = std::stoi(s);
  // value has already been written when the range check fails, so callers may use it only after
  // true.
  return value >= lo && value <= hi;
}

std::string List(const std::vector<int>& values) {
  std::string s;
  for (size_t i = 0; i < values.size(); ++i) DbgFormatAppend(s, i == 0 ? "%d" : ",%d", values[i]);
  return s;
}

// Logs a failure itself and returns false, which lets callers chain several writes and stop at the
// first that fails.
bool SetInt(QU_INI* ini, const char* section, const char* key, int value) {
  const int rc = QU_Ini_SetIntEx(ini, section, key, value);
  if (rc != 0) DbgPrintf("failed to write %s to profile. (code:%d)", key, rc);
  return rc == 0;
}

// Saves everything held in ini, not just the keys set last. A failure is logged and not reported
// to the caller.
void WriteFile(QU_INI* ini, const std::string& path) {
  const int rc = QU_Ini_SaveToFile(ini, path.c_str());
  if (rc != 0) DbgPrintf("failed to write profile file. (code:%d)", rc);
}

}  // namespace

// All or nothing: out changes only when the four position values were read. The values are
// gathered in a local copy for that reason.
bool LoadWindowPlacement(QU_INI* ini, const std::string& path, WindowPlacement& out) {
  const int rc = QU_Ini_LoadFromFile(ini, path.c_str());
  if (rc != 0) {
    DbgPrintf("failed to load profile file. (code:%d)", rc);
    return false;
  }
  WindowPlacement p;
  if (QU_Ini_GetIntEx(ini, "Window", "WindowLeft", &p.left) != 0 ||
      QU_Ini_GetIntEx(ini, "Window", "WindowTop", &p.top) != 0 ||
      QU_Ini_GetIntEx(ini, "Window", "WindowWidth", &p.width) != 0 ||
      QU_Ini_GetIntEx(ini, "Window", "WindowHeight", &p.height) != 0)
    return false;
  int maximized = 0;
  // The maximized flag is optional; without it the default of WindowPlacement stays.
  if (QU_Ini_GetIntEx(ini, "Window", "WindowMaximized", &maximized) == 0) p.maximized = maximized != 0;
  out = p;
  return true;
}

void SaveWindowPlacement(QU_INI* ini, const std::string& path, const WindowPlacement& p) {
  if (!SetInt(ini, "Window", "WindowMaximized", p.maximized ? 1 : 0)) return;
  // While maximized, the position keys are left alone, so the ones already in ini survive as the
  // normal window position.
  if (!p.maximized) {
    if (!SetInt(ini, "Window", "WindowLeft", p.left) || !SetInt(ini, "Window", "WindowTop", p.top) ||
        !SetInt(ini, "Window", "WindowWidth", p.width) || !SetInt(ini, "Window", "WindowHeight", p.height))
      return;
  }
  WriteFile(ini, path);
}

// The arguments come in holding defaults, and whatever the profile lacks keeps them. order must
// have at least as many elements as columns, because it is written by column position.
void LoadColumnSettings(QU_INI* ini, const std::string& path, const std::string& section,
                        std::vector<ColumnData>& columns, std::vector<int>& order, bool& showAlways) {
  const int n = static_cast<int>(columns.size());
  std::vector<bool> used(columns.size(), false);
  int rc = QU_Ini_LoadFromFile(ini, path.c_str());
  if (rc != 0) {
    DbgPrintf("failed to load profile file. (code:%d)", NormalizeResultCode(rc));
    return;
  }
  rc = QU_Ini_SelectSection(ini, section.c_str());
  // Code 1003 is the one selection failure that is not logged; the defaults stay in place.
  if (rc == 1003) return;
  if (rc != 0) {
    DbgPrintf("failed to select INI section [%s]. (code:%d)", section.c_str(), rc);
    return;
  }
  // The values below are read from the section selected above, so the selection has to come first.
  const std::vector<std::string> widths = Elements(QU_Ini_GetValue(ini, "ColumnWidth"));
  for (int i = 0; i < n && i < static_cast<int>(widths.size()); ++i) {
    int w = 0;
    // A bad width costs just that column its saved value; the others are still taken over.
    if (Number(widths[i], 0, 999, w))
      columns[i].width = w;
    else
      DbgPrintf("ignored an invalid column width in [%s].", path.c_str());
  }
  const std::vector<std::string> ids = Elements(QU_Ini_GetValue(ini, "ColumnOrder"));
  bool reset = false;
  int placed = 0;
  for (int i = 0; i < n && i < static_cast<int>(ids.size()); ++i) {
    int id = 0;
    // An order is usable only as a whole, so a bad or repeated id drops the entire list, unlike
    // the widths.
    if (!Number(ids[i], 0, n - 1, id)) {
      DbgPrintf("invalid column order value was found in [%s].", path.c_str());
      reset = true;
      break;
    }
    // Indexing used is covered by the range check above, which must stay in front.
    if (used[id]) {
      DbgPrintf("resetting column order; duplicated column order values were found in [%s].", path.c_str());
      reset = true;
      break;
    }
    used[id] = true;
    order[i] = id;
    ++placed;
  }
  if (reset) {
    // Back to id order, overwriting the positions already filled from the bad list.
    std::iota(order.begin(), order.end(), 0);
  } else if (placed > 0) {
    // A short list: the remaining positions take the ids not yet placed, in
    // id order, so that no column shows twice.
    int next = 0;
    // With four columns and the list "2,0", positions 2 and 3 receive ids 1 and 3. There are as
    // many free ids as open positions, so next stays within used.
    for (int i = placed; i < n; ++i) {
      while (used[next]) ++next;
      order[i] = next++;
    }
  }
  const std::vector<std::string> vis = Elements(QU_Ini_GetValue(ini, "ColumnVisibility"));
  // Everything except "0" means visible, including an empty element. Columns beyond the end of the
  // list keep their setting.
  for (int i = 0; i < n && i < static_cast<int>(vis.size()); ++i) columns[i].visible = vis[i] != "0";
  bool any = false;
  for (const ColumnData& c : columns) any |= c.visible;
  // With every column hidden the view would be blank, so all are shown again.
  if (!any)
    for (ColumnData& c : columns) c.visible = true;
  int value = 0;
  if (QU_Ini_GetInt(ini, "ShowTargetStateAlways", &value) == 0) showAlways = value != 0;
}

// The key names and the comma lists must stay in step with LoadColumnSettings, which reads them
// back by position.
void SaveColumnSettings(QU_INI* ini, const std::string& path, const std::string& section,
                        const std::vector<ColumnData>& columns, const std::vector<int>& order, bool showAlways) {
  const char* sec = section.c_str();
  if (!columns.empty()) {
    std::vector<int> widths, vis;
    for (const ColumnData& c : columns) {
      widths.push_back(c.width);
      vis.push_back(c.visible ? 1 : 0);
    }
    const std::pair<const char*, std::string> keys[] = {
        {"ColumnWidth", List(widths)}, {"ColumnOrder", List(order)}, {"ColumnVisibility", List(vis)}};
    // The first failed write returns before WriteFile, so the file on disk keeps its earlier
    // content rather than a partial update.
    for (const auto& [key, value] : keys) {
      const int rc = QU_Ini_SetValueEx(ini, sec, key, value.c_str());
      if (rc != 0) {
        DbgPrintf("failed to write INI value [%s/%s]. (code:%d)", sec, key, rc);
        return;
      }
    }
  }
  if (!SetInt(ini, sec, "ShowTargetStateAlways", showAlways ? 1 : 0)) return;
  WriteFile(ini, path);
}

}  // namespace korv::statusview
