// The rule properties dialog from the window's add and properties commands,
// on an installation the real korvinit made: every page filled as a person
// would writes the rule file as the rule classes' CP932 fixture says; an
// unchanged rule is written back byte for byte; refused input shows its
// message, moves the focus and writes nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <map>
#include <set>

#include "korv/msgmonwin/Filterdlg.h"
#include "korv/msgmonwin/Msgidprop.h"
#include "korv/test/snapshot.h"
#include "msgmonwin_test_support.h"

namespace {

using namespace msgmonwintest;

// Replaces the first occurrence only. If the text is not there, the test fails with the wanted
// string and goes on with the text unchanged, so a changed fixture is noticed here.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A dialog its OK should have closed: a failure, closed so the test goes on.
void Close(QWidget* w) {
  if (!w->isVisible()) return;
  ADD_FAILURE() << w->objectName().toStdString() << " still open";
  // The cast is unchecked: w must be a QDialog.
  static_cast<QDialog*>(w)->reject();
}

// Starts from the files korvinit creates, with no rules of its own, so what the dialog writes can
// be compared with a complete expected file. The refusal tests use the fixture rules instead.
class InstalledRuleProp : public ::testing::Test {
 protected:
  // If korvinit fails, the ASSERT ends SetUp and GoogleTest does not run the test body, so no test
  // sees an empty folder_.
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    folder_ = inst_->Install() / "lib" / "MsgMon";
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  // Gives relative paths with their contents. Logs are left out because they may change without
  // any rule being written.
  std::map<std::string, std::string> Files() const {
    return korv::test::TakeTree(inst_->Install(), {.skip = {"log/"}});
  }
  // The argument 2 opens the window on the rule tab, which the first test confirms through
  // OnRuleTab().
  std::unique_ptr<TfmMsgMon> Window() {
    auto fm = std::make_unique<TfmMsgMon>();
    EXPECT_TRUE(fm->FormCreate({"2"}));
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  fs::path Calme() const { return folder_ / "korcalme.dat"; }
  // Owns the temporary installation; folder_ and the paths built from it are valid only while it
  // lives.
  std::unique_ptr<korv::test::TempInstallation> inst_;
  fs::path folder_;
};

// Fills every page as the fixture rule has it (the filter strings with the
// two kinds this dialog offers).
void FillLikeFixture(TfmMsgIdProp* d) {
  // Runs as the driver's step for fmMsgIdProp. The clicks on btnFilterStr, btnMailAdd and
  // btnPlampRelayCorp open further dialogs, so the caller must have registered a step for each of
  // these as well.
  EXPECT_EQ(d->windowTitle(), U("プロパティ"));
  EXPECT_TRUE(d->cmbMsgKind->isVisible());
  EXPECT_FALSE(d->edtMsgKind->isVisible());
  EXPECT_TRUE(d->chkNotify->isChecked());
  d->edtMsgId->setText("3001-E");
  d->edtComment->setText(U("監視 \"重要\""));
  d->edtSimpleMsg->setText(U("ﾊﾞｯｸｱｯﾌﾟ失敗"));
  d->btnFilterStr->click();
  // Mail page (shown first).
  ASSERT_TRUE(d->chkSendMail->isEnabled());
  // click() is used where a person would click: unlike setChecked(), it also emits clicked, so
  // handlers tied to either signal run.
  d->chkSendMail->click();
  EXPECT_TRUE(d->btnMailAdd->isEnabled());
  d->btnMailAdd->click();
  EXPECT_EQ(d->lvMailList->topLevelItemCount(), 1);
  // Patrol lamp.
  d->PageNotify->setCurrentWidget(d->tabPLamp);
  d->chkPLamp->click();
  // The settings a new lamp starts with: all relays, switched on, 60 seconds.
  EXPECT_TRUE(d->chkRelayAll->isChecked());
  EXPECT_TRUE(d->optOn->isChecked());
  EXPECT_EQ(d->edtDelSec->text(), "60");
  // Unticks the box for all relays so that single ones can be chosen. Relay numbers start at 1 and
  // the array at 0, so relays 1, 3 and 16 are elements 0, 2 and 15.
  d->chkRelayAll->click();
  for (int n : {1, 3, 16}) d->chkRelay[n - 1]->click();
  d->btnPlampRelayCorp->click();
  // Syslog.
  d->PageNotify->setCurrentWidget(d->tabSyslog);
  // A page with bad input refuses to be left, so arriving here also shows that the lamp page was
  // accepted.
  ASSERT_EQ(d->PageNotify->currentWidget(), d->tabSyslog);
  d->chkSyslog->click();
  // The box is hidden in some syslog modes, where it is already ticked; a click without the test
  // would untick it.
  if (d->chkSendTo->isVisible() && !d->chkSendTo->isChecked()) d->chkSendTo->click();
  d->edtSendTo->setText("127.0.0.1");
  d->edtPort->setText("10514");
  d->cmbSeverity->setCurrentIndex(5);
  d->cmbFacility->setCurrentIndex(17);
  d->optProcMsgId->click();
  // File output: stored even while its tab is hidden.
  d->chkFile->click();
  d->chkAddStr->click();
  // Other.
  d->PageNotify->setCurrentWidget(d->tabOther);
  d->chkCmd->click();
  d->edtCmdName->setText("/usr/bin/logger");
  d->edtCmdParm->setText("-t korv ~AlterMessage~");
  // The two fields become a row of the list; leaving the page with the command box ticked and no
  // row is refused.
  d->btnAddCmd->click();
  EXPECT_EQ(Rows(d->lvCmdList), QStringList{"/usr/bin/logger|-t korv ~AlterMessage~"});
  d->btnOK->click();
}

TEST_F(InstalledRuleProp, ARuleAddedOnEveryPageIsWrittenAsTheFixtureAndEditsKeepIt) {
  auto fm = Window();
  fm->show();
  ASSERT_TRUE(fm->OnRuleTab());
  ASSERT_TRUE(fm->btnAdd->isEnabled());
  const auto before = Files();
  {
    DialogDriver driver;
    // The steps stand in the order in which the dialogs appear. The three after this one open
    // while FillLikeFixture is still running.
    driver.Expect("fmMsgIdProp", [](QWidget* w) {
      FillLikeFixture(static_cast<TfmMsgIdProp*>(w));
      Close(w);
    });
    driver.Expect("fmFilterStr", [](QWidget* w) {
      auto* f = static_cast<TfmFilterStr*>(w);
      f->chkUseFilter->click();
      f->edtFilterStr->setText(U("失敗 しました"));
      // The index of the filter type is what the rule file stores after the text: 0 for this
      // string and 1 for the next.
      f->cmbFilterType->setCurrentIndex(0);
      f->btnAdd->click();
      f->edtFilterStr->setText("a,b");
      f->cmbFilterType->setCurrentIndex(1);
      f->btnAdd->click();
      f->btnOK->click();
      Close(w);
    });
    driver.Expect("fmMailProp", [](QWidget* w) {
      auto* m = static_cast<TfmMsgIdMailProp*>(w);
      // Plus signs join several addresses, and likewise several files, inside one mail entry; the
      // list shows them as a single row.
      m->edtMailAddr->setText("ops@example.org+dba@example.org");
      m->edtMailFile->setText("mail1.txt+mail2.txt");
      m->btnOK->click();
      Close(w);
    });
    driver.Expect("fmRelayCorpDlg", [](QWidget* w) {
      w->findChild<QRadioButton*>("optPatlite")->click();
      w->findChild<QPushButton*>("btnOK")->click();
      Close(w);
    });
    // The mail files are named as the fixture names them, relative: each
    // missing one is accepted when asked.
    BoxAnswerer boxes({"btnYes", "btnYes"});
    fm->btnAdd->click();
    ASSERT_TRUE(driver.Done());
    // One question for each of mail1.txt and mail2.txt.
    ASSERT_EQ(boxes.seen.size(), 2u);
    for (const auto& b : boxes.seen) EXPECT_TRUE(b.text.contains(U("ﾌｧｲﾙは存在しません"))) << b.text.toStdString();
  }
  std::string expected = korv::codec::TextFromCp932(Fixture("saved_korcalme.dat"));
  // The fixture holds filter types 2 and 5, and the steps above chose 0 and 1. Those two lines are
  // changed in the expected text, and everything else must match the fixture.
  expected = Replaced(expected, "MsgIdFilterEntry0=\"失敗 しました\",2", "MsgIdFilterEntry0=\"失敗 しました\",0");
  expected = Replaced(expected, "MsgIdFilterEntry1=\"a,b\",5", "MsgIdFilterEntry1=\"a,b\",1");
  // Compared first as decoded text, which is readable when it fails, then as raw CP932 bytes,
  // which leaves no room for a difference that decoding would hide.
  EXPECT_EQ(korv::codec::TextFromCp932(ReadFileBytes(Calme())), expected);
  EXPECT_EQ(ReadFileBytes(Calme()), korv::codec::TextToCp932(expected));
  ASSERT_EQ(Rows(fm->lvMsgId), QStringList{U("3001-E|監視 \"重要\"|ﾊﾞｯｸｱｯﾌﾟ失敗")});
  // File output asks for the output folder (no FolderName: ExeCmd itself).
  EXPECT_TRUE(fs::is_directory(inst_->Install() / "service" / "ExeCmd"));
  const auto after = Files();
  // Every file from before must still be there with the same bytes, apart from korcalme.dat. New
  // files are allowed, since the rule may add some.
  for (const auto& [name, bytes] : before)
    if (name != "lib/MsgMon/korcalme.dat") EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;

  // Properties and OK with nothing changed: every page loads and stores
  // back to the same bytes.
  const std::string saved = ReadFileBytes(Calme());
  // Opens the rule through the properties command, runs one step and treats any message box as a
  // failure. The step has to end with OK, otherwise Close reports the dialog as still open.
  auto edit = [&](const std::function<void(TfmMsgIdProp*)>& step) {
    Select(fm->lvMsgId, {"3001-E"});
    ASSERT_TRUE(fm->btnProp->isEnabled());
    DialogDriver driver;
    driver.Expect("fmMsgIdProp", [step](QWidget* w) {
      step(static_cast<TfmMsgIdProp*>(w));
      Close(w);
    });
    BoxAnswerer boxes;
    fm->btnProp->click();
    ASSERT_TRUE(driver.Done());
    for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  };
  edit([](TfmMsgIdProp* d) {
    EXPECT_FALSE(d->cmbMsgKind->isVisible());
    EXPECT_TRUE(d->edtMsgKind->isVisible());
    EXPECT_EQ(d->edtMsgKind->text(), U("個別指定"));
    EXPECT_TRUE(d->edtMsgId->isReadOnly());
    EXPECT_EQ(Rows(d->lvMailList), QStringList{"ops@example.org+dba@example.org|mail1.txt+mail2.txt"});
    // Each page is opened in turn, so the checks on leaving run for the pages passed, and the walk
    // ends on the page shown first.
    for (QWidget* page : {d->tabPLamp, d->tabSyslog, d->tabOther, d->tabMailVoice})
      d->PageNotify->setCurrentWidget(page);
    d->btnOK->click();
  });
  EXPECT_EQ(ReadFileBytes(Calme()), saved);
  // An edit reaches the file and the row in place.
  edit([](TfmMsgIdProp* d) {
    d->edtSimpleMsg->setText(U("新しい簡略"));
    d->btnOK->click();
  });
  EXPECT_EQ(IniValue(Calme(), "3001-E", "SimpleMsg"), "新しい簡略");
  EXPECT_EQ(IniValue(Calme(), "3001-E", "ListIndex"), "0");
  EXPECT_EQ(Rows(fm->lvMsgId), QStringList{U("3001-E|監視 \"重要\"|新しい簡略")});
}

// Adds two rules in a row, the first to korcalme.dat and the second to kormsgid.dat, to show that
// both files share one order.
TEST_F(InstalledRuleProp, ANewRuleComesFirstAndRangesDrawTheirSection) {
  auto fm = Window();
  auto add = [&](const std::function<void(TfmMsgIdProp*)>& step) {
    DialogDriver driver;
    driver.Expect("fmMsgIdProp", [step](QWidget* w) {
      step(static_cast<TfmMsgIdProp*>(w));
      Close(w);
    });
    BoxAnswerer boxes;
    fm->btnAdd->click();
    ASSERT_TRUE(driver.Done());
    for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  };
  add([](TfmMsgIdProp* d) {
    // The blanks are dropped: the section read below is named 100-E.
    d->edtMsgId->setText(" 100-E ");
    d->btnOK->click();
  });
  add([](TfmMsgIdProp* d) {
    d->cmbMsgKind->setCurrentIndex(2);
    // Qt emits activated only when a user picks an entry, not for setCurrentIndex(), so the test
    // emits it to run the dialog's reaction to the new kind.
    d->cmbMsgKind->activated(2);
    EXPECT_FALSE(d->edtMsgId->isVisible());
    EXPECT_TRUE(d->pnlIdRange->isVisible());
    EXPECT_TRUE(d->btnExclude->isEnabled());
    // 5 to 6 is the smallest kind of range accepted; 5 to 5 is refused.
    d->edtFrom->setText("5");
    d->edtTo->setText("6");
    d->btnOK->click();
  });
  // 100-E was first when it was added and moved to 1 when the range was put at 0, although the
  // range is stored in the other file.
  EXPECT_EQ(IniValue(Calme(), "100-E", "ListIndex"), "1");
  TKorvMemIniFile ids((folder_ / "kormsgid.dat").string());
  std::vector<std::string> sections;
  ids.ReadSections(sections);
  ASSERT_EQ(sections.size(), 1u);
  // The section name starts with both ends of the range, here 5-6-, followed by a generated part.
  EXPECT_EQ(sections[0].rfind("5-6-", 0), 0u) << sections[0];
  EXPECT_EQ(ids.ReadString(sections[0], "ListIndex", ""), "0");
  EXPECT_EQ(fm->lvMsgId->topLevelItem(0)->text(0), U("5から6まで"));
}

// Refused input on a window over the fixture rules: message, focus, and
// nothing written.
class RulePropChecks : public MsgMonWinTest {};

// Each case gets a new dialog from the add command, so nothing typed in one case can influence the
// next.
TEST_F(RulePropChecks, RefusedInputShowsItsMessageAndWritesNothing) {
  WriteFixtures();
  auto fm = Window({"2"});
  struct Case {
    const char* name;
    std::function<void(TfmMsgIdProp*)> fill;
    const char* message;
    const char* focus;
  };
  // Each case is valid up to the check it is meant for. The mail and voice cases, for instance,
  // first enter the unused ID 777-E, because otherwise the missing ID would be reported before the
  // missing entry.
  const Case cases[] = {
      {"no ID", [](TfmMsgIdProp*) {}, "メッセージIDの指定がありません", "edtMsgId"},
      {"bad ID", [](TfmMsgIdProp* d) { d->edtMsgId->setText("a]b"); }, "メッセージIDが不正です", "edtMsgId"},
      {"ID taken", [](TfmMsgIdProp* d) { d->edtMsgId->setText("1001-E"); }, "1001-E は既に登録されています",
       "edtMsgId"},
      // The library looks messages up by their whole ID: a number alone
      // names none of them.
      {"ID without its class letter", [](TfmMsgIdProp* d) { d->edtMsgId->setText("1402"); },
       "メッセージID \"1402\" にクラス文字がありません。\n番号、ハイフン、クラス文字で指定してください（例: 1402-I）",
       "edtMsgId"},
      {"ID ending in its hyphen", [](TfmMsgIdProp* d) { d->edtMsgId->setText("1402-"); },
       "メッセージID \"1402-\" にクラス文字がありません。\n番号、ハイフン、クラス文字で指定してください（例: 1402-I）",
       "edtMsgId"},
      {"range 5 to 5",
       [](TfmMsgIdProp* d) {
         d->cmbMsgKind->setCurrentIndex(2);
         d->cmbMsgKind->activated(2);
         // The end must be greater than the start: one number alone is not a range.
         d->edtFrom->setText("5");
         d->edtTo->setText("5");
       },
       "ﾒｯｾｰｼﾞ番号の範囲が不正です", "edtFrom"},
      {"range with a blank",
       [](TfmMsgIdProp* d) {
         d->cmbMsgKind->setCurrentIndex(2);
         d->cmbMsgKind->activated(2);
         // The leading blank makes the number malformed; it is not trimmed as it is for a message
         // ID.
         d->edtFrom->setText(" 12");
         d->edtTo->setText("20");
       },
       "ﾒｯｾｰｼﾞ番号の指定が不正です", "edtFrom"},
      {"range beyond 32 bits",
       [](TfmMsgIdProp* d) {
         d->cmbMsgKind->setCurrentIndex(2);
         d->cmbMsgKind->activated(2);
         d->edtFrom->setText("1");
         // 4294967296 is 2 to the 32nd, the first value that no longer fits in 32 bits. The start
         // is valid, so the focus goes to the end field.
         d->edtTo->setText("4294967296");
       },
       "ﾒｯｾｰｼﾞ番号の指定が不正です", "edtTo"},
      {"all messages without a kind",
       [](TfmMsgIdProp* d) {
         d->cmbMsgKind->setCurrentIndex(1);
         d->cmbMsgKind->activated(1);
         // A click toggles, so only boxes that are ticked are clicked; afterwards none of the
         // three is.
         for (QCheckBox* c : {d->chkMsgKind_Error, d->chkMsgKind_Warning, d->chkMsgKind_Info})
           if (c->isChecked()) c->click();
       },
       // The group hands the focus to its first box.
       "通知ﾒｯｾｰｼﾞ種別を指定してください", "chkMsgKind_Error"},
      {"mail without destination",
       [](TfmMsgIdProp* d) {
         d->edtMsgId->setText("777-E");
         d->chkSendMail->click();
       },
       "メール通知先を指定して下さい", "btnMailAdd"},
      {"voice without entry",
       [](TfmMsgIdProp* d) {
         d->edtMsgId->setText("777-E");
         d->chkVoice->click();
       },
       "音声通知情報を指定してください", "btnVoiceAdd"},
  };
  const std::string calme = Bytes(Calme()), ids = Bytes(MsgId());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogDriver driver;
    driver.Expect("fmMsgIdProp", [&c](QWidget* w) {
      auto* d = static_cast<TfmMsgIdProp*>(w);
      c.fill(d);
      BoxAnswerer boxes;
      d->btnOK->click();
      // Keeps processing events until the box has been recorded, so a box that appears after the
      // click has returned is also counted.
      QTRY_COMPARE(boxes.seen.size(), size_t{1});
      EXPECT_EQ(boxes.seen[0].text, U(c.message));
      // Asks the dialog for its own focus child and not the application, so the result does not
      // depend on which window is active.
      QWidget* focus = d->focusWidget();
      EXPECT_TRUE(focus && focus->objectName() == c.focus) << (focus ? focus->objectName().toStdString() : "none");
      EXPECT_TRUE(d->isVisible());
      // Closes the dialog so that the add command can finish and the next case can open a new one.
      d->btnCancel->click();
    });
    fm->btnAdd->click();
    ASSERT_TRUE(driver.Done());
  }
  EXPECT_EQ(Bytes(Calme()), calme);
  EXPECT_EQ(Bytes(MsgId()), ids);
}

// The dialog is built directly here, without the window's add command, so that one dialog can be
// kept and its pages changed freely.
TEST_F(RulePropChecks, PagesRefuseToBeLeftWithBadInput) {
  WriteFixtures();
  TKorvMsgIdList list(Calme().string(), MsgId().string());
  list.Load();
  TKorvMsgId rule(folder_.string());
  rule.SectionName = "555-E";
  TfmMsgIdProp d(nullptr, true, &rule, &list);
  d.show();
  QApplication::processEvents();
  struct Case {
    const char* name;
    QWidget* page;
    std::function<void()> fill;
    const char* message;  // null: the page may be left
  };
  // The cases run in order on this one dialog and depend on it: each fill starts from the state
  // the last case left, and corrects the input that was refused there before adding its own.
  const Case cases[] = {
      {"lamp at a converter without address", d.tabPLamp,
       [&] {
         if (!d.chkPLamp->isChecked()) d.chkPLamp->click();
         d.optConv->click();
         d.edtPlace->clear();
       },
       "場所を指定して下さい"},
      {"lamp without relays", d.tabPLamp,
       [&] {
         // Returning to the local lamp ends the demand for a place, so the missing relays are the
         // next thing found.
         d.optLocal->click();
         if (d.chkRelayAll->isChecked()) d.chkRelayAll->click();
       },
       "リレー番号を指定して下さい"},
      {"lamp on with 0 seconds, auto-off unticked", d.tabPLamp,
       [&] {
         // Chooses relay 2, which satisfies the relay check of the previous case and lets the
         // check of the seconds be reached.
         d.chkRelay[1]->click();
         d.optOn->click();
         if (d.chkAutoDel->isChecked()) d.chkAutoDel->click();
         // 0 is outside the allowed 1 to 300. The time is tested for a lamp that is switched on
         // even though automatic switching off is unticked.
         d.edtDelSec->setText("0");
       },
       "自動消灯時間は1 - 300秒で指定してください"},
      {"lamp off: seconds not tested", d.tabPLamp, [&] { d.optOff->click(); }, nullptr},
      {"a named destination is required", d.tabSyslog,
       [&] {
         // The checkbox is clicked only when unticked, since the state is carried over from
         // earlier cases and a click would toggle it.
         if (!d.chkSyslog->isChecked()) d.chkSyslog->click();
         // Modes 0 and 1 tick and hide the box: the rule always names one.
         EXPECT_EQ(d.chkSendTo->isHidden(), d.SyslogMode() == 0 || d.SyslogMode() == 1);
         if (!d.chkSendTo->isChecked()) d.chkSendTo->click();
         d.edtSendTo->clear();
       },
       "送信先の指定がありません"},
      {"port with a blank", d.tabSyslog,
       [&] {
         d.edtSendTo->setText("127.0.0.1");
         d.edtPort->setText(" 514");
       },
       "ﾎﾟｰﾄ番号の指定が不正です"},
      {"direct process name empty", d.tabSyslog,
       [&] {
         // A port with a leading zero passes: the refusal that follows concerns the empty process
         // name, not the port.
         d.edtPort->setText("0514");
         d.optProcDirect->click();
         d.edtProc->clear();
       },
       "ﾌﾟﾛｾｽ名の指定がありません"},
      {"syslog complete", d.tabSyslog, [&] { d.edtProc->setText("korv"); }, nullptr},
      {"commands ticked, none listed", d.tabOther,
       [&] {
         // Ticking alone is not enough; the list of commands must have a row.
         if (!d.chkCmd->isChecked()) d.chkCmd->click();
       },
       "コマンドを指定して下さい"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.PageNotify->setCurrentWidget(c.page);
    // Makes sure the case really starts on its own page, so that a wrong message cannot come from
    // another page's check.
    ASSERT_EQ(d.PageNotify->currentWidget(), c.page);
    c.fill();
    BoxAnswerer boxes;
    // Tries to leave for a page that is not under test. On refusal the tab widget has to end up on
    // the page it came from, and events are processed before the result is read.
    d.PageNotify->setCurrentWidget(d.tabMailVoice);
    QApplication::processEvents();
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.message));
      EXPECT_EQ(d.PageNotify->currentWidget(), c.page);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(d.PageNotify->currentWidget(), d.tabMailVoice);
    }
  }
}

// Two rules of the dialog that depend on the kind of message chosen: which ways of notifying are
// offered, and whether one of the product's own commands may be run.
TEST_F(RulePropChecks, ProductCommandsAndMediaFollowTheKind) {
  WriteFixtures();
  TKorvMsgIdList list(Calme().string(), MsgId().string());
  list.Load();
  TKorvMsgId rule(folder_.string());
  TfmMsgIdProp d(nullptr, true, &rule, &list);
  d.show();
  QApplication::processEvents();
  const std::string inst = TKorvRegDat::GetInstallDir();
  // With the default media use, all messages with error and information.
  d.cmbMsgKind->setCurrentIndex(1);
  d.cmbMsgKind->activated(1);
  for (QCheckBox* c : {d.chkMsgKind_Error, d.chkMsgKind_Info})
    if (!c->isChecked()) c->click();
  if (!list.MediaUsable(MsgIdMedium::Mail, MsgIdClass::Information)) {
    EXPECT_FALSE(d.chkSendMail->isEnabled());
    EXPECT_FALSE(d.chkCmd->isEnabled());
  }
  d.chkMsgKind_Info->click();
  // With information unticked, errors and warnings remain. A medium is enabled only if the
  // settings allow it for both, so the expected value is taken from the list's settings and not
  // fixed here.
  EXPECT_EQ(d.chkCmd->isEnabled(), list.MediaUsable(MsgIdMedium::Cmd, MsgIdClass::Error) &&
                                        list.MediaUsable(MsgIdMedium::Cmd, MsgIdClass::Warning));
  EXPECT_EQ(d.chkMsgSend->isEnabled(), list.MediaUsable(MsgIdMedium::Messenger, MsgIdClass::Error) &&
                                           list.MediaUsable(MsgIdMedium::Messenger, MsgIdClass::Warning));
  // Product commands refused for a rule of all messages.
  d.PageNotify->setCurrentWidget(d.tabOther);
  if (!d.chkCmd->isChecked()) d.chkCmd->click();
  struct Case {
    std::string command;
    bool refused;
  };
  // Below the installation's program folder, a name ending in .EXE in capitals and one without an
  // extension are refused, while a .bat is accepted, as is a command from elsewhere. So two rows
  // are in the list afterwards.
  const Case cases[] = {{inst + "/program/tool.EXE", true}, {inst + "/program/korvcmd", true},
                        {inst + "/program/run.bat", false}, {"/usr/bin/logger", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    d.edtCmdName->setText(QString::fromStdString(c.command));
    BoxAnswerer boxes;
    d.btnAddCmd->click();
    QApplication::processEvents();
    EXPECT_EQ(boxes.seen.size(), c.refused ? 1u : 0u);
    if (c.refused && !boxes.seen.empty()) EXPECT_EQ(boxes.seen[0].text, U("Korvaneのコマンドは指定できません"));
  }
  EXPECT_EQ(d.lvCmdList->topLevelItemCount(), 2);
  // Back to a single ID, add a product command, then a range is refused.
  d.cmbMsgKind->setCurrentIndex(0);
  d.cmbMsgKind->activated(0);
  // The same command that was refused for all messages is accepted for a single ID, and now stands
  // in the way of a change to a wider kind.
  d.edtCmdName->setText(QString::fromStdString(inst + "/program/korvcmd"));
  d.btnAddCmd->click();
  BoxAnswerer boxes;
  d.cmbMsgKind->setCurrentIndex(2);
  d.cmbMsgKind->activated(2);
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("Korvaneのコマンド指定時は\n\"全てのﾒｯｾｰｼﾞ\",\"範囲指定\"は選択できません"));
  // The refused choice is taken back: the box shows the single ID again, and the command list and
  // the kind still fit each other.
  EXPECT_EQ(d.cmbMsgKind->currentIndex(), 0);
}

// The mail and voice dialogs are opened on entries of their own here, so a refusal can be seen in
// the entry as well as in the message.
TEST_F(RulePropChecks, MailEntriesRefuseMonitoredAddressesAndTooManyParts) {
  fs::create_directories(Install() / "lib" / "mailchk");
  // This address counts as monitored. It must be in place before MonitoredAddresses() is asked for
  // it, and its capitals are there to test the comparison.
  WriteFileBytes(Install() / "lib" / "mailchk" / "MAL0001.dat", "[Own]\r\nMailAddress_GUI=Watch@Example.org\r\n");
  WriteFixtures();
  TKorvMsgIdList list(Calme().string(), MsgId().string());
  list.Load();
  TKorvMsgId rule(folder_.string());
  TfmMsgIdProp d(nullptr, true, &rule, &list);
  d.show();
  QApplication::processEvents();
  // The address comes back as written, capitals included; ignoring case is left to the comparison
  // in the mail dialog.
  EXPECT_EQ(d.MonitoredAddresses(), QStringList{"Watch@Example.org"});
  struct Case {
    const char* address;
    const char* message;  // null: accepted
  };
  // Three addresses joined by plus signs pass and four do not. An empty part between two plus
  // signs is refused, a single plus at the end is not. The monitored address is recognised in
  // other capitals, with blanks around it, and as the second of two parts.
  const Case cases[] = {
      {"a@x+b@x+c@x", nullptr},
      {"a@x+b@x+c@x+d@x", "メール宛先が不正です"},
      {"a@x++b@x", "メール宛先が不正です"},
      {"a@x+", nullptr},
      {" watch@example.ORG ", "メール監視で監視しているアドレスは指定できません"},
      {"a@x+watch@example.org", "メール監視で監視しているアドレスは指定できません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A new entry for each case, so an empty address after a refusal means that this OK stored
    // nothing.
    TKorvNotifyMail entry;
    TfmMsgIdMailProp m(&d, d.MonitoredAddresses(), &entry);
    m.show();
    QApplication::processEvents();
    m.edtMailAddr->setText(c.address);
    BoxAnswerer boxes;
    m.btnOK->click();
    QApplication::processEvents();
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.message));
      EXPECT_TRUE(entry.Address.empty());
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      // Stored as typed: for "a@x+" the plus at the end is kept.
      EXPECT_EQ(entry.Address, c.address);
    }
  }
  TKorvNotifyVoice voice;
  TfmVoiceProp v(&d, &voice);
  v.show();
  QApplication::processEvents();
  {
    BoxAnswerer boxes;
    // Blanks alone count as no file. The dialog is still usable afterwards, and the next OK on it
    // succeeds.
    v.edtMsg->setText("  ");
    v.btnOK->click();
    QApplication::processEvents();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("読み上げファイルを指定してください"));
  }
  // Set to a different value first, so that the 2 found afterwards must have been stored by the
  // dialog's OK.
  voice.Kind = 0;
  v.edtMsg->setText("/usr/share/sounds/alert.wav");
  v.btnOK->click();
  EXPECT_EQ(voice.Kind, 2);
  EXPECT_EQ(voice.File, "/usr/share/sounds/alert.wav");
}

// Opens a prepared rule and presses OK at once. The paths it was given are expanded in what is
// saved, and a page that was never shown does not hold up the OK.
TEST_F(RulePropChecks, OkStoresExpandedPathsAndLeavesUnshownPagesUnchecked) {
  WriteFixtures();
  TKorvMsgIdList list(Calme().string(), MsgId().string());
  list.Load();
  TKorvMsgId rule(folder_.string());
  // This rule was not loaded from the list, so the two files it belongs to are named by hand.
  rule.CalmeFile = Calme().string();
  rule.MsgIdFile = MsgId().string();
  rule.SectionName = "880-E";
  rule.UseMail = true;
  auto m = std::make_unique<TKorvNotifyMail>();
  m->Address = "ops@example.org";
  // The placeholder stands for the installation folder. The dialog already shows the expanded
  // path, and the expanded path is also what goes into the rule file.
  m->MessageFile = "~KorvInstPath~/mail/a.txt";
  rule.MailEntries.Add(std::move(m));
  rule.UseVoice = true;
  auto v = std::make_unique<TKorvNotifyVoice>();
  v->File = "~KorvInstPath~/wav/b.wav";
  rule.VoiceEntries.Add(std::move(v));
  rule.UseCommand = true;
  auto c = std::make_unique<TKorvMsgMonExCmd>();
  c->Command = "~KorvInstPath~/program/korvcmd";
  // This placeholder must survive: unlike the installation path it is still found unexpanded in
  // the saved command.
  c->Parameters = "~KorvaneMessageID~";
  rule.ExeCommands.Add(std::move(c));
  // A lamp without relays: its page is never shown, so never checked.
  rule.UsePLamp = true;
  rule.PLamp.Relays = "";
  // Begins as 2 and is expected as 0 in the file, so the OK has to write this value anew and not
  // pass it through.
  rule.FileOutput.FileSpecifyType = 2;
  TfmMsgIdProp d(nullptr, false, &rule, &list);
  d.show();
  QApplication::processEvents();
  const std::string inst = TKorvRegDat::GetInstallDir();
  EXPECT_EQ(Rows(d.lvMailList), QStringList{QString::fromStdString("ops@example.org|" + inst + "/mail/a.txt")});
  // Has no answers prepared, because no box is expected; any that appears is reported with its
  // text.
  BoxAnswerer boxes;
  d.btnOK->click();
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(IniValue(Calme(), "880-E", "MailEntry0"), "ops@example.org," + inst + "/mail/a.txt");
  // The 2 in front is the kind the voice dialog also stores for a sound file.
  EXPECT_EQ(IniValue(Calme(), "880-E", "VoiceEntry0"), "2," + inst + "/wav/b.wav");
  EXPECT_EQ(IniValue(Calme(), "880-E", "ExeCommand0"), inst + "/program/korvcmd,~KorvaneMessageID~");
  // The lamp stays switched on in the saved rule, although leaving its page in this state would
  // have been refused.
  EXPECT_EQ(IniValue(Calme(), "880-E", "UsePLamp"), "1");
  EXPECT_EQ(IniValue(Calme(), "880-E", "FileSpecifyType"), "0");
}

}  // namespace
