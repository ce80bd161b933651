#include "korv/forms/tabrows.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QEvent>
#include <QResizeEvent>
#include <QLayout>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace korv::forms {

namespace {

constexpr const char* kRowsName = "TabRows";

// Lays its buttons out left to right, starting a new row where the width
// ends; its height follows its width.
class RowsLayout : public QLayout {
 public:
  explicit RowsLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  ~RowsLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[i] : nullptr; }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_[i];
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  // The height of the rows at that width (no height-for-width layout: the
  // window's own size is worked out from the pages, and the rows follow).
  int RowsHeight(int width) const { return Arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    Arrange(r, true);
  }
  // One row's worth: the widest button, so that any width shows every text.
  QSize minimumSize() const override {
    QSize s;
    for (QLayoutItem* item : items_)
      if (!item->isEmpty()) s = s.expandedTo(item->sizeHint());
    return s;
  }
  // The rows take the width the pages give the window; alone they ask for
  // no more than their widest button.
  QSize sizeHint() const override { return minimumSize(); }

 private:
  static int Gap() { return 2; }
  int Arrange(const QRect& r, bool place) const {
    int x = r.x(), y = r.y(), rowHeight = 0;
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      const QSize s = item->sizeHint();
      if (x > r.x() && x + s.width() > r.right() + 1) {
        x = r.x();
        y += rowHeight + Gap();
        rowHeight = 0;
      }
      if (place) item->setGeometry(QRect(QPoint(x, y), s));
      x += s.width() + Gap();
      rowHeight = std::max(rowHeight, s.height());
    }
    return y + rowHeight - r.y();
  }
  std::vector<QLayoutItem*> items_;
};

class TabRows : public QWidget {
 public:
  TabRows(QTabWidget* tabs) : QWidget(tabs->parentWidget()), tabs_(tabs) {
    setObjectName(kRowsName);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rows_ = new RowsLayout(this);
    group_.setExclusive(true);
    connect(&group_, &QButtonGroup::idClicked, tabs_, [this](int i) {
      tabs_->setCurrentIndex(i);
      Sync();  // a page that refused to be left keeps its button down
    });
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { Sync(); });
    window()->installEventFilter(this);
    Sync();
  }
  void Sync() {
    while (static_cast<int>(buttons_.size()) < tabs_->count()) {
      auto* b = new QToolButton(this);
      b->setCheckable(true);
      b->setToolButtonStyle(Qt::ToolButtonTextOnly);
      b->setFocusPolicy(Qt::TabFocus);
      group_.addButton(b, static_cast<int>(buttons_.size()));
      layout()->addWidget(b);
      buttons_.push_back(b);
    }
    for (size_t i = 0; i < buttons_.size(); ++i) {
      QToolButton* b = buttons_[i];
      const int n = static_cast<int>(i);
      const bool there = n < tabs_->count();
      if (there) {
        b->setText(tabs_->tabText(n));
        b->setEnabled(tabs_->isTabEnabled(n));
        b->setObjectName(tabs_->widget(n) ? "tab_" + tabs_->widget(n)->objectName() : QString());
      }
      b->setVisible(there && tabs_->isTabVisible(n));
      b->setChecked(there && n == tabs_->currentIndex());
    }
    tabs_->tabBar()->hide();
    Fit(width() > 0 && isVisible() ? width() : tabs_->sizeHint().width());
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Fit(width()); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o == window()) Sync();
    return QWidget::eventFilter(o, e);
  }

 private:
  // As tall as the rows are at that width.
  void Fit(int w) {
    const int h = std::max(rows_->RowsHeight(w), rows_->minimumSize().height());
    if (h != height() || minimumHeight() != h) setFixedHeight(h);
  }
  QTabWidget* tabs_;
  RowsLayout* rows_;
  QButtonGroup group_;
  std::vector<QToolButton*> buttons_;
};

}  // namespace

void ShowWholeTabs(QTabWidget* tabs) {
  tabs->setUsesScrollButtons(false);
  tabs->setElideMode(Qt::ElideNone);
}

QWidget* WrapTabsInRows(QTabWidget* tabs) {
  auto* box = tabs->parentWidget() ? qobject_cast<QBoxLayout*>(tabs->parentWidget()->layout()) : nullptr;
  if (!box || box->indexOf(tabs) < 0) {
    ShowWholeTabs(tabs);
    return nullptr;
  }
  auto* rows = new TabRows(tabs);
  box->insertWidget(box->indexOf(tabs), rows);
  return rows;
}

void SyncTabRows(QTabWidget* tabs) {
  if (!tabs->parentWidget()) return;
  for (QObject* o : tabs->parentWidget()->children())
    if (auto* rows = dynamic_cast<TabRows*>(o); rows && o->objectName() == kRowsName) rows->Sync();
}

}  // namespace korv::forms
