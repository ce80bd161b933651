#include "korv/forms/columns.h"

#include <QAbstractItemModel>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <vector>

namespace korv::forms {

namespace {

constexpr const char* kFitterName = "korv_column_fitter";

QHeaderView* HeaderOf(QAbstractItemView* view) {
  if (auto* t = qobject_cast<QTreeView*>(view)) return t->header();
  if (auto* t = qobject_cast<QTableView*>(view)) return t->horizontalHeader();
  return nullptr;
}

// The widths of columns that want `want` and may be cut down to `floor`,
// together at most `room` wide: the narrow ones whole, the widest cut to one
// width (the largest that fits).
std::vector<int> CutToRoom(const std::vector<int>& want, const std::vector<int>& floor, int room) {
  auto total = [&](int cap) {
    long sum = 0;
    for (size_t i = 0; i < want.size(); ++i) sum += std::clamp(cap, floor[i], want[i]);
    return sum;
  };
  int low = 0, high = want.empty() ? 0 : *std::max_element(want.begin(), want.end());
  while (low < high) {
    const int mid = (low + high + 1) / 2;
    if (total(mid) <= room) low = mid;
    else high = mid - 1;
  }
  std::vector<int> out(want.size());
  long used = 0;
  for (size_t i = 0; i < want.size(); ++i) used += out[i] = std::clamp(low, floor[i], want[i]);
  // The pixels the one width leaves over go to the cut columns, one each.
  for (size_t i = 0; i < out.size() && used < room; ++i)
    if (out[i] < want[i]) ++out[i], ++used;
  return out;
}

class ColumnFitter : public QObject {
 public:
  ColumnFitter(QAbstractItemView* view, QHeaderView* header) : QObject(view), view_(view), header_(header) {
    setObjectName(kFitterName);
    for (int logical = 0; logical < header_->count(); ++logical) {
      designed_[logical] = header_->isSectionHidden(logical) ? 0 : header_->sectionSize(logical);
      const QHeaderView::ResizeMode mode = header_->sectionResizeMode(logical);
      if (mode == QHeaderView::Stretch) fill_.insert(logical);
      // The fitter alone sizes the columns from here on.
      if (mode == QHeaderView::Stretch || mode == QHeaderView::ResizeToContents)
        header_->setSectionResizeMode(logical, QHeaderView::Interactive);
    }
    // A cut text keeps its start and its end: two paths alike but for
    // their last folder still tell apart.
    if (view_->textElideMode() == Qt::ElideRight) view_->setTextElideMode(Qt::ElideMiddle);
    if (header_->stretchLastSection()) {
      fillLast_ = true;
      header_->setStretchLastSection(false);
    }
    // A width the program or the person sets is the column's width from
    // then on, where there is room.
    connect(header_, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
      if (!applying_) designed_[logical] = size;
    });
    connect(header_, &QHeaderView::sectionCountChanged, this, [this] { Schedule(); });
    Watch(view_->model());
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
  }

  void AddWhole(const std::vector<int>& whole) { whole_.insert(whole.begin(), whole.end()); }

  void Schedule() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
      pending_ = false;
      Fit();
    });
  }

  void Fit() {
    if (!view_->model()) return;
    if (view_->model() != model_) Watch(view_->model());
    // A hidden view has no width of its own yet: it is fitted when shown.
    if (!view_->isVisible()) return;
    std::vector<int> columns;
    for (int visual = 0; visual < header_->count(); ++visual) {
      const int logical = header_->logicalIndex(visual);
      if (!header_->isSectionHidden(logical)) columns.push_back(logical);
    }
    if (columns.empty()) return;
    const int smallest = header_->minimumSectionSize();
    const int room = view_->viewport()->width();
    std::vector<int> want, pref, floor;
    for (int logical : columns) {
      const int title = header_->isHidden() ? 0 : header_->sectionSizeHint(logical);
      const int text = view_->sizeHintForColumn(logical);
      const int w = std::max({title, text, smallest});
      want.push_back(w);
      pref.push_back(std::max(w, designed_.count(logical) ? designed_[logical] : 0));
      floor.push_back(whole_.count(logical) ? w : std::min(w, std::max(title, smallest)));
    }
    const auto sum = [](const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0L); };
    std::vector<int> width;
    if (sum(pref) <= room) {
      width = pref;
    } else if (sum(want) <= room) {
      // Whole texts first; what is left goes to the widths the window was
      // made with, in column order.
      width = want;
      long left = room - sum(want);
      for (size_t i = 0; i < width.size() && left > 0; ++i) {
        const int more = static_cast<int>(std::min<long>(left, pref[i] - want[i]));
        width[i] += more;
        left -= more;
      }
    } else if (sum(floor) >= room) {
      width = floor;  // the titles alone need more room than there is
    } else {
      width = CutToRoom(want, floor, room);
    }
    // The column that filled the rest of the view still does.
    long left = room - sum(width);
    if (left > 0) {
      std::vector<size_t> fills;
      for (size_t i = 0; i < columns.size(); ++i)
        if (fill_.count(columns[i])) fills.push_back(i);
      if (fills.empty() && fillLast_) fills.push_back(columns.size() - 1);
      for (size_t k = 0; k < fills.size(); ++k) {
        const long share = left / static_cast<long>(fills.size() - k);
        width[fills[k]] += static_cast<int>(share);
        left -= share;
      }
    }
    applying_ = true;
    for (size_t i = 0; i < columns.size(); ++i)
      if (header_->sectionSize(columns[i]) != width[i]) header_->resizeSection(columns[i], width[i]);
    applying_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_->viewport()) {
      if (event->type() == QEvent::Resize) Schedule();
      if (event->type() == QEvent::ToolTip) return ShowWholeText(static_cast<QHelpEvent*>(event));
    } else if (watched == view_) {
      const QEvent::Type t = event->type();
      if (t == QEvent::Show || t == QEvent::FontChange || t == QEvent::StyleChange) Schedule();
    }
    return false;
  }

 private:
  void Watch(QAbstractItemModel* model) {
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (!model) return;
    auto refit = [this] { Schedule(); };
    connect(model, &QAbstractItemModel::rowsInserted, this, refit);
    connect(model, &QAbstractItemModel::rowsRemoved, this, refit);
    connect(model, &QAbstractItemModel::rowsMoved, this, refit);
    connect(model, &QAbstractItemModel::columnsInserted, this, refit);
    connect(model, &QAbstractItemModel::dataChanged, this, refit);
    connect(model, &QAbstractItemModel::headerDataChanged, this, refit);
    connect(model, &QAbstractItemModel::modelReset, this, refit);
    connect(model, &QAbstractItemModel::layoutChanged, this, refit);
  }

  // A cell whose text the column cuts shows the whole text as its tip,
  // unless the program gives the cell a tip of its own.
  bool ShowWholeText(QHelpEvent* help) {
    const QModelIndex index = view_->indexAt(help->pos());
    if (!index.isValid() || index.data(Qt::ToolTipRole).isValid()) return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QRect cell = view_->visualRect(index);
    if (text.isEmpty() || view_->sizeHintForIndex(index).width() <= cell.width()) return false;
    QToolTip::showText(help->globalPos(), text, view_->viewport(), cell);
    return true;
  }

  QAbstractItemView* view_;
  QHeaderView* header_;
  QPointer<QAbstractItemModel> model_;
  std::map<int, int> designed_;
  std::set<int> whole_, fill_;
  bool fillLast_ = false;
  bool pending_ = false;
  bool applying_ = false;
};

ColumnFitter* FitterOf(QAbstractItemView* view) {
  return view->findChild<ColumnFitter*>(kFitterName, Qt::FindDirectChildrenOnly);
}

// The toolkit's own views keep their own layout.
bool ToolkitView(QAbstractItemView* view) {
  if (view->objectName().startsWith("qt_")) return true;
  for (QWidget* up = view->parentWidget(); up; up = up->parentWidget())
    if (qobject_cast<QFileDialog*>(up) || qobject_cast<QCalendarWidget*>(up) || qobject_cast<QComboBox*>(up))
      return true;
  return false;
}

class ListWatch : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* view = qobject_cast<QAbstractItemView*>(watched);
      if (view && HeaderOf(view) && !FitterOf(view) && !ToolkitView(view)) FitColumns(view);
    }
    return false;
  }
};

}  // namespace

void FitColumns(QAbstractItemView* view, const std::vector<int>& whole) {
  QHeaderView* h = view ? HeaderOf(view) : nullptr;
  if (!h) return;
  ColumnFitter* fitter = FitterOf(view);
  if (!fitter) fitter = new ColumnFitter(view, h);
  fitter->AddWhole(whole);
  fitter->Fit();
}

std::unique_ptr<QObject> FitEveryList() {
  auto watch = std::make_unique<ListWatch>();
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(watch.get());
  return watch;
}

}  // namespace korv::forms
