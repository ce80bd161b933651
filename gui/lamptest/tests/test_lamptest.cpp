// The patrol-lamp test window under the offscreen platform on an
// installation made by korvinit: the option table by widget, the checks,
// the standards in the registry, and the real lampmancmd (linked into the
// installation's program folder) against the relay simulator on a
// pseudo-terminal mapped to a COM port.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <chrono>
#include <filesystem>

#include "devsim/devsim.h"
#include "forms_test_support.h"
#include "korv/lamptest/RlyChk.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

const std::string kRoot = std::string(korv::reg::kProductRoot);

std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(path, k);
  return k;
}

long Dword(const std::string& key, const char* name) {
  uint32_t v = 0;
  return Key(key)->GetDword(name, v) == korv::reg::Status::Ok ? static_cast<long>(v) : -1;
}

const std::string kSetting = kRoot + "\\Setting";
const std::string kKeeper = "HKEY_LOCAL_MACHINE\\" + std::string(kLampKeeperKey);

class LampTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    QApplication::setApplicationDisplayName(QString::fromUtf8(kLampTestTitle));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // A shown window with its first-show work done.
  std::unique_ptr<TfmRlyChk> Shown() {
    auto w = std::make_unique<TfmRlyChk>();
    w->show();
    QApplication::processEvents();
    return w;
  }
};

TEST_F(LampTest, OptionsFollowTheWidgets) {
  auto w = Shown();
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(TfmRlyChk&)> set;
    Args on;
  } cases[] = {
      {"design state", [](TfmRlyChk&) {}, {"-a", "on", "-s", "1", "-x", "1"}},
      {"all wins over single relays",
       [](TfmRlyChk& f) {
         f.chksw[4]->setChecked(true);
         f.chksw_all->click();
       },
       {"-a", "on", "-s", "all", "-x", "1"}},
      {"relays ascending",
       [](TfmRlyChk& f) {
         f.chksw[0]->setChecked(false);
         for (int i : {15, 1, 4}) f.chksw[i]->setChecked(true);
       },
       {"-a", "on", "-s", "2:5:16", "-x", "1"}},
      {"COM12, Patlite", [](TfmRlyChk& f) { f.cmbPort->setCurrentIndex(12), f.optPatlite->click(); },
       {"-a", "on", "-l", "COM12", "-s", "1", "-x", "2"}},
      {"channel 1", [](TfmRlyChk& f) { f.optUse->click(), f.cmbChannel->setCurrentIndex(0); },
       {"-a", "on", "-s", "1", "-c", "0", "-x", "1"}},
      {"the example: COM3, relays 1 and 3, channel 2",
       [](TfmRlyChk& f) {
         f.cmbPort->setCurrentIndex(3), f.chksw[2]->setChecked(true);
         f.optUse->click(), f.cmbChannel->setCurrentIndex(1);
       },
       {"-a", "on", "-l", "COM3", "-s", "1:3", "-c", "1", "-x", "1"}},
      {"channel 8", [](TfmRlyChk& f) { f.optUse->click(), f.cmbChannel->setCurrentIndex(7); },
       {"-a", "on", "-s", "1", "-c", "7", "-x", "1"}},
      {"selector off again",
       [](TfmRlyChk& f) { f.optUse->click(), f.cmbChannel->setCurrentIndex(7), f.grpNoUse->click(); },
       {"-a", "on", "-s", "1", "-x", "1"}},
  };
  for (const Case& c : cases) {
    TfmRlyChk f;
    f.show();
    QApplication::processEvents();
    c.set(f);
    EXPECT_EQ(f.BuildLampArguments(true), c.on) << c.name;
    Args off = c.on;
    off[1] = "off";
    EXPECT_EQ(f.BuildLampArguments(false), off) << c.name;
  }
  w->chksw_all->click();
  EXPECT_FALSE(w->chksw[3]->isEnabled());
  w->chksw_all->click();
  EXPECT_TRUE(w->chksw[3]->isEnabled());
  w->optUse->click();
  EXPECT_TRUE(w->cmbChannel->isEnabled());
  w->grpNoUse->click();
  EXPECT_FALSE(w->cmbChannel->isEnabled());
}

TEST_F(LampTest, ChecksComeBeforeAnyRun) {
  auto w = Shown();
  w->chksw[0]->setChecked(false);
  {
    BoxAnswerer boxes;
    w->btnOn->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("リレー番号を指定してください。"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].title, QString::fromUtf8(kLampTestTitle));
  }
  w->chksw[0]->setChecked(true);
  w->optUse->click();
  BoxAnswerer boxes;
  w->btnOff->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("チャンネル番号を指定してください。"));
  EXPECT_EQ(w->focusWidget(), w->cmbChannel);
}

TEST_F(LampTest, StandardsAreReadAndWrittenInTheRegistry) {
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "ConverterCorp"));
  ASSERT_TRUE(korv::test::UseRelayMaker(2));
  Key(kKeeper)->SetDword("port", 4);
  {
    auto w = Shown();
    EXPECT_EQ(Dword(kSetting, "ConverterCorp"), 1);  // written at show
    EXPECT_TRUE(w->optPatlite->isChecked());
    EXPECT_FALSE(w->btnSetStandard->isEnabled());
    w->optData6->click();
    EXPECT_TRUE(w->btnSetStandard->isEnabled());
    {
      BoxAnswerer boxes({"btnYes"});
      w->btnSetStandard->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("データシックス社製リレーを標準にします。\nよろしいですか？"));
      EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    }
    EXPECT_EQ(Dword(kSetting, "RelayCorp"), 1);
    EXPECT_FALSE(w->btnSetStandard->isEnabled());
    EXPECT_FALSE(w->btnSetConvStandard->isEnabled());
    w->optConvPatlite->click();
    {
      BoxAnswerer boxes({"btnNo"});
      w->btnSetConvStandard->click();
      EXPECT_EQ(boxes.seen.at(0).text, QString::fromUtf8("パトライト社製コンバータを標準にします。\nよろしいですか？"));
    }
    EXPECT_EQ(Dword(kSetting, "ConverterCorp"), 1);
    EXPECT_EQ(w->cmbPort->itemText(0), QString::fromUtf8("標準のポート (COM4)"));
    EXPECT_FALSE(w->btnSetStandardCom->isEnabled());
    w->cmbPort->setCurrentIndex(5);
    EXPECT_TRUE(w->btnSetStandardCom->isEnabled());
    {
      BoxAnswerer boxes({"btnYes"});
      w->btnSetStandardCom->click();
      EXPECT_EQ(boxes.seen.at(0).text, QString::fromUtf8("COM5 を標準にします。\nよろしいですか？"));
    }
    EXPECT_EQ(Dword(kKeeper, "port"), 5);
    EXPECT_EQ(w->cmbPort->itemText(0), QString::fromUtf8("標準のポート (COM5)"));
  }
  // The third converter kind hides both kind groups; the maker still goes out.
  ASSERT_TRUE(korv::test::UseConverterMaker(3));
  ASSERT_TRUE(korv::test::UseRelayMaker(2));
  auto w = Shown();
  EXPECT_FALSE(w->grpKind->isVisible());
  EXPECT_FALSE(w->grpConvKind->isVisible());
  EXPECT_EQ(w->BuildLampArguments(true).back(), "2");
}

// The real lampmancmd against the relay simulator playing a Data Six device.
class LampRun : public LampTest {
 protected:
  void SetUp() override {
    LampTest::SetUp();
    work_ = Install() / "simwork";
    fs::create_directories(work_);
    TfmRlyChk::WaitBoundMs = 60000;
  }
  void MapCom(int n, const std::string& slave) {
    Key(kRoot)->SetString("SerialDevice", "");
    Key(kRoot + "\\SerialDevice")->SetString("COM" + std::to_string(n), slave);
  }
  QString Run(TfmRlyChk& w, bool on, std::vector<formstest::SeenBox>* seen = nullptr) {
    BoxAnswerer boxes;
    const QString out = w.RunLampCommand(on);
    if (seen) *seen = boxes.seen;
    return out;
  }
  fs::path work_;
};

TEST_F(LampRun, OnAndOffReachTheDeviceAndFailuresAreReported) {
  devsim::Sim sim("relaysim", "S -> G2\n* -> Y\n", {"--pty", "--contacts", "4"}, work_);
  ASSERT_TRUE(sim.Ok());
  MapCom(3, sim.Ready());
  auto w = Shown();
  w->cmbPort->setCurrentIndex(3);
  w->chksw[2]->setChecked(true);
  std::vector<formstest::SeenBox> seen;
  EXPECT_EQ(Run(*w, true, &seen), QString::fromUtf8("正しく点灯動作を行いました。"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(Run(*w, false), QString::fromUtf8("正しく消灯動作を行いました。"));
  const std::vector<std::string> got = sim.Data("RECV");
  EXPECT_GE(got.size(), 4u);
  EXPECT_EQ(got.front(), "S");

  // An unmapped port: the command ends with a failure code.
  w->cmbPort->setCurrentIndex(9);
  EXPECT_EQ(Run(*w, true), QString::fromUtf8("点灯動作できませんでした。"));
  // The program gone from the installation: not started.
  fs::remove(Install() / "program" / "lampmancmd");
  EXPECT_EQ(Run(*w, false), QString::fromUtf8("消灯動作実行に失敗しました"));
}

TEST_F(LampRun, StandardPortIsUsedWithoutAnOptionAndIsKeptAfterTheRun) {
  devsim::Sim sim("relaysim", "S -> G2\n* -> Y\n", {"--pty", "--contacts", "4"}, work_);
  ASSERT_TRUE(sim.Ok());
  MapCom(6, sim.Ready());
  Key(kKeeper)->SetDword("port", 6);
  auto w = Shown();
  ASSERT_EQ(w->cmbPort->currentIndex(), 0);
  EXPECT_EQ(Run(*w, true), QString::fromUtf8("正しく点灯動作を行いました。"));
  EXPECT_FALSE(sim.Data("RECV").empty());
  EXPECT_EQ(Dword(kKeeper, "port"), 6);
}

TEST_F(LampRun, SilentDeviceIsKilledAtTheBound) {
  devsim::Sim sim("relaysim", "S -> none\n", {"--pty", "--contacts", "4"}, work_);
  ASSERT_TRUE(sim.Ok());
  MapCom(2, sim.Ready());
  TfmRlyChk::WaitBoundMs = 2000;
  auto w = Shown();
  w->cmbPort->setCurrentIndex(2);
  // The window keeps painting meanwhile: a timer of the GUI thread fires.
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(100);
  const auto t0 = std::chrono::steady_clock::now();
  const QString out = Run(*w, true);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(out, QString::fromUtf8("点灯動作できませんでした。"));
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_GT(ticks, 5);
}

}  // namespace
