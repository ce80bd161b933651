// The input checks of the editor's pages and dialogs as tables: the warning
// shown, the control that gets the focus, and nothing written.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include "korv/msggrped/Eventprop.h"
#include "korv/sync.h"
#include "korv/msggrped/Filterlist.h"
#include "korv/msggrped/Msgfile.h"
#include "msggrped_test_support.h"

using namespace msggrpedtest;
using mondlgtest::FocusName;

namespace {

// Drives the real widgets of the group editor and its dialogs: the tests fill fields, click a
// button, then read back the message boxes, the focus and either the data objects or MsgMon.dat.
// Table rows are applied to a fresh form, so one bad input cannot hide or cause the next. A
// BoxAnswerer has to exist before the action that opens a box, because the box opens and is
// answered during that action. The later tests follow longer sequences, such as list order,
// cancelling, failed loads and replacing a group on disk.
struct PageCase {
  const char* what;
  // A pointer to member, so the table can name a page before an editor exists; the loop resolves
  // it against each new form.
  QWidget* TfmGrpMain::*page;
  // Runs once the page is the current one and just before OK is clicked.
  std::function<void(TfmGrpMain&)> fill;
  const char* warning;  // empty: OK saves
  // Compared with the name of the focused control; left empty and not read in the rows that save.
  const char* focus;
};

// A row with a warning expects exactly one box, the focus on the faulty field, an open editor, no
// data file and no notification. A row without one expects no box, an accepted dialog, a data file
// and one notification.
TEST_F(MsgGrpEdTest, PageChecksOnOk) {
  const PageCase cases[] = {
      {"reserved name", &TfmGrpMain::tabCommon, [](TfmGrpMain& f) { f.edtName->setText("a b"); },
       "監視グループの名称が不正です。", "edtName"},
      {"trailing blank", &TfmGrpMain::tabCommon, [](TfmGrpMain& f) { f.edtName->setText("ab "); },
       "監視グループの名称が不正です。", "edtName"},
      {"interval 0", &TfmGrpMain::tabCommon, [](TfmGrpMain& f) { f.edtMonInterval->setText("0"); },
       "監視間隔の指定が不正です", "edtMonInterval"},
      {"interval text", &TfmGrpMain::tabCommon, [](TfmGrpMain& f) { f.edtMonInterval->setText("1x"); },
       "監視間隔の指定が不正です", "edtMonInterval"},
      {"empty name", &TfmGrpMain::tabCommon, [](TfmGrpMain& f) { f.edtName->setText(""); }, "名称を指定して下さい",
       "edtName"},
      {"tel number", &TfmGrpMain::tabTelBell, [](TfmGrpMain& f) { f.chkTel->click(); }, "電話番号を指定して下さい",
       "edtTelNo"},
      {"tel files", &TfmGrpMain::tabTelBell,
       [](TfmGrpMain& f) {
         f.chkTel->click();
         f.edtTelNo->setText("1");
         // Plus signs separate the files, so this is four names, one above the limit of three.
         f.edtTelMsg->setText("a+b+c+d");
       },
       "指定できるファイルは 3つまでです", "edtTelMsg"},
      {"sms number", &TfmGrpMain::tabTelBell, [](TfmGrpMain& f) { f.chkBell->click(); }, "SMS番号を指定して下さい",
       "edtBellNo"},
      {"sms code", &TfmGrpMain::tabTelBell,
       [](TfmGrpMain& f) {
         f.chkBell->click();
         f.edtBellNo->setText("1");
         f.optBellCode->click();
         // The letter is what fails here; the next row passes in the same mode with digits, an
         // asterisk and a hash sign.
         f.edtBellMsg->setText("12a");
       },
       "SMSメッセージが不正です", "edtBellMsg"},
      {"sms code ok", &TfmGrpMain::tabTelBell,
       [](TfmGrpMain& f) {
         f.chkBell->click();
         f.edtBellNo->setText("1");
         f.optBellCode->click();
         f.edtBellMsg->setText("12*#");
       },
       "", ""},
      {"mail empty", &TfmGrpMain::tabMailAgent, [](TfmGrpMain& f) { f.chkMail->click(); },
       "メール宛先を指定して下さい", "edtMailAddr"},
      {"mail four", &TfmGrpMain::tabMailAgent,
       [](TfmGrpMain& f) {
         f.chkMail->click();
         // Four addresses joined by plus signs are refused as a whole.
         f.edtMailAddr->setText("a@x+b@x+c@x+d@x");
       },
       "メール宛先が不正です", "edtMailAddr"},
      {"mail empty part", &TfmGrpMain::tabMailAgent,
       [](TfmGrpMain& f) {
         f.chkMail->click();
         // The two plus signs in a row leave an empty part between two filled ones.
         f.edtMailAddr->setText("a@x++b@x");
       },
       "メール宛先が不正です", "edtMailAddr"},
      {"agent nothing", &TfmGrpMain::tabMailAgent, [](TfmGrpMain& f) { f.chkAgent->click(); },
       "ネットワークアドレスまたは回線番号を指定して下さい", "edtNetAddr"},
      {"agent line only, trailing +", &TfmGrpMain::tabMailAgent,
       [](TfmGrpMain& f) {
         f.chkAgent->click();
         // A plus sign at the end is accepted, and a line number alone is enough without a network
         // address. The next row shows that a plus sign in front is refused.
         f.edtLineNo->setText("0311112222+");
       },
       "", ""},
      {"agent leading +", &TfmGrpMain::tabMailAgent,
       [](TfmGrpMain& f) {
         f.chkAgent->click();
         f.edtLineNo->setText("+0311112222");
       },
       "ｴｰｼﾞｪﾝﾄの回線番号が不正です", "edtLineNo"},
      {"agent address blank part", &TfmGrpMain::tabMailAgent,
       [](TfmGrpMain& f) {
         f.chkAgent->click();
         // The middle of the three parts is a single blank, which counts as missing.
         f.edtNetAddr->setText("a+ +b");
       },
       "ｴｰｼﾞｪﾝﾄのﾈｯﾄﾜｰｸｱﾄﾞﾚｽが不正です", "edtNetAddr"},
      {"net 0000", &TfmGrpMain::tabNet,
       [](TfmGrpMain& f) {
         f.chkNet->click();
         // One below the lowest ID allowed, 0001.
         f.edtNetId->setText("0000");
       },
       "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetId"},
      {"net 9999", &TfmGrpMain::tabNet,
       [](TfmGrpMain& f) {
         f.chkNet->click();
         // One above the highest ID allowed, 9998.
         f.edtNetId->setText("9999");
       },
       "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetId"},
      {"net three digits", &TfmGrpMain::tabNet,
       [](TfmGrpMain& f) {
         f.chkNet->click();
         // As a number 123 lies within 1 to 9998, so this row shows that the four digits
         // themselves are required.
         f.edtNetId->setText("123");
       },
       "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetId"},
      {"net letter", &TfmGrpMain::tabNet,
       [](TfmGrpMain& f) {
         f.chkNet->click();
         f.edtNetId->setText("12a4");
       },
       "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetId"},
      {"net 9998 notify id", &TfmGrpMain::tabNet,
       [](TfmGrpMain& f) {
         f.chkNet->click();
         // The highest valid ID passes, so the check goes on to the notify ID, and that is what
         // fails.
         f.edtNetId->setText("9998");
         f.edtNotifyId->setText("12");
       },
       "通知IDが不正です", "edtNotifyId"},
      {"lamp place", &TfmGrpMain::tabPLamp,
       [](TfmGrpMain& f) {
         f.chkPLamp->click();
         f.chkRemote->click();
       },
       "場所を指定して下さい", "edtPlace"},
      {"lamp relays", &TfmGrpMain::tabPLamp,
       [](TfmGrpMain& f) {
         f.chkPLamp->click();
         f.chkRelayAll->click();
       },
       "リレー番号を指定して下さい", "chkRelayAll"},
      {"lamp seconds", &TfmGrpMain::tabPLamp,
       [](TfmGrpMain& f) {
         f.chkPLamp->click();
         f.optOn->click();
         // Zero is just below the range of 1 to 300 seconds.
         f.edtDelSec->setText("0");
       },
       "自動消灯時間は1 - 300秒で指定してください", "udDelSec"},  // the field of the up-down
      {"lamp off: seconds not checked", &TfmGrpMain::tabPLamp,
       [](TfmGrpMain& f) {
         f.chkPLamp->click();
         f.optOff->click();
         // The same zero as in the row before, but with the lamp switched off the seconds play no
         // part and OK saves.
         f.edtDelSec->setText("0");
       },
       "", ""},
      {"fax", &TfmGrpMain::tabOther, [](TfmGrpMain& f) { f.chkFax->click(); }, "FAX番号を指定して下さい", "edtFaxNo"},
      {"commands", &TfmGrpMain::tabOther, [](TfmGrpMain& f) { f.chkCmd->click(); }, "コマンドを指定して下さい",
       "edtCmdName"},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // A row that saved leaves its file behind, and the checks for a missing file in later rows
    // would then fail.
    fs::remove(Dat(), ec);
    // The counter belongs to the fixture and is raised by the callback that Editor installs, so it
    // has to start at zero for each row.
    notified_ = 0;
    auto fm = Editor({"0"});
    // A valid name comes first, so that only the fault of the row can raise a warning; the rows
    // about the name overwrite it in fill.
    fm->edtName->setText("g");
    fm->PageMsgMon->setCurrentWidget((*fm).*(c.page));
    // Turning the page runs the check of the page being left and can be refused, and OK looks only
    // at the page shown. Without this assertion a row could test the wrong page.
    ASSERT_EQ(fm->PageMsgMon->currentWidget(), (*fm).*(c.page));
    c.fill(*fm);
    BoxAnswerer boxes;
    fm->btnOK->click();
    if (*c.warning == 0) {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
      EXPECT_EQ(fm->result(), QDialog::Accepted);
      EXPECT_TRUE(fs::exists(Dat()));
      EXPECT_EQ(notified_, 1);
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.warning));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(FocusName(fm.get()), c.focus);
    EXPECT_TRUE(fm->isVisible());
    EXPECT_FALSE(fs::exists(Dat()));
    EXPECT_EQ(notified_, 0);
  }
}

// A ticked telephone box without a number holds the user on that page; once a number is entered
// the page can be left. The number is then cleared while the page is hidden, which nothing checks
// again.
TEST_F(MsgGrpEdTest, LeavingAPageChecksItAndOkChecksOnlyTheShownPage) {
  auto fm = Editor({"0"});
  fm->edtName->setText("g");
  fm->PageMsgMon->setCurrentWidget(fm->tabTelBell);
  fm->chkTel->click();
  // Has to stand before the page change, since the refusal opens its box inside setCurrentWidget.
  // It collects over the rest of the test, so the count stays at 1 as long as no further box
  // appears.
  BoxAnswerer boxes;
  fm->PageMsgMon->setCurrentWidget(fm->tabNet);
  EXPECT_EQ(fm->PageMsgMon->currentWidget(), fm->tabTelBell);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("電話番号を指定して下さい"));
  fm->edtTelNo->setText("1");
  fm->PageMsgMon->setCurrentWidget(fm->tabNet);
  EXPECT_EQ(fm->PageMsgMon->currentWidget(), fm->tabNet);
  // OK checks only the page shown: a bad telephone page passes from the
  // general page.
  fm->edtTelNo->clear();
  // This leaves the net page, so only that page is checked; the emptied telephone number goes
  // unnoticed.
  fm->PageMsgMon->setCurrentWidget(fm->tabCommon);
  EXPECT_EQ(fm->PageMsgMon->currentWidget(), fm->tabCommon);
  EXPECT_EQ(boxes.seen.size(), 1u);
  fm->btnOK->click();
  EXPECT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(fm->result(), QDialog::Accepted);
}

// ---- the filter dialog

struct FilterCase {
  const char* what;
  QRadioButton* TfmFilterSet::*kind;
  // Index in cmbMethod. The rows with 0 are checked through edtValue, those with 3 through
  // edtLower and edtUpper.
  int method;
  const char *value, *lower, *upper;
  const char* warning;
  const char* focus;
};

// The dialog writes to the filter only after its checks have passed, so a refused OK has to leave
// the filter as it was constructed. The two range rows 200 to 100 and 100 to 100 show that the
// lower bound must be strictly below the upper one.
TEST_F(MsgGrpEdTest, FilterSetChecksAndStores) {
  const FilterCase cases[] = {
      {"description blank", &TfmFilterSet::optComment, 0, "   ", "", "", "値を指定してください", "edtValue"},
      {"id empty", &TfmFilterSet::optEventID, 0, "", "", "", "値を指定してください", "edtValue"},
      {"id too big", &TfmFilterSet::optEventID, 0, "70000", "", "", "0 から 65535 の値を指定してください", "edtValue"},
      {"range reversed", &TfmFilterSet::optEventID, 3, "", "200", "100", "範囲の指定が不正です", "edtLower"},
      {"range equal", &TfmFilterSet::optEventID, 3, "", "100", "100", "範囲の指定が不正です", "edtLower"},
      {"range lower text", &TfmFilterSet::optEventID, 3, "", "x", "5", "0 から 65535 の値を指定してください",
       "edtLower"},
      {"range upper big", &TfmFilterSet::optEventID, 3, "", "5", "70000", "0 から 65535 の値を指定してください",
       "edtUpper"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.what);
    TKorvMsgMonEventFilter f;
    TfmFilterSet dlg(&f, nullptr);
    dlg.show();
    ((dlg).*(c.kind))->click();
    dlg.cmbMethod->setCurrentIndex(c.method);
    // In Qt setCurrentIndex does not emit activated, which stands for a choice made by the user,
    // so the test emits it for the dialog to react to.
    emit dlg.cmbMethod->activated(c.method);
    dlg.edtValue->setText(c.value);
    dlg.edtLower->setText(c.lower);
    dlg.edtUpper->setText(c.upper);
    BoxAnswerer boxes;
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.warning));
    EXPECT_EQ(FocusName(&dlg), c.focus);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(f.Value, "");
    EXPECT_EQ(f.Kind, 0);
  }
  // At most 50: method 1 with upper 50.
  TKorvMsgMonEventFilter most;
  TfmFilterSet dlg(&most, nullptr);
  dlg.show();
  dlg.optEventID->click();
  dlg.cmbMethod->setCurrentIndex(1);
  emit dlg.cmbMethod->activated(1);
  EXPECT_EQ(dlg.lbUnit->text(), U("以下"));
  dlg.edtValue->setText("50");
  dlg.btnOK->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(most.Method, 1);
  // With this method the number typed into edtValue is stored as the upper bound.
  EXPECT_EQ(most.Upper, "50");
  // The quotes keep the commas of the number condition within one field of the comma text.
  EXPECT_EQ(most.ToCommaText(), "\"1,0,50\",1,1,0");
  // A description keeps its blanks.
  TKorvMsgMonEventFilter text;
  TfmFilterSet d2(&text, nullptr);
  d2.show();
  // A new filter opens as a description filter without a click on its option, and the method
  // cannot be chosen for that kind.
  EXPECT_FALSE(d2.cmbMethod->isEnabled());
  EXPECT_EQ(d2.lbFilterValue->text(), U("説明文字列"));
  d2.edtValue->setText(" ^x y$ ");
  d2.btnOK->click();
  // Blanks around a text are kept, while the first row of the table shows that a text of blanks
  // only is refused.
  EXPECT_EQ(text.Value, " ^x y$ ");
}

// The dialog works on its own rows and changes the caller's list only on OK. The caption in column
// 0 depends on the position as well as on the flag: the first row has none, since there is nothing
// before it to be joined with.
TEST_F(MsgGrpEdTest, FilterListCaptionsMovesSortAndCancel) {
  TKorvMsgMonEventFilterList filters;
  {
    TfmFilterList dlg(nullptr, &filters);
    dlg.show();
    EXPECT_FALSE(dlg.btnProp->isEnabled());
    EXPECT_FALSE(dlg.btnDel->isEnabled());
    EXPECT_FALSE(dlg.btnTermUp->isEnabled());
    EXPECT_FALSE(dlg.btnTermDown->isEnabled());
    // An empty list can be confirmed and stays empty.
    dlg.btnOK->click();
    EXPECT_EQ(filters.Count(), 0);
  }
  for (const char* v : {"zeta", "alpha", "mid"}) {
    auto f = std::make_unique<TKorvMsgMonEventFilter>();
    f->Value = v;
    // Only alpha gets a false flag, which the dialog shows as OR; the other two count as AND.
    f->AndFlag = std::string(v) != "alpha";
    filters.Add(std::move(f));
  }
  {
    TfmFilterList dlg(nullptr, &filters);
    dlg.show();
    auto* list = dlg.lvEventList;
    // The flag of zeta is set, yet the caption is blank because the row is the first.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "OR");
    list->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(dlg.btnTermUp->isEnabled());
    dlg.btnTermUp->click();
    EXPECT_EQ(list->topLevelItem(0)->text(2), U("alpha を含む"));
    // After the move alpha loses its OR at the top, and zeta in the second row now shows the AND
    // it had all along.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "AND");
    // Cancel leaves the entry as it was.
    dlg.btnCancel->click();
  }
  // The move was made in the dialog only, so zeta is still first here.
  EXPECT_EQ(filters.Get(0)->Value, "zeta");
  {
    TfmFilterList dlg(nullptr, &filters);
    dlg.show();
    // The sort gives alpha, mid, zeta, so the row selected and deleted below is alpha.
    dlg.SortList(2);  // by the condition text
    EXPECT_EQ(dlg.lvEventList->topLevelItem(0)->text(0), "");
    dlg.lvEventList->topLevelItem(0)->setSelected(true);
    dlg.btnDel->click();
    // Deleting the first row moves mid to the top, and its caption has to turn blank although its
    // flag is set.
    EXPECT_EQ(dlg.lvEventList->topLevelItem(0)->text(0), "");
    dlg.btnOK->click();
  }
  // OK carries both the deletion and the sorted order back into the list.
  ASSERT_EQ(filters.Count(), 2);
  EXPECT_EQ(filters.Get(0)->Value, "mid");
  EXPECT_EQ(filters.Get(1)->Value, "zeta");
}

// ---- the source dialogs

TEST_F(MsgGrpEdTest, WatchedFileDialogChecks) {
  // An empty file is enough, because the dialog asks only about names that do not exist; gone.log
  // is never created.
  korv::test::WriteFileBytes(watch_ / "here.log", "");
  TKorvMsgMonGrp group(folder_.string());
  struct Case {
    const char* what;
    // One text as typed into the field; in add mode commas separate several file names.
    std::string names;
    std::function<void(TfmMonMsgFile&)> fill;
    // The buttons to press on the question boxes, in the order in which the boxes appear.
    std::deque<QString> answers;
    std::vector<const char*> warnings;
    const char* focus;
    bool accepted;
  };
  const std::string here = (watch_ / "here.log").string();
  const std::string gone = (watch_ / "gone.log").string();
  const Case cases[] = {
      {"empty name", "  ", nullptr, {}, {"ファイル名を指定してください。"}, "edtFileName", false},
      {"two missing, no", gone + "," + gone + "2", nullptr, {"btnNo"},
       {"存在しないファイルが指定されています。よろしいですか？"}, "edtFileName", false},
      {"two missing, yes once", gone + "," + here + "," + gone + "2", nullptr, {"btnYes"},
       {"存在しないファイルが指定されています。よろしいですか？"}, "", true},
      {"start line 0", here,
       [](TfmMonMsgFile& d) {
         d.optFileSkip->click();
         d.edtStartLine->setText("0");
       },
       {}, {"行範囲の指定が不正です。"}, "edtStartLine", false},
      {"column text", here,
       [](TfmMonMsgFile& d) {
         d.optLineSkip->click();
         d.edtLineScope->setText("x");
       },
       {}, {"カラム範囲の指定が不正です。"}, "edtLineScope", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The accepted row leaves three entries in the shared group, which would break the count of
    // zero expected in the next row.
    group.Files.FreeAll();
    TKorvMsgMonFile templ;
    TfmMonMsgFile dlg(nullptr, &group, TfmMonMsgFile::AddMode, &templ);
    dlg.show();
    dlg.edtFileName->setText(QString::fromStdString(c.names));
    // Rows without extra input hold an empty function, and calling that would throw.
    if (c.fill) c.fill(dlg);
    BoxAnswerer boxes(c.answers);
    dlg.btnOK->click();
    // Compared first with a fatal check, because the loop below indexes both lists. Two missing
    // files still give a single question.
    ASSERT_EQ(boxes.seen.size(), c.warnings.size());
    for (size_t i = 0; i < c.warnings.size(); ++i) EXPECT_EQ(boxes.seen[i].text, U(c.warnings[i]));
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(FocusName(&dlg), c.focus);
      EXPECT_EQ(group.Files.Count(), 0);
    } else {
      // All three names are added after the answer yes, the two missing ones included.
      EXPECT_EQ(group.Files.Count(), 3);
    }
  }
  // Edit mode keeps the text as one name.
  TKorvMsgMonFile entry;
  TfmMonMsgFile edit(nullptr, &group, TfmMonMsgFile::EditMode, &entry);
  edit.show();
  edit.edtFileName->setText(QString::fromStdString(here + "," + here));
  edit.btnOK->click();
  EXPECT_EQ(entry.FileName, here + "," + here);
}

TEST_F(MsgGrpEdTest, StringAndEventSourceDialogChecks) {
  TKorvMsgMonTerm term;
  TfmEditMsg msg(nullptr, &term);
  msg.show();
  EXPECT_EQ(msg.cmbCondition->currentIndex(), 0);
  // Blanks alone count as no string at all.
  msg.edtMonMsg->setText("   ");
  {
    BoxAnswerer boxes;
    msg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("監視するメッセージ文字列を指定してください"));
    EXPECT_EQ(FocusName(&msg), "edtMonMsg");
  }
  // The folder may be empty: LoadSources only has to be able to read it for the cases below.
  fs::create_directories(Install() / "journal");
  ::setenv("KORVANE_JOURNAL_DIR", (Install() / "journal").c_str(), 1);
  struct Case {
    const char* what;
    std::function<void(TfmEventProp&)> fill;
    const char* warning;
    const char* focus;
  };
  const Case cases[] = {
      {"source blank",
       [](TfmEventProp& d) {
         // The option is clicked before the text is set, because the combo box is disabled when
         // the dialog opens.
         d.optSourceFilter->click();
         d.cmbSourceFilter->setEditText("  ");
       },
       "イベントソースを指定して下さい", "cmbSourceFilter"},
      {"no kind", [](TfmEventProp& d) { d.optInfoFilter->click(); }, "情報種別を指定して下さい", "chkInfo"},
      {"no filters", [](TfmEventProp& d) { d.optStrFilter->click(); }, "監視する文字列を指定して下さい", "btnMsgEdit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKorvMsgMonEvent entry;
    TfmEventProp dlg(nullptr, &entry);
    // Called before show, as it fills the dialog from the journal folder and can fail.
    ASSERT_TRUE(dlg.LoadSources());
    dlg.show();
    EXPECT_TRUE(dlg.optSystem->isChecked());
    EXPECT_FALSE(dlg.cmbSourceFilter->isEnabled());
    c.fill(dlg);
    BoxAnswerer boxes;
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.warning));
    EXPECT_EQ(FocusName(&dlg), c.focus);
    // The system log is preselected, so an empty LogType shows that nothing was copied to the
    // entry before the checks passed.
    EXPECT_EQ(entry.LogType, "");
  }
  // A journal that cannot be read: the message, and the dialog is not shown.
  ::setenv("KORVANE_JOURNAL_DIR", (Install() / "missing").c_str(), 1);
  TKorvMsgMonEvent entry;
  TfmEventProp dlg(nullptr, &entry);
  BoxAnswerer boxes;
  // LoadSources shows the error box itself and reports the failure by its return value.
  EXPECT_FALSE(dlg.LoadSources());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("レジストリキーSYSTEM\\CurrentControlSet\\Services\\EventLog\\Systemが開けません"));
  ::unsetenv("KORVANE_JOURNAL_DIR");
}

// The order of the commands can be changed only for serial execution, and the order shown in the
// list is the one that OK stores.
TEST_F(MsgGrpEdTest, CommandListEditingAndOrder) {
  auto fm = Editor({"0"});
  fm->edtName->setText("g");
  fm->PageMsgMon->setCurrentWidget(fm->tabOther);
  fm->chkCmd->click();
  for (const char* c : {"/bin/b", "/bin/a", "/bin/c"}) {
    fm->edtCmdName->setText(c);
    // Each click appends a row and empties the input field, which gives the order b, a, c.
    fm->btnAddCmd->click();
  }
  EXPECT_TRUE(fm->edtCmdName->text().isEmpty());
  fm->optExeParallel->click();
  fm->lvCmdList->topLevelItem(1)->setSelected(true);
  // With parallel execution the move buttons stay off even for a selected row, while deleting
  // remains possible.
  EXPECT_FALSE(fm->btnCmdUp->isEnabled());
  EXPECT_FALSE(fm->btnCmdDown->isEnabled());
  EXPECT_TRUE(fm->btnDelCmd->isEnabled());
  fm->optExeSerial->click();
  // Switching to serial enables the button at once for the row already selected.
  EXPECT_TRUE(fm->btnCmdUp->isEnabled());
  // Moves /bin/a from the second row to the first, giving a, b, c.
  fm->btnCmdUp->click();
  EXPECT_EQ(fm->lvCmdList->topLevelItem(0)->text(0), "/bin/a");
  // A double click loads a row; "登録" replaces it.
  fm->lvCmdList->setCurrentItem(fm->lvCmdList->topLevelItem(2));
  fm->lvCmdListDblClick();
  EXPECT_EQ(fm->edtCmdName->text(), "/bin/c");
  fm->edtCmdParam->setText("-x");
  // The row loaded by the double click is replaced, so the count stays at 3 and /bin/c gains its
  // parameter.
  fm->btnAddCmd->click();
  EXPECT_EQ(fm->lvCmdList->topLevelItemCount(), 3);
  EXPECT_EQ(fm->lvCmdList->topLevelItem(2)->text(1), "-x");
  // Sorting by the command changes the stored order; the first click on the
  // column sorted last (the first) reverses it.
  fm->SortCmdList(0);
  fm->btnOK->click();
  ASSERT_EQ(fm->Group()->Commands.Count(), 3);
  EXPECT_EQ(fm->Group()->GetCommand(0)->Command, "/bin/c");
  EXPECT_EQ(fm->Group()->GetCommand(0)->Parameters, "-x");
  EXPECT_EQ(fm->Group()->GetCommand(2)->Command, "/bin/a");
  EXPECT_EQ(fm->Group()->ExeMethod, 1);
}

}  // namespace

namespace {

// Covers two failures on loading, which end with an exit code, and one on saving, which leaves the
// editor open for another try.
TEST_F(MsgGrpEdTest, StartUpAndSaveFailuresAreShownAndNothingIsWritten) {
  // A group whose calendar file is gone cannot be opened; no lock is left.
  korv::test::WriteFileBytes(Dat(), "[0300]\r\nId=x\r\nCalendarFile=CAL0300.cal\r\n");
  {
    TfmGrpMain fm;
    // Has to exist before FormCreate, which shows the error box itself.
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate({"0", "0300"}));
    EXPECT_EQ(fm.ExitCode(), kMsgGrpEdExitLoadFailed);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen[0].text,
              U("読み込みに失敗しました.\n詳細: カレンダーファイル：") + QString::fromStdString((folder_ / "CAL0300.cal").string()) +
                  U(" が見つかりません"));
  }
  // The mutex name ends in the section of the group. The form is already destroyed here, so a
  // mutex that still exists would be a lock left behind.
  EXPECT_FALSE(korv::NamedMutex::Exists("KorvaneMsgMonMutex_Grp_0300"));
  // Kinds other than text files and event logs are refused.
  for (const char* kind : {"2", "x"}) {
    TfmGrpMain fm;
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate({kind}));
    EXPECT_EQ(fm.ExitCode(), kMsgGrpEdExitLoadFailed);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("読み込みに失敗しました.\n詳細: 監視種別が不正です: ") + kind);
  }
  // An interval too large for a number: an error box, the editor stays.
  const std::string before = DatBytes();
  auto fm = Editor({"0"});
  fm->edtName->setText("g");
  // The value is made of digits but lies far above 2147483647, the largest 32-bit integer. It ends
  // in a critical box, unlike the zero and the text in the page table, which give a warning.
  fm->edtMonInterval->setText("99999999999");
  BoxAnswerer boxes;
  fm->btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(fm->isVisible());
  EXPECT_EQ(DatBytes(), before);
  EXPECT_EQ(notified_, 0);
}

// The editor is opened for kind 1 and given the name of a group already stored under section 0100.
// The answer no has to leave file and editor as they are; yes puts the new group in the place of
// the old one.
TEST_F(MsgGrpEdTest, NewGroupNamedLikeAGroupOfTheOtherKindReplacesItOnYesOnly) {
  korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
  const std::string before = DatBytes();
  auto fm = Editor({"1"});
  fm->edtName->setText(U("アプリログ"));
  {
    BoxAnswerer boxes({"btnNo"});
    fm->btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("同一名称のグループが存在します。\n上書きしますか?"));
  }
  EXPECT_TRUE(fm->isVisible());
  EXPECT_EQ(DatBytes(), before);
  {
    // The same editor is used again, which shows that the refusal left it able to save.
    BoxAnswerer boxes({"btnYes"});
    fm->btnOK->click();
  }
  EXPECT_EQ(fm->result(), QDialog::Accepted);
  // A new list read from disk, so that the checks see what was saved and not what the editor holds
  // in memory.
  TKorvMsgMonGrpList list(folder_.string());
  list.LoadGroups();
  EXPECT_EQ(list.Count(), 3);
  ASSERT_NE(list.FindBySection("0100"), nullptr);
  // The section name is kept while the kind is now that of the new group.
  EXPECT_EQ(list.FindBySection("0100")->MonType, 1);
  // The section of a watched file that belonged to the old group has to go too, or it would stay
  // in the file without an owner.
  EXPECT_EQ(DatBytes().find("_$MsgMonStr_0100_1"), std::string::npos);
}

}  // namespace
