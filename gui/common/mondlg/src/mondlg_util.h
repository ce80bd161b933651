// Small helpers of the dialogs' implementation.
#pragma once

#include "korv/mondlg/qtext.h"

#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace korv::mondlg {

// The two lists of a picking dialog, the rows offered and the rows picked,
// with at most maximum picked rows (none: no bound).

// Picks the selected offered rows not picked yet (same tells a picked row
// of an offered one) as row makes them; once the bound is reached the user
// is told tooMany (a format with the bound) and no more are picked.
void PickRows(QTreeWidget* offered, QTreeWidget* picked, int maximum, const char* tooMany,
              const std::function<bool(const QTreeWidgetItem& offered, const QTreeWidgetItem& picked)>& same,
              const std::function<QStringList(const QTreeWidgetItem& offered)>& row);
// Takes the selected picked rows off.
void DropPickedRows(QTreeWidget* picked);
// Whether another row may be picked.
bool MayPickMore(const QTreeWidget* picked, int maximum);
// True when a row is picked; else the user is told warning and focus gets
// the focus.
bool SomethingPicked(const QTreeWidget* picked, QWidget* focus, const char* warning);
// The offered rows' first two columns sorted by the first.
std::vector<QStringList> SortedRows(const QTreeWidget* offered, bool descending);
// The installation folder, empty when it is not set.
std::string InstallPathOrEmpty();

}  // namespace korv::mondlg
