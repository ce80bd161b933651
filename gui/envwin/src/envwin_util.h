// Small pieces the pages and dialogs of the settings window share: report
// lists whose rows point at data objects, and edits with an up-down beside
// them.
#pragma once

#include <QHeaderView>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringList>
#include <QTreeWidget>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "korv/forms/updown.h"
#include "korv/mondlg/qtext.h"

namespace envwin {

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

inline QString U(const char* s) { return QString::fromUtf8(s); }

// A report list: full-row selection, one selected row, no sorting, the
// columns with their widths.
inline QTreeWidget* MakeReportList(QWidget* parent, const char* name,
                                   std::initializer_list<std::pair<const char*, int>> columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setAllColumnsShowFocus(true);
  QStringList captions;
  for (const auto& c : columns) captions << U(c.first);
  list->setColumnCount(static_cast<int>(captions.size()));
  list->setHeaderLabels(captions);
  int i = 0;
  for (const auto& c : columns) list->setColumnWidth(i++, c.second);
  list->header()->setSectionsClickable(false);
  list->header()->setStretchLastSection(true);
  return list;
}

template <class T>
void SetRowData(QTreeWidgetItem* row, T* object) {
  row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
}
template <class T>
T* RowData(const QTreeWidgetItem* row) {
  return row == nullptr ? nullptr : reinterpret_cast<T*>(row->data(0, Qt::UserRole).value<quintptr>());
}

inline QTreeWidgetItem* SelectedRow(const QTreeWidget* list) {
  const auto rows = list->selectedItems();
  return rows.isEmpty() ? nullptr : rows.front();
}
inline int SelectedIndex(const QTreeWidget* list) {
  QTreeWidgetItem* row = SelectedRow(list);
  return row == nullptr ? -1 : list->indexOfTopLevelItem(row);
}
// Selects and focuses the row (none: clears the selection).
inline void SelectRow(QTreeWidget* list, QTreeWidgetItem* row) {
  list->clearSelection();
  if (row == nullptr) return;
  row->setSelected(true);
  list->setCurrentItem(row);
  list->scrollToItem(row);
}

// The up-down beside an edit: the edit holds the text; the up-down's arrows
// step it. A text that is no number within the range leaves the up-down
// where it was (the checks catch such a text).
inline QSpinBox* AttachUpDown(QLineEdit* edit, const char* name, int minimum, int maximum) {
  auto* ud = new TKorvUpDownArrows(edit->parentWidget());
  ud->setObjectName(name);
  ud->setRange(minimum, maximum);
  QObject::connect(ud, &QSpinBox::valueChanged, edit, [edit](int v) { edit->setText(QString::number(v)); });
  QObject::connect(edit, &QLineEdit::textChanged, ud, [ud](const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok && v >= ud->minimum() && v <= ud->maximum() && v != ud->value()) {
      const bool blocked = ud->blockSignals(true);
      ud->setValue(v);
      ud->blockSignals(blocked);
    }
  });
  return ud;
}
// Sets the range, then the position (clamped into the range) and the text.
inline void SetUpDown(QLineEdit* edit, QSpinBox* ud, int minimum, int maximum, int value) {
  const bool blocked = ud->blockSignals(true);
  ud->setRange(minimum, maximum);
  ud->setValue(std::clamp(value, minimum, maximum));
  ud->blockSignals(blocked);
  edit->setText(QString::number(ud->value()));
}
inline void SetUpDown(QLineEdit* edit, QSpinBox* ud, int value) {
  SetUpDown(edit, ud, ud->minimum(), ud->maximum(), value);
}

}  // namespace envwin
