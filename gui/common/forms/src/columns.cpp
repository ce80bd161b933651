#include "korv/forms/columns.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTableView>
#include <QTreeView>

#include <algorithm>

namespace korv::forms {

void FitColumns(QAbstractItemView* view) {
  QHeaderView* h = nullptr;
  if (auto* t = qobject_cast<QTreeView*>(view)) h = t->header();
  else if (auto* t = qobject_cast<QTableView*>(view)) h = t->horizontalHeader();
  if (!h || !view->model()) return;
  const QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
  // A column wider than the screen would hide the others: the rest of its
  // text is a scroll away.
  const int most = screen ? screen->availableGeometry().width() - 100 : 1000;
  for (int logical = 0; logical < h->count(); ++logical) {
    if (h->isSectionHidden(logical)) continue;
    const QHeaderView::ResizeMode mode = h->sectionResizeMode(logical);
    if (mode == QHeaderView::Stretch || mode == QHeaderView::ResizeToContents) continue;
    const int want = std::min(std::max(h->sectionSizeHint(logical), view->sizeHintForColumn(logical)), most);
    if (h->sectionSize(logical) >= want) continue;
    // The last column fills the rest of the view; where that is too narrow
    // for its texts it takes their width, and the view scrolls.
    if (h->stretchLastSection() && h->visualIndex(logical) == h->count() - 1) h->setStretchLastSection(false);
    h->resizeSection(logical, want);
  }
}

}  // namespace korv::forms
