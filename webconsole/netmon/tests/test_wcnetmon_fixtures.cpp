// CP932 request mails of every code, run in turn through the real program
// on an installation korvinit made: replies byte for byte against replies
// written from the reply layouts (not by the program), and what the stores
// left read back by the class library. A group that the copy makes gets a
// drawn section, which stands in its expected replies as "@COPY@". The
// last row runs without any schedule file.
#include <algorithm>
#include <filesystem>

#include "NetMonDat.h"
#include "cascdat.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

class WcnetmonFixtures : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path NetMon() { return Install() / "lib" / "NetMon"; }
};

TEST_F(WcnetmonFixtures, EveryCodeRepliesByteForByte) {
  const fs::path data = WCNETMON_TEST_DATA;
  std::vector<fs::path> requests;
  for (const auto& e : fs::directory_iterator(data / "requests")) requests.push_back(e.path());
  std::sort(requests.begin(), requests.end());
  ASSERT_EQ(requests.size(), 11u);
  // Held hosts as the notification service keeps them.
  fs::create_directories(Install() / "service");
  korv::test::WriteFileBytes(Install() / "service" / "netmon_hd.dat", "[NetMonHold]\r\ngw=1\r\ndb*=1\r\n");
  std::string copyKey;
  for (const fs::path& r : requests) {
    const std::string name = r.stem().string();
    SCOPED_TRACE(name);
    // The last row asks for a schedule where there is none at all.
    if (name == "11-NMSList") fs::remove(NetMon() / "schnet.000");
    korv::test::WebRun run =
        korv::test::RunWebProgram(Install(), "wcnetmon", korv::test::ReadFileBytes(r), name + ".txt");
    // Kind 0 without a configured node manager: the error reply, a failure.
    const bool reload = name.find("NMReloadHost") != std::string::npos;
    EXPECT_EQ(run.exitCode, reload ? 255 : 0) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines.back(), reload ? "ネットワーク監視情報の収集/登録が失敗しました" : "【終了】");
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0].extension(), ".txt");
    if (name.find("NMCopy") != std::string::npos) {
      TKorvRegDat::Reset();
      TKorvNMonGroupList list(NetMon().string());
      list.LoadSettings();
      const TKorvNMonGrpVItem* copy = list.FindById("複製");
      ASSERT_TRUE(copy);
      copyKey = copy->Section;
    }
    std::string want = korv::test::ReadFileBytes(data / "replies" / (name + ".txt"));
    if (!copyKey.empty()) want = Replace(want, "@COPY@", copyKey);
    EXPECT_EQ(korv::codec::TextFromCp932(run.Reply()), korv::codec::TextFromCp932(want));
    EXPECT_EQ(run.Reply(), want);
  }

  // The copy as the class library and the settings programs read it; the
  // deleted group's files are gone.
  TKorvRegDat::Reset();
  TKorvNMonGroupList list(NetMon().string());
  list.LoadSettings();
  EXPECT_EQ(list.NetMonIvalTime, 60);
  EXPECT_EQ(list.NetMonCalType, 1);
  ASSERT_EQ(list.Count(), 1);
  TKorvNMonGroup g;
  g.Section = copyKey;
  g.Load(list.GetFileName());
  EXPECT_EQ(g.ID, "複製");
  EXPECT_EQ(TKorvCrypt().Decode(g.CatcherPassword), "agent-secret");
  EXPECT_EQ(g.PLampComNo, 3);
  ASSERT_TRUE(g.Calender);
  EXPECT_TRUE(g.Calender->IsDayOff(2026, 12, 31));
  ASSERT_TRUE(g.Schedule);
  EXPECT_TRUE(g.Schedule->Get(9, korv::DayType::DayOff));
  EXPECT_FALSE(fs::exists(NetMon() / "CAL0042_o.cal"));
  EXPECT_FALSE(fs::exists(NetMon() / "SCH0042_o.sch"));
}

}  // namespace
