// Holds made through msgmonhold, as the settings window makes them, read by
// the real msgmonsvc: a held file's hit is logged as held and not notified,
// and after the release the next hit goes out.
#include <fstream>
#include <thread>

#include "Kormsgmon.h"
#include "msgmon_fixture.h"
#include "msgmonhold.h"
#include "queue_standin.h"

namespace msgmontest {
namespace {

using korv::montest::QueueStandIn;

class HoldCrossCheck : public MsgMonTest {
 protected:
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

  StartService();
  ASSERT_TRUE(korv::test::WaitFor([&] { return DebugLog().find("GroupID=[held]") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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

}  // namespace
}  // namespace msgmontest
