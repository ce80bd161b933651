// The message monitor window driven as a person would, on the data tests'
// CP932 fixtures and on an installation the real korvinit made.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <map>
#include <set>

#include "korv/forms/calmain.h"
#include "monhelper.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/snapshot.h"
#include "msgmonwin_test_support.h"

namespace {

using namespace msgmonwintest;

// The alias only gives these tests their suite name. Folders, fixture writing and the Window
// helper come from MsgMonWinTest.
class MsgMonWin : public MsgMonWinTest {};

// Each argument gets its own window, since the tab is chosen at start. No argument, "0" and the
// out-of-range "7" all land on tab 0 without a box being asked for; text that is no number also
// lands there, but only after one error box.
TEST_F(MsgMonWin, StartTabFollowsTheArgument) {
  WriteFixtures();
  struct Case {
    std::vector<std::string> args;
    int tab;
    const char* caption;
  };
  const Case cases[] = {{{}, 0, "ﾒｯｾｰｼﾞ監視ｸﾞﾙｰﾌﾟ"},
                        {{"0"}, 0, "ﾒｯｾｰｼﾞ監視ｸﾞﾙｰﾌﾟ"},
                        {{"1"}, 1, "ｲﾍﾞﾝﾄﾛｸﾞ監視ｸﾞﾙｰﾌﾟ"},
                        {{"2"}, 2, "ﾒｯｾｰｼﾞID一覧"},
                        {{"7"}, 0, "ﾒｯｾｰｼﾞ監視ｸﾞﾙｰﾌﾟ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args[0]);
    auto fm = Window(c.args);
    EXPECT_EQ(fm->PageGrpList->currentIndex(), c.tab);
    EXPECT_EQ(fm->grpMonGrp->title(), U(c.caption));
    // The message ID tab is the only one of the three where both buttons are off.
    EXPECT_EQ(fm->btnCalSch->isEnabled(), c.tab != 2);
    EXPECT_EQ(fm->btnChange->isEnabled(), c.tab != 2);
  }
  // Not a number: the conversion error, then the text-file tab.
  BoxAnswerer boxes;
  // The answerer has to exist before the window does, because the error box comes up while Window
  // is still running.
  auto fm = Window({"x"});
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_EQ(fm->PageGrpList->currentIndex(), 0);
}

TEST_F(MsgMonWin, ListsShowGroupsByKindAndRulesInTheirOrder) {
  WriteFixtures();
  auto fm = Window({"2"});
  EXPECT_EQ(fm->windowTitle(), U("メッセージ監視"));
  // Rows joins the columns of a row with "|", so an empty comment leaves a trailing bar and "全て||"
  // is a caption followed by two empty columns.
  EXPECT_EQ(Rows(fm->lvFileMsgMon), QStringList({U("アプリログ|業務ログの監視"), U("名前に印|")}));
  EXPECT_EQ(Rows(fm->lvEventLogMon), QStringList({U("イベント|")}));
  const QStringList rules = Rows(fm->lvMsgId);
  // A fatal check, because the lines below index into the list and would read past its end if it
  // came back short.
  ASSERT_EQ(rules.size(), 5);
  EXPECT_EQ(rules[0], U("2001-W|製品ルール|"));
  EXPECT_EQ(rules[1], U("全て||"));
  EXPECT_EQ(rules[2], U("1001-E|ディスク障害|ﾃﾞｨｽｸ満杯"));
  EXPECT_EQ(rules[3], U("10から20まで|範囲ルール|"));
  // The hold flags and the method as the file has them.
  EXPECT_TRUE(fm->chkHoldMail->isChecked());
  EXPECT_TRUE(fm->chkSyslog->isChecked());
  EXPECT_FALSE(fm->chkHoldCmd->isChecked());
  EXPECT_TRUE(fm->optNotifyFirst->isChecked());
  EXPECT_TRUE(fm->grpMethodCalme->isEnabled());
  // Add always; properties for exactly one rule.
  EXPECT_TRUE(fm->btnAdd->isEnabled());
  Select(fm->lvMsgId, {U("1001-E")});
  EXPECT_TRUE(fm->btnProp->isEnabled());
}

// The two copies start out different on purpose: the window's own file has a hold but no method,
// the service copy has method 0 and no hold. The window must end up with method 1, so the service
// copy's 0 is not taken over, while HoldCmd=1 travels the other way into the service copy.
TEST_F(MsgMonWin, FirstFillingWritesTheMethodAndRewritesSetHoldsIntoTheServiceCopy) {
  WriteFileBytes(Calme(), "[_$KorcalmeCmn]\r\nHoldCmd=1\r\n");
  WriteFileBytes(ServiceCalme(), "[_$KorcalmeCmn]\r\nNotifyType=0\r\n");
  auto fm = Window();
  EXPECT_EQ(IniValue(Calme(), "_$KorcalmeCmn", "NotifyType"), "1");
  EXPECT_TRUE(fm->optNotifyAll->isChecked());
  EXPECT_EQ(IniValue(ServiceCalme(), "_$KorcalmeCmn", "HoldCmd"), "1");
  // No range or all rule: the method cannot be changed, no rule moves.
  EXPECT_FALSE(fm->grpMethodCalme->isEnabled());
  EXPECT_FALSE(fm->btnUp->isEnabled());
  EXPECT_FALSE(fm->btnDown->isEnabled());
}

TEST_F(MsgMonWin, HoldBoxesWriteBothCopiesAtOnce) {
  WriteFixtures();
  WriteFileBytes(ServiceCalme(), Fixture("hand_korcalme.dat"));
  auto fm = Window({"2"});
  // Pairs each box with the key it must write, so that a box wired to a neighbour's key fails
  // under its own trace.
  const std::pair<QCheckBox*, const char*> boxes[] = {
      {fm->chkHoldMail, "HoldMail"},       {fm->chkHoldMsg, "HoldMessenger"}, {fm->chkHoldWav, "HoldWavFile"},
      {fm->chkHoldCmd, "HoldCmd"},         {fm->chkPLamp, "HoldPLamp"},       {fm->chkSyslog, "HoldSyslog"},
      {fm->chkFile, "HoldFileOutput"}};
  for (auto [box, key] : boxes) {
    SCOPED_TRACE(key);
    // A click on a disabled box does nothing in Qt, so the box is enabled first whatever the start
    // left. It is then unchecked, which makes the first click the one that sets the hold and the
    // second the one that clears it.
    box->setEnabled(true);
    box->setChecked(false);
    box->click();
    EXPECT_EQ(IniValue(Calme(), "_$KorcalmeCmn", key), "1");
    EXPECT_EQ(IniValue(ServiceCalme(), "_$KorcalmeCmn", key), "1");
    box->click();
    EXPECT_EQ(IniValue(Calme(), "_$KorcalmeCmn", key), "<none>");
    EXPECT_EQ(IniValue(ServiceCalme(), "_$KorcalmeCmn", key), "<none>");
  }
  // These fixtures start with the other method chosen, so this click is a real change to 1 and the
  // next one a real change back to 0.
  fm->optNotifyAll->click();
  EXPECT_EQ(IniValue(Calme(), "_$KorcalmeCmn", "NotifyType"), "1");
  fm->optNotifyFirst->click();
  EXPECT_EQ(IniValue(Calme(), "_$KorcalmeCmn", "NotifyType"), "0");
}

TEST_F(MsgMonWin, MailAndVoiceHoldsAreOfferedOnlyWhereTheyCanAct) {
  WriteFixtures();
  {
    // The first window lives in its own block, so it is gone before the card and mail settings
    // change. The second window then shows what a fresh start makes of them.
    auto fm = Window({"2"});
    EXPECT_TRUE(fm->chkHoldWav->isEnabled());
    EXPECT_TRUE(fm->chkHoldMail->isEnabled());
  }
  UseMissingCard();
  // The mail server switched off in the network settings.
  ASSERT_TRUE(korv::test::MailServersOff(Install()));
  // Confirms that the setting took effect; otherwise a box left enabled below could be blamed on
  // the window when only the setup had failed.
  ASSERT_FALSE(IsMailServerUsed());
  auto fm = Window({"2"});
  EXPECT_FALSE(fm->chkHoldWav->isEnabled());
  EXPECT_FALSE(fm->chkHoldMail->isEnabled());
}

TEST_F(MsgMonWin, FileOutputHoldShowsOnlyWhileSyslogIsGathered) {
  WriteFixtures();
  const std::string root(korv::reg::kProductRoot);
  std::unique_ptr<korv::reg::Key> k;
  // The LogGether key must exist for the modes to count. The end of the test deletes it again and
  // shows that mode 2 alone is then not enough.
  ASSERT_EQ(korv::reg::Key::Create(root + "\\Setting\\Log\\LogGether", k), korv::reg::Status::Ok);
  // Modes 1 and 2 show the box, 0 and 3 hide it. The loop asks the helper function and a new
  // window separately, so the two cannot drift apart.
  for (auto [mode, shown] : {std::pair{2u, true}, {1u, true}, {0u, false}, {3u, false}}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(korv::test::UseSyslogMode(mode));
    EXPECT_EQ(IsSyslogGatheringEnabled(), shown);
    auto fm = Window({"2"});
    EXPECT_EQ(fm->chkFile->isVisible(), shown);
  }
  korv::reg::Key::DeleteTree(root + "\\Setting\\Log\\LogGether");
  ASSERT_TRUE(korv::test::UseSyslogMode(2));
  EXPECT_FALSE(IsSyslogGatheringEnabled());
}

// Collects the stored position of each rule by section name from both files, since the rules are
// spread over the two. The common section is no rule and is skipped. A rule without a ListIndex
// gets -1, which can never equal a row number; a section present in both files would take the
// value from the second.
std::map<std::string, int> ListIndexes(const fs::path& calme, const fs::path& msgid) {
  std::map<std::string, int> out;
  for (const fs::path& p : {calme, msgid}) {
    TKorvMemIniFile ini(p.string());
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& s : sections)
      if (s != "_$KorcalmeCmn") out[s] = ini.ReadInteger(s, "ListIndex", -1);
  }
  return out;
}

TEST_F(MsgMonWin, MovesRenumberTheShownOrderAlsoWhenSorted) {
  WriteFixtures();
  auto fm = Window({"2"});
  // 2001-W is the top row, so it can only go down. One step swaps it with the rule below: ALL-0001
  // goes from 1 to 0 and 2001-W from 0 to 1.
  Select(fm->lvMsgId, {U("2001-W")});
  EXPECT_FALSE(fm->btnUp->isEnabled());
  EXPECT_TRUE(fm->btnDown->isEnabled());
  fm->btnDown->click();
  EXPECT_EQ(fm->lvMsgId->topLevelItem(1)->text(0), U("2001-W"));
  auto idx = ListIndexes(Calme(), MsgId());
  EXPECT_EQ(idx["ALL-0001"], 0);
  EXPECT_EQ(idx["2001-W"], 1);
  // Sorted by the description, then the last row moved up: every rule
  // takes its shown row, no two share one.
  fm->lvMsgId->header()->sectionClicked(1);
  const int last = fm->lvMsgId->topLevelItemCount() - 1;
  Select(fm->lvMsgId, {fm->lvMsgId->topLevelItem(last)->text(0)});
  EXPECT_FALSE(fm->btnDown->isEnabled());
  fm->btnUp->click();
  idx = ListIndexes(Calme(), MsgId());
  std::set<int> seen;
  for (int i = 0; i < fm->lvMsgId->topLevelItemCount(); ++i) {
    // Goes from the shown row back to its rule, because the files know rules by section name and
    // not by caption.
    const TKorvMsgId* rule = TfmMsgMon::RowRule(fm->lvMsgId->topLevelItem(i));
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(idx[rule->SectionName], i) << rule->SectionName;
    seen.insert(idx[rule->SectionName]);
  }
  // Equal sizes mean that no index occurs twice and that the files hold no rule the list leaves
  // out.
  EXPECT_EQ(seen.size(), idx.size());
  // What the window shows is what the next start reads.
  const QStringList shown = Rows(fm->lvMsgId);
  // The old window is destroyed first, so the new one can get the order only from what was
  // written.
  fm.reset();
  EXPECT_EQ(Rows(Window({"2"})->lvMsgId), shown);
}

TEST_F(MsgMonWin, ProductRulesStayWhenDeletedThroughTheMenu) {
  WriteFixtures();
  auto fm = Window({"2"});
  // A mixed selection: one product rule and one user rule. The button is off for it, but the menu
  // entry stays on, so the menu is the way to reach the refusal for the product rule.
  Select(fm->lvMsgId, {U("2001-W"), U("10から20まで")});
  EXPECT_FALSE(fm->btnDel->isEnabled());
  EXPECT_TRUE(fm->pmnuDel->isEnabled());
  {
    BoxAnswerer boxes({"btnNo"});
    fm->pmnuDel->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("選択された2個の項目を削除してもよろしいですか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  // Answering No must leave the rule file identical byte for byte, not just the list on screen.
  EXPECT_EQ(Bytes(MsgId()), Fixture("hand_kormsgid.dat"));
  {
    BoxAnswerer boxes({"btnYes"});
    fm->pmnuDel->trigger();
    // First the question for both items, then the refusal for 2001-W. The refusal does not stop
    // the rest: the range rule is still deleted.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("2001-W は削除できません。"));
  }
  // The deletion closes the gap it leaves: five rules become four, and their stored indexes must
  // run from 0 to 3 in the shown order.
  const auto idx = ListIndexes(Calme(), MsgId());
  EXPECT_FALSE(idx.count("10-20-0042"));
  ASSERT_TRUE(idx.count("2001-W"));
  EXPECT_EQ(Rows(fm->lvMsgId).size(), 4);
  for (int i = 0; i < fm->lvMsgId->topLevelItemCount(); ++i)
    EXPECT_EQ(idx.at(TfmMsgMon::RowRule(fm->lvMsgId->topLevelItem(i))->SectionName), i);
  // One user rule: its caption in double quotes.
  Select(fm->lvMsgId, {U("1001-E")});
  BoxAnswerer one({"btnNo"});
  fm->btnDel->click();
  ASSERT_EQ(one.seen.size(), 1u);
  EXPECT_EQ(one.seen[0].text, U("\"1001-E\"を削除します。よろしいですか?"));
}

TEST_F(MsgMonWin, EditorStartsWithKindAndSectionUnlessTheGroupIsOpen) {
  WriteFixtures();
  std::vector<std::vector<std::string>> started;
  // Replaces the launcher so that no editor process starts. It records the argument list and
  // reports success; the list is captured by reference, so later launches show up in it as well.
  KorvGroupEditorLauncher = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  };
  auto fm = Window();
  const std::string editor = (Install() / "program" / "msggrped").string();
  fm->btnAdd->click();
  Select(fm->lvFileMsgMon, {U("アプリログ")});
  fm->btnProp->click();
  fm->PageGrpList->setCurrentIndex(1);
  fm->btnAdd->click();
  Select(fm->lvEventLogMon, {U("イベント")});
  // A double click on a row must do the same as the properties button, here for the event log
  // kind.
  fm->lvEventLogMon->itemDoubleClicked(fm->lvEventLogMon->topLevelItem(0), 0);
  // The second argument is the kind, 0 for text files and 1 for event logs. Add passes nothing
  // more, while properties also passes the section of the selected group.
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{
                         {editor, "0"}, {editor, "0", "0100"}, {editor, "1"}, {editor, "1", "0200"}}));
  // Open in an editor: no second editor.
  TKorvLocker lock("KorvaneMsgMonMutex_Grp_0200");
  ASSERT_TRUE(lock.Lock());
  fm->btnProp->click();
  EXPECT_EQ(started.size(), 4u);
  // A launch that fails.
  KorvGroupEditorLauncher = [](const std::vector<std::string>&) { return false; };
  BoxAnswerer boxes;
  fm->btnAdd->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("プログラムの起動に失敗しました"));
}

TEST_F(MsgMonWin, DeleteStopsAtAGroupOpenInTheEditor) {
  WriteFixtures();
  auto fm = Window();
  // Rows: アプリログ (0100), 名前に印; the lower one goes first.
  TKorvLocker lock("KorvaneMsgMonMutex_Grp_0100");
  ASSERT_TRUE(lock.Lock());
  // Both groups are selected, but only the upper one is locked. The lower one is deleted before
  // the locked one is reached, so one group goes and one stays.
  Select(fm->lvFileMsgMon, {U("アプリログ"), U("名前に印")});
  {
    BoxAnswerer boxes({"btnYes"});
    fm->btnDel->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, U("選択された2個のグループを削除してもよろしいですか?"));
    EXPECT_EQ(boxes.seen[1].text, U("アプリログは編集中のため，削除することができません"));
  }
  EXPECT_EQ(Rows(fm->lvFileMsgMon), QStringList({U("アプリログ|業務ログの監視")}));
  // Reads the groups afresh from the folder, so the check covers what was stored and not only what
  // the window shows.
  TKorvMsgMonGrpList list(folder_.string());
  list.LoadCommonSettings();
  EXPECT_NE(list.FindBySection("0100"), nullptr);
  EXPECT_EQ(list.FindById("名前に印"), nullptr);
  lock.Unlock();
  // With the lock released the same group can be deleted. A single selection is asked about by
  // name instead of by count, and the emptied list ends up disabled.
  Select(fm->lvFileMsgMon, {U("アプリログ")});
  BoxAnswerer again({"btnYes"});
  fm->btnDel->click();
  ASSERT_EQ(again.seen.size(), 1u);
  EXPECT_EQ(again.seen[0].text, U("アプリログを削除します。よろしいですか?"));
  EXPECT_EQ(fm->lvFileMsgMon->topLevelItemCount(), 0);
  EXPECT_FALSE(fm->lvFileMsgMon->isEnabled());
}

TEST_F(MsgMonWin, CopyChangesTheKindAndShowsTheCopysTab) {
  WriteFixtures();
  auto fm = Window({"1"});
  Select(fm->lvEventLogMon, {U("イベント")});
  ASSERT_TRUE(fm->pmnuCopy->isEnabled());
  // The dialog's steps are queued before the menu entry is triggered, as they have to run while
  // the dialog is open; Done is checked as soon as the trigger returns.
  DialogDriver driver;
  driver.Expect("fmGrpCopy", [](QWidget* w) {
    auto* d = static_cast<TfmGrpCopy*>(w);
    EXPECT_EQ(d->edtCopyFrom->text(), U("イベント"));
    EXPECT_EQ(d->edtMethodFrom->text(), U("イベントログ監視"));
    EXPECT_TRUE(d->optEventMon->isChecked());
    // Refused names keep the dialog open.
    for (const char* bad : {"   ", "a/b", "x y"}) {
      BoxAnswerer boxes;
      d->edtCopyTo->setText(U(bad));
      d->btnOK->click();
      EXPECT_EQ(boxes.seen.size(), 1u) << bad;
      if (!boxes.seen.empty()) EXPECT_EQ(boxes.seen[0].text, U("名称が不正です"));
      EXPECT_TRUE(d->isVisible());
    }
    // Blanks around a name are cut off rather than refused: this one is stored as "写し".
    d->edtCopyTo->setText(U("  写し "));
    d->optFileMsgMon->click();
    d->btnOK->click();
  });
  fm->pmnuCopy->trigger();
  ASSERT_TRUE(driver.Done());
  // The window was on the event log tab; after a copy to the text-file kind it must switch to the
  // tab where the copy appears.
  EXPECT_EQ(fm->PageGrpList->currentIndex(), 0);
  EXPECT_TRUE(Rows(fm->lvFileMsgMon).contains(U("写し|")));
  TKorvMsgMonGrpList list(folder_.string());
  list.LoadCommonSettings();
  const TKorvMsgMonGrpVItem* copy = list.FindById("写し");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->MonType, 0);
  TKorvMsgMonGrp group(folder_.string());
  group.Load(copy->Section);
  // After the change of kind the copy must hold neither text files nor events to monitor.
  EXPECT_EQ(group.Files.Count(), 0);
  EXPECT_EQ(group.Events.Count(), 0);
}

TEST_F(MsgMonWin, CopyOntoAGroupOpenInTheEditorIsRefused) {
  WriteFixtures();
  auto fm = Window();
  Select(fm->lvFileMsgMon, {U("名前に印")});
  TKorvLocker lock("KorvaneMsgMonMutex_Grp_0100");
  ASSERT_TRUE(lock.Lock());
  const std::string before = Bytes(Dat());
  DialogDriver driver;
  // The same dialog is confirmed twice. With the target locked, the overwrite question is followed
  // by a refusal and the dialog stays open. Once the lock is released, the question alone comes up
  // and the copy goes through.
  driver.Expect("fmGrpCopy", [&](QWidget* w) {
    auto* d = static_cast<TfmGrpCopy*>(w);
    d->edtCopyTo->setText(U("アプリログ"));
    {
      BoxAnswerer boxes({"btnYes"});
      d->btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 2u);
      EXPECT_EQ(boxes.seen[0].text, U("アプリログ はすでに存在します。\n上書きしてよろしいですか?"));
      EXPECT_EQ(boxes.seen[0].defaultButton, "btnYes");
      EXPECT_EQ(boxes.seen[1].text, U("\"アプリログ\" は編集中のため，上書きできません"));
      EXPECT_TRUE(d->isVisible());
    }
    lock.Unlock();
    BoxAnswerer boxes({"btnYes"});
    d->btnOK->click();
    EXPECT_EQ(boxes.seen.size(), 1u);
  });
  fm->pmnuCopy->trigger();
  ASSERT_TRUE(driver.Done());
  EXPECT_NE(Bytes(Dat()), before);
  // Overwritten in place: same section, same kind, the source's comment.
  TKorvMsgMonGrpList list(folder_.string());
  list.LoadCommonSettings();
  ASSERT_NE(list.FindById("アプリログ"), nullptr);
  EXPECT_EQ(list.FindById("アプリログ")->Section, "0100");
}

// On an installation the real korvinit made.
class InstalledWindow : public ::testing::Test {
 protected:
  // The temporary installation must stand before korvinit can fill it. A failed assertion in SetUp
  // keeps the test body from running on a half-made installation.
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
  }
  // The reset comes before the installation is removed, mirroring the order in SetUp.
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  // Takes the installation as a map from relative path to content, so two calls can be compared
  // file by file. The log folder is left out, so that log output does not count as a change.
  std::map<std::string, std::string> Files() const {
    return korv::test::TakeTree(inst_->Install(), {.skip = {"log/"}});
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
};

TEST_F(InstalledWindow, StartsEmptyAndTheCommonCalendarAndScheduleChangeOnlyTheirFiles) {
  const auto before = Files();
  // Both files are looked up with at() further down, which throws on a missing name; checking here
  // gives a plain failure instead.
  ASSERT_TRUE(before.count("lib/MsgMon/korcalme.dat"));
  ASSERT_TRUE(before.count("lib/calender/calgrp.000"));
  TfmMsgMon fm;
  ASSERT_TRUE(fm.FormCreate({}));
  fm.show();
  QApplication::processEvents();
  EXPECT_EQ(fm.lvFileMsgMon->topLevelItemCount(), 0);
  EXPECT_EQ(fm.lvMsgId->topLevelItemCount(), 0);
  EXPECT_TRUE(fm.optNotifyAll->isChecked());
  // Starting numbers the (no) rules once and writes the method the
  // installation already holds; nothing else changes.
  const std::string calme = "lib/MsgMon/korcalme.dat";
  // Compares the whole file, so an additional key or a different order of keys would fail too.
  EXPECT_EQ(Files().at(calme), "[_$KorcalmeCmn]\r\nNotifyType=1\r\nIndexAlreadySet=1\r\n");
  // Three dialogs are expected. The first one's two buttons open the calendar and the schedule
  // dialogs on top of it, so those steps run while the first step is still in progress.
  DialogDriver driver;
  driver.Expect("fmMonProp", [](QWidget* w) {
    auto* d = static_cast<TfmMonProp*>(w);
    EXPECT_EQ(d->windowTitle(), U("カレンダー・スケジュールの設定"));
    EXPECT_TRUE(d->optCalNone->isChecked());
    EXPECT_FALSE(d->btnSetCal->isEnabled());
    // The calendar button is off while no calendar is chosen, so the options are switched before
    // the buttons are clicked.
    d->optCalSet->click();
    d->optSchSet->click();
    d->btnSetCal->click();
    d->btnSetSch->click();
    d->btnOK->click();
  });
  driver.Expect("fmCalMain", [](QWidget* w) { w->findChild<QPushButton*>("btnOK")->click(); });
  driver.Expect("fmMonSchDlg", [](QWidget* w) {
    EXPECT_TRUE(w->windowTitle().contains(U("メッセージ監視全般")));
    w->findChild<QPushButton*>("btnOK")->click();
  });
  fm.btnCalSch->click();
  ASSERT_TRUE(driver.Done());
  const auto after = Files();
  const fs::path folder = inst_->Install() / "lib" / "MsgMon";
  // The calendar starts from the default one, which stays as it was.
  EXPECT_EQ(after.at("lib/MsgMon/calfile.000"), before.at("lib/calender/calgrp.000"));
  EXPECT_TRUE(after.count("lib/MsgMon/schfile.000"));
  EXPECT_EQ(IniValue(folder / "MsgMon.dat", "_$MsgMonCmn", "CalendarType"), "1");
  EXPECT_EQ(IniValue(folder / "MsgMon.dat", "_$MsgMonCmn", "ScheduleType"), "1");
  // Every file from before the change must still be there with the same bytes, except
  // korcalme.dat, which the start had already rewritten.
  for (const auto& [name, bytes] : before)
    if (name != calme) EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
  // The names that are new since the first snapshot. Together with the loop above this pins down
  // the whole effect: three files added, and none but korcalme.dat altered.
  std::set<std::string> added;
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) added.insert(name);
  EXPECT_EQ(added, (std::set<std::string>{"lib/MsgMon/MsgMon.dat", "lib/MsgMon/calfile.000", "lib/MsgMon/schfile.000"}));
}

}  // namespace
