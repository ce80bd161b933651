// The tray launcher's windows offscreen on installations korvinit made,
// with groups and nets saved by the settings programs' own writers: the
// schedule file the settings dialog writes, read back byte for byte; a CP932
// schedule file loaded; the editor's rules; the small dialogs; the main
// window's lock and a second start as real processes.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <signal.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <chrono>
#include <deque>
#include <filesystem>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/forms/updown.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/traylauncher/LauncherWnd.h"
#include "korv/traylauncher/SettingsDlg.h"
#include "korv/traylauncher/SmallDlgs.h"
#include "korv/forms/hidewnd.h"
#include "netdat.h"

namespace {

namespace fs = std::filesystem;
namespace kt = korv::traylauncher;
namespace kl = korv::launcher;
using formstest::BoxAnswerer;

QString U(const char* s) { return QString::fromUtf8(s); }

// Each test starts from a fresh installation holding exactly three groups. They cover a net with
// and without a comment, and a group with neither title nor nets.
class TrayLauncherTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    groups_ = (Install() / "lib" / "group").string();
    fs::create_directories(groups_);
    // The groups korvinit made are removed first, so that the counts and the schedule file depend
    // only on the groups saved below.
    for (const auto& e : fs::directory_iterator(groups_))
      if (e.path().filename().string().rfind("group.", 0) == 0) fs::remove(e.path());
    SaveGroup("001", "営業部", {{"0001", "山田"}, {"0002", ""}});
    SaveGroup("002", "総務", {{"0003", "佐藤"}});
    SaveGroup("003", "", {});
  }
  void SaveGroup(const std::string& g, const std::string& title,
                 const std::vector<std::pair<std::string, std::string>>& nets) {
    // The group is saved before its nets, and every net is then given that group's file path, so
    // all of them land in the same file.
    TKorvGroup grp(g);
    grp.Title = title;
    grp.SaveSettings(groups_);
    const std::string file = grp.GroupFilePath(groups_);
    for (const auto& [id, comment] : nets) {
      TKorvNet n(g);
      n.NetId = id;
      n.FileName = file;
      n.Comment = comment;
      n.Save();
    }
  }
  fs::path ScheduleFile() const { return Install() / "launcher" / "lancher.txt"; }

  // A launcher window made by its own start-up, with its start-up dialog held back.
  std::unique_ptr<kt::CLauncherWnd> Launcher() {
    auto w = std::make_unique<kt::CLauncherWnd>();
    EXPECT_TRUE(w->Create());
    // With both timers stopped, no dialog opens by itself and no schedule check runs when a test
    // lets the event loop turn.
    w->StartupTimer().stop();
    w->CheckTimer().stop();
    return w;
  }
  std::unique_ptr<kt::CLauncherSettingsDlg> Dialog(kt::CLauncherWnd& w, bool define = true) {
    // The mode has to be set before the dialog is built. Passing define as false keeps the mode
    // that Create() chose from the schedule file. The dialog is given references into the
    // launcher, so tests declare the launcher first and it is destroyed last.
    if (define) w.State().monitorMode = false;
    return std::make_unique<kt::CLauncherSettingsDlg>(w.Model(), w.State(), w.Store(), w, false);
  }
  // Matches by the leading ID only, since labels may carry a name: "001(営業部)" is found by its
  // first three characters, a net such as "0001(山田)" by its first four. Changing the current item
  // can make the dialog ask about unsaved changes, so a test that expects this needs a BoxAnswerer
  // in place beforehand.
  static void Select(kt::CLauncherSettingsDlg& d, const std::string& g, const std::string& n = "") {
    for (int i = 0; i < d.tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* gi = d.tree->topLevelItem(i);
      if (gi->text(0).toStdString().substr(0, 3) != g) continue;
      if (n.empty()) return d.tree->setCurrentItem(gi);
      for (int c = 0; c < gi->childCount(); ++c)
        if (gi->child(c)->text(0).toStdString().substr(0, 4) == n) return d.tree->setCurrentItem(gi->child(c));
    }
    ADD_FAILURE() << "no item " << g << n;
  }
  // Sends key events, so the text passes through the field's own input handling as a user's typing
  // would. The old text is deleted first, which makes an empty string leave an empty field.
  static void Type(QLineEdit* e, const char* text) {
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }
  std::string groups_;
};

TEST_F(TrayLauncherTest, TheTreeShowsGroupsAndNetsAsTheWritersSavedThem) {
  auto w = Launcher();
  auto d = Dialog(*w);
  ASSERT_EQ(d->tree->topLevelItemCount(), 3);
  EXPECT_EQ(d->tree->topLevelItem(0)->text(0), U("001(営業部)"));
  EXPECT_EQ(d->tree->topLevelItem(0)->child(0)->text(0), U("0001(山田)"));
  EXPECT_EQ(d->tree->topLevelItem(0)->child(1)->text(0), U("0002"));
  // With no title the label is the bare number, without empty brackets.
  EXPECT_EQ(d->tree->topLevelItem(2)->text(0), U("003"));
  EXPECT_TRUE(d->windowTitle().endsWith(U(" 自動ランチャー")));
  EXPECT_TRUE(d->btnMonitor->isEnabled());
  EXPECT_FALSE(d->btnDefine->isEnabled());
}

// The example group korvinit makes: its net by the comment korvinit gives
// it; a net without a comment (the net editor saves an empty one; not the
// default) by its ID, in the tree and in lancher.txt.
class TrayLauncherExample : public korv::test::KorvTest {};

TEST_F(TrayLauncherExample, TheExampleNetByItsCommentANetWithoutOneByItsId) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  for (bool withComment : {true, false}) {
    SCOPED_TRACE(withComment);
    if (!withComment) {
      ASSERT_TRUE(korv::test::NetValue(Install(), "0001", "Comment", ""));
      // The second pass must not see what the first one left in the launcher directory, or the old
      // name could be read back instead of the changed net.
      fs::remove(Install() / "launcher" / "lancher.txt");
      fs::remove(Install() / "launcher" / "group.001");
    }
    kt::CLauncherWnd w;
    ASSERT_TRUE(w.Create());
    w.StartupTimer().stop();
    w.CheckTimer().stop();
    w.State().monitorMode = false;
    kt::CLauncherSettingsDlg d(w.Model(), w.State(), w.Store(), w, false);
    ASSERT_EQ(d.tree->topLevelItemCount(), 1);
    EXPECT_EQ(d.tree->topLevelItem(0)->text(0), U("001(demo)"));
    ASSERT_EQ(d.tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(d.tree->topLevelItem(0)->child(0)->text(0), withComment ? U("0001(demo net)") : U("0001"));
    // The section name is the group ID followed by the net ID. The default "-" differs from both
    // expected values, so a missing entry fails the test.
    EXPECT_EQ(korv::profile::GetString((Install() / "launcher" / "lancher.txt").string(), "0010001", "message",
                                       "-", 1001)
                  .text,
              withComment ? "demo net" : "0001");
  }
}

// In the file, dataType is the index of the kind button plus 2, and 0 stands for no schedule:
// daily is button 3 and is written as 5, hourly is button 4 and is written as 6. Three items are
// saved in turn, so both the contents and the order of the sections are checked.
TEST_F(TrayLauncherTest, SavesWriteTheScheduleFileByteForByte) {
  auto w = Launcher();
  auto d = Dialog(*w);
  BoxAnswerer boxes;
  Select(*d, "001");
  d->rbKind[3]->click();  // daily: every day to start with
  Type(d->edHour, "9");
  d->chkOption->click();
  d->btnUpdate->click();
  EXPECT_FALSE(d->btnUpdate->isEnabled());
  Select(*d, "002", "0003");
  d->rbKind[4]->click();  // hourly
  Type(d->edMinute, "30");
  d->btnUpdate->click();
  Select(*d, "002");
  d->rbKind[1]->click();  // monthly
  Type(d->edDay, "15");
  Type(d->edHour, "23");
  d->btnUpdate->click();
  // The streamed text is evaluated only when the expectation fails, so seen[0] is not read while
  // the list is empty.
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
  const std::string file = korv::test::ReadFileBytes(ScheduleFile());
  // Each save rewrites its section at the end; the indexes name the items' sections.
  const std::string want = formstest::Disk(
      "[001****]\n0010001=\n0010002=\n"
      "[0010001]\nmessage=山田\ndataType=0\n"
      "[0010002]\nmessage=0002\ndataType=0\n"  // no comment: its ID
      "[002****]\n0020003=\n"
      "[003]\nmessage=\ndataType=0\n"
      "[001]\nmessage=営業部\ndataType=5\nweek=1111111\nhour=9\nsystemFlag=1\n"
      "[0020003]\nmessage=佐藤\ndataType=6\nminute=30\n"
      "[002]\nmessage=総務\ndataType=3\nday=15\nhour=23\n");
  // The sections end in the order of the saves: 001, then 0020003, then 002. Section 003 was never
  // saved from the dialog and so stays ahead of them.
  EXPECT_EQ(file, want) << file;
}

TEST_F(TrayLauncherTest, ACp932ScheduleFileIsLoadedIntoTheEditor) {
  Launcher();  // the launcher's copies of the group files: the groups are known
  // Written after the first launcher is gone and before the second starts, so the second loads
  // this text and not the file the first one made.
  korv::test::WriteFileBytes(ScheduleFile(), formstest::Disk(
      "[001]\nmessage=営業部\ndataType=4\nweek=0010000\nhour=8\nsystemFlag=1\n"
      "[001****]\n0010001=\n0010002=\n"
      "[0010001]\nmessage=山田\ndataType=2\nyear=2030\nmonth=1\nday=2\nhour=3\nminute=4\n"
      "[0010002]\nmessage=0002\ndataType=0\n"  // no comment: its ID
      "[002]\nmessage=総務\ndataType=0\n[002****]\n0020003=\n[0020003]\nmessage=佐藤\ndataType=0\n"
      "[003]\nmessage=\ndataType=0\n"));
  auto w = Launcher();
  ASSERT_TRUE(w->Model().AnyScheduled());
  EXPECT_TRUE(w->State().monitorMode);
  auto d = Dialog(*w);
  Select(*d, "001");
  EXPECT_TRUE(d->rbKind[2]->isChecked());
  EXPECT_EQ(d->edHour->text(), "8");
  EXPECT_TRUE(d->chkOption->isChecked());
  // The third digit of week=0010000 is index 2, Tuesday, since the days count from Sunday.
  EXPECT_EQ(d->week, (kl::Weekdays{0, 0, 1, 0, 0, 0, 0}));
  // A group with the option calls every net: the nets' own schedules are shown, not edited.
  Select(*d, "001", "0001");
  EXPECT_TRUE(d->rbKind[0]->isChecked());
  // The net's dataType=2 selects button 0, the one kind here with a full date. The numbers are
  // shown without leading zeros.
  EXPECT_EQ(d->edYear->text() + "/" + d->edMonth->text() + "/" + d->edDay->text() + " " + d->edHour->text() + ":" +
                d->edMinute->text(),
            "2030/1/2 3:4");
  EXPECT_FALSE(d->edYear->isEnabled());
  EXPECT_FALSE(d->rbKind[0]->isEnabled());
  EXPECT_EQ(d->lblId->text(), "0001");
  EXPECT_EQ(d->lblDescription->text(), U(" 山田"));
}

// Group 001 is saved daily at 9. Group 002, weekly on Monday, collides with it at hour 9 and is
// refused, while hour 10 is accepted.
TEST_F(TrayLauncherTest, OverlappingGroupSchedulesAreRefusedAndNothingIsWritten) {
  auto w = Launcher();
  auto d = Dialog(*w);
  Select(*d, "001");
  d->rbKind[3]->click();
  Type(d->edHour, "9");
  d->btnUpdate->click();
  const std::string before = korv::test::ReadFileBytes(ScheduleFile());
  struct Case {
    int hour;
    bool refused;
  };
  for (const Case c : {Case{9, true}, Case{10, false}}) {
    SCOPED_TRACE(c.hour);
    Select(*d, "002");
    d->rbKind[2]->click();  // weekly: no day to start with
    // Set after the click, because choosing a kind loads the days that belong to it and would
    // replace an earlier assignment.
    d->week = {0, 1, 0, 0, 0, 0, 0};
    Type(d->edHour, std::to_string(c.hour).c_str());
    BoxAnswerer boxes;
    d->btnUpdate->click();
    if (c.refused) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_TRUE(boxes.seen[0].text.startsWith(U("入力されたデータは、連絡網グループＩＤ 001 のスケジュールデータ")));
      EXPECT_EQ(boxes.seen[0].title, U("ランチャーの設定"));
      // The refused edit is still pending: the button stays active, while the file and the model
      // keep their old contents.
      EXPECT_TRUE(d->btnUpdate->isEnabled());
      EXPECT_EQ(korv::test::ReadFileBytes(ScheduleFile()), before);
      EXPECT_EQ(w->Model().Group("002")->kind, kl::kNone);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(w->Model().Group("002")->kind, kl::kWeekly);
      // The two lines are searched for as one piece, which also shows that no other key is written
      // between them.
      EXPECT_NE(korv::test::ReadFileBytes(ScheduleFile()).find(formstest::Disk("week=0100000\nhour=10\n")),
                std::string::npos);
    }
  }
}

TEST_F(TrayLauncherTest, RefusedSavesNameTheirReason) {
  auto w = Launcher();
  auto d = Dialog(*w);
  struct Case {
    int kind;
    const char* hour;
    bool clearWeek;
    const char* message;
  };
  // An empty hour and 24 both fail the time check. The third case needs a valid hour, so that the
  // missing weekdays are the only reason left to refuse.
  for (const Case c : {Case{3, "", false, "入力日時は不正な値であるため更新できません。正しい日時を入力して下さい。"},
                       Case{3, "24", false, "入力日時は不正な値であるため更新できません。正しい日時を入力して下さい。"},
                       Case{3, "5", true, "実行曜日が設定されていないため更新できません。曜日の指定を行って下さい。"}}) {
    SCOPED_TRACE(c.hour);
    Select(*d, "001");
    d->rbKind[c.kind]->click();
    // Daily starts with all seven days set, so they have to be cleared by hand to reach the
    // weekday message.
    if (c.clearWeek) d->week.fill(0);
    Type(d->edHour, c.hour);
    BoxAnswerer boxes;
    d->btnUpdate->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_EQ(w->Model().Group("001")->kind, kl::kNone);
  }
  // Leaving the changed item and saving with an empty hour keeps the selection.
  Select(*d, "001");
  d->rbKind[3]->click();
  Type(d->edHour, "");
  // Two boxes follow: the question about unsaved changes, answered with Yes, and then the refusal
  // of the empty hour. The failed save brings the selection back to 001, so the pending edit is
  // not lost.
  BoxAnswerer boxes({"btnYes"});
  Select(*d, "002");
  EXPECT_EQ(d->Selected().group, "001");
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, U("設定が変更されています。データを更新しますか？"));
}

// Checks which fields can be edited for a group without nets, a group with nets and a single net,
// then for the different kinds of schedule of that net.
TEST_F(TrayLauncherTest, EditorFieldsFollowTheKindAndTheItem) {
  auto w = Launcher();
  auto d = Dialog(*w);
  // A group without nets cannot be edited; groups are never hourly.
  Select(*d, "003");
  for (QRadioButton* r : d->rbKind) EXPECT_FALSE(r->isEnabled());
  Select(*d, "001");
  EXPECT_TRUE(d->rbKind[0]->isEnabled());
  EXPECT_FALSE(d->rbKind[4]->isEnabled());
  // A net: weekly on Tuesday saved, daily shows every day, weekly Tuesday again.
  Select(*d, "001", "0001");
  EXPECT_TRUE(d->rbKind[5]->isEnabled());
  d->rbKind[2]->click();
  d->week = {0, 0, 1, 0, 0, 0, 0};
  Type(d->edHour, "7");
  Type(d->edMinute, "5");
  d->btnUpdate->click();
  d->rbKind[3]->click();
  // Daily shows all seven days without overwriting the saved weekly choice, which returns when
  // weekly is selected again.
  EXPECT_EQ(d->week, (kl::Weekdays{1, 1, 1, 1, 1, 1, 1}));
  d->rbKind[2]->click();
  EXPECT_EQ(d->week, (kl::Weekdays{0, 0, 1, 0, 0, 0, 0}));
  struct Case {
    int button;
    bool year, day, hour, minute, weekday;
  };
  // Each row gives the button index and then whether the year, day, hour, minute and weekday
  // controls must be enabled. Button 2, weekly, takes its days from the weekday button and so
  // needs neither year nor day.
  for (const Case c : {Case{0, true, true, true, true, false}, Case{1, false, true, true, true, false},
                       Case{2, false, false, true, true, true}, Case{4, false, false, false, true, false},
                       Case{5, false, false, true, true, false}}) {
    SCOPED_TRACE(c.button);
    d->rbKind[c.button]->click();
    EXPECT_EQ(d->edYear->isEnabled(), c.year);
    EXPECT_EQ(d->edDay->isEnabled(), c.day);
    EXPECT_EQ(d->edHour->isEnabled(), c.hour);
    EXPECT_EQ(d->edMinute->isEnabled(), c.minute);
    EXPECT_EQ(d->btnWeekday->isEnabled(), c.weekday);
  }
}

TEST_F(TrayLauncherTest, OnceDatesStayValidWhileStepping) {
  auto w = Launcher();
  auto d = Dialog(*w);
  Select(*d, "001", "0001");
  d->rbKind[0]->click();
  // Every case sets the whole date again, so the result of one step does not carry into the next
  // case.
  auto set = [&](int y, int mo, int day) {
    d->spYear->SetPosition(y), d->spMonth->SetPosition(mo), d->spDay->SetPosition(day);
    d->spHour->SetPosition(10), d->spMinute->SetPosition(0);
  };
  auto shown = [&] { return (d->edYear->text() + "/" + d->edMonth->text() + "/" + d->edDay->text()).toStdString(); };
  struct Case {
    int y, mo, day;
    TKorvEditUpDown* spin;
    int steps;
    const char* want;
  };
  // A step of the year or month pulls the day back to the end of the new month: 2028/1/31 plus one
  // month gives 2028/2/29, but 2029/1/31 gives 2029/2/28. The day stops at the month's end and
  // does not wrap. The last two cases show that the year goes neither above 2037 nor below 1971.
  for (const Case c : {Case{2028, 2, 29, d->spYear, 1, "2029/2/28"}, Case{2028, 1, 31, d->spMonth, 1, "2028/2/29"},
                       Case{2029, 1, 31, d->spMonth, 1, "2029/2/28"}, Case{2030, 4, 30, d->spDay, 1, "2030/4/30"},
                       Case{2029, 2, 28, d->spDay, 1, "2029/2/28"}, Case{2028, 2, 28, d->spDay, 1, "2028/2/29"},
                       Case{2037, 5, 1, d->spYear, 1, "2037/5/1"}, Case{1971, 5, 1, d->spYear, -1, "1971/5/1"}}) {
    SCOPED_TRACE(c.want);
    set(c.y, c.mo, c.day);
    c.spin->stepBy(c.steps);
    EXPECT_EQ(shown(), c.want);
  }
}

TEST_F(TrayLauncherTest, IntervalsAreCheckedAndReachTheRegistry) {
  auto w = Launcher();
  auto d = Dialog(*w);
  // Just below the range, just above it, and empty. The refusal must leave the caller's variable
  // at 10.
  for (const char* bad : {"0", "61", ""}) {
    SCOPED_TRACE(bad);
    int s = 10, c = 1;
    kt::CIntervalDlg dlg(s, c, false);
    Type(dlg.edStart, bad);
    BoxAnswerer boxes;
    dlg.accept();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("入力された監視間隔時間は不正な値です。１から６０までの値を入力して下さい。"));
    EXPECT_EQ(s, 10);
  }
  formstest::DialogDriver driver;
  // The expectation is registered before the click, because the interval dialog is handled while
  // click() is still running and Done() is checked right after it.
  driver.Expect("CIntervalDlg", [](QWidget* w) {
    auto* dlg = static_cast<kt::CIntervalDlg*>(w);
    // accept() compares the text with the spin's position, so this also relies on the spin
    // following a text set by code.
    dlg->edStart->setText("15");
    dlg->edCall->setText("3");
    dlg->accept();
  });
  d->btnInterval->click();
  EXPECT_TRUE(driver.Done());
  // The values travel from the fields through the dialog's references to the store, which is where
  // a new launcher state reads them.
  EXPECT_EQ(w->Store().SIntervalTime(), 15);
  EXPECT_EQ(w->Store().AIntervalTime(), 3);
  // What a new start of the launcher works with.
  kl::CLauncherState fresh(w->Store());
  EXPECT_EQ(fresh.startInterval, 15);
  EXPECT_EQ(fresh.callInterval, 3);
}

// Covers the three outcomes: OK stores the choice, Cancel keeps the old days, and a read-only
// dialog accepts without storing.
TEST_F(TrayLauncherTest, WeekdayDialogsReturnTheirDays) {
  kl::Weekdays w{0, 0, 1, 0, 0, 0, 0};
  {
    kt::CWeekdaysDlg one(w, false, true);
    // Clicking Thursday (index 4) also clears Tuesday (index 2), because the radio buttons exclude
    // each other.
    one.days[4]->click();
    one.accept();
    EXPECT_EQ(w, (kl::Weekdays{0, 0, 0, 0, 1, 0, 0}));
  }
  {
    kt::CWeekdaysDlg one(w, false, true);
    one.days[1]->click();
    one.reject();
    EXPECT_EQ(w, (kl::Weekdays{0, 0, 0, 0, 1, 0, 0}));
  }
  {
    kt::CWeekdaysDlg several(w, true, false);
    for (auto* b : several.days) EXPECT_FALSE(b->isEnabled());
    several.accept();
    EXPECT_EQ(w, (kl::Weekdays{0, 0, 0, 0, 1, 0, 0}));
  }
}

TEST_F(TrayLauncherTest, GroupMenuFollowsTheServiceAndReleaseDropsTheOption) {
  auto w = Launcher();
  auto d = Dialog(*w);
  Select(*d, "001");
  d->rbKind[3]->click();
  Type(d->edHour, "9");
  d->chkOption->click();
  d->btnUpdate->click();
  // An empty net ID asks for the group's menu; a filled one, as further down, asks for the net's
  // menu.
  auto menu = d->BuildMenu({"001", ""});
  auto action = [&](const char* name) { return menu->findChild<QAction*>(name); };
  ASSERT_TRUE(action("mnuGroupRelease"));
  EXPECT_TRUE(action("mnuGroupRelease")->isEnabled());
  // No service runs: start offered, stop not.
  EXPECT_TRUE(action("mnuStart")->isEnabled());
  EXPECT_FALSE(action("mnuStop")->isEnabled());
  auto netMenu = d->BuildMenu({"001", "0001"});
  EXPECT_FALSE(netMenu->findChild<QAction*>("mnuNetRelease")->isEnabled());
  EXPECT_FALSE(netMenu->findChild<QAction*>("mnuCall")->isEnabled());
  EXPECT_NE(korv::test::ReadFileBytes(ScheduleFile()).find("systemFlag=1"), std::string::npos);
  // Releasing drops the whole schedule of the group along with its option: systemFlag leaves the
  // file and the kind goes back to none.
  action("mnuGroupRelease")->trigger();
  EXPECT_EQ(korv::test::ReadFileBytes(ScheduleFile()).find("systemFlag"), std::string::npos);
  EXPECT_EQ(w->Model().Group("001")->kind, kl::kNone);
}

// The three cases are cancelling, confirming the end after OK, and declining it and then entering
// a schedule. Only the last one keeps the launcher running.
TEST_F(TrayLauncherTest, WithNothingScheduledTheDialogOpensAndClosingItEndsTheLauncher) {
  struct Case {
    const char* how;
    bool ends;
  };
  for (const Case c : {Case{"cancel", true}, Case{"ok-yes", true}, Case{"ok-no-then-schedule", false}}) {
    SCOPED_TRACE(c.how);
    kt::CLauncherWnd w;
    // Unlike Launcher(), this leaves the timers running, because the start-up timer has to open
    // the settings dialog by itself.
    ASSERT_TRUE(w.Create());
    EXPECT_FALSE(w.State().monitorMode);
    EXPECT_EQ(w.Icon().toolTip(), U(kt::kDefineTip));
    bool ended = false;
    QObject::connect(&w, &kt::CLauncherWnd::Ended, [&] { ended = true; });
    formstest::DialogDriver driver;
    std::unique_ptr<BoxAnswerer> boxes;
    const std::string how = c.how;
    driver.Expect("CLauncherSettingsDlg", [&, how](QWidget* dw) {
      auto* d = static_cast<kt::CLauncherSettingsDlg*>(dw);
      if (how == "cancel") return d->reject();
      // The box appears during the click on OK, so the answerer must exist before it. It is held
      // outside the lambda so that it also lives on after the lambda returns.
      boxes = std::make_unique<BoxAnswerer>(std::deque<QString>{how == "ok-yes" ? "btnYes" : "btnNo"});
      d->btnOK->click();  // kind 0 saved; nothing scheduled: "end?"
      if (how == "ok-yes") return;
      // Answering No leaves the settings dialog open, so the same dialog can still be given a
      // daily schedule and accepted.
      Select(*d, "001");
      d->rbKind[3]->click();
      Type(d->edHour, "6");
      d->btnOK->click();
    });
    // Waits for the dialog to be gone from the launcher as well, since the driver can be done
    // before the launcher has finished with the dialog's result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.Done() && !w.Settings(); }, 10000));
    // A little more event processing gives Ended time to arrive. In the case that must not end, it
    // gives a wrong signal the chance to show up.
    QTest::qWait(50);
    EXPECT_EQ(ended, c.ends);
    if (!c.ends) {
      EXPECT_TRUE(w.Model().AnyScheduled());
    }
  }
}

// The file holds a schedule, so the launcher starts in monitor mode, and Dialog() is told to leave
// that mode alone.
TEST_F(TrayLauncherTest, MonitorModeShowsTheScheduleReadOnly) {
  Launcher();
  korv::test::WriteFileBytes(ScheduleFile(), formstest::Disk(
      "[001]\nmessage=営業部\ndataType=4\nweek=0001000\nhour=8\n[001****]\n0010001=\n0010002=\n"
      "[0010001]\nmessage=山田\ndataType=0\n[0010002]\nmessage=\ndataType=0\n"
      "[002]\nmessage=総務\ndataType=0\n[002****]\n0020003=\n[0020003]\nmessage=佐藤\ndataType=0\n"
      "[003]\nmessage=\ndataType=0\n"));
  auto w = Launcher();
  ASSERT_TRUE(w->State().monitorMode);
  auto d = Dialog(*w, false);
  EXPECT_EQ(d->lblDescription->text(), U(" Korvaneサービスは未起動"));
  Select(*d, "001");
  for (QWidget* f : std::initializer_list<QWidget*>{d->rbKind[2], d->chkOption, d->edHour, d->edMinute})
    EXPECT_FALSE(f->isEnabled());
  EXPECT_TRUE(d->btnWeekday->isEnabled());  // the days can be looked at
  formstest::DialogDriver driver;
  // The singular object name belongs to the single-choice form, which is the one opened for a
  // weekly schedule. The static_cast below relies on this name being right. With week=0001000 the
  // checked day is index 3, Wednesday.
  driver.Expect("CWeekdayDlg", [](QWidget* dw) {
    auto* dlg = static_cast<kt::CWeekdaysDlg*>(dw);
    EXPECT_TRUE(dlg->days[3]->isChecked());
    EXPECT_FALSE(dlg->days[3]->isEnabled());
    dlg->accept();
  });
  d->btnWeekday->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_FALSE(d->btnUpdate->isEnabled());
  // OK in monitor mode saves nothing.
  const std::string before = korv::test::ReadFileBytes(ScheduleFile());
  d->btnOK->click();
  // The dialog still closes as accepted, so unchanged file bytes are what prove that nothing was
  // saved.
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(korv::test::ReadFileBytes(ScheduleFile()), before);
}

// ---------------------------------------------------------------------------
// Real processes

std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args) {
  // The path of the built program goes first as argv[0], followed by the caller's arguments.
  std::vector<std::string> argv{korv::test::BuiltProgram(program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  // The child has no display to rely on, so Qt gets its offscreen platform.
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  // A failed spawn is recorded as a test failure and null is returned; callers use the pointer
  // without checking it again.
  EXPECT_TRUE(p) << err.Message();
  return p;
}

TEST_F(TrayLauncherTest, NoDefineModeWhileTheMainWindowRuns) {
  Launcher();
  korv::test::WriteFileBytes(ScheduleFile(), formstest::Disk(
      "[001]\nmessage=営業部\ndataType=5\nweek=1111111\nhour=9\n[001****]\n0010001=\n0010002=\n"
      "[0010001]\nmessage=山田\ndataType=0\n[0010002]\nmessage=\ndataType=0\n"
      "[002]\nmessage=総務\ndataType=0\n[002****]\n0020003=\n[0020003]\nmessage=佐藤\ndataType=0\n"
      "[003]\nmessage=\ndataType=0\n"));
  auto w = Launcher();
  ASSERT_TRUE(w->State().monitorMode);
  auto d = Dialog(*w, false);
  const fs::path marker = Install() / "mainwin.marker";
  // The probe process stands in for the main window by holding its mutex name. The wait that
  // follows is needed because the process starts asynchronously and the button must not be clicked
  // before the name exists.
  auto probe = Start("forms_instance_probe", {"--name", kt::kMainWinMutex, "--marker", marker.string()});
  ASSERT_TRUE(korv::test::WaitFor([] { return korv::NamedMutex::Exists(kt::kMainWinMutex); }));
  {
    BoxAnswerer boxes({"btnCancel"});
    d->btnDefine->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(kt::kMainWinRunning));
    EXPECT_TRUE(w->State().monitorMode);
    // A disabled Monitor button marks monitor mode as the current one, so Cancel has changed
    // neither the state nor the buttons.
    EXPECT_FALSE(d->btnMonitor->isEnabled());
  }
  {
    // OK asks again while it still runs; once it has ended, define mode follows.
    BoxAnswerer boxes({"btnOK"});
    // The timer fires while the click is still waiting in its boxes. Until the probe has ended,
    // each OK can bring up the same question again, so the number of boxes depends on timing and
    // only a minimum of one is checked.
    QTimer::singleShot(300, [&] { probe->Terminate(5000, SIGTERM); });
    d->btnDefine->click();
    EXPECT_GE(boxes.seen.size(), 1u);
    EXPECT_FALSE(w->State().monitorMode);
    EXPECT_TRUE(d->btnMonitor->isEnabled());
  }
}

// With no schedule the launcher would begin in define mode, so the main window's lock is tested
// inside Create() itself, before any settings dialog exists.
TEST_F(TrayLauncherTest, WithNothingScheduledAStartWaitsForTheMainWindowToEnd) {
  const fs::path marker = Install() / "mainwin.marker";
  auto probe = Start("forms_instance_probe", {"--name", kt::kMainWinMutex, "--marker", marker.string()});
  ASSERT_TRUE(korv::test::WaitFor([] { return korv::NamedMutex::Exists(kt::kMainWinMutex); }));
  {
    BoxAnswerer boxes({"btnCancel"});
    kt::CLauncherWnd w;
    // The answerer has to be in place before Create(), which shows the box and returns only once
    // it is answered.
    EXPECT_FALSE(w.Create());  // Cancel: the launcher ends
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(kt::kMainWinRunning));
    EXPECT_EQ(boxes.seen[0].title, U("ランチャーの設定"));
  }
  {
    BoxAnswerer boxes({"btnOK"});
    QTimer::singleShot(300, [&] { probe->Terminate(5000, SIGTERM); });
    kt::CLauncherWnd w;
    EXPECT_TRUE(w.Create());
    w.StartupTimer().stop();
    EXPECT_GE(boxes.seen.size(), 1u);
    EXPECT_FALSE(w.State().monitorMode);
  }
}

TEST_F(TrayLauncherTest, ASecondStartEndsAndLeavesTheFirstRunning) {
  auto first = Start("traylauncher", {});
  // Without this wait the two processes could race, and the second might become the running one.
  // Once the receiver can be found, the first has claimed the instance name.
  ASSERT_TRUE(korv::test::WaitFor([] { return TKorvCliIpc::FindReceiver(kt::kInstanceName); }));
  auto second = Start("traylauncher", {});
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  // The second start ends normally with code 0 and does not report an error.
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(first->IsRunning());
  // The first launcher keeps running in the tray, so the test has to end it.
  first->Terminate(5000, SIGTERM);
}

}  // namespace
