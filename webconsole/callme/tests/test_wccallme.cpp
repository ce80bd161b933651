// wccallme run as the agent service runs it, on installations made by
// korvinit create: the list byte for byte; CalMeSet, whose values no program
// acts on, leaving the switches and the list file as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "callme.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

// Logged last when a request fails, after the line that gives the cause.
constexpr const char* kFailed = "メッセージ通知方法情報の収集/登録が失敗しました";

std::string Request(const std::string& code, const std::vector<std::string>& body = {}) {
  return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                     "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                    body);
}
// Takes UTF-8 lines and converts the whole text once at the end. The header lines repeat the
// values that Request sends, so the two have to be changed together.
std::string Reply(const std::string& code, const std::vector<std::string>& lines) {
  std::string t = "Subject: Re: _%Korvane_WEBCONSOLE_Message\r\nFrom: KORVWEBINF\r\nTo: web@example.org\r\n"
                  "_%Korvane_WEBCONSOLE_REQUEST: " + code +
                  "\r\n_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7\r\n_%Korvane_WEBCONSOLE_RECEIVE: r7.txt\r\n\r\n";
  for (const std::string& l : lines) t += l + "\r\n";
  return korv::codec::TextToCp932(t);
}
// Replies are decoded before they are compared, so that a failed check prints readable Japanese.
std::string Text(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

// Gives a test a new installation, sets the switches and the list file in it, and runs the program
// on a request.
class Wccallme : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // Makes sure that the data folder of the list file is there; create_directories accepts one
    // that already exists.
    fs::create_directories(Install() / "data");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wccallme", bytes); }
  fs::path ListFile() { return Install() / "data" / "korcalme.txt"; }
  // Takes numbers, not bools, so that a test can store a value such as 5.
  void SetSwitches(int mail, int wav, int cmd) {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKey(TKorvCallMeList::KeyPath(), true));
    r.WriteInteger("CallmeByMail", mail);
    r.WriteInteger("CallmeByWAV", wav);
    r.WriteInteger("CallmeByCmd", cmd);
  }
  // The product's whole registry tree as REGEDIT4 text.
  std::string Export() {
    // The export file is removed again after reading, so that two exports can be compared and
    // nothing stays behind in the installation.
    const fs::path f = Install() / "reg.txt";
    EXPECT_EQ(korv::reg::ExportReg(korv::reg::kProductRoot, f.string()), korv::reg::Status::Ok);
    std::string t = Text(ReadFileBytes(f));
    fs::remove(f);
    return t;
  }
};

// Tries the line format on the class itself, without starting the program.
TEST_F(Wccallme, LinesOfTheList) {
  struct Row {
    const char* line;
    bool ok;
    const char *message, *extra1, *extra2;
  };
  // The refused rows lack the fourth comma, spell a mode in the wrong case or with an unknown
  // word, hold a control character, or are empty. An empty message is accepted. For refused rows
  // the last three columns are not used.
  const Row rows[] = {
      {"m,mail,wavplay,,", true, "m", "", ""},
      {"m,mail,wavplay,", false, "", "", ""},
      {"m,mail,wavplay,x", false, "", "", ""},
      {"m,Mail,wavplay,,", false, "", "", ""},
      {"m,nomail,nowavplay,a,b,c", true, "m", "a", "b,c"},
      {",mail,wavplay,,x", true, "", "", "x"},
      {"m,mail,wav,,", false, "", "", ""},
      {"m\x01,mail,wavplay,,", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // A new object for each row, because SetFromText leaves an extra field as it was when the line
    // has none, and a value from an earlier row would show up.
    TKorvCallMe e;
    if (!r.ok) {
      EXPECT_THROW(e.SetFromText(r.line), TKorvException);
      continue;
    }
    e.SetFromText(r.line);
    EXPECT_EQ(e.Message, r.message);
    EXPECT_EQ(e.Extra1, r.extra1);
    EXPECT_EQ(e.Extra2, r.extra2);
    // GetText must give back the line exactly, including the empty extras and the commas inside
    // Extra2.
    EXPECT_EQ(e.GetText(), r.line);
  }
}

TEST_F(Wccallme, CalMeListAnswersByteForByte) {
  // The 5 shows that a switch is answered as 0 or 1 and not as the stored number.
  SetSwitches(1, 0, 5);
  // The heading and the empty line take no number, so 障害 becomes Entry0. The next line keeps its
  // leading blank and ends in LF alone, which also counts as a line end.
  ASSERT_TRUE(korv::test::OwnCallMeList(Install(), korv::codec::TextToCp932("# 見出し\r\n\r\n障害,mail,wavplay,,\r\n \"x\",nomail,nowavplay,a,b,c\n")));
  WebRun run = Run(Request("CalMeList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.logLines.back(), "メッセージ通知方法情報の収集が完了しました");
  EXPECT_EQ(Text(run.Reply()),
            Text(Reply("CalMeList", {"[Common]", "CallmeByCmd=1", "CallmeByWAV=0", "CallmeByMail=1", "[NotifyMsg]",
                                     "Entry1= \"x\",nomail,nowavplay,a,b,c", "Entry0=障害,mail,wavplay,,",
                                     "Count=2"})));
  // Without a list file: no entries.
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "data/korcalme.txt"));
  // Without the file the request still succeeds, and the switches keep the values set above.
  run = Run(Request("CalMeList"));
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(Text(run.Reply()), Text(Reply("CalMeList", {"[Common]", "CallmeByCmd=1", "CallmeByWAV=0",
                                                        "CallmeByMail=1", "[NotifyMsg]", "Count=0"})));
}

TEST_F(Wccallme, CalMeListFailsOnABadLineOrMissingSwitch) {
  SetSwitches(1, 1, 1);
  // "MAIL" in capitals is no valid mode. One bad line fails the whole request, so no reply is
  // written at all.
  ASSERT_TRUE(korv::test::OwnCallMeList(Install(), "m,MAIL,wavplay,,\r\n"));
  WebRun run = Run(Request("CalMeList"));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("ファイル " + ListFile().string() + " のフォーマットが不正です"));
  EXPECT_TRUE(run.replies.empty());
  // Empties the list so that the next failure can come from the switch alone.
  ASSERT_TRUE(korv::test::OwnCallMeList(Install(), ""));
  {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKey(TKorvCallMeList::KeyPath(), false));
    // Stores the switch as a string. Its text is "1", but the program reads an integer, so the
    // request fails.
    r.WriteString("CallmeByWAV", "1");
  }
  run = Run(Request("CalMeList"));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.logLines.back(), kFailed);
}

// No program acts on the call-me switches or the list: CalMeSet stores
// nothing, says so, and ends as failed, whatever it carries.
TEST_F(Wccallme, CalMeSetStoresNothingNoProgramWouldRead) {
  // The switches and the list start with values that differ from what the first request carries,
  // so a store would be seen.
  SetSwitches(1, 0, 1);
  ASSERT_TRUE(korv::test::OwnCallMeList(Install(), "keep,mail,wavplay,,\r\n"));
  // A well-formed body, an empty one and one with a bad mode all get the same answer.
  const std::vector<std::vector<std::string>> rows = {
      {"[Common]", "CallmeByMail=0", "CallmeByWAV=1", "[NotifyMsg]", "Count=1", "Entry0=停止,mail,nowavplay,,"},
      {},
      {"[Common]", "CallmeByMail=0", "[NotifyMsg]", "Count=1", "Entry0=a,Mail,wavplay,,"},
  };
  // Taken after the switches were set. It covers the whole product tree, so a change under another
  // key would be noticed too.
  const std::string exportBefore = Export();
  for (const auto& body : rows) {
    SCOPED_TRACE(::testing::PrintToString(body));
    WebRun run = Run(Request("CalMeSet", body));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(run.Logged("メッセージ通知方法情報はこのシステムでは使用されないため、登録しません"))
        << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_TRUE(run.replies.empty());
    EXPECT_EQ(ReadFileBytes(ListFile()), "keep,mail,wavplay,,\r\n");
    EXPECT_EQ(Export(), exportBefore);
  }
  // The command name is matched with its case, so the lower-case spelling is refused as a wrong
  // parameter.
  WebRun run = Run(Request("calmelist"));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("パラメタが誤っています。パラメタ[calmelist]"));
}

// korvinit create gives the call-me defaults: switches off and an empty
// list, so the list answers.
TEST_F(Wccallme, AFreshInstallationAnswers) {
  // Here the list file exists and is empty, unlike the earlier case without a file; both are
  // answered with Count=0.
  EXPECT_EQ(ReadFileBytes(ListFile()), "");
  WebRun run = Run(Request("CalMeList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(Text(run.Reply()), Text(Reply("CalMeList", {"[Common]", "CallmeByCmd=0", "CallmeByWAV=0",
                                                        "CallmeByMail=0", "[NotifyMsg]", "Count=0"})));
}

}  // namespace
