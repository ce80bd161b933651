// The message agent window on fixture installations: every page saved into
// network.dat and the registry, a korvinit installation, the page checks as
// tables, the agent dialogs, the record folders, and the program as a real
// process.
#include <signal.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <atomic>
#include <thread>

#include "agentwin_test_support.h"
#include "korv/forms/updown.h"
#include "updown_test_support.h"
#include "envdata/network.h"
#include "korv/agentwin/AgentDlgs.h"
#include "korv/forms/hidewnd.h"
#include "korv/test/nondefault.h"
#include "korv/gui/frame.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "svcctllib.h"

using namespace agentwintest;
using formstest::BoxAnswerer;

namespace {

// The expected files lie in a folder that the build passes in as KORV_AGENTWIN_FIXTURES.
std::string FixtureText(const std::string& name) {
  return korv::test::ReadFileBytes(std::string(KORV_AGENTWIN_FIXTURES) + "/" + name);
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void Replace(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// The sections of network.dat as they lie on disk, by header line.
std::map<std::string, std::string> RawSections(const std::string& bytes) {
  std::map<std::string, std::string> out;
  std::string current;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    // A last line without a line end is taken up to the end of the bytes. It is stored with one
    // like the others, so a missing final line end makes no difference in a comparison.
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(pos, end - pos);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') current = line;
    // The header line is part of its section's text. Lines before the first header are gathered
    // under the empty name, and sections of the same name are joined.
    out[current] += line + "\r\n";
    pos = end + 2;
  }
  return out;
}

// The registry export goes through a file in the given folder, which is removed again so that it
// does not turn up in later checks.
std::string Export(const fs::path& dir, const std::string& key) {
  const std::string file = (dir / "export.reg").string();
  EXPECT_EQ(korv::reg::ExportReg(key, file), korv::reg::Status::Ok);
  std::string bytes = korv::test::ReadFileBytes(file);
  fs::remove(file);
  return bytes;
}

}  // namespace

// The resend interval's confirmation is asked once for each change of the
// interval, not at every change of page (the stored interval is no change).
TEST_F(AgentWinTest, TheIntervalIsConfirmedOncePerChangeNotPerPage) {
  // The stored 60 seconds are shown as 1 minute, and the confirmation is switched on.
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=1\nSendErrRetryInterval=60\n");
  TfmNfgDlg& w = Open();
  std::vector<QString> asked;
  // The dialog is modal and holds up setCurrentIndex until it is closed. The timer still fires in
  // the dialog's own event loop and can answer it from there.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<TfmCnfIval*>(t); d && d->isVisible() && !d->property("answered").toBool()) {
        // A dialog already answered is marked, so that a further tick before it disappears does
        // not count it twice.
        d->setProperty("answered", true);
        asked.push_back(d->findChild<QLabel*>("lblInterval")->text());
        d->btnOK->click();
      }
  });
  answer.start(5);
  // One round trip leaves the general page for the servers page and for the receive page. A
  // refused change would keep the old page, which the check after each step would show.
  auto roundTrip = [&] {
    for (int page : {TfmNfgDlg::kServers, TfmNfgDlg::kGeneral, TfmNfgDlg::kReceive, TfmNfgDlg::kGeneral}) {
      w.pgcPages->setCurrentIndex(page);
      ASSERT_EQ(w.pgcPages->currentIndex(), page);
    }
  };
  roundTrip();
  // The message part is evaluated only when the check fails, and then the list is not empty, so
  // front() is valid.
  EXPECT_TRUE(asked.empty()) << asked.front().toStdString();
  w.edtRetryInterval->setText("2");
  roundTrip();
  // The second trip leaves the general page with an interval already confirmed, so the list must
  // still hold one entry.
  roundTrip();
  EXPECT_EQ(asked, (std::vector<QString>{QString::fromUtf8("2分です。")}));
  w.edtRetryInterval->setText("3");
  roundTrip();
  EXPECT_EQ(asked, (std::vector<QString>{QString::fromUtf8("2分です。"), QString::fromUtf8("3分です。")}));
}

TEST_F(AgentWinTest, EveryPageIsSavedIntoNetworkDatAndTheRegistry) {
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=1\n");
  TfmNfgDlg& w = Open();
  // General.
  w.edtPort->setText("36001");
  w.edtPassword->setText("agent pass");
  w.edtRetryNum->setText("3");
  w.edtRetryInterval->setText("2");
  w.edtTimeOut->setText("15");
  w.edtOwnAddr->setText("own.example.jp");
  w.edtOwnNumber->setText("03-0000-1111");
  // The answer has to be arranged before the page change, because that call does not return while
  // the dialog is open.
  WhenShown<TfmCnfIval>([](TfmCnfIval* d) {
    EXPECT_EQ(d->findChild<QLabel*>("lblInterval")->text(), QString::fromUtf8("2分です。"));
    d->chkNoMore->setChecked(true);
    d->btnOK->click();
  });
  w.pgcPages->setCurrentIndex(TfmNfgDlg::kServers);
  ASSERT_EQ(w.pgcPages->currentIndex(), TfmNfgDlg::kServers);
  // Servers: the lamp function gets two places.
  ASSERT_EQ(w.lvAgent->topLevelItemCount(), 2);
  // The functions are listed by their Index value and not in the order of creation: Board has 1
  // and Lamp has 2, so Lamp is row 1.
  EXPECT_EQ(w.lvAgent->topLevelItem(0)->text(0), QString::fromUtf8("電光掲示板"));
  w.lvAgent->setCurrentItem(w.lvAgent->topLevelItem(1));
  // The dialog is filled in and closed by this function instead of being run modally. The window
  // gets the same result code that a user's click on OK would give.
  w.RunPropDialog = [](TfmAgentProp& d) {
    d.chkUseAgent->setChecked(true);
    int n = 0;
    d.RunSrvDialog = [&n](TfmAgentSrv& s) {
      // The counter is raised while the place is chosen. The first call therefore sees n == 1 in
      // the next line and picks the network, the second sees 2 and picks the line.
      s.edtPlace->setText(n++ == 0 ? "srv 01" : "0312345678");
      (n == 1 ? s.rbNetwork : s.rbLine)->setChecked(true);
      s.btnOK->click();
      return s.result();
    };
    d.OnAddItem();
    d.OnAddItem();
    d.btnOK->click();
    return d.result();
  };
  w.OnAgentItem();
  // The column joins the places with a blank after each, the last one included.
  EXPECT_EQ(w.lvAgent->topLevelItem(1)->text(2), QString::fromUtf8("srv 01 0312345678 "));
  w.edtInterAddr->setText("inter.example.jp");
  // Receive.
  w.pgcPages->setCurrentIndex(TfmNfgDlg::kReceive);
  w.chkRead->setChecked(true);
  w.chkSound->setChecked(true);
  EXPECT_TRUE(w.edtSound->isEnabled());
  w.edtSound->setText("/usr/share/sounds/alarm.wav");
  w.chkRecvNotify->setChecked(true);
  w.edtRecvNotify->setText(QString::fromUtf8("運用者"));
  WhenShown<TfmAgentFilter>([](TfmAgentFilter* d) {
    d->edtCond[1]->setText(QString::fromUtf8("障害"));
    d->edtCond[4]->setText("a, b");
    d->cmbKind[4]->setCurrentIndex(1);
    // A row of blanks lies between the two real conditions, so the saved result also shows how
    // such a row is treated.
    d->edtCond[2]->setText("   ");
    d->rbAny->setChecked(true);
    d->btnOK->click();
  });
  w.btnSetCmexCondition->click();
  // Storage.
  w.pgcPages->setCurrentIndex(TfmNfgDlg::kStorage);
  w.rbSendNoSave->setChecked(true);
  w.chkSaveEach->setChecked(true);
  w.chkSaveInterval->setChecked(true);
  w.rbMonth->setChecked(true);
  w.chkNoSaveHeader->setChecked(true);
  w.edtExtension->setText("txt");
  // This folder does not exist yet, so saving has to ask before it is created.
  w.edtMsgFileDir->setText(QString::fromStdString((Install() / "collected").string()));
  // Operation.
  w.pgcPages->setCurrentIndex(TfmNfgDlg::kOperation);
  w.chkUseStandby->setChecked(true);
  w.edtMainAddr->setText("192.0.2.10");
  // Attachments.
  w.pgcPages->setCurrentIndex(TfmNfgDlg::kAttachment);
  w.edtAttDir->setText("/var/tmp/att");
  w.rbUniqueName->setChecked(true);
  // With unique file names there is nothing to overwrite, so that choice is switched off.
  EXPECT_FALSE(w.chkOverWrite->isEnabled());
  w.chkDeleteAtt->setChecked(true);
  w.edtSaveAttCmd->setText("/usr/bin/true");
  BoxAnswerer yes({"btnYes", "btnYes"});  // create the collected-file folder
  w.btnOkClick();
  ASSERT_EQ(w.result(), QDialog::Accepted);

  // The whole file is compared byte by byte, so the order of sections and keys counts too. The
  // encoded password and the installation path depend on the run and are put in for their marks.
  std::string expected = FixtureText("pages.dat");
  Replace(expected, "@PASSWORD@", TKorvCrypt().Encode("agent pass"));
  Replace(expected, "@INSTALL@", Install().string());
  EXPECT_EQ(Bytes(NetworkDat()), Disk(expected));
  std::string reg = FixtureText("pages.reg");
  Replace(reg, "@INSTALL@", Install().string());
  EXPECT_EQ(Export(inst_->Base(), kRoot + "\\Mail\\Setting"), korv::codec::TextToCp932(reg));
  EXPECT_TRUE(fs::is_directory(Install() / "collected"));
  // The readers of the agent service see the saved port and password.
  EXPECT_EQ(KorvAgentPort(NetworkDat().string()), 36001);
  std::string password;
  EXPECT_TRUE(KorvAgentPassword(NetworkDat().string(), password));
  EXPECT_EQ(password, "agent pass");
}

TEST_F(AgentWinTest, AKorvinitInstallationLoadsAndASaveKeepsTheOtherSections) {
  // The settings folder of the fixture is removed first, so that the one korvinit makes is used.
  fs::remove_all(Install() / "lib/Network");
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  // The bytes are kept before the window opens, as the save writes to the same file.
  const std::string before = Bytes(NetworkDat());
  ASSERT_FALSE(before.empty());
  TfmNfgDlg& w = Open();
  EXPECT_EQ(w.edtPort->text(), "35000");
  EXPECT_EQ(w.edtRetryInterval->text(), "1");
  EXPECT_EQ(w.edtMsgBoxDir->text(), QString::fromStdString((Install() / "mail").string()));
  EXPECT_FALSE(w.edtOwnAddr->text().isEmpty());  // this computer's address is proposed
  w.Agent().ShowIntervalConfMsg = false;
  w.edtPort->setText("35010");
  BoxAnswerer yes({"btnYes", "btnYes"});
  w.btnOkClick();
  ASSERT_EQ(w.result(), QDialog::Accepted);
  const auto old = RawSections(before), now = RawSections(Bytes(NetworkDat()));
  for (const auto& [name, text] : old) {
    // The window's own save may change these four sections. The others have to come back byte for
    // byte.
    if (name == "[Common]" || name == "[Own]" || name == "[Inter]" || name == "[AttachmentFile]") continue;
    // The section's presence is asserted first, because at() would throw on a missing name.
    ASSERT_TRUE(now.count(name)) << name;
    EXPECT_EQ(now.at(name), text) << name;
  }
  EXPECT_EQ(Ini("Common", "PortNo"), "35010");
}

TEST_F(AgentWinTest, GeneralPageChecks) {
  // Each row fills one field of a freshly opened window with a wrong or a special value. The wrong
  // ones must give one message and put the focus on the field concerned.
  struct Case {
    const char* what;
    std::function<void(TfmNfgDlg&)> fill;
    const char* message;  // nullptr: the page passes
    const char* focus;
  } cases[] = {
      {"port 0", [](TfmNfgDlg& w) { w.edtPort->setText("0"); }, "1-65535を指定して下さい", "edtPort"},
      {"port 65536", [](TfmNfgDlg& w) { w.edtPort->setText("65536"); }, "1-65535を指定して下さい", "edtPort"},
      {"empty port", [](TfmNfgDlg& w) { w.edtPort->setText(""); }, nullptr, nullptr},
      {"service name", [](TfmNfgDlg& w) { w.edtPort->setText("korvaneagent"); }, nullptr, nullptr},
      {"retry 101", [](TfmNfgDlg& w) { w.edtRetryNum->setText("101"); },
       "送信エラー再送回数は 0 - 100 の値を指定してください", "edtRetryNum"},
      {"interval 6", [](TfmNfgDlg& w) { w.edtRetryInterval->setText("6"); },
       "送信エラー再送間隔(分)は 0 - 5 の値を指定してください", "edtRetryInterval"},
      {"time-out 61", [](TfmNfgDlg& w) { w.edtTimeOut->setText("61"); },
       "接続タイムアウトは 0 - 60 の値を指定してください", "edtTimeOut"},
      {"desk agent port",
       [](TfmNfgDlg& w) {
         // Deliberately the port the desktop console's settings would clash with.
         ASSERT_TRUE(korv::test::UseDesktopAgentPort(35000));
         ASSERT_TRUE(korv::test::DesktopAgentInUse());
         // The registry was changed behind the window, so cached values are dropped before the
         // port check. This row stands last because its desktop agent setting stays in force for
         // whatever is checked after it.
         TKorvRegDat::Reset();
         w.edtPort->setText("35000");
       },
       "このﾎﾟｰﾄ番号は既に使用されています\n別のﾎﾟｰﾄ番号を指定してください", "edtPort"},
  };
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\n");
  for (const auto& c : cases) {
    // A new window is loaded for each row, so a wrong value from the row before cannot fail the
    // next one.
    TfmNfgDlg& w = Open();
    c.fill(w);
    BoxAnswerer boxes;
    EXPECT_EQ(w.ValidatePage(TfmNfgDlg::kGeneral), c.message == nullptr) << c.what;
    if (c.message) {
      // Exactly one box is expected, so the check must stop at the first wrong field.
      ASSERT_EQ(boxes.seen.size(), 1u) << c.what;
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message)) << c.what;
      // The pointer is checked before its name is read, since a window may have no focus widget.
      ASSERT_NE(w.focusWidget(), nullptr) << c.what;
      EXPECT_EQ(w.focusWidget()->objectName(), c.focus) << c.what;
    }
  }
  // The desktop agent never used here: the same port passes.
  ASSERT_TRUE(korv::test::DesktopAgentNeverUsed());
  TKorvRegDat::Reset();
  TfmNfgDlg& w = Open();
  EXPECT_TRUE(w.ValidatePage(TfmNfgDlg::kGeneral));
  // An empty port is saved as a service name.
  w.edtPort->setText("");
  BoxAnswerer yes({"btnYes", "btnYes"});
  w.btnOkClick();
  EXPECT_EQ(Ini("Common", "PortNo"), "");
  // The flag tells readers of the file that the port is given as a service name, even though the
  // name itself is empty.
  EXPECT_EQ(Ini("Common", "PortService"), "1");
}

TEST_F(AgentWinTest, IntervalsAreShownInMinutesAndSavedInSeconds) {
  // 90 seconds are one and a half minutes and are shown as 2. 400 seconds lie above the box's 5
  // minutes and come up as 3, not as the maximum. Saving writes the shown minutes times 60, so the
  // stored 90 becomes 120.
  for (auto [stored, shown, saved] : {std::tuple{90, "2", "120"}, {400, "3", "180"}, {0, "0", "0"}}) {
    WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\nSendErrRetryInterval=" + std::to_string(stored) + "\n");
    TfmNfgDlg& w = Open();
    EXPECT_EQ(w.edtRetryInterval->text(), shown) << stored;
    BoxAnswerer yes({"btnYes", "btnYes"});
    w.btnOkClick();
    EXPECT_EQ(Ini("Common", "SendErrRetryInterval"), saved) << stored;
  }
}

TEST_F(AgentWinTest, CountsAndTimesAreUpDownBoxesWithTheirRanges) {
  // Stored values above the ranges: each box shows its maximum.
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\nSendErrorRetryNum=250\nSendErrRetryInterval=300\n");
  // The time-out is kept in the registry in milliseconds: 90000 is 90 seconds, above the box's 60.
  // The 4 seconds left at the end are stored as 4000.
  Key("Mail\\Setting")->SetDword("ConnectTimeOut", 90000);
  struct Case {
    const char* edit;
    const char* upDown;
    int maximum;
  } cases[] = {{"edtRetryNum", "udRetryNum", 100}, {"edtRetryInterval", "udRetryInterval", 5},
               {"edtTimeOut", "udTimeOut", 60}};
  TfmNfgDlg& w = Open();
  for (const auto& c : cases) {
    auto* edit = w.findChild<QLineEdit*>(c.edit);
    auto* ud = w.findChild<TKorvEditUpDown*>(c.upDown);
    ASSERT_TRUE(edit && ud) << c.edit;
    // The arrows work on the edit they are tied to, so a wrong pairing would step another field.
    EXPECT_EQ(ud->Associate(), edit) << c.edit;
    EXPECT_EQ(ud->minimum(), 0) << c.edit;
    EXPECT_EQ(ud->maximum(), c.maximum) << c.edit;
    EXPECT_EQ(edit->text(), QString::number(c.maximum)) << c.edit;
    formstest::ClickSpinArrow(ud, true);  // stops at the end
    EXPECT_EQ(edit->text(), QString::number(c.maximum)) << c.edit;
    QTest::keyClick(edit, Qt::Key_Down);
    formstest::ClickSpinArrow(ud, false);
    // One key press and one arrow click make two steps down: 100 gives 98, 5 gives 3 and 60 gives
    // 58.
    EXPECT_EQ(edit->text(), QString::number(c.maximum - 2)) << c.edit;
    // Down to the bottom, where the arrow stops too.
    for (int i = 0; i < c.maximum; ++i) QTest::keyClick(edit, Qt::Key_Down);
    // The loop presses two times more than needed from maximum - 2, so the key also has to stop at
    // 0.
    EXPECT_EQ(edit->text(), "0") << c.edit;
    formstest::ClickSpinArrow(ud, false);
    EXPECT_EQ(edit->text(), "0") << c.edit;
    // A typed number the box takes, and the arrows step from it.
    edit->setText("3");
    formstest::ClickSpinArrow(ud, true);
    EXPECT_EQ(edit->text(), "4") << c.edit;
  }
  BoxAnswerer yes({"btnYes", "btnYes"});
  w.btnOkClick();
  ASSERT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(Ini("Common", "SendErrorRetryNum"), "4");
  // Each box was left at 4, so the interval is saved as 4 * 60 seconds.
  EXPECT_EQ(Ini("Common", "SendErrRetryInterval"), "240");
  std::unique_ptr<korv::reg::Key> mail;
  ASSERT_EQ(korv::reg::Key::Open(kRoot + "\\Mail\\Setting", mail), korv::reg::Status::Ok);
  uint32_t timeout = 0;
  ASSERT_EQ(mail->GetDword("ConnectTimeOut", timeout), korv::reg::Status::Ok);
  EXPECT_EQ(timeout, 4000u);
}

TEST_F(AgentWinTest, PlacesThatAreThisComputerAreRefused) {
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\n[Own]\nAddr=127.0.0.1\nNumber=0311112222\n");
  TfmNfgDlg& w = Open();
  // The rows run in order on one window and build on each other. The standby box ticked in the
  // first row stays on until the fifth switches it off, and the relay address stays in place when
  // the sixth is followed by the choice of the line.
  struct Case {
    int page;
    std::function<void()> fill;
    bool passes;
  } cases[] = {
      {TfmNfgDlg::kOperation, [&] { w.chkUseStandby->setChecked(true); w.edtMainAddr->setText("localhost"); }, false},
      {TfmNfgDlg::kOperation, [&] { w.edtMainAddr->setText("127.0.0.1:36000"); }, false},
      {TfmNfgDlg::kOperation, [&] { w.edtMainAddr->setText(""); }, false},
      {TfmNfgDlg::kOperation, [&] { w.edtMainAddr->setText("name.invalid"); }, true},
      {TfmNfgDlg::kOperation, [&] { w.chkUseStandby->setChecked(false); w.edtMainAddr->setText("localhost"); }, true},
      {TfmNfgDlg::kServers, [&] { w.edtInterAddr->setText("127.0.0.1"); }, false},
      {TfmNfgDlg::kServers, [&] { w.rbInterLine->setChecked(true); }, true},
      {TfmNfgDlg::kServers, [&] { w.edtInterAddr->setText("0311112222"); }, false},
  };
  for (const auto& c : cases) {
    c.fill();
    BoxAnswerer boxes;
    EXPECT_EQ(w.ValidatePage(c.page), c.passes) << w.edtMainAddr->text().toStdString();
    // A refusal has to come with a message, and a page that passes must not show one.
    EXPECT_EQ(boxes.seen.empty(), c.passes);
  }
}

TEST_F(AgentWinTest, AgentDialogs) {
  // An entry is written as place and kind. The kinds differ, so the two entries can be told apart
  // by more than their name.
  WriteNetworkDat("[Lamp]\nUseAgent=1\nCount=2\nEntry0=a,0\nEntry1=b,2\n");
  TKorvAgent agent;
  agent.Load();
  // Board has the lower Index and takes position 0, which leaves position 1 to Lamp.
  TKorvAgentItem* lamp = agent.Get(1);
  // Deleting everything and cancelling leaves the function as it was.
  {
    // The dialog works on a copy of the function's list, and only OK carries the copy over. That
    // is why both entries are still there after the cancel below.
    TfmAgentProp d(nullptr, lamp);
    d.lvHosts->setCurrentItem(d.lvHosts->topLevelItem(0));
    // The first row has nothing above it, so just the way down is open.
    EXPECT_FALSE(d.btnUpItem->isEnabled());
    EXPECT_TRUE(d.btnDownItem->isEnabled());
    d.btnDownItem->click();
    // After one step down "a" is the second entry of the copy.
    EXPECT_EQ(d.Clone().Get(1)->Place, "a");
    d.OnDeleteItem();
    // Deleting works on the current row, so the remaining entry is selected anew before the next
    // call.
    d.lvHosts->setCurrentItem(d.lvHosts->topLevelItem(0));
    d.OnDeleteItem();
    d.reject();
  }
  EXPECT_EQ(lamp->Count(), 2);
  {
    TfmAgentProp d(nullptr, lamp);
    d.lvHosts->setCurrentItem(d.lvHosts->topLevelItem(0));
    d.OnDeleteItem();
    d.lvHosts->setCurrentItem(d.lvHosts->topLevelItem(0));
    d.OnDeleteItem();
    d.btnOK->click();
  }
  EXPECT_EQ(lamp->Count(), 0);
  // The server dialog compares network and line places with the own ones only.
  TKorvAgentHost host;
  // A network place is compared with OwnAddr and a line place with OwnNumber. A mail place is
  // compared with neither, so "own" is accepted as kind 2. Blanks around a place do not count,
  // which leaves nothing of "  " and makes " other " valid.
  struct Case {
    const char* place;
    int kind;
    bool ok;
  } cases[] = {{"own", 0, false}, {"0311", 1, false}, {"own", 2, true}, {"  ", 0, false}, {" other ", 0, true}};
  for (const auto& c : cases) {
    TfmAgentSrv s(nullptr, &host);
    s.OwnAddr = "own";
    s.OwnNumber = "0311";
    s.edtPlace->setText(c.place);
    (c.kind == 0 ? s.rbNetwork : c.kind == 1 ? s.rbLine : s.rbMail)->setChecked(true);
    BoxAnswerer boxes;
    s.btnOK->click();
    EXPECT_EQ(s.result() == QDialog::Accepted, c.ok) << c.place;
  }
  // A refused dialog leaves the host alone, so it holds the last accepted place, without its
  // blanks.
  EXPECT_EQ(host.Place, "other");
  // Conditions in rows 2 and 5 come back in rows 1 and 2.
  std::vector<std::unique_ptr<TKorvAgentFilter>> filters;
  {
    TfmAgentFilter f(nullptr);
    // The dialog writes into the list it is pointed to, so the pointer has to be set before OK.
    // The list must outlive the dialog.
    f.Filters = &filters;
    f.edtCond[1]->setText("x ");
    f.edtCond[4]->setText("y");
    f.btnOK->click();
  }
  ASSERT_EQ(filters.size(), 2u);
  // Unlike a place, a condition keeps its trailing blank, which may be part of the text looked
  // for.
  EXPECT_EQ(filters[0]->Text, "x ");
  TfmAgentFilter again(nullptr);
  // The rows are filled from the list when the dialog is shown, so the list has to be set before
  // show().
  again.Filters = &filters;
  again.show();
  EXPECT_EQ(again.edtCond[0]->text(), "x ");
  EXPECT_EQ(again.edtCond[1]->text(), "y");
  EXPECT_TRUE(again.edtCond[2]->text().isEmpty());
}

TEST_F(AgentWinTest, TheRecordFolderIsLockedWhileTheServiceOrTheConsoleRuns) {
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\n");
  EXPECT_FALSE(Open(4).edtMsgBoxDir->isEnabled());
  // The service state is the same as in the next line. The process name alone locks the folder
  // here.
  EXPECT_FALSE(Open(1, {"bash", "DeskConsole"}).btnMsgBoxDir->isEnabled());
  EXPECT_TRUE(Open(1, {"bash"}).edtMsgBoxDir->isEnabled());
  // The window asks for the state through a function that reads serviceState at the time of the
  // call, so the change below is seen by the open window.
  TfmNfgDlg& w = Open(1);
  // Started after the window opened: the move is refused.
  serviceState = 2;
  w.edtMsgBoxDir->setText(QString::fromStdString((Install() / "elsewhere").string()));
  BoxAnswerer boxes;
  w.btnOkClick();
  // A single box means that the refusal comes before any question about creating the folder.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("Korvaneサービスを停止してください"));
  EXPECT_NE(w.result(), QDialog::Accepted);
  EXPECT_FALSE(fs::exists(Install() / "elsewhere"));
}

TEST_F(AgentWinTest, MovingTheRecordFolderCopiesFilesAndNoLinks) {
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\n");
  const fs::path old = Install() / "mail";
  korv::test::WriteFileBytes(old / "InBox" / "m1.txt", "first\r\n");
  fs::create_directories(old / "InBox" / "deep" / "deeper");
  // The length is given because the bytes start with a zero, at which a plain C string would end.
  korv::test::WriteFileBytes(old / "InBox" / "deep" / "deeper" / "m2.bin", std::string("\0\x01\xff", 3));
  korv::test::WriteFileBytes(inst_->Base() / "outside.txt", "secret");
  fs::create_symlink(inst_->Base() / "outside.txt", old / "InBox" / "link.txt");
  // This link leads to the folder above the test's files. Following it would copy far more than
  // the messages.
  fs::create_directory_symlink(inst_->Base(), old / "dirlink");
  TfmNfgDlg& w = Open(1);
  // A target inside the source is refused.
  {
    // A copy into a folder of its own source would meet its own output, so the move is refused and
    // nothing is created.
    w.edtMsgBoxDir->setText(QString::fromStdString((old / "InBox" / "new").string()));
    BoxAnswerer boxes({"btnYes"});
    w.btnOkClick();
    EXPECT_NE(w.result(), QDialog::Accepted);
    EXPECT_FALSE(fs::exists(old / "InBox" / "new"));
  }
  // Three levels of this path are missing, so the parents have to be made as well.
  const fs::path moved = Install() / "a" / "b" / "newmail";
  w.edtMsgBoxDir->setText(QString::fromStdString(moved.string()));
  BoxAnswerer boxes({"btnYes", "btnYes"});
  w.btnOkClick();
  ASSERT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(Bytes(moved / "InBox" / "m1.txt"), "first\r\n");
  EXPECT_EQ(Bytes(moved / "InBox" / "deep" / "deeper" / "m2.bin"), std::string("\0\x01\xff", 3));
  // symlink_status looks at the entry itself, so a copied link would be found even if its target
  // were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(moved / "InBox" / "link.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(moved / "dirlink")));
  EXPECT_TRUE(fs::is_directory(moved / "OutBox"));  // the box folders the registry names
  EXPECT_TRUE(fs::is_directory(moved / "受信箱" / "attachmentfile"));
  EXPECT_TRUE(fs::exists(old / "InBox" / "m1.txt"));  // the old folder stays
  std::string v;
  const auto path = Key("Mail\\Path");
  path->GetString("MsgBoxPath", v);
  // The registry names the new folder only as a result of the save, so this shows that files and
  // setting moved together.
  EXPECT_EQ(v, moved.string());
}

TEST_F(AgentWinTest, CancelAndCloseAskForMissingPlacesAndFolders) {
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\n");
  // The registry names a folder that does not exist, and the settings hold no own address. Leaving
  // the window thus has two things to ask about.
  ASSERT_TRUE(korv::test::UseMessageBoxFolder(Install() / "nofolder"));
  TfmNfgDlg& w = Open(1);
  // The first answer agrees to leave without an own place. The second declines to create the
  // folder, which keeps the window open.
  BoxAnswerer boxes({"btnYes", "btnNo"});
  w.btnCancelClick();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("自局の場所が設定されていません\n終了してよろしいですか?"));
  // Enter on this box must not leave the window, so No is its default button.
  EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  // The folder's path follows the fixed text and depends on the run, so just the beginning is
  // compared.
  EXPECT_TRUE(boxes.seen[1].text.startsWith(QString::fromUtf8("フォルダを作成しますか\nフォルダ名：")));
  EXPECT_TRUE(w.isVisible());
  // The window turns to the page on which the folder can be put right.
  EXPECT_EQ(w.pgcPages->currentIndex(), TfmNfgDlg::kStorage);
  EXPECT_FALSE(fs::exists(Install() / "nofolder"));
}

TEST_F(AgentWinTest, ARefusedCloseShowsTheRecordFolderWithoutCheckingThePageLeft) {
  // The general page would fail its check and ask about the interval.
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=1\n[Own]\nAddr=own.example.jp\n");
  ASSERT_TRUE(korv::test::UseMessageBoxFolder(Install() / "nofolder"));
  TfmNfgDlg& w = Open(1);
  // 500 lies above the limit of 100, so a check of the general page would show a box of its own
  // and keep the page from being left.
  w.edtRetryNum->setText("500");
  for (const char* how : {"cancel", "close box"}) {
    bool asked = false;
    // This answerer is there in case the interval dialog appears after all. It closes the dialog,
    // so the test would fail on the flag instead of hanging.
    WhenShown<TfmCnfIval>([&](TfmCnfIval* d) {
      asked = true;
      d->reject();
    });
    BoxAnswerer boxes({"btnNo"});
    if (std::string(how) == "cancel")
      w.btnCancelClick();
    else
      w.close();
    // Events still queued after the refusal get time to run, so a dialog that opens late would
    // also be noticed.
    QTest::qWait(50);
    // The own address is set, so the folder question is the only one left.
    ASSERT_EQ(boxes.seen.size(), 1u) << how;
    EXPECT_TRUE(boxes.seen[0].text.startsWith(QString::fromUtf8("フォルダを作成しますか\nフォルダ名："))) << how;
    EXPECT_FALSE(asked) << how;
    EXPECT_TRUE(w.isVisible()) << how;
    EXPECT_EQ(w.pgcPages->currentIndex(), TfmNfgDlg::kStorage) << how;
    EXPECT_EQ(w.focusWidget(), w.edtMsgBoxDir) << how;
    // The window goes back to the page with the wrong value, so the second way of closing starts
    // from the same state.
    w.pgcPages->setCurrentIndex(TfmNfgDlg::kGeneral);  // the storage page passes
    ASSERT_EQ(w.pgcPages->currentIndex(), TfmNfgDlg::kGeneral);
  }
}

TEST_F(AgentWinTest, AFolderOfABareNameIsNotMadeInTheCurrentFolder) {
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\n");
  TfmNfgDlg& w = Open(1);
  const fs::path cwd = fs::current_path();
  // The current folder is set to one the test owns, so a folder made by mistake would be found
  // there.
  fs::current_path(inst_->Base());
  BoxAnswerer boxes({"btnYes"});
  EXPECT_FALSE(w.EnsureFolder("barebox"));
  // The current folder is put back before the next assertion, which may leave the test early.
  fs::current_path(cwd);
  // The question is answered with yes, so the second box is the message that creation failed.
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, QString::fromUtf8("フォルダの作成に失敗しました"));
  EXPECT_FALSE(fs::exists(inst_->Base() / "barebox"));
  // A drive-like name counts as present; a full path is made with its parents.
  EXPECT_TRUE(w.ForceFolder("D:"));
  EXPECT_TRUE(w.ForceFolder((Install() / "x" / "y").string()));
  EXPECT_TRUE(fs::is_directory(Install() / "x" / "y"));
}

TEST_F(AgentWinTest, ASecondProgramBringsTheFirstForwardAndEnds) {
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\n[Own]\nAddr=127.0.0.1\n");
  // Starts the real program without a display. The error text of a failed start goes into the
  // test's output, and callers still have to check the pointer.
  auto start = [] {
    korv::SpawnOptions opt;
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    opt.stderrSpec = korv::StdioSpec::Null();
    korv::SpawnError err;
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("agentwin").string()}, opt, &err);
    EXPECT_TRUE(p) << err.Message();
    return p;
  };
  auto first = start();
  ASSERT_TRUE(first);
  // The second start has to find the receiver of the first, so it waits until the first one
  // answers under this name.
  ASSERT_TRUE(korv::test::WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneKORVEnvMutex"); },
                                  std::chrono::seconds(60)));
  EXPECT_TRUE(TKorvCliIpc::FindReceiver("KorvaneAgentWinMutex"));
  auto second = start();
  ASSERT_TRUE(second);
  // The wait is limited, so a second program that keeps running fails the test instead of blocking
  // it.
  auto status = second->Wait(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited());
  EXPECT_EQ(status->code, korv::gui::kExitAlreadyRunning);
  // The second start must not end or replace the first.
  EXPECT_TRUE(first->IsRunning());
  first->Terminate(10000, SIGTERM);
  // The name has to be gone before a later test starts the program, or that start would count as a
  // second one.
  EXPECT_TRUE(korv::test::WaitFor([] { return !korv::NamedMutex::Exists("KorvaneAgentWinMutex"); },
                                  std::chrono::seconds(10)));
}

TEST_F(AgentWinTest, ASecondProgramRestoresAndActivatesTheFirstWindow) {
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\n[Own]\nAddr=127.0.0.1\n");
  // This process makes the first start through the program's own frame; the
  // second start is the real program.
  int argc = 1;
  // argv takes pointers to writable characters, hence an array and not a literal. The arguments
  // are declared before app and so outlive it.
  char name[] = "agentwin";
  char* argv[] = {name, nullptr};
  korv::gui::KorvApplication app(argc, argv, AgentWinProgram());
  ASSERT_TRUE(app.Start());
  TfmNfgDlg& w = Open();
  app.SetMainWindow(&w);
  QWidget other;
  other.resize(200, 100);
  // Minimizes the window and makes another one active, then waits until both have taken effect.
  // Without that check a window that had stayed in front would look like one brought forward.
  auto pushBack = [&] {
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    w.showMinimized();
    return QTest::qWaitFor([&] { return w.isMinimized() && QApplication::activeWindow() == &other; }, 5000);
  };
  auto inFront = [&] {
    return QTest::qWaitFor([&] { return !w.isMinimized() && QApplication::activeWindow() == &w; }, 5000);
  };
  ASSERT_TRUE(pushBack());
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto second = korv::Process::Spawn({korv::test::BuiltProgram("agentwin").string()}, opt, &err);
  ASSERT_TRUE(second) << err.Message();
  // Waiting through Qt keeps this process's event loop running, which is needed to restore the
  // window while the second program makes its request.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second->IsRunning(); }, 60000));
  ASSERT_TRUE(second->Status().has_value());
  EXPECT_TRUE(second->Status()->Exited());
  EXPECT_EQ(second->Status()->code, korv::gui::kExitAlreadyRunning);
  EXPECT_TRUE(inFront());
  EXPECT_TRUE(w.isVisible());

  // A request to the environment window's receiver brings this window forward too.
  ASSERT_TRUE(pushBack());
  std::atomic<int> sent = -1;
  // The request is sent from a thread of its own, so the main thread stays free to handle window
  // events in inFront().
  std::thread sender([&] { sent = TKorvCliIpc::Send("KorvaneKORVEnvMutex", KORV_IPC_TO_FRONT, 0); });
  const bool front = inFront();
  // The thread is joined before its result is read. It uses local variables by reference, so it
  // also has to end before the test does.
  sender.join();
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(front);
  // Any other wParam is ignored.
  ASSERT_TRUE(pushBack());
  // -1 marks a request without an answer yet, and the wait below looks for any other value.
  sent = -1;
  std::thread ignored([&] { sent = TKorvCliIpc::Send("KorvaneAgentWinMutex", 7, 0); });
  const bool answered = QTest::qWaitFor([&] { return sent != -1; }, 15000);
  ignored.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(sent, 1);
  // A window raised by mistake would need a moment to appear, so the state is checked after a
  // short wait.
  QTest::qWait(100);
  EXPECT_TRUE(w.isMinimized());
}

TEST_F(AgentWinTest, EveryCaptionWithAnAcceleratorLeadsToItsControl) {
  // A caption without its control shows the "&" itself.
  auto check = [](QWidget& w) {
    // The search covers labels at any depth, so the pages that are not in front are checked too.
    for (QLabel* l : w.findChildren<QLabel*>())
      if (l->text().contains('&'))
        EXPECT_NE(l->buddy(), nullptr) << w.objectName().toStdString() << ": " << l->text().toStdString();
  };
  WriteNetworkDat("[Common]\nShowIntervalConfMsg=0\n");
  TfmNfgDlg& w = Open();
  check(w);
  TKorvAgentHost host;
  // The dialogs are checked without being shown, since their labels exist once the constructor has
  // run.
  TfmAgentSrv srv(&w, &host);
  check(srv);
  TfmAgentProp prop(&w, w.Agent().Get(0));
  check(prop);
  TfmAgentFilter filter(&w);
  check(filter);
}
