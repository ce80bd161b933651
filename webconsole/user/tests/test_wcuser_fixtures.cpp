// CP932 request mails of every code, run in turn through the real program
// on an installation korvinit made: replies byte for byte against replies
// written from the reply layouts (not by the program); what the entry
// stored read back by the class library as the user window reads it. The
// last row runs without a user library.
#include <algorithm>
#include <filesystem>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "korvuser.h"
#include "korvuserops.h"

namespace {

namespace fs = std::filesystem;

class WcuserFixtures : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    SetServiceCopyWaitBound(std::chrono::seconds(30));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path UserLib() { return Install() / "lib" / "group" / "userlib.dat"; }
};

TEST_F(WcuserFixtures, EveryCodeRepliesByteForByte) {
  const fs::path data = WCUSER_TEST_DATA;
  std::vector<fs::path> requests;
  for (const auto& e : fs::directory_iterator(data / "requests")) requests.push_back(e.path());
  std::sort(requests.begin(), requests.end());
  ASSERT_EQ(requests.size(), 8u);
  const std::string demoBefore = korv::test::ReadFileBytes(UserLib());
  for (const fs::path& r : requests) {
    const std::string name = r.stem().string();
    SCOPED_TRACE(name);
    // The last row lists without a user library.
    if (name == "08-UList") {
      EXPECT_EQ(korv::test::ReadFileBytes(UserLib()), demoBefore);
      ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/group/userlib.dat"));
    }
    korv::test::WebRun run =
        korv::test::RunWebProgram(Install(), "wcuser", korv::test::ReadFileBytes(r), name + ".txt");
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0].extension(), ".txt");
    std::string want = korv::test::ReadFileBytes(data / "replies" / (name + ".txt"));
    if (const size_t at = want.find("@USERLIB@"); at != std::string::npos)
      want.replace(at, 9, korv::codec::TextToCp932(UserLib().string()));
    EXPECT_EQ(korv::codec::TextFromCp932(run.Reply()), korv::codec::TextFromCp932(want));
    EXPECT_EQ(run.Reply(), want);
    if (name == "04-UEntry") {
      // Stored, then the list: both completion lines, the list's last.
      ASSERT_GE(run.logLines.size(), 2u);
      EXPECT_EQ(run.logLines.back(), "ユーザ情報の収集が完了しました");
      EXPECT_TRUE(run.Logged("ユーザ情報の登録が完了しました"));
      TKorvRegDat::Reset();
      TKorvNetUserList list(UserLib().string());
      list.Load();
      const TKorvNetUser* u = list.FindNetUser("佐藤");
      ASSERT_TRUE(u);
      EXPECT_EQ(u->Comment, "夜間担当");
      EXPECT_EQ(TKorvCrypt().Decode(u->Password), "pw-sato");
      EXPECT_EQ(TKorvCrypt().Decode(u->MailPassword), "mail-secret");
      EXPECT_EQ(u->Telephone[0], "0312345678");
      ASSERT_TRUE(u->Calender);
      EXPECT_TRUE(u->Calender->IsDayOff(2026, 12, 31));
      ASSERT_TRUE(list.FindNetUser("demo"));
      // The stored secrets stay enciphered on disk.
      const std::string lib = korv::test::ReadFileBytes(UserLib());
      EXPECT_EQ(lib.find("pw-sato"), std::string::npos);
      EXPECT_EQ(lib.find("mail-secret"), std::string::npos);
    }
  }
  // The deletion took the entry's files.
  EXPECT_FALSE(fs::exists(Install() / "lib" / "calender" / "佐藤.tca"));
  EXPECT_FALSE(fs::exists(Install() / "lib" / "schedule" / "佐藤.tsh"));
}

}  // namespace
