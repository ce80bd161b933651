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
#include "korvnotify/belconf.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/state.h"
#include "regreadlib.h"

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
  return korv::codec::TextToCp932(t);
}
std::string Text(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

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
  // The eight values where the programs read them: the repeat count is the
  // TP reading's Setting\TpRepeatCount, the others stand in Zoradozerez.
  std::vector<int> Values() {
    TRegistryEx r;
    EXPECT_TRUE(r.OpenKey(TKorvTalk::KeyPath(), false));
    std::vector<int> out;
    for (const char* n : {"VoiceType", "RepeatCount", "Tone", "Volume", "Speed", "Accent", "RuleForNumeral", "UnvoicedVowel"})
      out.push_back(r.ValueExists(n) ? r.ReadInteger(n) : -999);
    TRegistryEx setting;
    EXPECT_TRUE(setting.OpenKey(TKorvTalk::RepeatKeyPath(), false));
    EXPECT_EQ(out[1], -999) << "a repeat count nothing reads";
    out[1] = setting.ValueExists("TpRepeatCount") ? setting.ReadInteger("TpRepeatCount") : -999;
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
                                    "Volume=5", "Tone=4", "RepeatCount=0", "VoiceType=1", "[DeleteWord]",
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
                                    "Volume=7", "Tone=4", "RepeatCount=0", "VoiceType=0", "[DeleteWord]", "Count=0",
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

// SpeechSet lays the request over what is stored: a value that is missing
// or no number keeps its stored value, a list the request does not carry
// stays; the repeat count goes where the line daemon reads it.
TEST_F(Wcspeech, SpeechSetStoresAndAnswersWithWhatIsStored) {
  SaveWindowSettings();
  WebRun run = Run(Request("SpeechSet", {"[Zoradozerez]", "Tone=2", "Speed=abc", "RepeatCount=3",
                                         "[DeleteWord]", "Count=3", "Entry0=御中", "Entry1=", "Entry2=殿",
                                         "[ChangeWord]", "Count=3", "Entry0=ＰＣ,ぴーしー", "Entry1=",
                                         "Entry2=NW ねっと"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  // Stored, then the list of what is stored.
  ASSERT_GE(run.logLines.size(), 3u);
  EXPECT_TRUE(run.Logged(kRegistered));
  EXPECT_EQ(run.logLines.back(), kCollected);
  EXPECT_EQ(Values(), (std::vector<int>{1, 3, 2, 5, 9, 1, 0, 0}));
  const std::string exported = Export();
  const size_t key = exported.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Zoradozerez]\r\n");
  ASSERT_NE(key, std::string::npos) << exported;
  const std::string section = exported.substr(key, exported.find("\r\n\r\n", key) - key);
  for (const char* line : {"\"VoiceType\"=dword:00000001", "\"Tone\"=dword:00000002", "\"Volume\"=dword:00000005",
                           "\"Speed\"=dword:00000009", "\"Accent\"=dword:00000001",
                           "\"RuleForNumeral\"=dword:00000000", "\"UnvoicedVowel\"=dword:00000000"})
    EXPECT_NE(section.find(std::string("\r\n") + line), std::string::npos) << line << "\n" << section;
  EXPECT_EQ(section.find("RepeatCount"), std::string::npos) << section;
  const std::string file = "[DeleteWord]\r\n御中\r\n\r\n殿\r\n[ChangeWord]\r\nＰＣ  ぴーしー\r\nNW  ねっと\r\n";
  EXPECT_EQ(Text(ReadFileBytes(WordFile())), file);
  const std::vector<std::string> words = {"[DeleteWord]", "Entry1=殿", "Entry0=御中", "Count=2", "[ChangeWord]",
                                          "Entry1=NW,ねっと", "Entry0=ＰＣ,ぴーしー", "Count=2"};
  std::vector<std::string> reply = {"[Zoradozerez]", "UnvoicedVowel=0", "RuleForNumeral=0", "Accent=1", "Speed=9",
                                    "Volume=5", "Tone=2", "RepeatCount=3", "VoiceType=1"};
  reply.insert(reply.end(), words.begin(), words.end());
  EXPECT_EQ(Text(run.Reply()), Text(Reply("SpeechSet", reply)));
  // The settings window reads what the console stored.
  TKorvTalk back(korv::SystemDir().string());
  back.Load();
  EXPECT_EQ(back.Tone, 2);
  EXPECT_EQ(back.RepeatCount, 3);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Get(1)->Word, "NW");
  EXPECT_EQ(back.Get(1)->Reading, "ねっと");

  // One value alone: everything else stays as stored.
  run = Run(Request("SpeechSet", {"[Zoradozerez]", "Volume=6"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(Values(), (std::vector<int>{1, 3, 2, 6, 9, 1, 0, 0}));
  // The lists as stored (the empty word is dropped once read back).
  EXPECT_EQ(Text(ReadFileBytes(WordFile())),
            "[DeleteWord]\r\n御中\r\n殿\r\n[ChangeWord]\r\nＰＣ  ぴーしー\r\nNW  ねっと\r\n");
}

// What SpeechSet stores is what the line daemon acts on: its own word
// reader and speech filter, its voice header, and the repeat count of the
// TP reading from the settings file the service writes at its start.
TEST_F(Wcspeech, TheLineDaemonReadsWhatSpeechSetStored) {
  using namespace korv::linedaemon;
  const std::string word256(256, 'w');
  WebRun run = Run(Request("SpeechSet", {"[Zoradozerez]", "Tone=6", "Volume=5", "Speed=8", "RepeatCount=2",
                                         "[DeleteWord]", "Count=1", "Entry0=えー", "[ChangeWord]", "Count=2",
                                         "Entry0=NW,ネットワーク", "Entry1=" + word256 + ",長い語"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  ResetDm();
  Dm().ModemType = kTpSerial;
  ASSERT_EQ(mdmn_speechset_init(), 0);
  EXPECT_EQ(Dm().dm_tp_speechhead, "{V0}{H6}{P5}{T8}{A1}[D0]{U0}");
  struct Row {
    std::string text, spoken;
  } rows[] = {{"NWが停止", "ネットワークが停止"},
              {"えー、NWです", ""},
              {"停止えー", "停止"},
              {word256 + "です", "長い語です"}};
  for (const Row& r : rows) {
    std::string out;
    bel_letter_speech_filter(r.text, out);
    EXPECT_EQ(out, r.spoken) << r.text;
  }
  ResetDm();
  ASSERT_NE(KORWriteServiceIniFile(), 0);
  std::unique_ptr<korv::notify::CONFIG> config;
  std::unique_ptr<korv::notify::SETTING> setting;
  ASSERT_EQ(korv::notify::belconf4(config, setting), 1);
  EXPECT_EQ(setting->TpRepeatCount, 2);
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
    EXPECT_TRUE(run.NothingButARefusal()) << run.ReplyBody();
    EXPECT_EQ(ReadFileBytes(WordFile()), words);
    EXPECT_EQ(Values(), values);
    EXPECT_EQ(Export(), exported);
  }
  // Three items: the refusal names the entry and the reader's words, once.
  WebRun run = Run(Request("SpeechSet", {"[ChangeWord]", "Count=1", "Entry0=a,b,c"}));
  const std::string why = "テキスト音声変換情報の読み込みに失敗しました。詳細: [ChangeWord] Entry0: ファイルフォーマットが不正です";
  EXPECT_TRUE(run.Logged(why)) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.RefusedWithReply(why)) << run.ReplyBody();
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

// A word the line daemon would misread (it splits a line at every blank and
// keeps 256 stored bytes of a word) is refused by its key before anything
// is stored.
TEST_F(Wcspeech, WordsTheLineDaemonWouldMisreadAreRefusedByName) {
  SaveWindowSettings();
  const std::string blank = "空白や制御文字を含む文字列は指定できません";
  const std::string tooLong = "256バイトを超える文字列は指定できません";
  const std::string w257(257, 'x'), j129 = [] {
    std::string t;
    for (int i = 0; i < 129; ++i) t += "語";
    return t;
  }();
  struct Row {
    std::vector<std::string> body;
    std::string why;
  } rows[] = {
      {{"[DeleteWord]", "Count=2", "Entry0=御中", "Entry1=New York"}, "[DeleteWord] Entry1: " + blank},
      {{"[DeleteWord]", "Count=1", "Entry0=a\tb"}, "[DeleteWord] Entry0: " + blank},
      {{"[DeleteWord]", "Count=1", "Entry0=" + w257}, "[DeleteWord] Entry0: " + tooLong},
      {{"[ChangeWord]", "Count=1", "Entry0=\"New York\",ニューヨーク"}, "[ChangeWord] Entry0: " + blank},
      {{"[ChangeWord]", "Count=2", "Entry0=NW,ね", "Entry1=NY,\"new york\""}, "[ChangeWord] Entry1: " + blank},
      {{"[ChangeWord]", "Count=1", "Entry0=" + w257 + ",x"}, "[ChangeWord] Entry0: " + tooLong},
      {{"[ChangeWord]", "Count=1", "Entry0=" + j129 + ",x"}, "[ChangeWord] Entry0: " + tooLong},
      {{"[ChangeWord]", "Count=1", "Entry0=x," + w257}, "[ChangeWord] Entry0: " + tooLong},
      {{"[ChangeWord]", "Count=1", "Entry0=,b"}, "[ChangeWord] Entry0: 読み替え前の文字列がありません"},
  };
  const std::string words = ReadFileBytes(WordFile());
  const std::vector<int> values = Values();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    std::vector<std::string> b = {"[Zoradozerez]", "Tone=0"};
    b.insert(b.end(), r.body.begin(), r.body.end());
    WebRun run = Run(Request("SpeechSet", b));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(run.Logged("テキスト音声変換情報の読み込みに失敗しました。詳細: " + r.why))
        << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(run.RefusedWithReply("テキスト音声変換情報の読み込みに失敗しました。詳細: " + r.why)) << run.ReplyBody();
    EXPECT_EQ(ReadFileBytes(WordFile()), words);
    EXPECT_EQ(Values(), values);
  }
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
