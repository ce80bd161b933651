// The notification pages on a small host window: check orders and their
// messages, what the pages store into the block, the enabling rules, the
// lamp address split, the command rows, and the editors' options.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

#include "KvNotify.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/mailprop.h"
#include "korv/mondlg/netnotify.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "mondlg_test_support.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using mondlgtest::FileDialogAnswerer;
using mondlgtest::FocusName;
using mondlgtest::WriteCp932;

namespace {

// The expected texts below are UTF-8 literals. Converting them here lets them be compared directly
// with the QString texts of widgets and message boxes.
QString U(const char* s) { return QString::fromUtf8(s); }

// Writes the block into an ini section and reads every key back as "key=value" lines. Two states
// of a block can then be compared as one string, and a mismatch prints the keys that differ.
std::string IniText(const TKorvNotifyCmn& b, const fs::path& scratch) {
  TKorvMemIniFile ini(scratch.string());
  b.WriteToIni(ini, "G");
  std::string out;
  std::vector<std::string> keys;
  ini.ReadSection("G", keys);
  for (const std::string& key : keys) out += key + "=" + ini.ReadString("G", key, "") + "\n";
  return out;
}

// The window the pages live in. A plain tab comes first and the notification pages are added
// behind it, so leaving a tab that is not a notification page can be tested too. Qt's parent tree
// owns the tab widget and its tabs; the pointers here just give the tests access.
class Host : public QWidget {
 public:
  explicit Host(TKorvNotifyPageOptions options) {
    auto* v = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    first = new QWidget;
    first->setObjectName("tabCommon");
    tabs->addTab(first, "general");
    pages = new TKorvNotifyPages(this, options);
    pages->AddPagesTo(tabs);
    v->addWidget(tabs);
  }
  QTabWidget* tabs;
  QWidget* first;
  TKorvNotifyPages* pages;
};

// Holds one block for the whole test and one window that can be rebuilt many times. What a test
// sets in the block therefore stays from one Pages() call to the next until it is set again.
class NotifyPagesTest : public korv::test::KorvTest {
 protected:
  // The order matters: the converter and product model are chosen first, then the registry data is
  // reset and loaded, and the block is made last because it reads those settings.
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    Converter(1);
    // Not the installation's model (1, which takes no request target): one
    // that offers 発信依頼先, so its checks can be seen.
    ASSERT_TRUE(korv::test::UseProductModel(2));
    // Reset and Load follow the change of model so that the settings used from here on are those
    // of model 2. Tests that switch the model repeat the same pair.
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    blockp_ = std::make_unique<TKorvNotifyCmn>();
  }
  // The window goes first because its pages hold a pointer to the block. The reset of the shared
  // registry data keeps this test's model and converter from reaching the next test.
  void TearDown() override {
    host_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // Returns void because ASSERT_TRUE can be used only in functions that return nothing.
  static void Converter(int kind) { ASSERT_TRUE(korv::test::UseConverterMaker(static_cast<uint32_t>(kind))); }
  // Builds a new window on the current block and loads it. Set the block's fields before calling
  // this, or the controls won't show them. Each call destroys the previous window, so a reference
  // from an earlier call must not be used afterwards. The window is shown and activated because
  // the focus checks need an active window.
  TKorvNotifyPages& Pages(TKorvNotifyPageOptions options = {}) {
    host_ = std::make_unique<Host>(options);
    host_->pages->SetBlock(&Block());
    host_->pages->LoadPages();
    host_->show();
    host_->activateWindow();
    QApplication::processEvents();
    return *host_->pages;
  }
  // Qt gives no focus to a widget on a hidden tab, so a test that checks where the focus lands has
  // to bring the page to the front first.
  void Show(QWidget* page) {
    host_->tabs->setCurrentWidget(page);
    QApplication::processEvents();
  }
  // Creates a small file below the test's own root and returns its path, for checks that ask
  // whether a file exists.
  std::string Touch(const std::string& name) {
    const fs::path p = Install() / "temp" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  }
  // Made in SetUp: the block reads the settings of the test's own root.
  std::unique_ptr<TKorvNotifyCmn> blockp_;
  TKorvNotifyCmn& Block() { return *blockp_; }
  // Declared after the block, so it is destroyed before it even without the reset in TearDown.
  std::unique_ptr<Host> host_;
};

// ---------------------------------------------------------------------------
// "連絡網"

TEST_F(NotifyPagesTest, NetPageChecksInOrderWithItsMessagesAndFocus) {
  // A file that exists, so the row using it passes without the question about a missing file.
  const std::string info = Touch("info.txt");
  // The first row has both a bad net ID and a bad notify ID ("12"), yet expects one box, about the
  // net ID. That shows the check stops at the first failure. Later rows make the earlier fields
  // valid to reach the next check.
  const struct {
    // Accepted are four digits, several IDs separated by blanks or commas, a group in front of a
    // slash, and an asterisk as in "12*". "0001,,0002" fails on its empty middle entry, and 0000
    // and 9999 fail because the range runs from 0001 to 9998.
    const char* netId;
    // Empty is allowed. Unlike the net ID, both 0000 and 9999 pass here; "12" is too short and
    // "12a4" has a letter.
    const char* notifyId;
    std::string userInfo;  // non-empty: the file option
    // A target without "#" brings up a question that proposes "anywhere#" in front of it. An "@"
    // is accepted before the "#", as in "a@b#c", but refused after it, after a "*", or with no "#"
    // at all.
    const char* sender;
    // Names of the buttons to press in the question boxes, in the order the boxes appear.
    std::deque<QString> answers;
    const char* warning;  // first box text, nullptr none
    // Compared only in rows that fail, since a passing check has no reason to move the focus.
    const char* focus;
    bool pass;
    const char* senderAfter;
  } cases[] = {
      {"", "12", "", "", {}, "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetID", false, ""},
      {"   ", "", "", "", {}, "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetID", false, ""},
      {"0001,,0002", "", "", "", {}, "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetID", false, ""},
      {"0000", "", "", "", {}, "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetID", false, ""},
      {"9999", "", "", "", {}, "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetID", false, ""},
      {"12345", "", "", "", {}, "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetID", false, ""},
      {"0001 12a4", "", "", "", {}, "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetID", false, ""},
      // the net ID passes, the notify ID is next
      {"0001,0002", "12", "", "a#b", {}, "通知IDは半角数字４桁で指定してください", "edtNetNotifyID", false, "a#b"},
      {"0001 0002", "12a4", "", "", {}, "通知IDは半角数字４桁で指定してください", "edtNetNotifyID", false, ""},
      {"001/0002,12*", "0000", "", "", {}, nullptr, "", true, ""},
      {"0001", "9999", "", "", {}, nullptr, "", true, ""},
      // user information file
      {"0001", "", "COM1", "", {}, "このファイル名は指定できません", "edtUserInfo", false, ""},
      {"0001", "", "/nowhere/x.txt", "", {"btnNo"}, "/nowhere/x.txt\nﾌｧｲﾙは存在しません。よろしいですか？", "edtUserInfo",
       false, ""},
      {"0001", "", info, "", {}, nullptr, "", true, ""},
      // request target
      {"0001", "", "", "192.0.2.1", {"btnYes"}, "発信依頼先は以下でよろしいですか？\nanywhere#192.0.2.1", "", true,
       "anywhere#192.0.2.1"},
      {"0001", "", "", "host", {"btnNo"}, "発信依頼先は以下でよろしいですか？\nanywhere#host", "edtSenderAddr", false,
       "host"},
      {"0001", "", "", "a@b", {}, "発信依頼先の指定が不正です", "edtSenderAddr", false, "a@b"},
      {"0001", "", "", "a@b#c", {}, nullptr, "", true, "a@b#c"},
      {"0001", "", "", "a#b@c", {}, "発信依頼先の指定が不正です", "edtSenderAddr", false, "a#b@c"},
      {"0001", "", "", "a*1@c", {}, "発信依頼先の指定が不正です", "edtSenderAddr", false, "a*1@c"},
      {"0001", "", "", "name#10.0.0.1:25", {}, nullptr, "", true, "name#10.0.0.1:25"},
      {"0001", "", "", "  ", {}, nullptr, "", true, "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.netId) + "|" + c.notifyId + "|" + c.userInfo + "|" + c.sender);
    // Must be set before the pages load, because a page whose function is off passes without
    // looking at its fields.
    Block().UseNet = true;
    auto& p = Pages();
    Show(p.tabNet);
    p.edtNetID->setText(U(c.netId));
    p.edtNetNotifyID->setText(U(c.notifyId));
    (c.userInfo.empty() ? p.optUIStr : p.optUIFile)->setChecked(true);
    p.edtUserInfo->setText(QString::fromStdString(c.userInfo));
    p.edtSenderAddr->setText(U(c.sender));
    // Parks the focus on a control that no row expects, so the focus found later was moved there
    // by the check itself.
    p.btnNetList->setFocus();
    BoxAnswerer boxes(c.answers);
    EXPECT_EQ(p.CheckNetPage(), c.pass);
    if (c.warning) {
      // Asserted before the first box is read, so a missing box ends the test instead of indexing
      // an empty list. The exact count comes afterwards, so a wrong text is still reported when
      // there are too many boxes.
      ASSERT_GE(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      EXPECT_EQ(boxes.seen.size(), 1u);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
    if (!c.pass) {
      EXPECT_EQ(FocusName(host_.get()), c.focus);
    }
    EXPECT_EQ(p.edtSenderAddr->text(), U(c.senderAfter));
  }
}

// With the function off, even "bad" as a net ID passes silently and the controls are disabled.
// Ticking the box enables them, but the file button also needs the file option.
TEST_F(NotifyPagesTest, NetPageIsNotCheckedWhileUnused) {
  auto& p = Pages();
  p.edtNetID->setText("bad");
  BoxAnswerer boxes;
  EXPECT_TRUE(p.CheckNetPage());
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_FALSE(p.pnlNet->isEnabled());
  EXPECT_FALSE(p.edtSenderAddr->isEnabled());
  EXPECT_FALSE(p.btnNetList->isEnabled());
  p.chkSendNet->click();
  EXPECT_TRUE(p.btnNetList->isEnabled());
  EXPECT_TRUE(p.edtSenderAddr->isEnabled());
  EXPECT_FALSE(p.btnNetUserFile->isEnabled());  // text chosen
  // The second condition for the file button: choosing the file option enables it while the
  // function stays on.
  p.optUIFile->click();
  EXPECT_TRUE(p.btnNetUserFile->isEnabled());
}

// On the product model that cannot have a request carried elsewhere, 発信依頼先
// is offered greyed (with why in its hint), as the device monitor's window
// does; a value stored before stays editable so it can be emptied, and the
// page refuses it at OK naming why. Other models offer it.
TEST_F(NotifyPagesTest, TheRequestTargetIsGreyedWhereTheModelCannotUseIt) {
  // Not the installation's model: the one that refuses a request target.
  ASSERT_TRUE(korv::test::UseProductModel(1));
  TKorvRegDat::Reset();
  TKorvRegDat().Load();
  // The page is on and has a valid net ID, so the check gets as far as the request target.
  Block().UseNet = true;
  Block().NetIDList = {"0001"};
  auto& p = Pages();
  Show(p.tabNet);
  EXPECT_FALSE(p.edtSenderAddr->isEnabled());
  EXPECT_NE(p.edtSenderAddr->toolTip().toStdString().find("この製品では発信依頼先を指定できません"), std::string::npos);
  {
    // An empty target is no error on this model; the page passes with the box greyed.
    BoxAnswerer boxes;
    EXPECT_TRUE(p.CheckNetPage());
    EXPECT_TRUE(boxes.seen.empty());
  }
  // The value goes into the block behind the page's back, and the reload alone has to enable the
  // box again.
  Block().NetSenderAddr = "name#10.0.0.1";
  p.LoadNetPage();
  EXPECT_TRUE(p.edtSenderAddr->isEnabled()) << "a stored value can be emptied";
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(p.CheckNetPage());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("この製品では発信依頼先を指定できません。発信依頼先を空にして下さい"));
    EXPECT_EQ(FocusName(host_.get()), "edtSenderAddr");
  }
  // Emptying the box is the way out that the message asks for, and the same check then passes.
  p.edtSenderAddr->clear();
  EXPECT_TRUE(p.CheckNetPage());
  ASSERT_TRUE(korv::test::UseProductModel(2));
  TKorvRegDat::Reset();
  TKorvRegDat().Load();
  // The stored target is removed so that the box can be enabled only because of the model, not
  // because of a leftover value. The new Pages() call destroys the window that p refers to.
  Block().NetSenderAddr.clear();
  auto& q = Pages();
  Show(q.tabNet);
  EXPECT_TRUE(q.edtSenderAddr->isEnabled());
}

// The typed text is split into address and port on save and joined again on load. The function is
// not switched on here, which shows that saving stores the box whether or not the page is in use.
TEST_F(NotifyPagesTest, NetPageLoadsAndStoresTheRequestTarget) {
  const struct {
    // The split is at the first colon: "a:b:c" gives "a" and "b:c". In the form with "*", what
    // follows the colon is dropped, so "name*0312:text" keeps "name*0312" and no port.
    const char* typed;
    const char* addr;
    const char* port;
  } cases[] = {
      {"name#10.0.0.1:25", "name#10.0.0.1", "25"},
      {"name*0312345678", "name*0312345678", ""},
      {"name*0312:text", "name*0312", ""},
      {"anywhere#a+b", "anywhere#a+b", ""},
      {"a:b:c", "a", "b:c"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto& p = Pages();
    p.edtSenderAddr->setText(U(c.typed));
    p.SaveNetPage();
    EXPECT_EQ(Block().NetSenderAddr, c.addr);
    EXPECT_EQ(Block().NetSenderPort, c.port);
    p.LoadNetPage();
    // With no port stored, the box shows the bare address, so "name*0312:text" comes back as
    // "name*0312". With a port, the two parts are joined into the text that was typed.
    EXPECT_EQ(p.edtSenderAddr->text().toStdString(), Block().NetSenderPort.empty() ? c.addr : c.typed);
  }
  // Net IDs: blanks and commas separate, quotes hold blanks.
  auto& p = Pages();
  p.edtNetID->setText("0001 0002,\"003/0004\"");
  p.SaveNetPage();
  EXPECT_EQ(Block().NetIDList, (std::vector<std::string>{"0001", "0002", "003/0004"}));
  // An entry that contains a blank has to come back in quotes; without them the next save would
  // read "a b" as two IDs.
  Block().NetIDList = {"0001", "a b"};
  p.LoadNetPage();
  EXPECT_EQ(p.edtNetID->text(), "0001,\"a b\"");
  // Only the start is compared, because the hint continues after these lines.
  EXPECT_TRUE(p.edtNetID->toolTip().startsWith(U("0001から9998までの半角4桁数字 または\n\"連絡網ｸﾞﾙｰﾌﾟID/連絡網ID\"\n")));
  EXPECT_EQ(p.edtNetNotifyID->toolTip(), U("設定可能な値：0000から9999までの半角4桁数字"));
}

// ---------------------------------------------------------------------------
// "ﾊﾟﾄﾗﾝﾌﾟ"

TEST_F(NotifyPagesTest, LampPageChecksInOrder) {
  // The checks run in the order place, relay, seconds. The second row has a place but no relay and
  // seconds of "0", and only the relay is reported.
  const struct {
    bool remote;
    // A single blank counts as no place. For a local lamp the address is not looked at.
    const char* addr;
    bool all;
    // Relays are numbered from 1 but the array starts at 0, so relay 3 is chkRelay[2].
    int relay;  // 0 none
    // A pointer to member, because the table exists before any page does and each row gets its own
    // pages. It is applied to them with p.*c.action.
    QRadioButton* TKorvNotifyPages::*action;
    // The seconds are checked whenever the lamp is to be switched on, whether this is ticked or
    // not: "1a" fails with it off. For the other two actions "1a" and "0" pass even with it on.
    bool autoOff;
    const char* seconds;
    const char* warning;
    const char* focus;
  } cases[] = {
      {true, " ", false, 0, &TKorvNotifyPages::optPlampOn, false, "0", "場所を指定して下さい", "edtPlampRemoteAddr"},
      {true, "lamp", false, 0, &TKorvNotifyPages::optPlampOn, false, "0", "リレー番号を指定して下さい", "chkPlampRelayAll"},
      {false, "", true, 0, &TKorvNotifyPages::optPlampOn, false, "0", "自動消灯時間は1 - 300秒で指定してください",
       "edtPlampAutoOffInterval"},
      {false, "", false, 3, &TKorvNotifyPages::optPlampOn, true, "301", "自動消灯時間は1 - 300秒で指定してください",
       "edtPlampAutoOffInterval"},
      {false, "", false, 3, &TKorvNotifyPages::optPlampOn, false, "1a", "自動消灯時間は1 - 300秒で指定してください",
       "edtPlampAutoOffInterval"},
      {false, "", false, 3, &TKorvNotifyPages::optPlampOn, false, "300", nullptr, ""},
      {false, "", false, 3, &TKorvNotifyPages::optPlampOff, true, "1a", nullptr, ""},
      {false, "", false, 3, &TKorvNotifyPages::optPlampOnOff, true, "0", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.addr) + "|" + c.seconds);
    Block().UsePLamp = true;
    // Starts each row with no relay chosen, so the row alone decides which boxes are ticked.
    Block().RelayNo = "";
    auto& p = Pages();
    Show(p.tabPLamp);
    if (c.remote) p.chkPlampRemote->click();
    p.edtPlampRemoteAddr->setText(U(c.addr));
    if (c.all) p.chkPlampRelayAll->click();
    if (c.relay) p.chkRelay[c.relay - 1]->click();
    (p.*c.action)->click();
    if (c.autoOff) p.chkPlampAutoOff->click();
    p.edtPlampAutoOffInterval->setText(c.seconds);
    // The seconds box is tied to the "on" action and not to the automatic switch-off box, which
    // matches when the check looks at it.
    EXPECT_EQ(p.edtPlampAutoOffInterval->isEnabled(), c.action == &TKorvNotifyPages::optPlampOn);
    // No row expects the focus on the port list, so a match further down proves that the check
    // moved it.
    p.cbxPlampPort->setFocus();
    BoxAnswerer boxes;
    EXPECT_EQ(p.CheckPLampPage(), c.warning == nullptr);
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
      EXPECT_EQ(FocusName(host_.get()), c.focus);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
  }
}

TEST_F(NotifyPagesTest, LampRelaysLoadAndStore) {
  // 0 stands for all relays, and numbers outside 1 to 16 are ignored, so "17" ticks nothing. Each
  // entry is read up to its first character that is no digit: " 2x" gives 2, while "a" gives 0 and
  // so ticks "all" beside relay 3.
  const struct {
    const char* stored;
    bool all;
    std::vector<int> relays;
  } loads[] = {
      {"0", true, {}},
      {"1,3,16", false, {1, 3, 16}},
      {"3,a", true, {3}},  // a letter reads as 0
      {"17", false, {}},
      {"-1, 2x", false, {2}},
      {"", false, {}},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.stored);
    Block().RelayNo = c.stored;
    auto& p = Pages();
    EXPECT_EQ(p.chkPlampRelayAll->isChecked(), c.all);
    std::vector<int> checked;
    for (int i = 0; i < 16; ++i)
      if (p.chkRelay[i]->isChecked()) checked.push_back(i + 1);
    // The list is built from box index plus 1, so it compares with the relay numbers as they are
    // stored.
    EXPECT_EQ(checked, c.relays);
  }
  Block().RelayNo = "1,3,16";
  auto& p = Pages();
  p.SavePLampPage();
  EXPECT_EQ(Block().RelayNo, "1,3,16");
  // "All" takes precedence over the single boxes: the stored text is "0", not a list of numbers.
  p.chkPlampRelayAll->setChecked(true);
  p.SavePLampPage();
  EXPECT_EQ(Block().RelayNo, "0");
  // All relays: the single boxes are disabled.
  Block().UsePLamp = true;
  // The block now holds "0" from the save above, so this window loads with "all" ticked. The click
  // below takes the tick away and frees the single boxes.
  auto& q = Pages();
  EXPECT_FALSE(q.chkRelay[0]->isEnabled());
  q.chkPlampRelayAll->click();
  EXPECT_TRUE(q.chkRelay[0]->isEnabled());
}

TEST_F(NotifyPagesTest, LampPageStoresEveryFieldAndTheKindDialogsChangeTheBlockAtOnce) {
  Block().UsePLamp = true;
  Block().PLampOn = 7;  // shown as on
  // Above the limit of 300, so the box shows 300, and saving writes that value back to the block.
  Block().PLampInterval = 999;
  Block().PLampComNo = 20;  // outside the list: nothing selected
  Block().PLampChannelNo = 8;
  Block().PLampRemote = true;
  Block().PLampType = 5;  // no kind chosen: kept
  Block().PLampAddr = "lamp";
  Block().PLampPortNo = "10000";
  // The block holds the password in encoded form. The page decodes it on load and encodes it again
  // on save, which the checks below test in both directions.
  Block().PLampPass = TKorvCrypt().Encode("s3cret");
  auto& p = Pages();
  EXPECT_TRUE(p.optPlampOn->isChecked());
  EXPECT_EQ(p.edtPlampAutoOffInterval->text(), "300");
  // The standard port plus COM1 to COM16 make 17 entries, which puts COM16 at index 16.
  EXPECT_EQ(p.cbxPlampPort->count(), 17);
  EXPECT_EQ(p.cbxPlampPort->itemText(0), U("標準のポート"));
  EXPECT_EQ(p.cbxPlampPort->itemText(16), "COM16");
  EXPECT_EQ(p.cbxPlampPort->currentIndex(), -1);
  EXPECT_EQ(p.cbxPlampChannel->currentText(), U("チャンネル８"));
  EXPECT_EQ(p.edtPlampRemotePass->text(), "s3cret");
  EXPECT_EQ(p.edtPlampRemotePass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(p.edtPlampAutoOffInterval->toolTip(), U("設定可能な値：1 ～300"));
  p.LoadPLampPage();  // a second load does not add the ports again
  EXPECT_EQ(p.cbxPlampPort->count(), 17);
  p.edtPlampRemotePass->setText("n3w");
  p.optPlampOnOff->click();
  p.SavePLampPage();
  EXPECT_EQ(Block().PLampOn, 2);
  EXPECT_EQ(Block().PLampInterval, 300);
  // With no entry selected, the list's index of -1 is what gets stored, in place of the 20 that
  // could not be shown.
  EXPECT_EQ(Block().PLampComNo, -1);
  EXPECT_EQ(Block().PLampType, 5);
  EXPECT_NE(Block().PLampPass, "n3w");
  EXPECT_EQ(TKorvCrypt().Decode(Block().PLampPass), "n3w");

  DialogDriver driver;
  // The step is queued before the dialog opens, because the call that opens it returns only after
  // the handler has pressed OK. The name must belong to the class in the cast, which is not
  // checked at run time.
  driver.Expect("fmRelayCorpDlg", [](QWidget* w) {
    auto* d = static_cast<TfmRelayCorpDlg*>(w);
    d->optPatlite->setChecked(true);
    d->btnOK->click();
  });
  p.btnPlampRelayCorp->setEnabled(true);
  p.btnPlampRelayCorpClick();
  EXPECT_TRUE(driver.Done());
  // The block changes without a call to SavePLampPage: this dialog writes its choice at once.
  EXPECT_EQ(Block().PLampRelayCorp, 2);
}

TEST_F(NotifyPagesTest, RemoteKindRulesFollowTheConverterKind) {
  // Which controls should be enabled for a combination of remote kind and converter. The last
  // field is the button that opens the converter kind dialog.
  struct Want {
    bool pass, port, remotePort, channel, relayKind, convButton;
  };
  const struct {
    // The converter kind of the installation, while the next field is the one stored in the block.
    // Both matter: with 3 here the converter row enables nothing but the password.
    int registry;
    int groupConverter;
    QRadioButton* TKorvNotifyPages::*kind;
    bool remote;
    Want want;
    // For a converter of kind 1 or 2 the password box is emptied as well as disabled. With kind 3
    // it stays usable and keeps its text.
    bool passEmptied;
  } cases[] = {
      {1, 1, &TKorvNotifyPages::optPlampRemoteNetwork, true, {true, true, true, true, true, false}, false},
      {1, 1, &TKorvNotifyPages::optPlampRemoteLine, true, {true, true, false, true, true, false}, false},
      {1, 1, &TKorvNotifyPages::optPlampRemoteConv, true, {false, false, true, true, true, true}, true},
      {2, 2, &TKorvNotifyPages::optPlampRemoteConv, true, {false, false, true, false, false, true}, true},
      {3, 1, &TKorvNotifyPages::optPlampRemoteConv, true, {true, false, false, false, false, false}, false},
      {1, 1, &TKorvNotifyPages::optPlampRemoteConv, false, {false, true, false, true, true, false}, false},
  };
  for (const auto& c : cases) {
    // Packs the row into one number for the trace: registry 3, group converter 1 and remote on
    // give 311.
    SCOPED_TRACE(c.registry * 100 + c.groupConverter * 10 + c.remote);
    Converter(c.registry);
    Block().UsePLamp = true;
    Block().PLampRemote = c.remote;
    Block().PLampConverterCorp = c.groupConverter;
    // Turns the radio button of the row into the number the block stores for it: 2 for the
    // converter, 1 for the line, 0 for the network.
    Block().PLampType = c.kind == &TKorvNotifyPages::optPlampRemoteConv ? 2
                       : c.kind == &TKorvNotifyPages::optPlampRemoteLine ? 1
                                                                           : 0;
    // A password is present in each row, so an empty box afterwards means the rule cleared it.
    Block().PLampPass = TKorvCrypt().Encode("pw");
    auto& p = Pages();
    // With a local lamp just the disabled remote panel and the usable port list are checked; the
    // rest of the row's expectations are skipped.
    if (!c.remote) {
      EXPECT_FALSE(p.pnlPlRemote->isEnabled());
      EXPECT_TRUE(p.cbxPlampPort->isEnabled());
      continue;
    }
    EXPECT_EQ(p.edtPlampRemotePass->isEnabled(), c.want.pass);
    EXPECT_EQ(p.lbPlRemotePass->isEnabled(), c.want.pass);
    EXPECT_EQ(p.cbxPlampPort->isEnabled(), c.want.port);
    EXPECT_EQ(p.edtPlampRemotePort->isEnabled(), c.want.remotePort);
    EXPECT_EQ(p.cbxPlampChannel->isEnabled(), c.want.channel);
    EXPECT_EQ(p.btnPlampRelayCorp->isEnabled(), c.want.relayKind);
    EXPECT_EQ(p.btnPlampConvCorp->isEnabled(), c.want.convButton);
    // isHidden and not isVisible, because the lamp tab is not in front here and its controls would
    // all count as not visible.
    EXPECT_EQ(p.btnPlampConvCorp->isHidden(), c.registry == 3);
    EXPECT_EQ(p.edtPlampRemotePass->text().isEmpty(), c.passEmptied);
  }
  // The converter kind dialog stores at once and runs the rule again.
  Converter(1);
  // Group converter 2 with the converter kind leaves the channel disabled. Choosing kind 1 in the
  // dialog has to enable it without a reload.
  Block().PLampRemote = true;
  Block().PLampConverterCorp = 2;
  Block().PLampType = 2;
  auto& p = Pages();
  EXPECT_FALSE(p.cbxPlampChannel->isEnabled());
  DialogDriver driver;
  driver.Expect("fmConvCorp", [](QWidget* w) {
    auto* d = static_cast<TfmConvCorp*>(w);
    d->optTessel->setChecked(true);
    d->btnOK->click();
  });
  p.btnPlampConvCorp->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(Block().PLampConverterCorp, 1);
  EXPECT_TRUE(p.cbxPlampChannel->isEnabled());
}

TEST_F(NotifyPagesTest, LeavingTheLampAddressMovesThePort) {
  // The port is taken from the address after trimming: " host:23 " gives "host" and "23". If
  // another port was already entered, the one in the address wins and a note says so. With nothing
  // after the colon the port stays and the address is trimmed, and an address without a colon is
  // left alone, blanks included.
  const struct {
    const char* typed;
    const char* port;
    const char* addrAfter;
    const char* portAfter;
    const char* note;
  } cases[] = {
      {" host:23 ", "", "host", "23", nullptr},
      {"host:23", "24", "host", "23", "異なるﾎﾟｰﾄ番号が指定されています。\n23 をﾎﾟｰﾄ番号とします"},
      {"host:ab", "AB", "host", "ab", nullptr},  // same port in other case
      {" host: ", "24", "host:", "24", nullptr},
      {" host ", "24", " host ", "24", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Block().UsePLamp = true;
    // The remote boxes are enabled only for a remote lamp, and a disabled box can't take the
    // focus.
    Block().PLampRemote = true;
    auto& p = Pages();
    Show(p.tabPLamp);
    p.edtPlampRemotePort->setText(c.port);
    // The address needs the focus first, since the split happens when it loses it.
    p.edtPlampRemoteAddr->setFocus();
    QApplication::processEvents();
    p.edtPlampRemoteAddr->setText(U(c.typed));
    // Set up before the focus moves, because the note appears while the address box is being left.
    BoxAnswerer boxes;
    p.edtPlampRemotePort->setFocus(Qt::TabFocusReason);  // the box is left
    QApplication::processEvents();
    EXPECT_EQ(p.edtPlampRemoteAddr->text(), U(c.addrAfter));
    EXPECT_EQ(p.edtPlampRemotePort->text(), U(c.portAfter));
    if (c.note) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.note));
      // The note is for information, unlike the warnings that the page check shows.
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
  }
}

// ---------------------------------------------------------------------------
// "その他"

TEST_F(NotifyPagesTest, OtherPageChecksAndRows) {
  auto& p = Pages();
  Show(p.tabOther);
  EXPECT_EQ(p.lbMailList->text(), U("宛先一覧(&L):"));
  p.chkSendMail->click();
  p.chkExeCmd->click();
  p.chkMsgSend->click();  // an empty target is not checked
  {
    // Both mail and command rows are missing, but only mail is reported, as it is checked first.
    // The focus goes to the button that adds a recipient.
    BoxAnswerer boxes;
    EXPECT_FALSE(p.CheckOtherPage());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("メール宛先を指定して下さい"));
    EXPECT_EQ(FocusName(host_.get()), "btnMailAdd");
  }
  DialogDriver driver;
  driver.Expect("fmMailProp", [](QWidget* w) {
    auto* d = static_cast<TfmMailProp*>(w);
    d->edtMailAddr->setText("ops@example.com");
    d->btnOK->click();
  });
  // Two steps for the same dialog are used up in order: the first click on the button gets OK, the
  // second gets Cancel.
  driver.Expect("fmMailProp", [](QWidget* w) { static_cast<TfmMailProp*>(w)->btnCancel->click(); });
  p.btnMailAdd->click();
  p.btnMailAdd->click();  // cancelled: no row
  EXPECT_TRUE(driver.Done());
  ASSERT_EQ(p.lvMailList->topLevelItemCount(), 1);
  EXPECT_EQ(p.lvMailList->topLevelItem(0)->text(0), "ops@example.com");
  {
    // The recipient is in place now, so the same check moves on to the command.
    BoxAnswerer boxes;
    EXPECT_FALSE(p.CheckOtherPage());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("コマンドを指定して下さい"));
    EXPECT_EQ(FocusName(host_.get()), "edtCmdName");
  }
  // "登録" follows the command box; an empty one warns.
  EXPECT_TRUE(p.btnAddCmd->isEnabled());  // enabled with the panel
  p.edtCmdName->setText("  ");
  EXPECT_FALSE(p.btnAddCmd->isEnabled());
  {
    BoxAnswerer boxes;
    // The handler is called directly because click() does nothing on a disabled button.
    p.btnAddCmdClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("コマンドを指定して下さい"));
  }
  // These programs have to exist on the machine, since a missing command would bring up a
  // question.
  for (const char* cmd : {"/bin/sh", "/bin/true", "/bin/echo"}) {
    p.edtCmdName->setText(cmd);
    p.edtCmdParm->setText("-x");
    p.btnAddCmd->click();
  }
  ASSERT_EQ(p.lvCmdList->topLevelItemCount(), 3);
  EXPECT_TRUE(p.edtCmdName->text().isEmpty());
  // A double click on the second row, a new parameter, "登録": rewritten.
  p.lvCmdList->setCurrentItem(p.lvCmdList->topLevelItem(1));
  p.lvCmdListDblClick();
  EXPECT_EQ(p.EditCmdIndex, 1);
  EXPECT_EQ(p.edtCmdName->text(), "/bin/true");
  p.edtCmdParm->setText("-y");
  // The row being edited is still the selected one, so it is rewritten in place and the count
  // stays at 3. EditCmdIndex goes back to -1, meaning that no row is being edited.
  p.btnAddCmd->click();
  ASSERT_EQ(p.lvCmdList->topLevelItemCount(), 3);
  EXPECT_EQ(p.lvCmdList->topLevelItem(1)->text(1), "-y");
  EXPECT_EQ(p.EditCmdIndex, -1);
  // Edited, but another row selected: appended.
  p.lvCmdListDblClick();
  // Editing began on row 1, but row 0 is selected when the button is pressed, so a fourth row is
  // added and neither is overwritten.
  p.lvCmdList->setCurrentItem(p.lvCmdList->topLevelItem(0));
  p.btnAddCmd->click();
  EXPECT_EQ(p.lvCmdList->topLevelItemCount(), 4);
  // A missing command asks, No keeps the rows.
  p.edtCmdName->setText("/nowhere/cmd");
  {
    BoxAnswerer boxes({"btnNo"});
    p.btnAddCmd->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("/nowhere/cmd\nｺﾏﾝﾄﾞは存在しません。よろしいですか？"));
  }
  EXPECT_EQ(p.lvCmdList->topLevelItemCount(), 4);
  // Removes the row appended above, which leaves the three original commands in their order.
  p.lvCmdList->setCurrentItem(p.lvCmdList->topLevelItem(3));
  p.btnDelCmd->click();
  ASSERT_EQ(p.lvCmdList->topLevelItemCount(), 3);  // the selected row only
  EXPECT_EQ(p.lvCmdList->topLevelItem(2)->text(0), "/bin/echo");
  EXPECT_TRUE(p.CheckOtherPage());
  p.SaveOtherPage();
  ASSERT_EQ(Block().MailList.Count(), 1);
  EXPECT_EQ(Block().MailList.GetItem(0)->Address, "ops@example.com");
  ASSERT_EQ(Block().CmdList.Count(), 3);
  // The second entry carries "-y", so the rewritten row reached the block and not the parameter
  // first entered.
  EXPECT_EQ(Block().CmdList.GetItem(1)->ToCommaText(), "/bin/true,-y");
  EXPECT_TRUE(Block().UseMail && Block().UseCommand && Block().UseMessenger);
  // The rows keep their own entries: the block's copy is separate.
  Block().MailList.GetItem(0)->Address = "changed";
  EXPECT_EQ(p.MailEntry(0)->Address, "ops@example.com");
  p.lvMailList->setCurrentItem(p.lvMailList->topLevelItem(0));
  p.btnMailDel->click();
  EXPECT_EQ(p.lvMailList->topLevelItemCount(), 0);
}

// The buttons open their dialogs on the box's text or the block and take
// back what the dialogs chose.
TEST_F(NotifyPagesTest, ButtonsOpenTheirDialogs) {
  // Gives group 001 two nets, so the net ID dialog has rows to choose from.
  korv::test::OwnGroupFile(Install(), "group.001", "[Settings]\nTitle=本社\n[0001]\nComment=一番\n[0002]\nComment=二番\n");
  Block().UseNet = true;
  Block().UseCommand = true;
  Block().NetIDList = {"001/0001"};
  auto& p = Pages();
  // Net IDs: the dialog starts from the box and its choice replaces it.
  DialogDriver driver;
  driver.Expect("fmNetIDList", [](QWidget* w) {
    auto* d = static_cast<TfmNetIDList*>(w);
    EXPECT_EQ(d->lvSelNetIDList->topLevelItemCount(), 1);
    d->lvNetIDList->setCurrentItem(d->lvNetIDList->topLevelItem(0));
    d->lvNetIDList->topLevelItem(0)->setSelected(true);
    d->AddNetId();
    d->btnOK->click();
  });
  p.btnNetList->click();
  ASSERT_TRUE(driver.Done());
  // One comma means two IDs: the one already in the box stays in front and the chosen one follows.
  EXPECT_EQ(p.edtNetID->text().count(','), 1) << p.edtNetID->text().toStdString();
  EXPECT_TRUE(p.edtNetID->text().startsWith("001/0001,")) << p.edtNetID->text().toStdString();
  // The net message dialog writes into the block on its own OK.
  driver.Expect("fmNetNotify", [](QWidget* w) {
    auto* d = static_cast<TfmNetNotify*>(w);
    d->chkUseNet->setChecked(true);
    d->chkConfirm->setChecked(false);  // "問合せ確認を行わない" off: confirmation asked
    d->btnOK->click();
  });
  p.btnSetMsg->click();
  ASSERT_TRUE(driver.Done());
  // The reverse of the dialog's box, which was unticked.
  EXPECT_TRUE(Block().NetConfirm);
  EXPECT_TRUE(Block().UseNetSetting);
  // Files: up to three, joined by "+".
  const std::string a = Touch("a.txt"), b = Touch("b.txt");
  // The file button is enabled only while the file option is chosen.
  p.optUIFile->click();
  {
    FileDialogAnswerer files({{QString::fromStdString(a), QString::fromStdString(b)}});
    p.btnNetUserFile->click();
    ASSERT_EQ(files.seen.size(), 1u);
    EXPECT_EQ(files.seen[0].title, U("ユーザ付加情報ファイルの指定"));
  }
  EXPECT_EQ(p.edtUserInfo->text().toStdString(), a + "+" + b);
  {
    FileDialogAnswerer files({{QString::fromStdString(a)}});
    p.btnCmdName->click();
    ASSERT_EQ(files.seen.size(), 1u);
    EXPECT_EQ(files.seen[0].title, U("コマンドの指定"));
  }
  EXPECT_EQ(p.edtCmdName->text().toStdString(), a);
}

// The two limits count the bytes the file stores (CP932), cut on a character.
TEST_F(NotifyPagesTest, UserInformationAndMessageTargetKeepTheirStoredByteLimits) {
  auto& p = Pages();
  const QString kanji = QString(300, QChar(0x6F22));  // two bytes each in CP932
  // 300 characters would take 600 bytes. The box keeps 260, which fill 520 bytes, the same limit
  // that 520 single-byte letters reach below.
  p.edtUserInfo->setText(kanji);
  EXPECT_EQ(p.edtUserInfo->text().size(), 260);
  // After the one-byte letter, 259 characters bring it to 519 bytes. Another would need two bytes
  // and is left out whole, not cut in half.
  p.edtUserInfo->setText("a" + kanji);
  EXPECT_EQ(p.edtUserInfo->text().size(), 260);  // 1 + 259 * 2 = 519 bytes
  p.edtUserInfo->setText(QString(520, 'x'));
  EXPECT_EQ(p.edtUserInfo->text().size(), 520);
  // The message target has a smaller limit: 128 characters remain, which take 256 bytes.
  p.edtMsgSend->setText(kanji);
  EXPECT_EQ(p.edtMsgSend->text().size(), 128);
}

// Every key of the block goes through load and save unchanged, also the
// ones no control shows.
TEST_F(NotifyPagesTest, LoadThenSaveKeepsTheBlock) {
  fs::create_directories(Install() / "temp");
  TKorvMemIniFile ini((Install() / "temp" / "in.ini").string());
  // Covers the keys of all the pages. Values with separators are included, such as two files
  // joined by "+", a quoted command parameter, and a mail entry that ends in a comma because its
  // second part is empty.
  const char* keys[][2] = {
      {"UseNet", "1"}, {"NetIDCount", "2"}, {"NetIDEntry0", "0001"}, {"NetIDEntry1", "002/0003"},
      {"SpecifyNetGroupID", "1"}, {"NetGroupID", "005"}, {"NetSenderAddr", "n#10.0.0.9"}, {"NetSenderPort", "2525"},
      {"NetUserInfoType", "1"}, {"NetUserInfo", "/tmp/a.txt+/tmp/b.txt"}, {"NetNotifyID", "0042"},
      {"UsePLamp", "1"}, {"PLampOn", "0"}, {"PLampAutoOff", "1"}, {"PLampInterval", "45"}, {"RelayNo", "2,5"},
      {"PLampComNo", "3"}, {"PLampChannelNo", "4"}, {"PLampRelayCorp", "2"}, {"PLampRemote", "1"},
      {"PLampAddr", "lamp.example"}, {"PLampPortNo", "10000"}, {"PLampType", "1"}, {"PLampConverterCorp", "2"},
      {"UseMail", "1"}, {"MailCount", "2"}, {"MailEntry0", "a@example.com,/m/1.txt"}, {"MailEntry1", "b@example.com,"},
      {"UseMessenger", "1"}, {"MessengerTo", "ops"}, {"UseCommand", "1"}, {"ExeCommandCount", "1"},
      {"ExeCommand0", "/bin/echo,\"a b\""}, {"ExeMethod", "1"},
  };
  for (const auto& kv : keys) ini.WriteString("G", kv[0], kv[1]);
  // Kept out of the table because the stored form has to be produced by the encoder.
  ini.WriteString("G", "PLampPass", TKorvCrypt().Encode("pw"));
  Block().ReadFromIni(ini, "G");
  // The reference is what the block itself writes after reading, not the keys above, so only
  // changes made by the pages count as differences.
  const std::string before = IniText(Block(), Install() / "temp" / "out.ini");
  auto& p = Pages();
  // Nothing is edited between load and save, so a difference can come only from a control that
  // fails to hold its value.
  p.SavePages();
  EXPECT_EQ(IniText(Block(), Install() / "temp" / "out.ini"), before);
}

// ---------------------------------------------------------------------------
// Options and the page change

TEST_F(NotifyPagesTest, EditorOptions) {
  // The web variant drops the colon of the label and the hints, ends its messages with a full
  // stop, and keeps the "登録" button enabled for a blank command.
  auto& web = Pages(TKorvNotifyPageOptions::ForWeb());
  EXPECT_EQ(web.lbMailList->text(), U("宛先一覧(&L)"));
  EXPECT_TRUE(web.edtNetID->toolTip().isEmpty());
  EXPECT_TRUE(web.edtPlampAutoOffInterval->toolTip().isEmpty());
  web.chkSendNet->click();
  web.chkSendMail->click();
  web.chkExeCmd->click();
  web.edtCmdName->setText(" ");
  EXPECT_TRUE(web.btnAddCmd->isEnabled());
  const struct {
    // The entries run in order on the same window and depend on each other: the second makes the
    // net ID valid so that the notify ID is reported. The last calls a handler without a result
    // and returns false to fit the common expectation.
    std::function<bool()> check;
    const char* text;
  } warnings[] = {
      {[&] { return web.CheckNetPage(); }, "連絡網IDには0001 - 9998の数値を指定して下さい。"},
      {[&] {
         web.edtNetID->setText("0001");
         web.edtNetNotifyID->setText("1");
         return web.CheckNetPage();
       },
       "通知IDは半角数字４桁で指定してください。"},
      {[&] { return web.CheckOtherPage(); }, "メール宛先を指定して下さい。"},
      {[&] {
         web.btnAddCmdClick();
         return false;
       },
       "コマンドを指定して下さい。"},
  };
  for (const auto& w : warnings) {
    SCOPED_TRACE(w.text);
    BoxAnswerer boxes;
    EXPECT_FALSE(w.check());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(w.text));
  }

  // Serial commands: "削除" only with a selected row; parallel: untouched.
  for (int method : {1, 0}) {
    SCOPED_TRACE(method);
    Block().UseCommand = true;
    Block().ExeMethod = method;
    // The block outlives each round, so the command of the previous round is removed first.
    Block().CmdList.FreeAll();
    auto cmd = std::make_unique<TKorvNotifyCmd>();
    cmd->Command = "/bin/true";
    Block().CmdList.Add(std::move(cmd));
    auto& svc = Pages(TKorvNotifyPageOptions::ForService());
    EXPECT_EQ(svc.lbMailList->text(), U("宛先一覧(&L)"));
    // No row is selected after loading, so with serial execution (1) the button is disabled, and
    // with parallel (0) it is enabled.
    EXPECT_EQ(svc.btnDelCmd->isEnabled(), method == 0);
    svc.lvCmdList->setCurrentItem(svc.lvCmdList->topLevelItem(0));
    EXPECT_TRUE(svc.btnDelCmd->isEnabled());
    // Clearing the selection must disable the button again for serial commands, not just leave it
    // as the load set it.
    svc.lvCmdList->clearSelection();
    EXPECT_EQ(svc.btnDelCmd->isEnabled(), method == 0);
  }
  // The trap editor's pages never tie "削除" to the selection.
  auto& trap = Pages();
  EXPECT_TRUE(trap.btnDelCmd->isEnabled());
}

TEST_F(NotifyPagesTest, APageThatFailsItsCheckCannotBeLeft) {
  auto& p = Pages();
  // The callback gets the page being left and can refuse the change. It holds p by reference, so
  // this test must not call Pages() again.
  InstallPageChangeCheck(host_->tabs, [&p](QWidget* leaving) { return p.CheckPage(leaving); });
  // Leaves the plain first tab, for which the check has nothing to object to.
  host_->tabs->setCurrentWidget(p.tabOther);
  EXPECT_EQ(host_->tabs->currentWidget(), p.tabOther);
  // Mail without any recipient makes this page fail its check.
  p.chkSendMail->click();
  {
    BoxAnswerer boxes;
    host_->tabs->setCurrentWidget(p.tabNet);
    EXPECT_EQ(host_->tabs->currentWidget(), p.tabOther);
    // Exactly one box: staying on the page must not run the check a second time.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("メール宛先を指定して下さい"));
  }
  // The second click switches mail off again, so the page passes and can be left.
  p.chkSendMail->click();
  host_->tabs->setCurrentWidget(p.tabNet);
  EXPECT_EQ(host_->tabs->currentWidget(), p.tabNet);
}

}  // namespace
