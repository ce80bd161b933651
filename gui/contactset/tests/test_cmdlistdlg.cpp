// The command list and command property dialogs, offscreen: the page shown
// first, the buttons by selection and run mode, add / edit / delete / move /
// sort, what OK and Cancel leave in the caller's lists (followed into the
// unit file), and the property dialog's checks and test run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>

#include "RelayMonDat.h"
#include "forms_test_support.h"
#include "korv/contactset/CmdListDlg.h"
#include "korv/contactset/DialcmdDlg.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own freshly created installation. The static registry data is reset both
// before and after the creation, so neither an earlier test's state nor anything read while the
// installation was being made reaches the test body.
class CmdListDlgTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    // A fatal failure here makes gtest skip the test body, so no dialog is opened on a half-made
    // installation.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
};

QString U(const char* s) { return QString::fromUtf8(s); }

// Parameter and comment are derived from the command: "/bin/a" gets "p-/bin/a" and "c-/bin/a". A
// row whose columns came apart in a move, sort or delete therefore shows up in a plain column
// comparison. The list takes over each record.
void Fill(TKorvRlMonRelayItem& list, std::initializer_list<const char*> commands) {
  for (const char* c : commands) {
    auto info = std::make_unique<TKorvRlMonCmdInfo>();
    info->Set(c, std::string("p-") + c, std::string("c-") + c);
    list.Add(std::move(info));
  }
}
std::vector<std::string> Commands(const TKorvRlMonRelayItem& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i)->Command);
  return out;
}
// Reads what the widget shows from top to bottom, not the list behind it, so comparing the result
// checks row order as well as text.
std::vector<QString> Column(QTreeWidget* list, int column) {
  std::vector<QString> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(column));
  return out;
}
// exec() blocks in its own event loop, so act is queued on a timer beforehand and runs while the
// dialog is open. The acted flag catches an exec() that returns without ever running it, which
// would otherwise let every check inside act pass unseen.
int OpenList(int selector, TKorvRlMonRelayItem& off, TKorvRlMonRelayItem& on,
             const std::function<void(TCmdListDlg&)>& act) {
  TCmdListDlg d(nullptr, selector, off, on);
  bool acted = false;
  QTimer::singleShot(20, &d, [&] {
    acted = true;
    act(d);
    // An act that clicked OK has already hidden the dialog. In the other case Cancel ends exec(),
    // so a test that leaves the dialog open does not hang.
    if (d.isVisible()) d.btnListCancel->click();
  });
  const int r = d.exec();
  EXPECT_TRUE(acted);
  return r;
}

// Selector -99 opens page 1, while 99 and 3 both open page 0. The first two cases give the two
// lists opposite run modes, so radio buttons filled from the wrong list would be noticed.
TEST_F(CmdListDlgTest, FirstPageAndRunMode) {
  struct Case {
    int selector;
    bool onParallel, offParallel;
    int page;
  } cases[] = {{-99, false, true, 1}, {99, true, false, 0}, {3, false, false, 0}};
  for (const Case& c : cases) {
    TKorvRlMonRelayItem on, off;
    on.ExeParallel = c.onParallel;
    off.ExeParallel = c.offParallel;
    OpenList(c.selector, off, on, [&](TCmdListDlg& d) {
      EXPECT_EQ(d.ptCmdSet->currentIndex(), c.page) << c.selector;
      EXPECT_EQ(d.OnPage().parallel->isChecked(), c.onParallel);
      EXPECT_EQ(d.OffPage().parallel->isChecked(), c.offParallel);
    });
  }
}

TEST_F(CmdListDlgTest, ButtonsFollowSelectionAndRunMode) {
  TKorvRlMonRelayItem on, off;
  Fill(on, {"/bin/a", "/bin/b", "/bin/c"});
  OpenList(0, off, on, [&](TCmdListDlg& d) {
    auto& p = d.OnPage();
    // Reads the buttons afresh on each call, in the order up, down, properties, delete, add.
    auto state = [&] {
      return std::vector<bool>{p.up->isEnabled(), p.down->isEnabled(), p.prop->isEnabled(), p.del->isEnabled(),
                               p.add->isEnabled()};
    };
    // With no row selected there is nothing to move, edit or delete, so add alone is enabled.
    EXPECT_EQ(state(), (std::vector<bool>{false, false, false, false, true}));
    p.list->topLevelItem(1)->setSelected(true);
    EXPECT_EQ(state(), (std::vector<bool>{true, true, true, true, true}));
    // Commands run in parallel have no order, so both move buttons go off although a middle row is
    // still selected; switching back to serial brings them back.
    p.parallel->click();
    EXPECT_EQ(state(), (std::vector<bool>{false, false, true, true, true}));
    p.serial->click();
    EXPECT_EQ(state(), (std::vector<bool>{true, true, true, true, true}));
    // Row 1 changes places with row 0, giving b, a, c. The selection must travel with /bin/b
    // rather than stay on row 1, and at the top the up button goes off.
    p.up->click();
    EXPECT_EQ(Column(p.list, 0), (std::vector<QString>{"/bin/b", "/bin/a", "/bin/c"}));
    EXPECT_TRUE(p.list->topLevelItem(0)->isSelected());
    EXPECT_FALSE(p.list->topLevelItem(1)->isSelected());
    EXPECT_EQ(state(), (std::vector<bool>{false, true, true, true, true}));
    // This adds row 2 to the selection and leaves row 0 in it. With two rows selected, moving and
    // editing are off, and delete takes both, so /bin/a alone remains.
    p.list->topLevelItem(2)->setSelected(true);
    EXPECT_EQ(state(), (std::vector<bool>{false, false, false, true, true}));
    p.del->click();
    EXPECT_EQ(Column(p.list, 0), (std::vector<QString>{"/bin/a"}));
    EXPECT_EQ(Column(p.list, 1), (std::vector<QString>{"p-/bin/a"}));
  });
  // Cancel: the caller's list as it was.
  EXPECT_EQ(Commands(on), (std::vector<std::string>{"/bin/a", "/bin/b", "/bin/c"}));
}

// The expected orders hold only if the comparison ignores the leading blank and the case: " C"
// counts as c, so the first click gives c, b, a and the second a, b, c. A plain character
// comparison would put " C" next to "a" instead.
TEST_F(CmdListDlgTest, SortByCommandOnly) {
  TKorvRlMonRelayItem on, off;
  Fill(off, {"b", " C", "a"});
  OpenList(-99, off, on, [&](TCmdListDlg& d) {
    auto& p = d.OffPage();
    p.list->topLevelItem(2)->setSelected(true);
    // Emitting the header's signal has the effect of a click on the column title without needing a
    // mouse position. Column 1 must leave the rows alone.
    emit p.list->header()->sectionClicked(1);
    EXPECT_EQ(Column(p.list, 0), (std::vector<QString>{"b", " C", "a"}));
    emit p.list->header()->sectionClicked(0);
    EXPECT_EQ(Column(p.list, 0), (std::vector<QString>{" C", "b", "a"}));
    // The selected "a" is in the last row both before and after the descending sort; only the next
    // sort, which brings it to row 0, proves that the selection follows the command.
    EXPECT_TRUE(p.list->topLevelItem(2)->isSelected());
    emit p.list->header()->sectionClicked(0);
    EXPECT_EQ(Column(p.list, 0), (std::vector<QString>{"a", "b", " C"}));
    EXPECT_EQ(Column(p.list, 2), (std::vector<QString>{"c-a", "c-b", "c- C"}));
    EXPECT_TRUE(p.list->topLevelItem(0)->isSelected());
    // OK has to hand back the run mode together with the sorted order, so both are changed before
    // it is clicked.
    p.parallel->click();
    d.btnListOk->click();
  });
  EXPECT_EQ(Commands(off), (std::vector<std::string>{"a", "b", " C"}));
  EXPECT_TRUE(off.ExeParallel);
}

TEST_F(CmdListDlgTest, AddedAndEditedCommandsReachTheUnitFileOnlyThroughOk) {
  TKorvRlMonRelayItem on, off;
  Fill(on, {"/bin/true"});
  // Queues the answer to the next property dialog: its OK button must be off while the command is
  // empty, then /bin/echo is entered and confirmed. It has to be queued before the click on add,
  // because that click returns only after the property dialog has closed.
  auto addTrue = [&](formstest::DialogDriver& driver) {
    driver.Expect("CmdPropDlg", [](QWidget* w) {
      auto* p = static_cast<TCmdPropDlg*>(w);
      EXPECT_FALSE(p->btnPropOk->isEnabled());
      p->edtCmdName->setText("/bin/echo");
      p->btnPropOk->click();
    });
  };
  // Cancel after an add and an edit: nothing of it in the caller's list.
  {
    formstest::DialogDriver driver;
    addTrue(driver);
    // The answers are used in the order queued, so this one belongs to the properties click that
    // follows the add.
    driver.Expect("CmdPropDlg", [](QWidget* w) {
      auto* p = static_cast<TCmdPropDlg*>(w);
      p->edtComment->setText("changed");
      p->btnPropOk->click();
    });
    OpenList(0, off, on, [&](TCmdListDlg& d) {
      d.OnPage().add->click();
      EXPECT_EQ(Column(d.OnPage().list, 1), (std::vector<QString>{"p-/bin/true", " "}));
      // The row just added is selected. Without clearing it, selecting row 0 would make two
      // selected rows, and the properties button is off for those.
      d.OnPage().list->clearSelection();
      d.OnPage().list->topLevelItem(0)->setSelected(true);
      d.OnPage().prop->click();
      // The edit shows in the dialog's own row at once, while the caller's record keeps its old
      // comment, as the checks after Cancel confirm.
      EXPECT_EQ(d.OnPage().list->topLevelItem(0)->text(2), "changed");
    });
    EXPECT_TRUE(driver.Done());
    ASSERT_EQ(on.Count(), 1);
    EXPECT_EQ(on.Get(0)->Comment, "c-/bin/true");
  }
  // OK: the added command keeps one blank in its empty columns.
  formstest::DialogDriver driver;
  addTrue(driver);
  OpenList(-99, off, on, [&](TCmdListDlg& d) {
    d.OffPage().add->click();
    EXPECT_TRUE(d.OffPage().list->topLevelItem(0)->isSelected());
    d.btnListOk->click();
  });
  EXPECT_TRUE(driver.Done());
  ASSERT_EQ(off.Count(), 1);
  EXPECT_EQ(off.Get(0)->Command, "/bin/echo");
  EXPECT_EQ(off.Get(0)->Parameter, " ");
  EXPECT_EQ(off.Get(0)->Comment, " ");

  // Into the unit file and back through the real reader.
  const std::string folder = (Install() / "lib" / "inputchk").string();
  TKorvRelayMonItem unit(1, false, 0, folder);
  unit.IPAddress = "192.0.2.9";
  unit.ActiveCommands.AppendCopies(off);
  unit.SaveToFile("");
  // A second object reads the file, so the command found in it can only have come from disk. The
  // path is put together from the first object's FileKey after the save.
  TKorvRelayMonItem back(1, false, 0, folder);
  back.LoadFromFile(KorvJoinPath(folder, "RLM" + unit.FileKey + ".dat"));
  ASSERT_EQ(back.ActiveCommands.Count(), 1);
  EXPECT_EQ(back.ActiveCommands.Get(0)->Command, "/bin/echo");
}

TEST_F(CmdListDlgTest, PropertyDialogChecksAndTestRun) {
  const fs::path dir = Install() / "my tools";
  fs::create_directories(dir);
  const fs::path prog = dir / "note";
  const fs::path seen = Install() / "seen.txt";
  // The script writes each argument it receives on a line of its own, so seen.txt shows exactly
  // where the parameter line was split. The blank in the folder name also forces the program path
  // to be quoted.
  korv::test::WriteFileBytes(prog, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                       seen.string() + "'\n");
  fs::permissions(prog, fs::perms::owner_all);

  TKorvRlMonCmdInfo cmd;
  cmd.Set("/no/such/program", "a", "d");
  formstest::BoxAnswerer boxes;
  TCmdPropDlg d(nullptr, cmd);
  QString testOutcome, missingOutcome;
  QTimer::singleShot(20, &d, [&] {
    EXPECT_EQ(d.edtCmdName->text(), "/no/such/program");
    EXPECT_EQ(d.edtParameter->text(), "a");
    EXPECT_EQ(d.edtComment->text(), "d");
    // The test run of a missing program reports its outcome, and OK then refuses the same command
    // and leaves the dialog open; these make the first two message boxes.
    d.btnPropTest->click();
    missingOutcome = d.LastTestOutcome;
    d.btnPropOk->click();
    EXPECT_TRUE(d.isVisible());
    // A command of blanks alone counts as empty, which turns off both OK and the test button.
    d.edtCmdName->setText(" ");
    EXPECT_FALSE(d.btnPropOk->isEnabled());
    EXPECT_FALSE(d.btnPropTest->isEnabled());
    // Both programs exist, yet the text joined with "+" is taken as one file name and refused.
    d.edtCmdName->setText(QString::fromStdString(prog.string()) + "+/bin/true");
    d.btnPropOk->click();
    EXPECT_TRUE(d.isVisible());
    d.edtCmdName->setText(QString::fromStdString(prog.string()));
    d.edtParameter->setText(" -x \"two words\" ");
    d.btnPropTest->click();
    testOutcome = d.LastTestOutcome;
    // Blanks around the parameters and the comment are dropped on the way back: " note " is stored
    // as "note", while the blank inside the quoted "two words" stays.
    d.edtComment->setText(" note ");
    d.btnPropOk->click();
  });
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  QApplication::processEvents();
  EXPECT_EQ(missingOutcome, U("指定されたコマンドファイルが存在しないため、実行できませんでした。"));
  EXPECT_EQ(testOutcome, "\"" + QString::fromStdString(prog.string()) + "\" -x \"two words\"" +
                             U("\nの実行をしました。"));
  EXPECT_EQ(korv::test::ReadFileBytes(seen), "-x\ntwo words\n");
  EXPECT_EQ(cmd.Command, prog.string());
  EXPECT_EQ(cmd.Parameter, "-x \"two words\"");
  EXPECT_EQ(cmd.Comment, "note");
  // Guards the indexed reads below. The boxes come in the order of the clicks: failed test run,
  // two refusals by OK, then the result of the good test run.
  ASSERT_GE(boxes.seen.size(), 4u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.seen[1].text, U("指定されたコマンドファイルは存在しません"));
  EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.seen[2].text, U("指定されたコマンドファイルは存在しません"));
  EXPECT_EQ(boxes.seen[3].text, testOutcome);
}

// A dialcmd line typed or changed by hand in the property dialog is checked
// as dialcmd will take it at OK and at the test run; the test run is the
// real dialcmd (here without a service to start: it refuses) and tells its
// exit code.
TEST_F(CmdListDlgTest, ADialcmdLineTypedByHandIsCheckedAndItsTestTellsDialcmdsExitCode) {
  fs::remove(Install() / "program" / "korvanesvc");  // no service dialcmd could start
  const std::string dialcmd = (Install() / "program" / "dialcmd").string();
  const std::string tmpl = (Install() / "data" / "Template" / "PrmonMAIL.txt").string();
  TKorvRlMonCmdInfo cmd;
  cmd.Set(dialcmd, "-e ops@example.org -fm /nonexistent/m.txt", "");
  formstest::BoxAnswerer boxes;
  TCmdPropDlg d(nullptr, cmd);
  QString refusedOk, refusedTest, ran;
  QTimer::singleShot(20, &d, [&] {
    // The line the dialog was opened with already names a file that is not there, so OK refuses it
    // even though nothing was edited.
    d.btnPropOk->click();
    EXPECT_TRUE(d.isVisible());
    refusedOk = boxes.seen.empty() ? QString() : boxes.seen.back().text;
    d.edtParameter->setText("-e ops@example.org -zz");
    d.btnPropTest->click();
    refusedTest = boxes.seen.empty() ? QString() : boxes.seen.back().text;
    d.edtParameter->setText(QString::fromStdString("-e ops@example.org -fm " + tmpl));
    d.btnPropTest->click();
    ran = d.LastTestOutcome;
    // OK accepts the line although dialcmd has just ended with exit code 1: the options and files
    // are in order, and the result of a test run does not block OK.
    d.btnPropOk->click();
  });
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  EXPECT_EQ(refusedOk, U("dialcmdはこのコマンドを受け付けません。\nファイルがありません：/nonexistent/m.txt"));
  EXPECT_EQ(refusedTest, U("dialcmdはこのコマンドを受け付けません。\ndialcmdにないオプションです：-zz"));
  EXPECT_EQ(ran, QString::fromStdString(dialcmd + " -e ops@example.org -fm " + tmpl) +
                     U("\nの実行をしました。\n終了コード = 1：通知の要求は受け付けられませんでした（理由はDialcmd.logとdial.logにあります）。"));
  EXPECT_EQ(cmd.Parameter, "-e ops@example.org -fm " + tmpl);
  // rfind with position 0 returns 0 only for names that begin with "DCP", so the loop checks that
  // no such entry is left in the temp folder.
  for (const auto& e : fs::directory_iterator(Install() / "temp"))
    EXPECT_NE(e.path().filename().string().rfind("DCP", 0), 0u) << "left: " << e.path();
}

TEST_F(CmdListDlgTest, DialcmdButtonFillsCommandAndParameters) {
  TKorvRlMonCmdInfo cmd;
  cmd.Set("", "", "kept");
  formstest::DialogDriver driver;
  driver.Expect("DialcmdDlg", [](QWidget* w) {
    auto* dd = static_cast<TDialcmdDlg*>(w);
    dd->edtAddr->setText("0012");
    dd->edtMsg->setText("盤 異常");
    dd->btnCreateOk->click();
  });
  TCmdPropDlg d(nullptr, cmd);
  QTimer::singleShot(20, &d, [&] {
    d.btnDialcmd->click();
    EXPECT_EQ(d.edtCmdName->text().toStdString(), (Install() / "program" / "dialcmd").string());
    // The message is quoted because of its blank, and the net ID follows as the last word, here
    // without a trailing blank.
    EXPECT_EQ(d.edtParameter->text(), U("-m \"盤 異常\" 0012"));
    // The dialcmd dialog supplies the command and its parameters only; a comment already typed
    // must survive. Cancel afterwards leaves the caller's record with its empty command.
    EXPECT_EQ(d.edtComment->text(), "kept");
    d.btnPropCancel->click();
  });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(cmd.Command, "");
}

}  // namespace
