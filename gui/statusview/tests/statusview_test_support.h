// Helpers of the status viewer's form tests: the power monitor's files
// written by the power monitor settings' own data classes, the list as a
// person reads it, and waiting with the event loop running.
#pragma once
#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "powergroups.h"
#include "korv/statusview/mainform.h"

namespace svtest {

using Grid = std::vector<std::vector<std::string>>;

inline Grid Cells(korv::statusview::TMainForm& form) {
  Grid out;
  QAbstractItemModel* m = form._ListView->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < m->columnCount(); ++c) row.push_back(m->data(m->index(r, c)).toString().toStdString());
    out.push_back(row);
  }
  return out;
}

inline std::vector<std::string> Column(korv::statusview::TMainForm& form, int listColumn) {
  std::vector<std::string> out;
  for (const auto& row : Cells(form)) out.push_back(listColumn < static_cast<int>(row.size()) ? row[listColumn] : "");
  return out;
}

inline std::vector<std::string> Headers(korv::statusview::TMainForm& form) {
  std::vector<std::string> out;
  QAbstractItemModel* m = form._ListView->model();
  for (int c = 0; c < m->columnCount(); ++c)
    out.push_back(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
  return out;
}

inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return QTest::qWaitFor(pred, static_cast<int>(limit.count()));
}

}  // namespace svtest
