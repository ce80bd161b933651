// The IM group item dialogs: which users can take an IP message, the
// telephone boxes of a destination, the OK checks, and the destinations
// read back from the files the class library writes; editing the fixture
// net's IM group from the window.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "korvstore.h"
#include "chainedit_test_support.h"
#include "korv/chainedit/SipIMGrpProp.h"
#include "korv/chainedit/SipIMProp.h"
#include "korv/chainedit/defNet.h"
#include "korv/mondlg/qtext.h"
#include "korvuser.h"
#include "netdat.h"

using namespace chainedittest;
using formstest::BoxAnswerer;
using korv::mondlg::S;

namespace {

// Exercises the IM destination dialogs over a user list written to a file and read back, then over
// a whole chain net. A user picked in the source list opens a second dialog whose ticked
// telephones become a destination entry, and OK copies title, message and entries into the item.
// The handlers that drive the inner dialogs are set up before the click that opens them, because
// the tests read the results straight after that click.
class SipImTest : public ChainEditTest {
 protected:
  void SetUp() override {
    ChainEditTest::SetUp();
    // The file has to be written before Load reads it. 佐藤 has a number but no IP flag and 田中 a
    // flag but a blank number, so neither is offered; 鈴木 has both, though on different telephones,
    // and is still listed.
    ASSERT_TRUE(korv::test::OwnGroupFile(Lib("group") / "userlib.dat",
                                         "[山田]\nTelephone1=201\nIsIPphone1=1\nTelephone2=0311112222\n"
                                         // flag and number on different lines
                                         "[鈴木]\nTelephone1=0322223333\nIsIPphone3=1\n"
                                         "[佐藤]\nTelephone1=0344445555\n"
                                         "[田中]\nTelephone2=  \nIsIPphone2=1\n"  // a blank number
                                         "[高橋]\nTelephone4=204\nIsIPphone4=1\nTelephone3=203\nIsIPphone3=1\n"));
    groups_.Load(0);
  }
  static std::vector<std::string> Captions(QTreeWidget* v) {
    std::vector<std::string> out;
    for (int i = 0; i < v->topLevelItemCount(); ++i) out.push_back(S(v->topLevelItem(i)->text(0)));
    return out;
  }
  // The first user of the list as a destination, its first telephone ticked.
  static void AddFirstUser(TfmSipIMGrp& dlg) {
    // The handler must exist before btnAddDest is clicked, as it ticks the telephone and closes
    // the dialog which that click opens.
    OnShow prop("TfmSipIMProp", [](QWidget* d) {
      auto* p = static_cast<TfmSipIMProp*>(d);
      p->chkTel[0]->setChecked(true);
      p->btnOk->click();
    });
    dlg.lvUserSrc->topLevelItem(0)->setSelected(true);
    dlg.btnAddDest->click();
  }
  TKorvUserGroupList groups_;
};

using V = std::vector<std::string>;

TEST_F(SipImTest, UsersAndTheirUsableTelephones) {
  TKorvNetItemSipImGroup item;
  TfmSipIMGrp dlg(nullptr, &groups_, &item);
  dlg.show();
  EXPECT_EQ(Captions(dlg.lvUserSrc), (V{"山田", "鈴木", "高橋"}));
  EXPECT_TRUE(dlg.btnOk->isEnabled());
  // A box is enabled only where one telephone has both flag and number. 山田 has a flag for 1 but
  // none for 2, so only box 0 is on; 鈴木 has number 1 and flag 3, so none; 高橋 has 3 and 4 complete.
  struct Case {
    int row;
    std::array<bool, 4> enabled;
  } cases[] = {{0, {true, false, false, false}}, {1, {false, false, false, false}}, {2, {false, false, true, true}}};
  for (const Case& c : cases) {
    dlg.lvUserSrc->clearSelection();
    dlg.lvUserSrc->topLevelItem(c.row)->setSelected(true);
    std::array<bool, 4> seen{};
    OnShow prop("TfmSipIMProp", [&](QWidget* d) {
      auto* p = static_cast<TfmSipIMProp*>(d);
      for (int i = 0; i < 4; ++i) seen[i] = p->chkTel[i]->isEnabled();
      EXPECT_FALSE(p->chkUseUserSch->isEnabled());
      BoxAnswerer boxes;
      // The refused OK leaves the dialog open, which is why the same handler can go on to tick
      // boxes and click again.
      p->btnOk->click();  // nothing ticked
      EXPECT_EQ(boxes.seen.size(), 1u);
      if (!boxes.seen.empty()) EXPECT_EQ(boxes.seen[0].text, U("IM通知先が指定されていません"));
      for (int i = 3; i >= 0; --i)
        if (p->chkTel[i]->isEnabled()) p->chkTel[i]->setChecked(true);
      // Testing boxes 0 and 2 is enough for these rows: the first user has box 0, the last has box
      // 2, the middle one neither. A new row with only telephone 2 or 4 would take the Cancel
      // branch.
      if (p->chkTel[0]->isEnabled() || p->chkTel[2]->isEnabled()) {
        p->btnOk->click();
      } else {
        p->btnCancel->click();  // no box can be ticked
      }
    });
    dlg.btnAddDest->click();
    EXPECT_EQ(seen, c.enabled) << c.row;
  }
  // 鈴木 was cancelled and so is missing, which makes 高橋 destination row 1 although it is source row
  // 2.
  EXPECT_EQ(Captions(dlg.lvUserDest), (V{"山田", "高橋"}));
  EXPECT_TRUE(TfmSipIMGrp::RowEntry(dlg.lvUserDest, 0)->UseTel1);
  EXPECT_TRUE(TfmSipIMGrp::RowEntry(dlg.lvUserDest, 1)->UseTel3);
  EXPECT_TRUE(TfmSipIMGrp::RowEntry(dlg.lvUserDest, 1)->UseTel4);
  EXPECT_FALSE(TfmSipIMGrp::RowEntry(dlg.lvUserDest, 1)->UseTel1);
  dlg.btnCancel->click();
  EXPECT_EQ(item.Entries.Count(), 0) << "Cancel leaves the item's list";
}

TEST_F(SipImTest, OkChecksAndTheDestinationsReachTheFiles) {
  TKorvStoreTurn turn(kNetRecord);  // one writer: its loads and saves in one turn
  auto item = std::make_unique<TKorvNetItemSipImGroup>();
  // Ownership passes to the net further down, so the dialog works through this plain pointer while
  // the unique_ptr still holds the item.
  TKorvNetItemSipImGroup* raw = item.get();
  {
    TfmSipIMGrp dlg(nullptr, &groups_, raw);
    dlg.show();
    dlg.activateWindow();
    BoxAnswerer boxes;
    dlg.btnOk->click();
    // The list of boxes grows over the whole block: one after the empty destination list, two
    // after the file name, and still two once OK is accepted.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("IM通知先が指定されていません"));
    EXPECT_EQ(dlg.focusWidget(), dlg.lvUserDest);
    // With a destination present the first check passes, so the next OK gets as far as the
    // message.
    AddFirstUser(dlg);
    dlg.optMsgFile->click();
    // The blanks around the device name don't hide it from the file name check. As message text
    // they are kept, and the read-back below expects them unchanged.
    dlg.edtMsg->setText(" NUL ");
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("このファイル名は指定できません"));
    EXPECT_EQ(dlg.focusWidget(), dlg.edtMsg);
    dlg.optMsgChar->click();  // the same text as a message is fine
    dlg.edtTitle->setText(U("内線IM"));
    dlg.btnOk->click();
    EXPECT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  TKorvNet net("001");
  net.Load(GroupFile().string(), "0002");
  net.Add(std::move(item));
  net.Save();
  // A second net object reads the file again, so the checks below see what was saved and not what
  // the first net holds in memory.
  TKorvNet back("001");
  back.Load(GroupFile().string(), "0002");
  // Add puts the item at the end, so the last index finds it whatever the fixture net already
  // contains. The cast gives null for another item type, and the assertion stops the test before
  // it is used.
  auto* read = dynamic_cast<TKorvNetItemSipImGroup*>(back.Get(back.Count() - 1));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Title, "内線IM");
  EXPECT_EQ(read->IMMessage, " NUL ");
  EXPECT_EQ(read->IMMessageType, 1);
  ASSERT_EQ(read->Entries.Count(), 1);
  EXPECT_EQ(read->Entries.Get(0)->UserName, "山田");
  EXPECT_TRUE(read->Entries.Get(0)->UseTel1);
  EXPECT_FALSE(read->Entries.Get(0)->UseTel2);
}

// The message text has the size the sender gives a MESSAGE, counted as it
// goes (UTF-8 bytes): 4,096 ASCII characters or 1,365 kanji pass; one more
// kanji, or the 4,096 characters the box takes, is refused; 2,048 é pass.
TEST_F(SipImTest, TheMessageTextIsBoundAsTheSenderCountsIt) {
  // In UTF-8 U+3042 takes three bytes and U+00E9 two: 1365 x 3 = 4095 passes, 1366 x 3 = 4098 does
  // not; 2048 x 2 = 4096 just fits, and the added letter makes 4097.
  struct Case {
    QString text;
    bool taken;
  } cases[] = {{QString(4096, 'a'), true},
               {QString(1365, QChar(0x3042)), true},
               {QString(1366, QChar(0x3042)), false},
               {QString(4096, QChar(0x3042)), false},
               {QString(2048, QChar(0x00E9)), true},
               {QString(2048, QChar(0x00E9)) + "a", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    TKorvNetItemSipImGroup item;
    TfmSipIMGrp dlg(nullptr, &groups_, &item);
    dlg.show();
    AddFirstUser(dlg);
    dlg.optMsgChar->click();
    dlg.edtMsg->setText(c.text);
    // QLineEdit cuts text beyond its maximum length, so a smaller limit would shorten the long
    // cases before OK could refuse them.
    EXPECT_EQ(dlg.edtMsg->text(), c.text) << "the box takes the text";
    BoxAnswerer boxes;
    dlg.btnOk->click();
    if (c.taken) {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(item.IMMessage, S(c.text));
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U("通知ﾒｯｾｰｼﾞが長すぎます。(UTF-8で4096ﾊﾞｲﾄまで。日本語では1365文字まで)"));
      EXPECT_EQ(dlg.focusWidget(), dlg.edtMsg);
      EXPECT_TRUE(item.IMMessage.empty()) << "nothing written";
    }
  }
}

TEST_F(SipImTest, NoEligibleUsersAndNoDestinationsDisablesOk) {
  ASSERT_TRUE(korv::test::OwnGroupFile(Lib("group") / "userlib.dat", "[佐藤]\nTelephone1=0344445555\n"));
  // The fixture's groups_ was loaded from the five-user file in SetUp, so a separate list is
  // needed to see the rewritten one.
  TKorvUserGroupList groups;
  groups.Load(0);
  TKorvNetItemSipImGroup item;
  // Must stand before the dialog is shown, since this box comes up by itself without a click.
  BoxAnswerer boxes;
  TfmSipIMGrp dlg(nullptr, &groups, &item);
  dlg.show();
  QApplication::processEvents();
  // The box may arrive only after show() has returned, so events are pumped until it is recorded;
  // the index below relies on that.
  ASSERT_TRUE(korv::test::WaitFor([&] {
    QApplication::processEvents();
    return !boxes.seen.empty();
  }));
  EXPECT_EQ(boxes.seen[0].text, U("IM通知可能なユーザがいません"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(dlg.btnOk->isEnabled());
}

TEST_F(SipImTest, TheWindowEditsTheNetsImGroup) {
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
  // Stays -1 when no caption matches, and the assertion then stops the test before the row is
  // used.
  int row = -1;
  for (int i = 0; i < w.lvNet->topLevelItemCount(); ++i)
    if (w.lvNet->topLevelItem(i)->text(0) == U("IM通知")) row = i;
  ASSERT_GE(row, 0);
  w.lvNet->topLevelItem(row)->setSelected(true);
  // Starting at -1 makes the later check fail both when the handler never ran and when the item
  // had no destinations.
  int destinations = -1;
  OnShow edit("TfmSipIMGrp", [&](QWidget* d) {
    auto* dlg = static_cast<TfmSipIMGrp*>(d);
    destinations = dlg->lvUserDest->topLevelItemCount();
    dlg->edtTitle->setText(U("IM一斉"));
    dlg->btnOk->click();
  });
  w.OnNetItemProp();
  EXPECT_EQ(edit.Seen(), 1);
  EXPECT_GT(destinations, 0) << "the fixture item's destinations";
  EXPECT_EQ(w.lvNet->topLevelItem(row)->text(0), U("IM一斉"));
  EXPECT_TRUE(w.Modified);
}

}  // namespace
