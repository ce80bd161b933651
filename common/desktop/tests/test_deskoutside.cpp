// The agent's outside layers as the console uses them, on an installation
// korvinit made: its logs in LogPath, the players started from its Program
// folder (wavplayer's repeat, stop and delete; speechcmd's reading ended by
// talkstop), the queues cancelled, the stop of all outputs, the address
// check and the lamp limits.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "cancelcmdlib.h"
#include "cmdqueue.h"
#include "desktop/deskhelpers.h"
#include "desktop/desklog.h"
#include "desktop/deskswitch.h"
#include "desktop/deskworkers.h"
#include "desktop/dtopregdat.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using namespace korv::desktop;
using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

const std::string kAgentRoot = "HKEY_LOCAL_MACHINE\\" + std::string(kAgentKey);
const std::string kSoundPlay = std::string(korv::reg::kProductRoot) + "\\Setting\\SoundPlay";

std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(path, k), korv::reg::Status::Ok) << path;
  return k;
}

uint32_t Dword(const std::string& path, const char* name, uint32_t missing = 999) {
  std::unique_ptr<korv::reg::Key> k;
  uint32_t v = missing;
  if (korv::reg::Key::Open(path, k) == korv::reg::Status::Ok) k->GetDword(name, v);
  return v;
}

// 16-bit mono PCM at 8000 Hz, a saw tooth so no sample block repeats by chance.
std::string Wav(size_t frames) {
  std::string data;
  for (size_t i = 0; i < frames; ++i) {
    const int16_t v = static_cast<int16_t>((i * 37) % 20000 - 10000);
    data.append(reinterpret_cast<const char*>(&v), 2);
  }
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  return "RIFF" + u32(static_cast<uint32_t>(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(8000) +
         u32(16000) + u16(2) + u16(16) + "data" + u32(static_cast<uint32_t>(data.size())) + data;
}

// A FIFO as the sound device, read slowly in a thread: the player is paced
// by the reader, so a stop lands while it plays.
class SlowSink {
 public:
  explicit SlowSink(fs::path p) : path_(std::move(p)) {
    ::mkfifo(path_.c_str(), 0600);
    reader_ = std::thread([this] {
      const int fd = ::open(path_.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buf[2048];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got_ += static_cast<size_t>(n);
        if (!fast_) std::this_thread::sleep_for(10ms);
      }
      ::close(fd);
    });
  }
  ~SlowSink() {
    fast_ = true;
    // Unblocks a reader whose writer never came.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    reader_.join();
  }
  size_t Got() const { return got_; }
  void Drain() { fast_ = true; }

 private:
  fs::path path_;
  std::atomic<size_t> got_{0};
  std::atomic<bool> fast_{false};
  std::thread reader_;
};

class DeskOutside : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvDtopRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvDtopRegDat dat;
    dat.Load();
    agent_ = TKorvDtopRegDat::GetInstallDir();
    att_ = TKorvDtopRegDat::GetMsgBoxDir() + "/AttFiles";
    home_ = Install() / "home";
    fs::create_directories(home_);
    const char* h = std::getenv("HOME");
    oldHome_ = h ? h : "";
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", oldHome_.c_str(), 1);
    snd_config_update_free_global();
    TKorvDtopRegDat::Reset();
    KorvTest::TearDown();
  }
  void UseFileSink(const fs::path& sink) {
    WriteFileBytes(home_ / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + sink.string() +
                                            "\"\n  format \"raw\"\n}\n");
    snd_config_update_free_global();
  }
  // A program of the agent's Program folder, with this test's HOME.
  std::unique_ptr<korv::Process> Run(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), agent_ + "/Program/" + name);
    korv::SpawnOptions o;
    o.env = {{"HOME", home_.string()}};
    auto p = korv::Process::Spawn(args, o);
    EXPECT_TRUE(p) << name;
    return p;
  }
  std::string agent_, att_;
  fs::path home_;
  std::string oldHome_;
};

}  // namespace

TEST_F(DeskOutside, KorvinitLinksTheAgentsPrograms) {
  for (const auto& [name, built] : std::vector<std::pair<std::string, std::string>>{
           {"desktrash", "desktrash"}, {"talkstop", "talkstop"}, {"speechcmd", "speechcmd"}, {"wavplayer", "lampsend"}}) {
    const fs::path link = fs::path(agent_) / "Program" / name;
    ASSERT_TRUE(fs::is_symlink(link)) << name;
    EXPECT_EQ(fs::read_symlink(link), korv::test::BuiltProgram(built)) << name;
  }
}

TEST_F(DeskOutside, LogsGoToTheAgentsLogPathAsPidAndText) {
  // LogPath is read at each line: a changed folder is used at once.
  const fs::path logs = Install() / "desklogs";
  Key(kAgentRoot + "\\PathName")->SetString("LogPath", logs.string());
  DtpDebugLog("%s: Start", "Probe");
  DtpErrorLog("%s: broken(%d)", "Probe", 7);
  DtpDebugLog("%s", std::string(2000, 'x').c_str());
  const std::string text = ReadFileBytes(logs / "deskconsole.log");
  const std::string pid = "[" + std::to_string(::getpid()) + "] ";
  EXPECT_NE(text.find(pid + "Probe: Start\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(pid + "[Error!] Probe: broken(7)\r\n"), std::string::npos);
  EXPECT_NE(text.find(pid + std::string(1023, 'x') + "\r\n"), std::string::npos);  // cut to 1023 bytes

  // The receive log holds only entries a line feed would break.
  EXPECT_TRUE(DtpRecvMsgLog("PC1", "a_20260101_000000_1_2_3.dat", "1", "Confirm"));
  EXPECT_FALSE(fs::exists(logs / "recvmsg.log"));
  EXPECT_TRUE(DtpRecvMsgLog("PC1", "bad\nname", "1", "Confirm"));
  EXPECT_NE(ReadFileBytes(logs / "recvmsg.log").find(pid + "PC1,bad"), std::string::npos);
}

TEST_F(DeskOutside, WavplayerRepeatsClearsItsStopSwitchAndDeletesOnlyAgentFiles) {
  const fs::path sink = Install() / "sound.raw";
  UseFileSink(sink);
  const std::string wav = Wav(2000);
  const std::string samples = wav.substr(44);
  WriteFileBytes(att_ + "/s.wav", wav);
  // A stop left set by an earlier stop request does not hold back a new sound.
  Key(kSoundPlay)->SetDword("StopSndpl", 1);
  auto p = Run("wavplayer", {"-f", att_ + "/s.wav", "-x", "-n", "3", "-d"});
  ASSERT_EQ(korv::test::EndCode(*p, 30000), 0);
  EXPECT_EQ(ReadFileBytes(sink), samples + samples + samples);
  EXPECT_EQ(Dword(kSoundPlay, "StopSndpl"), 0u);
  EXPECT_FALSE(fs::exists(att_ + "/s.wav"));

  // -d keeps a file outside the agent's folders.
  const fs::path outside = Install() / "outside.wav";
  WriteFileBytes(outside, wav);
  p = Run("wavplayer", {"-f", outside.string(), "-x", "-n", "1", "-d"});
  ASSERT_EQ(korv::test::EndCode(*p, 30000), 0);
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(DeskOutside, WavplayerEndsWhenTheConsoleAsksItToStop) {
  const fs::path fifo = Install() / "sound.fifo";
  SlowSink sink(fifo);
  UseFileSink(fifo);
  WriteFileBytes(att_ + "/long.wav", Wav(80000));  // 10 s a pass
  auto p = Run("wavplayer", {"-f", att_ + "/long.wav", "-x", "-n", "10"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return sink.Got() > 20000; }, 30s));
  WavplayerStop();  // the console's request
  const int code = korv::test::EndCode(*p, 10000);
  sink.Drain();
  EXPECT_EQ(code, 44);
  EXPECT_LT(sink.Got(), 10u * 160000u / 2);
}

TEST_F(DeskOutside, TalkstopEndsTheRunningReadingAndNotTheNext) {
  const fs::path fifo = Install() / "talk.fifo";
  auto sink = std::make_unique<SlowSink>(fifo);
  UseFileSink(fifo);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This message is read aloud on the desktop. ";
  WriteFileBytes(att_ + "/read.txt", text);
  auto reading = Run("speechcmd", {"-desk", "-f", att_ + "/read.txt", "-n", "30", "--force-delete", "-x"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return sink->Got() > 50000; }, 60s));
  auto stop = Run("talkstop", {});
  EXPECT_EQ(korv::test::EndCode(*stop, 15000), 0);
  EXPECT_EQ(korv::test::EndCode(*reading, 5000), 4);
  const size_t heard = sink->Got();
  sink->Drain();
  sink.reset();
  EXPECT_LT(heard, 2000000u);  // thirty readings of this text are far longer
  EXPECT_FALSE(fs::exists(att_ + "/read.txt"));

  // The next reading is heard in full (count 0 reads once).
  const fs::path out = Install() / "next.raw";
  UseFileSink(out);
  WriteFileBytes(att_ + "/next.txt", "next");
  auto next = Run("speechcmd", {"-desk", "-f", att_ + "/next.txt", "-n", "0", "--force-delete", "-x"});
  EXPECT_EQ(korv::test::EndCode(*next, 60000), 0);
  EXPECT_GT(fs::file_size(out), 1000u);
  // --force-delete of a desktop reading keeps a file outside the agent's folders.
  const fs::path outside = Install() / "outside.txt";
  WriteFileBytes(outside, "kept");
  next = Run("speechcmd", {"-desk", "-f", outside.string(), "-n", "1", "--force-delete", "-x"});
  EXPECT_EQ(korv::test::EndCode(*next, 60000), 0);
  EXPECT_TRUE(fs::exists(outside));
  // With no reading running talkstop ends at once.
  stop = Run("talkstop", {});
  EXPECT_EQ(korv::test::EndCode(*stop, 3000), 0);
}

TEST_F(DeskOutside, CancelEmptiesTheAgentQueuesAndTheServiceQueue) {
  const fs::path exe(agent_ + "/ExeCmd");
  for (const char* q : {"Sound", "Talk", "CommandExecution"}) WriteFileBytes(exe / q / "cmd1", "x");
  fs::create_directories(exe / "Sound" / "sub");
  WriteFileBytes(exe / "Sound" / "sub" / "kept", "x");
  const fs::path target = Install() / "target.txt";
  WriteFileBytes(target, "x");
  fs::create_symlink(target, exe / "Talk" / "link");
  EXPECT_EQ(CanCmd_CancelDTPExeCmd(), 1);
  for (const char* q : {"Sound", "Talk", "CommandExecution"}) EXPECT_FALSE(fs::exists(exe / q / "cmd1")) << q;
  EXPECT_FALSE(fs::exists(fs::symlink_status(exe / "Talk" / "link")));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(exe / "Sound" / "sub" / "kept"));

  // The service's queue: nothing listening is a failure; the real receiver drops what waits.
  EXPECT_EQ(CanCmd_CancelKorvExeCmd(), 0);
  korv::SpawnOptions o;
  o.env = {{"KORV_MNCMD_HOLD", "1"}};
  auto svc = korv::Process::Spawn({korv::test::BuiltProgram("mncmdsvc").string()}, o);
  ASSERT_TRUE(svc);
  const std::string prog = (Install() / "program").string();
  const char* argv[] = {nullptr, "-f", "x", nullptr};
  const std::string speech = prog + "/speechcmd";
  argv[0] = speech.c_str();
  ASSERT_TRUE(korv::test::WaitFor([&] { return MkCmd_MakeCommandExecuteFile("Talk", argv, 0, 0) != 0; }, 10s));
  EXPECT_FALSE(fs::is_empty(Install() / "service/cmdqueue"));
  EXPECT_EQ(CanCmd_CancelKorvExeCmd(), 1);
  EXPECT_TRUE(fs::is_empty(Install() / "service/cmdqueue"));
  svc->Terminate(5000, SIGTERM);
}

TEST_F(DeskOutside, StopNotifyOutputsStopsEverySound) {
  const fs::path exe(agent_ + "/ExeCmd");
  WriteFileBytes(exe / "Sound" / "w1", "x");
  WriteFileBytes(exe / "Talk" / "t1", "x");
  SetBeepStopped(false);
  Key(kSoundPlay)->SetDword("StopSndpl", 0);
  StopNotifyOutputs();
  EXPECT_TRUE(IsBeepStopped());
  EXPECT_EQ(Dword(kSoundPlay, "StopSndpl"), 1u);
  EXPECT_FALSE(fs::exists(exe / "Sound" / "w1"));
  EXPECT_FALSE(fs::exists(exe / "Talk" / "t1"));
  // talkstop was started from the agent's Program folder.
  EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(TKorvDtopRegDat::GetLogDir() + "/talkstop.log"); }, 15s));
}

TEST_F(DeskOutside, SpeechSettingsStartFromTheProgramFolder) {
  // A program of the operator's own in place of the link.
  const fs::path prog = fs::path(agent_) / "Program" / "speechset";
  fs::remove(prog);
  WriteFileBytes(prog, "#!/bin/sh\necho \"$#\" > \"" + (Install() / "started").string() + "\"\n");
  fs::permissions(prog, fs::perms::owner_all);
  ExecuteSpeechset();
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(Install() / "started"); }));
  EXPECT_TRUE(korv::test::WaitFor([&] { return ReadFileBytes(Install() / "started") == "0\n"; }));
  // Without it the failure is logged.
  fs::remove(prog);
  ExecuteSpeechset();
  EXPECT_NE(ReadFileBytes(TKorvDtopRegDat::GetLogDir() + "/deskconsole.log").find("[Error!] ExecuteSpeechset: Speechset.exe execute error"),
            std::string::npos);
}

TEST_F(DeskOutside, AddressCheckWarnsOncePerPeriodWithoutNetwork) {
  const std::string proc = kAgentRoot + "\\ProcessSetting";
  struct Row {
    std::vector<std::string> addresses;
    bool has;
    int warnings;
    uint32_t flag;  // IPAddressChecked afterwards (999: absent)
  } rows[] = {
      {{"127.0.0.1", "::1"}, false, 1, 1},  // loopback alone is no network
      {{}, false, 0, 1},                    // the second start stays silent
      {{"127.0.0.1", "192.0.2.7"}, true, 0, 999},
      {{}, false, 1, 1},  // a new period without network warns again
  };
  for (const auto& r : rows) {
    int warnings = 0;
    std::string shown;
    EXPECT_EQ(ThisMachineHasIPAddr(
                  [&](const std::string& t) {
                    ++warnings;
                    shown = t;
                  },
                  &r.addresses),
              r.has);
    EXPECT_EQ(warnings, r.warnings);
    if (warnings) {
      EXPECT_EQ(shown, "IPアドレスを取得できませんでしたので\nKorvane Desktop Agent を終了します。");
    }
    EXPECT_EQ(Dword(proc, "IPAddressChecked"), r.flag);
  }
}

TEST_F(DeskOutside, LampLimitsDefaultEachOnItsOwn) {
  int lo = 0, hi = 0;
  EXPECT_EQ(GetLampMaxWaitTime(), 120);
  EXPECT_EQ(GetLampMaxDisplayCount(), 2000);
  GetLampCharSizeRange(lo, hi);
  EXPECT_EQ(lo, 8);
  EXPECT_EQ(hi, 72);
  auto k = Key(kAgentRoot + "\\Setting\\DesktopLamp");
  k->SetDword("MinCharSize", 10);
  k->SetDword("MaxWaitTime", 30);
  GetLampCharSizeRange(lo, hi);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 72);
  EXPECT_EQ(GetLampMaxWaitTime(), 30);
  EXPECT_EQ(GetLampMaxDisplayCount(), 2000);
}
