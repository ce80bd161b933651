// The IP telephone page and its four dialogs: the registry values the page
// writes itself, the gateway list, the CT boxes of the real CT box library
// over a voice board state, and the dialogs' checks in order.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTreeWidget>

#include "envdata_test_support.h"
#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/envwin/ipphoneprop.h"
#include "korv/registry.h"
#include "korvdat.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

// Expected titles and messages are UTF-8 literals, so they are converted explicitly before they
// are compared with a widget's text.
QString U(const char* s) { return QString::fromUtf8(s); }

// The answerer is in place before the click because the boxes open while click() is running. The
// texts come back in the order the boxes were seen, so an empty result means that the click raised
// no box.
std::vector<QString> Press(QPushButton* button, std::deque<QString> answers = {}) {
  formstest::BoxAnswerer boxes(std::move(answers));
  button->click();
  std::vector<QString> out;
  for (const auto& b : boxes.seen) out.push_back(b.text);
  return out;
}

// Switches through the tab bar, so the page being left runs its checks and writes as it does for
// an operator. This relies on the EnvPage values being equal to the tab indexes.
void GoTo(TfmEnvDlg& w, EnvPage page) { w.Pages()->tabBar()->setCurrentIndex(static_cast<int>(page)); }

// `sub` is either empty, for the IPPhone key itself, or starts with a backslash: "\\SipUA" gives
// ...\Setting\IPPhone\SipUA.
std::string Key(const char* sub) { return std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone" + sub; }

// Creates the key when it is missing. A failed ASSERT here ends only this helper; the calling test
// goes on.
void SetValue(const char* sub, const char* name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(Key(sub), k), korv::reg::Status::Ok);
  k->SetDword(name, value);
}
// Returns -1 when the key or the value is missing. The result is wider than the stored 32 bits, so
// no stored value can be mistaken for it.
int64_t GetValue(const char* sub, const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  uint32_t v = 0;
  if (korv::reg::Key::Open(Key(sub), k) != korv::reg::Status::Ok || k->GetDword(name, v) != korv::reg::Status::Ok)
    return -1;
  return v;
}

QStringList Column(QTreeWidget* list, int column) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

// Clearing first leaves exactly one row selected. The current item is set as well, because Qt
// keeps it apart from the selection. The row must exist, since topLevelItem gives null outside the
// list.
void Select(QTreeWidget* list, int row) {
  list->clearSelection();
  list->topLevelItem(row)->setSelected(true);
  list->setCurrentItem(list->topLevelItem(row));
}

// ---------------------------------------------------------------- page

TEST_F(EnvDlgTest, WithoutTheCtBoxLibraryOnlyGatewaysAndTheValuesAreWrittenAtOnce) {
  // These values must be stored before the window is built, as they are what it loads. The first
  // three lie outside their ranges; SendInterval's 25 is inside 10 to 30.
  SetValue("\\SipUA", "RecvWaitTime", 5);
  SetValue("\\SipUA", "NetworkRecvWaitTime", 0);
  SetValue("\\SipUA", "IntervalBeforeServerSwitch", 70000);
  SetValue("\\SipUA", "SendInterval", 25);
  // 2 stands for CT boxes, as CtBoxTest shows. No voice board is installed here, so the page falls
  // back to gateways and stores 1 when it is left.
  SetValue("", "DevType", 2);
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::IPPhone);
  EXPECT_TRUE(w->optIPPhoneVoIP->isChecked());
  EXPECT_FALSE(w->optIPPhoneCTBX->isEnabled());
  EXPECT_EQ(w->edtWaitForComplete->text(), "500");
  EXPECT_EQ(Column(w->lvVgw, 0), (QStringList{"sip.example.jp"}));
  EXPECT_EQ(w->grpIPPhone->title(), U("VoIPｹﾞｰﾄｳｪｲ一覧(&L)"));
  using V = TKorvSipUaValues;
  // A loaded value outside its range is replaced by a fixed one, not moved to the nearest limit: 5
  // becomes 60 although the dialog accepts 10, and 70000 ms becomes 5000 although 60 seconds is
  // allowed.
  EXPECT_EQ(w->SipUaValues().v[V::RecvWaitTime], 60);
  EXPECT_EQ(w->SipUaValues().v[V::NetworkRecvWaitTime], 10);
  EXPECT_EQ(w->SipUaValues().v[V::IntervalBeforeServerSwitch], 5000);
  EXPECT_FALSE(w->btnCTBOXDetail->isEnabled());
  // The wait's range.
  for (const char* bad : {"5001", "-1", "x"}) {
    w->edtWaitForComplete->setText(bad);
    // Text that is no number gets the same message as a number outside the range.
    EXPECT_EQ(Press(w->btnA), (std::vector<QString>{U("通知間隔は0から5000の範囲で指定してください")})) << bad;
    EXPECT_EQ(w->focusWidget(), w->edtWaitForComplete);
  }
  // The upper limit itself is accepted. A valid value has to stand here before the page is left
  // further down, because the same check would otherwise hold the page.
  w->edtWaitForComplete->setText("5000");
  // The SIP details change in place; leaving the page writes them, Cancel does not undo.
  WhenShown<TfmIPPhoneProp>([](TfmIPPhoneProp* d) {
    EXPECT_EQ(d->edtInterval->text(), "25");
    // The dialog shows seconds while the value is held in milliseconds: 5000 appears as 5, and the
    // 7 typed next is stored as 7000.
    EXPECT_EQ(d->edtIntervalServerSw->text(), "5");
    d->edtIntervalServerSw->setText("7");
    d->btnOK->click();
  });
  // The callback above has to be registered before this click, because it works on the dialog that
  // the click opens.
  w->btnIPPhoneDetail->click();
  formstest::BoxAnswerer boxes;
  GoTo(*w, EnvPage::General);
  EXPECT_TRUE(boxes.seen.empty());
  w->btnCancel->click();
  EXPECT_EQ(GetValue("\\SipUA", "IntervalBeforeServerSwitch"), 7000);
  // Nobody edited this value, yet the stored 5 is gone: the replacement made at load is written
  // back with the rest.
  EXPECT_EQ(GetValue("\\SipUA", "RecvWaitTime"), 60);
  EXPECT_EQ(GetValue("\\SipUA", "SipOwnPortMin"), 5004);
  EXPECT_EQ(GetValue("", "DevType"), 1);
  EXPECT_EQ(GetValue("", "WaitForCallComplete"), 5000);
  // -1 is GetValue's sign for a missing value, so the CT box setting is not written while gateways
  // are in use.
  EXPECT_EQ(GetValue("\\CTBOX", "SimultaneousNum"), -1);
}

TEST_F(EnvDlgTest, GatewaysAreAddedMovedEditedAndDeleted) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::IPPhone);
  // Registers the callback that fills in the dialog and then clicks Add, so each call also checks
  // that a new gateway starts at port 5060 with its password masked.
  auto add = [&](const char* where, const char* password) {
    WhenShown<TfmVgwProp>([=](TfmVgwProp* d) {
      EXPECT_EQ(d->edtPortNum->text(), "5060");
      EXPECT_EQ(d->edtPassword->echoMode(), QLineEdit::Password);
      d->edtLocation->setText(where);
      d->edtUserName->setText("0399990000");
      d->edtPassword->setText(password);
      d->btnOk->click();
    });
    w->btnVgwAdd->click();
  };
  add("gw2.example.jp", "pw-two");
  add("gw3.example.jp", "pw-three");
  EXPECT_EQ(Column(w->lvVgw, 0), (QStringList{"sip.example.jp", "gw2.example.jp", "gw3.example.jp"}));
  // The selection stays where it was when one is added.
  Select(w->lvVgw, 2);
  add("gw4.example.jp", "pw-four");
  // With nothing selected, value(0) gives null and the index becomes -1, so a lost selection fails
  // the comparison instead of crashing.
  EXPECT_EQ(w->lvVgw->indexOfTopLevelItem(w->lvVgw->selectedItems().value(0)), 2);
  Select(w->lvVgw, 3);
  EXPECT_FALSE(w->btnVgwDown->isEnabled());
  // Called directly, because a click on the disabled button would do nothing and would not reach
  // the method's own limit.
  w->MoveVgw(1);  // the last one down: nothing
  EXPECT_EQ(w->lvVgw->topLevelItem(3)->text(0), "gw4.example.jp");
  // Three clicks carry gw4 from row 3 to row 0. This works only if the selection follows the moved
  // row, otherwise the second click would move another gateway.
  w->btnVgwUp->click();
  w->btnVgwUp->click();
  w->btnVgwUp->click();
  EXPECT_EQ(Column(w->lvVgw, 0),
            (QStringList{"gw4.example.jp", "sip.example.jp", "gw2.example.jp", "gw3.example.jp"}));
  EXPECT_FALSE(w->btnVgwUp->isEnabled());
  // After the moves row 2 holds gw2, with gw3 behind it to take its place.
  Select(w->lvVgw, 2);
  {
    formstest::BoxAnswerer boxes({"btnYes"});
    w->btnVgwDel->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("gw2.example.jpのVoIPゲートウェイ設定を削除してよろしいですか?"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  // The index stays 2, which is now gw3: the selection passes to the row that moves up into the
  // gap.
  EXPECT_EQ(w->lvVgw->indexOfTopLevelItem(w->lvVgw->selectedItems().value(0)), 2);
  EXPECT_TRUE(Press(w->btnA).empty());
  // A fresh array is loaded so that the stored order and contents are tested, not the list the
  // window still holds.
  TKorvVgwArray back;
  back.Load();
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_EQ(back.At(0).ServerAddr, "gw4.example.jp");
  EXPECT_EQ(back.At(0).Password, "pw-four");
  EXPECT_EQ(back.At(2).ServerAddr, "gw3.example.jp");
  // The passwords are enciphered at rest.
  std::unique_ptr<korv::reg::Key> k;
  // The stored gateways are numbered from 1 and the array from 0, so ServerInfo1 is At(0), the one
  // with "pw-four".
  ASSERT_EQ(korv::reg::Key::Open(Key("\\SipUA\\ServerInfo1"), k), korv::reg::Status::Ok);
  std::string stored;
  k->GetString("Password", stored);
  EXPECT_NE(stored, "pw-four");
  // Decoding is needed as a second check: the inequality alone would also hold if no text had been
  // read at all.
  EXPECT_EQ(TKorvCrypt().Decode(stored), "pw-four");
}

TEST_F(EnvDlgTest, SpeechSettingsStartFromTheProgramFolderAndTheirFailureIsShown) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::IPPhone);
  EXPECT_TRUE(Press(w->btnSpeechSet).empty());
  ASSERT_EQ(launched.size(), 1u);
  // The command consists of the program path alone, without arguments.
  EXPECT_EQ(launched[0], (std::vector<std::string>{TKorvRegDat::GetProgramDir() + "/speechset"}));
  // Replaces the launcher with one that reports failure, so the second click takes the path that
  // tells the operator.
  w->Launch = [](const std::vector<std::string>&) { return false; };
  EXPECT_EQ(Press(w->btnSpeechSet),
            (std::vector<QString>{U("テキスト音声変換の設定ダイアログ の起動に失敗しました")}));
}

// Gives each test two CT boxes on the board, 2 and 5, of which only box 5 has settings stored by
// this class. That lets the tests tell kept settings from those filled in from the listing.
class CtBoxTest : public EnvDlgTest {
 protected:
  // The base class goes first, because the lines after it work in the folder and registry it
  // prepares.
  void SetUp() override {
    EnvDlgTest::SetUp();
    // Each entry gives the box number, its type, its address and whether it is online; box 5 ends
    // in 0 and is shown as offline.
    envdata_test::InstallVoiceBoard(SysRoot(), "box=2,212,192.168.0.12,1\nbox=5,209,192.168.0.15,0\n");
    SetValue("\\CTBOX\\5", "Type", 209);
    SetValue("\\CTBOX\\5", "LineNum", 6);
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(Key("\\CTBOX\\5"), k), korv::reg::Status::Ok);
    // This has to equal the board's address for box 5. With a different address the dialog would
    // offer 1 line instead of the stored 6.
    k->SetString("IPAddress", "192.168.0.15");
    SetValue("", "DevType", 2);
    SetValue("\\CTBOX", "SimultaneousNum", 3);
  }
};

TEST_F(CtBoxTest, CtBoxesAreListedWithTheirModelsAndEdited) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::IPPhone);
  ASSERT_TRUE(w->optIPPhoneCTBX->isChecked());
  EXPECT_EQ(w->grpIPPhone->title(), U("CTBX一覧(&L)"));
  EXPECT_EQ(Column(w->lvVgw, 0), (QStringList{"2", "5"}));
  // The model name comes from the type number: 212 gives CTBX-704 and 209 gives CTBX-724.
  EXPECT_EQ(Column(w->lvVgw, 1), (QStringList{"CTBX-704", "CTBX-724"}));
  EXPECT_EQ(w->lvVgw->indexOfTopLevelItem(w->lvVgw->selectedItems().value(0)), 0);
  // Adding, deleting, ordering and the SIP details apply to gateways only; the boxes come from the
  // library's listing.
  for (QPushButton* b : {w->btnVgwAdd, w->btnVgwDel, w->btnVgwUp, w->btnVgwDown, w->btnIPPhoneDetail})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_TRUE(w->btnCTBOXDetail->isEnabled());
  // Box 5 keeps its stored count; its device has 24 lines.
  Select(w->lvVgw, 1);
  WhenShown<TfmCtbProp>([](TfmCtbProp* d) {
    EXPECT_EQ(d->edtId->text(), "5");
    EXPECT_EQ(d->edtType->text(), "CTBX-724");
    EXPECT_EQ(d->edtStatus->text(), U("オフライン"));
    EXPECT_EQ(d->edtChannel->text(), "24");
    EXPECT_EQ(d->edtLineNum->text(), "6");
    // One above the 24 lines of this device, which set the upper limit in the message. The refusal
    // leaves the dialog open, so the callback can correct the value and press OK again.
    d->edtLineNum->setText("25");
    EXPECT_EQ(Press(d->btnOk), (std::vector<QString>{U("契約回線数には 1 - 24の値を指定して下さい")}));
    d->edtLineNum->setText("12");
    d->btnOk->click();
  });
  w->btnVgwProp->click();
  // OK changes the option's entry at once, before Apply. Index 1 is box 5, as the array goes by
  // position and not by box number.
  EXPECT_EQ(w->Option().CtbArray.At(1).LineNum, 12);
  WhenShown<TfmCTBOXNotifyProp>([](TfmCTBOXNotifyProp* d) {
    EXPECT_EQ(d->edtNotify->text(), "3");
    d->edtNotify->setText("4");
    d->btnOk->click();
  });
  w->btnCTBOXDetail->click();
  EXPECT_TRUE(Press(w->btnA).empty());
  EXPECT_EQ(GetValue("\\CTBOX", "SimultaneousNum"), 4);
  EXPECT_EQ(GetValue("", "DevType"), 2);
  EXPECT_EQ(GetValue("\\CTBOX\\5", "LineNum"), 12);
  // Box 2 had no settings stored by this test's setup; Apply writes them from what the board
  // reported.
  EXPECT_EQ(GetValue("\\CTBOX\\2", "Type"), 212);
  // Switching to gateways keeps both lists.
  w->optIPPhoneVoIP->click();
  EXPECT_EQ(Column(w->lvVgw, 0), (QStringList{"sip.example.jp"}));
  EXPECT_TRUE(w->btnVgwAdd->isEnabled());
  EXPECT_FALSE(w->btnCTBOXDetail->isEnabled());
}

// A listing that holds more boxes than were loaded fills the whole list.
TEST_F(CtBoxTest, MoreBoxesThanEntriesFillTheWholeList) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  ASSERT_EQ(w->Option().CtbArray.GetCount(), 2);
  // Fewer entries than the library lists (a box that came after the load).
  w->Option().CtbArray.SetCount(1);
  GoTo(*w, EnvPage::IPPhone);
  formstest::BoxAnswerer boxes;
  // Going to gateways and back makes the page list the boxes again, now with one entry against two
  // listed boxes.
  w->optIPPhoneVoIP->click();
  w->optIPPhoneCTBX->click();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(Column(w->lvVgw, 0), (QStringList{"2", "5"}));
  ASSERT_EQ(w->Option().CtbArray.GetCount(), 2);
  // SetCount(1) had dropped this entry, so its address and type must have been filled in again.
  EXPECT_EQ(w->Option().CtbArray.At(1).IPAddress, "192.168.0.15");
  EXPECT_EQ(w->Option().CtbArray.At(1).Type, 209);
}

// ---------------------------------------------------------------- dialogs

TEST(IpPhoneDialogTest, SipDetailsChecksInOrder) {
  TKorvSipUaValues values;
  TfmIPPhoneProp d(nullptr, &values);
  d.show();
  // Each case corrects the fault of the one before and adds the next, so the list follows the
  // order of the dialog's checks and cannot be rearranged.
  struct Case {
    std::function<void()> set;
    QLineEdit* focus;
    const char* message;
  };
  // The two ports are compared only after the interval has passed: with a minimum of 5004, maxima
  // of 5005 and 5000 are refused and 5006 is accepted. The response timeout must exceed the
  // communication timeout, so 60 against 60 fails and 61 passes.
  const std::vector<Case> cases = {
      {[&] { d.edtPortMin->setText("65536"); }, d.edtPortMin, "ポート番号は0から65535の範囲で指定してください"},
      {[&] { d.edtPortMin->setText("5004"); d.edtPortMax->setText("-1"); }, d.edtPortMax,
       "ポート番号は0から65535の範囲で指定してください"},
      {[&] { d.edtPortMax->setText("5005"); d.edtInterval->setText("9"); }, d.edtInterval,
       "音声データ送信間隔は10から30の範囲で指定してください"},
      {[&] { d.edtInterval->setText("30"); }, d.edtPortMin, "ポート番号が不正です"},
      {[&] { d.edtPortMax->setText("5000"); }, d.edtPortMin, "ポート番号が不正です"},
      {[&] { d.edtPortMax->setText("5006"); d.edtMaxIPtelNotify->setText("1001"); }, d.edtMaxIPtelNotify,
       "最大同時通知数は0から1000の範囲で指定してください"},
      {[&] { d.edtMaxIPtelNotify->setText("0"); d.edtWaitTime->setText("301"); }, d.edtWaitTime,
       "INVITE・音声再生間の待機秒数は0から300の範囲で指定してください"},
      {[&] { d.edtWaitTime->setText("300"); d.edtIvlBfrInvTime->setText("3601"); }, d.edtIvlBfrInvTime,
       "REGISTER・INVITE間の待機秒数は0から3600の範囲で指定してください"},
      {[&] { d.edtIvlBfrInvTime->setText("3600"); d.edtCallWaitTime->setText("9"); }, d.edtCallWaitTime,
       "応答タイムアウト秒数は10から300の範囲で指定してください"},
      {[&] { d.edtCallWaitTime->setText("60"); d.edtRecvWaitTime->setText("61"); }, d.edtRecvWaitTime,
       "通信タイムアウト秒数は1から60の範囲で指定してください"},
      {[&] { d.edtRecvWaitTime->setText("60"); }, d.edtCallWaitTime,
       "応答タイムアウト秒数が通信タイムアウト秒数よりも長くなるよう設定してください"},
      {[&] { d.edtCallWaitTime->setText("61"); d.edtIntervalServerSw->setText("61"); }, d.edtIntervalServerSw,
       "VoIPゲートウェイ切り替え時の待ち時間は0から60の範囲で指定してください"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].set();
    EXPECT_EQ(Press(d.btnOK), (std::vector<QString>{U(cases[i].message)}));
    EXPECT_EQ(d.focusWidget(), cases[i].focus);
    // Comparing the whole set with a fresh one shows that a refused OK writes nothing, not even
    // the fields that passed.
    EXPECT_EQ(values.v, TKorvSipUaValues().v);
  }
  d.edtIntervalServerSw->setText("5");
  EXPECT_TRUE(Press(d.btnOK).empty());
  using V = TKorvSipUaValues;
  EXPECT_EQ(values.v[V::IntervalBeforeServerSwitch], 5000);
  EXPECT_EQ(values.v[V::SipOwnPortMax], 5006);
  // The 61 was typed into edtCallWaitTime: that field feeds RecvWaitTime, despite the field named
  // edtRecvWaitTime.
  EXPECT_EQ(values.v[V::RecvWaitTime], 61);
}

TEST(IpPhoneDialogTest, GatewayChecksKeepTypedTextsAndSelectTheField) {
  TKorvVgw g;
  g.BindAddr = "old";
  TfmVgwProp d(nullptr, &g);
  d.show();
  EXPECT_FALSE(d.edtBindAddr->isEnabled());
  struct Case {
    std::function<void()> set;
    QLineEdit* focus;
    const char* message;
  };
  // The port must consist of digits only, so "+5060" and "50 60" are refused. "05060" passes,
  // which is why that case already fails on the next field, the telephone number.
  const std::vector<Case> cases = {
      {[&] { d.edtLocation->setText(""); }, d.edtLocation, "場所を指定してください"},
      {[&] { d.edtLocation->setText(" gw "); d.edtPortNum->setText(""); }, d.edtPortNum, "ポート番号を指定してください"},
      {[&] { d.edtPortNum->setText("+5060"); }, d.edtPortNum, "ポート番号は0から65535の範囲で指定してください"},
      {[&] { d.edtPortNum->setText("50 60"); }, d.edtPortNum, "ポート番号は0から65535の範囲で指定してください"},
      {[&] { d.edtPortNum->setText("65536"); }, d.edtPortNum, "ポート番号は0から65535の範囲で指定してください"},
      {[&] { d.edtPortNum->setText("05060"); }, d.edtUserName, "電話番号を指定してください"},
      {[&] {
         d.edtUserName->setText("0312345678");
         d.chkUseBindAddr->click();
         d.edtBindAddr->setText("");
       },
       d.edtBindAddr, "送信元アドレスとして使用するIPアドレスを指定してください"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].set();
    EXPECT_EQ(Press(d.btnOk), (std::vector<QString>{U(cases[i].message)}));
    EXPECT_EQ(d.focusWidget(), cases[i].focus);
    // The whole text of the refused field is selected, so typing replaces it.
    EXPECT_EQ(cases[i].focus->selectedText(), cases[i].focus->text());
    EXPECT_EQ(g.ServerAddr, "");
  }
  d.edtBindAddr->setText("192.0.2.1");
  d.chkUseBindAddr->click();  // off: the typed address is kept all the same
  EXPECT_FALSE(d.edtBindAddr->isEnabled());
  EXPECT_TRUE(Press(d.btnOk).empty());
  // The blanks around the location are kept as typed, while the port text "05060" has become the
  // number 5060.
  EXPECT_EQ(g.ServerAddr, " gw ");
  EXPECT_EQ(g.ServerPort, 5060);
  EXPECT_FALSE(g.UseBindAddr);
  EXPECT_EQ(g.BindAddr, "192.0.2.1");
}

TEST(IpPhoneDialogTest, CtBoxDialogShowsOneForAnotherBoxAndNotifyCountNeedsAnInteger) {
  // `info` is what the board reports and `box` is what was stored; the dialog compares their
  // addresses to decide whether the stored count applies.
  CTBOX_INFORMATION info{};
  info.boxId = 3;
  info.cardType = 212;
  std::snprintf(info.ipAddress, sizeof info.ipAddress, "%s", "192.168.0.30");
  info.lineNum = 4;
  info.online = 1;
  TKorvCtb box;
  box.Type = 212;
  box.IPAddress = "192.168.0.31";  // another address: the stored count is not this box's
  box.LineNum = 3;
  TfmCtbProp d(nullptr, &box, info);
  // The stored 3 would fit the 4 lines; it is set aside only because the addresses differ.
  EXPECT_EQ(d.edtLineNum->text(), "1");
  EXPECT_EQ(d.edtStatus->text(), U("オンライン"));
  EXPECT_TRUE(d.edtId->isReadOnly());
  info.lineNum = 0;
  TfmCtbProp none(nullptr, &box, info);
  none.show();
  // With no lines the range runs from 1 to 0, so no count can pass and the stored 3 stays.
  EXPECT_EQ(Press(none.btnOk), (std::vector<QString>{U("契約回線数には 1 - 0の値を指定して下さい")}));
  EXPECT_EQ(box.LineNum, 3);

  int32_t count = 2;
  TfmCTBOXNotifyProp n(nullptr, &count);
  n.show();
  n.edtNotify->setText("many");
  // Only the number of boxes is checked here, not the wording.
  EXPECT_EQ(Press(n.btnOk).size(), 1u);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(n.isVisible());
  n.edtNotify->setText("-7");  // no range check
  EXPECT_TRUE(Press(n.btnOk).empty());
  EXPECT_EQ(count, -7);
}

}  // namespace
