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

#include "Pwrmondat.h"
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

// One power monitor group saved by the settings' data class into the
// service's folder of the installation.
struct Host {
  std::string addr, name;
  int type = 1;  // device
  int outlet = 1;
  int port = 0;
  std::string password;
  int monType = 0;
  int acAction = -1;  // -1: none of its own
  int connect = 0;
  int com = 1;
};

inline std::string SaveGroup(const std::string& id, const std::string& comment, const std::vector<Host>& hosts,
                             int cycleMinutes = 1, bool notifyStart = false) {
  TKorvPowermonGrp g(PowerMonServiceDir());
  g.Id = id;
  g.Comment = comment;
  g.MonitorCycleUnit = 0;
  g.MonitorCycleValue = cycleMinutes;
  g.DftAc_MonType = 0;
  g.NotifyStart = notifyStart;
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  for (const Host& h : hosts) {
    auto host = std::make_unique<TKorvPowermonHost>();
    host->HostAddr = h.addr;
    host->HostName = h.name;
    host->HostType = h.type;
    host->SocketNo = h.outlet;
    host->ConnectType = h.connect;
    host->ComNo = h.com;
    host->NetPort = h.port;
    host->SetLogin = !h.password.empty();
    host->Password = h.password;
    host->SetMon = true;
    host->MonType = h.monType;
    host->SetAction = h.acAction >= 0;
    host->AcPwAction = h.acAction < 0 ? 0 : h.acAction;
    g.Hosts->Add(std::move(host));
  }
  if (!g.Save()) return {};
  return g.Section;
}

}  // namespace svtest
