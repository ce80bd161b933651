// The status viewer's window, dialogs and tool buttons, driven as a person
// would, over the real power monitor bridge and files written by the power
// monitor settings' data classes and powermonsvc's own status writer.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDateEdit>
#include <QTimeEdit>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <map>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/statusview/dialogs.h"
#include "korv/statusview/powermonbridge.h"
#include "korv/test/fixture.h"
#include "korvpowermon/statusfile.h"
#include "korvpowermon/viewer.h"
#include "korv/viewdata/statusdbg.h"
#include "logcore.h"
#include <signal.h>
#include <atomic>
#include "statusview_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::statusview;
using svtest::Column;
using svtest::Headers;
using Names = std::vector<std::string>;

// Drives the viewer's form and its power monitor bridge against files in a temporary installation,
// so each test starts from its own groups, states and profile. A test usually writes the groups
// and state files with FourTargets, then calls Open, and compares the list's cells with the
// expected rows. Dialogs are answered by callbacks that are registered before the menu action that
// opens the dialog is triggered. Most of this runs with no service; one test starts the viewer
// channel's server class itself, and another runs the built program as a process of its own.
class StatusView : public korv::test::KorvTest {
 protected:
  // The time zone is fixed because the tests compare local times as text and by span: 1700000000
  // must read as 2023/11/14 22:13:20 on every machine.
  void SetUp() override {
    KorvTest::SetUp();
    ::setenv("XDG_CONFIG_HOME", (inst_->Base() / "config").c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // Four targets of two groups; states as powermonsvc writes them.
  void FourTargets() {
    // The values follow Host's field order: address, name, type, outlet, port, password, monitor
    // type, action, connection, serial port. So h3 is a device on outlet 1 with action 2, and h4
    // is a device reached over serial port 3 on outlet 2. db1 and ups have monitor type 1, the
    // other two 0; the search condition test relies on that difference.
    svtest::Host h1{"10.0.0.1", "web1", 0, 0, 0, "", 0, -1};
    svtest::Host h2{"10.0.0.2", "db1", 0, 0, 0, "", 1, -1};
    svtest::Host h3{"pdu.local", "pdu-1", 1, 1, 0, "", 0, 2};
    svtest::Host h4{"", "ups", 1, 2, 0, "", 1, -1, 1, 3};
    // The mixed case of the two group names is deliberate test data: by byte value "SERVER ROOM"
    // comes before "branch", yet the sort test expects branch's ups first, so the order has to
    // ignore case. The comment with quotes and a comma is there for the CSV test.
    const std::string s1 = svtest::SaveGroup("SERVER ROOM", "ラック \"A\", 1階", {h1, h2, h3});
    const std::string s2 = svtest::SaveGroup("branch", "支店", {h4});
    // SaveGroup returns an empty text when saving fails, and stoi below would throw on it. A
    // failed ASSERT leaves this function, not the test that called it.
    ASSERT_FALSE(s1.empty());
    ASSERT_FALSE(s2.empty());
    const int g1 = std::stoi(s1), g2 = std::stoi(s2);
    const std::string folder = (Install() / "statusview").string();
    fs::create_directories(folder);
    // Opens a group's file for a single record, which is enough for the second group with its one
    // target. Using it repeatedly on the first group would lose the records written before.
    auto write = [&](int group, korv::powermon::StatusFacts f) {
      korv::powermon::StatusFile sf;
      ASSERT_TRUE(sf.Open(folder, group)) << folder;
      ASSERT_TRUE(sf.UpdateStatusRec(f));
    };
    // Open truncates: one file per group, written in one go.
    {
      korv::powermon::StatusFile sf;
      ASSERT_TRUE(sf.Open(folder, g1));
      korv::powermon::StatusFacts f;
      f.index = 0, f.state = 1, f.changeTime = 1700000000;
      ASSERT_TRUE(sf.UpdateStatusRec(f));
      f = {};
      f.index = 1, f.state = 2, f.changeTime = 1700000100;
      ASSERT_TRUE(sf.UpdateStatusRec(f));
      f = {};
      // pdu-1 is the one target with a power control recorded. It shares state 2 with db1, so
      // conditions on the control can tell the two apart where a condition on the state cannot.
      f.index = 2, f.state = 2, f.changeTime = 1700000200, f.powerControl = true, f.actionTime = 1700000300;
      ASSERT_TRUE(sf.UpdateStatusRec(f));
    }
    korv::powermon::StatusFacts f;
    f.index = 0, f.state = 1, f.changeTime = 1700000400;
    write(g2, f);
  }
  // The groups, states and profile have to be on disk before this call, as the form loads them
  // while it is created. The caller owns the form and can destroy it to check what a second window
  // reads back.
  std::unique_ptr<TMainForm> Open() {
    auto form = std::make_unique<TMainForm>();
    EXPECT_TRUE(form->FormCreate());
    form->show();
    QApplication::processEvents();
    return form;
  }
  // Gives null when the form shows a bridge of another kind, such as the DummyBridge.
  static PowerMonBridge* Power(TMainForm& f) { return dynamic_cast<PowerMonBridge*>(f.Bridge()); }
  // Sets the general option through the column options dialog.
  static void ShowStatesAlways(TMainForm& form, bool on) {
    // The driver is set up before the action is triggered, since the dialog runs inside that call.
    // Done is checked afterwards and tells whether the expected dialog really came up.
    formstest::DialogDriver d;
    d.Expect("TViewOptionForm", [on](QWidget* w) {
      auto* dlg = static_cast<TViewOptionForm*>(w);
      dlg->_pageMain->setCurrentIndex(0);
      // The box holds the opposite of the option: passing true for on unchecks it, and the states
      // then show without the service.
      dlg->_cbxShowStateAlways->setChecked(!on);
      dlg->_Button_Ok->click();
    });
    form._MI_View_SetOption->trigger();
    EXPECT_TRUE(d.Done());
  }
};

TEST_F(StatusView, EmptyBridgeShowsThreeColumnsAndNoRow) {
  // The form takes a factory for its bridge, so the test can put in one with no targets and look
  // at the window's own behaviour.
  TMainForm form([](int, QWidget*) { return std::make_unique<DummyBridge>(); });
  ASSERT_TRUE(form.FormCreate());
  form.show();
  EXPECT_EQ(Headers(form), (Names{"Column 1", "Column 2", "Column 3"}));
  EXPECT_EQ(form._ListView->model()->rowCount(), 0);
  EXPECT_EQ(form._StatusPanel1->text().toStdString(), "稼動状況監視は停止しています。");
  EXPECT_EQ(form.windowTitle().toStdString(), "稼動状況監視ビューア");
  EXPECT_TRUE(form._Panel_MonType->isHidden());
  // Automatic refresh off and on again: frozen and back.
  form._MI_View_AutoRefresh->trigger();
  EXPECT_TRUE(form.Bridge()->IsFrozen());
  EXPECT_FALSE(form._MI_View_AutoRefresh->isChecked());
  form._MI_View_AutoRefresh->trigger();
  EXPECT_FALSE(form.Bridge()->IsFrozen());
  EXPECT_TRUE(form._MI_View_AutoRefresh->isChecked());
  // A null keyword is refused with 9001 both before and after a keyword is set, and the refused
  // call leaves "abc" in place.
  EXPECT_EQ(form.Bridge()->SetKeyword(nullptr), 9001);
  form._Edit_Keyword->setText("abc");
  EXPECT_EQ(form.Bridge()->SetKeyword(nullptr), 9001);
  EXPECT_EQ(form.Bridge()->GetKeyword(), "abc");
  // The three columns have the indexes 0 to 2, so 3 is the first index past the end and gives an
  // empty name.
  EXPECT_EQ(form.Bridge()->GetColumnName(3), "");
  // The kind already shown: nothing happens.
  IBridge* before = form.Bridge();
  form._Combo_MonType_Select(0);
  EXPECT_EQ(form.Bridge(), before);
}

TEST_F(StatusView, SortKeywordAndEscape) {
  FourTargets();
  auto form = Open();
  EXPECT_EQ(Column(*form, 2), (Names{"ups", "web1", "db1", "pdu-1"}));  // by group name, then load order
  // Column 0 is the sort column already, so this click reverses the direction. The three targets
  // of SERVER ROOM move ahead of ups but stay web1, db1, pdu-1; turning the whole list round would
  // have given pdu-1, db1, web1.
  form->_ListView_ColumnClick(0);
  EXPECT_TRUE(form->SortDescending());
  EXPECT_EQ(Column(*form, 2), (Names{"web1", "db1", "pdu-1", "ups"}));  // equal keys keep their order
  form->_ListView_ColumnClick(0);
  EXPECT_FALSE(form->SortDescending());
  // A click on a different column makes it the sort column in ascending order. The checks of the
  // type and location columns below read their rows in this order by name.
  form->_ListView_ColumnClick(2);
  EXPECT_EQ(form->SortColumn(), 2);
  EXPECT_EQ(Column(*form, 2), (Names{"db1", "pdu-1", "ups", "web1"}));
  // Types as the device and computer words; locations of both connections.
  EXPECT_EQ(Column(*form, 3), (Names{"ｺﾝﾋﾟｭｰﾀ", "機器", "機器", "ｺﾝﾋﾟｭｰﾀ"}));
  EXPECT_EQ(Column(*form, 4), (Names{"10.0.0.2", "pdu.local, コンセント1", "COM3, コンセント2", "10.0.0.1"}));
  // The keyword: a lower-case "com" finds the serial port's location.
  formstest::TypeText(form->_Edit_Keyword, "com");
  EXPECT_EQ(Column(*form, 2), (Names{"ups"}));
  EXPECT_EQ(form->_StatusPanel0->text().toStdString(), "項目数: 1件（4件中）");
  // Escape works in two steps: with just the "c" selected, the first press selects the whole
  // keyword, and the second, with everything selected, clears it and brings all four rows back.
  form->_Edit_Keyword->setSelection(0, 1);
  QTest::keyClick(form->_Edit_Keyword, Qt::Key_Escape);
  EXPECT_EQ(form->_Edit_Keyword->selectedText().toStdString(), "com");
  QTest::keyClick(form->_Edit_Keyword, Qt::Key_Escape);
  EXPECT_EQ(form->_Edit_Keyword->text().toStdString(), "");
  EXPECT_EQ(Column(*form, 2).size(), 4u);
}

TEST_F(StatusView, AliveAndDeadButtonsAsATable) {
  FourTargets();
  auto form = Open();
  PowerMonBridge* b = Power(*form);
  ASSERT_NE(b, nullptr);
  TPowerMonToolFrame* tools = b->ToolFrame();
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->parentWidget(), form->_Panel_MonTools);
  // The service is not running: states are hidden and a state condition lets none pass.
  tools->_Button_Alive->trigger();
  EXPECT_EQ(Column(*form, 2), Names{});
  // The second press releases the button again, so the table of steps below starts without a state
  // condition.
  tools->_Button_Alive->trigger();
  ShowStatesAlways(*form, true);
  EXPECT_EQ(Column(*form, 6), (Names{"稼動", "稼動", "非稼動", "非稼動"}));
  // The steps run on one form, and each starts from the buttons as the step before left them.
  // Pressing Dead while Alive is down swaps the condition, and pressing the button that is down
  // releases it and shows all four targets again.
  struct Step {
    QAction* button;
    Names shown;
    bool alive, dead;
  } steps[] = {
      {tools->_Button_Alive, {"ups", "web1"}, true, false},
      {tools->_Button_Dead, {"db1", "pdu-1"}, false, true},
      {tools->_Button_Dead, {"ups", "web1", "db1", "pdu-1"}, false, false},
      {tools->_Button_Alive, {"ups", "web1"}, true, false},
      {tools->_Button_Alive, {"ups", "web1", "db1", "pdu-1"}, false, false},
  };
  for (const Step& s : steps) {
    s.button->trigger();
    EXPECT_EQ(Column(*form, 2), s.shown) << s.button->objectName().toStdString();
    EXPECT_EQ(tools->_Button_Alive->isChecked(), s.alive);
    EXPECT_EQ(tools->_Button_Dead->isChecked(), s.dead);
  }
}

TEST_F(StatusView, SearchConditionsDialogAsATable) {
  FourTargets();
  auto form = Open();
  ShowStatesAlways(*form, true);
  // The keyword leaves out ups, whose name, location and group texts have no 1. That is why ups is
  // missing from all the rows expected below, even where it would meet the dialog's condition.
  formstest::TypeText(form->_Edit_Keyword, "1");  // kept through "クリア"
  EXPECT_EQ(Column(*form, 2), (Names{"web1", "db1", "pdu-1"}));
  using Set = std::function<void(TPowerMonFilterForm*)>;
  // The cases are a sequence on one form: a condition accepted in one case is still set in the
  // next until it is changed or cleared. That is why several setters first put an earlier box back
  // to index 0. Inserting or reordering cases changes the rows expected of the later ones.
  struct Case {
    const char* what;
    Set set;
    const char* finish;  // button
    Names shown;
  } cases[] = {
      {"lower-case group name, contains", [](auto* d) { formstest::TypeText(d->edtGroupName, "server"); }, "btnOK",
       {"web1", "db1", "pdu-1"}},
      {"devices only", [](auto* d) { d->cbxType->setCurrentIndex(2); }, "btnOK", {"pdu-1"}},
      {"name does not start with", [](auto* d) {
         // Lifts the devices condition of the case before. The group name condition "server"
         // stays, but all three remaining targets belong to that group, so the name condition
         // alone decides: web1 drops out.
         d->cbxType->setCurrentIndex(0);
         d->edtName->setText("web");
         d->cbxName->setCurrentIndex(4);
       }, "btnOK", {"db1", "pdu-1"}},
      {"clear then cancel changes nothing", [](auto* d) { d->btnClear->click(); }, "btnCancel", {"db1", "pdu-1"}},
      {"clear then OK keeps the keyword", [](auto* d) { d->btnClear->click(); }, "btnOK", {"web1", "db1", "pdu-1"}},
      {"not operating", [](auto* d) { d->cbxState->setCurrentIndex(1); }, "btnOK", {"db1", "pdu-1"}},
      {"without power control", [](auto* d) {
         d->cbxState->setCurrentIndex(0);
         d->cbxOpResult->setCurrentIndex(1);
       }, "btnOK", {"web1", "db1"}},
      {"power on", [](auto* d) {
         d->cbxOpResult->setCurrentIndex(0);
         d->cbxOpMethod->setCurrentIndex(4);
       }, "btnOK", {"pdu-1"}},
      {"condition non-operating detected, applied", [](auto* d) {
         // Apply puts the condition into force at once, so the Cancel that follows does not undo
         // it. Index 2 picks monitor type 1, which leaves db1, as web1 and pdu-1 have type 0.
         d->cbxOpMethod->setCurrentIndex(0);
         d->cbxCondition->setCurrentIndex(2);
         d->btnApply->click();
       }, "btnCancel", {"db1"}},
  };
  // The dialog is kept between uses: each use is driven afresh.
  auto fresh = [&] { Power(*form)->FilterForm()->setProperty("driven", false); };
  for (const Case& c : cases) {
    fresh();
    formstest::DialogDriver d;
    // Taking the case by reference is fine because the callback runs during the trigger call
    // below, within the same turn of the loop.
    d.Expect("TPowerMonFilterForm", [&c](QWidget* w) {
      auto* dlg = static_cast<TPowerMonFilterForm*>(w);
      c.set(dlg);
      dlg->findChild<QPushButton*>(c.finish)->click();
    });
    form->_MI_View_SetFilterParam->trigger();
    EXPECT_TRUE(d.Done()) << c.what;
    EXPECT_EQ(Column(*form, 2), c.shown) << c.what;
  }
  // Clearing the dialog's conditions twice and applying others has not touched the keyword, which
  // is kept in the same filter but edited in the main window.
  EXPECT_EQ(Power(*form)->Filter().keyword, "1");
  // A span of the state check time from the date-time span dialog.
  fresh();
  formstest::DialogDriver d;
  // This callback ends by opening the span dialog and leaves the filter form open. The filter
  // form's OK has to wait until the span has come back as text, which the timer further down looks
  // after.
  d.Expect("TPowerMonFilterForm", [](QWidget* w) {
    auto* dlg = static_cast<TPowerMonFilterForm*>(w);
    dlg->btnClear->click();
    dlg->btnStatedTime->click();
  });
  d.Expect("TDateTimeSpanForm", [](QWidget* w) {
    auto* span = static_cast<TDateTimeSpanForm*>(w);
    EXPECT_FALSE(span->timeFromDate->isEnabled());
    span->cbxUseFromTime->click();
    EXPECT_TRUE(span->timeFromDate->isEnabled());
    // 22:15:00 is exactly db1's time, 1700000100, so finding db1 in the result shows that the
    // lower limit is included. web1 lies 100 seconds before it and drops out; ups, at 22:20:00, is
    // in the span but is held back by the keyword.
    span->timeFromDate->setDate(QDate(2023, 11, 14));
    span->timeFromTime->setTime(QTime(22, 15, 0));
    span->btnOK->click();
  });
  std::string spanText;
  QTimer poll;
  // The timer keeps firing while the dialogs run their event loops. It presses OK once the visible
  // filter form shows a span text, and keeps that text for the check after the dialog. It has to
  // be started before the trigger, which does not return until the form is closed.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = Power(*form)->FilterForm();
    if (dlg && dlg->isVisible() && !dlg->edtStatedTime->text().isEmpty()) {
      spanText = dlg->edtStatedTime->text().toStdString();
      dlg->btnOK->click();
    }
  });
  poll.start(10);
  form->_MI_View_SetFilterParam->trigger();
  EXPECT_EQ(spanText, "2023/11/14 22:15:00以降");
  // web1 was checked at 22:13:20, db1 at 22:15:00 and pdu-1 at 22:16:40.
  EXPECT_EQ(Column(*form, 2), (Names{"db1", "pdu-1"}));
}

TEST_F(StatusView, ColumnOptionsAreReadBackByANewWindow) {
  FourTargets();
  {
    auto form = Open();
    formstest::DialogDriver d;
    d.Expect("TViewOptionForm", [](QWidget* w) {
      auto* dlg = static_cast<TViewOptionForm*>(w);
      QTreeWidget* lv = dlg->_lvColumns;
      EXPECT_EQ(lv->topLevelItemCount(), 12);
      // Up on the first item only beeps.
      lv->setCurrentItem(lv->topLevelItem(0));
      dlg->_btnUp->click();
      EXPECT_EQ(lv->topLevelItem(0)->text(0).toStdString(), "監視グループの名称");
      // The moved item stays the current one, so the widths typed next go to the group name at its
      // new place and not to the description.
      dlg->_btnDown->click();  // the group name after its description
      EXPECT_EQ(lv->topLevelItem(1)->text(0).toStdString(), "監視グループの名称");
      EXPECT_EQ(lv->currentItem(), lv->topLevelItem(1));
      dlg->_edtColumnWidth->setText("050");
      EXPECT_EQ(lv->topLevelItem(1)->text(1).toStdString(), "050");
      // "x" is not a number and does not replace the width entered before it: the profile is
      // expected to hold 50, read from "050".
      dlg->_edtColumnWidth->setText("x");
      lv->topLevelItem(0)->setCheckState(0, Qt::Unchecked);  // hide the description
      dlg->_Button_Ok->click();
    });
    form->_MI_View_SetOption->trigger();
    ASSERT_TRUE(d.Done());
    EXPECT_EQ(Headers(*form)[0], "監視グループの名称");
    EXPECT_EQ(Headers(*form)[1], "名称");
    // The header counts visible columns. With the description hidden, section 1 is 名称, which is
    // column 2, so the 140 turns up as the third width in the profile and in Columns()[2].
    form->_ListView->horizontalHeader()->resizeSection(1, 140);  // dragged by hand
    form->close();
  }
  const auto ini = formstest::ReadIni(inst_->Base() / "config" / "korvane" / "statusview" / "statusview.ini");
  ASSERT_TRUE(ini.count("PowerMon"));
  // ColumnOrder lists column numbers by display position, while ColumnVisibility is indexed by
  // column number. The swap gives 1,0 at the front of the order, and the hidden description is the
  // 0 at index 1 of the visibility.
  EXPECT_EQ(ini.at("PowerMon").at("ColumnOrder"), "1,0,2,3,4,5,6,7,8,9,10,11");
  EXPECT_EQ(ini.at("PowerMon").at("ColumnVisibility"), "1,0,1,1,1,1,1,1,1,1,1,1");
  // The widths the operator chose stay; the description, at the default
  // width, was shown as wide as its title.
  {
    std::vector<int> widths;
    std::stringstream list(ini.at("PowerMon").at("ColumnWidth"));
    for (std::string w; std::getline(list, w, ',');) widths.push_back(std::stoi(w));
    ASSERT_GE(widths.size(), 3u);
    EXPECT_EQ(widths[0], 50);
    EXPECT_GE(widths[1], 100);
    EXPECT_EQ(widths[2], 140);
  }
  EXPECT_EQ(ini.at("PowerMon").at("ShowTargetStateAlways"), "0");
  EXPECT_TRUE(ini.at("Window").count("WindowWidth"));
  auto again = Open();
  EXPECT_EQ(again->ColumnOrder(), (std::vector<int>{1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_FALSE(again->Columns()[1].visible);
  EXPECT_EQ(again->Columns()[0].width, 50);
  EXPECT_EQ(again->Columns()[2].width, 140);
  // Twelve columns less the hidden description.
  EXPECT_EQ(Headers(*again).size(), 11u);
  // Stored as chosen, shown no narrower than its title and rows: the
  // operator never meets a state or time cut short.
  EXPECT_GE(again->_ListView->horizontalHeader()->sectionSize(0),
            again->_ListView->horizontalHeader()->sectionSizeHint(0));
  // 名称's wider width shows where the window has room for it.
  again->resize(again->_ListView->horizontalHeader()->length() + 400, again->height());
  EXPECT_TRUE(svtest::WaitUntil([&] { return again->_ListView->horizontalHeader()->sectionSize(1) == 140; },
                                std::chrono::seconds(5)))
      << again->_ListView->horizontalHeader()->sectionSize(1);
  // Clearing the only checked column leaves it checked.
  formstest::DialogDriver d;
  d.Expect("TViewOptionForm", [](QWidget* w) {
    auto* dlg = static_cast<TViewOptionForm*>(w);
    QTreeWidget* lv = dlg->_lvColumns;
    // The description is unchecked already, so the loop clears ten more and the eleventh refuses.
    // Cancel then drops the changes, and the header still has its 11 columns.
    for (int i = 0; i < lv->topLevelItemCount(); ++i) lv->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    int checked = 0;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) checked += lv->topLevelItem(i)->checkState(0) == Qt::Checked;
    EXPECT_EQ(checked, 1);
    dlg->_Button_Cancel->click();
  });
  again->_MI_View_SetOption->trigger();
  EXPECT_TRUE(d.Done());
  EXPECT_EQ(Headers(*again).size(), 11u);
}

TEST_F(StatusView, CsvIsReadByPythonsCsv) {
  FourTargets();
  auto form = Open();
  ShowStatesAlways(*form, true);
  const fs::path out = inst_->Base() / "list.csv";
  // Saving ends with a message box, so the answerer has to exist before the action is triggered;
  // it also keeps the text for the check below.
  formstest::BoxAnswerer boxes;
  formstest::DialogDriver d;
  d.Expect("SaveDialog", [&out](QWidget* w) {
    auto* dlg = static_cast<QFileDialog*>(w);
    dlg->setDirectory(QString::fromStdString(out.parent_path().string()));
    // These are the object names inside Qt's own file dialog. The lookup works with Qt's widget
    // dialog, not with a native one of the platform.
    auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(out.filename().string()));
    auto* box = dlg->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(box, nullptr);
    box->button(QDialogButtonBox::Save)->click();
  });
  form->_MI_File_SaveAs->trigger();
  ASSERT_TRUE(d.Done());
  ASSERT_FALSE(boxes.seen.empty());
  EXPECT_EQ(boxes.seen.back().text.toStdString(), "ファイル " + out.string() + " を作成しました。");
  const std::string script =
      "import csv,json,sys\n"
      "with open(sys.argv[1], encoding='cp932', newline='') as f:\n"
      "    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))\n";
  korv::SpawnOptions opt;
  const fs::path json = inst_->Base() / "list.json";
  opt.stdoutSpec = korv::StdioSpec::ToFile(json, false);
  // With -c, sys.argv[0] is "-c" itself, so the CSV path arrives as sys.argv[1].
  auto p = korv::Process::Spawn({"python3", "-c", script, out.string()}, opt);
  ASSERT_TRUE(p);
  auto st = p->Wait(20000);
  ASSERT_TRUE(st && st->ShellCode() == 0);
  // Rebuilds what json.dumps prints for the grid: items separated by a comma and a space, quotes
  // escaped with a backslash, and the newline that print adds. Escaping quotes alone is enough
  // because the cells hold no backslashes or control characters. The grid has no titles, so a
  // header row in the CSV would fail the comparison.
  std::string expect = "[";
  const auto grid = svtest::Cells(*form);
  for (size_t r = 0; r < grid.size(); ++r) {
    expect += r ? ", [" : "[";
    for (size_t c = 0; c < grid[r].size(); ++c) {
      std::string cell;
      for (char ch : grid[r][c]) cell += ch == '"' ? std::string("\\\"") : std::string(1, ch);
      expect += (c ? ", \"" : "\"") + cell + "\"";
    }
    expect += "]";
  }
  expect += "]\n";
  EXPECT_EQ(korv::test::ReadFileBytes(json), expect);
  EXPECT_NE(expect.find("ラック \\\"A\\\", 1階"), std::string::npos);
  // The bytes are CP932 with CR LF.
  const std::string bytes = korv::test::ReadFileBytes(out);
  // CSV doubles a quote inside a field and encloses the field in quotes, so the text is looked for
  // in that form, converted to CP932 first.
  EXPECT_NE(bytes.find(korv::codec::TextToCp932("\"ラック \"\"A\"\", 1階\"")), std::string::npos);
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);
  // The saved option reaches a new window: the last states show while the
  // service is down.
  form->close();
  form.reset();
  auto again = Open();
  EXPECT_TRUE(again->ShowTargetStateAlways());
  EXPECT_EQ(Column(*again, 6), (Names{"稼動", "稼動", "非稼動", "非稼動"}));
}

// The program itself: it starts with its debug log (the start line's first
// dash is the log's indentation marker) and shows the targets' window.
TEST_F(StatusView, ProgramStartsWithItsDebugLog) {
  FourTargets();
  korv::SpawnOptions opt;
  // The offscreen platform lets the program show its window without a display.
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", (inst_->Base() / "config").string()}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("statusview").string()}, opt);
  ASSERT_TRUE(p);
  // Reads and converts the whole log at each call, so the wait below sees lines the other process
  // has added since.
  auto log = [] {
    return korv::codec::TextFromCp932(
        korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "statusviewdbg.log")));
  };
  ASSERT_TRUE(svtest::WaitUntil([&] { return log().find("PowerMon bridge module started") != std::string::npos; }))
      << log();
  const std::string text = log();
  // The two searches differ by one dash. Finding the shorter run right after the bracket, and not
  // the full one, shows that the first dash was taken as the marker.
  EXPECT_NE(text.find("] --------- main begin ----------"), std::string::npos) << text;
  EXPECT_EQ(text.find("] ---------- main begin"), std::string::npos) << text;
  EXPECT_NE(text.find("PowerMon service seems to be not active. loading config."), std::string::npos);
  p->Kill(SIGTERM);
  p->Wait(10000);
}

}  // namespace

namespace {

// The bridge against powermonsvc's own viewer channel (its server class):
// an update is applied to the live targets but served only once the
// frozen snapshot is dropped; a message of another kind is only logged;
// a communication thread held up by a locked state record makes Stop give
// 1000 after 4 s and is waited for, not killed.
TEST_F(StatusView, BridgeOverTheServicesViewerChannel) {
  FourTargets();
  korv::statusview::DbgLogOpen();
  auto log = [] {
    return korv::codec::TextFromCp932(
        korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "statusviewdbg.log")));
  };
  // The server has to accept connections before the bridge starts, or the bridge would find no
  // service to connect to.
  auto server = std::make_unique<korv::powermon::StatusViewerServer>();
  ASSERT_TRUE(server->Create() && server->Listen() && server->StartAccept());
  auto bridge = std::make_unique<PowerMonBridge>(nullptr);
  // The handler is a plain function with one integer argument, so the counter's address travels as
  // that integer. The counter is atomic because updates can be reported from the communication
  // thread while the test reads it.
  std::atomic<int> updates{0};
  bridge->SetUpdateHandler([](uintptr_t u) { ++*reinterpret_cast<std::atomic<int>*>(u); },
                           reinterpret_cast<uintptr_t>(&updates));
  ASSERT_EQ(bridge->Start(), 0);
  ASSERT_TRUE(svtest::WaitUntil([&] { return bridge->IsActive() && updates > 0; }));
  ASSERT_TRUE(svtest::WaitUntil([&] { return server->ViewerCount() == 1; }));
  // Reads one cell of the target with the given name. With live false it goes through the bridge's
  // rows, which come from the snapshot while frozen; with live true the value is taken from the
  // live targets instead. The lock is held throughout so that the communication thread cannot
  // change the targets meanwhile. "?" means that no target has the name.
  auto cell = [&](const std::string& name, int column, bool live) {
    bridge->Lock();
    std::string out = "?";
    const auto& list = live ? bridge->LiveTargets() : std::vector<TargetInfo>{};
    for (int i = 0; i < bridge->GetRecordCount(); ++i)
      if (bridge->GetCellText(i, 2) == name) out = bridge->GetCellText(i, column);
    if (live)
      for (const auto& t : list)
        if (t.targetName == name) out = PowerMonCellText(t, column, true);
    bridge->Unlock();
    return out;
  };
  EXPECT_EQ(cell("web1", 6, false), "稼動");
  bridge->Lock();
  bridge->Freeze();
  int gid = -1;
  for (const auto& t : bridge->LiveTargets())
    if (t.targetName == "web1") gid = t.gid;
  bridge->Unlock();
  ASSERT_GE(gid, 0);
  {
    korv::powermon::StatusFile sf;
    ASSERT_TRUE(sf.Open((Install() / "statusview").string(), gid));
    korv::powermon::StatusFacts f;
    f.index = 0, f.state = 2, f.changeTime = 1800000000;
    ASSERT_TRUE(sf.UpdateStatusRec(f));
  }
  // The count is taken before the notice is sent. Read afterwards, it could already include the
  // update, and the wait would run into its limit.
  const int before = updates;
  ASSERT_TRUE(server->NotifyViewerUpdate(gid, 0));
  ASSERT_TRUE(svtest::WaitUntil([&] { return updates > before; }));
  EXPECT_EQ(cell("web1", 6, false), "稼動");  // the snapshot
  EXPECT_EQ(cell("web1", 6, true), "非稼動");
  // Dropping the snapshot is enough for the served cell to change to the new state; no further
  // message is sent.
  bridge->Lock();
  bridge->Unfreeze();
  bridge->Unlock();
  EXPECT_EQ(cell("web1", 6, false), "非稼動");
  const unsigned char other[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_TRUE(server->Broadcast(other, sizeof other));
  ASSERT_TRUE(svtest::WaitUntil([&] { return log().find("received an unknown message; 01 00 00 00 01 00 00 00") != std::string::npos; }))
      << log();
  EXPECT_EQ(cell("web1", 6, false), "非稼動");

  // A state record held by another process while the bridge reconnects.
  StateLockTimingHook().timeoutMs = 10000;
  // The group number is padded with zeros to four digits, so group 7 gives PowerMon0007.dat. The
  // padding needs a number of at most four digits.
  const fs::path file = Install() / "statusview" / ("PowerMon" + std::string(4 - std::to_string(gid).size(), '0') +
                                                    std::to_string(gid) + ".dat");
  const fs::path ready = inst_->Base() / "held";
  korv::SpawnOptions opt;
  // Record locks of this kind belong to a process, so one taken in the test itself would not hold
  // up its own thread. The script locks the first 32 bytes, creates the second file to tell that
  // the lock is in place, and then sleeps for longer than the test needs.
  auto holder = korv::Process::Spawn({"python3", "-c",
                                      "import fcntl,os,sys,time\n"
                                      "fd=os.open(sys.argv[1],os.O_RDWR)\n"
                                      "fcntl.lockf(fd,fcntl.LOCK_EX,32,0)\n"
                                      "open(sys.argv[2],'w').close()\n"
                                      "time.sleep(60)\n",
                                      file.string(), ready.string()},
                                     opt);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(svtest::WaitUntil([&] { return fs::exists(ready); }));
  // Destroying the server breaks the connection. Once the new one listens, the bridge connects
  // again by itself and reloads the states, which leads its thread to the locked record.
  server.reset();
  ASSERT_TRUE(svtest::WaitUntil([&] { return !bridge->IsActive(); }));
  server = std::make_unique<korv::powermon::StatusViewerServer>();
  ASSERT_TRUE(server->Create() && server->Listen() && server->StartAccept());
  ASSERT_TRUE(svtest::WaitUntil([&] { return server->ViewerCount() == 1; }));
  QTest::qWait(300);  // the reload is waiting for the record now
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge->Stop(), 1000);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The lower limit leaves 100 ms of slack under the 4 s. The upper one is well below the 10 s
  // lock wait, so a Stop that sat out the lock would fail here.
  EXPECT_GE(waited, std::chrono::milliseconds(3900));
  EXPECT_LT(waited, std::chrono::milliseconds(6000));
  // The system releases the lock when the holder ends, so the thread can finish and the bridge can
  // be destroyed.
  holder->Kill(SIGKILL);
  holder->Wait(5000);
  bridge.reset();  // waits for the thread, which ends once the record is free
  EXPECT_NE(log().find("end communication thread. (code:0)"), std::string::npos) << log();
  StateLockTimingHook() = StateLockTiming{};
}

}  // namespace

namespace {

// A profile with the display order 2, 0, 1 and column 0 hidden: the first
// header is column 2, the second column 1, and a click on the first sorts
// by column 2.
TEST_F(StatusView, HeaderClicksMapThroughOrderAndVisibility) {
  FourTargets();
  const fs::path dir = inst_->Base() / "config" / "korvane" / "statusview";
  fs::create_directories(dir);
  // The profile has to be in place before Open, since the form reads its columns while it is
  // created.
  korv::test::WriteFileBytes(dir / "statusview.ini",
                             "[PowerMon]\r\nColumnOrder=2,0,1,3,4,5,6,7,8,9,10,11\r\n"
                             "ColumnVisibility=0,1,1,1,1,1,1,1,1,1,1,1\r\n");
  auto form = Open();
  EXPECT_EQ(Headers(*form)[0], "名称");
  EXPECT_EQ(Headers(*form)[1], "監視グループの説明");
  EXPECT_EQ(form->_ListColumnToColumnId(0), 2);
  // With one of twelve columns hidden, the list positions run from 0 to 10. Position 11 and a
  // negative one belong to no column and give -1.
  EXPECT_EQ(form->_ListColumnToColumnId(11), -1);
  EXPECT_EQ(form->_ListColumnToColumnId(-1), -1);
  // sectionClicked is a signal of the header, so calling it emits what a mouse click would.
  form->_ListView->horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(form->SortColumn(), 2);
  EXPECT_FALSE(form->SortDescending());
  // Column counts by list position, not by column number, so the names are at 0 here and not at 2
  // as in the tests with the default order.
  EXPECT_EQ(Column(*form, 0), (Names{"db1", "pdu-1", "ups", "web1"}));
}

}  // namespace
