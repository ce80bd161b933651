// CP932 request mails of the four commands run in turn through the real
// program on an installation korvinit made, with accounts stored by the
// class library as the settings window stores them: replies byte for byte
// against replies laid out by hand from the reply layouts (never written
// by the program), the stored accounts read back by the class library.
#include <algorithm>
#include <set>

#include "wcmailmon_test_support.h"

using namespace wcmailmon_test;

namespace {

class WcmailmonFixtures : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    StoreSettings();
    StoreAccounts();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

// The lines of one section of an INI text, without its header.
std::vector<std::string> SectionLines(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : Lines(text)) {
    if (!l.empty() && l[0] == '[') {
      in = l == "[" + name + "]";
      continue;
    }
    if (in) out.push_back(l);
  }
  return out;
}

TEST_F(WcmailmonFixtures, FourCommandsReplyByteForByte) {
  const fs::path data = WCMAILMON_TEST_DATA;
  std::vector<fs::path> requests;
  for (const auto& e : fs::directory_iterator(data / "requests")) requests.push_back(e.path());
  std::sort(requests.begin(), requests.end());
  ASSERT_EQ(requests.size(), 6u);
  const std::string before1 = korv::test::ReadFileBytes(MailChk(Install()) / "MAL0001.dat");
  const std::string before2 = korv::test::ReadFileBytes(MailChk(Install()) / "MAL0002.dat");
  const Tree tree = Snapshot(Install());
  for (const fs::path& r : requests) {
    SCOPED_TRACE(r.filename().string());
    const bool set = r.stem().string().find("MMSet") != std::string::npos;
    korv::test::WebRun run =
        korv::test::RunWebProgram(Install(), "wcmailmon", korv::test::ReadFileBytes(r), r.stem().string() + ".txt");
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines.front(), "メール受信監視情報の収集/登録を開始します");
    EXPECT_EQ(run.logLines.back(), set ? "メール受信監視情報の登録が完了しました" : "メール受信監視情報の収集が完了しました");
    EXPECT_FALSE(fs::exists(run.requestPath));
    if (set) {
      EXPECT_TRUE(run.replies.empty());
      // Nothing at all is left in the OutBox.
      EXPECT_TRUE(fs::is_empty(korv::test::WebOutBox(Install())) ||
                  std::none_of(fs::directory_iterator(korv::test::WebOutBox(Install())), fs::directory_iterator(),
                               [&](const fs::directory_entry& e) { return e.path().filename().string().rfind("OA", 0) == 0 && e.path().extension() != ".txt"; }));
      continue;
    }
    ASSERT_EQ(run.replies.size(), 1u);
    const fs::path golden = data / "replies" / (r.stem().string() + ".txt");
    EXPECT_EQ(korv::codec::TextFromCp932(run.Reply()), korv::codec::TextFromCp932(korv::test::ReadFileBytes(golden)));
    EXPECT_EQ(run.Reply(), korv::test::ReadFileBytes(golden));
    // No stored secret leaves, in any form.
    const std::string text = korv::codec::TextFromCp932(run.Reply());
    for (const std::string& s : {std::string("pop3pw"), std::string("supportpw"), std::string("chkpw"),
                                 std::string("cmdpw"), std::string("新しい合言葉")}) {
      EXPECT_EQ(text.find(s), std::string::npos) << s;
      EXPECT_EQ(text.find(TKorvCrypt().Encode(s)), std::string::npos) << s;
    }
    if (r.stem() == "1-MMList") {
      // The settings window's values, masked secrets, the forward default.
      EXPECT_EQ(SectionLines(text, "SYSTEM").front(), "SaveMailExtention=eml");
      EXPECT_EQ(SectionLines(text, "SYSTEM").back(), "IntervalTime=5");
    }
  }

  // Account 0001: what the request set, and nothing else changed.
  TKorvRegDat::Reset();
  TKorvMailMonItem a;
  a.LoadFromFile((MailChk(Install()) / "MAL0001.dat").string());
  EXPECT_EQ(a.Account, "営業窓口");
  EXPECT_EQ(a.Comment, "平日の問い合わせ（変更）");
  EXPECT_EQ(TKorvCrypt().Decode(a.Password), "新しい合言葉");
  EXPECT_EQ(a.POP3PortNumber, "1110");
  EXPECT_EQ(a.MonitorType, 1);
  EXPECT_EQ(a.POP3AccountName, "sales");
  EXPECT_EQ(a.ExChangeClientSecret, "s3cret");
  EXPECT_EQ(a.MMonCalFile, "MAL0001.cal");  // the request's name not taken
  EXPECT_EQ(a.MMonSchFile, "MAL0001.sch");
  ASSERT_TRUE(a.Calender);
  EXPECT_TRUE(a.Calender->IsDayOff(2026, 12, 31));
  EXPECT_TRUE(a.DefaultFilter->MailForward);
  EXPECT_EQ(a.DefaultFilter->MailFwAddr, "boss@example.jp");
  ASSERT_EQ(a.Count(), 1);
  EXPECT_EQ(a.Get(0)->FilterComment, "至急");
  ASSERT_TRUE(a.Get(0)->Conditions);
  EXPECT_EQ(a.Get(0)->Conditions->Get(0)->FilterString, "至急,障害");
  ASSERT_TRUE(a.Get(0)->RetSchedule);
  EXPECT_TRUE(a.Get(0)->RetSchedule->Get(2, korv::DayType::WorkingDay));
  // The stored secret stays enciphered on disk.
  const std::string after1 = korv::test::ReadFileBytes(MailChk(Install()) / "MAL0001.dat");
  EXPECT_EQ(korv::codec::TextFromCp932(after1).find("新しい合言葉"), std::string::npos);
  EXPECT_EQ(after1.find("s3cret"), std::string::npos);
  // Every section but Own byte for byte as the settings window wrote it.
  for (const std::string& s : {"_Filter_Default", "Filter0"})
    EXPECT_EQ(SectionLines(after1, s), SectionLines(before1, s)) << s;
  // The keys of Own the request does not own, as they were (the client
  // secret still in its stored form).
  {
    const std::set<std::string> owned = {"Account", "Comment", "Password", "POP3PortNumber", "MailAddress",
                                         "MailAddress_GUI", "MonitorType", "MMonCal", "DeleteServerMail"};
    std::vector<std::string> a = SectionLines(before1, "Own"), b = SectionLines(after1, "Own");
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
      if (!owned.count(a[i].substr(0, a[i].find('=')))) EXPECT_EQ(b[i], a[i]);
  }
  // Account 0002 through the mask: its password and everything else kept
  // but the comment.
  const std::string after2 = korv::test::ReadFileBytes(MailChk(Install()) / "MAL0002.dat");
  std::vector<std::string> want = Lines(before2), got = Lines(after2);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (want[i].rfind("Comment=", 0) == 0) EXPECT_EQ(korv::codec::TextFromCp932(got[i]), "Comment=サポート");
    else EXPECT_EQ(got[i], want[i]) << i;
  // No other file of the installation changed, no file came or went.
  Tree now = Snapshot(Install());
  for (const auto& [p, bytes] : tree) {
    if (p.ends_with("MAL0001.dat") || p.ends_with("MAL0002.dat")) continue;
    ASSERT_TRUE(now.count(p)) << p;
    EXPECT_EQ(now[p], bytes) << p;
  }
  EXPECT_EQ(now.size(), tree.size());
}

}  // namespace
