// speechtalk and speechcmd speak on the default audio device; each test
// process's ALSA "default" device is a WAV file (a file plugin in its
// ~/.asoundrc), read back with soxi.
#include <chrono>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

// Each test gives a speaker its own home directory, and so its own WAV, then starts a program
// there and judges it by exit code, stderr, the request file and the length of the audio.
class Speech : public korv::test::KorvTest {
 protected:
  struct Speaker {
    std::filesystem::path home, wav, err;
  };
  // The name keeps the homes apart, so two processes running at once write different WAV files.
  // The file plugin's slave is "null", so no sound hardware is needed.
  Speaker MakeSpeaker(const std::string& name) {
    Speaker s;
    s.home = Install() / ("home-" + name);
    std::filesystem::create_directories(s.home);
    s.wav = s.home / "spoken.wav";
    s.err = s.home / "stderr.txt";
    korv::test::WriteFileBytes(s.home / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                                        s.wav.string() + "\"\n  format \"wav\"\n}\n");
    return s;
  }
  std::unique_ptr<korv::Process> Run(const Speaker& s, std::vector<std::string> argv) {
    korv::SpawnOptions o;
    // alsa-lib finds the .asoundrc through HOME. The PULSE_SERVER path does not exist, which keeps
    // a PulseAudio client from reaching the desktop's own sound server.
    o.env = {{"HOME", s.home.string()}, {"PULSE_SERVER", "/nonexistent"}};
    o.stderrSpec = korv::StdioSpec::ToFile(s.err);
    return korv::Process::Spawn(argv, o);
  }
  // Literals in this source are UTF-8, while the request files are written in CP932.
  std::filesystem::path Text(const std::string& name, const std::string& utf8) {
    const auto p = Install() / name;
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(utf8));
    return p;
  }
  // Seconds of audio in the WAV file, by soxi.
  static double Seconds(const std::filesystem::path& wav) {
    // The error_code overload does not throw. A missing WAV or a failed soxi gives -1, which fails
    // each EXPECT_GT on a length.
    std::error_code ec;
    if (!std::filesystem::exists(wav, ec)) return -1;
    const auto out = wav.parent_path() / "soxi.txt";
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    auto p = korv::Process::Spawn({"soxi", "-D", wav.string()}, o);
    if (!p || korv::test::EndCode(*p, 10000) != 0) return -1;
    return std::atof(korv::test::ReadFileBytes(out).c_str());
  }
  const std::string talk_ = korv::test::BuiltProgram("speechtalk").string();
  const std::string cmd_ = korv::test::BuiltProgram("speechcmd").string();
};

}  // namespace

TEST_F(Speech, TwoRequestsSpeakOneAfterTheOther) {
  std::string longText;
  // Six repeats make the first speech outlast the start of the second process; its WAV must exceed
  // 3 seconds below.
  for (int i = 0; i < 6; ++i) longText += "障害が発生しました。サーバを確認してください。";
  const auto a = Text("a.txt", longText), b = Text("b.txt", "確認しました。");
  const Speaker sa = MakeSpeaker("a"), sb = MakeSpeaker("b");
  auto pa = Run(sa, {talk_, a.string()});
  ASSERT_TRUE(pa);
  // The WAV appearing shows that the first process has the device open. Starting the second one
  // earlier would leave open which of them speaks first.
  ASSERT_TRUE(korv::test::WaitFor([&] { return std::filesystem::exists(sa.wav); }, std::chrono::seconds(30)));
  auto pb = Run(sb, {talk_, b.string()});
  ASSERT_TRUE(pb);
  // While the first speaks, the second waits for it.
  while (pa->IsRunning()) {
    // This WAV lies in the second speaker's home, so only the second process can create it.
    EXPECT_FALSE(std::filesystem::exists(sb.wav));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(korv::test::EndCode(*pa, 60000), 0) << korv::test::ReadFileBytes(sa.err);
  ASSERT_EQ(korv::test::EndCode(*pb, 60000), 0) << korv::test::ReadFileBytes(sb.err);
  EXPECT_GT(Seconds(sa.wav), 3.0);
  EXPECT_GT(Seconds(sb.wav), 0.3);
  EXPECT_LT(Seconds(sb.wav), Seconds(sa.wav));
  // Without -d the files stay.
  EXPECT_TRUE(std::filesystem::exists(a));
}

TEST_F(Speech, MissingFileAndDelete) {
  const Speaker s = MakeSpeaker("x");
  auto p = Run(s, {talk_, (Install() / "none.txt").string()});
  ASSERT_TRUE(p);
  // A missing request file ends with exit code 1 and a message on stderr, and the audio device is
  // not opened, so no WAV appears.
  EXPECT_EQ(korv::test::EndCode(*p, 30000), 1);
  EXPECT_NE(korv::test::ReadFileBytes(s.err).find("Error specified file not exist"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(s.wav));
  // The next request proceeds; -d deletes its file.
  const auto t = Text("t.txt", "テストです。");
  // The failed run left no WAV, so the length measured below belongs to this run.
  p = Run(s, {talk_, t.string(), "-d"});
  ASSERT_TRUE(p);
  EXPECT_EQ(korv::test::EndCode(*p, 30000), 0) << korv::test::ReadFileBytes(s.err);
  EXPECT_FALSE(std::filesystem::exists(t));
  EXPECT_GT(Seconds(s.wav), 0.3);
}

TEST_F(Speech, SpeechCommand) {
  const Speaker s = MakeSpeaker("c");
  const auto t = Text("MAV0001.txt", "メールを受信しました。");
  auto p = Run(s, {cmd_, "-f", t.string(), "-m", "speech", "--force-delete"});
  ASSERT_TRUE(p);
  EXPECT_EQ(korv::test::EndCode(*p, 30000), 0) << korv::test::ReadFileBytes(s.err);
  EXPECT_FALSE(std::filesystem::exists(t));
  EXPECT_GT(Seconds(s.wav), 0.3);
  // Without --force-delete the file stays; a missing file is exit code 1.
  const auto k = Text("keep.txt", "はい。");
  // The WAV of the run before still lies in this home, so from here on just exit codes and the
  // request file are checked.
  p = Run(s, {cmd_, "-f", k.string()});
  ASSERT_TRUE(p);
  EXPECT_EQ(korv::test::EndCode(*p, 30000), 0);
  EXPECT_TRUE(std::filesystem::exists(k));
  p = Run(s, {cmd_, "-f", (Install() / "none.txt").string(), "--force-delete"});
  ASSERT_TRUE(p);
  EXPECT_EQ(korv::test::EndCode(*p, 30000), 1);
  // With neither a file nor a text to speak, the command line is refused with 2, distinct from the
  // 1 of a missing file.
  p = Run(s, {cmd_, "-x"});
  ASSERT_TRUE(p);
  EXPECT_EQ(korv::test::EndCode(*p, 30000), 2);
}
