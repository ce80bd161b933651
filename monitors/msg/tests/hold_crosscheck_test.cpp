// Holds made through msgmonhold, as the settings window makes them, read by
// the real msgmonsvc: a held file's hit is logged as held and not notified,
// and after the release the next hit goes out.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "Kormsgmon.h"
#include "msgmon_fixture.h"
#include "msgmonhold.h"
#include "queue_standin.h"
#include "korv/test/readwatch.h"

namespace msgmontest {
namespace {

using korv::montest::OptionValue;
using korv::montest::QueueStandIn;

class HoldCrossCheck : public MsgMonTest {
 protected:
  // The library's installation data is per process: this test's folder.
  void SetUp() override {
    MsgMonTest::SetUp();
    TKorvRegDat::Reset();
  }
  void Append(const std::string& text) {
    std::ofstream out(log_, std::ios::app | std::ios::binary);
    out << text;
  }
  fs::path log_;
};

TEST_F(HoldCrossCheck, FileHeldThroughTheLibraryIsSilencedUntilReleased) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  log_ = Install() / "watch/ホールド app.log";
  Append("");
  // The group as the group editor saves it, in the folder the service reads.
  TKorvMsgMonGrp g(Dat().parent_path().string());
  g.Id = "held";
  g.MonitorInterval = 1;
  g.UseMail = true;
  g.MailAddr = "ops@example.org";
  auto f = std::make_unique<TKorvMsgMonFile>();
  f->FileName = log_.string();
  auto term = std::make_unique<TKorvMsgMonTerm>();
  term->Text = "ERROR";
  term->AndFlag = false;
  f->Terms.Add(std::move(term));
  g.Files.Add(std::move(f));
  g.Save();

  // The dialog holds the file it lists, by the text the library reports.
  KorMsgMonFile* files = KorGetAllMsgMonFile();
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(std::string(files->FileName), log_.string());
  EXPECT_EQ(files->Next, nullptr);
  ASSERT_EQ(KORMsgmonFileHold(KorvCommaText({files->FileName}).c_str(), 0), 1);
  EXPECT_EQ(isKORMsgmonFileHold(files), 1);

  korv::test::ReadWatch read(log_);
  ASSERT_TRUE(read.Armed());
  StartService();
  ASSERT_TRUE(korv::test::WaitFor([&] { return DebugLog().find("GroupID=[held]") != std::string::npos; }));
  ASSERT_TRUE(read.WaitRead()) << "the first cycle never read the file";  // what it found then is old
  Append("ERROR held\n");
  ASSERT_TRUE(WaitLog("428-I [held] 監視抑止されているため、発信を抑止しました。ファイル名=" + log_.string(), 1))
      << OpLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(queue.Commands().size(), 0u);

  // Released while the service runs: the next hit is notified.
  ASSERT_EQ(KORMsgmonFileRelease(KorvCommaText({files->FileName}).c_str(), 0), 1);
  EXPECT_EQ(isKORMsgmonFileHold(files), 0);
  FreeAllMsgMonFile(files);
  Append("ERROR free\n");
  ASSERT_TRUE(queue.WaitCount(1)) << OpLog();
  EXPECT_EQ(Count(OpLog(), "428-I"), 1u);
}


class EventHoldCrossCheck : public JournalMsgMonTest {
 protected:
  void SetUp() override {
    JournalMsgMonTest::SetUp();
    TKorvRegDat::Reset();
  }
};

// Held: errors of source "disk-d" of the System log (a source with "-").
// Not held: its warnings, and errors of other sources.
TEST_F(EventHoldCrossCheck, SourceAndTypeHeldThroughTheLibraryAreSilencedUntilReleased) {
  if (!fs::exists(kRemote)) GTEST_SKIP() << "systemd-journal-remote is not installed";
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  dir_ = Install() / "journal";
  fs::create_directories(dir_);
  TKorvMsgMonGrp g(Dat().parent_path().string());
  g.Id = "evhold";
  g.MonType = 1;
  g.MonitorInterval = 1;
  g.UseMail = true;
  g.MailAddr = "ops@example.org";
  auto ev = std::make_unique<TKorvMsgMonEvent>();
  ev->LogType = "System";
  g.Events.Add(std::move(ev));
  g.Save();

  auto* rec = static_cast<KorHoldEventInfo*>(std::calloc(1, sizeof(KorHoldEventInfo)));
  rec->LogGiven = 1;
  std::strcpy(rec->LogName, "System");
  rec->SourceGiven = 1;
  std::strcpy(rec->SourceName, "disk-d");
  rec->TypeGiven = 1;
  rec->EventType = 1;
  ASSERT_EQ(KorEventMonHold(rec, 0), 1);

  const uint64_t t0 = 1700000000000000ull;
  WriteJournal("old", Entry(t0, {{"MESSAGE", "start"}, {"PRIORITY", "6"}, {"SYSLOG_IDENTIFIER", "boot"}}));
  StartService(dir_.string());
  ASSERT_TRUE(korv::test::WaitFor([&] { return DebugLog().find("latest record.(cursor:") != std::string::npos; }));
  auto entry = [&](uint64_t at, const char* msg, const char* prio, const char* src) {
    return Entry(t0 + at, {{"MESSAGE", msg}, {"PRIORITY", prio}, {"SYSLOG_FACILITY", "3"}, {"SYSLOG_IDENTIFIER", src}});
  };
  WriteJournal("a", entry(1000000, "held error", "3", "disk-d") + entry(2000000, "free warning", "4", "disk-d") +
                        entry(3000000, "other error", "3", "disk"));
  ASSERT_TRUE(WaitLog("431-I [evhold]", 1)) << OpLog();
  ASSERT_TRUE(queue.WaitCount(2)) << OpLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& c : queue.Commands()) out.push_back(ReadUtf8(OptionValue(c.argv, "-fm")));
    return out;
  };
  EXPECT_EQ(texts(), (Strings{"System|disk-d|警告|free warning\r\n", "System|disk|エラー|other error\r\n"}));

  // Released while running: the next error of disk-d goes out.
  ASSERT_EQ(KorEventMonRelease(rec, 0), 1);
  FreeAllMonHoldEventInfo(rec);
  EXPECT_EQ(LoadAllMonHoldEventInfo(), nullptr);
  WriteJournal("b", entry(4000000, "error again", "3", "disk-d"));
  ASSERT_TRUE(queue.WaitCount(3)) << OpLog();
  EXPECT_EQ(texts().back(), "System|disk-d|エラー|error again\r\n");
  EXPECT_EQ(Count(OpLog(), "431-I"), 1u);
}

}  // namespace
}  // namespace msgmontest
