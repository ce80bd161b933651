// The monitor group list view of the monitor list programs.
#include "korv/mondlg/grouptree.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace korv::mondlg {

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

}  // namespace korv::mondlg
