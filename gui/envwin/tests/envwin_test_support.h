// The fixture of the settings window tests: a fresh installation loaded
// from the data classes' own fixtures (registry export and network.dat), a
// window whose service query and program starter are replaced, and a driver
// for the modal dialogs the pages open.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <ostream>
#include <QDialog>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korv/envwin/envdlg.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace envwintest {

namespace fs = std::filesystem;

class EnvDlgTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    // The installation the data classes' own tests load: registry export and
    // network.dat; its list entries are the only ones.
    for (const char* list : {"Setting\\Log", "Setting\\Record", "Setting\\Command", "Setting\\PokeBell"}) {
      const std::string path = std::string(korv::reg::kProductRoot) + "\\" + list;
      std::unique_ptr<korv::reg::Key> key;
      if (korv::reg::Key::Open(path, key) != korv::reg::Status::Ok) continue;
      for (const std::string& sub : key->SubKeys()) korv::reg::Key::DeleteTree(path + "\\" + sub);
    }
    std::string error;
    ASSERT_EQ(korv::reg::ImportReg(korv::test::FixtureOnOwnRoot(Fixture("settings.reg")).string(), &error), korv::reg::Status::Ok) << error;
    fs::create_directories(Install() / "lib" / "Network");
    korv::test::WriteFileBytes(Install() / "lib" / "Network" / "network.dat", korv::test::OnOwnRoot(korv::test::ReadFileBytes(Fixture("network.dat"))));
    TKorvRegDat load;
  }
  static std::string Fixture(const std::string& name) { return std::string(KORV_ENVDATA_FIXTURES) + "/" + name; }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // A window whose service query answers `state` (stopped unless said: a
  // save then says nothing of the service's next start) and whose launcher
  // records.
  std::unique_ptr<TfmEnvDlg> Window(uint32_t state = 1) {
    auto w = std::make_unique<TfmEnvDlg>();
    w->QueryService = [state](KorvServiceStatus* s, uint32_t*) {
      s->dwCurrentState = state;
      return 1;
    };
    w->Launch = [this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return true;
    };
    return w;
  }
  std::vector<std::vector<std::string>> launched;
};


// Runs `act` on the next dialog of type T that shows (a modal one opened by
// the code under test), once.
template <class T>
void WhenShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dlg = qobject_cast<T*>(w);
      if (dlg == nullptr || !dlg->isVisible() || dlg->property("envwintestSeen").toBool()) continue;
      dlg->setProperty("envwintestSeen", true);
      timer->stop();
      timer->deleteLater();
      act(dlg);
      return;
    }
  });
  timer->start(5);
}

}  // namespace envwintest
