// What the three SMS service dialogs share: their OK/Cancel row, the
// message-length choices and the end-symbol rule.
#pragma once

#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

#include <algorithm>

#include "envwin_util.h"

namespace envwin {

inline void AddOkCancel(QDialog* dlg, QBoxLayout* layout, QPushButton*& ok, QPushButton*& cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  ok = new QPushButton("OK", dlg);
  ok->setObjectName("btnOk");
  ok->setDefault(true);
  cancel = new QPushButton(U("キャンセル"), dlg);
  cancel->setObjectName("btnCancel");
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
}

// Digits, '*' and '#' only; the empty symbol passes.
inline bool IsValidEndSymbol(const QString& text) {
  for (QChar c : text)
    if (!(c >= '0' && c <= '9') && c != '*' && c != '#') return false;
  return true;
}

// The service's name, read-only, shown whole from its first character (a
// narrow box shows the end of a text set into it and cuts its start).
inline void ShowServiceName(QLineEdit* box, const QString& name) {
  box->setText(name);
  box->setCursorPosition(0);
  box->setMinimumWidth(std::max(box->minimumWidth(), QFontMetrics(box->font()).horizontalAdvance(name) + 16));
}

inline Qt::WindowFlags DialogFlags() {
  return Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}

}  // namespace envwin
