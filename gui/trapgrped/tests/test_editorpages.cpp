// The trap group editor's notification pages in the whole window: a group
// edited on every page saves the CP932 fixture byte for byte, an
// operator's file shows on every page, a new group gets the block's
// defaults, OK checks only the page in front, and a running list window
// reads the file again after a save.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>
#include <thread>

#include "SnmpMonDat.h"
#include "cascdat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/mailprop.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/trapgrped/snmpprop.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

QString U(const char* s) { return QString::fromUtf8(s); }

// Read as raw bytes, so the CP932 text and the line ends stay exactly as they are for the
// comparison with a saved file.
std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_TRAPMONDAT_FIXTURES) / name); }

// Replaces every occurrence. The search goes on behind the inserted text, so a replacement that
// contains the searched text, such as "a" by "aa", still comes to an end. The searched text must
// not be empty, since it would then be found again at each step.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A file that does not exist yet reads as empty, which lets the trace be polled before strace has
// created it.
std::string ReadAll(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
}

// Starts a program with Qt's offscreen platform, so no display is needed, and with its output
// discarded. A failed start is recorded by EXPECT_TRUE, because gtest's ASSERT macros cannot be
// used in a function that returns a value; the caller then gets a null pointer.
std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args) {
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

class EditorPages : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // Reset here and again in TearDown because this state belongs to the class and not to a test
    // object; it would otherwise pass from one test to the next.
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "SnmpMon";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // gtest calls TearDown after a failed assertion too, so started programs are ended whatever
    // the outcome. An entry may be null when Start failed.
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Dat() const { return folder_ / "SnmpMon.dat"; }
  // The arguments are those of the editor's command line: a group ID opens that group, an empty
  // list begins a new one. The window is shown and activated here because later steps depend on
  // focus moving between its fields.
  std::unique_ptr<TfmSnmpProp> Editor(const std::vector<std::string>& args) {
    auto fm = std::make_unique<TfmSnmpProp>();
    EXPECT_TRUE(fm->FormCreate(args));
    fm->show();
    fm->activateWindow();
    QApplication::processEvents();
    return fm;
  }
  // A page change as the user makes it; false when the page stayed.
  static bool Turn(TfmSnmpProp& fm, QWidget* page) {
    // The editor may refuse to leave a page and go back to it, so the answer comes from the page
    // in front after the events have run, not from the call itself.
    fm.Page->setCurrentWidget(page);
    QApplication::processEvents();
    return fm.Page->currentWidget() == page;
  }
  fs::path folder_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(EditorPages, EveryPageEditedInTheWindowSavesTheFixtureByteForByte) {
  // Not the installation's model (1 takes no 発信依頼先, whose field is then
  // greyed): one that offers every field of the pages.
  ASSERT_TRUE(korv::test::UseProductModel(2));
  // The fixture has SECTION where the group ID belongs. The same replacement is made in the
  // expected file at the end, so both speak of group 0042.
  WriteFileBytes(Dat(), Replaced(Fixture("built.dat"), "SECTION", "0042"));
  TKorvCalender().SaveToFile((folder_ / "CAL0042.cal").string());
  // Kept to show at the end that saving the group leaves its calendar file as it was.
  const std::string calendar = ReadFileBytes(folder_ / "CAL0042.cal");
  BoxAnswerer boxes;
  auto fm = Editor({"0042"});
  // Lists the text of each unexpected box first; the assertion after it would report just that
  // there were some.
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  ASSERT_TRUE(boxes.seen.empty());
  TKorvNotifyPages& p = fm->Pages();
  fm->edtGrpComment->setText(U("コア ルータ 二階"));

  ASSERT_TRUE(Turn(*fm, p.tabNet));
  EXPECT_TRUE(p.chkSendNet->isChecked());
  EXPECT_EQ(p.edtNetID->text(), "0001");
  p.edtNetID->setText("0001 002/0003");
  p.edtNetNotifyID->setText("0042");
  p.edtUserInfo->setText(U("当番 連絡"));
  p.edtSenderAddr->setText("name#10.0.0.9:2525");

  ASSERT_TRUE(Turn(*fm, p.tabPLamp));
  EXPECT_FALSE(p.pnlPLamp->isEnabled());
  p.chkSendPLamp->click();
  EXPECT_TRUE(p.chkPlampRelayAll->isChecked());
  // All relays are chosen when the lamp is switched on, so this click turns that off before single
  // relays are picked.
  p.chkPlampRelayAll->click();
  // Relays count from 1 and the array from 0: 1, 3 and 16 are the elements 0, 2 and 15.
  for (int n : {1, 3, 16}) p.chkRelay[n - 1]->click();
  p.chkPlampAutoOff->click();
  p.edtPlampAutoOffInterval->setText("120");
  p.cbxPlampPort->setCurrentIndex(2);
  p.cbxPlampChannel->setCurrentIndex(3);
  DialogDriver driver;
  driver.Expect("fmRelayCorpDlg", [](QWidget* w) {
    auto* d = static_cast<TfmRelayCorpDlg*>(w);
    d->optPatlite->setChecked(true);
    d->btnOK->click();
  });
  p.btnPlampRelayCorp->click();
  p.chkPlampRemote->click();
  EXPECT_TRUE(p.optPlampRemoteNetwork->isChecked());
  fm->activateWindow();  // back from the relay kind dialog
  QApplication::processEvents();
  // The port typed behind the address is split off when the field is left, so the test has to give
  // it the focus and then take it away. After the Tab to the password field the port field holds
  // 10001.
  p.edtPlampRemoteAddr->setFocus();
  QApplication::processEvents();
  p.edtPlampRemoteAddr->setText("lamp.example:10001");
  p.edtPlampRemotePass->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(p.edtPlampRemotePort->text(), "10001");
  p.edtPlampRemotePass->setText(U("ランプ pw"));

  ASSERT_TRUE(Turn(*fm, p.tabOther));
  driver.Expect("fmMailProp", [](QWidget* w) {
    auto* d = static_cast<TfmMailProp*>(w);
    d->edtMailAddr->setText("ops@example.com");
    d->btnOK->click();
  });
  p.btnMailAdd->click();
  EXPECT_TRUE(driver.Done());
  p.chkMsgSend->click();
  p.edtMsgSend->setText(U("運用 端末"));
  p.edtCmdName->setText("/bin/echo");
  p.edtCmdParm->setText("a b");
  // The command and its parameter must be typed first, as the button takes them from the two
  // fields into the list.
  p.btnAddCmd->click();

  fm->btnOK->click();
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  ASSERT_EQ(fm->result(), QDialog::Accepted);

  const std::string saved = ReadFileBytes(Dat());
  const std::string key = "PLampPass=";
  const size_t at = saved.find(key);
  ASSERT_NE(at, std::string::npos);
  // The value runs from behind the key to the carriage return. With the key at 100, its 10
  // characters and the return at 130, the length is 130 - 100 - 10 = 20.
  const std::string cipher = saved.substr(at + key.size(), saved.find('\r', at) - at - key.size());
  EXPECT_FALSE(cipher.empty());
  EXPECT_EQ(saved.find(korv::codec::TextToCp932("ランプ pw")), std::string::npos);  // never in the clear
  // The stored text must decode to what was typed. It is then put in place of PASSWORD in the
  // expected file, so the byte comparison does not depend on one particular cipher text.
  EXPECT_EQ(TKorvCrypt().Decode(korv::codec::TextFromCp932(cipher)), "ランプ pw");
  EXPECT_EQ(saved, Replaced(Replaced(Fixture("edited.dat"), "SECTION", "0042"), "PLampPass=PASSWORD",
                            key + cipher));
  EXPECT_EQ(ReadFileBytes(folder_ / "CAL0042.cal"), calendar);
}

TEST_F(EditorPages, AnOperatorsFileShowsOnEveryPage) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Editor({"0007"});
  TKorvNotifyPages& p = fm->Pages();
  EXPECT_EQ(fm->Page->count(), 4);
  EXPECT_EQ(fm->Page->tabText(1), U("連絡網"));
  EXPECT_EQ(fm->Page->tabText(2), U("ﾊﾟﾄﾗﾝﾌﾟ"));
  EXPECT_EQ(fm->Page->tabText(3), U("その他"));
  EXPECT_TRUE(p.chkSendNet->isChecked());
  EXPECT_EQ(p.edtNetID->text(), "0002,001/0003");
  EXPECT_TRUE(p.optUIStr->isChecked());
  EXPECT_TRUE(p.chkSendPLamp->isChecked());
  EXPECT_TRUE(p.optPlampOnOff->isChecked());
  // With optPlampOnOff chosen there is nothing to switch off by time, so the automatic switch-off
  // cannot be ticked.
  EXPECT_FALSE(p.chkPlampAutoOff->isEnabled());
  EXPECT_TRUE(p.chkPlampRelayAll->isChecked());  // the block's default "0"
  EXPECT_FALSE(p.chkPlampRemote->isChecked());
  // The stored address and port are shown although the remote lamp is not in use; its panel is
  // merely disabled.
  EXPECT_EQ(p.edtPlampRemoteAddr->text(), "192.0.2.50");
  EXPECT_EQ(p.edtPlampRemotePort->text(), "10000");
  EXPECT_TRUE(p.optPlampRemoteNetwork->isChecked());
  EXPECT_FALSE(p.pnlPlRemote->isEnabled());
  ASSERT_EQ(p.lvMailList->topLevelItemCount(), 1);
  EXPECT_EQ(p.lvMailList->topLevelItem(0)->text(0), "ops@example.com");
  EXPECT_EQ(p.lvMailList->topLevelItem(0)->text(1), "/srv/korvane/mail.txt");
  EXPECT_TRUE(p.chkMsgSend->isChecked());
  EXPECT_EQ(p.edtMsgSend->text(), "0001");
  EXPECT_TRUE(p.chkExeCmd->isChecked());
  ASSERT_EQ(p.lvCmdList->topLevelItemCount(), 1);
  EXPECT_EQ(p.lvCmdList->topLevelItem(0)->text(1), "-t switch");
  EXPECT_TRUE(p.optExeSerial->isChecked());
  // Saved unchanged: the serial order stays.
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  // A new group read from the disk, so these checks cover the saved file and not the editor's
  // memory. A comma parts two net IDs while a slash stays inside one: "0002,001/0003" becomes 0002
  // and 001/0003.
  TKorvSnmpMonGrp g(folder_.string());
  g.Load("0007");
  EXPECT_EQ(g.ExeMethod, 1);
  EXPECT_EQ(g.NetIDList, (std::vector<std::string>{"0002", "001/0003"}));
  EXPECT_EQ(g.MessengerTo, "0001");
}

TEST_F(EditorPages, ANewGroupSavesTheBlocksDefaults) {
  auto fm = Editor({});
  // The name is the one field filled in; the values compared below all come from the defaults.
  fm->edtGrpName->setText("sw");
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  const auto ini = formstest::ReadIni(Dat());
  std::string section;
  // The new group's ID is not known beforehand. The file started empty, so the section that is not
  // the common one is the new group's.
  for (const auto& [name, keys] : ini)
    if (name != "_$SnmpMonCmn") section = name;
  ASSERT_FALSE(section.empty());
  const std::pair<const char*, const char*> defaults[] = {
      {"UseNet", "0"},         {"NetIDCount", "0"},      {"NetBellMsgType", "2"}, {"UsePLamp", "0"},
      {"PLampOn", "1"},        {"PLampInterval", "60"},  {"RelayNo", "0"},        {"PLampComNo", "0"},
      {"PLampChannelNo", "0"}, {"PLampType", "0"},       {"PLampConverterCorp", "1"}, {"UseMail", "0"},
      {"MailCount", "0"},      {"UseCommand", "0"},      {"ExeMethod", "0"},      {"ExeCommandCount", "0"},
  };
  // Defaults have to be written out, not left away: at() throws for a missing key and the test
  // fails.
  for (const auto& [key, value] : defaults) EXPECT_EQ(ini.at(section).at(key), value) << key;
}

// OK checks the page in front only; a page never brought to the front is
// saved as loaded. A page change checks the page being left.
TEST_F(EditorPages, OkAndPageChangesCheckThePageInFront) {
  const struct {
    int front;  // index of the page in front at OK
    const char* warning;
  } cases[] = {
      {0, nullptr},  // the other pages' faults are not looked at
      {1, "連絡網IDには0001 - 9998の数値を指定して下さい"},
      {2, "リレー番号を指定して下さい"},
      {3, "メール宛先を指定して下さい"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.front);
    // The first row saves a group named g. Without the removal the later rows would find its Id=g
    // in the file and take it for their own.
    fs::remove(Dat());
    auto fm = Editor({});
    TKorvNotifyPages& p = fm->Pages();
    fm->edtGrpName->setText("g");
    // All three notification pages are made faulty in every row, so the one message that appears
    // tells which page OK has looked at.
    p.chkSendNet->click();  // no net ID
    p.chkSendPLamp->click();
    p.chkPlampRelayAll->click();  // no relay
    p.chkSendMail->click();       // no destination
    {
      // Reaching the page checks only the pages left on the way there.
      BoxAnswerer quiet;
      // With its signals blocked the tab widget does not announce the change, so the editor's
      // check on leaving a page does not run and the wanted page comes to the front with the
      // faults still in place.
      fm->Page->blockSignals(true);
      fm->Page->setCurrentIndex(c.front);
      fm->Page->blockSignals(false);
    }
    BoxAnswerer boxes;
    fm->btnOK->click();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      EXPECT_TRUE(fm->isVisible());
      // No file at all and a file without the group both count as not saved.
      EXPECT_FALSE(fs::exists(Dat()) && ReadAll(Dat()).find("Id=g") != std::string::npos);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(fm->result(), QDialog::Accepted);
    }
  }
  auto fm = Editor({});
  TKorvNotifyPages& p = fm->Pages();
  ASSERT_TRUE(Turn(*fm, p.tabNet));
  p.chkSendNet->click();
  BoxAnswerer boxes;
  // The page being left has no net ID, so the change is refused with one box. Once an ID is
  // entered the same change goes through.
  EXPECT_FALSE(Turn(*fm, p.tabPLamp));
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(fm->Page->currentWidget(), p.tabNet);
  p.edtNetID->setText("0001");
  EXPECT_TRUE(Turn(*fm, p.tabPLamp));
}

// The list window under strace (the real program, answering the reload
// message on its receiver) opens SnmpMon.dat again after a save.
TEST_F(EditorPages, RunningListWindowReadsTheFileAgainAfterASave) {
  const fs::path trace = inst_->Base() / "traplist.trace";
  // Follows the program's threads and children and logs nothing but openat calls to a file, which
  // is then searched for the data file's path.
  procs_.push_back(Start("/usr/bin/strace", {"-f", "-qq", "-e", "trace=openat", "-o", trace.string(),
                                             korv::test::BuiltProgram("traplist").string()}));
  // strace prints paths in quotes. The closing quote is part of the search, so a longer name that
  // merely begins with this path is not counted.
  const std::string dat = Dat().string() + "\"";
  // Counts the attempts to open, not the successes, since strace logs a failed openat as well; the
  // file does not exist when the program starts.
  auto opens = [&] {
    const std::string t = ReadAll(trace);
    size_t n = 0;
    for (size_t at = t.find(dat); at != std::string::npos; at = t.find(dat, at + 1)) ++n;
    return n;
  };
  // The receiver has to be there before anything is saved, or the reload message would have nobody
  // to reach.
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneSnmpMonMutex_Main"); }, std::chrono::seconds(30)));
  ASSERT_TRUE(WaitFor([&] { return opens() > 0; }, std::chrono::seconds(30)));
  // The window under strace is ended before strace, whatever the outcome.
  struct EndWindow {
    pid_t pid;
    ~EndWindow() {
      // The test for a positive number matters: kill with 0 would signal the whole process group
      // of the test.
      if (pid > 0) ::kill(pid, SIGTERM);
    }
  } window{static_cast<pid_t>(std::atol(ReadAll(trace).c_str()))};
  // With -f and an output file strace begins each line with the process ID, and atol reads the
  // first one. An empty trace gives 0 and stops the test here.
  ASSERT_GT(window.pid, 0);
  // Lets the opens of the start-up finish, so that the count taken next is a steady base.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t shown = opens();
  {
    auto fm = Editor({});
    fm->btnCancel->click();
  }
  // That nothing is read after a cancel can be seen only by waiting; a check made at once would
  // pass even if a reload were on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(opens(), shown);
  auto fm = Editor({});
  fm->edtGrpName->setText(U("追加"));
  fm->Pages().chkSendPLamp->click();
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  // The editor runs in this process, outside the trace, so a higher count can come only from the
  // list window. The trace is printed just on failure.
  EXPECT_TRUE(WaitFor([&] { return opens() > shown; }, std::chrono::seconds(15))) << ReadAll(trace);
  EXPECT_TRUE(procs_[0]->IsRunning());
}

}  // namespace
