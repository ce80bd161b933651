// The monitor group list view of the monitor list programs.
#include "korv/mondlg/grouptree.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>

namespace korv::mondlg {

// The tree belongs to parent. Several whole rows can be selected, which the group deletion relies
// on, and cells cannot be edited in place. Header clicks are off, so the user cannot change the
// row order there.
QTreeWidget* NewMonGroupTree(QWidget* parent, const QStringList& headers) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName("lvMonGrp");
  tree->setRootIsDecorated(false);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setHeaderLabels(headers);
  tree->header()->setSectionsClickable(false);
  return tree;
}

// The four actions are returned unconnected, so the caller has to attach the handlers. They belong
// to the menu and must not be used after it is deleted.
QMenu* NewMonGroupMenu(QWidget* parent, QAction*& edit, QAction*& copy, QAction*& remove, QAction*& add) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("pmGrpList");
  auto item = [&](const char* name, const char* text) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setObjectName(name);
    return a;
  };
  edit = item("pmnEdit", "編集(&E)");
  copy = item("pmnCopy", "コピー(&C)");
  remove = item("pmnDelete", "削除(&D)");
  menu->addSeparator();
  add = item("pmnNew", "新規作成(&N)");
  return menu;
}

}  // namespace korv::mondlg
