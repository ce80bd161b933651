// The workers: beep steps on the audio device (a file sink), the queued
// commands of the WAV and read-aloud workers on the real desktop queue pipe.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "deskcmdqueue.h"
#include "desktop/deskswitch.h"
#include "desktop/desktrashlist.h"
#include "desktop/deskworkers.h"
#include "desktop/dtopregdat.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "queue_standin.h"
#include "wavplaylib.h"

namespace fs = std::filesystem;
using namespace korv::desktop;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {
// Each case works in a fresh installation with HOME moved inside it, so ALSA reads the case's own
// configuration and not that of the account running the tests. att_ and agent_ are asked of
// TKorvDtopRegDat after its Load.
class DeskWorkers : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvDtopRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvDtopRegDat dat;
    dat.Load();
    att_ = TKorvDtopRegDat::GetMsgBoxDir() + "/AttFiles";
    agent_ = TKorvDtopRegDat::GetInstallDir();
    home_ = Install() / "home";
    fs::create_directories(home_);
    const char* h = std::getenv("HOME");
    oldHome_ = h ? h : "";
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", oldHome_.c_str(), 1);
    // ALSA keeps its parsed configuration for the whole process. Dropped after HOME is back, it
    // cannot carry this case's sink into the next one.
    snd_config_update_free_global();
    TKorvDtopRegDat::Reset();
    KorvTest::TearDown();
  }
  // Redefines ALSA's default device as its file plugin with a null slave: what a worker plays
  // lands in sink as raw samples, without sound hardware. Freeing the cached configuration makes
  // the next open read the new .asoundrc.
  void UseFileSink(const fs::path& sink) {
    korv::test::WriteFileBytes(home_ / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                                        sink.string() + "\"\n  format \"raw\"\n}\n");
    snd_config_update_free_global();
  }
  std::string att_, agent_;
  fs::path home_;
  std::string oldHome_;
};
}  // namespace

TEST_F(DeskWorkers, BeepPatternsStepByStep) {
  struct Row {
    std::string pattern;
    int repeat;
    Strings steps;
  } rows[] = {
      {"3000,30,0,100,2000,30", 2, {"3000/30", "0/100", "2000/30", "3000/30", "0/100", "2000/30"}},
      {"440,10,880", 2, {"440/10", "440/10"}},  // the odd entry is skipped
      {"x,10,37,5", 1, {"37/5"}},               // an unreadable pair too
      {"", 0, {}},                              // nothing to play ends at once even when endless
  };
  for (const auto& r : rows) {
    Strings steps;
    // The tone function is passed in, so the steps are recorded as frequency/milliseconds without
    // a device. Two passes over three pairs give six steps.
    ExecutePlayBeep(r.pattern, r.repeat,
                    [&](int f, int ms) { steps.push_back(std::to_string(f) + "/" + std::to_string(ms)); });
    EXPECT_EQ(steps, r.steps) << r.pattern;
  }
  // Endless until the stop switch, which ends it after the current step.
  int n = 0;
  // Two steps a pass: the seventh is the first tone of the fourth pass. A stop set there must keep
  // the second half of that pass from sounding, so n stays 7.
  ExecutePlayBeep("100,1,0,1", 0, [&](int, int) {
    if (++n == 7) SetBeepStopped(true);
  });
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(IsBeepStopped());  // cleared again at the end
}

TEST_F(DeskWorkers, BeepWorkerSoundsTonesAndPausesOnTheDevice) {
  const fs::path sink = Install() / "tones.raw";
  UseFileSink(sink);
  TKorvDeskTopEnv env;
  env.Load();
  {
    TKorvDeskWorkerThreads w(env);
    // 37 and 36 lie on the two sides of the lowest frequency that sounds: the first gives 100 ms
    // of tone, the second 100 ms of pause.
    w.PostBeep(std::make_unique<TKorvBeep>(TKorvBeep{1, "37,100,36,100"}));
  }  // ended: the queued pattern has played
  const std::string raw = korv::test::ReadFileBytes(sink);
  // Bytes of 100 ms at two bytes a frame: a rate of 8000 would give 800 frames, so 1600 bytes. The
  // pause has to be written out as zeros, or the file would be half as long.
  const size_t half = WAVPLAY_TONE_RATE / 10 * 2;
  ASSERT_EQ(raw.size(), 2 * half);
  EXPECT_NE(raw.substr(0, half), std::string(half, '\0'));
  EXPECT_EQ(raw.substr(half), std::string(half, '\0'));

  // Held: nothing sounds.
  fs::remove(sink);
  // The sink of the first part is gone by now, so a file found at the end could come from this
  // second run alone.
  env.SetNoBeep(true);
  {
    TKorvDeskWorkerThreads w(env);
    w.PostBeep(std::make_unique<TKorvBeep>(TKorvBeep{1, "440,100"}));
  }
  EXPECT_FALSE(fs::exists(sink));
}

TEST_F(DeskWorkers, WavAndTalkQueueTheAgentsPlayers) {
  korv::montest::QueueStandIn desk(KORV_DESKCMDQUEUE_PIPE, true);
  ASSERT_TRUE(desk.Ok());
  korv::test::WriteFileBytes(att_ + "/s.wav", "RIFF");
  korv::test::WriteFileBytes(att_ + "/t.txt", "text");
  korv::test::WriteFileBytes(agent_ + "/ExeCmd/Sound/old.cmd", "pending");
  korv::test::WriteFileBytes(agent_ + "/ExeCmd/Talk/old.cmd", "pending");
  TKorvDeskTopEnv env;
  env.Load();
  TKorvDeskWorkerThreads w(env);
  // A count of 0 reaches wavplayer as one playing, -n 1, while the 3 further down is passed as it
  // is; speechcmd gets its 0 unchanged.
  w.PostWav(std::make_unique<TKorvWavPlay>(TKorvWavPlay{true, att_ + "/s.wav", 0, 0}));
  ASSERT_TRUE(desk.WaitCount(1));
  auto c = desk.Commands()[0];
  EXPECT_EQ(c.tag, "Sound");
  EXPECT_EQ(c.argv, (Strings{agent_ + "/Program/wavplayer", "-f", att_ + "/s.wav", "-x", "-n", "1", "-d"}));
  EXPECT_FALSE(fs::exists(agent_ + "/ExeCmd/Sound/old.cmd"));
  // The player still needs the file, so it is entered in the trash list with its number of
  // attempts and not deleted here.
  EXPECT_EQ(korv::profile::ReadInt(att_ + "/Trash.dat", "TrashList", att_ + "/s.wav", 0), DESKSHELL_TRASH_ATTEMPTS);
  std::unique_ptr<korv::reg::Key> k;
  uint32_t v = 0;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\SoundPlay", k), korv::reg::Status::Ok);
  k->GetDword("StopSndpl", v);
  EXPECT_EQ(v, 1u);

  w.PostWav(std::make_unique<TKorvWavPlay>(TKorvWavPlay{true, att_ + "/s.wav", 0, 3}));
  w.PostSpeech(std::make_unique<TKorvSpeechcmd>(TKorvSpeechcmd{true, att_ + "/t.txt", 1, 0}));
  ASSERT_TRUE(desk.WaitCount(3));
  Strings talk, sound;
  // Two workers feed the pipe, so the arrival order is open and the tag tells the commands apart.
  // The later Sound command overwrites the first, which leaves the one with count 3.
  for (const auto& cmd : desk.Commands()) (cmd.tag == "Talk" ? talk : sound) = cmd.argv;
  EXPECT_EQ(sound[5], "3");
  EXPECT_EQ(talk, (Strings{agent_ + "/Program/speechcmd", "-desk", "-f", att_ + "/t.txt", "-n", "0",
                           "--force-delete", "-x"}));
  EXPECT_FALSE(fs::exists(agent_ + "/ExeCmd/Talk/old.cmd"));  // not read to the last: emptied

  // Holds delete the file and queue nothing; FTP sounds and missing files only log.
  env.SetNoWav(true);
  // The switch changed after w was built: the worker has to consult env when a request comes, not
  // a copy from its start.
  w.PostWav(std::make_unique<TKorvWavPlay>(TKorvWavPlay{true, att_ + "/s.wav", 0, 1}));
  korv::test::WriteFileBytes(att_ + "/f.wav", "RIFF");
  w.PostWav(std::make_unique<TKorvWavPlay>(TKorvWavPlay{true, att_ + "/f.wav", 1, 1}));
  ASSERT_TRUE(korv::test::WaitFor([&] { return !fs::exists(att_ + "/s.wav"); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(att_ + "/f.wav"));
  EXPECT_EQ(desk.Commands().size(), 3u);
}

// Each saved switch, written as the console's menus save it and read by a
// fresh load, reaches the worker that acts on it.
TEST_F(DeskWorkers, SavedSwitchesReachTheWorkers) {
  korv::montest::QueueStandIn desk(KORV_DESKCMDQUEUE_PIPE, true);
  ASSERT_TRUE(desk.Ok());
  struct Row {
    const char* key;
    const char* name;
    bool wav;  // else a reading
    size_t commands;
    std::string tag;
    bool fileKept, pendingTalkKept;
  } rows[] = {
      {"Setting\\NoNotify", "NoWav", true, 0, "", false, true},
      {"Setting\\NoNotify", "NoRead", false, 0, "", false, true},
      {"Setting\\Talk", "ExeViaDirForSound", false, 1, "Sound", true, false},
      {"Setting\\Talk", "ReadToTheLast", false, 1, "Talk", true, true},
      {"", "", false, 1, "Talk", true, false},  // nothing set
  };
  const std::string root = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Consolier\\";
  size_t seen = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Both keys go before each row, or a switch of the row before would still be set. The last row
    // writes none and so shows the defaults.
    for (const char* k : {"Setting\\NoNotify", "Setting\\Talk"}) korv::reg::Key::DeleteTree(root + k);
    if (*r.key) {
      std::unique_ptr<korv::reg::Key> k;
      ASSERT_EQ(korv::reg::Key::Create(root + r.key, k), korv::reg::Status::Ok);
      k->SetDword(r.name, 1);
    }
    const std::string file = att_ + (r.wav ? "/s.wav" : "/t.txt");
    korv::test::WriteFileBytes(file, "data");
    korv::test::WriteFileBytes(agent_ + "/ExeCmd/Talk/pending.cmd", "pending");
    TKorvDeskTopEnv env;
    env.Load();
    {
      TKorvDeskWorkerThreads w(env);
      if (r.wav)
        w.PostWav(std::make_unique<TKorvWavPlay>(TKorvWavPlay{true, file, 0, 1}));
      else
        w.PostSpeech(std::make_unique<TKorvSpeechcmd>(TKorvSpeechcmd{true, file, 1, 1}));
    }
    ASSERT_TRUE(desk.WaitCount(seen + r.commands));
    std::this_thread::sleep_for(100ms);
    auto cmds = desk.Commands();
    ASSERT_EQ(cmds.size(), seen + r.commands);
    if (r.commands) EXPECT_EQ(cmds.back().tag, r.tag);
    seen = cmds.size();
    EXPECT_EQ(fs::exists(file), r.fileKept);
    EXPECT_EQ(fs::exists(agent_ + "/ExeCmd/Talk/pending.cmd"), r.pendingTalkKept);
  }
}
