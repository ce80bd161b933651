// The file monitor on its road across real processes: korvanesvc starts
// alertcore, which starts filemonsvc (it has a group) and the command queue
// receiver; a file written into the watched folder gives the operation-log
// message, a FileMon record, and a mail and a net request that dialcmd
// hands to the service and the service to the line daemon double. The
// stop event ends filemonsvc with code 0 and whole record lines.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "Kvfilemon.h"
#include "csvread.h"
#include "fileholdlib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/readwatch.h"
#include "korvrecords/mrb.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

class FileMonRoad : public korv::test::KorvTest {
 public:
  void SetUp() override {
    KorvTest::SetUp();
    program_ = Install() / "program";
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"filemonsvc", "filemonsvc"}};
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    fs::create_directories(Install() / "watch");
    ASSERT_TRUE(korv::test::OneMailUserNet(Install(), "hanako", "hanako@example.com"));
    // The operator's own mail text: its subject names the file, its body the path.
    ASSERT_TRUE(korv::test::OwnMessageText(Install(), "FlmonMAIL", "fmail.txt",
                                           "Subject: file ~FMonFile~ arrived\n\n~FMonFilePath~\n"));
    ASSERT_TRUE(korv::test::RecordsOn("FileMon"));
    Key("Config", "Fmon_TryOpenInterval", 50u);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }

  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  static void Key(const std::string& sub, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
  static void Key(const std::string& sub, const std::string& name, uint32_t value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, value);
  }
  void Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(Has([&] { return SmainLog(); }, "main loop start.")) << SmainLog();
  }
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(60000);
    return st ? st->ShellCode() : -1;
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string OpLog() const { return Read(Install() / "log" / "FlMon.log"); }
  std::string DebugLog() const { return Read(Install() / "log" / "fmondbg.log"); }
  std::string DaemonLog() const { return ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  template <typename F>
  static bool Has(F text, const std::string& what, size_t times = 1) {
    return WaitFor([&] { return Count(text(), what) >= times; }, std::chrono::seconds(30));
  }

  fs::path program_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(FileMonRoad, WrittenFileReachesTheLineDaemonAndTheStopEndsTheMonitor) {
  const fs::path watch = Install() / "watch";
  WriteCp932(Install() / "service/lib/FileMon/FileMon.dat",
             "[_$FileMonCmn]\nCalendarType=0\n[in]\nId=road\nFileMonType=0\nMonitorInterval=1\nFileCount=1\n"
             "MonFile0=520,0," + (watch / "*.*").string() + ",0\n"
             "UseMail=1\nMailAddr=ops@example.org\nUseNet=1\nNetID=001/0001\n");
  Start();
  // alertcore starts the monitor for its group; the monitor takes its
  // first snapshot and waits its interval.
  ASSERT_TRUE(Has([&] { return OpLog(); }, "400-")) << SmainLog() << OpLog();
  ASSERT_TRUE(Has([&] { return DebugLog(); }, "GroupID=[road]")) << DebugLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  korv::test::WriteFileBytes(watch / "report.csv", "1,2,3\r\n");
  ASSERT_TRUE(Has([&] { return OpLog(); }, "402-")) << OpLog() << DebugLog();
  EXPECT_NE(OpLog().find((watch / "report.csv").string()), std::string::npos) << OpLog();
  // Two requests handed over: the mail and the net.
  ASSERT_TRUE(Has([&] { return OpLog(); }, "407-", 2)) << OpLog() << DebugLog();
  // Both reach the line-less daemon as mail request blocks.
  ASSERT_TRUE(Has([&] { return DaemonLog(); }, "mrb type=" + std::to_string(KORV_MRB_MAIL), 2))
      << DaemonLog() << SmainLog() << DebugLog();
  ASSERT_TRUE(Has([&] { return DaemonLog(); }, "answered type=" + std::to_string(KORV_MRB_MAIL), 2)) << DaemonLog();

  // The stop event (the service's stop) ends filemonsvc with code 0.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_TRUE(Has([&] { return OpLog(); }, "401-")) << OpLog();
  const std::string smain = SmainLog();
  EXPECT_EQ(smain.find("TeminateProcess(filemonsvc"), std::string::npos) << smain;
  EXPECT_NE(DebugLog().find("filemonsvc.exe: main process ended."), std::string::npos) << DebugLog();

  // The record file: a header and one whole row naming the file.
  std::vector<std::vector<std::string>> rows;
  for (auto& e : fs::directory_iterator(Install() / "Record")) {
    if (e.path().filename().string().rfind("FileMon_", 0) != 0) continue;
    auto text = korvstats_test::DecodeCp932WithIconv(e.path());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->back(), '\n');
    auto parsed = korvstats_test::ParseCsv(*text);
    ASSERT_TRUE(parsed);
    rows.insert(rows.end(), parsed->begin() + 1, parsed->end());
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].back(), (watch / "report.csv").string());
  EXPECT_EQ(rows[0][rows[0].size() - 3], "road");
}

TEST_F(FileMonRoad, StopEventEndsTheMonitorWithCodeZeroAndWholeRecordLines) {
  // Started directly, so that its exit code is ours to see; a busy group
  // is mid-cycle when the stop comes.
  const fs::path watch = Install() / "watch";
  WriteCp932(Install() / "service/lib/FileMon/FileMon.dat",
             "[_$FileMonCmn]\n[in]\nId=busy\nFileMonType=0\nMonitorInterval=1\nFileCount=1\n"
             "MonFile0=520,0," + (watch / "*.*").string() + ",0\n");
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto mon = korv::Process::Spawn({(program_ / "filemonsvc").string()}, opt, &err);
  ASSERT_TRUE(mon) << err.Message();
  ASSERT_TRUE(Has([&] { return DebugLog(); }, "GroupID=[busy]")) << DebugLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  struct Kill {
    korv::Process& p;
    ~Kill() {
      if (p.IsRunning()) p.Terminate(1000, SIGKILL);
    }
  } kill{*mon};
  int written = 0;
  for (; written < 400; ++written) {
    korv::test::WriteFileBytes(watch / ("f" + std::to_string(written) + ".txt"), "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(Has([&] { return OpLog(); }, "402-")) << OpLog();
  ASSERT_TRUE(stop->Set());
  auto st = mon->Wait(40000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_NE(OpLog().find("401-"), std::string::npos) << OpLog();
  size_t rows = 0;
  for (auto& e : fs::directory_iterator(Install() / "Record")) {
    auto text = korvstats_test::DecodeCp932WithIconv(e.path());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->back(), '\n');
    auto parsed = korvstats_test::ParseCsv(*text);
    ASSERT_TRUE(parsed);
    for (size_t i = 1; i < parsed->size(); ++i) {
      ASSERT_EQ((*parsed)[i].size(), 5u);
      EXPECT_EQ((*parsed)[i][(*parsed)[i].size() - 3], "busy");
      ++rows;
    }
  }
  EXPECT_GT(rows, 0u);
  EXPECT_LE(rows, static_cast<size_t>(written));
}

}  // namespace

// From the settings to what the service does: a group saved by the settings
// data classes into lib/FileMon (a folder with a blank, mail and net, a
// local backup, a command) is copied by the starting service into
// service/lib and watched by filemonsvc; a hit is mailed and netted through
// the line daemon double, runs the command with its parameter and is stored
// in the backup folder; a file held through the hold library is logged
// only, and notified again after the resume.
// A folder the watch cannot list, saved as the editor saves it: the
// monitor says so at the start of each watch, naming the group, the folder
// and why; a folder that is there is not named. Once the folder is made,
// its files are watched.
TEST_F(FileMonRoad, AFolderThatCannotBeWatchedIsSaidAtTheStartOfEachWatch) {
  const fs::path there = Install() / "watch";
  const fs::path missing = Install() / "nonexistent-dir";
  const fs::path plain = Install() / "plain-file";
  korv::test::WriteFileBytes(plain, "x");
  {
    TKorvRegDat::Reset();
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = "road";
    // Not the editor's default: a look every second, so the test need not wait a minute.
    g.MonitorInterval = 1;
    g.UseMail = true;
    g.MailAddr = "ops@example.org";
    for (const fs::path& f : {there / "*.txt", missing / "*.txt", plain / "*.txt"}) {
      auto e = std::make_unique<TKorvFileMonFileInfo>();
      e->FileName = f.string();
      g.Files.Add(std::move(e));
    }
    g.Save();
  }
  const std::string line = "425-W [road] 監視するフォルダ ";
  for (int watch = 1; watch <= 2; ++watch) {
    SCOPED_TRACE("watch " + std::to_string(watch));
    Start();
    ASSERT_TRUE(Has([&] { return OpLog(); }, line + plain.string(), watch)) << OpLog() << DebugLog();
    ASSERT_TRUE(Has([&] { return OpLog(); }, line + missing.string() + " を監視できません（フォルダがありません）", watch))
        << OpLog();
    EXPECT_EQ(Count(OpLog(), line + plain.string() + " を監視できません（フォルダではありません）"), size_t(watch))
        << OpLog();
    EXPECT_EQ(Count(OpLog(), line + there.string() + " "), 0u) << OpLog();
    if (watch == 1) {
      EXPECT_EQ(Stop(), 0);
    }
  }
  // Made while the watch runs: its files are seen from then on.
  fs::create_directories(missing);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  korv::test::WriteFileBytes(missing / "late.txt", "x\r\n");
  ASSERT_TRUE(Has([&] { return OpLog(); }, "402-I ファイルが作成されました。ファイル名=" + (missing / "late.txt").string()))
      << OpLog() << DebugLog();
}

TEST_F(FileMonRoad, SavedGroupIsWatchedBackedUpHeldAndResumed) {
  const fs::path watch = Install() / "watch dir";
  const fs::path backup = Install() / "backup";
  fs::create_directories(watch);
  fs::create_directories(backup);
  {
    TKorvRegDat::Reset();
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = "road";
    g.MonitorInterval = 1;
    g.UseMail = true;
    g.MailAddr = "ops@example.org";
    g.UseNet = true;
    g.NetID = "001/0001";
    g.UseBackUp = true;
    g.Backups.FileTreatment = true;
    g.Backups.SaveMadeFile = true;  // a creation group backs up only with it
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (watch / "*.csv").string();
    g.Files.Add(std::move(f));
    auto b = std::make_unique<TKorvFileMonBackup>();
    b->Folder = backup.string();
    g.Backups.Add(std::move(b));
    g.UseCommand = true;
    auto c = std::make_unique<TKorvFileMonExCmd>();
    c->Command = (Install() / "cmd").string();
    c->Parameter = "hit";
    g.Commands.Add(std::move(c));
    g.Save();
  }
  fs::copy_file(BuiltProgram("korvmon_argvrecorder"), Install() / "cmd");
  // Commands run only when the site allows them.
  WriteCp932(program_ / "korvane.ini", "[AllowCommandExecution]\n" + (Install() / "cmd").string() + "=1\n");
  korv::test::ReadWatch listed(watch);
  ASSERT_TRUE(listed.Armed());
  Start();
  ASSERT_TRUE(fs::exists(Install() / "service/lib/FileMon/FileMon.dat"));
  ASSERT_TRUE(Has([&] { return DebugLog(); }, "GroupID=[road]")) << DebugLog() << SmainLog();
  // What the first pass lists is there already; a file made before it ends is no news.
  ASSERT_TRUE(listed.WaitRead()) << "the first pass never listed the folder";

  korv::test::WriteFileBytes(watch / "one.csv", "1\r\n");
  ASSERT_TRUE(Has([&] { return OpLog(); }, "407-", 2)) << OpLog() << DebugLog();
  ASSERT_TRUE(Has([&] { return DaemonLog(); }, "mrb type=" + std::to_string(KORV_MRB_MAIL), 2)) << DaemonLog();
  // The command ran with its parameter.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Install() / "cmd.rec"); }, std::chrono::seconds(30))) << OpLog();
  if (fs::exists(Install() / "cmd.rec"))
    EXPECT_NE(ReadFileBytes(Install() / "cmd.rec").find("ARG[hit]"), std::string::npos) << ReadFileBytes(Install() / "cmd.rec");
  EXPECT_TRUE(WaitFor([&] {
    for (auto& e : fs::directory_iterator(backup))
      if (e.path().filename().string().find("one") != std::string::npos) return true;
    return false;
  }, std::chrono::seconds(30)));

  // Held: detected and logged, no request.
  ASSERT_NE(KORFilemonHold(KorvCommaText({(watch / "*.csv").string()}).c_str(), 0), 0);
  korv::test::WriteFileBytes(watch / "two.csv", "2\r\n");
  ASSERT_TRUE(Has([&] { return OpLog(); }, "414-")) << OpLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(OpLog(), "407-"), 2u) << OpLog();

  // Resumed: notified again.
  ASSERT_NE(KORFilemonRelease(KorvCommaText({(watch / "*.csv").string()}).c_str(), 0), 0);
  korv::test::WriteFileBytes(watch / "three.csv", "3\r\n");
  ASSERT_TRUE(Has([&] { return OpLog(); }, "407-", 4)) << OpLog();
  EXPECT_EQ(Stop(), 0);
}

namespace {

// A group's own calendar (every day off or every day working) and own
// schedule that watches working days only.
void OwnDays(TKorvFileMonGrp& g, bool off) {
  g.UseMail = true, g.MailAddr = off ? "cal@example.org" : "work@example.org";
  g.CalendarType = 1;
  g.Calendar = std::make_unique<TKorvCalender>();
  g.Calendar->WeekDayOff.fill(off);
  g.ScheduleType = 1;
  g.Schedule = std::make_unique<TKorvMonSchedule>();
  for (int h = 0; h < 24; ++h) g.Schedule->Set(h, korv::DayType::DayOff, true);
}

// On an installation korvinit made: groups saved by the settings data
// classes, each with one setting under test, watched by the real
// filemonsvc behind korvanesvc and alertcore. Each row shows what the
// monitor does with its setting.
TEST_F(FileMonRoad, EachSavedSettingShowsInWhatTheMonitorDoes) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  TKorvRegDat::Reset();
  struct Row {
    const char* name;
    std::function<void(TKorvFileMonGrp&)> set;
    const char* file;     // written into the group's folder
    std::string content;  // CP932
  };
  const std::string hit = korv::codec::TextToCp932("金額:1200円\r\n日付:2026/12/19 10:00迄\r\n");
  const Row rows[] = {
      // The detected file's contents as the mail, the file attached, an
      // extended value in the address and the timing taken from a value.
      {"contents",
       [](TKorvFileMonGrp& g) {
         g.UseMail = true;
         g.MailAddr = "?KIN?@example.org";
         g.MailType = 1;
         g.MailFileAttach = 1;
         auto v = std::make_unique<TKorvFileMonExtInfo>();
         v->Target = "金額:", v->VarName = "?KIN?", v->EndType = 0, v->EndString = "円";
         g.ExtValues.Add(std::move(v));
         auto d = std::make_unique<TKorvFileMonExtInfo>();
         d->Target = "日付:", d->VarName = "?DAY?", d->EndType = 0, d->EndString = "迄";
         g.ExtValues.Add(std::move(d));
         g.Ext_Notify_Type = 2;
         g.Ext_Notify_ValDetail = "日付:";
         g.Ext_Notify_Interval = 1, g.Ext_Notify_Unit = 1, g.Ext_Notify_UnitType = 1;
       },
       "bill.txt", hit},
      {"lamp",
       [](TKorvFileMonGrp& g) {
         g.UsePLamp = true;
         g.PLampOn = 2, g.PLampAutoOff = true, g.PLampInterval = 30, g.RelayNo = "1,3";
       },
       "lamp.txt", "x"},
      // The calendar gives the day's type, the schedule the hours of each
      // type: a calendar of days off and a schedule that leaves the hours of
      // days off unwatched hold the notification back; the same schedule
      // under a calendar of working days lets it through.
      {"calendar", [](TKorvFileMonGrp& g) { OwnDays(g, true); }, "cal.txt", "x"},
      {"workday", [](TKorvFileMonGrp& g) { OwnDays(g, false); }, "work.txt", "x"},
      {"schedule",
       [](TKorvFileMonGrp& g) {
         g.UseMail = true, g.MailAddr = "sch@example.org";
         g.ScheduleType = 1;
         g.Schedule = std::make_unique<TKorvMonSchedule>();
         for (int h = 0; h < 24; ++h)
           for (auto t : {korv::DayType::WorkingDay, korv::DayType::DayOff}) g.Schedule->Set(h, t, true);
       },
       "sch.txt", "x"},
  };
  fs::create_directories(FileMonSettingsDir());  // as the editor's first save makes it
  for (const Row& r : rows) {
    fs::create_directories(Install() / "watch" / r.name);
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = r.name;
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (Install() / "watch" / r.name / "*.txt").string();
    g.Files.Add(std::move(f));
    r.set(g);
    g.Save();
  }
  std::vector<std::unique_ptr<korv::test::ReadWatch>> listed;
  for (const Row& r : rows) {
    listed.push_back(std::make_unique<korv::test::ReadWatch>(Install() / "watch" / r.name));
    ASSERT_TRUE(listed.back()->Armed());
  }
  Start();
  for (const Row& r : rows)
    ASSERT_TRUE(Has([&] { return DebugLog(); }, std::string("GroupID=[") + r.name + "]")) << DebugLog() << SmainLog();
  // What the first pass lists is there already; a file made before it ends is no news.
  for (auto& l : listed) ASSERT_TRUE(l->WaitRead()) << "a first pass never listed its folder";
  for (const Row& r : rows) korv::test::WriteFileBytes(Install() / "watch" / r.name / r.file, r.content);

  // Contents: the mail carries the detected file's text; the value fills
  // the address; the timing is the date value plus an hour.
  ASSERT_TRUE(Has([&] { return DaemonLog(); }, "金額:1200円")) << DaemonLog() << DebugLog();
  EXPECT_TRUE(Has([&] { return DebugLog(); }, "1200@example.org")) << DebugLog();
  // The detected file goes along as the attachment (a copy the request owns).
  EXPECT_TRUE(Has([&] { return DebugLog(); }, "-fa ")) << DebugLog();
  EXPECT_TRUE(Has([&] { return DebugLog(); }, "found value. str=\"2026/12/19 10:00\"")) << DebugLog();
  // The lamp request as saved.
  EXPECT_TRUE(Has([&] { return DebugLog(); }, "Send PLamp. SW[2], AutoOff[1 - 30], Relay[1,3]")) << DebugLog();
  // Detected in every group; held back where the day or the hour is not watched.
  ASSERT_TRUE(Has([&] { return OpLog(); }, "407-I [workday]")) << OpLog();
  EXPECT_TRUE(Has([&] { return OpLog(); }, "406-I [calendar]")) << OpLog();
  EXPECT_TRUE(Has([&] { return OpLog(); }, "406-I [schedule]")) << OpLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string op = OpLog();
  for (const char* file : {"bill.txt", "cal.txt", "work.txt", "sch.txt"}) EXPECT_NE(op.find(file), std::string::npos) << op;
  EXPECT_EQ(op.find("407-I [calendar]"), std::string::npos) << op;
  EXPECT_EQ(op.find("407-I [schedule]"), std::string::npos) << op;
  EXPECT_NE(op.find("407-I [lamp]"), std::string::npos) << op;
  EXPECT_EQ(DaemonLog().find("cal@example.org"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
