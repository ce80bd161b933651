// The common settings saved by contactlist's settings dialog, followed into
// the real contactmonsvc: the port it listens on, the connect mode, the
// polling interval and parallel runs, as a table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "RelayMonDat.h"
#include "contact_fixture.h"
#include "contactsim/contactsim.h"
#include "korv/contactlist/RelayMonList.h"

namespace {

using namespace contacttest;

// Each row sends one set of choices through the dialog, then through a new run of the service, and
// compares the service's debug log with the row. The unit is written once, ahead of the loop,
// while port and settings are new for each row. The order matters: save, remove the old log,
// start, wait for the end of the configuration block, compare, stop.
class ListSettings : public ContactTest {};

TEST_F(ListSettings, WhatTheDialogSavesIsWhatTheServiceRunsWith) {
  struct Row {
    const char* name;
    int mode;  // 1 polling, 2 event 1, 3 event 2
    bool parallel;
    int interval;
    const char* logMode;
  } rows[] = {
      {"event mode 1, parallel", 2, true, 30, "Client-Mode"},
      {"polling, one after another", 1, false, 45, "Server-Mode"},
      {"event mode 2", 3, true, 60, "Demand-Mode"},
  };
  const std::string folder = (Install() / "lib" / "inputchk").string();
  TKorvRelayMonItem unit(1, false, 0, folder);
  unit.IPAddress = "127.0.0.1";
  unit.Relay = "0";
  unit.ConvType = 2;
  auto action = std::make_unique<TKorvRlMonRelayItem>();
  auto c = std::make_unique<TKorvRlMonCmdInfo>();
  c->Set(recorder_.string(), "on", "");
  action->Add(std::move(c));
  unit.Add(std::move(action));
  unit.SaveToFile("");
  // The target is emptied first: a recursive copy without an overwrite option fails on files that
  // are already there.
  fs::remove_all(lib_);
  fs::copy(folder, lib_, fs::copy_options::recursive);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TKorvRegDat::Reset();
    const int port = korv::test::FreePort();
    TKorvRelayMonList list;
    list.LoadSettings();
    TfmRlMonEnv dlg(nullptr, &list);
    // exec() blocks, so the clicks are queued beforehand and run inside its event loop. If OK is
    // refused, Cancel closes the dialog and the Accepted check fails instead of hanging.
    QTimer::singleShot(20, &dlg, [&] {
      (r.mode == 1 ? dlg.optServer : r.mode == 2 ? dlg.optClient : dlg.optDemand)->click();
      (r.mode == 1 ? dlg.optPolling : dlg.optEvent)->click();
      (r.parallel ? dlg.optExeParallel : dlg.optExeSerial)->click();
      dlg.udInterval->setValue(r.interval);
      dlg.edtPortNo->setText(QString::number(port));
      dlg.btnOK->click();
      if (dlg.isVisible()) dlg.btnCancel->click();
    });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    // Without this, the wait below could be met at once by the configuration block of the previous
    // row.
    fs::remove(korv::logcore::LogFilePath("System", "rindebug.log"));
    Start();
    // The operation log keeps the earlier runs' start line: wait for this run's settings.
    EXPECT_TRUE(WaitFor([&] { return Has(DebugLog(), "--- configuration end. ---"); }, std::chrono::seconds(20)));
    const std::string log = DebugLog();
    EXPECT_TRUE(Has(log, "Port         = " + std::to_string(port))) << log;
    EXPECT_TRUE(Has(log, std::string("ConnectMode  = ") + r.logMode)) << log;
    EXPECT_TRUE(Has(log, std::string("ExeParallel  = ") + (r.parallel ? "1" : "0"))) << log;
    EXPECT_TRUE(Has(log, "RelayMaxNo   = 16")) << log;
    // The interval is compared for the polling row, 45; the 30 and 60 of the event rows are not
    // checked.
    if (r.mode == 1) EXPECT_TRUE(Has(log, "IntervalTime = " + std::to_string(r.interval))) << log;
    if (r.mode == 2) {
      // Event mode 1: the units call in on that port.
      std::unique_ptr<contactsim::UnitSim> sim;
      EXPECT_TRUE(WaitFor([&] {
        return (sim = contactsim::UnitSim::Connect(contactsim::TextUnit(false), "127.0.0.1", port)) != nullptr;
      }, std::chrono::seconds(10)));
    }
    EXPECT_EQ(Stop(), 0);
    svc_.reset();
  }
}

}  // namespace
