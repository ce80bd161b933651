// The service page against the real service monitor: korvanesvc runs
// alertcore, which starts svcmonsvc on the units of a private systemd
// stand-in. A service suppressed on the page is a value of the monitor's
// Inhibit key: svcmonsvc logs its stop as held and notifies the other. A
// status file that cannot be read deletes no suppression.
#include <signal.h>

#include <QTest>

#include "forms_test_support.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/systemdbus.h"
#include "korv/unitctl.h"
#include "korvdat.h"
#include "korvrecords/mrb.h"
#include "SrvMonDat.h"
#include "service_programs.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::WaitFor;

namespace {

constexpr const char* kPassword = "Srv#Pass1";

// Unlike a sorted copy, this keeps the rows as shown, so the comparisons below also fix their
// order: held_unit comes before road_unit although SrvMon.dat names road first.
std::vector<std::string> Captions(QTreeWidget* l) {
  std::vector<std::string> out;
  for (int i = 0; i < l->topLevelItemCount(); ++i) out.push_back(l->topLevelItem(i)->text(0).toStdString());
  return out;
}

// SetUp leaves two active units and the monitor's settings in place, with the service not started.
// One test starts it, the other works on the registry and the status file alone.
class ServiceRoad : public korv::test::KorvTest {
 protected:
  // The base class comes first because it makes the installation that Install() points to. When
  // dbus-daemon is missing the test is skipped, yet TearDown still runs and finds bus_, svc_ and
  // win_ empty.
  void SetUp() override {
    KorvTest::SetUp();
    if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon (package dbus-daemon) is not installed";
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    const fs::path program = Install() / "program";
    UseOwnServicePrograms(program);
    ASSERT_TRUE(korv::test::OperatorWithPin(Install(), "demo", kPassword));
    // The monitor's message files.
    Custom("SrvcMonMsg", "srvmail.txt", "~ServiceName~|~ServiceStatus~|~ServiceMonGroupName~\n");
    bus_ = korv::test::StartSystemdBus(SysRoot() / "bus");
    ASSERT_TRUE(bus_);
    // Both units must be active before the monitor first looks at them, as the page is expected to
    // show them as started. Their sleep of 300 seconds outlasts the waits of the test, so they
    // stop when told to and not by themselves.
    for (const char* u : {"road", "held"}) {
      bus_->AddUnit(std::string(u) + ".service", std::string("[Unit]\nDescription=") + u +
                                                     "_unit\n[Service]\nType=simple\nExecStart=/bin/sleep 300\n");
      ASSERT_EQ(korv::unit::Start(u).state, korv::unit::State::Active);
    }
    // The counts have to agree with the numbered keys: MonGroupCount=1 goes with section 0000,
    // Count=2 with Entry0 and Entry1, MailCount=1 with MailEntry0. An entry is the unit's name,
    // then the caption that the page shows.
    WriteCp932(Install() / "lib/SrvcMon/SrvMon.dat",
               "[_$SrvMonCmn]\nMonGroupCount=1\nMonitorInterval=1\nMonWaitTime=1\n"
               "[0000]\nId=road\nSrvMonType=1\nCount=2\nEntry0=road,road_unit\nEntry1=held,held_unit\n"
               "UseMail=1\nMailCount=1\nMailEntry0=ops@example.com\n");
  }
  // The service is stopped before the bus is taken down, so the monitor does not lose its units
  // while it runs. The base class removes the installation last.
  void TearDown() override {
    win_.reset();
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    bus_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // The mail text names the words the case checks, on one line.
  void Custom(const std::string& kind, const std::string& file, const std::string& text) {
    ASSERT_TRUE(korv::test::OwnMessageText(Install(), kind, file, text));
  }
  // Puts a carriage return before every line feed, so the text passed in must have bare line
  // feeds; "\r\n" would become "\r\r\n". Missing parent folders are created.
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  std::string Log(const char* name) const {
    std::error_code ec;
    const fs::path p = Install() / "log" / name;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  // Exports the Inhibit key and returns the text. The old export is removed first, so a failed one
  // cannot pass off earlier values as current; a failure, such as a key that does not exist, gives
  // an empty string.
  std::string Inhibits() const {
    const fs::path file = inst_->Base() / "inhibit.reg";
    std::error_code ec;
    fs::remove(file, ec);
    if (korv::reg::ExportReg(std::string(korv::reg::kProductRoot) + "\\Service\\SrvcMon\\Inhibit", file.string()) !=
        korv::reg::Status::Ok)
      return "";
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(file));
  }
  // The full export expected for the given value lines, each of which brings its own "\r\n".
  // Comparing whole texts also catches a value that is there but was not expected.
  std::string InhibitText(const std::string& values) const {
    return "REGEDIT4\r\n\r\n[" + std::string(korv::reg::kProductRoot) + "\\Service\\SrvcMon\\Inhibit]\r\n" + values +
           "\r\n";
  }
  fs::path StatusFile() const { return Install() / "service/lib/SrvcMon/SrvcMon_Status.dat"; }
  // Returns as soon as the process is spawned. The test has to wait for the status file itself
  // before it opens the page.
  void Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
  }
  std::unique_ptr<korv::test::SystemdBus> bus_;
  std::unique_ptr<korv::Process> svc_;
  std::unique_ptr<TcHostEdit> win_;
};

TEST_F(ServiceRoad, ASuppressedServiceIsReportedAsHeldAndAnUnreadStatusFileDeletesNothing) {
  Start();
  // The file may exist before it is complete, so both services must have a key in it before the
  // page reads it.
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return fs::exists(StatusFile(), ec) &&
           korv::profile::KeyNames(StatusFile().string(), "SrvcMon").size() >= 2;
  }, std::chrono::seconds(60)))
      << Log("srvmndbg.log") << Log("smain.log");
  win_ = std::make_unique<TcHostEdit>();
  win_->show();
  win_->edtUserName->setText("demo");
  win_->edtPassWord->setText(kPassword);
  win_->PageControl1->setCurrentWidget(win_->stSrvMon);
  ASSERT_EQ(Captions(win_->lvMonSrv), (std::vector<std::string>{"held_unit", "road_unit"}));
  EXPECT_EQ(win_->lvMonSrv->topLevelItem(0)->text(1), QString::fromUtf8("開始状態"));
  EXPECT_FALSE(win_->lvMonSrv->topLevelItem(0)->text(2).isEmpty());
  // Row 0 is held_unit, as the caption check above has established.
  win_->lvMonSrv->topLevelItem(0)->setSelected(true);
  {
    BoxAnswerer boxes;
    win_->btnDelSrv->click();
    QTest::qWait(30);
    EXPECT_TRUE(boxes.seen.empty());
  }
  EXPECT_EQ(Captions(win_->lvRestSrv), std::vector<std::string>{"held_unit"});
  // Read without polling: the page itself has to have stored the value by the time the click is
  // handled. The name is the unit, the data its caption.
  EXPECT_EQ(Inhibits(), InhibitText("\"held\"=\"held_unit\"\r\n"));

  // Both stop: the held one is logged as held, the other is mailed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(korv::unit::Stop("held").state, korv::unit::State::Inactive);
  ASSERT_EQ(korv::unit::Stop("road").state, korv::unit::State::Inactive);
  ASSERT_TRUE(WaitFor([&] { return Log("SrvcMon.log").find("サービス[held,held_unit]は現在、監視抑止中です") != std::string::npos; },
                      std::chrono::seconds(40)))
      << Log("SrvcMon.log") << Log("srvmndbg.log");
  ASSERT_TRUE(WaitFor([&] { return Log("SrvcMon.log").find("[road] メール に発信しました。") != std::string::npos; },
                      std::chrono::seconds(40)))
      << Log("SrvcMon.log");
  // Checked after road's mail has been logged. held was stopped first, so a mail for it would have
  // had its chance by then.
  EXPECT_EQ(Log("SrvcMon.log").find("held_unit\"|停止状態"), std::string::npos);

  // The status file's mutex held elsewhere: nothing is deleted, the held
  // service is still listed.
  SetSrvMonStatusWaitForTest(300);
  // The second argument asks for ownership at creation. The mutex is released after both checks,
  // so the whole refresh runs while it is held.
  KorvHandle m = KorvXPCreateMutex(nullptr, 1, "KorvaneSrvMonMutex_ForStatusFile");
  ASSERT_TRUE(m);
  win_->btnRenewSrv->click();
  EXPECT_EQ(Captions(win_->lvRestSrv), std::vector<std::string>{"held_unit"});
  EXPECT_EQ(Inhibits(), InhibitText("\"held\"=\"held_unit\"\r\n"));
  KorvReleaseMutex(m);
  KorvCloseHandle(m);

  // Resume all: the value goes, both are monitored again.
  win_->btnAddAllSrv->click();
  EXPECT_EQ(Captions(win_->lvRestSrv), std::vector<std::string>{});
  EXPECT_EQ(Captions(win_->lvMonSrv), (std::vector<std::string>{"held_unit", "road_unit"}));
  // Searches for the name instead of comparing the full export, because Inhibits() returns an
  // empty string if the key itself is gone, and that is just as good here.
  EXPECT_EQ(Inhibits().find("held"), std::string::npos) << Inhibits();
}

TEST_F(ServiceRoad, AFolderInPlaceOfTheStatusFileDeletesNothing) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Service\\SrvcMon\\Inhibit", k),
            korv::reg::Status::Ok);
  // Two suppressions are stored before the page exists; "gone" is the one that the later status
  // file leaves out.
  k->SetString("held", "held_unit");
  k->SetString("gone", "gone_unit");
  // Makes a folder at the file's own path, so something exists there but cannot be read as a file.
  fs::create_directories(StatusFile());
  win_ = std::make_unique<TcHostEdit>();
  win_->show();
  EXPECT_FALSE(win_->lvMonSrv->isEnabled()) << "the service does not run";
  win_->LoadServiceLists();
  // The page lists gone_unit first, while the export keeps the order in which the values were set,
  // held before gone.
  EXPECT_EQ(Captions(win_->lvRestSrv), (std::vector<std::string>{"gone_unit", "held_unit"}));
  EXPECT_EQ(Inhibits(), InhibitText("\"held\"=\"held_unit\"\r\n\"gone\"=\"gone_unit\"\r\n"));
  // Readable again: the service it does not list loses its value.
  fs::remove(StatusFile());
  // Now the file can be read and has a record for held alone. The reload therefore keeps held's
  // value and deletes gone's, where the unreadable folder had left both.
  WriteCp932(StatusFile(), "[SrvcMon]\nheld=4,2,,\"held_unit\",,,1700000000\n");
  win_->LoadServiceLists();
  EXPECT_EQ(Captions(win_->lvRestSrv), std::vector<std::string>{"held_unit"});
  EXPECT_EQ(Inhibits(), InhibitText("\"held\"=\"held_unit\"\r\n"));
}

}  // namespace
