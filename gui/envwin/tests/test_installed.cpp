// The settings window on the installation korvinit makes, as a new user
// meets it: it opens without an error, OK without a change keeps the
// registry and network.dat, one change on a page reaches its value and
// nothing else; a removed required value is named and nothing is saved;
// Ctrl+Tab never shows a hidden page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korvstore.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/envwin/envdlg.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvuser.h"
#include "envdata/option.h"

namespace {

namespace fs = std::filesystem;

const std::string kMaker = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
const std::string kRoot = kMaker + "\\Korvane";

// "key\name" -> the data as the export writes it; "[key]" for every key.
using Entries = std::map<std::string, std::string>;

Entries ParseReg(const std::string& cp932) {
  Entries out;
  std::istringstream in(korv::codec::TextFromCp932(cp932));
  std::string line, key;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[') {
      key = line.substr(1, line.size() - 2);
      out["[" + key + "]"] = "";
    } else if (!key.empty() && !line.empty() && line[0] == '"') {
      const size_t eq = line.find("\"=");
      if (eq != std::string::npos) out[key + "\\" + line.substr(1, eq - 1)] = line.substr(eq + 2);
    }
  }
  return out;
}

// "[section]name" -> value.
Entries ParseIni(const std::string& cp932) {
  Entries out;
  std::istringstream in(korv::codec::TextFromCp932(cp932));
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 1 && line.front() == '[') {
      section = line;
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      out[section + line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return out;
}

// Names of the entries that differ (added, removed or changed).
std::set<std::string> Changed(const Entries& a, const Entries& b) {
  std::set<std::string> out;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second != v) out.insert(k);
  }
  for (const auto& [k, v] : b)
    if (!a.count(k)) out.insert(k);
  return out;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    TKorvRegDat load;
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Install() const { return inst_->Install(); }
  Entries Registry() const {
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg(kMaker, file), korv::reg::Status::Ok);
    std::string bytes = korv::test::ReadFileBytes(file);
    fs::remove(file);
    return ParseReg(bytes);
  }
  std::string NetworkBytes() const { return korv::test::ReadFileBytes(Install() / "lib/Network/network.dat"); }
  std::unique_ptr<TfmEnvDlg> Window() {
    auto w = std::make_unique<TfmEnvDlg>();
    w->QueryService = [](KorvServiceStatus* s, uint32_t*) {
      s->dwCurrentState = 1;  // stopped: a save says nothing of the next start
      return 1;
    };
    w->Launch = [](const std::vector<std::string>&) { return true; };
    return w;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
};

// What the save writes whatever was loaded, beyond the values the
// installation holds: the mail server list in full (every key of its entry
// and of its dial-up part) and the mail confirmation section of network.dat.
bool AlwaysWrittenNetworkKey(const std::string& k) {
  return k.rfind("[MServEntry_0]", 0) == 0 || k.rfind("[Mail_Confirm]", 0) == 0 || k.rfind("[Common]", 0) == 0 ||
         k.rfind("[Own]", 0) == 0 || k.rfind("[MailServer]", 0) == 0;
}

TEST_F(Installed, OpensCleanAndOkWithoutAChangeKeepsTheRegistryAndNetworkDat) {
  const Entries before = Registry();
  const Entries netBefore = ParseIni(NetworkBytes());
  auto w = Window();
  {
    formstest::BoxAnswerer boxes;
    ASSERT_TRUE(w->FormCreate());
    QApplication::processEvents();
    for (const auto& b : boxes.seen) ADD_FAILURE() << "at start: " << b.text.toStdString();
  }
  w->show();
  formstest::BoxAnswerer boxes;
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  for (const auto& b : boxes.seen) ADD_FAILURE() << "at OK: " << b.text.toStdString();
  // The registry is as it was, value for value.
  const std::set<std::string> regChanged = Changed(before, Registry());
  for (const auto& k : regChanged) ADD_FAILURE() << "registry changed: " << k;
  // network.dat: every value the installation wrote is kept; the save adds
  // only keys of the sections it always writes.
  const Entries netAfter = ParseIni(NetworkBytes());
  for (const auto& [k, v] : netBefore) {
    auto it = netAfter.find(k);
    if (it == netAfter.end()) ADD_FAILURE() << "network.dat lost " << k;
    else EXPECT_EQ(it->second, v) << k;
  }
  for (const auto& [k, v] : netAfter)
    if (!netBefore.count(k)) EXPECT_TRUE(AlwaysWrittenNetworkKey(k)) << "network.dat gained " << k;
  // And the mail server of the demo is still the one the line daemon sends to.
  EXPECT_EQ(netAfter.at("[MailServer]Use"), "1");
  EXPECT_EQ(netAfter.at("[MailServer]MServCount"), "1");
  EXPECT_EQ(netAfter.at("[MServEntry_0]SMTPPort"), "2525");
}

// One change on each of these pages reaches its value and nothing else.
TEST_F(Installed, OneChangeOnAPageReachesItsValueAndNothingElse) {
  const fs::path newLog = Install() / "log2";
  fs::create_directories(newLog);
  struct Case {
    const char* name;
    EnvPage page;
    std::function<void(TfmEnvDlg&)> change;
    std::set<std::string> registry;  // the entries that change
    std::set<std::string> network;
  };
  const std::vector<Case> cases = {
      {"general: dialcmd refused while the service is stopped", EnvPage::General,
       [](TfmEnvDlg& w) { w.findChild<QCheckBox*>("chkErrDialcmd")->setChecked(true); },
       {kRoot + "\\Setting\\ErrDialcmdNoSrvc"},
       {}},
      {"log: the log folder (mirrored for the lamp drivers, the desktop agent and the mail transfer)", EnvPage::Log,
       [&](TfmEnvDlg& w) { w.findChild<QLineEdit*>("edtLogFolder")->setText(QString::fromStdString(newLog.string())); },
       {kRoot + "\\Setting\\Log\\LogFolder", kRoot + "\\LampKeeperNET\\log file path",
        kMaker + "\\LampKeeper\\log file path", kMaker + "\\Consolier\\PathName\\LogPath",
        kMaker + "\\MailTransfer\\Setting\\Log\\LogFolder"},
       {}},
      {"operation mode: parallel operation and its agent port", EnvPage::Mode,
       [](TfmEnvDlg& w) {
         w.findChild<QCheckBox*>("chkRealPart")->setChecked(true);
         w.findChild<QLineEdit*>("edtPortNo")->setText("35010");
         w.findChild<QLineEdit*>("edtOwnPlace")->setText("honsha");
       },
       {},
       {"[Common]UseParallel", "[Common]PortNo", "[Own]Addr"}},
      {"syslog: forwarding on, its destination and port", EnvPage::Syslog,
       [](TfmEnvDlg& w) {
         w.findChild<QCheckBox*>("chkUseSyslog")->setChecked(true);
         w.findChild<QLineEdit*>("edtSyslogSendTo")->setText("127.0.0.1");
         w.findChild<QLineEdit*>("edtSyslogPort")->setText("1514");
       },
       {kRoot + "\\Setting\\Syslog\\UseSyslog", kRoot + "\\Setting\\Syslog\\SendTo", kRoot + "\\Setting\\Syslog\\PortNo"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A first unchanged save settles what the save always writes.
    {
      auto w = Window();
      formstest::BoxAnswerer boxes;
      ASSERT_TRUE(w->FormCreate());
      QTest::mouseClick(w->btnOk, Qt::LeftButton);
      ASSERT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    }
    const Entries before = Registry();
    const Entries netBefore = ParseIni(NetworkBytes());
    auto w = Window();
    formstest::BoxAnswerer boxes;
    ASSERT_TRUE(w->FormCreate());
    w->show();
    ASSERT_TRUE(w->IsTabVisible(c.page));
    w->Pages()->setCurrentIndex(static_cast<int>(c.page));
    ASSERT_EQ(w->ActivePage(), c.page);
    c.change(*w);
    QTest::mouseClick(w->btnOk, Qt::LeftButton);
    for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
    EXPECT_EQ(Changed(before, Registry()), c.registry);
    EXPECT_EQ(Changed(netBefore, ParseIni(NetworkBytes())), c.network);
  }
  // The values themselves.
  TKorvOption o;
  o.Load();
  EXPECT_TRUE(o.ErrDialcmdNoSrvc);
  EXPECT_EQ(o.LogList->LogFolder, newLog.string());
  EXPECT_TRUE(o.UseParallel);
  EXPECT_EQ(o.OwnAddr, "honsha");
  EXPECT_EQ(o.PortNo, "35010");
  EXPECT_TRUE(o.Syslog->UseSyslog);
  EXPECT_EQ(o.Syslog->PortNo, "1514");
}

TEST_F(Installed, ARemovedRequiredValueIsNamedAndNothingIsSaved) {
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "DRetry"));
  const Entries before = Registry();
  const std::string netBefore = NetworkBytes();
  const std::string calBefore = korv::test::ReadFileBytes(Install() / "lib/calender/calgrp.000");
  auto w = Window();
  formstest::BoxAnswerer boxes;
  ASSERT_TRUE(w->FormCreate());
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  const std::string text = boxes.seen[0].text.toStdString();
  EXPECT_NE(text.find("環境設定の読み込みに失敗しました"), std::string::npos) << text;
  EXPECT_NE(text.find("DRetry"), std::string::npos) << text;
  EXPECT_EQ(text.find("Failed to get data"), std::string::npos) << text;  // no platform text in English
  EXPECT_NE(text.find("保存できません"), std::string::npos) << text;
  w->show();
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_NE(boxes.seen[1].text.toStdString().find("保存しません"), std::string::npos) << boxes.seen[1].text.toStdString();
  EXPECT_TRUE(w->isVisible());
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  QTest::mouseClick(w->btnCancel, Qt::LeftButton);
  // Nothing was written: not the lists never loaded, not the mail servers.
  for (const auto& k : Changed(before, Registry())) ADD_FAILURE() << "registry changed: " << k;
  EXPECT_EQ(NetworkBytes(), netBefore);
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "lib/calender/calgrp.000"), calBefore);
}

TEST_F(Installed, CtrlTabFromEveryVisiblePageNeverShowsAHiddenOne) {
  auto w = Window();
  formstest::BoxAnswerer boxes;
  ASSERT_TRUE(w->FormCreate());
  w->show();
  QApplication::setActiveWindow(w.get());
  int hidden = 0;
  for (int i = 0; i < kEnvPageCount; ++i) hidden += w->IsTabVisible(static_cast<EnvPage>(i)) ? 0 : 1;
  ASSERT_GE(hidden, 1);  // the voice mail page at least
  for (int start = 0; start < kEnvPageCount; ++start) {
    if (!w->IsTabVisible(static_cast<EnvPage>(start))) continue;
    for (const Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ControlModifier),
                                             Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
      w->Pages()->setCurrentIndex(start);
      ASSERT_EQ(static_cast<int>(w->ActivePage()), start);
      for (int step = 0; step < kEnvPageCount + 2; ++step) {
        QTest::keyClick(w->Pages(), (mods & Qt::ShiftModifier) ? Qt::Key_Backtab : Qt::Key_Tab, mods);
        EXPECT_TRUE(w->IsTabVisible(w->ActivePage()))
            << "from page " << start << " step " << step << " reached hidden page " << static_cast<int>(w->ActivePage());
        EXPECT_EQ(w->Pages()->currentIndex(), static_cast<int>(w->ActivePage()));
      }
      for (const Qt::Key key : {Qt::Key_PageDown, Qt::Key_PageUp}) {
        QTest::keyClick(w->Pages(), key, Qt::ControlModifier);
        EXPECT_TRUE(w->IsTabVisible(w->ActivePage()));
      }
    }
  }
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
}

// The administrator's notice address needs an administrator user to keep
// it: without one OK refuses it, naming what is missing, and nothing is
// saved; once the user window chose one, the address reaches the user's
// file and comes back when the window is opened again.
TEST_F(Installed, NoticeAddressWithoutAnAdministratorIsRefusedNotDropped) {
  const std::string refusal = TKorvMailSrvDat::kNoAdministratorText;
  const Entries before = Registry();
  {
    auto w = Window();
    ASSERT_TRUE(w->FormCreate());
    w->show();
    w->Pages()->setCurrentIndex(static_cast<int>(EnvPage::EMail));
    w->edtKorvMailAddr->setText("ops@example.test");
    formstest::BoxAnswerer boxes;
    QTest::mouseClick(w->btnOk, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), refusal);
    EXPECT_EQ(w->ActivePage(), EnvPage::EMail);
    EXPECT_EQ(w->focusWidget(), w->edtKorvMailAddr);
    EXPECT_TRUE(w->isVisible());
    // Leaving the page is refused the same way.
    w->Pages()->tabBar()->setCurrentIndex(static_cast<int>(EnvPage::General));
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text.toStdString(), refusal);
    EXPECT_EQ(w->ActivePage(), EnvPage::EMail);
  }
  EXPECT_EQ(Changed(before, Registry()), std::set<std::string>{});
  // The data class refuses it too, after the servers were written.
  {
    TKorvOption o;
    o.Load();
    o.MailSrvDat->AdminMailAddress = "ops@example.test";
    try {
      o.MailSrvDat->Save();
      ADD_FAILURE() << "saved without an administrator";
    } catch (const TKorvException& e) {
      EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("ops@example.test"), std::string::npos) << e.what();
    }
  }
  // The administrator chosen as the user window stores it.
  {
    TKorvStoreTurn turn341(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList users(KorvJoinPath(TKorvRegDat::GetGroupDir(), "userlib.dat"));
    users.Load();
    users.Admin = users.FindNetUser("demo");
    ASSERT_NE(users.Admin, nullptr);
    users.Save();
  }
  {
    auto w = Window();
    ASSERT_TRUE(w->FormCreate());
    w->show();
    w->Pages()->setCurrentIndex(static_cast<int>(EnvPage::EMail));
    EXPECT_EQ(w->edtKorvMailAddr->text().toStdString(), "demo@localhost");
    w->edtKorvMailAddr->setText("ops@example.test");
    formstest::BoxAnswerer boxes;
    QTest::mouseClick(w->btnOk, Qt::LeftButton);
    for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  }
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  EXPECT_EQ(w->edtKorvMailAddr->text().toStdString(), "ops@example.test");
}

// Every cycle unit the service knows is shown and kept; one the list does
// not hold is kept as stored, never rewritten.
TEST_F(Installed, PeriodicNoticeCycleUnitsAreShownAndKept) {
  struct Case {
    uint32_t stored;
    const char* shown;
  } cases[] = {{0, "時間"}, {3, "月"}, {8, "分"}, {9, "秒"}, {7, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      // Stored by the settings' own data class (as the web console's
      // settings store them), with a unit the list may not hold.
      TKorvStoreTurn turn375(kEnvRecord);  // loaded and saved as one writer
      TKorvOption stored;
      stored.Load();
      stored.NotifyAdminType = static_cast<int>(c.stored);
      stored.Save();
    }
    {
      auto w = Window();
      formstest::BoxAnswerer boxes;
      ASSERT_TRUE(w->FormCreate());
      EXPECT_EQ(w->cbxNotiryAdmin->currentText().toStdString(), c.shown);
      QTest::mouseClick(w->btnOk, Qt::LeftButton);
      for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
    }
    TKorvOption o;
    o.Load();
    EXPECT_EQ(o.NotifyAdminType, static_cast<int>(c.stored));
  }
  // A unit picked in the list is stored as the service reads it.
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->cbxNotiryAdmin->setCurrentIndex(w->cbxNotiryAdmin->findText(QString::fromUtf8("分")));
  formstest::BoxAnswerer boxes;
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  TKorvOption o;
  o.Load();
  EXPECT_EQ(o.NotifyAdminType, 8);
}

}  // namespace
