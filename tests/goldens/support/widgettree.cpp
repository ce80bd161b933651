/*
 * Turns a live Qt window into text that can be compared as a golden. WidgetTree writes a header
 * line, lets Walk go down the widgets depth first, adding one indented line for each, and then
 * follows the focus chain for the tab order. Shows supplies the contents part of a line by widget
 * class, and Opaque decides where the descent stops, so that Qt's inner widgets stay out.
 * FormGolden joins the trees of several windows and the message boxes into one text. The widgets
 * are only read, so the state they are in when the call is made is what gets written.
 */
#include "widgettree.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>

namespace korv::golden {

namespace {

// The backslash is doubled first; done later, it would double the ones the other replacements put
// in.
QString Quote(const QString& s) {
  QString out = s;
  out.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t");
  return "\"" + out + "\"";
}

// A name that stays the same from run to run: the object name, or the class
// and the place among its parent's widgets of that class.
QString Name(const QWidget* w) {
  // The index counts the earlier siblings of exactly the same class, named ones too: an unnamed
  // label after one other label is <QLabel#1>. A new sibling of that class placed before it
  // therefore changes its name.
  if (!w->objectName().isEmpty()) return w->objectName();
  int index = 0;
  if (const QObject* parent = w->parent())
    for (const QObject* o : parent->children()) {
      if (o == w) break;
      if (o->isWidgetType() && QString(o->metaObject()->className()) == w->metaObject()->className()) ++index;
    }
  return QString("<%1#%2>").arg(w->metaObject()->className()).arg(index);
}

// Built from the widget upwards and leaving the window itself out, as in "group/btnOK"; the window
// alone gives ".".
QString Path(const QWidget* w, const QWidget* window) {
  QStringList parts;
  for (const QWidget* p = w; p && p != window; p = p->parentWidget()) parts.prepend(Name(p));
  return parts.isEmpty() ? "." : parts.join("/");
}

QStringList Header(const QHeaderView* h, const QAbstractItemModel* model, Qt::Orientation o) {
  QStringList out;
  if (!model) return out;
  const int n = o == Qt::Horizontal ? model->columnCount() : model->rowCount();
  for (int i = 0; i < n; ++i) {
    QString t = model->headerData(i, o, Qt::DisplayRole).toString();
    // Without a header view, as for the plain item views below, no section can be marked hidden.
    if (h && h->isSectionHidden(i)) t += "(hidden)";
    out << Quote(t);
  }
  return out;
}

// What the widget shows, beside its state.
QStringList Shows(const QWidget* w) {
  // The table, tree and list widgets are item views too, so the general item view must stay the
  // last branch; ahead of them it would take them over. A class with no branch gives an empty
  // list, and its line shows just class, name and state.
  QStringList out;
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
    out << "text=" + Quote(b->text());
    if (b->isCheckable()) out << QString("checked=%1").arg(b->isChecked() ? 1 : 0);
  } else if (auto* l = qobject_cast<const QLabel*>(w)) {
    out << "text=" + Quote(l->text());
  } else if (auto* e = qobject_cast<const QLineEdit*>(w)) {
    out << "text=" + Quote(e->text());
    // 32767 is Qt's own default, so a length appears only where the form set another.
    if (e->maxLength() != 32767) out << QString("maxLength=%1").arg(e->maxLength());
    if (e->isReadOnly()) out << "readOnly";
    if (e->echoMode() != QLineEdit::Normal) out << QString("echo=%1").arg(int(e->echoMode()));
  } else if (auto* c = qobject_cast<const QComboBox*>(w)) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << Quote(c->itemText(i));
    // A box with nothing chosen gives current=-1.
    out << "items=[" + items.join(",") + "]" << QString("current=%1").arg(c->currentIndex());
    if (c->isEditable()) out << "editText=" + Quote(c->currentText());
  } else if (auto* g = qobject_cast<const QGroupBox*>(w)) {
    out << "title=" + Quote(g->title());
    if (g->isCheckable()) out << QString("checked=%1").arg(g->isChecked() ? 1 : 0);
  } else if (auto* t = qobject_cast<const QTabWidget*>(w)) {
    QStringList tabs;
    for (int i = 0; i < t->count(); ++i) tabs << Quote(t->tabText(i)) + (t->isTabEnabled(i) ? "" : "(disabled)");
    out << "tabs=[" + tabs.join(",") + "]" << QString("current=%1").arg(t->currentIndex());
  } else if (auto* dt = qobject_cast<const QDateTimeEdit*>(w)) {
    // The format is written without the value, since a date and time taken from the clock would
    // differ from run to run.
    out << "format=" + Quote(dt->displayFormat());
  } else if (auto* s = qobject_cast<const QSpinBox*>(w)) {
    out << QString("value=%1 range=%2..%3").arg(s->value()).arg(s->minimum()).arg(s->maximum());
  } else if (auto* te = qobject_cast<const QTextEdit*>(w)) {
    out << "text=" + Quote(te->toPlainText());
    if (te->isReadOnly()) out << "readOnly";
  } else if (auto* pe = qobject_cast<const QPlainTextEdit*>(w)) {
    out << "text=" + Quote(pe->toPlainText());
    if (pe->isReadOnly()) out << "readOnly";
  } else if (auto* tw = qobject_cast<const QTableWidget*>(w)) {
    out << "columns=[" + Header(tw->horizontalHeader(), tw->model(), Qt::Horizontal).join(",") + "]";
    for (int r = 0; r < tw->rowCount(); ++r) {
      QStringList cells;
      // A cell that was never given an item has a null pointer here and reads as empty text.
      for (int c = 0; c < tw->columnCount(); ++c) cells << Quote(tw->item(r, c) ? tw->item(r, c)->text() : QString());
      out << QString("row%1=[%2]").arg(r).arg(cells.join(","));
    }
  } else if (auto* tr = qobject_cast<const QTreeWidget*>(w)) {
    out << "columns=[" + Header(tr->header(), tr->model(), Qt::Horizontal).join(",") + "]";
    // Top-level rows only: items nested below them are not written.
    for (int r = 0; r < tr->topLevelItemCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < tr->columnCount(); ++c) cells << Quote(tr->topLevelItem(r)->text(c));
      out << QString("row%1=[%2]").arg(r).arg(cells.join(","));
    }
  } else if (auto* lw = qobject_cast<const QListWidget*>(w)) {
    QStringList items;
    for (int i = 0; i < lw->count(); ++i) items << Quote(lw->item(i)->text());
    out << "items=[" + items.join(",") + "]";
  } else if (auto* v = qobject_cast<const QAbstractItemView*>(w)) {
    const QAbstractItemModel* m = v->model();
    if (m) {
      out << "columns=[" + Header(nullptr, m, Qt::Horizontal).join(",") + "]";
      for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c) cells << Quote(m->index(r, c).data().toString());
        out << QString("row%1=[%2]").arg(r).arg(cells.join(","));
      }
    }
  }
  return out;
}

// Widgets whose children are Qt's own parts, not the form's.
bool Opaque(const QWidget* w) {
  // Text edits and item views are scroll areas inside and stop the descent; a plain QScrollArea
  // does not, because it holds the form's own widgets.
  return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         (qobject_cast<const QAbstractScrollArea*>(w) && !qobject_cast<const QScrollArea*>(w)) ||
         qobject_cast<const QTabBar*>(w) || qobject_cast<const QLineEdit*>(w);
}

void Walk(const QWidget* w, int depth, QStringList& lines) {
  QString line = QString(depth * 2, ' ') + w->metaObject()->className() + " " + Name(w);
  // What the machine decides (its interfaces, its drivers) is named, not shown.
  const QString machine = w->property(kMachineDependent).toString();
  // The property replaces the contents and, further down, ends the descent, so nothing below such
  // a widget reaches the golden.
  const QStringList shows = machine.isEmpty() ? Shows(w) : QStringList{"(shows " + machine + ")"};
  if (!shows.isEmpty()) line += " " + shows.join(" ");
  // Qt sets this attribute on the children of a disabled widget as well, so the fields of a
  // disabled group box are each marked. The window's own state stands in the header line instead.
  if (!w->isWindow() && w->testAttribute(Qt::WA_Disabled)) line += " disabled";
  // isHidden speaks of the widget itself: a child is not marked merely because its parent is
  // hidden.
  if (!w->isWindow() && w->isHidden()) line += " hidden";
  if (!w->toolTip().isEmpty()) line += " tip=" + Quote(w->toolTip());
  lines << line;
  if (Opaque(w) || !machine.isEmpty()) return;
  // The pages lie in an inner stack whose name begins with qt_, which the loop below passes over;
  // without this branch they would be missing. They are written in tab order, directly below the
  // tab widget.
  if (auto* tabs = qobject_cast<const QTabWidget*>(w)) {
    for (int i = 0; i < tabs->count(); ++i) Walk(tabs->widget(i), depth + 1, lines);
    return;
  }
  // The contents hang below the viewport, another of Qt's qt_ parts, so they are fetched through
  // the area.
  if (auto* area = qobject_cast<const QScrollArea*>(w)) {
    if (area->widget()) Walk(area->widget(), depth + 1, lines);
    return;
  }
  for (const QObject* o : w->children()) {
    if (!o->isWidgetType()) continue;
    auto* child = static_cast<const QWidget*>(o);
    // Windows of their own (dialogs parented to the form) are not part of it.
    if (child->isWindow()) continue;
    if (child->objectName().startsWith("qt_")) continue;
    Walk(child, depth + 1, lines);
  }
}

// A widget inside a combo box, spin box or the like: the part takes the
// focus as one.
bool InsideQtPart(const QWidget* w, const QWidget* window) {
  if (w->objectName().startsWith("qt_")) return true;
  for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
    if (Opaque(p) || p->objectName().startsWith("qt_") && !qobject_cast<const QScrollArea*>(p->parentWidget()))
      return true;
  return false;
}

}  // namespace

QString WidgetTree(QWidget* window) {
  QStringList lines;
  lines << "window " + Quote(window->windowTitle()) + " class " + window->metaObject()->className() + " name " +
               Name(window) + (window->isEnabled() ? "" : " disabled");
  Walk(window, 1, lines);
  lines << "tab order:";
  QWidget* w = window;
  // The focus chain is a ring that leads back to the window; the count ends the walk if it does
  // not.
  int guard = 0;
  do {
    w = w->nextInFocusChain();
    // The chain also holds widgets that take no focus and may lead through other windows, so each
    // is tested. isVisibleTo asks whether the widget would show if the window did, which works for
    // a window not on screen.
    if (w != window && window->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !InsideQtPart(w, window))
      lines << "  " + Path(w, window) + (w->isVisibleTo(window) ? "" : " (not shown)");
  } while (w && w != window && ++guard < 10000);
  return lines.join("\n") + "\n";
}

// The heading for the boxes is written even when there are none, so a box that newly appears shows
// in the diff as one added line.
std::string FormGolden(const std::string& what, const std::vector<QWidget*>& windows, const QStringList& boxes) {
  QString text = QString::fromStdString(what) + "\n";
  for (QWidget* w : windows) text += "\n" + WidgetTree(w);
  text += "\nmessage boxes:\n";
  for (const QString& b : boxes) text += "  " + Quote(b) + "\n";
  return text.toStdString();
}

}  // namespace korv::golden
