// The command item dialog: how a stored command line is split into product
// command and arguments, the check order of OK, and what OK writes (read
// back from the net file the class library writes).
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "korvstore.h"
#include "chainedit_test_support.h"
#include "korv/chainedit/CmdProp.h"
#include "korv/mondlg/qtext.h"
#include "korv/chainedit/defNet.h"
#include "netdat.h"

using namespace chainedittest;
using formstest::BoxAnswerer;
using korv::mondlg::S;

namespace {

// Checks the command dialog by giving it items with known contents, working its widgets and
// reading the item after OK or Cancel. A command line is shown in two parts, a list entry for the
// product's programs and a text box for the rest; entry 0 leaves the whole line in the text box.
// OK first checks the values, stopping with a message and the focus on the box concerned, and
// writes the item when the checks pass. How strict it is depends on whether a follow-up action is
// ticked. Two tests go on through the net file, loading it into a second object.
class CmdPropTest : public ChainEditTest {
 protected:
  std::string Dial() const { return TKorvRegDat::GetProgramDir() + "/dialcmd"; }
};

TEST_F(CmdPropTest, StoredCommandLinesSplitIntoProgramAndArguments) {
  const std::string dial = Dial();
  // An upper-case path still finds its list entry, and OK writes it back in the spelling of the
  // list.
  std::string upper = dial;
  // The cast to unsigned char is required: toupper is undefined for negative values, which a plain
  // char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // ListedCommand decides how the blank after the program is treated. With true it is dropped:
  // "0007" is shown. With false it stays part of the arguments, so OK, which adds its own blank,
  // stores two. A longer program name such as dialcmdx must not match dialcmd, and a flag that
  // turns out wrong is cleared by OK.
  struct Case {
    std::string command;
    bool listed;
    int index;
    std::string shown;
    std::string stored;  // after OK without changes
    bool listedAfter;
  } cases[] = {
      {"\"" + dial + "\" -u 1 0001", true, 1, "-u 1 0001", "\"" + dial + "\" -u 1 0001", true},
      {dial + " -u 1 0001", false, 1, " -u 1 0001", "\"" + dial + "\"  -u 1 0001", true},
      {dial + "x -p", false, 0, dial + "x -p", dial + "x -p", false},
      {dial + "x -p", true, 0, dial + "x -p", dial + "x -p", false},
      {upper + " 0007", true, 1, "0007", "\"" + dial + "\" 0007", true},
      {"/usr/bin/logger hi", false, 0, "/usr/bin/logger hi", "/usr/bin/logger hi", false},
      {"", false, 0, "", "", false},
  };
  for (const Case& c : cases) {
    TKorvNetItemCmd item;
    item.CommandLine = c.command;
    item.ListedCommand = c.listed;
    TfmCmdProp dlg(nullptr, &item);
    dlg.show();
    EXPECT_EQ(dlg.cbxTelCmd->count(), 12);
    EXPECT_EQ(dlg.cbxTelCmd->currentIndex(), c.index) << c.command;
    EXPECT_EQ(S(dlg.edtCommand->text()), c.shown) << c.command;
    // OK without any edit may still rewrite the line: a recognised program comes back in quotes
    // and is marked as listed.
    dlg.btnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(item.CommandLine, c.stored) << c.command;
    EXPECT_EQ(item.ListedCommand, c.listedAfter) << c.command;
  }
}

TEST_F(CmdPropTest, ChecksStopAtTheFirstFaultWithFocusAndNothingWritten) {
  // The permitted wait depends on the unit, 1 to 300 seconds or 1 to 5 minutes, so 6 fails in
  // minutes. In a range the lower bound must be below the upper one, and 5 to 5 is refused.
  // 2147483648 is one more than an int holds. The last two rows pass.
  struct Case {
    const char* unit;  // "秒" or "分"
    bool range;
    const char *wait, *min, *max;
    std::string message;  // "" passes
    const char* focus;
  } cases[] = {
      {"秒", false, "0", "0", "1", "コマンド終了待ち時間には 1 - 300の値を指定して下さい", "edtWaitEndTime"},
      {"秒", false, "301", "0", "1", "コマンド終了待ち時間には 1 - 300の値を指定して下さい", "edtWaitEndTime"},
      {"分", false, "6", "0", "1", "コマンド終了待ち時間には 1 - 5の値を指定して下さい", "edtWaitEndTime"},
      {"秒", false, "x", "0", "1", "コマンド終了待ち時間には 1 - 300の値を指定して下さい", "edtWaitEndTime"},
      {"秒", false, "60", "a", "1", "コマンド戻り値には -2147483648 から 2147483647 の値を指定して下さい",
       "edtRtnValMin"},
      {"秒", false, "60", "2147483648", "1", "コマンド戻り値には -2147483648 から 2147483647 の値を指定して下さい",
       "edtRtnValMin"},
      {"秒", true, "60", "1", "b", "コマンド戻り値には -2147483648 から 2147483647 の値を指定して下さい",
       "edtRtnValMax"},
      {"秒", true, "60", "5", "5", "コマンド戻り値の範囲指定が不正です", "edtRtnValMin"},
      {"秒", false, "60", "5", "b", "", nullptr},  // one value: the upper bound is not checked
      {"分", true, "5", "-3", "3", "", nullptr},
  };
  for (const Case& c : cases) {
    TKorvNetItemCmd item;
    TfmCmdProp dlg(nullptr, &item);
    dlg.show();
    dlg.activateWindow();
    dlg.cbxWaitEndTimeUnit->setCurrentText(U(c.unit));
    // Setting the text from code does not emit activated, the signal of a user's choice, so the
    // handler for the unit is called here directly.
    dlg.cbxWaitEndTimeUnitChange();
    // A ticked action makes the checks apply. Without one the same kind of input is silently
    // replaced, as the next test shows.
    dlg.chkAction2->click();
    (c.range ? dlg.optRtnValTypeRange : dlg.optRtnValTypeUnique)->click();
    dlg.edtWaitEndTime->setText(c.wait);
    dlg.edtRtnValMin->setText(c.min);
    dlg.edtRtnValMax->setText(c.max);
    BoxAnswerer boxes;
    dlg.btnOk->click();
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.seen.empty()) << c.wait << c.min << c.max;
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      // The tick on the second action, index 1, doubles as proof that OK has written the item.
      EXPECT_TRUE(item.Actions.Get(1)->DoAction);
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u) << c.message;
    EXPECT_EQ(S(boxes.seen[0].text), c.message);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dlg.focusWidget()->objectName(), c.focus) << c.message;
    EXPECT_TRUE(dlg.isVisible());
    // 60 is the value a new item starts with.
    EXPECT_EQ(item.WaitEndTime, 60) << "nothing written";
    EXPECT_FALSE(item.Actions.Get(1)->DoAction);
  }
}

TEST_F(CmdPropTest, WithoutActionsFaultyValuesAreReplaced) {
  // A wait out of range becomes 60 in seconds or 1 in minutes, and a lower bound that is no number
  // becomes 0. An upper bound that is no number or not above the lower one becomes lower plus one:
  // 5 and "b" give 6, 0 and "-1" give 1. At 2147483647 adding one would overflow, so both bounds
  // stay equal. Minutes are stored as entered, not turned into seconds.
  struct Case {
    const char* unit;
    const char *wait, *min, *max;
    int wantWait, wantMin, wantMax;
  } cases[] = {
      {"秒", "0", "5", "b", 60, 5, 6},
      {"分", "0", "x", "-1", 1, 0, 1},
      {"分", "3", "2147483647", "", 3, 2147483647, 2147483647},
      {"秒", "120", "-5", "9", 120, -5, 9},
  };
  for (const Case& c : cases) {
    TKorvNetItemCmd item;
    TfmCmdProp dlg(nullptr, &item);
    dlg.show();
    dlg.cbxWaitEndTimeUnit->setCurrentText(U(c.unit));
    dlg.cbxWaitEndTimeUnitChange();
    dlg.edtWaitEndTime->setText(c.wait);
    dlg.edtRtnValMin->setText(c.min);
    dlg.edtRtnValMax->setText(c.max);
    BoxAnswerer boxes;
    dlg.btnOk->click();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(item.WaitEndTime, c.wantWait) << c.wait;
    EXPECT_EQ(item.RtnValueMin, c.wantMin) << c.min;
    EXPECT_EQ(item.RtnValueMax, c.wantMax) << c.max;
  }
}

TEST_F(CmdPropTest, RangeConditionsAndTheDefaultActions) {
  TKorvStoreTurn turn(kNetRecord);  // one writer: its loads and saves in one turn
  TKorvNetItemCmd item;
  {
    TfmCmdProp dlg(nullptr, &item);
    dlg.show();
    // Opening the dialog changes the item itself: the two actions are added to it and not to a
    // copy, so Cancel does not take them away.
    EXPECT_EQ(item.Actions.Count(), 2) << "two default actions, even before OK";
    EXPECT_FALSE(dlg.edtWaitEndTime->isEnabled());
    EXPECT_FALSE(dlg.cbxAction1->isEnabled());
    dlg.btnCancel->click();
  }
  EXPECT_EQ(item.Actions.Count(), 2) << "kept after Cancel";
  {
    TfmCmdProp dlg(nullptr, &item);
    dlg.show();
    // The wait time matters once a follow-up action exists, so ticking one opens its field.
    dlg.chkAction1->click();
    EXPECT_TRUE(dlg.edtWaitEndTime->isEnabled());
    // Index 3 exists in the list of five for a single value but not in the list of three for a
    // range, so it cannot be carried over.
    dlg.cbxAction1->setCurrentIndex(3);
    dlg.optRtnValTypeRange->click();
    EXPECT_EQ(dlg.cbxAction1->count(), 3);
    EXPECT_EQ(dlg.cbxAction1->currentIndex(), 0) << "switching the type resets the condition";
    // Switching back and forth proves that the list is refilled: the counts stay 5 and 3 instead
    // of growing.
    dlg.optRtnValTypeUnique->click();
    EXPECT_EQ(dlg.cbxAction1->count(), 5);
    dlg.optRtnValTypeRange->click();
    EXPECT_TRUE(dlg.edtRtnValMax->isEnabled());
    EXPECT_FALSE(dlg.cbxAction2->isEnabled());
    // The position in the list is not what gets stored: the third range entry, index 2, is written
    // as CommandType 4.
    dlg.cbxAction1->setCurrentIndex(2);
    dlg.edtAction1->setText("/usr/bin/logger timeout");
    dlg.edtRtnValMin->setText("1");
    dlg.edtRtnValMax->setText("3");
    dlg.edtTitle->setText(U("再起動"));
    dlg.cbxTelCmd->setCurrentIndex(2);
    dlg.edtCommand->setText("-c");
    dlg.btnOk->click();
  }
  EXPECT_EQ(item.Actions.Get(0)->CommandType, 4);
  // Written and read back through the net file.
  TKorvNet net("001");
  net.Load(GroupFile().string(), "0002");
  // The net takes over the object it is given, while item lives on the stack, so a heap copy is
  // handed in.
  auto copy = std::make_unique<TKorvNetItemCmd>();
  copy->Assign(item);
  net.Add(std::move(copy));
  net.Save();
  TKorvNet back("001");
  back.Load(GroupFile().string(), "0002");
  // Add appends, so the new item is the last one after loading.
  auto* read = dynamic_cast<TKorvNetItemCmd*>(back.Get(back.Count() - 1));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Title, "再起動");
  EXPECT_EQ(read->CommandLine, "\"" + TKorvRegDat::GetProgramDir() + "/cancelcmd\" -c");
  EXPECT_TRUE(read->ListedCommand);
  EXPECT_EQ(read->RtnValueType, 1);
  EXPECT_EQ(read->RtnValueMin, 1);
  EXPECT_EQ(read->RtnValueMax, 3);
  ASSERT_EQ(read->Actions.Count(), 2);
  EXPECT_TRUE(read->Actions.Get(0)->DoAction);
  EXPECT_EQ(read->Actions.Get(0)->CommandType, 4);
  EXPECT_EQ(read->Actions.Get(0)->CommandLine, "/usr/bin/logger timeout");
  // Opens the dialog on the loaded item to check the way back, from code to list position and from
  // stored path to list entry.
  TfmCmdProp again(nullptr, read);
  again.show();
  EXPECT_EQ(again.cbxAction1->currentIndex(), 2) << "code 4 shows as the third range entry";
  EXPECT_EQ(again.cbxTelCmd->currentIndex(), 2);
  EXPECT_EQ(S(again.edtCommand->text()), "-c");
}

// The line daemon hands a command item's words to dialcmd as they stand: a
// dialcmd line it would refuse (a file outside the temp folders, an option
// it does not know), in the command or in an action, is named at OK with
// the dialog kept open and nothing written; a line it takes is stored.
TEST_F(CmdPropTest, ADialcmdLineIsCheckedAsDialcmdTakesIt) {
  // Both files have the same contents, so their place is the only difference that can decide
  // between accepted and refused.
  const fs::path inTemp = Install() / "temp" / "cmdprop-msg.txt";
  korv::test::WriteFileBytes(inTemp, "Subject: x\r\n\r\ny\r\n");
  const fs::path outside = Install() / "data" / "cmdprop-msg.txt";
  korv::test::WriteFileBytes(outside, "Subject: x\r\n\r\ny\r\n");
  const std::string dial = Dial();
  // The second row types the full path to dialcmd without choosing it from the list and is still
  // checked. The ~KorvInstPath~ row is accepted and stored with the placeholder unreplaced. In the
  // fifth row the command is good but the action is not, so the focus goes to the action. The
  // logger row passes with the same options because they concern dialcmd alone.
  struct Case {
    int listed;          // the list entry chosen (1: dialcmd), or 0 with the program typed
    std::string command;
    std::string action;  // the first action's line, "" for none
    std::string message; // "" when OK stores the line
    const char* focus;
  } cases[] = {
      {1, "-fm " + outside.string() + " 0001", "",
       "dialcmdはこのコマンドを受け付けません。\nファイルが一時フォルダ(temp)にありません：" + outside.string(),
       "edtCommand"},
      {0, dial + " -fm " + outside.string() + " 0001", "",
       "dialcmdはこのコマンドを受け付けません。\nファイルが一時フォルダ(temp)にありません：" + outside.string(),
       "edtCommand"},
      {1, "-zz 0001", "", "dialcmdはこのコマンドを受け付けません。\ndialcmdにないオプションです：-zz", "edtCommand"},
      {1, "-fm ~KorvInstPath~/temp/cmdprop-msg.txt 0001", "", "", nullptr},
      {1, "-fm " + inTemp.string() + " 0001", "dialcmd -fm " + outside.string() + " 0002",
       "dialcmdはこのコマンドを受け付けません。\nファイルが一時フォルダ(temp)にありません：" + outside.string(),
       "edtAction1"},
      {0, "/usr/bin/logger -fm " + outside.string(), "/usr/bin/logger -zz", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " | " + c.action);
    TKorvNetItemCmd item;
    TfmCmdProp dlg(nullptr, &item);
    dlg.show();
    dlg.activateWindow();
    dlg.cbxTelCmd->setCurrentIndex(c.listed);
    dlg.edtCommand->setText(QString::fromStdString(c.command));
    if (!c.action.empty()) {
      dlg.chkAction1->click();
      dlg.edtAction1->setText(QString::fromStdString(c.action));
    }
    BoxAnswerer boxes;
    dlg.btnOk->click();
    if (c.message.empty()) {
      // The streamed text is evaluated when the check fails, so element 0 is read only if there is
      // one.
      EXPECT_TRUE(boxes.seen.empty()) << S(boxes.seen[0].text);
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      // For a typed line the search uses its first 15 characters, the length of "/usr/bin/logger".
      EXPECT_NE(item.CommandLine.find(c.listed ? c.command : c.command.substr(0, 15)), std::string::npos)
          << item.CommandLine;
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(S(boxes.seen[0].text), c.message);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dlg.focusWidget()->objectName(), c.focus);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(item.CommandLine.empty()) << "nothing written: " << item.CommandLine;
  }
}

TEST_F(CmdPropTest, TheWindowAddsACommandThroughTheDialog) {
  TfmDefNet w;
  // Net 0042 has no entries, so the row counts below start from 0.
  ASSERT_TRUE(w.OnFormCreate({"001", "0042"}));
  QTreeWidgetItem* node = w.FindDestination(U("コマンド"));
  ASSERT_NE(node, nullptr);
  w.tvDest->setCurrentItem(node);
  node->setSelected(true);
  // Registered before OnAddItem, which opens the dialog and returns after it is closed.
  OnShow cancel("TfmCmdProp", [](QWidget* d) { static_cast<TfmCmdProp*>(d)->btnCancel->click(); });
  w.OnAddItem();
  EXPECT_EQ(cancel.Seen(), 1);
  ASSERT_EQ(w.lvNet->topLevelItemCount(), 0) << "a cancelled new item is dropped";
  OnShow ok("TfmCmdProp", [](QWidget* d) {
    auto* dlg = static_cast<TfmCmdProp*>(d);
    dlg->edtTitle->setText(U("ログ"));
    dlg->edtCommand->setText("/usr/bin/logger alarm");
    dlg->btnOk->click();
  });
  w.OnAddItem();
  ASSERT_EQ(w.lvNet->topLevelItemCount(), 1);
  EXPECT_EQ(w.lvNet->topLevelItem(0)->text(0), U("ログ"));
  EXPECT_EQ(w.lvNet->topLevelItem(0)->text(1), U("コマンド"));
  EXPECT_EQ(w.lvNet->topLevelItem(0)->text(2), U("/usr/bin/logger alarm"));
  // The window adds the item in memory; the file is written here, which is why it is loaded
  // afterwards.
  w.OnSaveItem();
  TKorvNet back("001");
  back.Load(GroupFile().string(), "0042");
  ASSERT_EQ(back.Count(), 1);
  auto* cmd = dynamic_cast<TKorvNetItemCmd*>(back.Get(0));
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->CommandLine, "/usr/bin/logger alarm");
  // Besides its entry in the group file, a command has a file of its own, named in CommandFile,
  // and the save must have written both.
  EXPECT_TRUE(fs::exists(Lib("group") / cmd->CommandFile)) << cmd->CommandFile;
}

}  // namespace
