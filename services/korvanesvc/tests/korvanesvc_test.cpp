// The service across real processes: korvanesvc starts alertcore, which
// starts one line daemon (a test double) per configured port; requests come
// in through dialcmd and the real pipes; stops go through the signals of the
// wrapper, the stop event of svcctllib and the saved request queue.
#include <grp.h>
#include "korvrecords/textfield.h"
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvrecords/crb.h"
#include "korvrecords/nrb.h"
#include "korvusnt/usnt.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::GroupMembers;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

constexpr size_t kReqBlkSize = 21828;

class ServiceRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    program_ = Install() / "program";
    // The installation's program folder, as the product runs it: the
    // service finds its line daemon beside itself.
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"}};
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    hold_ = inst_->Base() / "hold";
  }

  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    // Never leave the service tree behind, whatever the test did.
    if (pid_t core = AlertcorePid(); core > 0 &&
        ReadFileBytes("/proc/" + std::to_string(core) + "/cmdline").find("alertcore") != std::string::npos)
      ::kill(-core, SIGKILL);
    svc_.reset();
    KorvTest::TearDown();
  }

  void AddPort(const std::string& key, std::vector<std::pair<std::string, uint32_t>> values) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\" + key, k),
              korv::reg::Status::Ok);
    for (auto& [name, v] : values) k->SetDword(name, v);
  }

  void Start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv = {(program_ / "korvanesvc").string()};
    for (auto& a : args) argv.push_back(a);
    korv::SpawnOptions opt;
    opt.env = std::move(env);
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn(argv, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
  }

  // Stops through the wrapper's SIGTERM; its exit code.
  int StopBySignal(int sig = SIGTERM) {
    svc_->Kill(sig);
    auto st = svc_->Wait(60000);
    return st ? st->ShellCode() : -1;
  }

  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log" / "Message.log"); }
  std::string DaemonLog(int n) const {
    return ReadFileBytes(SysRoot() / "linedouble" / ("daemon" + std::to_string(n) + ".log"));
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  bool LogHas(const std::string& what, size_t times = 1, std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    return WaitFor([&] { return Count(SmainLog(), what) >= times; }, wait);
  }
  pid_t AlertcorePid() const {
    const std::vector<pid_t> pids = korv::test::StartedPids(SmainLog());
    return pids.empty() ? -1 : pids.back();
  }
  uint32_t ServiceState() {
    KorvServiceStatus s{};
    uint32_t err = 0;
    return KorvGetSrvcStatus(&s, &err) ? s.dwCurrentState : 0;
  }

  static int WriteRecord(const char* pipe, const void* rec, int size) {
    const char* step = nullptr;
    int ch = KOROpenPipe(pipe, size, 1, &step);
    if (ch < 0) return -1;
    return KOR_SIM_WRITE(ch, rec, size);
  }
  static std::unique_ptr<KorvNrb> NetRequest(int net, int ap) {
    auto n = std::make_unique<KorvNrb>();
    std::memset(n.get(), 0, sizeof *n);
    n->nrb_type = KORV_NRB_TYPE_NOTIFY;
    n->nrb_netid = net;
    n->nrb_ap = ap;
    n->nrb_spectime = -1;
    korv::records::SetFieldText(n->nrb_groupid, "001");
    return n;
  }

  fs::path program_, hold_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(ServiceRoad, WrapperStartsTheServiceWhichStartsOneLineDaemonPerPortAndStopsAll) {
  AddPort("1", {{"ModemType", 0}, {"PortType", 2}});
  AddPort("2", {{"ModemType", 1}, {"PortType", 1}, {"Priorty", 3}});
  Start({"001"});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return ServiceState() == KORV_SERVICE_RUNNING; }));
  const pid_t core = AlertcorePid();
  ASSERT_GT(core, 0);

  // One daemon per port and the modem-less one, in priority order, each in
  // the service's process group with the documented arguments.
  const char* devices[] = {"COM1", "COM2", "NO_MODEM"};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string log = DaemonLog(n);
    EXPECT_NE(log.find("start 001 " + std::string(devices[n - 1]) + " " + std::to_string(n) + " 1 pgid=" +
                       std::to_string(core)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("setup completed"), std::string::npos);
  }
  // The start-voice block went to the first voice-modem line only.
  EXPECT_NE(DaemonLog(1).find("mrb type=26"), std::string::npos);
  EXPECT_EQ(DaemonLog(2).find("mrb type=26"), std::string::npos);

  // The request command is accepted.
  korv::SpawnError err;
  auto cmd = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/0001", "-m", "disk low"}, {}, &err);
  ASSERT_TRUE(cmd) << err.Message();
  auto rc = cmd->Wait(30000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->ShellCode(), 0) << ReadFileBytes(inst_->Base() / "svc.out");
  EXPECT_TRUE(LogHas("nrb.receive.")) << SmainLog();
  EXPECT_TRUE(LogHas("nrb.entry."));

  // A control record with an AT command reaches every daemon through the queue.
  KorvCrb crb{};
  crb.crb_mode = KORV_CRB_MODE_AT;
  crb.crb_reqid = 5;
  std::strcpy(crb.crb_attext, "ATZ");
  ASSERT_EQ(WriteRecord(KORV_CRB_PIPE_NAME, &crb, KORV_CRB_SIZE), KORV_CRB_SIZE);
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(WaitFor([&] { return DaemonLog(n).find("mrb type=99 nstkid=0 text=ATZ") != std::string::npos; }))
        << n;

  EXPECT_EQ(StopBySignal(SIGTERM), 0);
  const std::string log = SmainLog();
  EXPECT_NE(log.find("dmain_sigck:start.Service Process Termination Start."), std::string::npos);
  EXPECT_NE(log.find("main process ended."), std::string::npos);
  EXPECT_EQ(log.find("TeminateProcess"), std::string::npos);  // every daemon ended on its own
  EXPECT_NE(MessageLog().find("Korvaneサービスを終了しました。"), std::string::npos);
  for (int n = 1; n <= 3; ++n) EXPECT_NE(DaemonLog(n).find("end "), std::string::npos) << n;
  EXPECT_FALSE(fs::exists(Install() / "service" / "nrb.dat"));  // nothing was queued
  EXPECT_EQ(ServiceState(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));
  EXPECT_EQ(::kill(core, 0), -1);
}

TEST_F(ServiceRoad, QueuedRequestsAreSavedAtStopAndReloadedAtTheNextStart) {
  // The line daemon holds back its start report, so the main loop has not
  // begun: requests that arrive now stay queued.
  Start({"001"}, {{"KORV_LINEDOUBLE_HOLD", hold_.string()}});
  ASSERT_TRUE(LogHas("exec_modem_d:CreateProcess")) << SmainLog();
  auto low = NetRequest(5, 4), high = NetRequest(6, 2);
  ASSERT_EQ(WriteRecord(KORV_NRB_PIPE_NAME, low.get(), KORV_NRB_SIZE), KORV_NRB_SIZE);
  ASSERT_EQ(WriteRecord(KORV_NRB_PIPE_NAME, high.get(), KORV_NRB_SIZE), KORV_NRB_SIZE);
  ASSERT_TRUE(LogHas("nrb.receive.", 2)) << SmainLog();

  EXPECT_EQ(StopBySignal(SIGINT), 0);
  EXPECT_NE(SmainLog().find("alertcore.exe:save nrb 2 entries."), std::string::npos) << SmainLog();
  const fs::path dat = Install() / "service" / "nrb.dat";
  ASSERT_TRUE(fs::exists(dat));
  const std::string bytes = ReadFileBytes(dat);
  ASSERT_EQ(bytes.size(), 12 + 2 * kReqBlkSize);
  // Saved in queue order (priority 2 first), each with a number of its own.
  KorvNrb first{}, second{};
  std::memcpy(&first, bytes.data() + 12 + 12, sizeof first);
  std::memcpy(&second, bytes.data() + 12 + kReqBlkSize + 12, sizeof second);
  EXPECT_EQ(first.nrb_netid, 6);
  EXPECT_EQ(second.nrb_netid, 5);
  EXPECT_GT(first.nrb_nstkid, 0);
  EXPECT_NE(first.nrb_nstkid, second.nrb_nstkid);
  EXPECT_NE(DaemonLog(1).find("end interrupt"), std::string::npos);

  // Next start: reloaded, served, file gone.
  svc_.reset();
  Start({"001"});
  ASSERT_TRUE(LogHas("main loop start.", 1)) << SmainLog();
  EXPECT_TRUE(LogHas("alertcore.exe:recv nrb 2 entries.")) << SmainLog();
  EXPECT_TRUE(LogHas("nrb.entry.", 2)) << SmainLog();
  EXPECT_FALSE(fs::exists(dat));
  EXPECT_EQ(StopBySignal(SIGTERM), 0);
}

TEST_F(ServiceRoad, APeerThatIsNotAllowedCannotWriteARequest) {
  Start({"001"});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  // Open the way to the socket file for everybody, so that only the
  // service's own check of the peer stands between the peer and the pipe.
  for (fs::path p = korv::PipesDir(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    if (p == inst_->Base()) break;
  }
  for (auto& e : fs::directory_iterator(korv::PipesDir()))
    fs::permissions(e.path(), fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);

  auto child = korv::test::ForkChild([] {
    const gid_t nogroup = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) return 90;
    auto nrb = NetRequest(1, 3);
    return WriteRecord(KORV_NRB_PIPE_NAME, nrb.get(), KORV_NRB_SIZE) == KORV_NRB_SIZE ? 0 : 1;
  });
  EXPECT_EQ(korv::test::WaitChild(child, std::chrono::seconds(30)), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(SmainLog().find("nrb.receive."), std::string::npos) << SmainLog();

  // The service goes on serving allowed peers.
  auto nrb = NetRequest(1, 3);
  ASSERT_EQ(WriteRecord(KORV_NRB_PIPE_NAME, nrb.get(), KORV_NRB_SIZE), KORV_NRB_SIZE);
  EXPECT_TRUE(LogHas("nrb.entry.")) << SmainLog();
  EXPECT_EQ(StopBySignal(SIGTERM), 0);
}

TEST_F(ServiceRoad, FailedLineDaemonLosesItsPortAndTheOthersKeepTheirPipes) {
  AddPort("1", {{"ModemType", 1}});
  AddPort("2", {{"ModemType", 1}});
  Start({"001"}, {{"KORV_LINEDOUBLE_FAIL", "2"}});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  EXPECT_NE(MessageLog().find("回線[COM2]の初期化に失敗しました。"), std::string::npos) << MessageLog();
  EXPECT_NE(DaemonLog(2).find("setup failed"), std::string::npos);

  KorvCrb crb{};
  crb.crb_mode = KORV_CRB_MODE_AT;
  std::strcpy(crb.crb_attext, "AT&F");
  ASSERT_EQ(WriteRecord(KORV_CRB_PIPE_NAME, &crb, KORV_CRB_SIZE), KORV_CRB_SIZE);
  // Daemon 3 still has number 3 and its own pipe.
  EXPECT_TRUE(WaitFor([&] { return DaemonLog(3).find("text=AT&F") != std::string::npos; })) << DaemonLog(3);
  EXPECT_TRUE(WaitFor([&] { return DaemonLog(1).find("text=AT&F") != std::string::npos; }));
  EXPECT_EQ(DaemonLog(2).find("text=AT&F"), std::string::npos);

  // Stop through the product's service control (the stop event).
  ASSERT_TRUE(WaitFor([&] { return ServiceState() == KORV_SERVICE_RUNNING; }));
  KorvServiceStatus status{};
  uint32_t error = 0;
  ASSERT_TRUE(KorvSrvcStop(&status, &error)) << error;
  auto st = svc_->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_NE(SmainLog().find("main process ended."), std::string::npos);
  EXPECT_NE(DaemonLog(1).find("end "), std::string::npos);
}

TEST_F(ServiceRoad, WrapperReportsAServiceThatCannotStart) {
  // No group on the command line and no DefaultGroup: the service ends at once.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "DefaultGroup"));
  Start({});
  auto st = svc_->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1);
  EXPECT_NE(SmainLog().find("Default GroupNo.Undefined."), std::string::npos) << SmainLog();
  EXPECT_EQ(ServiceState(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));

  // A second wrapper while one runs is refused.
  Start({"001"});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  // The wrapper reports running once it sees the start event, which may come
  // after the log line: wait for it, so that the check below is about the
  // refused second wrapper leaving the state alone.
  ASSERT_TRUE(WaitFor([&] { return ServiceState() == KORV_SERVICE_RUNNING; }));
  korv::SpawnError err;
  auto second = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, {}, &err);
  ASSERT_TRUE(second);
  auto st2 = second->Wait(30000);
  ASSERT_TRUE(st2);
  EXPECT_EQ(st2->ShellCode(), 1);
  EXPECT_EQ(ServiceState(), static_cast<uint32_t>(KORV_SERVICE_RUNNING));
  EXPECT_EQ(StopBySignal(SIGINT), 0);
}

// A start on a file system without room: the wrapper names the folder, the
// error, the file system and its free space on its terminal and in the
// system journal (a private journald, read back with journalctl), instead
// of a bare code. The system root's run folder is a full tmpfs of its own
// in a mount namespace of the test's.
TEST_F(ServiceRoad, AStartThatCannotWriteNamesTheFileSystemAndItsFreeSpace) {
  const fs::path run = korv::SysRoot() / "run";
  fs::create_directories(run);
  const fs::path out = inst_->Base() / "journal.json", said = inst_->Base() / "said.txt";
  const std::string script = "mount -t tmpfs -o size=64k tmpfs '" + run.string() + "' && " +
                             "dd if=/dev/zero of='" + run.string() + "/fill' bs=4k 2>/dev/null; " +
                             "exec '" + KORV_PRIVATE_JOURNAL + "' '" + out.string() + "' sh -c \"'" +
                             (program_ / "korvanesvc").string() + "' 001 2>'" + said.string() + "'\"";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({"unshare", "-m", "sh", "-c", script}, o);
  ASSERT_TRUE(p);
  auto st = p->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1);
  const std::string text = ReadFileBytes(said);
  // The file it could not write, its error, and the file system that holds it.
  EXPECT_TRUE(std::regex_search(text, std::regex("korvanesvc: cannot register the service \\(5\\): " + run.string() +
                                                 "/korvanesvc\\.status\\.\\d+: No space left on device; file system " +
                                                 run.string() + " \\(tmpfs tmpfs\\): ")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(" bytes free of 65536, \\d+ inodes free"))) << text;
  const std::string journal = ReadFileBytes(out);
  EXPECT_NE(journal.find("\"SYSLOG_IDENTIFIER\":\"korvanesvc\""), std::string::npos) << journal;
  EXPECT_NE(journal.find(": No space left on device; file system " + run.string()), std::string::npos) << journal;
}

TEST_F(ServiceRoad, AFatalErrorWhileRunningIsTheWrappersFailure) {
  Start({"001"});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return ServiceState() == KORV_SERVICE_RUNNING; }));
  // The line daemon dies: the broken pipe (seen by the wait or by the read)
  // is fatal for the service.
  std::smatch m;
  const std::string log = SmainLog();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("ProcessID=(\\d+) is pa_number=1 "))) << log;
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stoi(m[1])), SIGKILL), 0);
  auto st = svc_->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1) << ReadFileBytes(inst_->Base() / "svc.out");
  EXPECT_NE(ReadFileBytes(inst_->Base() / "svc.out").find("alertcore ended on an error (exit 1)"), std::string::npos);
  EXPECT_TRUE(std::regex_search(SmainLog(), std::regex("dmain_errp:func=(read|select)"))) << SmainLog();
  KorvServiceStatus status{};
  uint32_t error = 0;
  ASSERT_TRUE(KorvGetSrvcStatus(&status, &error));
  EXPECT_EQ(status.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<uint32_t>(KORV_SVC_ERROR_PROCESS_ABORTED));
}

TEST_F(ServiceRoad, WrapperKillsTheWholeServiceWhenItDoesNotStopInTime) {
  // A line daemon that ignores the stop keeps the service waiting for it
  // (up to 240 s); the wrapper's own bound ends everything.
  Start({"001"}, {{"KORV_LINEDOUBLE_IGNORE_STOP", "1"}, {"KORVANESVC_STOP_TIMEOUT_MS", "1500"}});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  const pid_t core = AlertcorePid();
  ASSERT_GT(core, 0);
  EXPECT_EQ(StopBySignal(SIGTERM), 1);
  EXPECT_NE(ReadFileBytes(inst_->Base() / "svc.out").find("did not stop in time"), std::string::npos);
  // Nothing of the service's process group is left.
  EXPECT_TRUE(WaitFor([&] { return ::kill(-core, 0) == -1 && errno == ESRCH; }, std::chrono::seconds(30)));
  EXPECT_EQ(ServiceState(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));
}

// kill -9 of alertcore: a supervisor starts the wrapper again once it ends,
// so the wrapper ends only after the last process of its service (here one
// that takes three seconds over its end), never beside it.
TEST_F(ServiceRoad, TheWrapperOfAKilledServiceEndsAfterTheServiceProcesses) {
  Start({"001"});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  const pid_t core = AlertcorePid();
  ASSERT_GT(core, 0);
  korv::SpawnOptions opt;
  opt.group = korv::SpawnOptions::Group::JoinGroup;
  opt.joinPgid = core;
  korv::SpawnError err;
  auto late = korv::Process::Spawn({"/bin/sh", "-c", "trap '' TERM INT; sleep 3"}, opt, &err);
  ASSERT_TRUE(late) << err.Message();
  ASSERT_EQ(::kill(core, SIGKILL), 0);
  auto st = svc_->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1);
  EXPECT_TRUE(late->Wait(0)) << "the wrapper ended while a process of its service ran";
  const std::string out = ReadFileBytes(inst_->Base() / "svc.out");
  EXPECT_NE(out.find("waiting for the processes of the service to end"), std::string::npos) << out;
  EXPECT_EQ(out.find("still run"), std::string::npos) << out;
}

TEST_F(ServiceRoad, StartRecordsItsGroupAndPreparesItsFolders) {
  const std::string root(korv::reg::kProductRoot);
  std::unique_ptr<korv::reg::Key> other;
  ASSERT_EQ(korv::reg::Key::Create(root + "\\Setting\\Other", other), korv::reg::Status::Ok);
  other->SetDword("$NotAllowedSynchronize", 1);
  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001", "[Settings]\r\n"));
  fs::create_directories(Install() / "service" / "lib" / "Command");
  korv::test::WriteFileBytes(Install() / "service" / "lib" / "Command" / "cmddef.ini", "x");
  // A reception user the settings programs stored: a start keeps it.
  ASSERT_TRUE(korv::usnt::Store("4711", {"pager1", 1}));
  ASSERT_TRUE(korv::usnt::StoreNet("4711", 5, 1));

  Start({"/PrvCmdRun", "005"});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();

  std::unique_ptr<korv::reg::Key> config;
  ASSERT_EQ(korv::reg::Key::Open(root + "\\Config", config), korv::reg::Status::Ok);
  std::string group;
  uint32_t prv = 0;
  ASSERT_EQ(config->GetString("CurrentGroupID", group), korv::reg::Status::Ok);
  EXPECT_EQ(group, "005");
  korv::reg::Value raw;
  ASSERT_EQ(config->Query("CurrentGroupID", raw), korv::reg::Status::Ok);
  EXPECT_EQ(raw.data, (std::vector<uint8_t>{'0', '0', '5', 0}));  // the ID and its zero byte
  ASSERT_EQ(config->GetDword("PrvCmdRun", prv), korv::reg::Status::Ok);
  EXPECT_EQ(prv, 1u);
  EXPECT_FALSE(other->HasValue("$NotAllowedSynchronize"));

  // The service's folders follow the installation's rule: 0770, group korvane.
  const long korvGid = korv::KorvaneGid();
  for (const char* dir : {"service/Temp", "service/NoticeStatus", "service/NoticeInfo", "service/ServMsg",
                          "service/data", "service/lib", "MCONF/SUBJECT", "mail/SendErrMail"}) {
    EXPECT_TRUE(fs::is_directory(Install() / dir)) << dir;
    struct stat sb {};
    ASSERT_EQ(::stat((Install() / dir).c_str(), &sb), 0) << dir;
    EXPECT_EQ(sb.st_mode & 0777, 0770u) << dir;
    if (korvGid >= 0 && ::geteuid() == 0) {
      EXPECT_EQ(sb.st_gid, static_cast<gid_t>(korvGid)) << dir;
    }
  }
  EXPECT_TRUE(fs::exists(Install() / "service" / "lib" / "group" / "group.001"));
  EXPECT_FALSE(fs::exists(Install() / "service" / "lib" / "Command" / "cmddef.ini"));
  korv::usnt::ReceptionUser user;
  ASSERT_TRUE(korv::usnt::Lookup("4711", user)) << "the reception users were deleted";
  EXPECT_EQ(user.userName, "pager1");
  EXPECT_EQ(user.netMember, 1);
  EXPECT_EQ(korv::usnt::NetFlag("4711", 5), 1);
  EXPECT_NE(DaemonLog(1).find("start 005 NO_MODEM 1 1"), std::string::npos);
  EXPECT_NE(MessageLog().find("Korvaneサービスを開始しました。グループ[005]"), std::string::npos) << MessageLog();
  // The only line is the modem-less one, and no net needs a line: nothing
  // for the operator to check.
  EXPECT_EQ(MessageLog().find("通知可能な回線がありません。"), std::string::npos) << MessageLog();
  EXPECT_EQ(StopBySignal(SIGTERM), 0);
}

// The service's threads take a real-time turn where the account may (each
// stage of a request runs once woken, not behind a CPU-busy neighbour); its
// children, the line daemon among them, run under the fair policy with the
// short slice and nice value the wrapper asked for.
TEST_F(ServiceRoad, TheServiceTakesARealTimeTurnAndItsChildrenAShortSlice) {
  if (korv::SchedulerSliceOf(0) == 0) GTEST_SKIP() << "this kernel keeps no slice per thread";
  ASSERT_NE(korv::SchedulerSliceOf(0), 100000u) << "the test itself runs with the kernel's default slice";
  // Whether this account gets a turn here, asked by a thread of our own.
  bool mayTurn = false;
  std::thread([&] { mayTurn = korv::AskRealtimeTurn(1); }).join();
  Start({"001"});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  const pid_t core = AlertcorePid();
  ASSERT_GT(core, 0);
  // Every thread of the service, those of its request intake among them,
  // and its line daemon, a child it started (in its process group). A thread
  // or child that ended between the listing and the question is passed over:
  // a pass's clean-up thread lives about a millisecond.
  auto endedMeanwhile = [](const fs::path& proc) {
    return WaitFor([&] { return !fs::exists(proc); }, std::chrono::seconds(2));
  };
  size_t threads = 0;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(core) + "/task")) {
    const pid_t tid = static_cast<pid_t>(std::stoi(t.path().filename().string()));
    const std::string comm = ReadFileBytes(t.path() / "comm");
    if (mayTurn) {
      const bool turn = korv::RunsRealtime(tid);
      if (!turn && endedMeanwhile(t.path())) continue;
      EXPECT_TRUE(turn) << "thread " << tid << " " << comm;
    } else {
      const uint64_t slice = korv::SchedulerSliceOf(tid);
      if (slice == 0 && endedMeanwhile(t.path())) continue;
      EXPECT_EQ(slice, 100000u) << "thread " << tid << " " << comm;
    }
    ++threads;
  }
  EXPECT_GT(threads, 4u);
  size_t children = 0;
  for (pid_t member : GroupMembers(core)) {
    if (member == core) continue;
    const fs::path proc = "/proc/" + std::to_string(member);
    const uint64_t slice = korv::SchedulerSliceOf(member);
    if (slice == 0 && endedMeanwhile(proc)) continue;
    const std::string cmdline = ReadFileBytes(proc / "cmdline");
    EXPECT_EQ(slice, 100000u) << "process " << member << " " << cmdline;
    EXPECT_FALSE(korv::RunsRealtime(member)) << "process " << member << " " << cmdline;
    if (::geteuid() == 0) EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(member)), -10) << cmdline;
    ++children;
  }
  EXPECT_GE(children, 1u) << "the line daemon";
  // Above the machine's ordinary work where the account may raise itself.
  if (::geteuid() == 0) EXPECT_EQ(::getpriority(PRIO_PROCESS, core), -10);
  EXPECT_EQ(StopBySignal(SIGTERM), 0);
}

// The turn is bounded: the service runs under a real-time CPU limit (the
// unit's, else its own: 1 s soft, 10 s hard), and the kernel's SIGXCPU at
// that limit brings every thread of it back under the fair policy with a
// line in Message.log; the service runs on and takes requests. (The
// platform's test shows a spinning thread getting that signal.)
TEST_F(ServiceRoad, TheRealTimeLimitsSignalBringsTheServiceBackToTheFairPolicy) {
  bool mayTurn = false;
  std::thread([&] { mayTurn = korv::AskRealtimeTurn(1); }).join();
  if (!mayTurn) GTEST_SKIP() << "this account gets no real-time turn here";
  Start({"001"});
  ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  const pid_t core = AlertcorePid();
  ASSERT_GT(core, 0);
  const fs::path proc = "/proc/" + std::to_string(core);
  const std::string limits = ReadFileBytes(proc / "limits");
  EXPECT_TRUE(std::regex_search(limits, std::regex("Max realtime timeout +1000000 +10000000 +us"))) << limits;
  ASSERT_EQ(::kill(core, SIGXCPU), 0);
  auto anyRealtime = [&] {
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(proc / "task", ec))
      if (korv::RunsRealtime(static_cast<pid_t>(std::stoi(t.path().filename().string())))) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor([&] { return !anyRealtime(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(WaitFor(
      [&] {
        return MessageLog().find("サービス（alertcore）のスレッドがリアルタイム優先度のまま 1000 ミリ秒を超えて CPU "
                                 "を使い続けたため、サービスのすべてのスレッドを通常の優先度に戻しました。") !=
               std::string::npos;
      },
      std::chrono::seconds(10)))
      << MessageLog();
  // Threads made after it (the intake's, a pass's) are fair too.
  korv::SpawnError err;
  auto cmd = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/0001", "-m", "disk low"}, {}, &err);
  ASSERT_TRUE(cmd) << err.Message();
  auto rc = cmd->Wait(30000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->ShellCode(), 0);
  EXPECT_TRUE(LogHas("nrb.entry.")) << SmainLog();
  EXPECT_FALSE(anyRealtime());
  EXPECT_EQ(StopBySignal(SIGTERM), 0);
}

TEST_F(ServiceRoad, TheServiceWithoutItsWrapperEndsAtOnce) {
  // No stop event exists: the service cannot be stopped, so it does not run.
  korv::SpawnError err;
  auto core = korv::Process::Spawn({(program_ / "alertcore").string(), "001"}, {}, &err);
  ASSERT_TRUE(core) << err.Message();
  auto st = core->Wait(20000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1) << "a fatal error is a failure";
  EXPECT_EQ(SmainLog().find("main loop start."), std::string::npos);
  EXPECT_FALSE(korv::PipeExists(KORV_NRB_PIPE_NAME));
}

}  // namespace

namespace {

// The manager's side of the readiness protocol: a datagram socket the
// wrapper is told of by NOTIFY_SOCKET, as systemd tells a Type=notify unit.
class ManagerSocket {
 public:
  ManagerSocket() {
    static int made = 0;
    name_ = "@korvane-test-notify-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name_.data() + 1, name_.size() - 1);
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  }
  ~ManagerSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Bound() const { return bound_; }
  const std::string& Name() const { return name_; }
  // The next state sent within waitMs; "" for none.
  std::string Next(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return "";
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

// Under a Type=notify unit, the manager learns the service is ready only
// once alertcore runs (a request is taken at once), and that it stops at
// the stop; a start that fails never says ready.
TEST_F(ServiceRoad, TheUnitHearsReadyOnceAlertcoreRunsAndStoppingAtTheStop) {
  ManagerSocket manager;
  ASSERT_TRUE(manager.Bound());
  Start({"001"}, {{"NOTIFY_SOCKET", manager.Name()}});
  ASSERT_EQ(manager.Next(45000), "READY=1") << SmainLog();
  EXPECT_EQ(ServiceState(), static_cast<uint32_t>(KORV_SERVICE_RUNNING));
  korv::SpawnError err;
  auto cmd = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/0001", "-m", "disk low"}, {}, &err);
  ASSERT_TRUE(cmd) << err.Message();
  auto done = cmd->Wait(30000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->ShellCode(), 0);
  EXPECT_EQ(manager.Next(0), "");  // ready once
  svc_->Kill(SIGTERM);
  EXPECT_EQ(manager.Next(60000), "STOPPING=1");
  auto st = svc_->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
}

TEST_F(ServiceRoad, AServiceThatCannotStartNeverSaysReady) {
  ManagerSocket manager;
  ASSERT_TRUE(manager.Bound());
  // No group on the command line and no DefaultGroup: the service ends at once.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "DefaultGroup"));
  Start({}, {{"NOTIFY_SOCKET", manager.Name()}});
  auto st = svc_->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1);
  EXPECT_EQ(manager.Next(0), "");
}

}  // namespace
