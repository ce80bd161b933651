// The desktop road across real processes: dialcmd, korvanesvc, alertcore and
// linedaemon on no line send a desktop item's request with sendnotify to the
// real deskwatch of a desktop agent on loopback; the console's InBox watch
// takes it up in this process with a recording sink and the real workers:
// the lamp beep as tones in an ALSA file sink, the WAV played by the agent's
// wavplayer from the Sound queue into another sink, the read-aloud vector
// run from the Talk queue.
#include <alsa/asoundlib.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>

#include "desklog.h"
#include "devsim/devsim.h"
#include "desktop/deskenv.h"
#include "desktop/deskswitch.h"
#include "desktop/deskworkers.h"
#include "desktop/dtopregdat.h"
#include "desktop/inboxwatch.h"
#include "deskcmdqueue.h"
#include "deskwatch.h"
#include "korv/install_desktop.h"
#include "korv/registry.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "netdat.h"
#include "road_fixture.h"
#include "wavplaylib.h"

namespace ldtest {
namespace {

using namespace korv::desktop;

struct Sink : TKorvDeskTopSink {
  std::mutex m;
  std::vector<std::unique_ptr<TKorvDeskTopMsg>> posts;
  void OnRecvMsg(std::unique_ptr<TKorvDeskTopMsg> msg) override {
    std::lock_guard g(m);
    posts.push_back(std::move(msg));
  }
  void OnEndForWatch() override {}
  void OnEndClient() override {}
  size_t Posts() {
    std::lock_guard g(m);
    return posts.size();
  }
};


std::string AlsaFileSink(const fs::path& sink) {
  return "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + sink.string() + "\"\n  format \"raw\"\n}\n";
}

int RunProgram(const std::vector<std::string>& argv) {
  auto p = korv::Process::Spawn(argv, {});
  return p ? korv::test::EndCode(*p, 60000) : -1;
}

class DesktopRoad : public MediaRoad {
 protected:
  void SetUp() override {
    MediaRoad::SetUp();
    if (HasFatalFailure()) return;
    TKorvDtopRegDat::Reset();
    korv::install::CreateDesktopAgent(Install());
    agent_ = korv::install::DesktopAgentDir(Install());
    port_ = korv::test::FreePort();
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Open(std::string(korv::install::kDesktopAgentRoot) + "\\Setting", k), korv::reg::Status::Ok);
    k->SetDword("NetworkPort", static_cast<uint32_t>(port_));
    k->SetString("AgentPassword", Cipher("desk-pw"));
    // The sending installation's agent password: the same shared secret.
    ASSERT_TRUE(korv::test::AgentPasswordSet(Install(), Cipher("desk-pw")));
    // The agent's players: wavplayer is the product's WAV player; the
    // read-aloud program records what it was given.
    fs::remove(agent_ / "Program/wavplayer");
    fs::remove(agent_ / "Program/speechcmd");
    fs::copy_file(korv::test::BuiltProgram("lampsend"), agent_ / "Program/wavplayer");
    korv::test::WriteFileBytes(agent_ / "Program/speechcmd",
                               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (Install() / "talk.txt").string() + "\"\n");
    fs::permissions(agent_ / "Program/speechcmd", fs::perms::owner_all);
    // Two file sinks: the tones of this process, the samples of the player.
    const char* h = std::getenv("HOME");
    oldHome_ = h ? h : "";
    fs::create_directories(Install() / "home");
    fs::create_directories(Install() / "deskhome");
    korv::test::WriteFileBytes(Install() / "home/.asoundrc", AlsaFileSink(Install() / "tones.raw"));
    korv::test::WriteFileBytes(Install() / "deskhome/.asoundrc", AlsaFileSink(Install() / "wav.raw"));
    ::setenv("HOME", (Install() / "home").c_str(), 1);
    snd_config_update_free_global();
  }
  void TearDown() override {
    if (dw_) {
      korv::NamedEvent::Create(korv::deskwatch::kTerminateEvent, true, false)->Set();
      EXPECT_EQ(korv::test::EndCode(*dw_, 60000), 0);
      korv::NamedEvent::Create(korv::deskwatch::kTerminateEvent, true, false)->Reset();
    }
    ::setenv("HOME", oldHome_.c_str(), 1);
    snd_config_update_free_global();
    TKorvDtopRegDat::Reset();
    MediaRoad::TearDown();
  }
  void StartDeskwatch() {
    korv::SpawnOptions o;
    o.env = {{"HOME", (Install() / "deskhome").string()}};
    o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "deskwatch.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(Install() / "deskwatch.out", true);
    dw_ = korv::Process::Spawn({korv::test::BuiltProgram("deskwatch").string()}, o);
    ASSERT_TRUE(dw_);
    ASSERT_TRUE(WaitFor([] { return korv::PipeExists(KORV_DESKCMDQUEUE_PIPE); }, std::chrono::seconds(20)));
  }
  std::string DeskLog() const { return ReadFileBytes(fs::path(korv::desklog::LogFolder()) / "deskwatch.log"); }
  // The console's watch of its InBox with the real workers, in this
  // process, until the one request has come and meanwhile() has waited.
  void WatchInbox(Sink& sink, const std::function<void()>& meanwhile) {
    TKorvDtopRegDat().Load();
    SetStopDeskconsole(false);
    TKorvDeskTopEnv env;
    env.Load();
    TKorvDeskTopMsgList list(TKorvDtopRegDat::GetMsgBoxDir());
    TKorvDeskWorkerThreads workers(env);
    TKorvInboxWatch watch(env, list, sink, workers);
    watch.Start();
    EXPECT_TRUE(WaitFor([&] { return sink.Posts() == 1; }, std::chrono::seconds(30))) << DeskLog();
    meanwhile();
    korv::NamedEvent::Create(kMainThreadEndEvent, true, false)->Set();
    watch.Join();
    korv::NamedEvent::Create(kMainThreadEndEvent, true, false)->Reset();
  }
  // Net netId of group 001 as the net editor's item class saves it: one
  // desktop item on this test's port with a lamp message, the rest as fill sets.
  void SaveDesktopNet(const std::string& netId, const std::function<void(::TKorvNetItemDesktop&)>& fill) {
    ::TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = netId;
    net.ReNotify = 1;
    auto item = std::make_unique<::TKorvNetItemDesktop>();
    item->NotifyPortNo = std::to_string(port_);
    item->UsePatoLamp = true;
    item->Switch = -1;
    item->UsePlampMesssage = true;
    item->PlampMessageType = 0;
    fill(*item);
    net.Add(std::move(item));
    net.Save();
  }
  std::string AgentLogs() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(korv::desklog::LogFolder(), ec))
      if (e.is_regular_file() && e.path().filename() != "deskwatch.log")
        all += "== " + e.path().filename().string() + "\n" + ReadFileBytes(e.path());
    return all;
  }

  fs::path agent_;
  int port_ = 0;
  std::string oldHome_;
  std::unique_ptr<korv::Process> dw_;
};

TEST_F(DesktopRoad, RequestReachesTheConsolesWatchAndWorkers) {
  const fs::path wav = Install() / "data/alarm.wav";
  fs::create_directories(wav.parent_path());
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", wav.string(), "synth", "0.3",
                 "sine", "440"}),
            0);
  ASSERT_EQ(RunProgram({"sox", wav.string(), "-t", "raw", (Install() / "data/alarm.raw").string()}), 0);
  WriteCp932(Install() / "lib/group/dtp1.ini",
             "[Common]\nNotifyPortNo=" + std::to_string(port_) +
                 "\nNotifyCount=1\nNotify_0=0,1,127.0.0.1\n"
                 "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\nUsePlampBeep=1\nPlampBeepRepeat=1\nPlampBeepPattern=37,100,36,100\n"
                 "[Sound]\nUseSound=1\nSoundRepeat=1\nWavFile=" + wav.string() +
                 "\n[ReadMessage]\nUseReadMsg=1\nReadRepeat=2\nReadMsg=Alarm\n");
  User("");
  Net("dtp,260,t,dtp1.ini");
  StartDeskwatch();
  StartService("");
  ASSERT_EQ(Dialcmd("disk C: low", "001/0002", false), 0);
  ExpectItemSent();
  EXPECT_NE(DeskLog().find("Request Received. Peer[127.0.0.1:"), std::string::npos) << DeskLog() << SmainLog();
  EXPECT_EQ(DeskLog().find("desk-pw"), std::string::npos);

  Sink sink;
  WatchInbox(sink, [&] {
    EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(Install() / "talk.txt").ends_with('\n'); }, std::chrono::seconds(30)))
        << DeskLog();
    EXPECT_TRUE(WaitFor([&] { return DeskLog().find("Tag[Sound] Pid") != std::string::npos &&
                                     DeskLog().find("Command Ended. Tag[Sound]") != std::string::npos; },
                        std::chrono::seconds(30)))
        << DeskLog();
  });
  // The index entry of the data file, under the sending machine's section.
  ASSERT_EQ(sink.posts.size(), 1u);
  const std::string dataName = fs::path(sink.posts[0]->DataFilePath).filename().string();
  const std::string section = dataName.substr(0, dataName.find('_'));
  const fs::path att = agent_ / "MsgBox/AttFiles";
  EXPECT_EQ(korv::profile::ReadString((att / "RecvMsg.ini").string(), section, dataName, ""), "0");
  // The lamp beep: a tone, then a pause, on the audio device.
  const std::string tones = ReadFileBytes(Install() / "tones.raw");
  const size_t half = WAVPLAY_TONE_RATE / 10 * 2;
  ASSERT_EQ(tones.size(), 2 * half);
  EXPECT_NE(tones.substr(0, half), std::string(half, '\0'));
  EXPECT_EQ(tones.substr(half), std::string(half, '\0'));
  // The WAV: the player's samples are the sent file's.
  // The sink's file is written by the player's own process, which may still
  // be closing it when the worker has logged the command's end.
  const std::string alarm = ReadFileBytes(Install() / "data/alarm.raw");
  WaitFor([&] { return ReadFileBytes(Install() / "wav.raw") == alarm; }, std::chrono::seconds(20));
  EXPECT_TRUE(ReadFileBytes(Install() / "wav.raw") == alarm)
      << ReadFileBytes(Install() / "wav.raw").size() << " of " << alarm.size() << " bytes\n"
      << DeskLog() << ReadFileBytes(Install() / "deskwatch.out") << AgentLogs();
  // The read-aloud vector, word by word, its file in AttFiles.
  const std::string talk = ReadFileBytes(Install() / "talk.txt");
  EXPECT_EQ(talk.rfind("-desk\n-f\n" + att.string() + "/", 0), 0u) << talk;
  EXPECT_NE(talk.find("_TALK_"), std::string::npos) << talk;
  EXPECT_NE(talk.find("\n-n\n2\n--force-delete\n-x\n"), std::string::npos) << talk;
}

// A desktop item's lamp message as the net editor's item class saves it: 400
// characters reach the console whole; one longer than the line daemon reads
// is not sent cut, and Message.log says the item failed and why.
TEST_F(DesktopRoad, AFourHundredCharacterMessageReachesTheConsoleWhole) {
  std::string text = "監視";
  for (int i = 0; i < 400; ++i) text += "あ";
  text += "END";
  std::string tooLong;
  for (int i = 0; i < 2100; ++i) tooLong += "い";  // 4,200 stored bytes
  User("");
  Net("dtp,260,t,dtp1.ini");
  TKorvRegDat::Reset();
  auto save = [&](const std::string& netId, const std::string& message) {
    SaveDesktopNet(netId, [&](::TKorvNetItemDesktop& item) {
      auto local = std::make_unique<::TKorvDesktopItemNotify>();
      local->Local = true;
      item.Notifies.Add(std::move(local));
      item.PlampMessage = message;
    });
  };
  save("0002", text);
  save("0003", tooLong);
  StartDeskwatch();
  StartService("");
  ASSERT_EQ(Dialcmd("long text", "001/0003", false), 0);
  ASSERT_TRUE(MessageHas("デスクトップへの通知が失敗しました。(メッセージが4096バイトを超えるため送信しませんでした)"))
      << MessageLog() << Log();
  // The line daemon's own log says so too (the daemon of no line keeps its own file).
  std::string daemonLogs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(korv::logcore::LogFilePath("System", "smodem0.log").parent_path(), ec))
    if (e.path().filename().string().rfind("smodem", 0) == 0) daemonLogs += Read(e.path());
  EXPECT_NE(daemonLogs.find("mdmn_thd_sysdesktop: desktop message or read-aloud text over 4096 bytes, not sent."),
            std::string::npos)
      << daemonLogs;
  ASSERT_EQ(Dialcmd("disk C: low", "001/0002", false), 0);
  ASSERT_TRUE(MessageHas("デスクトップへの通知が成功しました。")) << MessageLog() << Log();

  Sink sink;
  WatchInbox(sink, [] {});
  ASSERT_EQ(sink.posts.size(), 1u);
  // The file the console shows, read as the console reads it.
  const std::string shown = korv::codec::TextFromCp932(ReadFileBytes(sink.posts[0]->PlampMessage));
  EXPECT_EQ(shown, text + "\r\n");
}

// A desktop item with four consoles, in a network of the test's own with a
// real name server (NSD): a name it does not know, a console on another
// network whose real deskwatch has another agent password, an address on
// that link where nothing answers (a PC switched off), and the console of
// this machine. Sent at once (one call for all) and queued (one sender
// command each): the item succeeds as one console took it, and each console
// not reached has its own Message.log line with the cause.
TEST_F(DesktopRoad, EachConsoleNotReachedIsNamedWithItsCause) {
  ASSERT_TRUE(korv::test::EnterPrivateNetwork());
  korv::test::PrivateNames names(Install() / "names", "pc-ok IN A 127.0.0.1\npc-pw IN A 10.9.0.2\n");
  ASSERT_TRUE(names.Running()) << names.Log();

  // The far network: a namespace on a veth link, its own installation and
  // desktop agent, whose password is not ours.
  korv::SpawnOptions quiet;
  quiet.stdoutSpec = korv::StdioSpec::Null();
  quiet.stderrSpec = korv::StdioSpec::Null();
  devsim::FarEnd far("dtp", "10.9.0.1", "10.9.0.2");
  ASSERT_TRUE(far.Ok());
  const std::string pid = std::to_string(far.Pid());
  const fs::path farRoot = Install().parent_path() / "far-root", farInst = Install().parent_path() / "far-install";
  korv::SpawnOptions inFar = quiet;
  inFar.env = {{"KORVANE_SYSROOT", farRoot.string()}};
  {
    auto k = korv::Process::Spawn({korv::test::BuiltProgram("korvinit").string(), "create", farInst.string()}, inFar);
    ASSERT_TRUE(k);
    ASSERT_EQ(korv::test::EndCode(*k, 60000), 0);
  }
  {
    const std::string mine = korv::SysRoot().string();
    ::setenv("KORVANE_SYSROOT", farRoot.c_str(), 1);
    std::unique_ptr<korv::reg::Key> k;
    const bool opened =
        korv::reg::Key::Open(std::string(korv::install::kDesktopAgentRoot) + "\\Setting", k) == korv::reg::Status::Ok;
    if (opened) {
      k->SetDword("NetworkPort", static_cast<uint32_t>(port_));
      k->SetString("AgentPassword", Cipher("another-pw"));
      k->SetString("ServerAddress", "10.9.0.1");
    }
    k.reset();
    ::setenv("KORVANE_SYSROOT", mine.c_str(), 1);
    ASSERT_TRUE(opened);
  }
  korv::SpawnOptions farOpt;
  farOpt.env = {{"KORVANE_SYSROOT", farRoot.string()}, {"HOME", (Install() / "deskhome").string()}};
  farOpt.stdoutSpec = korv::StdioSpec::ToFile(Install() / "far-deskwatch.out", true);
  farOpt.stderrSpec = korv::StdioSpec::ToFile(Install() / "far-deskwatch.out", true);
  auto farWatch = korv::Process::Spawn({"nsenter", "-t", pid, "-n", korv::test::BuiltProgram("deskwatch").string()}, farOpt);
  ASSERT_TRUE(farWatch);
  ASSERT_TRUE(WaitFor([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, "10.9.0.2", &a.sin_addr);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return up;
  }, std::chrono::seconds(30)))
      << ReadFileBytes(Install() / "far-deskwatch.out");

  User("");
  Net("dtp,260,t,dtp1.ini");
  TKorvRegDat::Reset();
  auto save = [&](const std::string& netId, bool noWait) {
    SaveDesktopNet(netId, [&](::TKorvNetItemDesktop& item) {
      item.NoWaitNotify = noWait;
      for (const char* host : {"pc-gone.korvane.test", "pc-pw.korvane.test", "10.9.0.9", "pc-ok.korvane.test"}) {
        auto n = std::make_unique<::TKorvDesktopItemNotify>();
        n->Addr = host;
        item.Notifies.Add(std::move(n));
      }
      item.PlampMessage = "disk";
    });
  };
  save("0002", false);
  save("0003", true);
  // The command queue that runs the queued senders.
  fs::copy_file(korv::test::BuiltProgram("sendnotify"), Install() / "program/sendnotify",
                fs::copy_options::overwrite_existing);
  auto mncmd = korv::Process::Spawn({korv::test::BuiltProgram("mncmdsvc").string()}, quiet);
  ASSERT_TRUE(mncmd);
  ASSERT_TRUE(WaitFor([] {
    std::error_code e;
    for (const auto& f : fs::directory_iterator(korv::PipesDir(), e))
      if (f.path().filename().string().find("korvane_cmdqueue") != std::string::npos) return true;
    return false;
  }));
  StartDeskwatch();
  StartService("");
  const std::vector<std::pair<std::string, std::string>> notReached = {
      {"pc-gone.korvane.test", "名前解決できません"},
      {"pc-pw.korvane.test(10.9.0.2)", "パスワードを拒否されました"},
      {"10.9.0.9", "相手に到達できません"},
  };
  for (const char* netId : {"0002", "0003"}) {
    SCOPED_TRACE(netId);
    const size_t sent = Count(MessageLog(), "デスクトップへの通知が成功しました。");
    const size_t received = Count(DeskLog(), "Request Received. Peer[127.0.0.1:");
    ASSERT_EQ(Dialcmd("disk C: low", std::string("001/") + netId, false), 0);
    EXPECT_TRUE(WaitFor([&] { return Count(MessageLog(), "デスクトップへの通知が成功しました。") > sent; },
                        std::chrono::seconds(60)))
        << MessageLog() << Log();
    EXPECT_TRUE(WaitFor([&] { return Count(DeskLog(), "Request Received. Peer[127.0.0.1:") > received; },
                        std::chrono::seconds(60)))
        << DeskLog();
    for (const auto& [who, cause] : notReached) {
      const std::string line = "デスクトップ[" + who + "]への通知が失敗しました。(" + cause + ")";
      EXPECT_TRUE(WaitFor([&] { return Count(MessageLog(), line) == (std::string(netId) == "0002" ? 1u : 2u); },
                          std::chrono::seconds(60)))
          << line << "\n" << MessageLog() << Log();
    }
  }
  // Each line names its notification as the service's own lines do.
  EXPECT_TRUE(std::regex_search(MessageLog(), std::regex("通知番号\\[[0-9]+\\] 001,0003,\\*\\*\\*\\* デスクトップ\\[10\\.9\\.0\\.9\\]")))
      << MessageLog();
  std::string farLines;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(farInst, ec))
    if (e.is_regular_file() && e.path().filename() == "deskwatch.log") farLines += ReadFileBytes(e.path());
  // The two sends refused; the empty connection that waited for the port is
  // no refusal, only a connection that sent nothing.
  EXPECT_EQ(Count(farLines, "Request Refused : wrong or missing agent password. Peer[10.9.0.1:"), 2u) << farLines;
  EXPECT_EQ(Count(farLines, "Nothing Sent. Peer[10.9.0.1:"), 1u) << farLines;
  EXPECT_EQ(farLines.find("another-pw"), std::string::npos);
  farWatch->Terminate(10000, SIGTERM);
  mncmd->Terminate(10000, SIGTERM);
}

}  // namespace
}  // namespace ldtest
