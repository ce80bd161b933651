// The status viewer's profile "statusview.ini": the window placement and,
// per bridge section, the column widths, order and visibility and the
// option ShowTargetStateAlways. Failures go to the debug log only.
#pragma once
#include <string>
#include <vector>

#include "clibutil/qu.h"

namespace korv::statusview {

struct ColumnData {
  int width = 100;
  bool visible = true;
  std::string name;
};

struct WindowPlacement {
  int left = 0, top = 0, width = 0, height = 0;
  bool maximized = false;
};

// Loads the file into the document; true with the four values when all of
// them are there.
bool LoadWindowPlacement(QU_INI* profile, const std::string& path, WindowPlacement& out);
// A maximized window keeps the stored normal placement.
void SaveWindowPlacement(QU_INI* profile, const std::string& path, const WindowPlacement& placement);

// Columns come in with width 100, visible, and order the identity.
void LoadColumnSettings(QU_INI* profile, const std::string& path, const std::string& section,
                        std::vector<ColumnData>& columns, std::vector<int>& order, bool& showTargetStateAlways);
void SaveColumnSettings(QU_INI* profile, const std::string& path, const std::string& section,
                        const std::vector<ColumnData>& columns, const std::vector<int>& order,
                        bool showTargetStateAlways);

}  // namespace korv::statusview
