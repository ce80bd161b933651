// The mail monitor service: start-up values, the scan and its notify
// threads in-process, and the real program under its two events.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "csvread.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvmailmon/logs.h"
#include "logcore.h"
#include "mailmon_test_util.h"
#include "mailmonsvc/service.h"
#include "strcipher.h"

namespace korv::mailmon::svc {
namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

const std::string kMlTail = "_25_0_1234_5678_20261218_0700000123_0_0.txt";
const std::string kMpTail = "_20261218_070000123_00001.txt";

std::string Root(std::string_view sub) { return std::string(korv::reg::kProductRoot) + "\\" + std::string(sub); }

class ServiceTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    OpenDebugLog();
  }
  void TearDown() override {
    CloseDebugLog();
    KorvTest::TearDown();
  }
  fs::path Recv() { return Install() / "mail" / "一時受信" / "MAIL"; }
  fs::path Trash() { return Install() / "mail" / "TrashBox"; }
  fs::path MailChk() {
    fs::path d = Install() / "service" / "lib" / "mailchk";
    fs::create_directories(d);
    return d;
  }
  void Account(const std::string& file, const std::string& name, int type) {
    WriteFileBytes(MailChk() / file, "[Own]\r\nAccount=" + name + "\r\nMonitorType=" + std::to_string(type) +
                                         "\r\nMailAddress=w@example.jp\r\n");
  }
  static std::string Mail(const std::string& subject) {
    return "From: Sender <s@example.jp>\nTo: w@example.jp\nSubject: " + subject + "\n\nbody\n";
  }
  // "MailAction", or the debug log "MailMonDbg.log"
  std::string Log(const std::string& name) {
    const auto p = name == "MailMonDbg.log" ? korv::logcore::LogFilePath("System", name) : korv::logcore::LogFilePath(name);
    std::error_code ec;
    if (!fs::exists(p, ec)) return {};
    const auto t = korvstats_test::DecodeCp932WithIconv(p);
    return t ? *t : std::string();
  }
  // A service ready to scan, with a body that records each mail.
  std::unique_ptr<Service> Ready() {
    auto s = std::make_unique<Service>();
    EXPECT_TRUE(s->CreateEvents());
    EXPECT_TRUE(s->LoadCommonInfo());
    s->LoadAccounts(nullptr);
    s->SetNotifyBody([this](MailMonNotifyParm& p, MailMonContext& ctx) {
      std::lock_guard<std::mutex> lk(m_);
      calls_.push_back({p.SeqNo, p.Account->Account, p.FileName});
      fs::remove(RecvPath(ctx, p));
      return 0;
    });
    return s;
  }
  struct Call {
    uint32_t seq;
    std::string account, file;
  };
  std::mutex m_;
  std::vector<Call> calls_;
};

TEST_F(ServiceTest, CommonInfoFromTheRegistry) {
  {
    Service s;
    ASSERT_TRUE(s.LoadCommonInfo());
    EXPECT_EQ(s.Context().InstallPath, Install().string());
    EXPECT_EQ(s.Context().RecvFolder, Recv().string());  // the built-in name: no box key
    EXPECT_EQ(s.Context().TrashBoxFolder, "TrashBox");
    EXPECT_EQ(s.Context().MailCheckPassword, "");
  }
  // folder names that are set, and one that is not: its built-in name
  ASSERT_TRUE(korv::test::MailBoxFolderName("TempMail", "Recv\\Here"));
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Mail\\Path\\MsgBoxFile\\TrashBox", "FolderName"));
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("chk-pass", enc), 0);
  ASSERT_TRUE(korv::test::MailCheckPassword(enc));
  {
    Service s;
    ASSERT_TRUE(s.LoadCommonInfo());
    EXPECT_EQ(s.Context().RecvFolder, (Install() / "mail" / "Recv" / "Here").string());
    EXPECT_EQ(s.Context().TrashBoxFolder, "ごみ箱");
    EXPECT_EQ(s.Context().MailCheckPassword, "chk-pass");
  }
  // a stored password that does not decipher would switch the check off: refused
  ASSERT_TRUE(korv::test::MailCheckPassword("not-enciphered"));
  {
    Service s;
    EXPECT_FALSE(s.LoadCommonInfo());
  }
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Mail\\Path", "MsgBoxPath"));
  {
    Service s;
    EXPECT_FALSE(s.LoadCommonInfo());
  }
  CloseDebugLog();
  const std::string dbg = Log("MailMonDbg.log");
  EXPECT_NE(dbg.find("LoadCommonInfo: Fail in Read Registry. Key=[Mail\\Path] Code=2"), std::string::npos) << dbg;
  EXPECT_EQ(dbg.find("chk-pass"), std::string::npos);
}

TEST_F(ServiceTest, ScanHandsEachFileToItsAccountOrTheTrash) {
  Account("MAL1.dat", "a", 0);
  Account("MAL2.dat", "a_b", 0);
  Account("MAL3.dat", "p", 1);
  fs::create_directories(Recv());
  WriteFileBytes(Recv() / ("ML_a_b" + kMlTail), Mail("for a_b"));
  WriteFileBytes(Recv() / ("ML_a" + kMlTail), Mail("for a"));
  WriteFileBytes(Recv() / ("MP_p" + kMpTail), Mail("for p"));
  WriteFileBytes(Recv() / ("ML_p" + kMlTail), Mail("no MTA account p"));
  WriteFileBytes(Recv() / "readme.txt", Mail("readme"));
  WriteFileBytes(Recv() / ("MP_a" + kMpTail.substr(0, kMpTail.size() - 4) + ".bak"), Mail("work file"));
  auto s = Ready();
  EXPECT_EQ(s->CheckFile(), 0);
  EXPECT_EQ(s->Wait_NotifyThread(std::chrono::seconds(30)), 0u);
  std::vector<std::string> taken;
  for (const auto& c : calls_) taken.push_back(c.account + ":" + c.file);
  std::sort(taken.begin(), taken.end());
  const std::string base = kMlTail.substr(0, kMlTail.size() - 4);
  EXPECT_EQ(taken, (std::vector<std::string>{"a:ML_a" + base + ".bak", "a_b:ML_a_b" + base + ".bak",
                                             "p:MP_p" + kMpTail.substr(0, kMpTail.size() - 4) + ".bak"}));
  // numbers 1.. in scan order, one per ML_/MP_ file
  std::vector<uint32_t> seqs;
  for (const auto& c : calls_) seqs.push_back(c.seq);
  std::sort(seqs.begin(), seqs.end());
  EXPECT_EQ(seqs.front(), 1u);
  // readme.txt and the file of no account: converted into the trash box and removed
  EXPECT_TRUE(fs::exists(Trash() / "readme.txt"));
  EXPECT_TRUE(fs::exists(Trash() / ("ML_p" + kMlTail)));
  EXPECT_FALSE(fs::exists(Recv() / "readme.txt"));
  EXPECT_FALSE(fs::exists(Recv() / ("ML_p" + kMlTail)));
  EXPECT_TRUE(fs::exists(Recv() / ("MP_a" + kMpTail.substr(0, kMpTail.size() - 4) + ".bak")));  // never scanned
  const std::string log = Log("MailAction");
  EXPECT_NE(log.find("1825-E : <0>メール監視の対象外です。受信メールをごみ箱に移動しました。標題[readme], 差出人[Sender <s@example.jp>]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("移動しました。標題[no MTA account p]"), std::string::npos) << log;
}

TEST_F(ServiceTest, SequenceNumberSurvivesAndWraps) {
  auto s = Ready();
  EXPECT_EQ(s->NextSeqNo(), 1u);
  EXPECT_EQ(s->NextSeqNo(), 2u);
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(Root("Mail\\Setting"), k), korv::reg::Status::Ok);
  k->SetDword("MailMon_SeqNo", 999999);
  EXPECT_EQ(s->NextSeqNo(), 1u);
  uint32_t v = 0;
  ASSERT_EQ(k->GetDword("MailMon_SeqNo", v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 1u);
  Service other;  // a later run goes on
  EXPECT_EQ(other.NextSeqNo(), 2u);
}

TEST_F(ServiceTest, AtMost63ThreadsAndTheStopEndsTheWaitForASlot) {
  Account("MAL1.dat", "a", 1);
  fs::create_directories(Recv());
  for (int i = 0; i < 64; ++i) {
    char name[80];
    std::snprintf(name, sizeof name, "MP_a_20261218_070000123_%05d.txt", i);
    WriteFileBytes(Recv() / name, Mail("n" + std::to_string(i)));
  }
  auto s = Ready();
  std::mutex gm;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  s->SetNotifyBody([&](MailMonNotifyParm& p, MailMonContext& ctx) {
    ++started;
    std::unique_lock<std::mutex> lk(gm);
    cv.wait(lk, [&] { return release; });
    fs::remove(RecvPath(ctx, p));
    return 0;
  });
  std::atomic<int> result{-9};
  std::thread scan([&] { result = s->CheckFile(); });
  ASSERT_TRUE(WaitFor([&] { return started.load() == 63; }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(started.load(), 63);
  EXPECT_EQ(s->RunningThreads(), 63u);
  EXPECT_TRUE(fs::exists(Recv() / "MP_a_20261218_070000123_00063.txt"));
  EXPECT_EQ(result.load(), -9);  // waiting for a slot
  s->Context().StopEvent->Set();
  scan.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(fs::exists(Recv() / "MP_a_20261218_070000123_00063.txt"));  // left for the next start
  // the end waits with a bound and tells how many are still at work
  EXPECT_EQ(s->Wait_NotifyThread(std::chrono::milliseconds(200)), 63u);
  {
    std::lock_guard<std::mutex> lk(gm);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(s->Wait_NotifyThread(std::chrono::seconds(30)), 0u);
  EXPECT_EQ(s->RunningThreads(), 0u);
}

TEST_F(ServiceTest, WorkFilesOfAnEarlierRunAreTakenAgain) {
  fs::create_directories(Recv());
  WriteFileBytes(Recv() / "MP_a_20261218_070000123_00001.bak", "x");
  WriteFileBytes(Recv() / "other.bak", "y");
  auto s = Ready();
  // Converted copies under way in the TempPOP3 box: one of a writer that was
  // killed (its pid is gone), one of a writer still running (pid 1), and
  // names of other forms. Only the dead writer's file goes.
  auto gone = korv::Process::Spawn({"/bin/true"}, {});
  ASSERT_TRUE(gone);
  const std::string dead = std::to_string(gone->Pid());
  ASSERT_TRUE(gone->Wait(10000));
  const fs::path temp = s->Context().BoxPath(s->Context().TempPOP3Folder);
  fs::create_directories(temp);
  const std::vector<std::string> kept = {"I320261218070000_1_4.tmp", "ID20261218070000_" + dead + "_3.txt",
                                         "IDhalf_" + dead + "_3.tmp", "O920261218070000_" + dead + "_3.tmp"};
  for (const auto& n : kept) WriteFileBytes(temp / n, "x");
  WriteFileBytes(temp / ("ID20261218070000_" + dead + "_3.tmp"), "half");
  s->RecoverWorkFiles();
  EXPECT_TRUE(fs::exists(Recv() / "MP_a_20261218_070000123_00001.txt"));
  EXPECT_TRUE(fs::exists(Recv() / "other.bak"));
  EXPECT_FALSE(fs::exists(temp / ("ID20261218070000_" + dead + "_3.tmp")));
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(temp / n)) << n;
}

// ---- the program ----

class ProgramTest : public ServiceTest {
 protected:
  std::unique_ptr<korv::Process> Start() {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("mailmonsvc").string()}, o);
    EXPECT_TRUE(p);
    return p;
  }
  int End(korv::Process& p) {
    auto st = p.Wait(60000);
    EXPECT_TRUE(st && st->Exited());
    return st ? st->code : -1;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    const std::string log = Log("MailAction");
    for (size_t pos = 0; (pos = log.find("18", pos)) != std::string::npos;) {
      if (pos + 6 <= log.size() && log[pos + 4] == '-' && (pos == 0 || log[pos - 1] == ' ')) out.push_back(log.substr(pos, 4));
      pos += 2;
    }
    return out;
  }
};

TEST_F(ProgramTest, KillEventThenStopEvent) {
  auto stop = korv::NamedEvent::Create(kStopEventName, true, false);
  auto kill = korv::NamedEvent::Create(kKillEventName, true, false);
  auto p = Start();
  ASSERT_TRUE(WaitFor([&] { return Messages().size() == 1; }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // a received file is taken from the folder by the watch
  Account("MAL1.dat", "a", 1);
  kill->Set();
  EXPECT_EQ(End(*p), 2);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"1800", "1829", "1801"}));
  kill->Reset();

  auto q = Start();
  ASSERT_TRUE(WaitFor([&] { return Messages().size() == 4; }, std::chrono::seconds(30)));
  const std::string file = "MP_a_20261218_070000123_00001.txt";
  WriteFileBytes(Recv() / (file + ".tmp"), Mail("watched"));
  fs::rename(Recv() / (file + ".tmp"), Recv() / file);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Recv() / file); }, std::chrono::seconds(20)));
  stop->Set();
  EXPECT_EQ(End(*q), 0);
  const auto m = Messages();
  EXPECT_EQ(m.front(), "1800");
  EXPECT_EQ(m.back(), "1801");
  EXPECT_EQ(std::count(m.begin(), m.end(), "1829"), 1);
}

TEST_F(ProgramTest, MissingBoxRootEndsWithOne) {
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Mail\\Path", "MsgBoxPath"));
  auto p = Start();
  EXPECT_EQ(End(*p), 1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"1800", "1801"}));
  EXPECT_NE(Log("MailMonDbg.log").find("Fail in Read Registry. Key=[Mail\\Path]"), std::string::npos);
}

}  // namespace
}  // namespace korv::mailmon::svc
