#pragma once
// The picture with its place, date and time beneath and the buttons under
// them, laid out alike by the recorded-image viewer and its older form.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <initializer_list>
#include <utility>

namespace korv::recimgview {

inline QVBoxLayout* PicturePane(QWidget* picture, std::initializer_list<std::pair<QWidget*, QWidget*>> rows,
                                std::initializer_list<QWidget*> buttons) {
  auto* pane = new QVBoxLayout;
  pane->addWidget(picture);
  auto* values = new QGridLayout;
  int row = 0;
  for (const auto& [name, value] : rows) {
    values->addWidget(name, row, 0);
    values->addWidget(value, row, 1);
    ++row;
  }
  values->setColumnStretch(1, 1);
  pane->addLayout(values);
  pane->addStretch(1);
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  for (QWidget* b : buttons) bar->addWidget(b);
  pane->addLayout(bar);
  return pane;
}

}  // namespace korv::recimgview
