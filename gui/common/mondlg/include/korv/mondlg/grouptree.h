// The monitor group list view of the monitor list programs.
#pragma once

#include <QAction>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

class QMenu;
class QWidget;

namespace korv::mondlg {

// A read-only list view named "lvMonGrp": whole rows, several at a time,
// fixed column order.
QTreeWidget* NewMonGroupTree(QWidget* parent, const QStringList& headers);

// The list's popup menu "pmGrpList": edit, copy, delete, a separator, new.
QMenu* NewMonGroupMenu(QWidget* parent, QAction*& edit, QAction*& copy, QAction*& remove, QAction*& add);

// The add, properties, delete and copy commands of a list window reached
// from its buttons, its menu and a row's double click.
template <class Form>
void ConnectGroupCommands(Form* form) {
  QObject::connect(form->btnAddGrp, &QPushButton::clicked, form, [form] { form->btnAddGrpClick(); });
  QObject::connect(form->pmnNew, &QAction::triggered, form, [form] { form->btnAddGrpClick(); });
  QObject::connect(form->btnPropGrp, &QPushButton::clicked, form, [form] { form->btnPropGrpClick(); });
  QObject::connect(form->pmnEdit, &QAction::triggered, form, [form] { form->btnPropGrpClick(); });
  QObject::connect(form->lvMonGrp, &QTreeWidget::itemDoubleClicked, form, [form] { form->btnPropGrpClick(); });
  QObject::connect(form->btnDelGrp, &QPushButton::clicked, form, [form] { form->btnDelGrpClick(); });
  QObject::connect(form->pmnDelete, &QAction::triggered, form, [form] { form->btnDelGrpClick(); });
  QObject::connect(form->pmnCopy, &QAction::triggered, form, [form] { form->pmnCopyClick(); });
}

}  // namespace korv::mondlg
