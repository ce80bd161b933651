// The service group editor driven as a person would, against the system
// manager stand-in on a private bus whose units are real child processes:
// the state column, the kinds and their enable rules, the services dialog
// with its filter, the restart limits, the missing-service choices, the
// saved bytes, and real svcgrped processes for the edit lock.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>

#include "SrvMonDat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/grppages/notifypages.h"
#include "korv/svcgrped/srvdlgs.h"
#include "korv/svcgrped/srvmongrp.h"
#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"
#include "korv/unitctl.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Most tests here save a group with SaveGroup, open it through Editor by its section name, set
// widgets directly and then check the editor's group or a fresh read of SrvMon.dat; others open
// the sub-dialogs on a group of their own. The unit states come from the private bus that SetUp
// starts, so they differ only by what SetUp did to each unit. Modal questions would stop a test,
// so BoxAnswerer collects the message boxes and the AskMissing callbacks answer the
// missing-service question.
QString U(const char* s) { return QString::fromUtf8(s); }

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_SVCMONDAT_FIXTURES) / name); }

// The search resumes behind the inserted text, so a replacement that contains the searched word is
// not replaced again. The searched word must not be empty, as an empty one is found at every
// position and the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The long sleep keeps a started unit running for the whole test, so its state does not change
// between two checks.
constexpr const char* kUnit = "[Service]\nType=simple\nExecStart=/bin/sleep 300\n";

class SvcGrpEd : public korv::test::KorvTest {
 protected:
  // A failed ASSERT in here skips the test body but not TearDown, which therefore has to cope with
  // a bus that was not started.
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "SrvcMon";
    bus_ = korv::test::StartSystemdBus(SysRoot() / "bus");
    ASSERT_TRUE(bus_);
    bus_->AddUnit("cron.service", "[Unit]\nDescription=Regular background program processing daemon\n" +
                                      std::string(kUnit));
    bus_->AddUnit("korvtest-a.service", "[Unit]\nDescription=Korv Test A\n" + std::string(kUnit));
    bus_->AddUnit("ssh.service", "[Unit]\nDescription=OpenBSD Secure Shell server\n" + std::string(kUnit));
    bus_->AddUnit("websql.service", "[Unit]\nDescription=My SQL web\n" + std::string(kUnit));
    // Needed by two tests: the services dialog must not list this unit, yet a group that contains
    // it must not be told that it is missing.
    bus_->AddUnit("korvane.service", "[Unit]\nDescription=Korvane\n" + std::string(kUnit));
    // A unit file linked to /dev/null is a masked unit. It has no description, so the lists can
    // caption it by its unit name alone.
    fs::create_symlink("/dev/null", bus_->UnitsDir() / "korvtest-off.service");
    // ssh is the one unit started, which is why the tests expect 開始 for it and 停止 for cron.
    ASSERT_EQ(korv::unit::Start("ssh").state, korv::unit::State::Active) << bus_->Output();
  }
  void TearDown() override {
    // Spawned editors end before the bus and the installation they use go away. An entry can be
    // null, because a test stores the result of Spawn before it asserts on it.
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    // Stopping goes through the bus, so it comes before the reset; it ends the real child process
    // that SetUp started. The result does not matter at this point.
    if (bus_) (void)korv::unit::Stop("ssh");
    bus_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Dat() const { return folder_ / "SrvMon.dat"; }
  // A helper that returns a value cannot use ASSERT, so a failed FormCreate is recorded and the
  // form is returned all the same. The pending events run first so that the test sees the window
  // as laid out and filled.
  std::unique_ptr<TfmSrvMonGrp> Editor(const std::vector<std::string>& args = {}) {
    auto fm = std::make_unique<TfmSrvMonGrp>();
    EXPECT_TRUE(fm->FormCreate(args));
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  // Gives a row as caption and state joined by a bar, for example "Cron|停止", or the caption alone
  // when the tree has one column. A service without a state leaves the bar at the end, as in
  // "Gone|".
  static QStringList Rows(QTreeWidget* t) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i)
      out << t->topLevelItem(i)->text(0) + (t->columnCount() > 1 ? "|" + t->topLevelItem(i)->text(1) : QString());
    return out;
  }
  // The return value is the section under which the group was stored, read after Save; the editor
  // takes it as its argument.
  std::string SaveGroup(std::initializer_list<std::pair<const char*, const char*>> services, int kind = 1) {
    TKorvSrvmonGrpList list(folder_.string());
    TKorvSrvmonGrp g(folder_.string());
    g.Id = "grp";
    g.MonType = kind;
    for (const auto& [n, d] : services) {
      auto e = std::make_unique<TKorvSrvmonMonSrv>();
      e->ServiceName = n;
      e->DisplayName = d;
      g.MonSrvs.Add(std::move(e));
    }
    g.Save();
    return g.Section;
  }
  std::unique_ptr<korv::test::SystemdBus> bus_;
  // Processes kept here are terminated in TearDown, even when an ASSERT leaves the test early.
  std::vector<std::unique_ptr<korv::Process>> procs_;
  fs::path folder_;
};

TEST_F(SvcGrpEd, StateColumnFollowsTheSystemManager) {
  const std::string section = SaveGroup(
      {{"ssh", "OpenBSD Secure Shell server"}, {"cron", "Cron"}, {"korvtest-off", "Off"}, {"korvtest-gone", "Gone"}});
  // The rows come out sorted by caption, not in the order they were saved: ssh was stored first
  // but is shown last, under its display name.
  auto fm = Editor({section});
  EXPECT_EQ(fm->windowTitle(), U("ｻｰﾋﾞｽ監視 - grp"));
  EXPECT_TRUE(fm->edtGrpName->isReadOnly());
  EXPECT_EQ(Rows(fm->lvSrvList), QStringList({U("Cron|停止"), U("Gone|"), U("Off|無効"),
                                              U("OpenBSD Secure Shell server|開始")}));
  // The group keeps the stored order although the view is sorted, so index 3 is korvtest-gone and
  // index 0 is ssh.
  EXPECT_FALSE(fm->Group().MonSrvs.Get(3)->Exists);
  EXPECT_TRUE(fm->Group().MonSrvs.Get(0)->Exists);
}

TEST_F(SvcGrpEd, KindsEnableTheListAndTheRestartButton) {
  auto fm = Editor();
  // The combo index is the kind plus one, because the first entry, 全て, stands for kind -1. Index 3
  // is thus kind 2, which has no service list, and index 4 is kind 3, which has the list but no
  // restart settings.
  const struct {
    int index;
    bool list, reboot;
  } cases[] = {{0, true, true}, {1, true, true}, {2, true, true}, {3, false, false}, {4, true, false}, {5, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    fm->cbxMonType->setCurrentIndex(c.index);
    EXPECT_EQ(fm->GetMonType(), c.index - 1);
    EXPECT_EQ(fm->lvSrvList->isEnabled(), c.list);
    EXPECT_EQ(fm->btnEditSrv->isEnabled(), c.list);
    EXPECT_EQ(fm->btnRebootStop->isEnabled(), c.reboot);
  }
  EXPECT_EQ(fm->cbxMonType->itemText(0), U("全て"));
  EXPECT_EQ(fm->cbxMonType->itemText(5), U("サービス無効を監視"));
}

TEST_F(SvcGrpEd, ServicesDialogFiltersMovesAndHidesTheProductService) {
  TKorvSrvmonGrpList list(folder_.string());
  TKorvSrvmonGrp g(folder_.string());
  TfmEditSrv dlg(nullptr, 1, g);
  dlg.show();
  QApplication::processEvents();
  QStringList names = Rows(dlg.lvCurrentSrv);
  EXPECT_FALSE(names.join(",").contains("Korvane")) << names.join(",").toStdString();
  EXPECT_TRUE(names.contains(U("OpenBSD Secure Shell server|開始")));
  EXPECT_TRUE(names.contains(U("korvtest-off|無効")));
  // "sql, web": the second word keeps its blank.
  dlg.optFilter->setChecked(true);
  dlg.edtFilterStr->setText("sql, web");
  dlg.btnUpdate->click();
  EXPECT_EQ(Rows(dlg.lvCurrentSrv), QStringList({U("My SQL web|停止")}));
  // The second filter kind turns the filter round: the row found a moment ago is now the one left
  // out.
  dlg.cmbFilterKind->setCurrentIndex(1);
  dlg.btnUpdate->click();
  EXPECT_FALSE(Rows(dlg.lvCurrentSrv).join(",").contains("SQL"));
  // A filter text of blanks alone gives nothing to search for, so the update button is off until
  // the filter itself is switched off, even though the blanks stay in the field.
  dlg.edtFilterStr->setText("  ");
  EXPECT_FALSE(dlg.btnUpdate->isEnabled());
  dlg.optNoFilter->setChecked(true);
  EXPECT_TRUE(dlg.btnUpdate->isEnabled());
  // Brings back the unfiltered list, which the counts further down compare against.
  dlg.btnUpdate->click();
  // Nothing selected: the arrows change nothing.
  dlg.btnAddSrv->click();
  EXPECT_EQ(dlg.lvMonSrv->topLevelItemCount(), 0);
  dlg.lvCurrentSrv->topLevelItem(0)->setSelected(true);
  dlg.btnAddSrv->click();
  dlg.btnAddSrv->click();  // the same caption again replaces the row
  EXPECT_EQ(dlg.lvMonSrv->topLevelItemCount(), 1);
  dlg.btnAddSrvAll->click();
  // Equal counts show that the row moved before was replaced and not added a second time.
  EXPECT_EQ(dlg.lvMonSrv->topLevelItemCount(), dlg.lvCurrentSrv->topLevelItemCount());
  dlg.chkMonAddSrv->setChecked(true);
  dlg.btnOK->click();
  EXPECT_EQ(g.MonSrvs.Count(), dlg.lvCurrentSrv->topLevelItemCount());
  EXPECT_TRUE(g.MonAddSrv);
  // The rows' order, by caption, is the saved order.
  EXPECT_EQ(g.MonSrvs.Get(0)->ServiceName, "korvtest-a");
}

TEST_F(SvcGrpEd, ProductServiceInTheGroupIsNotMissing) {
  TKorvSrvmonGrpList list(folder_.string());
  TKorvSrvmonGrp g(folder_.string());
  auto e = std::make_unique<TKorvSrvmonMonSrv>();
  e->ServiceName = "korvane";
  e->DisplayName = "Korvane";
  g.MonSrvs.Add(std::move(e));
  TfmEditSrv dlg(nullptr, 1, g);
  int asked = 0;
  // Counts the call and answers 2, which is cancel. If the question came up, the count would show
  // it.
  dlg.AskMissing = [&](const TKorvSrvmonMonSrvList&) { return ++asked, 2; };
  dlg.show();
  QApplication::processEvents();
  dlg.btnOK->click();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(g.MonSrvs.Count(), 1);
}

TEST_F(SvcGrpEd, RestartLimitsAndExclusions) {
  TKorvSrvmonGrp g(folder_.string());
  {
    // A group cannot both watch for an event and cause it: kind 0 watches starts and so rules out
    // the restart, kind 1 watches stops and so rules out the stop. Kind -1 offers both, but
    // ticking one disables the other.
    TfmRebootStop dlg(nullptr, 0, g);
    EXPECT_FALSE(dlg.chkReboot->isEnabled());
    EXPECT_TRUE(dlg.chkStop->isEnabled());
  }
  {
    TfmRebootStop dlg(nullptr, 1, g);
    EXPECT_FALSE(dlg.chkStop->isEnabled());
  }
  TfmRebootStop dlg(nullptr, -1, g);
  dlg.chkReboot->click();
  EXPECT_FALSE(dlg.chkStop->isEnabled());
  EXPECT_TRUE(dlg.edtRebootWait->isEnabled());
  // Both ends of the range 0 to 600 are accepted and their neighbours 601 and -1 refused. The
  // order matters: 0 comes last, and the check after the loop expects it as the stored value.
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {{"601", false}, {"-1", false}, {"abc", false}, {"600", true}, {"0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew for each case, so the count of boxes covers this case alone.
    BoxAnswerer boxes;
    dlg.edtRebootWait->setText(c.text);
    // An accepted dialog keeps its result, so without this reset a later refusal could pass for an
    // acceptance.
    dlg.setResult(0);
    dlg.btnOKClick();
    QApplication::processEvents();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
    if (!c.accepted) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U("再起動までの待機時間は0 - 600 の値を指定してください"));
    }
  }
  EXPECT_EQ(g.RebootWaitTime, 0);
  // Cleared, a wait of 700 is stored unchecked; letters are not stored.
  TKorvSrvmonGrp h(folder_.string());
  TfmRebootStop off(nullptr, -1, h);
  off.edtRebootWait->setText("700");
  off.edtRebootHold->setText("x");
  off.btnOKClick();
  EXPECT_EQ(h.RebootWaitTime, 700);
  // The hold time of a new group is 300, and it survives because "x" is not a number.
  EXPECT_EQ(h.RebootHoldTime, 300);
}

TEST_F(SvcGrpEd, MissingServiceChoicesOnLeavingTheGeneralPage) {
  const std::string section = SaveGroup({{"cron", "Cron"}, {"korvtest-gone", "Gone"}});
  auto fm = Editor({section});
  // The callback reads this variable by reference, so assigning to it changes the next reply: 2
  // returns to the page, 1 keeps the missing services, 0 removes them.
  int answer = 2;
  fm->AskMissing = [&](const TKorvSrvmonMonSrvList& missing) {
    EXPECT_EQ(missing.Count(), 1);
    return answer;
  };
  fm->Page->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_EQ(fm->Page->currentWidget(), fm->tabCommon);  // back to the page
  answer = 1;
  fm->Page->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_NE(fm->Page->currentWidget(), fm->tabCommon);
  EXPECT_EQ(fm->Group().MonSrvs.Count(), 2);
  // The earlier answer to keep the service is not remembered: pressing OK from the general page
  // asks again, and this time the reply is to remove it.
  fm->Page->setCurrentWidget(fm->tabCommon);
  QApplication::processEvents();
  answer = 0;
  fm->btnOKClick();
  // Loads the group into a new object, so the check covers what reached the file and not what the
  // editor holds in memory.
  TKorvSrvmonGrp saved(folder_.string());
  saved.Load(section);
  ASSERT_EQ(saved.MonSrvs.Count(), 1);
  EXPECT_EQ(saved.MonSrvs.Get(0)->ServiceName, "cron");
}

TEST_F(SvcGrpEd, DelSrvDialogStoresWhetherTheListShows) {
  TKorvSrvmonGrpList list(folder_.string());
  TKorvSrvmonMonSrvList missing;
  auto e = std::make_unique<TKorvSrvmonMonSrv>();
  e->DisplayName = "Gone";
  missing.Add(std::move(e));
  {
    TfmDelSrv dlg(missing, Dat().string(), nullptr);
    EXPECT_TRUE(dlg.ListShown());
    EXPECT_EQ(dlg.height(), 360);
    dlg.btnDispDelSrv->click();
    EXPECT_EQ(dlg.height(), 170);
    EXPECT_EQ(dlg.btnDispDelSrv->text(), U("存在しないサービス一覧を表示"));
    // Hiding the list is remembered even when the dialog is cancelled. The stored "0" is read
    // below once this dialog is gone, and the next dialog opens with the list hidden.
    dlg.btnCancel->click();
    EXPECT_EQ(dlg.Choice, 2);
  }
  TKorvMemIniFile ini(Dat().string());
  EXPECT_EQ(ini.ReadString("_$SrvMonCmn", "DisplayDeletedServiceList", ""), "0");
  TfmDelSrv again(missing, Dat().string(), nullptr);
  EXPECT_FALSE(again.ListShown());
  again.btnDelSave->click();
  EXPECT_EQ(again.Choice, 0);
}

TEST_F(SvcGrpEd, NewGroupSavesTheFixtureBytes) {
  auto fm = Editor();
  TKorvSrvmonGrp& g = fm->Group();
  fm->edtGrpName->setText(U("基幹サービス"));
  fm->edtGrpComment->setText(U("ssh と cron"));
  fm->cbxMonType->setCurrentIndex(0);
  fm->chkStartState->setChecked(true);
  fm->optCalSet->setChecked(true);
  g.Calendar = std::make_unique<TKorvCalender>();
  // These settings normally come from sub-dialogs; here they go straight into the group the editor
  // is working on.
  g.RebootService = true;
  g.RebootWaitTime = 30;
  g.RebootHoldTime = 600;
  g.MonAddSrv = true;
  for (const auto& [n, d] : {std::pair<const char*, const char*>{"cron", "Regular background program processing daemon"},
                             {"korvtest-a", ""},
                             {"ssh", "OpenBSD Secure Shell server"}}) {
    auto e = std::make_unique<TKorvSrvmonMonSrv>();
    e->ServiceName = n;
    e->DisplayName = d;
    g.MonSrvs.Add(std::move(e));
  }
  g.UseMail = true;
  auto mail = std::make_unique<TKorvNotifyMail>();
  mail->Address = "admin@example.com";
  g.MailList.Add(std::move(mail));
  // The group was changed behind the form's back, so the service rows have to be rebuilt from it
  // before OK.
  fm->FillServiceList();
  // The pages copy their controls into the block at OK: show them the change.
  fm->Pages()->LoadPages();
  BoxAnswerer boxes;
  fm->btnOKClick();
  QApplication::processEvents();
  ASSERT_EQ(g.Section.size(), 4u);
  // The section number is chosen when the group is saved, so the fixture carries the word SECTION
  // in its place and the rest must match byte for byte.
  EXPECT_EQ(ReadFileBytes(Dat()), Replaced(Fixture("built.dat"), "SECTION", g.Section));
}

TEST_F(SvcGrpEd, HandWrittenFixtureLoadsIntoThePages) {
  fs::create_directories(folder_);
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Editor({"0042"});
  EXPECT_EQ(fm->edtGrpName->text(), U("ウェブ"));
  EXPECT_EQ(fm->cbxMonType->currentIndex(), 4);
  EXPECT_EQ(fm->lvSrvList->topLevelItemCount(), 5);
  auto* mail = fm->findChild<QCheckBox*>("chkSendMail");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->isChecked());
  // With no entry selected the index is -1, but the kind reported is 0 and not the -2 that
  // subtracting one would give.
  auto out = Editor({"7777"});
  EXPECT_EQ(out->cbxMonType->currentIndex(), -1);
  EXPECT_EQ(out->GetMonType(), 0);
}

// A real editor process holds the group: the second editor warns and ends.
TEST_F(SvcGrpEd, SecondEditorOnTheSameGroupEnds) {
  const std::string section = SaveGroup({{"cron", "Cron"}});
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  // Stored before the assertions, so that TearDown ends the process whichever of them fails.
  procs_.push_back(korv::Process::Spawn({korv::test::BuiltProgram("svcgrped").string(), section}, opt, &err));
  ASSERT_TRUE(procs_.back()) << err.Message();
  // The other process needs time to start. Without this wait the editor below could take the lock
  // first and open normally.
  ASSERT_TRUE(korv::test::WaitFor(
      [&] { return korv::NamedMutex::Exists(std::string(kSrvMonGrpLockPrefix) + section); }, std::chrono::seconds(20)));
  BoxAnswerer boxes;
  TfmSrvMonGrp fm;
  EXPECT_FALSE(fm.FormCreate({section}));
  EXPECT_EQ(fm.ExitCode(), kSrvGrpEdExitLocked);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("現在編集中です"));
  // A section argument outside 0000-9998 is refused before any lock.
  TfmSrvMonGrp bad;
  // 9999 has four digits like a real section and fails on the range alone, while ../x is no number
  // at all.
  EXPECT_FALSE(bad.FormCreate({"9999"}));
  EXPECT_FALSE(bad.FormCreate({"../x"}));
}

}  // namespace
