// The fixture of the agent window tests: a fresh installation with agent
// functions in the registry and a network.dat, a window whose service state
// and process list are set by the test, and drivers of the modal dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "forms_test_support.h"
#include "korv/agentwin/NfgDlg.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace agentwintest {

namespace fs = std::filesystem;
inline const std::string kRoot(korv::reg::kProductRoot);

inline std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(kRoot + "\\" + sub, k), korv::reg::Status::Ok);
  return k;
}

using formstest::Disk;
using formstest::WhenShown;


class AgentWinTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    Function("Lamp", "信号灯", 2);
    Function("Board", "電光掲示板", 1);
  }
  void TearDown() override {
    win.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  static void Function(const std::string& name, const std::string& disp, int index) {
    auto k = Key("Setting\\Agent\\" + name);
    k->SetString("DispName", disp);
    k->SetDword("Index", static_cast<uint32_t>(index));
  }
  fs::path NetworkDat() const { return Install() / "lib/Network/network.dat"; }
  void WriteNetworkDat(std::string_view utf8) const {
    ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), Disk(utf8)));
  }
  static std::string Bytes(const fs::path& p) { return korv::test::ReadFileBytes(p); }
  std::string Ini(const std::string& section, const std::string& key) const {
    TKorvMemIniFile f(NetworkDat().string());
    return f.ReadString(section, key, "<none>");
  }
  // The window, loaded, with the service in the given state.
  TfmNfgDlg& Open(uint32_t state = 1, std::vector<std::string> processes = {}) {
    win = std::make_unique<TfmNfgDlg>();
    serviceState = state;
    win->QueryService = [this](KorvServiceStatus* s, uint32_t* e) {
      if (serviceState == 0) {
        *e = 1060;
        return 0;
      }
      s->dwCurrentState = serviceState;
      return 1;
    };
    win->ProcessNames = [processes] { return processes; };
    win->show();
    EXPECT_TRUE(win->FormShow());
    return *win;
  }

  std::unique_ptr<TfmNfgDlg> win;
  uint32_t serviceState = 1;
};

}  // namespace agentwintest
