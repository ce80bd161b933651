// The window probe plugin (contract in korv/test/windowprobe.h). Everything
// runs on the program's own thread from one timer: each tick takes one step,
// and every click is queued, so that a dialog's own event loop keeps the
// probe going while the dialog is open.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSplitterHandle>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>
#include <QTreeView>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QString Oneline(QString s) {
  s.replace('\n', ' ');
  s.replace('\t', ' ');
  return s;
}

// A button's or labelled control's text as shown: "&&" is "&", a single "&"
// marks the access key and is not drawn.
QString Shown(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&') {
        out += text[i];
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

QString TextOf(const QWidget* w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return Shown(b->text());
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return Shown(g->title());
  return {};
}

QString Describe(const QWidget* w) {
  QString d = QString::fromLatin1(w->metaObject()->className());
  const QString text = Oneline(TextOf(w));
  if (!text.isEmpty()) d += " \"" + text.left(40) + "\"";
  if (!w->objectName().isEmpty()) d += " " + w->objectName();
  return d;
}

QString RectText(const QRect& r) {
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Windows a person sees as windows: not menus, pop-ups or tips.
bool IsWindowShown(const QWidget* w) {
  if (!w->isWindow() || !w->isVisible()) return false;
  const Qt::WindowType t = w->windowType();
  if (t == Qt::Popup || t == Qt::ToolTip || t == Qt::Desktop || t == Qt::SplashScreen) return false;
  return qobject_cast<const QMenu*>(w) == nullptr;
}

std::vector<QWidget*> ShownWindows() {
  std::vector<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (IsWindowShown(w)) out.push_back(w);
  return out;
}

// Widgets that draw their own parts: looked at as one control.
bool IsCompound(const QWidget* w) {
  if (qobject_cast<const QScrollArea*>(w)) return false;
  return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QTabBar*>(w) ||
         qobject_cast<const QMenuBar*>(w) || qobject_cast<const QCalendarWidget*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
         qobject_cast<const QProgressBar*>(w);
}

class Probe : public QObject {
 public:
  Probe() {
    report_.setFileName(qEnvironmentVariable("KORV_WINDOW_PROBE_REPORT"));
    if (report_.fileName().isEmpty() || !report_.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    const QString steps = qEnvironmentVariable("KORV_WINDOW_PROBE_STEPS");
    for (const QString& path : steps.split(';', Qt::SkipEmptyParts)) paths_.push_back(path.split('>', Qt::SkipEmptyParts));
    hold_ = qEnvironmentVariableIsSet("KORV_WINDOW_PROBE_HOLD");
    Then({WaitForFirstWindow(), Sleep(1000), LookAtAll("start"), WalkPaths(), [this] {
            if (hold_) {
              // The window the last path ended in (the first window without
              // a path), for a picture of it taken from outside.
              QWidget* w = held_ ? held_.data() : (ShownWindows().empty() ? nullptr : ShownWindows().front());
              if (w) Write({"held", heldPath_, w->windowTitle(), QString::number(w->winId())});
            }
            Write({"end"});
            timer_.stop();
            return true;
          }});
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(20);
  }

 private:
  // A step: true when done; a step that is not done yet is called again at
  // the next tick (and queues nothing meanwhile).
  using Step = std::function<bool()>;

  void Then(std::vector<Step> steps) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) steps_.push_front(std::move(*it));
  }
  void Tick() {
    if (steps_.empty()) return;
    Step s = std::move(steps_.front());
    steps_.pop_front();
    const size_t before = steps_.size();
    if (!s()) {
      Q_ASSERT(steps_.size() == before);
      (void)before;
      steps_.push_front(std::move(s));
    }
  }

  void Write(const QStringList& fields) {
    QStringList f;
    for (const QString& s : fields) f << Oneline(s);
    report_.write((f.join('\t') + '\n').toUtf8());
    report_.flush();
  }
  void Fault(const QString& view, QWidget* window, const QString& control, const QString& what) {
    const QString key = window->windowTitle() + '\t' + control + '\t' + what;
    if (!faults_.insert(key).second) return;  // the same fault in another view
    Write({"fault", view, window->windowTitle(), control, what});
  }

  static Step Sleep(int ms) {
    auto until = std::make_shared<Clock::time_point>();
    return [until, ms] {
      if (*until == Clock::time_point{}) *until = Clock::now() + std::chrono::milliseconds(ms);
      return Clock::now() >= *until;
    };
  }
  Step WaitForFirstWindow() {
    const auto until = Clock::now() + std::chrono::seconds(60);
    return [this, until] {
      if (!ShownWindows().empty()) return true;
      // A program that shows only its tray icon: its menu is the start.
      if (!paths_.empty() && paths_.front().front().startsWith('^') && TrayAction(paths_.front().front().mid(1)))
        return true;
      if (Clock::now() < until) return false;
      Write({"fault", "start", "", "", "no window within 60 s"});
      return true;
    };
  }

  // ---- looking at windows ----

  Step LookAtAll(const QString& view) {
    return [this, view] {
      std::vector<Step> next;
      for (QWidget* w : ShownWindows()) next.push_back(LookAt(w, view));
      Then(std::move(next));
      return true;
    };
  }
  // One window now, then each page of each of its tab widgets.
  Step LookAt(QWidget* window, const QString& view) {
    QPointer<QWidget> w(window);
    return [this, w, view] {
      if (!w || !w->isVisible()) return true;
      Check(w, view);
      Then({Tabs(w, view, std::make_shared<std::set<QTabWidget*>>())});
      return true;
    };
  }
  Step Tabs(QPointer<QWidget> w, const QString& view, std::shared_ptr<std::set<QTabWidget*>> seen) {
    return [this, w, view, seen] {
      if (!w || !w->isVisible()) return true;
      QList<QTabWidget*> all = w->findChildren<QTabWidget*>();
      if (auto* self = qobject_cast<QTabWidget*>(w.data())) all.prepend(self);
      for (QTabWidget* tabs : all) {
        if (!tabs->isVisible() || seen->count(tabs)) continue;
        seen->insert(tabs);
        QPointer<QTabWidget> t(tabs);
        const int original = tabs->currentIndex();
        std::vector<Step> next;
        for (int i = 0; i < tabs->count(); ++i) {
          if (i == original || !tabs->isTabEnabled(i) || !tabs->isTabVisible(i)) continue;
          const QString page = view + " / " + Shown(tabs->tabText(i));
          auto before = std::make_shared<std::vector<QPointer<QWidget>>>();
          next.push_back([t, i, before] {
            for (QWidget* s : ShownWindows()) before->push_back(s);
            if (t) QMetaObject::invokeMethod(t, [t, i] { if (t) t->setCurrentIndex(i); }, Qt::QueuedConnection);
            return true;
          });
          next.push_back(Sleep(300));
          next.push_back([this, w, page, before, seen] {
            // A page whose choice opened a box (the page left refuses to
            // be left): the box is cancelled, the page left to a path.
            if (!NewSince(*before).empty()) {
              Write({"refused", page});
              Then({CloseNew(before)});
              return true;
            }
            if (w && w->isVisible()) Check(w, page);
            Then({Tabs(w, page, seen)});
            return true;
          });
        }
        auto before = std::make_shared<std::vector<QPointer<QWidget>>>();
        next.push_back([t, original, before] {
          for (QWidget* s : ShownWindows()) before->push_back(s);
          if (t) QMetaObject::invokeMethod(t, [t, original] { if (t) t->setCurrentIndex(original); }, Qt::QueuedConnection);
          return true;
        });
        next.push_back(Sleep(200));
        next.push_back(CloseNew(before));
        next.push_back(Tabs(w, view, seen));  // the next tab widget of this view
        Then(std::move(next));
        return true;
      }
      return true;
    };
  }

  void Check(QWidget* window, const QString& view) {
    const QString cls = QString::fromLatin1(window->metaObject()->className());
    Write({"window", view, window->windowTitle(), cls, RectText(window->frameGeometry())});
    if (qobject_cast<QFileDialog*>(window)) return;  // the toolkit's own dialog
    const QScreen* screen = window->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    if (area.isValid() && !area.contains(window->frameGeometry()))
      Fault(view, window, "(window)",
            "lies outside the screen's work area " + RectText(area) + ": " + RectText(window->frameGeometry()));
    const QSize least = window->minimumSizeHint();
    if (least.isValid() && (window->width() < least.width() || window->height() < least.height()))
      Fault(view, window, "(window)",
            QString("%1x%2 below its layout's minimum %3x%4")
                .arg(window->width()).arg(window->height()).arg(least.width()).arg(least.height()));
    Walk(window, window, area, false, view);
    for (QTabBar* bar : window->findChildren<QTabBar*>())
      if (bar->isVisible()) CheckTabs(window, bar, view);
    for (QAbstractItemView* v : window->findChildren<QAbstractItemView*>())
      if (v->isVisible()) CheckColumns(window, v, view);
    // A tool bar too short for its commands hides the rest behind "»".
    for (QToolBar* bar : window->findChildren<QToolBar*>())
      if (bar->isVisible())
        if (auto* more = bar->findChild<QToolButton*>("qt_toolbar_ext_button"); more && more->isVisible())
          Fault(view, window, "QToolBar " + bar->objectName(),
                QString("%1 px wide for its commands of %2 px: some are behind its extension button")
                    .arg(bar->width()).arg(bar->sizeHint().width()));
    if (qEnvironmentVariableIsSet("KORV_WINDOW_PROBE_LIST")) {
      for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->objectName().startsWith("qt_"))
          Write({"button", view, window->windowTitle(), b->objectName(), Shown(b->text()), b->isEnabled() ? "on" : "off"});
      for (QAction* a : window->findChildren<QAction*>())
        if (!a->isSeparator() && !a->text().isEmpty())
          Write({"action", view, window->windowTitle(), a->objectName(), Shown(a->text()), a->isEnabled() ? "on" : "off"});
      // The rows a "#" click can name, the first column's text.
      for (QAbstractItemView* v : window->findChildren<QAbstractItemView*>()) {
        QAbstractItemModel* m = v->model();
        if (!v->isVisible() || !m) continue;
        std::function<void(const QModelIndex&)> rows = [&](const QModelIndex& parent) {
          for (int r = 0; r < m->rowCount(parent) && r < 50; ++r) {
            const QModelIndex i = m->index(r, 0, parent);
            Write({"row", view, window->windowTitle(), v->objectName(), i.data().toString()});
            rows(i);
          }
        };
        rows(v->rootIndex());
      }
      for (QComboBox* c : window->findChildren<QComboBox*>())
        if (c->isVisible())
          for (int i = 0; i < c->count(); ++i)
            Write({"item", view, window->windowTitle(), c->objectName(), c->itemText(i), c->isEnabled() ? "on" : "off"});
    }
  }

  // Every tab shows its whole text and lies in the bar's view: a tab cut
  // short, or reached only by the bar's arrows, is a page a person misses.
  struct TabPeek : QTabBar {
    using QTabBar::tabSizeHint;
  };
  void CheckTabs(QWidget* window, QTabBar* bar, const QString& view) {
    const QString me = "QTabBar" + (bar->objectName().isEmpty() ? QString() : " " + bar->objectName());
    for (int i = 0; i < bar->count(); ++i) {
      if (!bar->isTabVisible(i)) continue;
      const QString text = Shown(bar->tabText(i));
      const QRect r = bar->tabRect(i);
      const QSize whole = static_cast<TabPeek*>(bar)->tabSizeHint(i);
      if (!bar->rect().contains(r))
        Fault(view, window, me, "tab \"" + text + "\" lies outside the bar " + RectText(bar->rect()) + ": " + RectText(r));
      else if (r.width() < whole.width())
        Fault(view, window, me,
              QString("tab \"%1\" %2 px wide for its text of %3 px").arg(text).arg(r.width()).arg(whole.width()));
    }
  }

  // Each column shows its title whole, and its rows' texts whole where the
  // list has room; a column the list's width cuts shows the cut text whole
  // when the pointer rests on it, and no column lies beyond the list's width
  // (a scroll away) while the titles alone would fit.
  void CheckColumns(QWidget* window, QAbstractItemView* v, const QString& view) {
    QHeaderView* h = nullptr;
    // A tree without a visible header still lays its columns out by it.
    if (auto* t = qobject_cast<QTreeView*>(v)) h = t->header();
    else if (auto* t = qobject_cast<QTableView*>(v)) h = t->horizontalHeader()->isVisible() ? t->horizontalHeader() : nullptr;
    if (!h || !v->model() || qobject_cast<QHeaderView*>(v)) return;
    for (QWidget* up = v->parentWidget(); up; up = up->parentWidget())
      if (qobject_cast<QFileDialog*>(up)) return;  // the toolkit's own dialog
    const QString me = Describe(v);
    const int room = v->viewport()->width();
    int titles = 0;
    for (int logical = 0; logical < h->count(); ++logical)
      if (!h->isSectionHidden(logical) && h->sectionSize(logical) > 0)
        titles += h->isVisible() ? h->sectionSizeHint(logical) : 0;
    const bool withinRoom = h->length() <= room + 1;
    const bool whole = WholeColumns(v);
    if (whole) {
      // Every column whole; what the list's width cannot hold is a scroll
      // away, and the list shows its scroll bar.
      if (!withinRoom && !v->horizontalScrollBar()->isVisible())
        Fault(view, window, me,
              QString("columns %1 px wide in a list of %2 px, with no scroll bar").arg(h->length()).arg(room));
    } else if (!withinRoom && titles <= room) {
      Fault(view, window, me, QString("columns %1 px wide in a list of %2 px").arg(h->length()).arg(room));
    }
    for (int logical = 0; logical < h->count(); ++logical) {
      if (h->isSectionHidden(logical) || h->sectionSize(logical) <= 0) continue;
      const int size = h->sectionSize(logical);
      const int title = h->isVisible() ? h->sectionSizeHint(logical) : 0;
      const int rows = v->sizeHintForColumn(logical);
      const QString name = v->model()->headerData(logical, Qt::Horizontal).toString();
      if (whole)
        Write({"column", view, window->windowTitle(), me, name, QString::number(size), QString::number(title),
               QString::number(rows), WidestCell(v, logical), QString::number(v->model()->rowCount(v->rootIndex()))});
      if (size < title)
        Fault(view, window, me, QString("column \"%1\" %2 px wide for its title of %3 px").arg(name).arg(size).arg(title));
      else if (size < rows && (whole || !(withinRoom && CutTextShownOnHover(v, logical))))
        Fault(view, window, me, QString("column \"%1\" %2 px wide for its rows of %3 px").arg(name).arg(size).arg(rows));
    }
  }

  // A list named in KORV_WINDOW_PROBE_WHOLE: read to act on, so no cell of
  // it may be cut, not even one whose tip would show it.
  static bool WholeColumns(const QAbstractItemView* v) {
    const QStringList names = qEnvironmentVariable("KORV_WINDOW_PROBE_WHOLE").split(',', Qt::SkipEmptyParts);
    return !v->objectName().isEmpty() && names.contains(v->objectName());
  }

  // The text of the column's widest cell among its top rows.
  static QString WidestCell(QAbstractItemView* v, int column) {
    QAbstractItemModel* m = v->model();
    QString text;
    int widest = -1;
    for (int r = 0; r < m->rowCount(v->rootIndex()) && r < 500; ++r) {
      const QModelIndex i = m->index(r, column, v->rootIndex());
      const int w = v->sizeHintForIndex(i).width();
      if (w > widest) widest = w, text = i.data(Qt::DisplayRole).toString();
    }
    return text;
  }

  // The first cell of the column whose text the column cuts shows that text
  // as its tip when the pointer rests on it.
  static bool CutTextShownOnHover(QAbstractItemView* v, int column) {
    QAbstractItemModel* m = v->model();
    QModelIndex cut;
    std::function<void(const QModelIndex&)> look = [&](const QModelIndex& parent) {
      for (int r = 0; r < m->rowCount(parent) && r < 500 && !cut.isValid(); ++r) {
        const QModelIndex i = m->index(r, column, parent);
        if (v->visualRect(i).isEmpty()) continue;  // a row not laid out (a closed branch)
        if (!i.data(Qt::DisplayRole).toString().isEmpty() && v->sizeHintForIndex(i).width() > v->visualRect(i).width())
          cut = i;
        const QModelIndex first = m->index(r, 0, parent);
        if (!cut.isValid() && m->hasChildren(first)) {
          if (auto* t = qobject_cast<QTreeView*>(v); t && t->isExpanded(first)) look(first);
        }
      }
    };
    look(QModelIndex());
    if (!cut.isValid()) return true;  // nothing cut among the rows looked at
    v->scrollTo(cut);
    const QRect cell = v->visualRect(cut);
    const QString text = cut.data(Qt::DisplayRole).toString();
    QHelpEvent help(QEvent::ToolTip, cell.center(), v->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(v->viewport(), &help);
    const bool shown = QToolTip::isVisible() && QToolTip::text() == text;
    QToolTip::hideText();
    return shown;
  }

  // The controls below parent; scrolled: inside a scroll area's contents.
  void Walk(QWidget* window, QWidget* parent, const QRect& area, bool scrolled, const QString& view) {
    std::vector<QWidget*> controls;
    for (QObject* o : parent->children()) {
      auto* c = qobject_cast<QWidget*>(o);
      if (!c || c->isWindow() || !c->isVisible()) continue;
      if (c->objectName().startsWith("qt_")) {
        // The toolkit's own parts: only the pages of a tab widget and the
        // contents of a scroll area hold controls of the program's.
        const QString n = c->objectName();
        if (n == "qt_tabwidget_stackedwidget") Walk(window, c, area, scrolled, view);
        if (n == "qt_scrollarea_viewport" && qobject_cast<QScrollArea*>(parent)) Walk(window, c, area, true, view);
        continue;
      }
      if (qobject_cast<QSplitterHandle*>(c)) continue;
      controls.push_back(c);
      CheckControl(window, c, area, scrolled, view);
      if (!IsCompound(c)) Walk(window, c, area, scrolled, view);
    }
    for (size_t i = 0; i < controls.size(); ++i)
      for (size_t j = i + 1; j < controls.size(); ++j)
        if (controls[i]->geometry().intersects(controls[j]->geometry()))
          Fault(view, window, Describe(controls[i]),
                "overlaps " + Describe(controls[j]) + " (" + RectText(controls[i]->geometry()) + " and " +
                    RectText(controls[j]->geometry()) + ")");
  }

  void CheckControl(QWidget* window, QWidget* c, const QRect& area, bool scrolled, const QString& view) {
    const QString me = Describe(c);
    if (qEnvironmentVariableIsSet("KORV_WINDOW_PROBE_DUMP"))
      Write({"control", view, me, RectText(QRect(c->mapTo(window, QPoint(0, 0)), c->size())),
             QString("%1x%2").arg(c->minimumSizeHint().width()).arg(c->minimumSizeHint().height())});
    QWidget* parent = c->parentWidget();
    if (!parent->rect().contains(c->geometry()))
      Fault(view, window, me, "lies outside its parent " + Describe(parent) + " " + RectText(parent->rect()) + ": " +
                                  RectText(c->geometry()));
    if (!scrolled) {
      const QRect inWindow(c->mapTo(window, QPoint(0, 0)), c->size());
      if (!window->rect().contains(inWindow))
        Fault(view, window, me, "lies outside its window " + RectText(window->rect()) + ": " + RectText(inWindow));
      const QRect onScreen(c->mapToGlobal(QPoint(0, 0)), c->size());
      if (area.isValid() && !area.contains(onScreen))
        Fault(view, window, me, "lies outside the screen's work area " + RectText(area) + ": " + RectText(onScreen));
    }
    QSize least = c->minimumSizeHint();
    // The style's preferred width of a push button with a text (80 pixels)
    // is a preference: such a button is as wide as its text and margins.
    if (auto* b = qobject_cast<const QPushButton*>(c); b && !b->text().isEmpty()) least.setWidth(0);
    if (least.isValid() && (c->width() < least.width() || c->height() < least.height()))
      Fault(view, window, me,
            QString("%1x%2 below its minimum size hint %3x%4")
                .arg(c->width()).arg(c->height()).arg(least.width()).arg(least.height()));
    const int need = TextWidth(c);
    if (need > 0 && need > TextRoom(c))
      Fault(view, window, me, QString("%1 px wide for a text of %2 px").arg(TextRoom(c)).arg(need));
  }

  // The width the control's text takes, with what a box draws beside it; 0
  // when the control shows no text whose width is known.
  static int TextWidth(const QWidget* c) {
    const QFontMetrics fm = c->fontMetrics();
    auto widest = [&](const QString& text) {
      int w = 0;
      for (const QString& line : text.split('\n')) w = std::max(w, fm.horizontalAdvance(line));
      return w;
    };
    if (auto* l = qobject_cast<const QLabel*>(c)) {
      if (l->text().isEmpty() || l->wordWrap() || !l->pixmap().isNull()) return 0;
      const bool rich = l->textFormat() == Qt::RichText ||
                        (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
      if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setDocumentMargin(0);
        doc.setHtml(l->text());
        return static_cast<int>(std::ceil(doc.idealWidth()));
      }
      return widest(l->buddy() ? Shown(l->text()) : l->text()) + 2 * l->margin() + std::max(l->indent(), 0);
    }
    if (auto* b = qobject_cast<const QAbstractButton*>(c)) {
      if (b->text().isEmpty()) return 0;
      if (auto* t = qobject_cast<const QToolButton*>(c); t && t->toolButtonStyle() == Qt::ToolButtonIconOnly) return 0;
      int w = widest(Shown(b->text()));
      if (!b->icon().isNull()) w += b->iconSize().width() + 4;
      const QStyle* st = c->style();
      if (qobject_cast<const QCheckBox*>(c))
        w += st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, c) +
             st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, c);
      else if (qobject_cast<const QRadioButton*>(c))
        w += st->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, c) +
             st->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, c);
      else if (qobject_cast<const QPushButton*>(c))
        w += st->pixelMetric(QStyle::PM_ButtonMargin, nullptr, c) +
             2 * st->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, c);
      return w;
    }
    if (auto* s = qobject_cast<const QAbstractSpinBox*>(c)) {
      // A number box shows its whole number (a box of arrows alone shows none).
      const QLineEdit* e = s->findChild<QLineEdit*>();
      if (!e || !e->isVisible() || e->width() <= 0) return 0;
      QString widest = e->text();
      if (auto* n = qobject_cast<const QSpinBox*>(c))
        for (int v : {n->minimum(), n->maximum()})
          if (fm.horizontalAdvance(n->prefix() + QString::number(v) + n->suffix()) > fm.horizontalAdvance(widest))
            widest = n->prefix() + QString::number(v) + n->suffix();
      return widest.isEmpty() ? 0 : fm.horizontalAdvance(widest);
    }
    return 0;
  }
  static int TextRoom(const QWidget* c) {
    if (auto* l = qobject_cast<const QLabel*>(c)) return l->contentsRect().width();
    if (qobject_cast<const QAbstractSpinBox*>(c)) {
      // The edit's own margins beside the text (two pixels each side).
      const QLineEdit* e = c->findChild<QLineEdit*>();
      const QMargins m = e->textMargins();
      return e->contentsRect().width() - m.left() - m.right() - 4;
    }
    return c->width();
  }

  // ---- paths of clicks ----

  Step WalkPaths() {
    return [this] {
      std::vector<Step> next;
      for (const QStringList& path : paths_) next.push_back(WalkPath(path));
      Then(std::move(next));
      return true;
    };
  }
  Step WalkPath(const QStringList& path) {
    return [this, path] {
      auto base = std::make_shared<std::vector<QPointer<QWidget>>>();
      for (QWidget* w : ShownWindows()) base->push_back(w);
      auto at = std::make_shared<QPointer<QWidget>>(base->empty() ? nullptr : base->front().data());
      auto stop = std::make_shared<bool>(false);
      // The windows clicked in before the one now at, the latest last.
      auto trail = std::make_shared<std::vector<QPointer<QWidget>>>();
      std::vector<Step> next;
      for (int i = 0; i < path.size(); ++i) {
        const QString sofar = path.mid(0, i + 1).join('>');
        auto before = std::make_shared<std::vector<QPointer<QWidget>>>();
        auto until = std::make_shared<Clock::time_point>();
        next.push_back([this, at, trail, stop, before, until, click = path[i], sofar] {
          if (*stop) return true;
          if (click.startsWith('?')) {
            // Waits, as a person does, until a list of the window shows
            // the text (the rows a service fills in).
            if (*until == Clock::time_point{}) *until = Clock::now() + std::chrono::seconds(60);
            const bool shown = *at && ListShows(*at, click.mid(1));
            if (!shown && Clock::now() < *until) return false;
            for (QWidget* w : ShownWindows()) before->push_back(w);
            if (!shown) {
              Write({"missing", sofar, click});
              *stop = true;
            }
            return true;
          }
          for (QWidget* w : ShownWindows()) before->push_back(w);
          if (click.startsWith('^')) {
            QPointer<QAction> a = TrayAction(click.mid(1));
            if (a) QMetaObject::invokeMethod(a, [a] { if (a) a->trigger(); }, Qt::QueuedConnection);
            if (!a) {
              Write({"missing", sofar, click});
              *stop = true;
            }
            return true;
          }
          if (!*at || !Click(*at, click, !trail->empty())) {
            Write({"missing", sofar, click});
            *stop = true;
          }
          return true;
        });
        // Typing opens nothing and shows nothing new: the next click goes
        // on at once.
        const bool typing = path[i].startsWith(':');
        // A choice within the window opens what it opens at once; a button
        // may start a program, whose window takes longer.
        const bool within = QString("#%+~@!?").contains(path[i].left(1));
        next.push_back(typing ? Sleep(100) : WaitForNew(before, stop, within ? 1 : 3));
        next.push_back(Sleep(typing ? 0 : 700));
        next.push_back([this, at, trail, stop, before, sofar, typing] {
          if (*stop) return true;
          std::vector<QWidget*> opened = NewSince(*before);
          QStringList titles;
          for (QWidget* w : opened) titles << w->windowTitle();
          Write({"opened", sofar, titles.join('|')});
          if (typing && opened.empty()) return true;
          std::vector<Step> look;
          if (opened.empty()) {
            // The window clicked in changed its view; or it closed (a box
            // answered): the window below it goes on.
            while (!(*at && (*at)->isVisible()) && !trail->empty()) {
              *at = trail->back();
              trail->pop_back();
            }
            look.push_back(LookAt(*at, sofar));
          } else {
            if (*at) trail->push_back(*at);
            *at = opened.back();
            for (QWidget* w : opened) look.push_back(LookAt(w, sofar));
          }
          Then(std::move(look));
          return true;
        });
      }
      if (hold_)
        next.push_back([this, at, path] {
          held_ = *at;
          heldPath_ = path.join('>');
          return true;
        });
      else
        next.push_back(CloseNew(base));
      Then(std::move(next));
      return true;
    };
  }

  static std::vector<QWidget*> NewSince(const std::vector<QPointer<QWidget>>& before) {
    std::vector<QWidget*> out;
    for (QWidget* w : ShownWindows()) {
      bool old = false;
      for (const auto& b : before) old = old || b == w;
      if (!old) out.push_back(w);
    }
    return out;
  }
  static Step WaitForNew(std::shared_ptr<std::vector<QPointer<QWidget>>> before, std::shared_ptr<bool> stop,
                         int seconds) {
    auto until = std::make_shared<Clock::time_point>();
    return [before, stop, until, seconds] {
      if (*stop) return true;
      if (*until == Clock::time_point{}) *until = Clock::now() + std::chrono::seconds(seconds);
      return !NewSince(*before).empty() || Clock::now() >= *until;
    };
  }

  // The enabled command of that object name (or "=<text>") in the menu of
  // the program's tray icon: a menu window not shown (it pops up at the
  // icon).
  static QAction* TrayAction(const QString& name) {
    const bool byText = name.startsWith('=');
    const QString want = byText ? name.mid(1) : name;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(w);
      if (!menu || menu->isVisible()) continue;
      for (QAction* a : menu->actions())
        if ((byText ? Shown(a->text()) == want : a->objectName() == want) && a->isEnabled()) return a;
    }
    return nullptr;
  }

  // A visible list, tree or table of the window holds a cell of that text.
  static bool ListShows(QWidget* window, const QString& text) {
    for (QAbstractItemView* v : window->findChildren<QAbstractItemView*>()) {
      QAbstractItemModel* m = v->model();
      if (!v->isVisible() || !m || m->rowCount(v->rootIndex()) == 0) continue;
      for (int c = 0; c < m->columnCount(v->rootIndex()); ++c)
        if (!m->match(m->index(0, c, v->rootIndex()), Qt::DisplayRole, text, 1, Qt::MatchExactly | Qt::MatchRecursive)
                 .isEmpty())
          return true;
    }
    return false;
  }

  // The row a "#" click names ("<text>" or "%<index>"), in the first
  // visible list, tree or table of the window that holds it.
  static std::pair<QAbstractItemView*, QModelIndex> FindRow(QWidget* window, const QString& row) {
    for (QAbstractItemView* v : window->findChildren<QAbstractItemView*>()) {
      QAbstractItemModel* m = v->model();
      if (!v->isVisible() || !m || !v->selectionModel() || m->rowCount(v->rootIndex()) == 0) continue;
      QModelIndex hit;
      if (row.startsWith('%')) {
        bool number = false;
        const int n = row.mid(1).toInt(&number);
        if (number && n >= 0 && n < m->rowCount(v->rootIndex())) hit = m->index(n, 0, v->rootIndex());
      } else {
        const QModelIndexList found =
            m->match(m->index(0, 0, v->rootIndex()), Qt::DisplayRole, row, 1, Qt::MatchExactly | Qt::MatchRecursive);
        if (!found.isEmpty()) hit = found.front();
      }
      if (hit.isValid() && (m->flags(hit) & Qt::ItemIsEnabled)) return {v, hit};
    }
    return {nullptr, {}};
  }

  // Queues the mouse's own events on the row FindRow names (scrolled to
  // it), so the view emits what it emits for a person: a press and release
  // (the row current), and for a double click then the double click and
  // its release (doubleClicked, its item's double click, activated). False
  // when there is no such row.
  static bool MouseOnRow(QWidget* window, const QString& row, bool twice) {
    auto [v, hit] = FindRow(window, row);
    if (!v) return false;
    QPointer<QAbstractItemView> p(v);
    const QPersistentModelIndex at(hit);
    QMetaObject::invokeMethod(v, [p, at, twice] {
      if (!p || !at.isValid()) return;
      p->scrollTo(at);
      QPointer<QWidget> port = p->viewport();
      const QPoint c = p->visualRect(at).center();
      const QPointF g = port->mapToGlobal(QPointF(c));
      const auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
        if (!port) return;
        QMouseEvent e(type, QPointF(c), g, Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(port, &e);
      };
      send(QEvent::MouseButtonPress, Qt::LeftButton);
      send(QEvent::MouseButtonRelease, Qt::NoButton);
      if (!twice) {
        if (p && at.isValid() && p->currentIndex() != at)
          p->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
      }
      // What the double click opens runs here, a modal dialog until it is
      // closed.
      send(QEvent::MouseButtonDblClick, Qt::LeftButton);
      send(QEvent::MouseButtonRelease, Qt::NoButton);
    }, Qt::QueuedConnection);
    return true;
  }

  // The enabled control of that object name, or of that text after "=".
  template <class T>
  static T* FindNamed(QWidget* window, const QString& name) {
    const bool byText = name.startsWith('=');
    const QString want = byText ? name.mid(1) : name;
    for (T* c : window->findChildren<T*>()) {
      if (!c->isEnabled() || !c->isVisible()) continue;
      if (byText ? Shown(TextOf(c)) == want : c->objectName() == want) return c;
    }
    return nullptr;
  }

  // Clicks the enabled button or command of the window that click names;
  // opened: the path opened that window.
  static bool Click(QWidget* window, const QString& click, bool opened) {
    if (click.startsWith('!')) {
      // The message box now shown, or the box of the program's own that
      // the path opened and is in, answered with that button. A machine
      // that has no cause for the box shows none: the path goes on.
      QWidget* box = nullptr;
      for (QWidget* w : ShownWindows())
        if (qobject_cast<QMessageBox*>(w)) box = w;
      if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box = m;
      if (!box && opened) box = window;
      if (!box) return true;
      QAbstractButton* b = FindNamed<QAbstractButton>(box, click.mid(1));
      if (!b) return false;
      QPointer<QAbstractButton> p(b);
      QMetaObject::invokeMethod(b, [p] { if (p) p->click(); }, Qt::QueuedConnection);
      return true;
    }
    if (click.startsWith("+#")) {
      // A row's check mark ticked, as a person ticks the item to use.
      auto [v, hit] = FindRow(window, click.mid(2));
      if (!v || !(v->model()->flags(hit) & Qt::ItemIsUserCheckable)) return false;
      QPointer<QAbstractItemView> p(v);
      const QPersistentModelIndex at(hit);
      QMetaObject::invokeMethod(v, [p, at] {
        if (!p || !at.isValid()) return;
        p->scrollTo(at);
        p->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        p->model()->setData(at, Qt::Checked, Qt::CheckStateRole);
      }, Qt::QueuedConnection);
      return true;
    }
    if (click.startsWith('+')) {
      // A check box or radio button ticked (a ticked one is left so).
      QAbstractButton* b = FindNamed<QAbstractButton>(window, click.mid(1));
      if (!b || !b->isCheckable()) return false;
      QPointer<QAbstractButton> p(b);
      QMetaObject::invokeMethod(b, [p] { if (p && !p->isChecked()) p->click(); }, Qt::QueuedConnection);
      return true;
    }
    if (click.startsWith(':')) {
      // An edit given a text ("<name>=<text>"), as a person types it.
      const qsizetype cut = click.indexOf('=', 1);
      if (cut < 0) return false;
      QLineEdit* e = FindNamed<QLineEdit>(window, click.mid(1, cut - 1));
      // An editable combo box by its name: its edit.
      if (!e)
        if (QComboBox* c = FindNamed<QComboBox>(window, click.mid(1, cut - 1)); c && c->isEditable()) e = c->lineEdit();
      if (!e || e->isReadOnly()) return false;
      QPointer<QLineEdit> p(e);
      QMetaObject::invokeMethod(e, [p, text = click.mid(cut + 1)] {
        if (!p) return;
        p->setFocus(Qt::OtherFocusReason);
        p->selectAll();
        p->insert(text);
      }, Qt::QueuedConnection);
      return true;
    }
    if (click.startsWith('~')) {
      // A combo box switched to an item ("%<index>" or "=<text>"), as a
      // person picks it from the list.
      const qsizetype cut = click.indexOf(QRegularExpression("[%=]"), 1);
      if (cut < 0) return false;
      QComboBox* c = FindNamed<QComboBox>(window, click.mid(1, cut - 1));
      if (!c) return false;
      const QString item = click.mid(cut + 1);
      bool number = false;
      int i = click[cut] == '%' ? item.toInt(&number) : c->findText(item);
      if (click[cut] == '%' && !number) i = -1;
      if (i < 0 || i >= c->count()) return false;
      QPointer<QComboBox> p(c);
      QMetaObject::invokeMethod(c, [p, i] {
        if (!p) return;
        p->setCurrentIndex(i);
        emit p->activated(i);
        emit p->textActivated(p->itemText(i));
      }, Qt::QueuedConnection);
      return true;
    }
    if (click.startsWith('#')) {
      // A row of a list, tree or table, as a person selects it before
      // pressing the button that acts on it: pressed with the mouse, for a
      // window that notes where the person clicked last.
      return MouseOnRow(window, click.mid(1), false);
    }
    if (click.startsWith('%')) {
      // A row double-clicked, as a person opens the thing the row shows.
      return MouseOnRow(window, click.mid(1), true);
    }
    if (click.startsWith('@')) {
      QList<QTabWidget*> all = window->findChildren<QTabWidget*>();
      if (auto* self = qobject_cast<QTabWidget*>(window)) all.prepend(self);
      for (QTabWidget* t : all)
        for (int i = 0; i < t->count(); ++i)
          if (t->isVisible() && t->isTabEnabled(i) && t->isTabVisible(i) && Shown(t->tabText(i)) == click.mid(1)) {
            QPointer<QTabWidget> p(t);
            QMetaObject::invokeMethod(t, [p, i] { if (p) p->setCurrentIndex(i); }, Qt::QueuedConnection);
            return true;
          }
      return false;
    }
    const bool byText = click.startsWith('=');
    const QString want = byText ? click.mid(1) : click;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
      if (!(byText ? Shown(b->text()) == want : b->objectName() == want)) continue;
      if (!b->isEnabled() || !b->isVisible()) continue;
      QPointer<QAbstractButton> p(b);
      QMetaObject::invokeMethod(b, [p] { if (p) p->click(); }, Qt::QueuedConnection);
      return true;
    }
    for (QAction* a : window->findChildren<QAction*>()) {
      if (!(byText ? Shown(a->text()) == want : a->objectName() == want)) continue;
      if (!a->isEnabled()) continue;
      QPointer<QAction> p(a);
      QMetaObject::invokeMethod(a, [p] { if (p) p->trigger(); }, Qt::QueuedConnection);
      return true;
    }
    return false;
  }

  // Cancels what the path opened, the last opened first, until only the
  // windows of its start are left.
  Step CloseNew(std::shared_ptr<std::vector<QPointer<QWidget>>> base) {
    auto until = std::make_shared<Clock::time_point>();
    auto last = std::make_shared<QPointer<QWidget>>();
    auto lastAt = std::make_shared<Clock::time_point>();
    return [this, base, until, last, lastAt] {
      if (*until == Clock::time_point{}) *until = Clock::now() + std::chrono::seconds(20);
      std::vector<QWidget*> left = NewSince(*base);
      if (left.empty()) return true;
      if (Clock::now() >= *until) {
        Write({"fault", "closing", left.back()->windowTitle(), "(window)", "does not close when cancelled"});
        return true;
      }
      QWidget* w = QApplication::activeModalWidget();
      if (!w || std::find(left.begin(), left.end(), w) == left.end()) w = left.back();
      // One request at a time, again only when it was not heard.
      if (*last == w && Clock::now() < *lastAt + std::chrono::milliseconds(500)) return false;
      *last = w;
      *lastAt = Clock::now();
      QPointer<QWidget> p(w);
      QMetaObject::invokeMethod(w, [p] {
        if (!p) return;
        if (auto* d = qobject_cast<QDialog*>(p.data())) d->reject();
        else p->close();
      }, Qt::QueuedConnection);
      return false;
    };
  }

  QFile report_;
  bool hold_ = false;
  QPointer<QWidget> held_;
  QString heldPath_ = "start";
  std::vector<QStringList> paths_;
  std::deque<Step> steps_;
  std::set<QString> faults_;
  QTimer timer_;
};

}  // namespace

class KorvWindowProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "windowprobe.json")

 public:
  QObject* create(const QString& key, const QString&) override {
    if (key.compare("korvwindowprobe", Qt::CaseInsensitive) != 0) return nullptr;
    return new Probe;
  }
};

#include "windowprobe.moc"
