// The counter on installations made by korvinit: counts per day block from
// records the real records library stored, moved by the notices the real
// updater passes on; colours saved and read back; one counter per user.
#include <gtest/gtest.h>
#include <signal.h>

#include <QtTest/QTest>

#include <cstring>
#include <filesystem>
#include <thread>

#include "forms_test_support.h"
#include "korv/mailconfviewc/CounterMain.h"
#include "korv/mailconfvw/env.h"
#include "korv/mailconfvw/usersettings.h"
#include "korv/mailslot.h"
#include "korv/process.h"
#include "mailconfids.h"
#include "korv/test/fixture.h"
#include "mailconflib.h"

namespace fs = std::filesystem;
namespace mcv = korv::mailconfvw;
using namespace std::chrono_literals;
using formstest::BoxAnswerer;

namespace {

std::string Text(const QString& s) { return s.toStdString(); }

class Counter : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    records_ = (Install() / "MCONF/Mlcffile.dat").string();
    settings_ = (Install() / "data/kvmlvusr.ini").string();
    boxes_ = std::make_unique<BoxAnswerer>();
  }
  void TearDown() override {
    if (!expectBox_)
      for (const auto& b : boxes_->seen) ADD_FAILURE() << "box: " << Text(b.text);
    boxes_.reset();
    if (first_) first_->Terminate(5000, SIGTERM);
    std::this_thread::sleep_for(300ms);
    // The updaters our counters started: those of this test's system root.
    const std::string mine = "KORVANE_SYSROOT=" + SysRoot().string();
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (fs::read_symlink(e.path() / "exe", ec).filename() != "mailconfupd") continue;
      const std::string env = korv::test::ReadFileBytes(e.path() / "environ");
      if (env.find(mine + std::string(1, '\0')) != std::string::npos) ::kill(std::stoi(name), SIGTERM);
    }
    KorvTest::TearDown();
  }
  // The viewer user "op", registered by the manager's writer.
  void AddViewerUser() {
    mcv::TKorvVwMngInfo env;
    ASSERT_TRUE(env.ReadEnvironment());
    env.ManagerName = "admin";
    env.ManagerPassword = "pw";
    ASSERT_TRUE(env.WriteManager());
    mcv::TKorvVwUserList users;
    env.ReadUsers(users);
    auto op = std::make_unique<mcv::TKorvVwUserInfo>();
    op->LoginName = "op";
    op->LoginPassword = "x";
    op->EditState = 1;
    users.Add(std::move(op));
    ASSERT_TRUE(env.WriteUsers(users));
    // The viewer's status colours, as the viewer saves them.
    mcv::TKorvVwMngInfo again;
    ASSERT_TRUE(again.ReadEnvironment());
    mcv::TKorvMailVwUser u;
    u.TakeEnvironment(again);
    ASSERT_TRUE(u.ReadSettings("op"));
    ASSERT_TRUE(u.WriteDisplaySettings());
  }
  uint32_t Add(int32_t sendTime, uint8_t send, uint8_t open) {
    MailStatusRec r;
    std::memset(&r, 0, sizeof r);
    r.AcceptID = 1;
    r.SendTime = static_cast<uint32_t>(sendTime);
    r.SendStatus = send;
    r.OpenStatus = open;
    std::snprintf(r.ToAddr, sizeof r.ToAddr, "a@example.jp");
    EXPECT_EQ(SetMailStatus(&r), 1);
    return r.ID;
  }
  QStringList Args() const {
    return {"-f", QString::fromStdString(records_), "-u", "op", "-uf", QString::fromStdString(settings_)};
  }
  // Count and rate of one row of one tab (tabs: 0 four .. 3 today, 4 total).
  static std::pair<std::string, std::string> Row(TfmMain& fm, int tab, int row) {
    auto* item = fm.Pages[tab].list->topLevelItem(row);
    return {Text(item->text(1)), Text(item->text(2))};
  }
  static void Started(TfmMain& fm) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fm.tmStart->isActive(); }, 30000));
  }
  // What the line daemon and the mail sender send after their changes.
  void Notice(int32_t request, uint32_t id) {
    MailConfNotice n{request, static_cast<int32_t>(id)};
    // The updater passes a notice to the counters registered with it then:
    // the counter registers from its own thread once it has started.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return korv::test::ReadFileBytes(Install() / "log/mailconfupd.log").find("main:registered.") != std::string::npos;
    }, 20000));
    // The updater the counter started may still be making its mailslot.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return korv::MailslotWrite(MLCF_VIEWER_MAILSLOT, std::string_view(reinterpret_cast<const char*>(&n), sizeof n),
                                 nullptr, 1000) == korv::PipeStatus::Ok;
    }, 10000));
  }
  std::string records_, settings_;
  std::unique_ptr<korv::Process> first_;
  std::unique_ptr<BoxAnswerer> boxes_;  // no test may hang on a box
  bool expectBox_ = false;
};

TEST_F(Counter, FirstStartOnAFreshInstallationShowsZerosAndSavesNothing) {
  ASSERT_FALSE(fs::exists(settings_));
  {
    TfmMain fm;
    ASSERT_TRUE(fm.FormShow({}));
    EXPECT_EQ(fm.pcMain->currentIndex(), 3);
    EXPECT_EQ(Text(fm.pcMain->tabText(3)), "本日分");
    Started(fm);
    for (int tab = 0; tab < 5; ++tab) {
      EXPECT_EQ(Row(fm, tab, 0), (std::pair<std::string, std::string>{"0", ""}));
      EXPECT_EQ(Row(fm, tab, 1), (std::pair<std::string, std::string>{"0", "0 %"}));
      for (const auto& b : fm.Pages[tab].bars) EXPECT_EQ(b.bar->width(), 0);
    }
    EXPECT_EQ(Row(fm, 4, 8), (std::pair<std::string, std::string>{"-", "0 %"}));
    EXPECT_EQ(fm.Info.ColorSetType, 2);
    fm.btnColor->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fm.ColorDialog->isVisible(); }, 30000));
    EXPECT_FALSE(fm.ColorDialog->rbViewer->isEnabled());
    EXPECT_TRUE(fm.ColorDialog->rbIndividual->isChecked());
    fm.ColorDialog->btnCancel->click();
    fm.close();
    EXPECT_TRUE(fm.Ended);
  }
  EXPECT_FALSE(fs::exists(settings_));  // no user: nothing written
  const std::string log = korv::test::ReadFileBytes(Install() / "log/mailconfviewc.log");
  EXPECT_NE(log.find("mailconfviewc start."), std::string::npos) << log;
  EXPECT_NE(log.find("mailconfviewc.exe End."), std::string::npos);
}

TEST_F(Counter, TotalsPerDayThenNoticesThroughTheUpdater) {
  AddViewerUser();
  const time_t now = std::time(nullptr);
  const int32_t T = mcv::LocalMidnight(now);
  Add(T, 1, 1);              // today 00:00:00, opened
  Add(T + 5 * 86400, 0, 0);  // the future counts as today
  Add(T - 1, 2, 0);          // yesterday 23:59:59, send error
  Add(T - 86401, 1, 0);      // the day before
  Add(T - 172801, 4, 0);     // earlier
  const uint32_t old = Add(T - 900000, 3, 0);
  TfmMain fm;
  ASSERT_TRUE(fm.FormShow(Args()));
  Started(fm);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Row(fm, 3, 0), (P{"2", ""}));
  EXPECT_EQ(Row(fm, 3, 1), (P{"1", "50 %"}));   // 未開封
  EXPECT_EQ(Row(fm, 3, 2), (P{"1", "50 %"}));   // 開封済
  EXPECT_EQ(Row(fm, 3, 5), (P{"1", "50 %"}));   // 送信中
  EXPECT_EQ(Row(fm, 3, 7), (P{"1", "50 %"}));   // 送信済
  EXPECT_EQ(Row(fm, 2, 0), (P{"1", ""}));
  EXPECT_EQ(Row(fm, 2, 3), (P{"1", "100 %"}));  // 送信エラー
  EXPECT_EQ(Row(fm, 1, 0), (P{"1", ""}));
  EXPECT_EQ(Row(fm, 0, 0), (P{"2", ""}));
  EXPECT_EQ(Row(fm, 0, 4), (P{"1", "50 %"}));   // 配送エラー
  EXPECT_EQ(Row(fm, 0, 6), (P{"1", "50 %"}));   // 再送中
  EXPECT_EQ(Row(fm, 4, 0), (P{"6", ""}));
  EXPECT_EQ(Row(fm, 4, 1), (P{"5", "83 %"}));
  EXPECT_EQ(Row(fm, 4, 2), (P{"1", "17 %"}));
  EXPECT_EQ(Row(fm, 4, 8), (P{"-", "100 %"}));
  EXPECT_EQ(fm.Pages[3].bars[0].bar->width(), 50);
  EXPECT_EQ(fm.Pages[4].bars[7].bar->width(), 100);  // usage

  // Changes through the records library, told as their writers tell them,
  // reach the counter through the real updater: an add, and a change in a
  // bulk notice file.
  Notice(mcv::kNoticeAdded, Add(static_cast<int32_t>(now), 2, 0));
  ASSERT_EQ(UpdMailStatus(old, 1, MLCF_SEND_SENT, 1, MLCF_OPEN_BY_HAND, nullptr), 1);
  const int bulk = GetID();
  ASSERT_GT(bulk, 0);
  ASSERT_TRUE(mcv::WriteBulkNoticeFile((Install() / "temp").string(), bulk, {{mcv::kNoticeChanged, static_cast<int32_t>(old)}}));
  Notice(mcv::kNoticeBulkFile, static_cast<uint32_t>(bulk));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Row(fm, 3, 0).first == "3" && Row(fm, 0, 2).first == "1"; }, 20000))
      << korv::test::ReadFileBytes(Install() / "log/mailconfviewc.log")
      << korv::test::ReadFileBytes(Install() / "log/mailconfupd.log");
  EXPECT_EQ(Row(fm, 0, 0).first, "2");  // a change never moves the record to another day
  EXPECT_EQ(Row(fm, 0, 6).first, "0");
  EXPECT_EQ(Row(fm, 0, 7).first, "1");
  EXPECT_EQ(Row(fm, 4, 0).first, "7");
  EXPECT_FALSE(fs::exists(mcv::BulkNoticeFile((Install() / "temp").string(), bulk)));
  ASSERT_EQ(DeleteMailStatus(old), 1);
  Notice(mcv::kNoticeDeleted, old);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Row(fm, 4, 0).first == "6"; }, 20000));
  EXPECT_EQ(Row(fm, 0, 0).first, "1");

  // The day timer, on a clock a day later, moves every record one block older.
  fm.Now = [now] { return now + 86400; };
  fm.DayTimerTick();
  EXPECT_EQ(Row(fm, 3, 0).first, "1");  // only the one in the future
  EXPECT_EQ(Row(fm, 2, 0).first, "2");
  EXPECT_EQ(fm.tmDay->interval(), 86400000);

  // Delete-all is told by the records library itself: everything counted again.
  ASSERT_EQ(DeleteAllMailStatus(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Row(fm, 4, 0).first == "0"; }, 20000));
  EXPECT_EQ(Row(fm, 4, 8).second, "0 %");
  fm.close();
}

TEST_F(Counter, DayTimerFirstFiresTenSecondsAfterMidnight) {
  const time_t now = std::time(nullptr);
  const int32_t T = mcv::LocalMidnight(now);
  TfmMain fm;
  fm.Now = [T] { return static_cast<time_t>(T + 3600); };
  ASSERT_TRUE(fm.FormShow({}));
  EXPECT_EQ(fm.tmDay->interval(), 86400000 - 3600000 + 10000);
  fm.close();
}

TEST_F(Counter, ColoursSavedAtCloseAreWhatTheNextCounterShows) {
  AddViewerUser();
  Add(static_cast<int32_t>(std::time(nullptr)), 1, 0);
  {
    TfmMain fm;
    ASSERT_TRUE(fm.FormShow(Args()));
    Started(fm);
    EXPECT_EQ(fm.Info.ColorSetType, 1);
    fm.btnColor->click();
    TfmColorSetting& d = *fm.ColorDialog;
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.isVisible(); }, 30000));
    EXPECT_TRUE(d.rbIndividual->isChecked());
    EXPECT_FALSE(d.btnItemChar->isEnabled());  // nothing selected
    d.lvItem->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(d.btnItemChar->isEnabled());
    EXPECT_FALSE(d.btnBarBar->isEnabled());  // 総数 has no bar
    d.lvItem->clearSelection();
    d.lvItem->topLevelItem(1)->setSelected(true);  // 未開封
    EXPECT_TRUE(d.btnBarBar->isEnabled());
    d.PickColor = [](uint32_t) { return std::optional<uint32_t>(0x0000FF); };
    d.btnBarBar->click();
    d.PickColor = [](uint32_t) { return std::optional<uint32_t>(); };  // cancelled: no change
    d.btnItemBack->click();
    EXPECT_EQ(d.Working()[1].BarBar, 0x0000FFu);
    EXPECT_EQ(d.Working()[1].CharBack, 0xFFFFFFu);
    EXPECT_EQ(fm.Info.IndividualColors.Get(1)->BarBar, 0x800000u);  // not yet applied
    d.btnApply->click();
    EXPECT_TRUE(d.isVisible());
    d.btnCancel->click();  // keeps what was applied
    EXPECT_EQ(fm.Info.IndividualColors.Get(1)->BarBar, 0x0000FFu);
    EXPECT_EQ(fm.Pages[3].bars[0].bar->styleSheet(), "background: #ff0000;");
    // The viewer's colours: the bars take the viewer's 未開封 colour, the own ones stay.
    fm.btnColor->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.isVisible(); }, 30000));
    d.rbViewer->click();
    EXPECT_FALSE(d.lvItem->isEnabled());
    d.btnOK->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(fm.Info.ColorSetType, 0);
    EXPECT_EQ(fm.Pages[3].bars[0].bar->styleSheet(), "background: #000000;");  // Disp_Clr4_Char, the viewer's 未開封
    EXPECT_NE(fm.Pages[3].bars[0].back->styleSheet().indexOf("#ffff00"), -1);  // Disp_Clr4_Back
    fm.move(40, 30);
    fm.close();
  }
  const auto ini = formstest::ReadIni(settings_);
  EXPECT_EQ(ini.at("op").at("Vc_Clr1_BarBar"), "clRed");
  EXPECT_EQ(ini.at("op").at("Vc_ColorSetTipe"), "0");
  EXPECT_EQ(ini.at("op").at("Vc_WinPosX"), std::to_string(40));
  TfmMain next;
  ASSERT_TRUE(next.FormShow(Args()));
  Started(next);
  EXPECT_EQ(next.Info.ColorSetType, 0);
  EXPECT_EQ(next.Info.IndividualColors.Get(1)->BarBar, 0x0000FFu);
  next.btnColor->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return next.ColorDialog->isVisible(); }, 30000));
  EXPECT_TRUE(next.ColorDialog->rbViewer->isChecked());
  next.ColorDialog->rbIndividual->click();
  next.ColorDialog->btnOK->click();
  EXPECT_EQ(next.Pages[3].bars[0].bar->styleSheet(), "background: #ff0000;");  // the own colour again
  next.close();
}

TEST_F(Counter, ASecondCounterOfTheSameUserIsRefused) {
  korv::SpawnOptions opt;
  opt.stdinSpec = korv::StdioSpec::Null();
  first_ = korv::Process::Spawn({(Install() / "program/mailconfviewc").string()}, opt);
  ASSERT_TRUE(first_);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return korv::test::ReadFileBytes(Install() / "log/mailconfviewc.log").find("DoUpdateAllCnt:End.") !=
           std::string::npos;
  }, 20000));
  TfmMain fm;
  expectBox_ = true;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(fm.FormShow({}));
  EXPECT_GE(t.elapsed(), 4500);
  ASSERT_EQ(boxes_->seen.size(), 1u);
  EXPECT_EQ(Text(boxes_->seen[0].text), "メール開封状況一覧は起動中です");
  EXPECT_EQ(boxes_->seen[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(fm.Ended);
}

}  // namespace
