// speechcmd -t/-n/-x on an installation korvinit made: the TP reading
// settings and word lists saved by the speech settings data reach the
// spoken WAV (the ALSA default device is a WAV file through the test's
// ~/.asoundrc), which sox reads back; the text arrives as one argument.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "korvstore.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "speechdata/talk.h"

namespace {

namespace fs = std::filesystem;

class SpeechCmdText : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    home_ = Install() / "home";
    fs::create_directories(home_);
    wav_ = home_ / "spoken.wav";
    korv::test::WriteFileBytes(home_ / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                                        wav_.string() + "\"\n  format \"wav\"\n}\n");
  }
  // Saved as the speech settings window saves them.
  void Save(int speed, std::vector<std::string> notRead, std::vector<std::pair<std::string, std::string>> changed) {
    TKorvStoreTurn turn32(kSpeechRecord);  // loaded and saved as one writer
    TKorvTalk talk("");
    talk.Load();
    talk.Speed = speed;
    talk.NotRead = std::move(notRead);
    talk.FreeAll();
    for (auto& [w, r] : changed) {
      auto e = std::make_unique<TKorvTalkChgWord>();
      e->Word = w;
      e->Reading = r;
      talk.Add(std::move(e));
    }
    talk.Save();
  }
  // Exit code of speechcmd with these arguments.
  int Run(const std::vector<std::string>& args) {
    fs::remove(wav_);
    std::vector<std::string> argv{korv::test::BuiltProgram("speechcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    o.env = {{"HOME", home_.string()}, {"PULSE_SERVER", "/nonexistent"}};
    o.stderrSpec = korv::StdioSpec::ToFile(home_ / "stderr.txt");
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -1;
    auto st = p->Wait(60000);
    return st ? st->code : -1;
  }
  // sox's view of the WAV: seconds, or -1 when there is none.
  double Seconds() const {
    if (!fs::exists(wav_)) return -1;
    const auto out = home_ / "soxi.txt";
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    auto p = korv::Process::Spawn({"soxi", "-D", wav_.string()}, o);
    if (!p || korv::test::EndCode(*p, 10000) != 0) return -1;
    return std::atof(korv::test::ReadFileBytes(out).c_str());
  }
  std::string SoxInfo(const char* what) const {
    const auto out = home_ / "soxi-info.txt";
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    auto p = korv::Process::Spawn({"soxi", what, wav_.string()}, o);
    if (!p || korv::test::EndCode(*p, 10000) != 0) return {};
    std::string s = korv::test::ReadFileBytes(out);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  fs::path home_, wav_;
};

TEST_F(SpeechCmdText, SavedWordsAndSpeedReachTheVoice) {
  const std::string text = "障害です。ABC";
  Save(4, {}, {});
  ASSERT_EQ(Run({"-t", text, "-n", "1"}), 0) << korv::test::ReadFileBytes(home_ / "stderr.txt");
  const double plain = Seconds();
  ASSERT_GT(plain, 0.3);
  EXPECT_EQ(SoxInfo("-c"), "1");
  EXPECT_EQ(SoxInfo("-b"), "16");
  struct Case {
    const char* what;
    int speed;
    std::vector<std::string> notRead;
    std::vector<std::pair<std::string, std::string>> changed;
    double lo, hi;  // length against the plain reading
  } cases[] = {
      {"a long reading of ABC", 4, {}, {{"ABC", "サーバ室の空調設備の温度異常について"}}, 1.8, 20},
      {"ABC not read", 4, {"ABC"}, {}, 0.2, 0.9},
      {"slowest", 0, {}, {}, 1.3, 5},
      {"fastest", 9, {}, {}, 0.2, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Save(c.speed, c.notRead, c.changed);
    ASSERT_EQ(Run({"-t", text, "-n", "1"}), 0) << korv::test::ReadFileBytes(home_ / "stderr.txt");
    const double s = Seconds();
    EXPECT_GT(s, plain * c.lo) << s << " vs " << plain;
    EXPECT_LT(s, plain * c.hi) << s << " vs " << plain;
  }
  // Twice the count, twice the voice.
  Save(4, {}, {});
  ASSERT_EQ(Run({"-t", text, "-n", "2"}), 0);
  EXPECT_NEAR(Seconds(), 2 * plain, 0.1 * plain);
}

// The request file form reads with the same saved word lists.
TEST_F(SpeechCmdText, FileFormReadsWithTheSavedWords) {
  const fs::path file = Install() / "temp" / "MAV0001.txt";
  fs::create_directories(file.parent_path());
  korv::test::WriteFileBytes(file, korv::codec::TextToCp932("障害です。サーバ室の空調設備の温度異常です。"));
  Save(4, {}, {});
  ASSERT_EQ(Run({"-f", file.string()}), 0) << korv::test::ReadFileBytes(home_ / "stderr.txt");
  const double whole = Seconds();
  ASSERT_GT(whole, 0.5);
  Save(4, {"サーバ室の空調設備の温度異常です。"}, {});
  ASSERT_EQ(Run({"-f", file.string(), "--force-delete"}), 0);
  EXPECT_LT(Seconds(), whole * 0.6);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SpeechCmdText, TextIsOneArgumentAndBadLinesAreRefused) {
  // A double quote and a -x inside the text stay in it.
  const std::string text = "say \"yes\" -x -n 3";
  ASSERT_EQ(Run({"-t", text, "-n", "1", "-x"}), 0) << korv::test::ReadFileBytes(home_ / "stderr.txt");
  EXPECT_GT(Seconds(), 0.3);
  const std::string log = korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "speechcmd.log"));
  EXPECT_NE(log.find("speak text [say \"yes\" -x -n 3] count 1 after the console"), std::string::npos) << log;
  const std::vector<std::vector<std::string>> refused = {
      {"-t"}, {"-t", "a", "-n", "0"}, {"-t", "a", "-n", "31"}, {"-t", "a", "-n", "2x"},
      {"-t", "a", "-f", "x.txt"}, {"-f", "x.txt", "-n", "2"}, {"-t", "a", "--force-delete"}, {}};
  for (const auto& args : refused) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(Run(args), 2) << shown;
  }
}

}  // namespace
