// Speech settings data: hand-written word files read as lists, the values
// and word files a save writes (bytes, CP932, CR LF) on an installation
// korvinit made, the line daemon's speech loader on the saved settings, and
// a reader process that never sees half a word file during saves.
#include <gtest/gtest.h>

#include <filesystem>

#include "korvstore.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/state.h"
#include "speechdata/talk.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own new installation with the product's registry keys and an existing system
// folder. The base class comes first because Install() belongs to it, and the shared registry data
// is reset on both sides so that no test sees another's.
class SpeechDataTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    fs::create_directories(korv::SystemDir());
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // Opens the key, or creates it where it is missing, and adds the root that the KeyPath functions
  // leave out.
  static std::unique_ptr<korv::reg::Key> Key(const std::string& belowHklm) {
    std::unique_ptr<korv::reg::Key> k;
    EXPECT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\" + belowHklm, k), korv::reg::Status::Ok);
    return k;
  }
  static fs::path WordFile() { return korv::SystemDir() / "speechtalk.wrd"; }
};

// One string for both lists, such as "<x>|<a=b>". The angle brackets make blanks at the ends of a
// word visible in a failure message.
std::string Dump(const std::vector<std::string>& notRead, const TKorvTalkChgWordList& changed) {
  std::string s;
  for (const auto& w : notRead) s += "<" + w + ">";
  s += "|";
  for (const auto& c : changed) s += "<" + c->Word + "=" + c->Reading + ">";
  return s;
}

// The expected lists follow from where a section starts and stops. In "[DeleteWord], [x], y" the
// bracketed word stops the section at once and y is never reached; " [ChangeWord]" begins with a
// blank, so it is taken as a word, and the true header after it ends the section.
TEST_F(SpeechDataTest, HandWrittenWordFilesLoadAsTheirLists) {
  struct Case {
    const char* what;
    const char* file;
    const char* lists;
    bool fails;
  } cases[] = {
      {"both sections", "[DeleteWord]\r\nえー\r\n あの \r\n\r\n[ChangeWord]\r\nサーバ  サーバー\r\n", "<えー>< あの >|<サーバ=サーバー>",
       false},
      {"LF and CR line ends, headers in any case", "[deleteword]\nx\r[CHANGEWORD]\na  b\n", "<x>|<a=b>", false},
      {"no DeleteWord header: from the first line", "w1\nw2\n[ChangeWord]\nk  v\n", "<w1><w2>|<k=v>", false},
      {"readings with blanks, empty readings and words",
       "[DeleteWord]\n[ChangeWord]\na  b  c\nd  \n  \n", "|<a=b  c><d=><=>", false},
      {"a bracketed word ends the section", "[DeleteWord]\n[x]\ny\n[ChangeWord]\n", "|", false},
      {"a header with blanks around is no header", "[DeleteWord]\n [ChangeWord]\n[ChangeWord]\nq  r\n",
       "< [ChangeWord]>|<q=r>", false},
      {"a line without two blanks", "[DeleteWord]\nkeep\n[ChangeWord]\nok  yes\nbad line\nlater  x\n",
       "<keep>|<ok=yes>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is UTF-8 in the source; the file gets the CP932 bytes the product stores.
    korv::test::WriteFileBytes(WordFile(), korv::codec::TextToCp932(c.file));
    TKorvStoreTurn turn73(kSpeechRecord);  // loaded and saved as one writer
    TKorvTalk talk(korv::SystemDir().string());
    if (c.fails) {
      try {
        talk.Load();
        ADD_FAILURE() << "no error";
      } catch (const TKorvException& e) {
        // The message names the file instead of carrying the text Parse throws.
        EXPECT_EQ(e.Message(), "ファイル " + WordFile().string() + " のフォーマットが不正です");
      }
    } else {
      talk.Load();
    }
    // Checked for the failing case too: "keep" and "ok" come before the bad line and stay in the
    // lists.
    EXPECT_EQ(Dump(talk.NotRead, talk), c.lists);
  }
}

TEST_F(SpeechDataTest, SaveWritesTheValuesAndTheWordFileWhole) {
  // No word file: two empty lists; a save then writes the two headers.
  TKorvStoreTurn turn90(kSpeechRecord);  // loaded and saved as one writer
  // An empty folder name makes Load fill in the system folder, as checked below.
  TKorvTalk talk("");
  talk.Load();
  EXPECT_EQ(talk.Count(), 0);
  EXPECT_EQ(talk.DataFolder, korv::SystemDir().string());
  talk.Save();
  EXPECT_EQ(korv::test::ReadFileBytes(WordFile()), "[DeleteWord]\r\n[ChangeWord]\r\n");

  talk.VoiceType = 1;
  talk.RepeatCount = 30;
  talk.Tone = 0;
  talk.Volume = 3;
  talk.Speed = 9;
  talk.Accent = 2;
  talk.RuleForNumeral = 2;
  talk.UnvoicedVowel = 1;
  // Save does not run SpeechWordFault: the blanks around the second word go to the file and come
  // back as they are.
  talk.NotRead = {"えー", " 空白 "};
  auto e = std::make_unique<TKorvTalkChgWord>();
  e->Word = "サーバ";
  e->Reading = "さーばー";
  talk.Add(std::move(e));
  fs::permissions(WordFile(), fs::perms::owner_read);  // a read-only file is replaced too
  talk.Save();
  EXPECT_EQ(korv::test::ReadFileBytes(WordFile()),
            korv::codec::TextToCp932("[DeleteWord]\r\nえー\r\n 空白 \r\n[ChangeWord]\r\nサーバ  さーばー\r\n"));
  auto k = Key(TKorvTalk::KeyPath());
  const std::pair<const char*, uint32_t> expected[] = {{"VoiceType", 1}, {"Tone", 0},    {"Volume", 3},
                                                       {"Speed", 9},     {"Accent", 2}, {"RuleForNumeral", 2},
                                                       {"UnvoicedVowel", 1}};
  for (auto [name, value] : expected) {
    // Preset to a number that is not expected anywhere, so a value that was not read cannot pass.
    uint32_t v = 99;
    EXPECT_EQ(k->GetDword(name, v), korv::reg::Status::Ok) << name;
    EXPECT_EQ(v, value) << name;
  }
  // The repeat count where the TP reading takes it, and nowhere else.
  uint32_t repeat = 99;
  EXPECT_EQ(Key(TKorvTalk::RepeatKeyPath())->GetDword("TpRepeatCount", repeat), korv::reg::Status::Ok);
  EXPECT_EQ(repeat, 30u);
  EXPECT_FALSE(k->HasValue("RepeatCount"));
  // Read back, and a missing value keeps its default.
  k->DeleteValue("Tone");
  // A new object, because Load leaves a field alone when its value is missing; talk itself would
  // keep the Tone of 0 set above instead of showing the default 4.
  TKorvTalk again("");
  again.Load();
  EXPECT_EQ(again.Tone, 4);
  EXPECT_EQ(again.Speed, 9);
  EXPECT_EQ(Dump(again.NotRead, again), "<えー>< 空白 >|<サーバ=さーばー>");
}

TEST_F(SpeechDataTest, AMissingKeyFailsTheLoad) {
  (void)korv::reg::Key::DeleteTree("HKEY_LOCAL_MACHINE\\" + TKorvTalk::KeyPath());
  // The key is deleted after the setup made it, so the failure comes from the missing key alone.
  TKorvStoreTurn turn139(kSpeechRecord);  // loaded and saved as one writer
  TKorvTalk talk("");
  try {
    talk.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(e.Message(), "モデム設定の読み込みに失敗しました\n詳細: レジストリキー" + TKorvTalk::KeyPath() + "が開けません");
  }
}

// Save runs here without a Load before it, so the repeat count is written as well. Tone, Volume
// and Speed have three different numbers, so that two swapped parts of the daemon's head string
// would show: 6 in {H6}, 5 in {P5}, 8 in {T8}.
TEST_F(SpeechDataTest, TheLineDaemonReadsTheSavedSettings) {
  using namespace korv::linedaemon;
  TKorvTalk talk("");
  talk.VoiceType = 0;
  talk.Tone = 6;
  talk.Volume = 5;
  talk.Speed = 8;
  talk.Accent = 0;
  talk.RuleForNumeral = 1;
  talk.UnvoicedVowel = 1;
  talk.NotRead = {"えー"};
  auto e = std::make_unique<TKorvTalkChgWord>();
  e->Word = "NW";
  e->Reading = "ネットワーク";
  talk.Add(std::move(e));
  talk.Save();
  // The daemon's state is global, so it is reset before use and again at the end.
  ResetDm();
  Dm().ModemType = kTpSerial;
  ASSERT_EQ(mdmn_speechset_init(), 0);
  EXPECT_EQ(Dm().dm_tp_speechhead, "{V0}{H6}{P5}{T8}{A0}[D1]{U1}");
  std::string out;
  bel_letter_speech_filter("NWが停止えー", out);
  // "えー" is not at the start of the line, so only the word is taken out and the rest is still
  // spoken.
  EXPECT_EQ(out, "ネットワークが停止");
  ResetDm();
}

// The IP telephones apply a word file as the line daemon does: the same
// saved lists give the same spoken text from both; a word every reader
// would misread is refused by its check.
TEST_F(SpeechDataTest, TheIpTelephonesApplyTheWordsAsTheLineDaemonDoes) {
  using namespace korv::linedaemon;
  TKorvTalk talk("");
  talk.NotRead = {"えー", "(注)"};
  // The empty reading of the last pair removes its word: "NWが停止" becomes "ネットワークが".
  for (auto [w, r] : {std::pair{"NW", "ネットワーク"}, {"CPU", "しーぴーゆー"}, {"停止", ""}}) {
    auto e = std::make_unique<TKorvTalkChgWord>();
    e->Word = w;
    e->Reading = r;
    talk.Add(std::move(e));
  }
  talk.Save();
  ResetDm();
  ASSERT_EQ(mdmn_speechset_init(), 0);
  std::vector<std::string> notRead;
  TKorvTalkChgWordList changed;
  ReadWordFile(WordFile().string(), notRead, changed);
  // The daemon's own output is the expected value. "えー、CPU" and "  えーと" begin with a word not
  // read, the second one after blanks, and give an empty text; "NWNW" needs both occurrences
  // replaced.
  for (const std::string text : {"NWが停止", "えー、CPU", "  えーと", "CPU高負荷(注)です", "NWNW", ""}) {
    std::string daemon;
    bel_letter_speech_filter(text, daemon);
    EXPECT_EQ(ApplySpeechWords(text, notRead, changed), daemon) << text;
  }
  // Line by line: a line that begins with a word not read goes, the others stay.
  EXPECT_EQ(ApplySpeechWords("えー\nNWです", notRead, changed), "\nネットワークです");
  ResetDm();

  const std::string w256(256, 'a'), w257(257, 'a');
  // 172 characters but 258 stored bytes: it would pass a limit that counted characters.
  std::string mixed258(86, 'x');  // 86 + 86 * 2 stored bytes
  for (int i = 0; i < 86; ++i) mixed258 += "語";
  // 256 bytes is the last accepted length and 257 the first refused. The literal with the control
  // character is in two pieces because "\x01b" would be read as one escape, 0x1B.
  struct Row {
    std::string word;
    bool ok;
  } rows[] = {{"NW", true},       {"株式会社", true}, {w256, true},     {w257, false},
              {"New York", false}, {"a\tb", false},   {"a\x01" "b", false}, {mixed258, false}};
  for (const Row& r : rows) EXPECT_EQ(SpeechWordFault(r.word).empty(), r.ok) << r.word;
}

// Long lists make a file that takes longer to write and read, and the changing pair stands last,
// so a file cut short would lack it.
TEST_F(SpeechDataTest, AReaderNeverSeesHalfAWordFile) {
  TKorvTalk talk("");
  for (int i = 0; i < 400; ++i) talk.NotRead.push_back("語" + std::to_string(i));
  auto add = [&](const std::string& w) {
    auto e = std::make_unique<TKorvTalkChgWord>();
    e->Word = w;
    e->Reading = "r";
    talk.Add(std::move(e));
  };
  add("A");
  // Saved once before the reader starts, so that it finds a file from its first look.
  talk.Save();
  const fs::path stop = Install() / "stop";
  // The reader is given the two lines the last entry alternates between, and the path of the file
  // that is created below when the saves are over.
  auto reader = korv::Process::Spawn({korv::test::BuiltProgram("speechdata_probe").string(), WordFile().string(),
                                      stop.string(), "A  r", "B  r"});
  ASSERT_TRUE(reader);
  for (int i = 0; i < 100; ++i) {
    // The first round writes B over the A saved above, so each save really changes the file, while
    // its length stays the same.
    talk.Get(talk.Count() - 1)->Word = i % 2 ? "A" : "B";
    talk.Save();
  }
  korv::test::WriteFileBytes(stop, "");
  auto st = reader->Wait(30000);
  // No status after 30 seconds means that the reader did not end; without this stop the next line
  // would use an empty optional.
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 0);
}

TEST_F(SpeechDataTest, IpPhoneConfigurationValuesAndWords) {
  const std::string key = TKorvIPphoneVoiceConfig::KeyPath();
  (void)korv::reg::Key::DeleteTree("HKEY_LOCAL_MACHINE\\" + key);
  TKorvIPphoneVoiceConfig missing(Install().string());
  EXPECT_THROW(missing.Load(), TKorvException);
  EXPECT_THROW(missing.Save(), TKorvException);  // the installer makes the key
  // Load sets the defaults before it opens the key, so they hold after the failure.
  EXPECT_TRUE(missing.VS_UseOption);
  // Creates the key deleted above; from here on it holds just the values set below.
  auto k = Key(key);
  k->SetString("VS_EnginePATH", "/opt/voice");
  k->SetDword("VS_EngineType", 4);
  k->SetDword("VS_UseLightVer", 1);
  k->SetDword("VS_UseOption", 0);
  k->SetDword("VS_UseTPVoiceSet", 0);
  // A number other than 0 and 1 is read as true.
  k->SetDword("VS_DictionaryUse", 5);
  k->SetDword("VS_Pitch", 12);
  k->SetDword("VS_Speed", 0);
  k->SetDword("VS_ReadEnglishType", 2);
  k->SetString("VS_SpeakerName", "3");
  TKorvIPphoneVoiceConfig cfg(Install().string());
  // The dictionary paths are not set, and Load accepts that; a missing boolean is an error, as the
  // end of the test shows.
  cfg.Load();
  EXPECT_EQ(cfg.VS_EngineType, 0);
  EXPECT_TRUE(cfg.VS_UseLightVer);
  EXPECT_FALSE(cfg.VS_UseOption);
  EXPECT_TRUE(cfg.VS_DictionaryUse);
  EXPECT_EQ(cfg.Rule->VS_Pitch, 5);
  EXPECT_EQ(cfg.Rule->VS_Speed, 0);
  EXPECT_EQ(cfg.Rule->VS_ReadEnglishType, 2);
  // The speaker was stored as the string "3", which is not taken for an integer, so the default
  // stays.
  EXPECT_EQ(cfg.Rule->VS_SpeakerName, 0);
  EXPECT_EQ(cfg.WordFile(), (Install() / "lib" / "Other" / "koripvic.wrd").string());

  cfg.VS_EngineType = 3;
  cfg.VS_UerDictionaryPath = "/opt/voice/user.dic";
  cfg.Rule->VS_Pitch = 9;
  cfg.NotRead = {"あー"};
  // Without the folder, Save has to make it before it can write the words.
  fs::remove_all(Install() / "lib" / "Other");
  {
    // The folder made again, and the words, by the rule whatever the umask.
    korv::test::ScopedUmask mask(077);
    cfg.Save();
  }
  EXPECT_EQ(korv::test::ReadFileBytes(cfg.WordFile()), korv::codec::TextToCp932("[DeleteWord]\r\nあー\r\n[ChangeWord]\r\n"));
  EXPECT_EQ(korv::test::RuleModeMismatch(Install() / "lib" / "Other", 02770), "");
  EXPECT_EQ(korv::test::RuleModeMismatch(cfg.WordFile(), 0660), "");
  korv::reg::Value v;
  ASSERT_EQ(k->Query("VS_EnginePATH", v), korv::reg::Status::Ok);
  uint32_t d = 0;
  EXPECT_EQ(k->GetDword("VS_EngineType", d), korv::reg::Status::Ok);
  EXPECT_EQ(d, 3u);
  EXPECT_EQ(k->GetDword("VS_Pitch", d), korv::reg::Status::Ok);
  EXPECT_EQ(d, 9u);
  EXPECT_EQ(k->GetDword("VS_UnVoicingType", d), korv::reg::Status::Ok);
  // Never set in this test: Save writes every rule value, also one that is still at its default.
  EXPECT_EQ(d, 1u);
  // An integer value that must exist and does not: the registry error.
  k->DeleteValue("VS_UseOption");
  TKorvIPphoneVoiceConfig partial(Install().string());
  EXPECT_ANY_THROW(partial.Load());
  // VS_EngineType comes before VS_UseOption in Load, so it already holds the saved 3 when the
  // error is thrown.
  EXPECT_EQ(partial.VS_EngineType, 3);  // read before the missing one
}

}  // namespace
