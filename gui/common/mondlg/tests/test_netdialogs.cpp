// The net message and net ID selection dialogs on a fixture installation.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "KvNotify.h"
#include "korv/mondlg/dtopnotify.h"
#include "korv/mondlg/netnotify.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "mondlg_test_support.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using mondlgtest::FileDialogAnswerer;
using mondlgtest::FocusName;
using mondlgtest::WriteCp932;

namespace {

// Each test opens a real dialog, drives its widgets by code and compares the block or the
// Selection text with what went in. The message tests hand a TKorvNotifyCmn to TfmNetNotify; the
// ID tests hand TfmNetIDList a text such as "0002,002/0001". An answerer has to exist before the
// click that opens a box or a file chooser, since that click returns when the modal window is
// closed. The group files written in SetUp are what the ID lists show, and the registry data is
// reset around each test so that one test's settings do not reach the next.
class NetDialogTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    // The sections stand out of order (0003, 0001, 0002) so that a list in file order fails the
    // sorting test, and the MCONF_ section is there to be left out.
    korv::test::OwnGroupFile(Install(), "group.001",
                             "[Settings]\nTitle=本社\n[0003]\nComment=三番\n[0001]\nComment=一番\n"
                             "[MCONF_001_0001_00]\nUser0=x\n[0002]\nComment=二番\n");
    // Group 002 also has a net 0001, with another comment. An ID alone therefore does not identify
    // a net; the tests tell the two apart by the group column and the comment.
    korv::test::OwnGroupFile(Install(), "group.002", "[Settings]\nTitle=支社\n[0001]\nComment=二の一\n[0005]\nComment=二の五\n");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // The reset has to follow the switch, so that the next look at the registry data finds the new
  // state. An ASSERT that fails here leaves this helper but not the calling test.
  void SetDesktopAgent(int on) {
    ASSERT_TRUE(on ? korv::test::DesktopAgentInUse() : korv::test::DesktopAgentSwitchedOff());
    TKorvRegDat::Reset();
  }
  // Makes a one-character file under temp and returns its full path, for fields whose check asks
  // about files that do not exist. The stream is a temporary, so the file is written and closed
  // before the path is returned.
  std::string Touch(const std::string& name) {
    const fs::path p = Install() / "temp" / name;
    std::ofstream(p) << "x";
    return p.string();
  }
  static QStringList Column(QTreeWidget* v, int col) {
    QStringList out;
    for (int i = 0; i < v->topLevelItemCount(); ++i) out << v->topLevelItem(i)->text(col);
    return out;
  }
  // Replaces the selection by the rows whose first column is in ids. IDs the list does not show
  // are passed over without an error, so a misspelt one shows up later as a missing row.
  static void SelectRows(QTreeWidget* v, const QStringList& ids) {
    v->clearSelection();
    for (int i = 0; i < v->topLevelItemCount(); ++i)
      if (ids.contains(v->topLevelItem(i)->text(0))) v->topLevelItem(i)->setSelected(true);
  }
};

// ---------------------------------------------------------------------------
// Net message dialog

void FillBlock(TKorvNotifyCmn& b) {
  // Own messages rather than the net's, so that the message fields are enabled at load. The file
  // names below are bare names that no test creates.
  b.UseNetSetting = false;
  b.NetConfirm = true;
  b.NetTelMsg = "tel.tp";
  b.NetBellMsg = "ｼｽﾃﾑ異常";
  b.NetBellMsgType = 1;
  b.NetMessage = "mail.txt";
  b.NetMailAttach = true;
  b.NetMailAttachFile = "att1.log+att2.log";
  b.NetMailCompressAttachFile = true;
  b.NetBoardMsg = "board";
  // 7 belongs to neither radio button and tests the load's fallback to text.
  b.NetBoardMsgType = 7;
  b.NetFaxMsg = "fax.txt";
  b.Desktop.WavFile = "alarm.wav";
  b.Desktop.ReadMessage = "read.txt";
}

// Follows the enabling rules through three switches: the file or text kind, the attachment box and
// the use of the net's messages. The desktop rows also depend on the agent.
TEST_F(NetDialogTest, NetMessageLoadsAndEnables) {
  SetDesktopAgent(0);
  TKorvNotifyCmn block;
  FillBlock(block);
  TfmNetNotify dlg(nullptr, &block);
  EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("連絡網ﾒｯｾｰｼﾞの指定"));
  dlg.show();
  EXPECT_FALSE(dlg.chkUseNet->isChecked());
  EXPECT_FALSE(dlg.chkConfirm->isChecked());  // shows NOT NetConfirm
  EXPECT_EQ(dlg.edtNetTelMsg->text(), "tel.tp");
  EXPECT_TRUE(dlg.optNetBellMsg_Code->isChecked());
  EXPECT_TRUE(dlg.optNetBoardChar->isChecked());  // any kind but 1 shows text
  EXPECT_EQ(dlg.edtAttFile->text(), "att1.log+att2.log");
  EXPECT_TRUE(dlg.edtNetTelMsg->isEnabled());
  EXPECT_FALSE(dlg.btnNetBellMsg->isEnabled());  // not the file kind
  EXPECT_FALSE(dlg.btnNetBoardFile->isEnabled());
  EXPECT_TRUE(dlg.edtAttFile->isEnabled());
  // Without the desktop agent the desktop rows are off.
  for (QWidget* w : {static_cast<QWidget*>(dlg.edtWavFile), static_cast<QWidget*>(dlg.btnTextFile),
                     static_cast<QWidget*>(dlg.btnDeskTop)})
    EXPECT_FALSE(w->isEnabled());

  // click() is used rather than setChecked() because it emits clicked, as a user's click does. On
  // a disabled button it does nothing.
  dlg.optNetBellMsg_File->click();
  EXPECT_TRUE(dlg.btnNetBellMsg->isEnabled());
  dlg.optNetBoardFile->click();
  EXPECT_TRUE(dlg.btnNetBoardFile->isEnabled());
  // FillBlock has the attachment on, so this click turns it off and the one below turns it on
  // again. Without the second click the attachment edit would already be disabled, and the loop
  // after chkUseNet would prove nothing about it.
  dlg.chkAttFiles->click();
  EXPECT_FALSE(dlg.edtAttFile->isEnabled());
  EXPECT_FALSE(dlg.chkCompress->isEnabled());
  dlg.chkAttFiles->click();
  dlg.chkUseNet->click();
  for (QWidget* w : {static_cast<QWidget*>(dlg.edtNetTelMsg), static_cast<QWidget*>(dlg.optNetBellMsg_File),
                     static_cast<QWidget*>(dlg.btnNetBellMsg), static_cast<QWidget*>(dlg.edtNetMsgFile),
                     static_cast<QWidget*>(dlg.edtAttFile), static_cast<QWidget*>(dlg.optNetBoardFile),
                     static_cast<QWidget*>(dlg.btnNetBoardFile), static_cast<QWidget*>(dlg.edtNetFaxMsg)})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // The confirmation setting does not belong to the messages and stays open to change while the
  // net's messages are used.
  EXPECT_TRUE(dlg.chkConfirm->isEnabled());

  // The agent comes into use while the dialog is open. The click below takes chkUseNet off again
  // and makes the dialog work out the enabling anew, now with the desktop rows.
  SetDesktopAgent(1);
  dlg.chkUseNet->click();
  for (QWidget* w : {static_cast<QWidget*>(dlg.edtWavFile), static_cast<QWidget*>(dlg.btnTextFile),
                     static_cast<QWidget*>(dlg.btnDeskTop), static_cast<QWidget*>(dlg.lbWavFile)})
    EXPECT_TRUE(w->isEnabled());
}

// Each case starts from a block that OK accepts, with four files that exist, and spoils a field or
// two. The single box seen then names the check that stopped OK.
TEST_F(NetDialogTest, NetMessageCheckOrder) {
  SetDesktopAgent(1);
  const std::string tel = Touch("tel.tp"), mail = Touch("mail.txt"), att = Touch("a.log"), fax = Touch("fax.txt");
  const std::string missing = (Install() / "temp" / "none.txt").string();
  // The reserved names come with a folder (/x/CON), with an extension (AUX.txt), in lower case
  // (nul) and as the second part of a "+" list. /x/CON does not exist either, yet the one box is
  // the refusal of the name and not the question about a missing file.
  struct Case {
    const char* name;
    std::function<void(TfmNetNotify&)> setUp;
    QString answer;
    const char* warning;  // nullptr: accepted
    const char* focus;
  } cases[] = {
      {"reserved telephone", [](TfmNetNotify& d) { d.edtNetTelMsg->setText("/x/CON"); }, "",
       "このファイル名は指定できません", "edtNetTelMsg"},
      {"reserved pager file", [](TfmNetNotify& d) { d.optNetBellMsg_File->click(); d.edtNetBellMsg->setText("AUX.txt"); },
       "", "このファイル名は指定できません", "edtNetBellMsg"},
      {"pager text is not a file", [](TfmNetNotify& d) { d.edtNetBellMsg->setText("AUX"); }, "", nullptr, nullptr},
      {"reserved second attachment", [&](TfmNetNotify& d) { d.edtAttFile->setText(QString::fromStdString(att) + "+/x/nul"); },
       "", "このファイル名は指定できません", "edtAttFile"},
      {"reserved read-aloud", [](TfmNetNotify& d) { d.edtTextFile->setText("LPT1"); }, "",
       "このファイル名は指定できません", "edtTextFile"},
      {"attachment missing", [](TfmNetNotify& d) { d.edtAttFile->setText("  "); }, "", "添付ファイルを指定してください",
       "edtAttFile"},
      {"missing mail file refused", [&](TfmNetNotify& d) { d.edtNetMsgFile->setText(QString::fromStdString(missing)); },
       "btnNo", "%1\nﾌｧｲﾙは存在しません。よろしいですか？", "edtNetMsgFile"},
      {"missing mail file accepted", [&](TfmNetNotify& d) { d.edtNetMsgFile->setText(QString::fromStdString(missing)); },
       "btnYes", nullptr, nullptr},
      {"network fax file", [](TfmNetNotify& d) { d.edtNetFaxMsg->setText("\\\\srv\\f.txt"); }, "",
       "ﾈｯﾄﾜｰｸﾄﾞﾗｲﾌﾞ上のﾌｧｲﾙは指定できません", "edtNetFaxMsg"},
      {"net messages: no check", [&](TfmNetNotify& d) {
         // Two faults at once, a reserved name and a missing file. With the net's messages chosen,
         // OK passes over both.
         d.edtNetTelMsg->setText("/x/CON");
         d.edtNetMsgFile->setText(QString::fromStdString(missing));
         d.chkUseNet->click();
       }, "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKorvNotifyCmn block;
    block.NetTelMsg = tel;
    block.NetMessage = mail;
    block.NetMailAttach = true;
    block.NetMailAttachFile = att;
    block.NetFaxMsg = fax;
    TfmNetNotify dlg(nullptr, &block);
    dlg.show();
    c.setUp(dlg);
    BoxAnswerer boxes({c.answer});
    dlg.btnOK->click();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      // Of the expected texts, just the missing file question has a %1, which takes the path.
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning).arg(QString::fromStdString(missing)));
      EXPECT_EQ(FocusName(&dlg), c.focus);
      EXPECT_TRUE(dlg.isVisible());
      // A refused OK must leave the block whole, including the fields that passed their checks
      // before the one that failed.
      EXPECT_EQ(block.NetTelMsg, tel);  // nothing written
      EXPECT_EQ(block.NetMessage, mail);
      EXPECT_EQ(block.NetMailAttachFile, att);
    } else {
      // The boxes are not counted here, because the case answered with btnYes is accepted after
      // its question.
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
  }
}

// Checks the stored form and not just the members: the block is written to a definition file and
// the keys are read back from it.
TEST_F(NetDialogTest, NetMessageOkWritesTheBlockAsTheDefinitionStoresIt) {
  SetDesktopAgent(1);
  TKorvNotifyCmn block;
  FillBlock(block);
  block.UseNetSetting = true;  // no file checks: the fixture names no real files
  TfmNetNotify dlg(nullptr, &block);
  dlg.show();
  // The click takes the net's messages off. While they are on, the pager and board radio buttons
  // are disabled and the clicks below would have no effect.
  dlg.chkUseNet->click();  // the own messages, edited, then the net's again
  dlg.edtNetTelMsg->setText(QString::fromUtf8("電話.tp"));
  dlg.optNetBellMsg_String->click();
  dlg.chkConfirm->click();
  dlg.optNetBoardFile->click();
  dlg.edtWavFile->setText("bell.wav");
  // Back to the net's messages before OK. The edited texts must be stored all the same, so that
  // they are there when the user returns to own messages.
  dlg.chkUseNet->click();
  dlg.btnOK->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);

  const fs::path def = Install() / "temp" / "def.dat";
  {
    // The inner scope ends the ini object before the file is read back.
    TKorvMemIniFile ini(def.string());
    block.WriteToIni(ini, "Mon");
  }
  const auto ini = formstest::ReadIni(def);
  const auto& s = ini.at("Mon");
  EXPECT_EQ(s.at("UseNetSetting"), "1");
  EXPECT_EQ(s.at("NetConfirm"), "0");  // "問合せ確認を行わない" checked
  // The file holds CP932, so the Japanese text is converted before it is compared. The other
  // expected values are plain ASCII.
  EXPECT_EQ(korv::codec::TextFromCp932(s.at("NetTelMsg")), "電話.tp");
  // The block began with 1, the code kind; the text kind is stored as 2. The board's file kind
  // below is stored as 1 in place of the 7 it began with.
  EXPECT_EQ(s.at("NetBellMsgType"), "2");
  EXPECT_EQ(s.at("NetBoardMsgType"), "1");
  EXPECT_EQ(s.at("NetMailAttachFile"), "att1.log+att2.log");
  EXPECT_EQ(s.at("NetDtopWavFile"), "bell.wav");
  EXPECT_EQ(s.at("NetDtopReadMessage"), "read.txt");
}

// The frame dialog works on the block's Desktop part directly. Its own OK writes there at once,
// and Cancel in the outer dialog takes back the message edits but not the frames.
TEST_F(NetDialogTest, FramesStayWhenTheMessageDialogIsCancelled) {
  SetDesktopAgent(1);
  const std::string pic = Touch("f.bmp");
  TKorvNotifyCmn block;
  block.NetTelMsg = "before";
  TfmNetNotify dlg(nullptr, &block);
  dlg.show();
  dlg.edtNetTelMsg->setText("after");
  // The frame dialog is modal: drive it from a timer.
  QTimer::singleShot(50, [&] {
    // This runs inside the event loop of the frame dialog, while the click on btnDeskTop below has
    // not yet returned. The timer must be started before that click. A failed ASSERT leaves just
    // the lambda, with the frame dialog still open.
    auto* fm = qobject_cast<TfmDtopNotify*>(QApplication::activeModalWidget());
    ASSERT_NE(fm, nullptr);
    fm->Rows[2].chk->click();
    // The picture exists, so the frame dialog's OK has no question to ask; a box here would wait
    // inside the modal dialog with no answerer set up.
    fm->Rows[2].edt->setText(QString::fromStdString(pic));
    fm->btnOK->click();
  });
  dlg.btnDeskTop->click();
  dlg.btnCancel->click();
  EXPECT_EQ(block.NetTelMsg, "before");
  EXPECT_TRUE(block.Desktop.GetFrame(2)->Shown);
  EXPECT_EQ(block.Desktop.GetFrame(2)->ImageFile, pic);
}

TEST_F(NetDialogTest, NetMessageFileButtonsUseTheirChoosers) {
  SetDesktopAgent(1);
  const std::string a = Touch("a.txt"), b = Touch("b.txt"), w = Touch("w.wav");
  TKorvNotifyCmn block;
  TfmNetNotify dlg(nullptr, &block);
  dlg.show();
  // The pager and board file buttons work for the file kind alone, so both kinds are chosen before
  // the table's clicks.
  dlg.optNetBellMsg_File->click();
  dlg.optNetBoardFile->click();
  const QString qa = QString::fromStdString(a), qb = QString::fromStdString(b);
  struct Case {
    QPushButton* button;
    QLineEdit* edit;
    const char* title;
    QStringList choice;
  } cases[] = {
      {dlg.btnNetTelMsg, dlg.edtNetTelMsg, "電話ﾒｯｾｰｼﾞの指定", {qa, qb}},
      {dlg.btnNetBellMsg, dlg.edtNetBellMsg, "SMSメッセージの指定", {qa}},
      {dlg.btnNetMsgFile, dlg.edtNetMsgFile, "電子メールファイルの指定", {qa, qb}},
      {dlg.btnAttFile, dlg.edtAttFile, "添付ファイルの指定", {qb}},
      {dlg.btnNetBoardFile, dlg.edtBoardMsg, "表示ボードメッセージファイルの指定", {qa}},
      {dlg.btnNetFaxFile, dlg.edtNetFaxMsg, "FAXファイルの指定", {qb}},
      {dlg.btnTextFile, dlg.edtTextFile, "音声読み上げファイルの指定", {qa}},
      {dlg.btnWavFile, dlg.edtWavFile, "再生ﾌｧｲﾙの指定", {QString::fromStdString(w)}},
  };
  dlg.chkAttFiles->setChecked(true);
  // setChecked() does not emit clicked, so the handler is called by hand to enable the
  // attachment's edit and button. Unlike click(), setChecked(true) gives the same state whatever
  // the block held.
  dlg.chkAttFilesClick();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // An old text shows whether the choice replaces the edit's content or is added to it.
    c.edit->setText("previous");
    FileDialogAnswerer files({c.choice});
    c.button->click();
    ASSERT_EQ(files.seen.size(), 1u);
    EXPECT_EQ(files.seen[0].title, QString::fromUtf8(c.title));
    // Two chosen files become one text, "a.txt+b.txt" with full paths, in the order chosen. A
    // single file has no "+".
    EXPECT_EQ(c.edit->text(), c.choice.join("+"));
  }
  // The board chooser offers text files only.
  FileDialogAnswerer cancel(std::deque<QStringList>{QStringList{}});
  // The empty list answers as a cancelled chooser does. The board edit still holds a.txt from its
  // case above.
  dlg.btnNetBoardFile->click();
  ASSERT_EQ(cancel.seen.size(), 1u);
  EXPECT_EQ(cancel.seen[0].nameFilters, QStringList{QString::fromUtf8("ﾃｷｽﾄﾌｧｲﾙ(*.txt) (*.txt)")});
  EXPECT_EQ(dlg.edtBoardMsg->text(), qa);  // cancelled: unchanged
}

// ---------------------------------------------------------------------------
// Net ID selection

TEST_F(NetDialogTest, NetIdSelectionLoads) {
  // Four kinds of entry: an ID of the default group, an ID with its group, a group without an ID,
  // and an ID that no group file has. The last two stay in the list with an empty comment.
  TfmNetIDList dlg(nullptr, "0002,002/0001,005/,0009", 0);
  EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("連絡網IDの選択"));
  dlg.show();
  QStringList combo;
  for (int i = 0; i < dlg.cmbGrpID->count(); ++i) combo << dlg.cmbGrpID->itemText(i);
  // Entry 0 and entry 1 both show the nets of group 001. The difference is in the row that is
  // added: entry 0 leaves the group empty, entry 1 writes 001.
  EXPECT_EQ(combo, (QStringList{QString::fromUtf8("標準のｸﾞﾙｰﾌﾟ(001)"), "001", "002"}));
  EXPECT_EQ(dlg.cmbGrpID->currentIndex(), 0);
  // The default group's nets, sorted ascending; MCONF_ sections are no nets.
  EXPECT_EQ(Column(dlg.lvNetIDList, 0), (QStringList{"0001", "0002", "0003"}));
  EXPECT_EQ(Column(dlg.lvNetIDList, 1),
            (QStringList{QString::fromUtf8("一番"), QString::fromUtf8("二番"), QString::fromUtf8("三番")}));
  EXPECT_EQ(Column(dlg.lvSelNetIDList, 0), (QStringList{"0002", "0001", "", "0009"}));
  EXPECT_EQ(Column(dlg.lvSelNetIDList, 1), (QStringList{"", "002", "005", ""}));
  EXPECT_EQ(Column(dlg.lvSelNetIDList, 2), (QStringList{QString::fromUtf8("二番"), QString::fromUtf8("二の一"), "", ""}));
  // A header click reverses the order.
  dlg.lvNetIDList->header()->sectionClicked(0);
  EXPECT_EQ(Column(dlg.lvNetIDList, 0), (QStringList{"0003", "0002", "0001"}));
  // Another group.
  dlg.cmbGrpID->setCurrentIndex(2);
  // Called by hand, since setCurrentIndex() from code does not emit activated as a user's choice
  // does. The list is filled again for the new group.
  dlg.cmbGrpIDChange();
  EXPECT_EQ(Column(dlg.lvNetIDList, 0), (QStringList{"0001", "0005"}));
  // OK writes the rows back in their order.
  dlg.btnOK->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  // The text comes back unchanged, with the entries that name no known net, and neither sorting
  // nor the change of group touches it.
  EXPECT_EQ(dlg.Selection, "0002,002/0001,005/,0009");
}

TEST_F(NetDialogTest, NetIdSelectionAddRemoveAndCheck) {
  TfmNetIDList dlg(nullptr, "002/0001", 0);
  dlg.show();
  // A net of the default group with the same ID as a listed one of 002.
  SelectRows(dlg.lvNetIDList, {"0001", "0003"});
  dlg.btnGrpId->click();
  // Duplicates are judged by group and ID together. 002/0001 is listed already, yet 0001 with an
  // empty group is a new row, which makes three rows with 0003.
  EXPECT_EQ(Column(dlg.lvSelNetIDList, 0), (QStringList{"0001", "0001", "0003"}));
  EXPECT_EQ(Column(dlg.lvSelNetIDList, 1), (QStringList{"002", "", ""}));
  dlg.btnGrpId->click();  // the same again: skipped
  EXPECT_EQ(dlg.lvSelNetIDList->topLevelItemCount(), 3);
  // Remove all; OK then asks for a net and writes nothing.
  for (int i = 0; i < 3; ++i) dlg.lvSelNetIDList->topLevelItem(i)->setSelected(true);
  dlg.btnDelId->click();
  EXPECT_EQ(dlg.lvSelNetIDList->topLevelItemCount(), 0);
  BoxAnswerer boxes;
  dlg.btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("連絡網IDを選択してください"));
  EXPECT_EQ(FocusName(&dlg), "lvNetIDList");
  // The rows are gone from the list, but Selection is written by an accepted OK and so still holds
  // the text given.
  EXPECT_EQ(dlg.Selection, "002/0001");
  // Cancel leaves the text as it was given.
  dlg.btnCancel->click();
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_EQ(dlg.Selection, "002/0001");
}

// The limit is 5, tested with a list that is full when it opens and with one that fills up in the
// middle of an addition.
TEST_F(NetDialogTest, NetIdSelectionLimit) {
  TfmNetIDList full(nullptr, "0001,0002,0003,002/0001,002/0005", 5);
  full.show();
  EXPECT_FALSE(full.btnGrpId->isEnabled());
  SelectRows(full.lvNetIDList, {"0001"});
  full.cmbGrpID->setCurrentIndex(1);  // group 001 named: a row with group 001 would be new
  full.cmbGrpIDChange();
  // The change of group has filled the list anew, so the row must be selected again.
  SelectRows(full.lvNetIDList, {"0001"});
  // A double click adds without the button, so the disabled button does not stop it and the limit
  // must hold on this way too.
  emit full.lvNetIDList->itemDoubleClicked(full.lvNetIDList->topLevelItem(0), 0);
  EXPECT_EQ(full.lvSelNetIDList->topLevelItemCount(), 5);

  TfmNetIDList four(nullptr, "002/0001,002/0005,001/0009,001/0008", 5);
  four.show();
  SelectRows(four.lvNetIDList, {"0001", "0002", "0003"});
  BoxAnswerer boxes;
  four.btnGrpId->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("指定できる連絡網IDの個数は 5 個までです"));
  // Four rows and three selected nets: 0001 takes the fifth place, then the box appears and 0002
  // and 0003 are left out. What was added before the limit stays.
  EXPECT_EQ(Column(four.lvSelNetIDList, 0), (QStringList{"0001", "0005", "0009", "0008", "0001"}));
  EXPECT_FALSE(four.btnGrpId->isEnabled());
  // Taking out the fifth row brings the count to four, below the limit, and the add button must
  // come back.
  four.lvSelNetIDList->topLevelItem(4)->setSelected(true);
  four.btnDelId->click();
  EXPECT_TRUE(four.btnGrpId->isEnabled());
}

TEST_F(NetDialogTest, NetIdSelectionWithoutGroupFolderDoesNotOpen) {
  // A group "folder" that is no folder cannot be read.
  fs::remove_all(Install() / "lib" / "group");
  // The folder has to go first, as a file cannot be created under the name of an existing
  // directory.
  std::ofstream(Install() / "lib" / "group") << "x";
  TfmNetIDList dlg(nullptr, "", 0);
  try {
    // FormShow is called directly so that its exception arrives in this try block rather than
    // passing through Qt's event handling. The constructor stands outside the block, so the
    // failure must come from the load.
    dlg.FormShow();
    FAIL() << "no error";
  } catch (const TKorvException& e) {
    // rfind with position 0 can match just at the start, so this compares the beginning of the
    // message. The detail after it is left open.
    EXPECT_EQ(e.Message().rfind("グループ一覧の読み込みに失敗しました\n詳細: ", 0), 0u) << e.Message();
  }
}

}  // namespace
