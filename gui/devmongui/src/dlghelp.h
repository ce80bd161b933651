// Control makers and the refusal of the device monitor's entry dialogs.
#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>

#include "korv/forms/dialogs.h"

namespace devmondlg {

inline QLineEdit* Edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

// Focus on the field at fault, one warning, false.
inline bool Refuse(QLineEdit* edit, const QString& message) {
  edit->setFocus();
  ShowWarningMessage(message);
  return false;
}
inline bool Refuse(QLineEdit* edit, const char* message) { return Refuse(edit, QString::fromUtf8(message)); }

inline QRadioButton* Radio(QWidget* parent, const char* name, const char* text, QButtonGroup* group, int id) {
  auto* r = new QRadioButton(QString::fromUtf8(text), parent);
  r->setObjectName(name);
  group->addButton(r, id);
  return r;
}

inline QComboBox* List(QWidget* parent, const char* name, const QStringList& items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  return c;
}

// Checks the button of id, or none.
inline void Select(QButtonGroup* g, int id) {
  if (QAbstractButton* b = g->button(id)) {
    b->setChecked(true);
    return;
  }
  g->setExclusive(false);
  for (QAbstractButton* b : g->buttons()) b->setChecked(false);
  g->setExclusive(true);
}

}  // namespace devmondlg
