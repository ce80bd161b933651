// The monitor group list view of the monitor list programs.
#pragma once

#include <QStringList>

class QAction;
class QMenu;
class QTreeWidget;
class QWidget;

namespace korv::mondlg {

// A read-only list view named "lvMonGrp": whole rows, several at a time,
// fixed column order.
QTreeWidget* NewMonGroupTree(QWidget* parent, const QStringList& headers);

// The list's popup menu "pmGrpList": edit, copy, delete, a separator, new.
QMenu* NewMonGroupMenu(QWidget* parent, QAction*& edit, QAction*& copy, QAction*& remove, QAction*& add);

}  // namespace korv::mondlg
