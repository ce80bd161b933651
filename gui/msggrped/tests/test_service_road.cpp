// Groups made in the editor, acted on by the real services: korvanesvc runs
// alertcore, which copies lib to service/lib and starts msgmonsvc; a line
// appended to a watched file that meets the group's strings, and journal
// entries that meet an event-log group's filters, become hits whose mail
// requests reach the line daemon double.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <signal.h>

#include <fstream>
#include <functional>
#include <thread>

#include "cmdqueue.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/msggrped/Eventprop.h"
#include "korv/msggrped/Filterlist.h"
#include "korv/msggrped/Grpmain.h"
#include "korv/test/readwatch.h"
#include "korvrecords/mrb.h"
#include "msggrped_test_support.h"
#include "msgmon_fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using msggrpedtest::DialogDriver;
using msggrpedtest::U;

void Click(QWidget* parent, const char* name) { msggrpedtest::Child<QAbstractButton>(parent, name)->click(); }
void Type(QWidget* parent, const char* name, const QString& text) {
  msggrpedtest::Child<QLineEdit>(parent, name)->setText(text);
}

constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";

class EditedGroupsRoad : public msgmontest::MsgMonTest {
 protected:
  void SetUp() override {
    MsgMonTest::SetUp();
    program_ = Install() / "program";
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"msgmonsvc", "msgmonsvc"}};
    for (auto& [from, to] : files)
      fs::copy_file(korv::test::BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    fs::create_directories(Install() / "lib" / "MsgMon");
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    ::unsetenv("KORVANE_JOURNAL_DIR");
    MsgMonTest::TearDown();
  }
  std::string DaemonLog() const {
    std::error_code ec;
    const fs::path p = SysRoot() / "linedouble" / "daemon1.log";
    return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
  }
  std::string SmainLog() const { return ReadUtf8(Install() / "log" / "smain.log"); }
  static std::string Entry(uint64_t usec, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string e = "__REALTIME_TIMESTAMP=" + std::to_string(usec) + "\n__MONOTONIC_TIMESTAMP=" +
                    std::to_string(usec % 1000000000) + "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
    for (const auto& [k, v] : fields) e += k + "=" + v + "\n";
    return e + "\n";
  }
  void WriteJournal(const std::string& name, const std::string& exportText) {
    const fs::path in = Install() / "watch" / (name + ".export");
    korv::test::WriteFileBytes(in, exportText);
    const fs::path tmp = Install() / "watch" / (name + ".journal");
    korv::SpawnOptions opt;
    opt.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({kRemote, "--output=" + tmp.string(), in.string()}, opt);
    ASSERT_TRUE(p);
    auto st = p->Wait(20000);
    ASSERT_TRUE(st && st->ShellCode() == 0);
    fs::rename(tmp, journal_ / (name + ".journal"));
  }
  void StartService() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; },
                        std::chrono::seconds(30)))
        << SmainLog();
  }
  // A new group of the kind through the editor's widgets; the source step
  // fills the add dialog.
  void MakeGroup(const char* kind, const QString& name, const std::vector<std::pair<QString, DialogDriver::Step>>& steps,
                 const std::function<void(TfmGrpMain&)>& more = {}) {
    TfmGrpMain fm;
    fm.NotifyWindow = [] {};
    ASSERT_TRUE(fm.FormCreate({kind}));
    fm.show();
    fm.edtName->setText(name);
    fm.edtMonInterval->setText("1");
    DialogDriver driver;
    for (const auto& [object, step] : steps) driver.Expect(object, step);
    fm.btnAdd->click();
    ASSERT_TRUE(driver.Done());
    fm.PageMsgMon->setCurrentWidget(fm.tabMailAgent);
    fm.chkMail->click();
    fm.edtMailAddr->setText("ops@example.com");
    if (more) more(fm);
    formstest::BoxAnswerer boxes;
    fm.btnOK->click();
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
    ASSERT_EQ(fm.result(), QDialog::Accepted);
  }
  fs::path program_, journal_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(EditedGroupsRoad, TextAndEventGroupsGiveTheirHits) {
  if (!fs::exists(kRemote)) GTEST_SKIP() << "systemd-journal-remote is not installed";
  const fs::path log = Install() / "watch" / "app.log";
  korv::test::WriteFileBytes(log, "ERROR before the start\n");
  // ERROR, AND not "ignore", OR the line "FATAL" alone.
  const QString file = QString::fromStdString(log.string());
  MakeGroup("0", U("文字列"),
            {{"fmMonMsgFile",
              [file](QWidget* d) {
                Type(d, "edtFileName", file);
                Click(d, "btnMsgEdit");
                Click(d, "btnOK");
              }},
             {"fmMsgList",
              [](QWidget* d) {
                Click(d, "btnAdd");
                Click(d, "btnAdd");
                Click(d, "btnAdd");
                Click(d, "btnOK");
              }},
             {"fmEditMsg",
              [](QWidget* d) {
                Type(d, "edtMonMsg", "ERROR");
                Click(d, "btnOK");
              }},
             {"fmEditMsg",
              [](QWidget* d) {
                Type(d, "edtMonMsg", "ignore");
                Click(d, "chkNegate");
                Click(d, "btnOK");
              }},
             {"fmEditMsg", [](QWidget* d) {
                Type(d, "edtMonMsg", "^FATAL$");
                msggrpedtest::Child<QComboBox>(d, "cmbCondition")->setCurrentIndex(1);
                Click(d, "btnOK");
              }}});

  journal_ = Install() / "journal";
  fs::create_directories(journal_);
  ::setenv("KORVANE_JOURNAL_DIR", journal_.c_str(), 1);
  const uint64_t t0 = 1700000000000000ull;
  WriteJournal("old", Entry(t0, {{"MESSAGE", "before"}, {"PRIORITY", "3"}, {"SYSLOG_FACILITY", "3"},
                                 {"SYSLOG_IDENTIFIER", "diskd"}, {"_UID", "0"}, {"KORVANE_EVENT_ID", "00000096"}}));
  // System errors with an ID from 100 to 200 of the user root.
  MakeGroup("1", U("イベント"),
            {{"fmEventProp",
              [](QWidget* d) {
                Click(d, "optSystem");
                Click(d, "optInfoFilter");
                Click(d, "chkError");
                Click(d, "optStrFilter");
                Click(d, "btnMsgEdit");
                Click(d, "btnOK");
              }},
             {"fmFilterList",
              [](QWidget* d) {
                Click(d, "btnAdd");
                Click(d, "btnAdd");
                Click(d, "btnOK");
              }},
             {"fmFilterSet",
              [](QWidget* d) {
                Click(d, "optEventID");
                auto* method = msggrpedtest::Child<QComboBox>(d, "cmbMethod");
                method->setCurrentIndex(3);
                emit method->activated(3);
                Type(d, "edtLower", "100");
                Type(d, "edtUpper", "200");
                Click(d, "btnOK");
              }},
             {"fmFilterSet", [](QWidget* d) {
                Click(d, "optUserName");
                Type(d, "edtValue", "^root$");
                Click(d, "btnOK");
              }}});

  korv::test::ReadWatch read(log);
  ASSERT_TRUE(read.Armed());
  StartService();
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("420-I") != std::string::npos; }, std::chrono::seconds(30)))
      << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("latest record.(cursor:") != std::string::npos; },
                      std::chrono::seconds(30)))
      << DebugLog();
  // What the first pass over the text file finds is old: the new lines come after it.
  ASSERT_TRUE(read.WaitRead()) << "the first pass never read the file\n" << DebugLog();
  {
    std::ofstream out(log, std::ios::app);
    out << "ERROR disk full\nERROR ignore this one\nFATAL\nwarning FATAL\n";
  }
  auto ev = [&](uint64_t at, const char* prio, const char* id, const char* uid) {
    return Entry(at, {{"MESSAGE", std::string("event ") + id + " " + prio + " " + uid},
                      {"PRIORITY", prio},
                      {"SYSLOG_FACILITY", "3"},
                      {"SYSLOG_IDENTIFIER", "diskd"},
                      {"_UID", uid},
                      {"KORVANE_EVENT_ID", id}});
  };
  std::string batch = ev(t0 + 1000000, "3", "00000096", "0");    // 150, error, root: hit
  batch += ev(t0 + 2000000, "3", "000000FA", "0");                // 250: no
  batch += ev(t0 + 3000000, "6", "00000096", "0");                // information: no
  batch += ev(t0 + 4000000, "3", "00000096", "65534");            // another user: no
  batch += ev(t0 + 5000000, "3", "00000078", "0");                // 120: hit
  WriteJournal("new", batch);

  ASSERT_TRUE(WaitLog("422-I", 2, 30)) << OpLog() << DebugLog();
  ASSERT_TRUE(WaitLog("430-I", 2, 30)) << OpLog() << DebugLog();
  ASSERT_TRUE(WaitLog("に発信しました。", 4, 30)) << OpLog();
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  ASSERT_TRUE(WaitFor([&] {
    const std::string d = DaemonLog();
    size_t n = 0;
    for (size_t at = d.find(mail); at != std::string::npos; at = d.find(mail, at + 1)) ++n;
    return n >= 4;
  }, std::chrono::seconds(30))) << DaemonLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string op = OpLog();
  EXPECT_EQ(Count(op, "422-I"), 2u) << op;
  // The strings each hit met: the first line (ERROR, not ignore) and the
  // third (not ignore, the line FATAL alone).
  const auto rows = Records("MsgMon");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].back(), "ERROR,ignore");
  EXPECT_EQ(rows[1].back(), "ignore,^FATAL$");
  EXPECT_EQ(Count(op, "430-I"), 2u) << op;
  EXPECT_NE(op.find("ID=150"), std::string::npos) << op;
  EXPECT_NE(op.find("ID=120"), std::string::npos) << op;
  EXPECT_EQ(op.find("ID=250"), std::string::npos) << op;
  EXPECT_EQ(Count(op, "before"), 0u);
}

// A text group's commands, typed on the editor's other page, run on the
// installation as korvinit makes it (no program allowed for requests from
// outside): in parallel through the command queue, and one after the other
// by the monitor itself, with the same result.
TEST_F(EditedGroupsRoad, AGroupsCommandsRunByEitherMethodOnTheInstallationAsItIs) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  // korvinit links the real agent, which the service starts; tests side by
  // side cannot all listen on its default port.
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  const fs::path log = Install() / "watch" / "cmd.log";
  korv::test::WriteFileBytes(log, "started\n");
  const fs::path marks = Install() / "marks";
  fs::create_directories(marks);
  const QString file = QString::fromStdString(log.string());
  for (const char* method : {"parallel", "serial"}) {
    MakeGroup("0", U(method),
              {{"fmMonMsgFile",
                [file](QWidget* d) {
                  Type(d, "edtFileName", file);
                  Click(d, "btnMsgEdit");
                  Click(d, "btnOK");
                }},
               {"fmMsgList",
                [](QWidget* d) {
                  Click(d, "btnAdd");
                  Click(d, "btnOK");
                }},
               {"fmEditMsg",
                [](QWidget* d) {
                  Type(d, "edtMonMsg", "ERROR");
                  Click(d, "btnOK");
                }}},
              [&](TfmGrpMain& fm) {
                fm.PageMsgMon->setCurrentWidget(fm.tabOther);
                fm.chkCmd->click();
                for (const char* n : {"a", "b"}) {
                  fm.edtCmdName->setText("/usr/bin/touch");
                  fm.edtCmdParam->setText(QString::fromStdString((marks / (std::string(method) + "-" + n)).string()));
                  fm.btnAddCmd->click();
                }
                (std::string(method) == "serial" ? fm.optExeSerial : fm.optExeParallel)->click();
              });
  }
  korv::test::ReadWatch read(log);
  ASSERT_TRUE(read.Armed());
  StartService();
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("420-I") != std::string::npos; }, std::chrono::seconds(30)))
      << SmainLog();
  ASSERT_TRUE(read.WaitRead()) << "the first pass never read the file\n" << DebugLog();
  // Each group passes over the file on its own thread: the first read seen
  // may be one group's alone, so the file changes only after both groups'
  // threads have read it again (two more reads, a pass a second each).
  ASSERT_TRUE(read.WaitRead()) << "no second pass read the file\n" << DebugLog();
  ASSERT_TRUE(read.WaitRead()) << "no third pass read the file\n" << DebugLog();
  std::ofstream(log, std::ios::app) << "ERROR disk full\n";
  for (const char* mark : {"parallel-a", "parallel-b", "serial-a", "serial-b"})
    EXPECT_TRUE(WaitFor([&] { return fs::exists(marks / mark); }, std::chrono::seconds(30)))
        << mark << DebugLog() << ReadUtf8(Install() / "log" / "mncmdsvc.log") << SmainLog()
        << ReadUtf8(Install() / "log" / "Message.log");
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find("Cmd Entry(service). Cmd[\"/usr/bin/touch\" " + (marks / "parallel-a").string()), std::string::npos)
      << dbg;
  // The mark is there once touch ran; the line of its end comes just after.
  const std::string serialEnd = "Execute Command End. Code[0], Cmd[\"/usr/bin/touch\" " + (marks / "serial-b").string();
  EXPECT_TRUE(WaitFor([&] { return DebugLog().find(serialEnd) != std::string::npos; }, std::chrono::seconds(30)))
      << DebugLog();
  EXPECT_EQ(OpLog().find("コマンドの実行に失敗"), std::string::npos) << OpLog();

  // The same program asked for by a request from outside stays refused: the
  // allow list of command execution does not name it.
  const fs::path outside = marks / "outside";
  const char* const words[] = {"/usr/bin/touch", outside.c_str(), nullptr};
  ASSERT_EQ(MkCmd_MakeCommandExecuteFile("CommandExecution", words, 0, 0), 0);
  const auto cmdLog = [&] { return ReadUtf8(Install() / "log" / "mncmdsvc.log"); };
  EXPECT_TRUE(WaitFor([&] {
    return cmdLog().find("Refused : program not allowed for the tag. Tag[CommandExecution] [/usr/bin/touch]") !=
           std::string::npos;
  }, std::chrono::seconds(30)))
      << cmdLog();
  EXPECT_FALSE(fs::exists(outside));
}


// A watched log named with a letter CP932 lacks: the editor saves the path
// as typed (the group file goes to UTF-8 after its byte-order mark), shows
// it as typed when the group is opened again, and the monitor reads that
// file: a line appended to it is a hit whose mail goes to the line daemon.
TEST_F(EditedGroupsRoad, ALogNamedWithAnAccentIsSavedWholeReopenedAndWatched) {
  const fs::path log = Install() / "logs" / "café.log";
  fs::create_directories(log.parent_path());
  korv::test::WriteFileBytes(log, "ERROR before the start\n");
  const QString file = QString::fromStdString(log.string());
  MakeGroup("0", U("café"),
            {{"fmMonMsgFile",
              [file](QWidget* d) {
                Type(d, "edtFileName", file);
                Click(d, "btnMsgEdit");
                Click(d, "btnOK");
              }},
             {"fmMsgList",
              [](QWidget* d) {
                Click(d, "btnAdd");
                Click(d, "btnOK");
              }},
             {"fmEditMsg", [](QWidget* d) {
                Type(d, "edtMonMsg", "ERROR");
                Click(d, "btnOK");
              }}});
  const std::string dat = ReadFileBytes(Install() / "lib" / "MsgMon" / "MsgMon.dat");
  EXPECT_EQ(dat.rfind(korv::codec::kUtf8Bom, 0), 0u) << dat;
  EXPECT_NE(dat.find(log.string()), std::string::npos) << dat;
  EXPECT_EQ(dat.find(korv::codec::kCp932Replacement), std::string::npos) << dat;
  TKorvMsgMonGrpList list((Install() / "lib" / "MsgMon").string());
  list.LoadCommonSettings();
  ASSERT_EQ(list.Count(), 1);
  {
    TfmGrpMain fm;
    fm.NotifyWindow = [] {};
    ASSERT_TRUE(fm.FormCreate({"0", list.Get(0)->Section}));
    fm.show();
    EXPECT_EQ(fm.edtName->text(), U("café"));
    ASSERT_EQ(fm.lvFileList->topLevelItemCount(), 1);
    EXPECT_EQ(fm.lvFileList->topLevelItem(0)->text(0), file);
  }

  korv::test::ReadWatch read(log);
  ASSERT_TRUE(read.Armed());
  StartService();
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("420-I") != std::string::npos; }, std::chrono::seconds(30)))
      << SmainLog();
  ASSERT_TRUE(read.WaitRead()) << "the first pass never read the file\n" << DebugLog();
  {
    std::ofstream out(log, std::ios::app);
    out << "ERROR disque plein\n";
  }
  ASSERT_TRUE(WaitLog("422-I", 1, 30)) << OpLog() << DebugLog();
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  ASSERT_TRUE(WaitFor([&] { return DaemonLog().find(mail) != std::string::npos; }, std::chrono::seconds(30)))
      << DaemonLog();
  EXPECT_EQ(DebugLog().find("I/O error"), std::string::npos) << DebugLog();
}

}  // namespace
