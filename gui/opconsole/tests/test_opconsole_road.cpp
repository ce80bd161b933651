// The host page on a korvinit installation against the real service:
// korvanesvc runs alertcore and netmonsvc, which pings loopback addresses
// of a private network namespace (deleting an address takes its host down).
// Hosts suppressed through the page are held by the service through
// nethold: netmonsvc goes on checking, alertcore drops the host's records,
// and notifies again once the host is resumed.
#include <signal.h>

#include <QTest>

#include <chrono>
#include <filesystem>
#include <thread>

#include "devsim/devsim.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvrecords/mrb.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

QString U(const char* s) { return QString::fromUtf8(s); }
constexpr const char* kPassword = "demo-Pass1";

// A log that has not been written yet reads as empty text, so the waits below can poll for a file
// before the service creates it.
std::string ReadAll(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
}
// The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
// Gives -1 both when the program cannot be spawned and when no exit status arrives within 30
// seconds, so a caller that compares with 0 treats either as failure.
int Run(const std::vector<std::string>& argv) {
  auto p = korv::Process::Spawn(argv);
  if (!p) return -1;
  auto st = p->Wait(30000);
  return st ? st->ShellCode() : -1;
}
// Adds or deletes a /32 on the loopback device and is true only if ip exits with 0. ip fails on
// adding an address that is already there and on deleting one that is not, so calls for one
// address have to alternate.
bool Address(const char* ip, bool present) {
  return Run({"/usr/sbin/ip", "addr", present ? "add" : "del", std::string(ip) + "/32", "dev", "lo"}) == 0;
}
// Writes below the product root, creating the subkey if needed. The assertion leaves this helper
// alone; the caller carries on after a failure.
void SetDword(const std::string& sub, const std::string& name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetDword(name, value);
}
// The captions of column 0, sorted by bytes, so that comparisons do not depend on the order in
// which the page fills its lists.
std::vector<std::string> Texts(QTreeWidget* l) {
  std::vector<std::string> out;
  for (int i = 0; i < l->topLevelItemCount(); ++i) out.push_back(l->topLevelItem(i)->text(0).toStdString());
  std::sort(out.begin(), out.end());
  return out;
}
// Sets the selection state of every row, which also clears rows chosen earlier. A name that is not
// in the list leaves nothing selected.
void Select(QTreeWidget* l, const QString& host) {
  for (int i = 0; i < l->topLevelItemCount(); ++i) l->topLevelItem(i)->setSelected(l->topLevelItem(i)->text(0) == host);
}

// SetUp prepares the installation, the monitor's host file and the two addresses but does not
// launch the service. A test calls Start itself, so it can replace the host file first or leave
// the service stopped.
class HostRoad : public ::testing::Test {
 protected:
  // The private namespace is entered before any address is added and before the service is
  // spawned: the changes to lo stay inside it, and the service inherits it and can ping them.
  // Where the namespace is refused the test is skipped, but TearDown still runs, with svc_ and
  // win_ empty.
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    if (!devsim::EnterPrivateNetns()) GTEST_SKIP() << "no private network namespace here";
    ASSERT_TRUE(korv::test::UseOwnAgentPort(inst_->Install()));
    const fs::path program = inst_->Install() / "program";
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"netmonsvc", "netmonsvc"}};
    for (auto& [from, to] : files) {
      // copy_file without an overwrite option throws when the target exists, so whatever is
      // installed under that name is removed first. Removing a missing file is no error.
      fs::remove(program / to);
      fs::copy_file(korv::test::BuiltProgram(from), program / to);
    }
    // The installation's user demo gets a password.
    ASSERT_TRUE(korv::test::OperatorWithPin(inst_->Install(), "demo", kPassword));
    // The installation's ping kind, pinged every second, one echo of one second.
    ASSERT_TRUE(korv::test::NetMonitorEvery(1, 1));
    SetDword("Config", "ping_retry", 1);
    const fs::path dir = inst_->Install() / "lib/NetMon";
    fs::create_directories(dir);
    // alpha in two groups, shown once.
    korv::test::WriteFileBytes(
        dir / "netmon_p.dat",
        korv::codec::TextToCp932("[G1]\r\nID=G1\r\nZone=0\r\nUseMail=1\r\nMailAddr=g1@example.org\r\n"
                                 "Host0=alpha,10.77.1.2,seg1\r\nHost1=beta,10.77.1.3,seg1\r\n"
                                 "[G2]\r\nID=G2\r\nZone=0\r\nUseMail=1\r\nMailAddr=g2@example.org\r\n"
                                 "Host0=alpha,10.77.1.2,seg1\r\n"));
    ASSERT_TRUE(Address("10.77.1.2", true));
    ASSERT_TRUE(Address("10.77.1.3", true));
  }
  // The page goes first and the installation last: the service runs from programs and files inside
  // it and has to be stopped before they disappear. The null check covers tests that did not call
  // Start.
  void TearDown() override {
    win_.reset();
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    TKorvRegDat::Reset();
    inst_.reset();
  }
  // Both output streams go to svc.out, which is then polled for the line that reports readiness.
  // If it does not come within 60 seconds, the file's text becomes the failure message.
  void Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(inst_->Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    // The wrapper reports running once its children hold their ports, which
    // can come after the monitors' first results: the page reads that state.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(inst_->Base() / "svc.out").find("korvanesvc: running") != std::string::npos; },
                        std::chrono::seconds(60)))
        << ReadAll(inst_->Base() / "svc.out");
  }
  // Decodes the CP932 log to UTF-8, so that it can be searched with the literals of this source
  // file.
  std::string Log(const char* name) const { return korv::codec::TextFromCp932(ReadAll(inst_->Install() / "log" / name)); }
  std::string DaemonLog() const { return ReadAll(inst_->SysRoot() / "linedouble" / "daemon1.log"); }
  // The hold file has one key per suppressed host in its NetMonHold section; the key names are the
  // host names. A resumed host's key is gone, so an empty result means nothing is held.
  std::vector<std::string> Held() const {
    return korv::profile::KeyNames((inst_->Install() / "service/netmon_hd.dat").string(), "NetMonHold");
  }
  size_t Mails() const { return Count(DaemonLog(), "mrb type=" + std::to_string(KORV_MRB_MAIL) + " "); }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::Process> svc_;
  std::unique_ptr<TcHostEdit> win_;
};

TEST_F(HostRoad, SuppressedHostsAreCheckedButNotNotified) {
  Start();
  // A record reads address=host,state and more. State 4 is what an address gives while it exists,
  // 0 what it gives once deleted. Two fields of 4 mean that both hosts have answered before the
  // page is built, so the state column checked below is filled.
  ASSERT_TRUE(WaitFor([&] { return Count(Log("netwatch.dat"), "10.77.1.3=") > 0 &&
                                   Count(Log("netwatch.dat"), ",4,") >= 2; },
                      std::chrono::seconds(60)))
      << Log("netwatch.dat") << Log("smain.log");
  win_ = std::make_unique<TcHostEdit>();
  win_->show();
  win_->PageControl1->setCurrentWidget(win_->Kanshisousa);
  EXPECT_EQ(win_->edtStatus->text(), U("現在グループ001で起動中"));
  ASSERT_EQ(Texts(win_->KanshiHostListView), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(win_->YokushiHostListView->topLevelItemCount(), 0);
  // Either host may be in row 0: both are up at this point, so the expected state is the same.
  QTreeWidgetItem* first = win_->KanshiHostListView->topLevelItem(0);
  EXPECT_EQ(first->text(3), U("正常域")) << "the detection state netmonsvc wrote";
  EXPECT_FALSE(first->text(4).isEmpty());

  // A wrong password: refused before nethold is asked; nothing held.
  win_->edtUserName->setText("demo");
  win_->edtPassWord->setText("wrong");
  Select(win_->KanshiHostListView, "alpha");
  {
    // A new BoxAnswerer for this block alone, so seen holds just the boxes of this click.
    BoxAnswerer boxes;
    win_->YokushiButton->click();
    QTest::qWait(50);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"));
  }
  EXPECT_TRUE(Held().empty());

  win_->edtPassWord->setText(kPassword);
  // Chosen again, so the second attempt does not depend on the selection the refused one left
  // behind.
  Select(win_->KanshiHostListView, "alpha");
  {
    BoxAnswerer boxes;
    win_->YokushiButton->click();
    QTest::qWait(50);
    // The streamed seen[0] is evaluated only when the expectation fails, that is when the vector
    // has an element.
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
  }
  EXPECT_EQ(Texts(win_->YokushiHostListView), std::vector<std::string>{"alpha"});
  EXPECT_EQ(Texts(win_->KanshiHostListView), std::vector<std::string>{"beta"});
  // The page's lists are compared at once, but the hold file is written by the service in its own
  // time and has to be polled.
  ASSERT_TRUE(WaitFor([&] { return Held() == std::vector<std::string>{"alpha"}; })) << Log("smain.log");
  // A reload asks nethold again.
  win_->ReNew_Page2->click();
  EXPECT_EQ(Texts(win_->YokushiHostListView), std::vector<std::string>{"alpha"});

  // alpha goes down: still checked, not notified.
  ASSERT_TRUE(Address("10.77.1.2", false));
  // Two steps are awaited in turn: netmonsvc records state 0, which shows that a held host is
  // still checked, then alertcore logs that it dropped the record. Without them, zero mails could
  // just mean that nothing had been noticed yet.
  ASSERT_TRUE(WaitFor([&] { return Count(Log("netwatch.dat"), "10.77.1.2=alpha,0,") > 0; }, std::chrono::seconds(40)))
      << Log("netwatch.dat");
  ASSERT_TRUE(WaitFor([&] { return Count(Log("smain.log"), "HostName=[alpha] not monitor by casual.") > 0; },
                      std::chrono::seconds(40)))
      << Log("smain.log");
  // The absence of a mail cannot be polled for, so a late one gets two seconds to turn up.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(Mails(), 0u) << DaemonLog();

  // Resumed, then down once more: both groups are told.
  ASSERT_TRUE(Address("10.77.1.2", true));
  // alpha has to be seen up again while it is still held. Otherwise the resume could meet the old
  // failure, and the deletion below would not be a fresh change from 4 to 0.
  ASSERT_TRUE(WaitFor([&] { return Count(Log("netwatch.dat"), "10.77.1.2=alpha,4,") > 0; }, std::chrono::seconds(40)));
  Select(win_->YokushiHostListView, "alpha");
  win_->YokushiHostListView->topLevelItem(0)->setSelected(true);
  // Every suppressed row chosen: resumed as "*".
  win_->KanshiButton->click();
  EXPECT_EQ(Texts(win_->KanshiHostListView), (std::vector<std::string>{"alpha", "beta"}));
  // The hold must be gone from the file before the address is deleted; a failure found earlier
  // could still be dropped as suppressed, and the wait for mails would run out.
  ASSERT_TRUE(WaitFor([&] { return Held().empty(); })) << Log("smain.log");
  ASSERT_TRUE(Address("10.77.1.2", false));
  // alpha belongs to G1 and G2, which have a mail address each, so one failure gives two mail
  // records.
  ASSERT_TRUE(WaitFor([&] { return Mails() >= 2; }, std::chrono::seconds(40))) << DaemonLog() << Log("smain.log");
  // A dispatch pass writes its lines after the blocks it sent: wait for them.
  ASSERT_TRUE(WaitFor([&] {
    const std::string s = Log("smain.log");
    return Count(s, "dialno =[g1@example.org]") >= 1 && Count(s, "dialno =[g2@example.org]") >= 1;
  }, std::chrono::seconds(20))) << Log("smain.log");
  // The log covers the whole test, so exactly one line per address also confirms that the first
  // failure, during the hold, was not sent to either group.
  EXPECT_EQ(Count(Log("smain.log"), "dialno =[g1@example.org]"), 1u);
  EXPECT_EQ(Count(Log("smain.log"), "dialno =[g2@example.org]"), 1u);

  // Suppress all, then resume all.
  win_->AllYokushiButton->click();
  EXPECT_EQ(Texts(win_->YokushiHostListView), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(win_->KanshiHostListView->topLevelItemCount(), 0);
  // Only the number is compared, since the order of the keys in the hold file is not part of what
  // is tested.
  ASSERT_TRUE(WaitFor([&] { return Held().size() == 2; })) << Log("smain.log");
  win_->AllKanshiButton->click();
  EXPECT_EQ(win_->YokushiHostListView->topLevelItemCount(), 0);
  ASSERT_TRUE(WaitFor([&] { return Held().empty(); })) << Log("smain.log");
}

// Start is not called here, so the page finds an installation whose service has not run.
TEST_F(HostRoad, StoppedServiceLocksThePage) {
  win_ = std::make_unique<TcHostEdit>();
  win_->show();
  win_->PageControl1->setCurrentWidget(win_->Kanshisousa);
  // The editors' copy while the service does not run.
  ASSERT_EQ(Texts(win_->KanshiHostListView), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(win_->KanshiHostListView->topLevelItem(0)->text(3), "") << "no status file yet";
  EXPECT_FALSE(win_->KanshiHostListView->isEnabled());
  EXPECT_FALSE(win_->AllYokushiButton->isEnabled());
  BoxAnswerer boxes;
  // The handler is called directly: click() does nothing on a disabled button, and the refusal has
  // to come from the handler itself.
  win_->YokushiButtonClick();
  QTest::qWait(50);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("サービス未起動により抑止状態にはできません"));
  EXPECT_TRUE(Held().empty());
}

// A host whose name CP932 lacks, as the network monitor watches and names
// it: suppressed through nethold whole (the request's key in the records'
// UTF-8 form), held so in the hold file, still checked and not notified;
// resumed whole too.
TEST_F(HostRoad, AHostNamedOutsideCp932IsSuppressedWhole) {
  const std::string host = "hôte-é";
  // Replaces the file from SetUp before Start, so the service reads this one first. StoredText is
  // used in place of TextToCp932 because the host's name has no CP932 form. There is one group
  // here, and the addresses from SetUp stay in use.
  korv::test::WriteFileBytes(inst_->Install() / "lib/NetMon/netmon_p.dat",
                             korv::codec::StoredText("[G1]\r\nID=G1\r\nZone=0\r\nUseMail=1\r\nMailAddr=g1@example.org\r\n"
                                                     "Host0=" + host + ",10.77.1.2,seg1\r\nHost1=beta,10.77.1.3,seg1\r\n"));
  Start();
  // The wait goes by the address, without the host's name, because the log is read as CP932 and
  // the name cannot be spelled in it.
  ASSERT_TRUE(WaitFor([&] { return Count(Log("netwatch.dat"), "10.77.1.2=") > 0; }, std::chrono::seconds(60)))
      << Log("netwatch.dat") << Log("smain.log");
  win_ = std::make_unique<TcHostEdit>();
  win_->show();
  win_->PageControl1->setCurrentWidget(win_->Kanshisousa);
  ASSERT_EQ(Texts(win_->KanshiHostListView), (std::vector<std::string>{"beta", host}));
  win_->edtUserName->setText("demo");
  win_->edtPassWord->setText(kPassword);
  Select(win_->KanshiHostListView, QString::fromStdString(host));
  {
    BoxAnswerer boxes;
    win_->YokushiButton->click();
    QTest::qWait(50);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
  }
  EXPECT_EQ(Texts(win_->YokushiHostListView), std::vector<std::string>{host});
  ASSERT_TRUE(WaitFor([&] { return Held() == std::vector<std::string>{host}; })) << Log("smain.log");
  win_->ReNew_Page2->click();
  EXPECT_EQ(Texts(win_->YokushiHostListView), std::vector<std::string>{host});

  ASSERT_TRUE(Address("10.77.1.2", false));
  // No name in this search either. The held host is the one whose address was deleted, while beta
  // stays up, so the line can be put down to it.
  ASSERT_TRUE(WaitFor([&] { return Count(Log("smain.log"), "not monitor by casual.") > 0; }, std::chrono::seconds(40)))
      << Log("smain.log");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(Mails(), 0u) << DaemonLog();

  Select(win_->YokushiHostListView, QString::fromStdString(host));
  win_->KanshiButton->click();
  ASSERT_TRUE(WaitFor([&] { return Held().empty(); })) << Log("smain.log");
}

}  // namespace
