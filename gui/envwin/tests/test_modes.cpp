// The GPS receiver, operation mode, syslog and CT card pages: which tabs
// show, what loads, the checks in order, what is stored, and the CT card
// channels of a voice board (the real board libraries over a board state).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include "korvstore.h"
#include "envdata/envutil.h"
#include "envdata_test_support.h"
#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "iplib.h"
#include "korv/envdlg/CTCardDlg.h"
#include "korv/registry.h"
#include "korvdat.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

// The tests build a settings window over a fixture installation, change its widgets as an operator
// would, and check what is refused and what is stored. Stored values and switches are put in place
// before FormCreate, since that call fills the controls. A page check is then set off in one of
// two ways: Leave switches to another tab, Press clicks a button, and both hand back the texts of
// the message boxes that opened. Results are read back through the data classes, the registry
// helpers or network.dat. Tables of cases work on one window, so a case starts from the texts its
// predecessor left.
QString U(const char* s) { return QString::fromUtf8(s); }

// The answerer has to be in place before the click, because the boxes open while click() is still
// running. The answers are button names such as "btnYes". The texts come back in the order the
// boxes appeared, so an empty result means the click opened none.
std::vector<QString> Press(QPushButton* button, std::deque<QString> answers = {}) {
  formstest::BoxAnswerer boxes(std::move(answers));
  button->click();
  std::vector<QString> out;
  for (const auto& b : boxes.seen) out.push_back(b.text);
  return out;
}

// The enum value serves as the tab index, so the order of EnvPage has to match the order of the
// tabs. A page that refuses to be left stays active after this call, which is why callers look at
// ActivePage afterwards.
void GoTo(TfmEnvDlg& w, EnvPage page) { w.Pages()->tabBar()->setCurrentIndex(static_cast<int>(page)); }

void SetValue(const std::string& key, const char* name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  k->SetDword(name, value);
}
// The key is given relative to the product root, for example "Setting\\GPSreader". A failed ASSERT
// in here ends this helper but not the test that called it; the test goes on with the failure
// recorded.
void SetText(const std::string& key, const char* name, const std::string& value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  k->SetString(name, value);
}
// A key that cannot be opened gives an empty string, the same as an empty value. Callers therefore
// compare with a text that is not empty, which also proves that the value is still there.
std::string GetText(const std::string& key, const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  std::string v;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\" + key, k) == korv::reg::Status::Ok)
    k->GetString(name, v);
  return v;
}

// Runs the check of the active page by leaving it for `to`.
std::vector<QString> Leave(TfmEnvDlg& w, EnvPage to) {
  // The target has to differ from the active page, as a tab bar reports no change when its index
  // stays the same. After a refusal the old page is active again, so the next case can use the
  // same target.
  formstest::BoxAnswerer boxes;
  GoTo(w, to);
  std::vector<QString> out;
  for (const auto& b : boxes.seen) out.push_back(b.text);
  return out;
}

// ---------------------------------------------------------------- GPS

TEST_F(EnvDlgTest, GpsPageLoadsChecksAndRewritesEveryIntervalItem) {
  // An area code the page does not know is stored before the window loads. It is shown as index 1,
  // and Apply later writes G003 in its place, so the unknown code does not survive a save.
  SetText("Setting\\GPSreader", "GPS_Area", "G999");
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  ASSERT_TRUE(w->IsTabVisible(EnvPage::GPSReader));
  GoTo(*w, EnvPage::GPSReader);
  EXPECT_TRUE(w->chkUseGps->isChecked());
  EXPECT_EQ(w->edtDllPath->text(), "gps.so");
  EXPECT_EQ(w->edtGpsInterval->text(), "5");
  EXPECT_EQ(w->cmbGpsArea->currentIndex(), 1);  // neither G001 nor G003: Japan
  EXPECT_EQ(w->edtUrl->text(), "https://map.example.jp/?q=");
  // The order of the cases matters: apart from the first, a case repairs the field its predecessor
  // broke and then breaks the next one. The interval is 100 in the second case, one above the
  // limit of 99, and becomes 7 in the third. Moved on its own, a case would meet two bad fields or
  // the wrong message.
  struct Case {
    std::function<void()> set;
    QLineEdit* focus;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[&] { w->edtDllPath->setText(" "); }, w->edtDllPath, "GPSﾄﾞﾗｲﾊﾞ所在場所を指定してください"},
      {[&] { w->edtDllPath->setText("/opt/gps"); w->edtGpsInterval->setText("100"); }, w->edtGpsInterval,
       "測位間隔には1 - 99 の値を指定してください"},
      {[&] { w->edtGpsInterval->setText("7"); w->edtDispInterval->setText("0"); }, w->edtDispInterval,
       "GPSﾓﾆﾀ表示間隔には1 以上の値を指定してください"},
      {[&] { w->edtDispInterval->setText("40000"); w->edtEffectTime->setText("-1"); }, w->edtEffectTime,
       "測位ﾃﾞｰﾀ有効時間には1 以上の値を指定してください"},
      {[&] { w->edtEffectTime->setText("90"); w->edtMonInterval->setText("x"); }, w->edtMonInterval,
       "GPSﾚｼｰﾊﾞ監視間隔には1 以上の値を指定してください"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].set();
    // Exactly one box is expected, so the check has to stop at the fault it reports and add no
    // second message on the way back to the page.
    EXPECT_EQ(Leave(*w, EnvPage::Mode), (std::vector<QString>{U(cases[i].message)}));
    EXPECT_EQ(w->ActivePage(), EnvPage::GPSReader);
    EXPECT_EQ(w->focusWidget(), cases[i].focus);
  }
  w->edtMonInterval->setText("20");
  EXPECT_TRUE(Press(w->btnA).empty());
  TKorvGpsReader back;
  back.Load();
  // The 7 typed once is written to both items, padded to two digits: A07 and B07.
  EXPECT_EQ(back.GPS_Interval, "A07,B07");
  EXPECT_EQ(back.DriverDllPath, "/opt/gps");
  EXPECT_EQ(back.MonitorCycle, 40000);  // no upper bound
  EXPECT_EQ(back.CancelLimitTime, 90);
  EXPECT_EQ(back.USBconnectionRetryCycle, 20);
  EXPECT_EQ(back.GPS_Area, "G003");
  // Unused: nothing is checked.
  w->chkUseGps->click();
  EXPECT_FALSE(w->edtDllPath->isEnabled());
  // Code can still set the text of a disabled edit. An empty path and an interval of 0 would both
  // be refused while the receiver is in use, so leaving without a box shows that the check is
  // skipped as a whole.
  w->edtDllPath->setText("");
  w->edtGpsInterval->setText("0");
  EXPECT_TRUE(Leave(*w, EnvPage::Mode).empty());
}

TEST_F(EnvDlgTest, WithoutGpsSupportThePageIsNeitherShownNorWritten) {
  ASSERT_TRUE(korv::test::UseGpsSupport(0));
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  EXPECT_FALSE(w->IsTabVisible(EnvPage::GPSReader));
  // ShowPage is called for the hidden page and its path emptied, which the page check would
  // refuse. Apply nevertheless opens no box, and the stored path stays, so a hidden page is
  // neither checked nor saved.
  w->ShowPage(EnvPage::GPSReader);
  w->edtDllPath->setText("");
  EXPECT_TRUE(Press(w->btnA).empty());
  EXPECT_EQ(GetText("Setting\\GPSreader", "DriverDllPath"), "gps.so");
}

// ---------------------------------------------------------------- operation mode

// The name lookups log through the IP library: on a root of the test's own.
class OwnHostAddressTest : public korv::test::KorvTest {};

TEST_F(OwnHostAddressTest, LoopbackOwnNamesAndAddressShapes) {
  char host[256] = {};
  // One byte less than the buffer is offered. The array starts zeroed, so the name stays
  // terminated even if it is cut to fit.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // A port may follow the host, but it has to be complete: 35000 is accepted, while an empty port,
  // letters or 99999, which is above 65535, make the whole text no match even for loopback. An
  // opening bracket without its partner and a name that cannot be resolved also give false.
  struct Case {
    std::string location;
    bool own;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"localhost", true},
      {"127.0.0.1:35000", true},
      {host, true},
      {std::string(host) + ":35000", true},
      {"192.0.2.10", false},
      {"192.0.2.10:35000", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:99999", false},
      {"127.0.0.1:x", false},
      {"[127.0.0.1", false},
      {"no-such-host.invalid", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOwnHostAddress(host, c.location), c.own) << c.location;
  // "::1" is this machine only where IPv6 is switched on.
  EXPECT_EQ(IsOwnHostAddress(host, "::1"), KorvIP_IsIPvSix() != 0);
  // The brackets keep the colons of the address apart from the one before the port. The expected
  // value is asked from the IP library, because it depends on the machine running the test.
  EXPECT_EQ(IsOwnHostAddress(host, "[::1]:35000"), KorvIP_IsIPvSix() != 0);
}

class ModeTest : public EnvDlgTest {};

TEST_F(ModeTest, StandbyAndProductionChecksInOrder) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Mode);
  // The fixture: a standby machine of a pair.
  EXPECT_TRUE(w->chkStandby->isChecked());
  EXPECT_FALSE(w->chkRealPart->isChecked());
  EXPECT_FALSE(w->chkRealPart->isEnabled());
  EXPECT_TRUE(w->edtMainKorv->isEnabled());
  EXPECT_FALSE(w->edtOwnPlace->isEnabled());
  EXPECT_EQ(w->edtMainKorv->text(), "main.example.jp");
  EXPECT_EQ(w->edtPortNo->text(), "35001");
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The first three cases break the main location, the fourth gives a foreign one and blanks the
  // port, and the last repairs the port before it changes the mode. Each fault is thus met with
  // the fields before it in order.
  struct Case {
    std::function<void()> set;
    QLineEdit* focus;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[&] { w->edtMainKorv->setText("  "); }, w->edtMainKorv, "本番機の場所を指定してください"},
      {[&] { w->edtMainKorv->setText("127.0.0.1"); }, w->edtMainKorv, "自局のﾏｼﾝ名およびIPｱﾄﾞﾚｽは指定できません"},
      {[&] { w->edtMainKorv->setText(host); }, w->edtMainKorv, "自局のﾏｼﾝ名およびIPｱﾄﾞﾚｽは指定できません"},
      {[&] { w->edtMainKorv->setText("192.0.2.10"); w->edtPortNo->setText(" "); }, w->edtPortNo,
       "ﾎﾟｰﾄ番号を指定してください"},
      {[&] {
         w->edtPortNo->setText("35010");
         // Standby has to be switched off first. The production box is disabled while standby is
         // ticked, and click() does nothing on a disabled widget. With production ticked the own
         // location becomes the field that must not be empty.
         w->chkStandby->click();
         w->chkRealPart->click();
         w->edtOwnPlace->setText("");
       },
       w->edtOwnPlace, "自局の場所を指定してください"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].set();
    EXPECT_EQ(Leave(*w, EnvPage::Syslog), (std::vector<QString>{U(cases[i].message)}));
    EXPECT_EQ(w->ActivePage(), EnvPage::Mode);
    EXPECT_EQ(w->focusWidget(), cases[i].focus);
  }
  EXPECT_FALSE(w->chkStandby->isEnabled());
  w->edtOwnPlace->setText("prod.example.jp");
  EXPECT_TRUE(Press(w->btnA).empty());
  auto ini = formstest::ReadIni(Install() / "lib" / "Network" / "network.dat");
  EXPECT_EQ(ini["Common"]["UseStandby"], "0");
  EXPECT_EQ(ini["Common"]["UseParallel"], "1");
  // The main location is kept in the file although standby is now off, so switching the mode does
  // not lose what was typed for it.
  EXPECT_EQ(ini["Common"]["MainKorvAddr"], "192.0.2.10");
  EXPECT_EQ(ini["Common"]["PortNo"], "35010");
  EXPECT_EQ(ini["Own"]["Addr"], "prod.example.jp");
  // Neither: no parallel operation, no own location, the port kept.
  w->chkRealPart->click();
  EXPECT_FALSE(w->edtPortNo->isEnabled());
  // The text is set on a disabled edit and must not be stored: the file keeps 35010 after Apply,
  // while the own location is written as empty. The file is read again below because the first
  // result is a copy from before this save.
  w->edtPortNo->setText("1");
  EXPECT_TRUE(Press(w->btnA).empty());
  ini = formstest::ReadIni(Install() / "lib" / "Network" / "network.dat");
  EXPECT_EQ(ini["Common"]["UseParallel"], "0");
  EXPECT_EQ(ini["Common"]["PortNo"], "35010");
  EXPECT_EQ(ini["Own"]["Addr"], "");
}

TEST_F(ModeTest, AnEmptyOwnLocationShowsThisComputersAddress) {
  {
    TKorvStoreTurn turn233(kEnvRecord);  // loaded and saved as one writer
    TKorvOption o;
    o.Load();
    o.OwnAddr = "";
    o.UseStandby = false;
    o.Save();
  }
  // The expected address is taken from the same function at run time, since it differs between
  // machines. Apply then stores the address shown, so the location is no longer empty in the file.
  std::string ip;
  GetLocalIpAddress(ip);
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Mode);
  EXPECT_TRUE(w->chkRealPart->isChecked());
  EXPECT_EQ(w->edtOwnPlace->text().toStdString(), ip);
  EXPECT_TRUE(Press(w->btnA).empty());
  EXPECT_EQ(formstest::ReadIni(Install() / "lib" / "Network" / "network.dat")["Own"]["Addr"], ip);
}

TEST_F(ModeTest, ThePortOfTheDesktopAgentIsRefusedWhileTheAgentIsUsed) {
  ASSERT_TRUE(korv::test::DesktopAgentInUse());
  ASSERT_TRUE(korv::test::UseDesktopAgentPort(35001));
  // The settings are reset and read again after the two switches above. The assert makes sure that
  // the agent counts as used before the window is built; otherwise no refusal could be expected.
  TKorvRegDat::Reset();
  TKorvRegDat reload;
  ASSERT_EQ(TKorvRegDat::GetConsolierUsed(), 1);
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Mode);
  // The main location has to pass its own checks before the port is reached, so it gets an address
  // that is not this machine's. The port is left as loaded, 35001, the same number the agent was
  // just given.
  w->edtMainKorv->setText("192.0.2.10");
  EXPECT_EQ(Leave(*w, EnvPage::Syslog),
            (std::vector<QString>{U("このﾎﾟｰﾄ番号は既に使用されています\n別のﾎﾟｰﾄ番号を指定してください")}));
  EXPECT_EQ(w->focusWidget(), w->edtPortNo);
}

// ---------------------------------------------------------------- syslog

TEST_F(EnvDlgTest, SyslogPageChecksOnlyWhenForwardingIsUsed) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  ASSERT_TRUE(w->IsTabVisible(EnvPage::Syslog));
  GoTo(*w, EnvPage::Syslog);
  EXPECT_TRUE(w->chkUseSyslog->isChecked());
  EXPECT_EQ(w->edtSyslogSendTo->text(), "10.0.0.9");
  EXPECT_TRUE(w->optSyslogDirect->isChecked());
  EXPECT_FALSE(w->btnSyslogSendTo->isEnabled());
  w->edtSyslogSendTo->setText(" ");
  EXPECT_EQ(Leave(*w, EnvPage::IPPhone), (std::vector<QString>{U("送信先を指定してください")}));
  EXPECT_EQ(w->focusWidget(), w->edtSyslogSendTo);
  const fs::path list = Install() / "syslog-hosts.txt";
  korv::test::WriteFileBytes(list, "127.0.0.1\r\n");
  w->optSyslogFile->click();
  EXPECT_TRUE(w->btnSyslogSendTo->isEnabled());
  // The function replaces the file dialog, so the click takes the path straight from the test. It
  // holds the path by reference, which is fine as the path lives until the test ends.
  w->ChooseSendToFile = [&](const QString&) { return QString::fromStdString(list.string()); };
  w->btnSyslogSendTo->click();
  EXPECT_EQ(w->edtSyslogSendTo->text().toStdString(), list.string());
  // Back to direct: the browse button goes off, the path stays.
  w->optSyslogDirect->click();
  EXPECT_FALSE(w->btnSyslogSendTo->isEnabled());
  EXPECT_EQ(w->edtSyslogSendTo->text().toStdString(), list.string());
  w->optSyslogFile->click();
  w->edtSyslogPort->setText("");
  EXPECT_EQ(Leave(*w, EnvPage::IPPhone), (std::vector<QString>{U("ポート番号を指定してください")}));
  // Anything but a port number 1-65535 would reach the forwarder as port 0.
  for (const char* bad : {"x", "syslog", "0", "65536", "99999", "-1", "5 14"}) {
    // Letters, a service name, zero, 65536, a negative number and an inner blank all get this one
    // message, whereas an empty port has a message of its own above. The accepted value below is
    // 65535, the top of the range.
    w->edtSyslogPort->setText(bad);
    EXPECT_EQ(Leave(*w, EnvPage::IPPhone), (std::vector<QString>{U("ポート番号には1から65535までの数字を指定してください")}))
        << bad;
    EXPECT_EQ(w->focusWidget(), w->edtSyslogPort);
  }
  w->edtSyslogPort->setText("65535");
  EXPECT_TRUE(Press(w->btnA).empty());
  TKorvSyslog back;
  back.Load();
  EXPECT_EQ(back.SendTo, list.string());
  EXPECT_EQ(back.SendToType, 1);
  EXPECT_EQ(back.PortNo, "65535");
  // Off: empty texts pass.
  w->chkUseSyslog->click();
  EXPECT_FALSE(w->edtSyslogSendTo->isEnabled());
  w->edtSyslogSendTo->setText("");
  EXPECT_TRUE(Leave(*w, EnvPage::IPPhone).empty());
}

TEST_F(EnvDlgTest, WithoutForwardingThereIsNoSyslogPageAndNothingOfItIsWritten) {
  for (uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(korv::test::UseSyslogMode(mode));
    auto w = Window();
    ASSERT_TRUE(w->FormCreate());
    w->show();
    EXPECT_FALSE(w->IsTabVisible(EnvPage::Syslog));
    w->ShowPage(EnvPage::Syslog);
    // An empty destination would be refused if the page took part. No box opens and the stored
    // destination survives, in both modes.
    w->edtSyslogSendTo->setText("");
    EXPECT_TRUE(Press(w->btnA).empty());
    EXPECT_EQ(GetText("Setting\\Syslog", "SendTo"), "10.0.0.9");
  }
}

// ---------------------------------------------------------------- CT card

class CtCardTest : public EnvDlgTest {
 protected:
  // Beneath this key a channel has a subkey named by its three-digit number, such as 004, which
  // the renewal test looks for directly.
  std::string Ct() const { return std::string(korv::reg::kProductRoot) + "\\Setting\\CTLine"; }
};

// The texts come in row order, so comparing two lists checks the number and the order of the rows
// as well.
QStringList Column(QTreeWidget* list, int column) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

TEST_F(CtCardTest, WithoutABoardThePageIsHidden) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  EXPECT_FALSE(w->IsTabVisible(EnvPage::CtCard));
}

TEST_F(CtCardTest, ChannelsOfTheBoardAreListedCheckedEditedAndRenewed) {
  envdata_test::InstallVoiceBoard(SysRoot(), "cards=1\nchannels=4\n");
  {
    // One of the four channels is stored in advance. The page has to join both sources: the board
    // decides which rows exist, the registry supplies number and tick for 002, and the others show
    // an empty number.
    TKorvCTCardChannel stored(nullptr, "002");
    stored.LineNumber = "03-0000-0002";
    stored.Enable = true;
    stored.SaveToRegistry();
  }
  auto w = Window();
  {
    formstest::BoxAnswerer boxes;
    ASSERT_TRUE(w->FormCreate());  // loading opens no dialog
    for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  }
  w->show();
  ASSERT_TRUE(w->IsTabVisible(EnvPage::CtCard));
  GoTo(*w, EnvPage::CtCard);
  EXPECT_EQ(Column(w->lvLineList, 0), (QStringList{"001", "002", "003", "004"}));
  EXPECT_EQ(Column(w->lvLineList, 1), (QStringList{"", "03-0000-0002", "", ""}));
  EXPECT_EQ(w->lvLineList->topLevelItem(1)->checkState(0), Qt::Checked);
  EXPECT_FALSE(w->btnLineProp->isEnabled());
  EXPECT_TRUE(w->btnAllLineSel->isEnabled());

  // Checking an unconfigured line opens its dialog once.
  int opened = 0;
  // This has to be called before the action that opens the dialog, because the action does not
  // return until the dialog is closed. One call serves one dialog, and the counter shows how many
  // were really opened.
  auto answer = [&](const char* number) {
    WhenShown<TfmCTCardDlg>([&opened, number](TfmCTCardDlg* d) {
      ++opened;
      d->findChild<QLineEdit*>("edtLineNumber")->setText(number);
      d->findChild<QPushButton*>("btnOk")->click();
    });
  };
  answer("03-1111-0003");
  w->lvLineList->topLevelItem(2)->setCheckState(0, Qt::Checked);
  QTest::qWait(50);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(w->lvLineList->topLevelItem(2)->text(1), "03-1111-0003");
  // The line has a number by now, so unticking and ticking it again opens no dialog and the
  // counter stays at 1.
  w->lvLineList->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
  w->lvLineList->topLevelItem(2)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(opened, 1);
  // Select all: the two lines left unconfigured each open their dialog in turn.
  answer("03-1111-0001");
  // The key press below blocks while both dialogs run one after the other. The answer for channel
  // 004 is therefore prepared by a timer that fires during that time, after the dialog of 001 has
  // been dealt with. The counter goes from 1 to 3.
  QTimer::singleShot(300, [&] { answer("03-1111-0004"); });
  w->lvLineList->setFocus();
  QTest::keyClick(w->lvLineList, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(opened, 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w->lvLineList->topLevelItem(i)->checkState(0), Qt::Checked) << i;
  // Channel 001 keeps its number but loses its tick, so the save has to store the two
  // independently.
  w->lvLineList->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_TRUE(Press(w->btnA).empty());
  TKorvCTCardChannelList back;
  back.Load();
  ASSERT_EQ(back.Count(), 4);
  EXPECT_FALSE(back.FindById("001")->Enable);
  EXPECT_TRUE(back.FindById("004")->Enable);
  EXPECT_EQ(back.FindById("003")->LineNumber, "03-1111-0003");

  // An unchanged count renews nothing and asks nothing.
  EXPECT_TRUE(Press(w->btnLineRenew).empty());
  // The board now has 3 channels: asked (No first), then channel 004 goes.
  envdata_test::InstallVoiceBoard(SysRoot(), "cards=1\nchannels=3\n");
  {
    formstest::BoxAnswerer boxes({"btnNo"});
    w->btnLineRenew->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("回線情報を更新します。よろしいですか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  EXPECT_EQ(w->lvLineList->topLevelItemCount(), 4);
  EXPECT_TRUE(korv::reg::Key::Exists(Ct() + "\\004"));
  // Yes drops channel 004 from the list and its key from the registry, while the numbers of the
  // remaining three stay. After No, both the row and the key were still there.
  EXPECT_EQ(Press(w->btnLineRenew, {"btnYes"}).size(), 1u);
  EXPECT_EQ(Column(w->lvLineList, 0), (QStringList{"001", "002", "003"}));
  EXPECT_EQ(Column(w->lvLineList, 1), (QStringList{"03-1111-0001", "03-0000-0002", "03-1111-0003"}));
  EXPECT_FALSE(korv::reg::Key::Exists(Ct() + "\\004"));
}

}  // namespace
