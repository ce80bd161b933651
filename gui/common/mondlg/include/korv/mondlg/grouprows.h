// The group rows of the monitor list windows: filling, selecting, deleting
// and the listing file, shared by every list window over lvMonGrp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QKeyEvent;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace korv::mondlg {

// The group section a row stands for.
void SetRowSection(QTreeWidgetItem* item, const std::string& section);
std::string RowSection(const QTreeWidgetItem* item);

// The section of the first selected row in view order, none without one.
std::optional<std::string> FirstSelectedSection(const QTreeWidget* tree);

// Rebuilds the rows, fill setting up row i, sorted by name; the row
// selected before, matched by name in any case, is selected again.
void RefillGroupRows(QTreeWidget* tree, int count, const std::function<void(int, QTreeWidgetItem*)>& fill);

// Ctrl+A selects every row at once; selecting is set meanwhile so the
// window can skip its per-change work. True when the key was taken.
bool SelectAllRows(QTreeWidget* tree, const QKeyEvent* event, bool& selecting);

// After one question, deletes the selected groups, from the last row or the
// first; a group whose editor holds lockName(section) or a failed delete
// ends the run. The selection is cleared; false when nothing was asked.
bool DeleteSelectedGroups(QTreeWidget* tree, bool lastRowFirst,
                          const std::function<std::string(const std::string& section)>& lockName,
                          const std::function<void(const std::string& section,
                                                   const std::function<void(const std::string&)>& onFileError)>& remove);

// The row a copy starts from: the current row where it is selected, else
// the first selected one; null without a selection.
QTreeWidgetItem* CopySourceRow(QTreeWidget* tree);

// Asks for the listing file (starting at name), writes it with write,
// keeps its name under outputKey and opens it when the user wants.
void SaveGroupListing(QWidget* owner, const std::string& outputKey, const std::string& name,
                      const std::function<void(const std::string& path)>& write);

}  // namespace korv::mondlg
