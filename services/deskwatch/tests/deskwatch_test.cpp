// The real deskwatch on a korvinit installation: requests sent by the real
// sendnotify program, cabinets read by cablib, the request taken up by the
// console's InBox watch; the command queue fed through deskcmdqueue.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <map>
#include <optional>
#include <mutex>

#include "base64lib.h"
#include "cablib/gcab.h"
#include "deskcmdqueue.h"
#include "desktop/deskswitch.h"
#include "desktop/deskworkers.h"
#include "desktop/dtopregdat.h"
#include "desktop/inboxwatch.h"
#include "deskwatch.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/hostile.h"
#include "korv/test/mailpeers.h"
#include "korv/test/modes.h"
#include "korv/test/nondefault.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

namespace {

const std::string kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Consolier";


bool Listening(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

std::string Cipher(const std::string& plain) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
  return out;
}

struct Recorder : korv::desktop::TKorvDeskTopSink, korv::desktop::TKorvDeskWorkers {
  std::mutex m;
  std::vector<std::unique_ptr<korv::desktop::TKorvDeskTopMsg>> posts;
  std::vector<korv::desktop::TKorvWavPlay> wavs;
  void OnRecvMsg(std::unique_ptr<korv::desktop::TKorvDeskTopMsg> msg) override {
    std::lock_guard g(m);
    posts.push_back(std::move(msg));
  }
  void OnEndForWatch() override {}
  void OnEndClient() override {}
  void PostBeep(std::unique_ptr<korv::desktop::TKorvBeep>) override {}
  void PostWav(std::unique_ptr<korv::desktop::TKorvWavPlay> r) override {
    std::lock_guard g(m);
    wavs.push_back(*r);
  }
  void PostSpeech(std::unique_ptr<korv::desktop::TKorvSpeechcmd>) override {}
  void EndAll() override {}
  size_t Posts() {
    std::lock_guard g(m);
    return posts.size();
  }
};

class Deskwatch : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    korv::desktop::TKorvDtopRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    korv::desktop::TKorvDtopRegDat().Load();
    agent_ = Install() / "Consolier";
    inbox_ = agent_ / "MsgBox/InBox";
    att_ = agent_ / "MsgBox/AttFiles";
    // Deliberately not the installation's: a port of this test's own (tests
    // run side by side) and a test secret on both sides, as the console's
    // settings window and the message agent settings store it (no
    // installation has one).
    port_ = korv::test::FreePort();
    Setting()->SetDword("NetworkPort", static_cast<uint32_t>(port_));
    Setting()->SetString("AgentPassword", Cipher("desk-pw"));
    SenderPassword("desk-pw");
    // The program queued for the Sound tag: records its arguments, one run at a time.
    Script(agent_ / "Program/wavplayer",
           "#!/bin/sh\necho \"start $*\" >> \"" + (Install() / "runs.txt").string() +
               "\"\nsleep 0.3\necho end >> \"" + (Install() / "runs.txt").string() + "\"\n");
    Script(agent_ / "Program/tool", "#!/bin/sh\necho \"tool $*\" >> \"" + (Install() / "runs.txt").string() + "\"\n");
  }
  void TearDown() override {
    StopDeskwatch();
    korv::desktop::TKorvDtopRegDat::Reset();
    KorvTest::TearDown();
  }
  static void Script(const fs::path& p, const std::string& text) {
    fs::remove(p);  // never written through a link to a built program
    WriteFileBytes(p, text);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  std::unique_ptr<korv::reg::Key> Setting() {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Open(kRoot + "\\Setting", k);
    return k;
  }
  // The sending installation's agent password (the service copy of network.dat).
  void SenderPassword(const std::string& pw) {
    const fs::path dat = Install() / "service/lib/Network/network.dat";
    fs::create_directories(dat.parent_path());
    korv::profile::WriteString(dat.string(), "Common", "Password", Cipher(pw));
  }
  // prefix: a command that runs it elsewhere (a network namespace), where
  // the port is not seen from here: then its start line is waited for.
  void StartDeskwatch(const std::string& consolePid = "", const std::vector<std::string>& prefix = {}) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "deskwatch.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(Install() / "deskwatch.out", true);
    korv::SpawnError e;
    std::vector<std::string> argv = prefix;
    argv.push_back(korv::test::BuiltProgram("deskwatch").string());
    if (!consolePid.empty()) argv.push_back(consolePid);
    dw_ = korv::Process::Spawn(argv, o, &e);
    ASSERT_TRUE(dw_) << e.Message();
    auto listening = [&] {
      return prefix.empty() ? Listening(port_) : Log().find("Start. Port[" + std::to_string(port_) + "]") != std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] { return listening() && korv::PipeExists(KORV_DESKCMDQUEUE_PIPE); }, 20s))
        << ReadFileBytes(Install() / "deskwatch.out");
  }
  void StopDeskwatch() {
    if (!dw_) return;
    const auto t0 = std::chrono::steady_clock::now();
    korv::NamedEvent::Create(korv::deskwatch::kTerminateEvent, true, false)->Set();
    EXPECT_EQ(korv::test::EndCode(*dw_, 60000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
    korv::NamedEvent::Create(korv::deskwatch::kTerminateEvent, true, false)->Reset();
    dw_.reset();
  }
  // A request as the line daemon's desktop worker writes it: the data file
  // and its attachments in a cabinet, Base64 in the request's second part.
  fs::path Package(const std::string& requestFile, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path dir = Install() / ("pkg" + std::to_string(++pkgs_));
    fs::create_directories(dir);
    std::string b64text;
    if (!files.empty()) {
      korv::cab::Writer w;
      std::string err;
      int n = 0;
      for (const auto& [stored, content] : files) {
        const fs::path src = dir / ("f" + std::to_string(++n));
        WriteFileBytes(src, content);
        EXPECT_TRUE(w.Add(src.string(), stored, nullptr, 0, &err)) << err;
      }
      EXPECT_TRUE(w.Write((dir / "p.cab").string(), {}, &err)) << err;
      EXPECT_TRUE(FileEncodeBase64((dir / "p.cab").c_str(), (dir / "p.b64").c_str()));
      b64text = ReadFileBytes(dir / "p.b64");
    }
    const std::string b = "------=_20261219101500";
    std::string t = "Subject: _%Korvane_DESKTOPCLIENT_RequestMessage\nFrom: server#127.0.0.1\n";
    if (!files.empty()) t += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n";
    t += "\n[Request]\nRequestFile = " + requestFile + "\n\n";
    if (!files.empty())
      t += "\n--" + b + "\nContent-Type: Application/octet-stream\nContent-Transfer-Encoding: base64\n"
           "Content-Disposition: filename=\"p.cab\"\n\n" + b64text + "\n--" + b + "--\n";
    WriteFileBytes(dir / "req.txt", t);
    return dir / "req.txt";
  }
  // The real sender program; its exit code (0 delivered).
  int Send(const fs::path& file, bool desk = true) {
    std::vector<std::string> argv = {korv::test::BuiltProgram("sendnotify").string(), "-c", "127.0.0.1", "-f",
                                     file.string(), "-i", std::to_string(port_)};
    if (desk) argv.push_back("-a");
    auto p = korv::Process::Spawn(argv, {});
    return p ? korv::test::EndCode(*p, 30000) : -1;
  }
  std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Log() {
    const fs::path log = fs::path(korv::desktop::TKorvDtopRegDat::GetLogDir()) / "deskwatch.log";
    return fs::exists(log) ? ReadFileBytes(log) : std::string();
  }

  fs::path agent_, inbox_, att_;
  int port_ = 0, pkgs_ = 0;
  std::unique_ptr<korv::Process> dw_;
};

const std::string kData = "server_20261219_101500_0001_000_7-0000.dat";

}  // namespace

TEST_F(Deskwatch, RequestsAndTheirRefusals) {
  {
    // What the agent keeps takes the installation's rule, not its umask.
    korv::test::ScopedUmask mask(077);
    StartDeskwatch();
  }
  const std::string wav = "server_20261219_101500_0001_000_WAV_7-0000.wav";
  WriteFileBytes(att_ / "taken.dat", "earlier");
  struct Row {
    const char* what;
    std::string requestFile;
    std::vector<std::pair<std::string, std::string>> files;
    bool desk;
    std::string senderPw;
    std::string logged;
  } rows[] = {
      {"no password line", kData, {{kData, "[Common]\n"}}, false, "desk-pw", "wrong or missing agent password"},
      {"wrong password", kData, {{kData, "[Common]\n"}}, true, "other-pw", "wrong or missing agent password"},
      {"traversal name in the cabinet", kData, {{"..\\..\\evil.dat", "x"}, {kData, "[Common]\n"}}, true, "desk-pw",
       "cabinet name refused [..\\..\\evil.dat]"},
      {"folder name in the cabinet", kData, {{"sub\\x.dat", "x"}, {kData, "[Common]\n"}}, true, "desk-pw",
       "cabinet name refused [sub\\x.dat]"},
      {"absolute name in the cabinet", kData, {{"/tmp/evil.dat", "x"}, {kData, "[Common]\n"}}, true, "desk-pw",
       "cabinet name refused [\\tmp\\evil.dat]"},
      {"drive name in the cabinet", kData, {{"C:evil.dat", "x"}, {kData, "[Common]\n"}}, true, "desk-pw",
       "cabinet name refused [C:evil.dat]"},
      {"traversal RequestFile", "..\\" + kData, {{kData, "[Common]\n"}}, true, "desk-pw",
       "RequestFile is not a plain file name"},
      {"data file not in the cabinet", kData, {{wav, "RIFF"}}, true, "desk-pw", "the data file is not in the cabinet"},
      {"name already in AttFiles", kData, {{wav, "RIFF"}, {"taken.dat", "new"}, {kData, "[Common]\n"}}, true, "desk-pw",
       "already in AttFiles [taken.dat]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SenderPassword(r.senderPw);
    const size_t before = Log().size();
    EXPECT_EQ(Send(Package(r.requestFile, r.files), r.desk), 1) << Log();
    EXPECT_NE(Log().find(r.logged, before), std::string::npos) << Log().substr(before);
    EXPECT_TRUE(Entries(inbox_).empty()) << Log();
    EXPECT_EQ(Entries(att_), std::vector<std::string>{"taken.dat"}) << Log();
    EXPECT_EQ(ReadFileBytes(att_ / "taken.dat"), "earlier");
  }
  // The password line is the request's last line: the same text elsewhere
  // does not stand for it.
  {
    const fs::path req = Package(kData, {{kData, "[Common]\n"}});
    std::string t = ReadFileBytes(req);
    t.insert(t.find("[Request]"), "desk-pw\n");
    WriteFileBytes(req, t);
    EXPECT_EQ(Send(req, false), 1);
    EXPECT_TRUE(Entries(inbox_).empty());
  }
  // A sender without an agent password of its own sends nothing.
  {
    const fs::path dat = Install() / "service/lib/Network/network.dat";
    korv::profile::WriteString(dat.string(), "Common", "Password", "");
    const size_t before = Log().size();
    EXPECT_EQ(Send(Package(kData, {{kData, "[Common]\n"}})), 2);
    EXPECT_EQ(Log().size(), before) << "nothing reached the receiver";
    EXPECT_TRUE(Entries(inbox_).empty());
  }
  EXPECT_FALSE(fs::exists(Install() / "evil.dat"));
  EXPECT_FALSE(fs::exists("/tmp/evil.dat"));
  EXPECT_EQ(Log().find("desk-pw"), std::string::npos);
  EXPECT_EQ(Log().find("other-pw"), std::string::npos);

  // Accepted: the files in AttFiles, the request in InBox without the password line.
  SenderPassword("desk-pw");
  const fs::path req = Package(kData, {{wav, "RIFF-samples"}, {kData, "[Sound]\nUseSound=1\nWavFile=" + wav + "\n"}});
  const std::string sent = ReadFileBytes(req);
  ASSERT_EQ(Send(req), 0) << Log();
  EXPECT_EQ(Entries(att_), (std::vector<std::string>{kData, wav, "taken.dat"}));
  EXPECT_EQ(ReadFileBytes(att_ / wav), "RIFF-samples");
  // The data file holds the notification's cancel key: the agent's alone.
  EXPECT_EQ(fs::status(att_ / kData).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(att_ / wav).permissions(), fs::perms(0660));
  const auto in = Entries(inbox_);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(fs::path(in[0]).extension(), ".txt");
  EXPECT_EQ(fs::status(inbox_ / in[0]).permissions(), fs::perms(0660));
  EXPECT_EQ(ReadFileBytes(inbox_ / in[0]), sent);
}

TEST_F(Deskwatch, OnlyTheSendersOfServerAddress) {
  Setting()->SetString("ServerAddress", "192.0.2.10, 198.51.100.7");
  StartDeskwatch();
  EXPECT_EQ(Send(Package(kData, {{kData, "[Common]\n"}})), 1);
  EXPECT_TRUE(Entries(inbox_).empty());
  EXPECT_NE(Log().find("sender not allowed. Peer[127.0.0.1:"), std::string::npos) << Log();
  StopDeskwatch();
  Setting()->SetString("ServerAddress", "192.0.2.10,127.0.0.1");
  StartDeskwatch();
  EXPECT_EQ(Send(Package(kData, {{kData, "[Common]\n"}})), 0) << Log();
  EXPECT_EQ(Entries(inbox_).size(), 1u);
  // A name that resolves to nothing is named in the log; the others still count.
  StopDeskwatch();
  Setting()->SetString("ServerAddress", "srv-01.invalid,127.0.0.1");
  StartDeskwatch();
  EXPECT_TRUE(WaitFor([&] { return Log().find("Not Resolved") != std::string::npos; })) << Log();
  EXPECT_NE(Log().find("ServerAddress Not Resolved. Requests from it are refused. Name[srv-01.invalid]"),
            std::string::npos)
      << Log();
}

// What the console's settings window stores counts from the next request,
// without a new start of the receiver.
TEST_F(Deskwatch, PasswordAndSendersAreReadForEachRequest) {
  Setting()->DeleteValue("AgentPassword");
  StartDeskwatch();
  struct Step {
    const char* what;
    std::optional<std::string> agentPassword;  // enciphered into the setting; nullopt: none
    const char* servers;
    int sent;
    const char* logged;
  } steps[] = {
      {"no password yet", std::nullopt, "", 1, "no agent password set"},
      {"the password typed", "desk-pw", "", 0, "Request Received"},
      {"changed: the sender's old one is refused", "new-pw", "", 1, "wrong or missing agent password"},
      {"back, another sender only", "desk-pw", "192.0.2.10", 1, "sender not allowed"},
      {"this sender listed again", "desk-pw", "192.0.2.10, 127.0.0.1", 0, "Request Received"},
  };
  size_t accepted = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.agentPassword) Setting()->SetString("AgentPassword", Cipher(*st.agentPassword));
    else Setting()->DeleteValue("AgentPassword");
    Setting()->SetString("ServerAddress", st.servers);
    const size_t before = Log().size();
    EXPECT_EQ(Send(Package(kData, {{kData, "[Common]\n"}})), st.sent) << Log().substr(before);
    EXPECT_NE(Log().find(st.logged, before), std::string::npos) << Log().substr(before);
    if (st.sent == 0) {
      ++accepted;
      // Taken out again, as the console does, so the next one may use the name.
      for (const auto& e : Entries(inbox_)) fs::remove(inbox_ / e);
      fs::remove(att_ / kData);
    }
    EXPECT_TRUE(Entries(inbox_).empty());
  }
  EXPECT_EQ(accepted, 2u);
  EXPECT_EQ(Log().find("new-pw"), std::string::npos);
}

TEST_F(Deskwatch, NoAgentPasswordRefusesEverything) {
  Setting()->DeleteValue("AgentPassword");
  StartDeskwatch();
  EXPECT_EQ(Send(Package(kData, {{kData, "[Common]\n"}})), 1);
  EXPECT_TRUE(Entries(inbox_).empty());
  EXPECT_NE(Log().find("no agent password set"), std::string::npos) << Log();
}

// The console's watch takes up what the receiver left: index entry, one post,
// the sound with its path in AttFiles.
TEST_F(Deskwatch, TheWatchTakesTheDeliveredRequest) {
  StartDeskwatch();
  const std::string wav = "server_20261219_101500_0001_000_WAV_7-0000.wav";
  ASSERT_EQ(Send(Package(kData, {{wav, "RIFF"},
                                 {kData, "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\n[Sound]\nUseSound=1\nWavFile=" + wav +
                                             "\nSoundRepeat=2\n"}})),
            0)
      << Log();
  korv::desktop::SetStopDeskconsole(false);
  korv::desktop::TKorvDeskTopEnv env;
  env.Load();
  korv::desktop::TKorvDeskTopMsgList list(korv::desktop::TKorvDtopRegDat::GetMsgBoxDir());
  Recorder rec;
  korv::desktop::TKorvInboxWatch watch(env, list, rec, rec);
  watch.Start();
  EXPECT_TRUE(WaitFor([&] { return rec.Posts() == 1 && Entries(inbox_).size() <= 1; }, 30s));
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& e : Entries(inbox_))
      if (fs::path(e).extension() == ".txt") return false;
    return true;
  }, 30s));
  korv::NamedEvent::Create(korv::desktop::kMainThreadEndEvent, true, false)->Set();
  watch.Join();
  korv::NamedEvent::Create(korv::desktop::kMainThreadEndEvent, true, false)->Reset();
  EXPECT_EQ(korv::profile::ReadString((att_ / "RecvMsg.ini").string(), "server", kData, ""), "0");
  ASSERT_EQ(rec.wavs.size(), 1u);
  EXPECT_EQ(rec.wavs[0].File, (att_ / wav).string());
  EXPECT_EQ(rec.wavs[0].Repeat, 2);
}

TEST_F(Deskwatch, CommandQueueRunsWhatEachTagPermits) {
  StartDeskwatch();
  const std::string runs = (Install() / "runs.txt").string();
  auto put = [](const char* tag, std::vector<std::string> argv) {
    std::vector<const char*> v;
    for (auto& a : argv) v.push_back(a.c_str());
    v.push_back(nullptr);
    return DeskCmd_MakeCommandExecuteFile(tag, v.data(), 0);
  };
  const std::string wavplayer = (agent_ / "Program/wavplayer").string(), tool = (agent_ / "Program/tool").string();
  // Two sounds: one at a time, in order, each argument one element.
  EXPECT_EQ(put("Sound", {wavplayer, "-f", "/a b.wav", "-x", "-n", "1", "-d"}), 1);
  EXPECT_EQ(put("Sound", {wavplayer, "-f", "/c.wav"}), 1);
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(runs).find("start -f /c.wav\nend\n") != std::string::npos; }, 20s))
      << ReadFileBytes(runs) << Log();
  EXPECT_EQ(ReadFileBytes(runs), "start -f /a b.wav -x -n 1 -d\nend\nstart -f /c.wav\nend\n");
  // Refused: another program under Sound or Talk, an unknown tag, a program
  // outside the agent's allow-list under CommandExecution.
  EXPECT_EQ(put("Sound", {"/bin/sh", "-c", "echo x >> " + runs}), 0);
  EXPECT_EQ(put("Talk", {tool}), 0);
  EXPECT_EQ(put("Other", {wavplayer}), 0);
  EXPECT_EQ(put("CommandExecution", {tool, "one"}), 0);
  // Listed with 1 in the agent's korvane.ini: it runs.
  korv::profile::WriteString((agent_ / "Program/korvane.ini").string(), "AllowCommandExecution", "tool", "1");
  EXPECT_EQ(put("CommandExecution", {tool, "two"}), 1);
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(runs).find("tool two") != std::string::npos; }, 20s)) << Log();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReadFileBytes(runs), "start -f /a b.wav -x -n 1 -d\nend\nstart -f /c.wav\nend\ntool two\n");
  EXPECT_TRUE(Entries(agent_ / "ExeCmd/Sound").empty());
  EXPECT_TRUE(Entries(agent_ / "ExeCmd/CommandExecution").empty());
}

// A queue emptied before its turn runs nothing (the folder is read again
// before each start); the queue lies in the tag's FolderName.
TEST_F(Deskwatch, EmptiedQueueRunsNothing) {
  const std::string runs = (Install() / "runs.txt").string();
  ASSERT_TRUE(korv::test::ChangeDesktopAgentValue("Setting\\ExeCmd\\Sound", "FolderName", "Sound2"));
  Script(agent_ / "Program/wavplayer", "#!/bin/sh\necho \"start $*\" >> \"" + runs + "\"\nsleep 2\n");
  {
    // The queue folder and its files by the installation's rule, not the umask.
    korv::test::ScopedUmask mask(077);
    StartDeskwatch();
  }
  const std::string wavplayer = (agent_ / "Program/wavplayer").string();
  std::vector<const char*> first = {wavplayer.c_str(), "one", nullptr}, second = {wavplayer.c_str(), "two", nullptr};
  ASSERT_EQ(DeskCmd_MakeCommandExecuteFile("Sound", first.data(), 0), 1);
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(runs).find("start one") != std::string::npos; }, 20s));
  ASSERT_EQ(DeskCmd_MakeCommandExecuteFile("Sound", second.data(), 0), 1);
  const auto queued = Entries(agent_ / "ExeCmd/Sound2");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(fs::status(agent_ / "ExeCmd/Sound2").permissions(), fs::perms(02770));
  EXPECT_EQ(fs::status(agent_ / "ExeCmd/Sound2" / queued[0]).permissions(), fs::perms(0660));
  EXPECT_TRUE(Entries(agent_ / "ExeCmd/Sound").empty());
  korv::desktop::DeleteWavPlayList();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(ReadFileBytes(runs), "start one\n");
}

TEST_F(Deskwatch, EndsWithTheConsoleWhoseIdItWasGiven) {
  // A console in its own session, not our child from deskwatch's view.
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    auto console = korv::Process::Spawn({"sleep", "600"}, {});
    ASSERT_TRUE(console);
    StartDeskwatch(std::to_string(console->Pid()));
    console->Kill(sig);
    EXPECT_EQ(korv::test::EndCode(*dw_, 20000), 0) << Log();
    EXPECT_FALSE(Listening(port_));
    EXPECT_NE(Log().find("Console Ended. Pid[" + std::to_string(console->Pid()) + "]"), std::string::npos) << Log();
    EXPECT_LT(Log().find("Console Ended."), Log().rfind("End."));
    dw_.reset();
    // The next receiver takes the port at once.
    auto next = korv::Process::Spawn({"sleep", "600"}, {});
    StartDeskwatch(std::to_string(next->Pid()));
    StopDeskwatch();
    next->Terminate(5000, SIGKILL);
  }
  // A console already gone, or an id that names nothing: no receiver is left running.
  struct Row {
    std::string arg;
    int code;
  } rows[] = {{"999999999", 0}, {"abc", 1}, {"0", 1}, {"12x", 1}};
  auto gone = korv::Process::Spawn({"true"}, {});
  ASSERT_TRUE(gone);
  const std::string goneId = std::to_string(gone->Pid());
  ASSERT_EQ(korv::test::EndCode(*gone, 10000), 0);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.arg);
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("deskwatch").string(), r.arg}, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(korv::test::EndCode(*p, 20000), r.code);
  }
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("deskwatch").string(), goneId}, {});
  ASSERT_TRUE(p);
  EXPECT_EQ(korv::test::EndCode(*p, 20000), 0);
  EXPECT_FALSE(Listening(port_));
}

// Silent connections kept at 32 by a peer that opens a new one whenever one
// is dropped: a real request still gets in at once, and a connection that
// sends nothing is ended after a short time.
TEST_F(Deskwatch, SilentConnectionsNeverKeepARequestOut) {
  StartDeskwatch();
  auto connect = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  auto closedByPeer = [](int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  };
  {
    const int quiet = connect();
    ASSERT_GE(quiet, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(closedByPeer(quiet, 15000));
    const auto silentFor = std::chrono::steady_clock::now() - t0;
    EXPECT_GT(silentFor, 4s);
    EXPECT_LT(silentFor, 8s);
    ::close(quiet);
    EXPECT_NE(Log().find("Nothing Received In 5000 ms. Peer[127.0.0.1:"), std::string::npos) << Log();
  }
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread silent([&] {
    std::vector<int> held;
    while (!stop) {
      for (auto it = held.begin(); it != held.end();) {
        if (closedByPeer(*it, 0)) {
          ::close(*it);
          it = held.erase(it);
        } else {
          ++it;
        }
      }
      while (held.size() < 32) {
        const int fd = connect();
        if (fd < 0) break;
        held.push_back(fd);
        ++opened;
      }
      std::this_thread::sleep_for(20ms);
    }
    for (int fd : held) ::close(fd);
  });
  ASSERT_TRUE(WaitFor([&] { return opened >= 32; }));
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string data = "server_20261219_101500_000" + std::to_string(i) + "_000_7-0000.dat";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(Package(data, {{data, "[Common]\n"}})), 0) << Log();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(fs::exists(att_ / data));
    std::this_thread::sleep_for(1s);
  }
  stop = true;
  silent.join();
  EXPECT_EQ(Entries(inbox_).size(), 3u);
  EXPECT_NE(Log().find("Connection Dropped : room for another. Peer[127.0.0.1:"), std::string::npos) << Log();
}

// The receiver in a network namespace of its own, and every kind of hostile
// peer from one address and from several beside a polite console server at
// another: the polite request is stored within two seconds throughout, and
// deskwatch.log names each hostile address about once a minute, not once a
// connection. Deliberately not the installation's: ServerAddress lists every
// peer address, so that the hostile ones reach the door and not only the
// sender filter.
TEST_F(Deskwatch, HostilePeersFromOneOrManyAddressesNeverKeepARequestOut) {
  auto net = korv::test::PeerNet::Make(20);
  if (!net) GTEST_SKIP() << "no network namespace here";
  std::string servers;
  for (size_t i = 0; i < net->Peers(); ++i) servers += (i ? "," : "") + net->PeerAddr(i);
  Setting()->SetString("ServerAddress", servers);
  StartDeskwatch("", net->Enter());
  const std::string polite = net->PeerAddr(0);
  int sent = 0;
  auto exchange = [&] {
    char name[64];
    std::snprintf(name, sizeof name, "server_20261219_101500_%04d_000_7-0000.dat", ++sent % 10000);
    const std::string text = ReadFileBytes(Package(name, {{name, "[Common]\n"}})) + "desk-pw\n";
    const int fd = korv::test::ConnectFrom(polite, net->ServerAddr(), port_, 2000);
    if (fd < 0) return false;
    return korv::test::SendAndSeeTaken(fd, text) && fs::exists(att_ / name);
  };
  auto publicLines = [&](const std::string& addr) {
    const std::string log = Log();
    size_t n = 0;
    const std::string line = "Receiving Port Bounded : [" + addr + "]";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  korv::test::RunHostileTable(*net, port_, 8, exchange, publicLines);
  EXPECT_EQ(publicLines(polite), 0u);
}
