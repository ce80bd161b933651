// wcspeech run as the agent service runs it, on installations made by
// korvinit create, over settings stored by the speech settings window's
// class; what SpeechSet stores read back by that class.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "handlers.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;

constexpr const char* kFailed = "テキスト音声変換情報の収集/登録が失敗しました";
constexpr const char* kCollected = "テキスト音声変換情報の収集が完了しました";
constexpr const char* kRegistered = "テキスト音声変換情報の登録が完了しました";

std::string Request(const std::string& code, const std::vector<std::string>& body = {}) {
  return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                     "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                    body);
}
std::string Reply(const std::string& code, const std::vector<std::string>& lines) {
  std::string t = "Subject: Re: _%Korvane_WEBCONSOLE_Message\r\nFrom: KORVWEBINF\r\nTo: web@example.org\r\n"
                  "_%Korvane_WEBCONSOLE_REQUEST: " + code +
                  "\r\n_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7\r\n_%Korvane_WEBCONSOLE_RECEIVE: r7.txt\r\n\r\n";
  for (const std::string& l : lines) t += l + "\r\n";
  return korv::codec::Utf8ToCp932(t);
}
std::string Text(const std::string& cp932) { return korv::codec::Cp932ToUtf8(cp932); }

class Wcspeech : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    fs::create_directories(korv::SystemDir());
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wcspeech", bytes); }
  fs::path WordFile() { return korv::SystemDir() / "speechtalk.wrd"; }
  // The settings as the speech settings window stores them.
  void SaveWindowSettings() {
    TKorvTalk t(korv::SystemDir().string());
    t.VoiceType = 1, t.Volume = 5, t.Speed = 9;
    t.NotRead = {"株式会社", "様"};
    auto e = std::make_unique<TKorvTalkChgWord>();
    e->Word = "ＣＰＵ";
    e->Reading = "しーぴーゆー";
    t.Add(std::move(e));
    auto f = std::make_unique<TKorvTalkChgWord>();
    f->Word = "a,b";
    f->Reading = "x y";
    t.Add(std::move(f));
    t.Save();
  }
  // The maker's registry tree (the speech key and the product's) as REGEDIT4 text.
  std::string Export() {
    const fs::path f = Install() / "reg.txt";
    EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane", f.string()),
              korv::reg::Status::Ok);
    std::string t = Text(ReadFileBytes(f));
    fs::remove(f);
    return t;
  }
  std::vector<int> Values() {
    TRegistryEx r;
    EXPECT_TRUE(r.OpenKey(TKorvTalk::KeyPath(), false));
    std::vector<int> out;
    for (const char* n : {"VoiceType", "RepeatCount", "Tone", "Volume", "Speed", "Accent", "RuleForNumeral", "UnvoicedVowel"})
      out.push_back(r.ValueExists(n) ? r.ReadInteger(n) : -999);
    return out;
  }
};

TEST_F(Wcspeech, TalkListAnswersByteForByte) {
  SaveWindowSettings();
  WebRun run = Run(Request("TalkList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.logLines.back(), kCollected);
  EXPECT_EQ(Text(run.Reply()),
            Text(Reply("TalkList", {"[Zoradozerez]", "UnvoicedVowel=0", "RuleForNumeral=0", "Accent=1", "Speed=9",
                                    "Volume=5", "Tone=4", "RepeatCount=1", "VoiceType=1", "[DeleteWord]",
                                    "Entry1=様", "Entry0=株式会社", "Count=2", "[ChangeWord]",
                                    "Entry1=\"\"a,b\",\"x y\"\"", "Entry0=ＣＰＵ,しーぴーゆー", "Count=2"})));
}

// The installation's voice settings and its empty word file are listed as
// they stand; without a stored value the list fails.
TEST_F(Wcspeech, TalkListOnTheInstallationAndWithoutAStoredValue) {
  WebRun run = Run(Request("TalkList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.logLines.back(), kCollected);
  EXPECT_EQ(Text(run.Reply()),
            Text(Reply("TalkList", {"[Zoradozerez]", "UnvoicedVowel=0", "RuleForNumeral=0", "Accent=1", "Speed=4",
                                    "Volume=7", "Tone=4", "RepeatCount=1", "VoiceType=0", "[DeleteWord]", "Count=0",
                                    "[ChangeWord]", "Count=0"})));

  // Removed on purpose, to see its error: one of the voice values.
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + TKorvTalk::KeyPath(), k), korv::reg::Status::Ok);
  ASSERT_EQ(k->DeleteValue("VoiceType"), korv::reg::Status::Ok);
  WebRun without = Run(Request("TalkList"));
  EXPECT_EQ(without.exitCode, 255);
  EXPECT_EQ(without.logLines.back(), kFailed);
  EXPECT_TRUE(without.replies.empty());
}

TEST_F(Wcspeech, SpeechSetStoresAndAnswersWithWhatIsStored) {
  SaveWindowSettings();
  WebRun run = Run(Request("SpeechSet", {"[Zoradozerez]", "Tone=2", "Speed=abc", "RepeatCount=30",
                                         "[DeleteWord]", "Count=3", "Entry0=御中", "Entry1=", "Entry2=殿",
                                         "[ChangeWord]", "Count=4", "Entry0=ＰＣ,ぴーしー", "Entry1=",
                                         "Entry2=NW ねっと", "Entry3=\"\"a \"\"q\"\"\",\"x,\"\""}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  // Stored, then the list of what is stored.
  ASSERT_GE(run.logLines.size(), 3u);
  EXPECT_TRUE(run.Logged(kRegistered));
  EXPECT_EQ(run.logLines.back(), kCollected);
  EXPECT_EQ(Values(), (std::vector<int>{0, 30, 2, 7, 4, 1, 0, 0}));
  const std::string exported = Export();
  const size_t key = exported.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Zoradozerez]\r\n");
  ASSERT_NE(key, std::string::npos) << exported;
  const std::string section = exported.substr(key, exported.find("\r\n\r\n", key) - key);
  for (const char* line : {"\"VoiceType\"=dword:00000000", "\"RepeatCount\"=dword:0000001e", "\"Tone\"=dword:00000002",
                           "\"Volume\"=dword:00000007", "\"Speed\"=dword:00000004", "\"Accent\"=dword:00000001",
                           "\"RuleForNumeral\"=dword:00000000", "\"UnvoicedVowel\"=dword:00000000"})
    EXPECT_NE(section.find(std::string("\r\n") + line), std::string::npos) << line << "\n" << section;
  EXPECT_EQ(Text(ReadFileBytes(WordFile())),
            "[DeleteWord]\r\n御中\r\n\r\n殿\r\n[ChangeWord]\r\nＰＣ  ぴーしー\r\nNW  ねっと\r\na \"q\"  x,\r\n");
  EXPECT_EQ(Text(run.Reply()),
            Text(Reply("SpeechSet", {"[Zoradozerez]", "UnvoicedVowel=0", "RuleForNumeral=0", "Accent=1", "Speed=4",
                                     "Volume=7", "Tone=2", "RepeatCount=30", "VoiceType=0", "[DeleteWord]",
                                     "Entry1=殿", "Entry0=御中", "Count=2", "[ChangeWord]",
                                     "Entry2=\"\"a \"\"q\"\"\",\"x,\"\"", "Entry1=NW,ねっと", "Entry0=ＰＣ,ぴーしー",
                                     "Count=3"})));
  // The settings window reads what the console stored.
  TKorvTalk back(korv::SystemDir().string());
  back.Load();
  EXPECT_EQ(back.Tone, 2);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Get(2)->Word, "a \"q\"");
  EXPECT_EQ(back.Get(2)->Reading, "x,");
}

// A request that fails any check stores nothing: neither values nor words.
TEST_F(Wcspeech, RefusedRequestsChangeNothing) {
  SaveWindowSettings();
  const std::vector<std::vector<std::string>> rows = {
      {"[ChangeWord]", "Count=1", "Entry0=\"a  b\",c"},
      {"[ChangeWord]", "Count=1", "Entry0=a,b,c"},
      {"[ChangeWord]", "Count=1", "Entry0=a"},
      {"[ChangeWord]", "Count=1", "Entry0=\"a\rb\",c"},
      {"[ChangeWord]", "Count=1", "Entry0=\"[a\",\"b]\""},
      {"[DeleteWord]", "Count=1", "Entry0=[x]"},
      {"[DeleteWord]", "Count=1", "Entry0=a\x01" "b"},
  };
  const std::string words = ReadFileBytes(WordFile());
  const std::vector<int> values = Values();
  const std::string exported = Export();
  for (const auto& body : rows) {
    SCOPED_TRACE(::testing::PrintToString(body));
    std::vector<std::string> b = {"[Zoradozerez]", "Tone=0"};
    b.insert(b.end(), body.begin(), body.end());
    WebRun run = Run(Request("SpeechSet", b));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_TRUE(run.replies.empty());
    EXPECT_EQ(ReadFileBytes(WordFile()), words);
    EXPECT_EQ(Values(), values);
    EXPECT_EQ(Export(), exported);
  }
  // The three items show the read text twice, as the reader words it.
  WebRun run = Run(Request("SpeechSet", {"[ChangeWord]", "Count=1", "Entry0=a,b,c"}));
  EXPECT_TRUE(run.Logged("テキスト音声変換情報の読み込みに失敗しました。詳細: テキスト音声変換情報の読み込みに失敗しました。詳細: "
                         "ファイルフォーマットが不正です"))
      << ::testing::PrintToString(run.logLines);
  // Without a word file nothing is stored.
  fs::remove(WordFile());
  run = Run(Request("SpeechSet", {"[Zoradozerez]", "Tone=0"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("テキスト音声変換情報の書き込みに失敗しました。詳細: ファイルが見つかりません。ファイル名[" +
                         WordFile().string() + "]"));
  EXPECT_FALSE(fs::exists(WordFile()));
  EXPECT_EQ(Values(), values);
  EXPECT_EQ(Export(), exported);
  run = Run(Request("talklist"));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("パラメタが誤っています。パラメタ[talklist]"));
}

TEST_F(Wcspeech, CommaTextBothWays) {
  const std::pair<const char*, std::pair<const char*, const char*>> rows[] = {
      {"a,b", {"a", "b"}}, {" a , b ", {"a", "b"}}, {"a b", {"a", "b"}}, {"a,", {"a", ""}},
      {"\"a,b\",\"c \"\"d\"\"\"", {"a,b", "c \"d\""}}, {",b", {"", "b"}}};
  for (const auto& [text, want] : rows) {
    TKorvTalkChgWord e;
    wcspeech::FromCommaText(e, text);
    EXPECT_EQ(e.Word, want.first) << text;
    EXPECT_EQ(e.Reading, want.second) << text;
    TKorvTalkChgWord again;
    wcspeech::FromCommaText(again, wcspeech::ToCommaText(e));
    EXPECT_EQ(again.Word, e.Word);
    EXPECT_EQ(again.Reading, e.Reading);
  }
  for (const char* bad : {"", "a", "a,b,c", "a b c"}) {
    TKorvTalkChgWord e;
    EXPECT_THROW(wcspeech::FromCommaText(e, bad), TKorvException) << bad;
  }
}

}  // namespace
