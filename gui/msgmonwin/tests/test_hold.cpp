// The hold and resume dialog with the product service running: korvanesvc
// starts alertcore, which copies lib to service/lib and starts msgmonsvc;
// files and event combinations held here go through msgmonhold into
// restmsgm.dat, where the running msgmonsvc finds them.
#include <signal.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <fstream>
#include <thread>

#include "korv/mondlg/grouplock.h"
#include "korv/msgmonwin/Change.h"
#include "korv/process.h"
#include "korv/test/readwatch.h"
#include "msgmon_fixture.h"
#include "msgmonhold.h"
#include "msgmonwin_test_support.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using msgmonwintest::BoxAnswerer;
using msgmonwintest::Rows;
using msgmonwintest::Select;
using msgmonwintest::U;

// Tests write their groups into lib before starting the service, since what the service lists is
// the copy made at its start. The service is a child process of the test, so TearDown must stop it
// while the installation still exists.
class HoldDialog : public msgmontest::JournalMsgMonTest {
 protected:
  // Install() is used only after the base SetUp has run; the programs and folder_ are placed
  // beneath it.
  void SetUp() override {
    JournalMsgMonTest::SetUp();
    TKorvRegDat::Reset();
    program_ = Install() / "program";
    // Each pair is the built name, then the installed name. Five keep their name;
    // alertcore_linedouble goes in as linedaemon, so whatever starts linedaemon from program runs
    // that build.
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"msgmonsvc", "msgmonsvc"}};
    // overwrite_existing matters because copy_file throws when the target is already there.
    for (auto& [from, to] : files)
      fs::copy_file(korv::test::BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    folder_ = Install() / "lib" / "MsgMon";
    fs::create_directories(folder_);
  }
  // svc_ is null in a test that never started the service. The process goes first, before the base
  // fixture. The journal variable belongs to the whole test process, so leaving it set would reach
  // the tests that follow.
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    ::unsetenv("KORVANE_JOURNAL_DIR");
    TKorvRegDat::Reset();
    JournalMsgMonTest::TearDown();
  }
  std::string SmainLog() const { return ReadUtf8(Install() / "log" / "smain.log"); }
  // Spawn succeeding only shows that korvanesvc exists, so this waits until IsServiceActive() is
  // true and prints smain.log if that takes over 30 seconds. A failed ASSERT here leaves this
  // function only; the calling test carries on with the failure recorded.
  void StartProductService() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return IsServiceActive(); }, std::chrono::seconds(30))) << SmainLog();
  }
  // Text-file groups as the group editor saves them into lib.
  void SaveGroup(const std::string& id, const std::vector<fs::path>& logs) {
    // Makes one group with a file entry for each log, and one term, ERROR, in each entry. Lines
    // such as "ERROR held" are therefore what the monitor reports, and lines without the word
    // would not do for these tests.
    TKorvMsgMonGrp g(folder_.string());
    g.Id = id;
    g.MonitorInterval = 1;
    g.UseMail = true;
    g.MailAddr = "ops@example.org";
    for (const fs::path& log : logs) {
      auto f = std::make_unique<TKorvMsgMonFile>();
      f->FileName = log.string();
      auto term = std::make_unique<TKorvMsgMonTerm>();
      term->Text = "ERROR";
      term->AndFlag = false;
      f->Terms.Add(std::move(term));
      g.Files.Add(std::move(f));
      // The log starts empty, and any earlier content is lost; the tests add their lines later
      // with Append.
      korv::test::WriteFileBytes(log, "");
    }
    g.Save();
  }
  // Reads the file anew at each call. A missing file gives the empty string, so a search for a key
  // then finds nothing, and a comparison with "" holds both for no file and for an empty one.
  std::string Restrict() const {
    const fs::path p = Install() / "service" / "restmsgm.dat";
    return fs::exists(p) ? ReadUtf8(p) : std::string();
  }
  // Opens, writes and closes in one call, so the text has reached the file on return. The caller
  // supplies the newline.
  static void Append(const fs::path& log, const std::string& text) {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << text;
  }
  // folder_ is the editable lib/MsgMon, not the copy below service/lib that the running service
  // works from.
  fs::path program_, folder_;
  // Null until StartProductService; TearDown terminates the process and releases it.
  std::unique_ptr<korv::Process> svc_;
};

// Shows that listing and holding are separate: the file list is filled from the service copy while
// the controls that would change a hold stay disabled.
TEST_F(HoldDialog, WithoutTheServiceEveryHoldControlIsOff) {
  const fs::path a = Install() / "watch" / "a.log";
  SaveGroup("g", {a});
  // No alertcore runs here to copy lib, so the test puts MsgMon.dat into service/lib/MsgMon
  // itself. The list is read from that copy, not from folder_.
  fs::create_directories(Install() / "service" / "lib" / "MsgMon");
  fs::copy_file(folder_ / "MsgMon.dat", Install() / "service" / "lib" / "MsgMon" / "MsgMon.dat",
                fs::copy_options::overwrite_existing);
  // With a service active the disabled controls below would not be expected, so the test stops
  // here in that case.
  ASSERT_FALSE(IsServiceActive());
  TfmChange dlg(nullptr);
  dlg.show();
  QApplication::processEvents();
  // The lists still show what the library reports.
  EXPECT_EQ(Rows(dlg.lvReleaseFile), QStringList{QString::fromStdString(a.string())});
  // The element type is spelled out because the pointers are of different widget classes, from
  // which a plain braced list could not deduce a common type.
  for (QWidget* w : std::initializer_list<QWidget*>{dlg.btnAllHold, dlg.btnHold, dlg.btnRelease, dlg.btnAllRelease,
                                                    dlg.lvReleaseFile, dlg.Appli.chkLog, dlg.btnToHoldEvent})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_EQ(dlg.PageMonList->currentWidget(), dlg.tabFileMsg);
  // The tab index counts from 0. The event pages take turns: in the event test index 1 is the
  // hidden one while tabEventHold is current.
  EXPECT_FALSE(dlg.PageMonList->isTabVisible(2));
}

// Follows one file through hold, release, hold of everything and release of everything, checking
// the dialog's lists, the stored keys and the monitor's own log messages against each other.
TEST_F(HoldDialog, HeldFileIsSilencedByTheRunningMonitorUntilReleased) {
  const fs::path a = Install() / "watch" / "a b.log", b = Install() / "watch" / "b.log";
  SaveGroup("held", {a, b});
  // Armed before the service starts, so that the monitor's first read of the file cannot be
  // missed.
  korv::test::ReadWatch read(a);
  ASSERT_TRUE(read.Armed());
  StartProductService();
  // alertcore's start copy is what the library lists.
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("GroupID=[held]") != std::string::npos; },
                      std::chrono::seconds(30)))
      << SmainLog();
  TfmChange dlg(nullptr);
  dlg.show();
  QApplication::processEvents();
  const QString qa = QString::fromStdString(a.string()), qb = QString::fromStdString(b.string());
  EXPECT_EQ(Rows(dlg.lvReleaseFile), (QStringList{qa, qb}));
  EXPECT_TRUE(dlg.btnAllHold->isEnabled());
  // Holding chosen files needs a selection; holding all of them does not.
  EXPECT_FALSE(dlg.btnHold->isEnabled());
  Select(dlg.lvReleaseFile, {qa});
  ASSERT_TRUE(dlg.btnHold->isEnabled());
  dlg.btnHold->click();
  EXPECT_EQ(Rows(dlg.lvHoldFile), QStringList{qa});
  EXPECT_EQ(Rows(dlg.lvReleaseFile), QStringList{qb});
  // The path with a blank reached the library whole.
  EXPECT_NE(Restrict().find(a.string() + "=1"), std::string::npos) << Restrict();
  // A held file has the key path=1. The check excludes just that value, so it passes whether b has
  // no key or has one with another value.
  EXPECT_EQ(Restrict().find(b.string() + "=1"), std::string::npos) << Restrict();

  // Without this wait the line could already be there at the first read, count as old content, and
  // produce neither 428-I nor 422-I.
  ASSERT_TRUE(read.WaitRead()) << "the first cycle never read the file";  // what it found then is old
  Append(a, "ERROR held\n");
  ASSERT_TRUE(WaitLog("428-I [held] 監視抑止されているため、発信を抑止しました。ファイル名=" + a.string(), 1, 30))
      << OpLog();
  Select(dlg.lvHoldFile, {qa});
  dlg.btnRelease->click();
  EXPECT_EQ(dlg.lvHoldFile->topLevelItemCount(), 0);
  EXPECT_EQ(Restrict().find(a.string() + "=1"), std::string::npos) << Restrict();
  Append(a, "ERROR free\n");
  // 422-I is the report for the line added after the release, where the held line gave 428-I.
  ASSERT_TRUE(WaitLog("422-I", 1, 30)) << OpLog();
  // The count covers the whole log, so 1 is the held line from before. It is taken after 422-I has
  // arrived, when the second line has been dealt with; earlier it would prove nothing.
  EXPECT_EQ(Count(OpLog(), "428-I"), 1u);

  // Every row chosen: the all-flag, so also files the list did not show.
  Select(dlg.lvReleaseFile, {qa, qb});
  dlg.btnHold->click();
  EXPECT_EQ(dlg.lvReleaseFile->topLevelItemCount(), 0);
  EXPECT_NE(Restrict().find(a.string() + "=1"), std::string::npos);
  EXPECT_NE(Restrict().find(b.string() + "=1"), std::string::npos);
  dlg.btnAllRelease->click();
  EXPECT_EQ(dlg.lvReleaseFile->topLevelItemCount(), 2);
  // Searching for the bare "=1" also catches a hold left on a file that neither list shows.
  EXPECT_EQ(Restrict().find("=1"), std::string::npos) << Restrict();
}

// Goes from refused input through a mixed hold to its release in two parts. No group is saved,
// because the checks look at the dialog and restmsgm.dat and not at the monitor.
TEST_F(HoldDialog, EventHoldsSendOneRecordPerSourceAndTypeAndListBack) {
  StartProductService();
  TfmChange dlg(nullptr);
  // Must be set before show(). With 1 the dialog opens on tabEvent; left alone, it opens on
  // tabFileMsg.
  dlg.StartPage = 1;
  dlg.show();
  QApplication::processEvents();
  EXPECT_EQ(dlg.PageMonList->currentWidget(), dlg.tabEvent);
  EXPECT_EQ(dlg.lvHoldEvent->topLevelItemCount(), 0);
  dlg.btnToHoldSet->click();
  ASSERT_EQ(dlg.PageMonList->currentWidget(), dlg.tabEventHold);
  EXPECT_FALSE(dlg.PageMonList->isTabVisible(1));
  // The checks, in block order.
  struct Refused {
    std::function<void()> set;
    const char* message;
  };
  dlg.Appli.chkLog->click();
  EXPECT_TRUE(dlg.Appli.optSrcAll->isEnabled());
  EXPECT_FALSE(dlg.Appli.cmbSrc->isEnabled());
  // The cases run in order on one dialog. The second needs the optSrcSpec chosen by the first, and
  // the third returns to optSrcAll so that the source check no longer stops the click before the
  // types are looked at.
  const Refused refused[] = {
      {[&] {
         dlg.Appli.optSrcSpec->click();
         dlg.Appli.cmbSrc->setEditText("  ");
       },
       "イベントのソースを指定してください"},
      {[&] {
         // 264 one-byte characters, one more than the 263 bytes allowed.
         dlg.Appli.cmbSrc->setEditText(QString(264, 'x'));
       },
       "イベントのソース名は263バイト以内で指定してください"},
      {[&] {
         dlg.Appli.optSrcAll->click();
         for (QCheckBox* c : dlg.Appli.chkTypes) c->setChecked(false);
       },
       "イベント種類を指定してください"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.message);
    r.set();
    // New for each case, so that seen counts the boxes of this click alone.
    BoxAnswerer boxes;
    dlg.btnToHoldEvent->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(r.message));
  }
  // None of the three refusals has written a key.
  EXPECT_EQ(Restrict(), "");
  // Application, all sources, information and error; System, two sources
  // (one with "-") and every type.
  dlg.Appli.chkTypes[0]->setChecked(true);
  dlg.Appli.chkTypes[2]->setChecked(true);
  dlg.System.chkLog->click();
  dlg.System.optSrcSpec->click();
  // A comma separates the sources, giving one record each. disk-d contains the hyphen that also
  // joins the parts of a key, so System-disk-d-* has to come back in the list as the source
  // disk-d.
  dlg.System.cmbSrc->setEditText("disk-d,cron");
  dlg.System.chkInfoAll->click();
  {
    // One answer for the question and one for the notice that follows it.
    BoxAnswerer boxes({"btnYes", "btnOK"});
    dlg.btnToHoldEvent->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, U("抑止してもよいですか？"));
    EXPECT_EQ(boxes.seen[1].text, U("監視を抑止しました"));
    EXPECT_EQ(boxes.seen[1].icon, QMessageBox::NoIcon);
  }
  const std::string keys = Restrict();
  // A key is log, source and type joined by hyphens, with * for all. chkTypes[0] is stored as 4
  // and chkTypes[2] as 1, so the position of a box is not its type number.
  for (const char* key : {"Application-*-4=1", "Application-*-1=1", "System-disk-d-*=1", "System-cron-*=1"})
    EXPECT_NE(keys.find(key), std::string::npos) << key << "\n" << keys;
  EXPECT_EQ(keys.find("Application-*-2"), std::string::npos);
  dlg.btnToHoldList->click();
  QStringList rows = Rows(dlg.lvHoldEvent);
  // Both sides are sorted, so the order of the rows is not part of the check.
  rows.sort();
  QStringList want{U("アプリケーション|全て|エラー"), U("アプリケーション|全て|情報"), U("システム|cron|全て"),
                   U("システム|disk-d|全て")};
  want.sort();
  EXPECT_EQ(rows, want);
  // Two released, after the question.
  for (int i = 0; i < dlg.lvHoldEvent->topLevelItemCount(); ++i)
    dlg.lvHoldEvent->topLevelItem(i)->setSelected(dlg.lvHoldEvent->topLevelItem(i)->text(0) == U("システム"));
  {
    BoxAnswerer boxes({"btnYes"});
    dlg.btnEvRelease->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("抑止を解除してもよいですか？"));
  }
  EXPECT_EQ(dlg.lvHoldEvent->topLevelItemCount(), 2);
  EXPECT_EQ(Restrict().find("System-"), std::string::npos) << Restrict();
  // Everything held: one row of "全て".
  ASSERT_EQ(KorEventMonHold([] {
              // The record is static, so the pointer stays valid after the lambda returns.
              static KorHoldEventInfo all{};
              return &all;
            }(), 0),
            1);
  dlg.btnToHoldSet->click();
  dlg.btnToHoldList->click();
  // This hold was made by calling the library directly, past the dialog, so the list is filled
  // again before it is compared.
  dlg.FillHeldEvents();
  EXPECT_EQ(Rows(dlg.lvHoldEvent), QStringList{U("全て|全て|全て")});
  BoxAnswerer boxes({"btnYes"});
  dlg.btnAllEvRelease->click();
  EXPECT_EQ(dlg.lvHoldEvent->topLevelItemCount(), 0);
  EXPECT_EQ(Restrict().find("=1"), std::string::npos) << Restrict();
}

// Holds one source and type while the monitor follows a journal the test writes, and checks that
// neighbours differing in just the source or just the type still get through.
TEST_F(HoldDialog, HeldSourceAndTypeAreSilencedByTheRunningMonitorUntilReleased) {
  if (!fs::exists(kRemote)) GTEST_SKIP() << "systemd-journal-remote is not installed";
  // The folder and KORVANE_JOURNAL_DIR are in place before the service is spawned, because a child
  // takes its environment at its start.
  dir_ = Install() / "journal";
  fs::create_directories(dir_);
  ::setenv("KORVANE_JOURNAL_DIR", dir_.c_str(), 1);
  TKorvMsgMonGrp g(folder_.string());
  g.Id = "evhold";
  g.MonType = 1;
  g.MonitorInterval = 1;
  g.UseMail = true;
  g.MailAddr = "ops@example.org";
  auto ev = std::make_unique<TKorvMsgMonEvent>();
  ev->LogType = "System";
  g.Events.Add(std::move(ev));
  g.Save();
  const uint64_t t0 = 1700000000000000ull;
  // Offsets grow from 0 to 4000000 over the test, so the entries' times follow the order in which
  // they are written. PRIORITY uses the syslog levels: 3 error, 4 warning, 6 information.
  auto entry = [&](uint64_t at, const char* msg, const char* prio, const char* src) {
    return Entry(t0 + at, {{"MESSAGE", msg}, {"PRIORITY", prio}, {"SYSLOG_FACILITY", "3"}, {"SYSLOG_IDENTIFIER", src}});
  };
  // Gives the monitor a latest record to start from. The wait below makes sure it has taken that
  // position before anything it should report is written.
  WriteJournal("old", entry(0, "start", "6", "disk-d"));
  StartProductService();
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("latest record.(cursor:") != std::string::npos; },
                      std::chrono::seconds(30)))
      << SmainLog();

  TfmChange dlg(nullptr);
  dlg.StartPage = 1;
  dlg.show();
  QApplication::processEvents();
  dlg.btnToHoldSet->click();
  dlg.System.chkLog->click();
  dlg.System.optSrcSpec->click();
  // The source chosen from the journal's System sources.
  msgmonwintest::DialogDriver driver;
  // The step is registered before the click that opens the dialog, and it must close the dialog
  // through btnOk for the source to reach cmbSrc.
  driver.Expect("fmSourceList", [](QWidget* w) {
    auto* d = static_cast<TfmSourceList*>(w);
    QStringList rows = Rows(d->lvSourceList);
    EXPECT_TRUE(rows.contains(U("disk-d|システム"))) << rows.join(";").toStdString();
    Select(d->lvSourceList, {"disk-d"});
    d->btnOk->click();
  });
  dlg.System.btnSrcSel->click();
  ASSERT_TRUE(driver.Done());
  EXPECT_EQ(dlg.System.cmbSrc->currentText(), "disk-d");
  dlg.System.chkInfoAll->setChecked(false);
  dlg.System.chkTypes[2]->setChecked(true);  // エラー
  {
    BoxAnswerer boxes({"btnYes", "btnOK"});
    dlg.btnToHoldEvent->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
  }
  EXPECT_NE(Restrict().find("System-disk-d-1=1"), std::string::npos) << Restrict();

  // Only the first entry matches the held System-disk-d-1. The second has the source but is a
  // warning; the third is an error from disk, whose name is merely the start of disk-d. Hence one
  // 431-I and two 430-I.
  WriteJournal("a", entry(1000000, "held error", "3", "disk-d") + entry(2000000, "free warning", "4", "disk-d") +
                        entry(3000000, "other error", "3", "disk"));
  ASSERT_TRUE(WaitLog("431-I [evhold]", 1, 30)) << OpLog();
  ASSERT_TRUE(WaitLog("430-I", 2, 30)) << OpLog();
  dlg.btnToHoldList->click();
  ASSERT_EQ(Rows(dlg.lvHoldEvent), QStringList{U("システム|disk-d|エラー")});
  // Select goes by the first column. The list has a single row, so this one row is the whole list.
  Select(dlg.lvHoldEvent, {U("システム")});
  {
    // Every row chosen: the release of everything, after the question.
    BoxAnswerer boxes({"btnYes"});
    dlg.btnEvRelease->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
  }
  EXPECT_EQ(dlg.lvHoldEvent->topLevelItemCount(), 0);
  WriteJournal("b", entry(4000000, "error again", "3", "disk-d"));
  // The total is cumulative: two from before the release and one for the new error.
  ASSERT_TRUE(WaitLog("430-I", 3, 30)) << OpLog();
  EXPECT_EQ(Count(OpLog(), "431-I"), 1u);
}

}  // namespace
