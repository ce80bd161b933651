// The monitor group list view of the monitor list programs.
#pragma once

#include <QStringList>

class QTreeWidget;
class QWidget;

namespace korv::mondlg {

// A read-only list view named "lvMonGrp": whole rows, several at a time,
// fixed column order.
QTreeWidget* NewMonGroupTree(QWidget* parent, const QStringList& headers);

}  // namespace korv::mondlg
