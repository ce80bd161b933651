// webcapture and webfilter as programs, in a network namespace of the test's
// own, with the test process in the manager's place (its pid after "-i" and
// the end event): packets sent on the loopback through a raw socket are
// captured, handed over as group files (read back by tcpdump) and filtered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korvwebmon/webcommon.h"
#include "logcore.h"
#include "webtest.h"

namespace korv::webmon::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::BuiltProgram;
using korv::test::WaitFor;
using Clock = std::chrono::steady_clock;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WebProgram : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "needs root for a network namespace and raw capture";
    end_ = NamedEvent::Create(kEndEventName, true, false);
    ASSERT_TRUE(end_);
  }
  void TearDown() override {
    if (end_) end_->Set();
    for (auto* p : {&cap_, &fil_})
      if (*p && (*p)->IsRunning() && !(*p)->Wait(10000)) (*p)->Kill(SIGKILL);
    KorvTest::TearDown();
  }
  std::unique_ptr<Process> Run(const char* program, bool withManager = true) {
    std::vector<std::string> argv = {BuiltProgram(program).string()};
    if (withManager) argv.insert(argv.end(), {"-i", std::to_string(::getpid())});
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::Null();
    return Process::Spawn(argv, o);
  }
  bool CaptureReady(const char* address) {
    return WaitFor([&] { return Has(DebugLog("kvwebdbgcap.log"), "Capture device [lo] for IPAddress=[" + std::string(address)); },
                   20s);
  }
  std::unique_ptr<NamedEvent> end_;
  std::unique_ptr<Process> cap_, fil_;
};

TEST_F(WebProgram, WithoutManagerBothEndWithTheirCodes) {
  WriteDefinition(Install(), "[_$WebSrvMonCmn]\nMonGroupCount=1\n[w1]\nId=w1\nInterfaceString=127.0.0.1\n");
  auto c = Run("webcapture", false);
  auto f = Run("webfilter", false);
  ASSERT_TRUE(c && f);
  auto sc = c->Wait(30000), sf = f->Wait(30000);
  ASSERT_TRUE(sc && sf);
  EXPECT_EQ(sc->ShellCode(), 8);
  EXPECT_EQ(sf->ShellCode(), 7);
  EXPECT_TRUE(Has(DebugLog("kvwebdbgcap.log"), "TMain :OpenProcess() Failed.")) << DebugLog("kvwebdbgcap.log");
  // The receive folder is the service's alone.
  struct stat st {};
  ASSERT_EQ(::stat(RecvBox(Install()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);
}

// A second capture ends with the code of a place another copy holds (2),
// at once and naming the first, which goes on.
TEST_F(WebProgram, ASecondCaptureEndsWith2AtOnceNamingTheFirst) {
  WriteDefinition(Install(), "[_$WebSrvMonCmn]\nMonGroupCount=1\n[w1]\nId=w1\nInterfaceString=127.0.0.1\n");
  cap_ = Run("webcapture");
  ASSERT_TRUE(cap_);
  ASSERT_TRUE(CaptureReady("127.0.0.1")) << DebugLog("kvwebdbgcap.log");
  const auto t0 = Clock::now();
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::Null();
  o.stderrSpec = StdioSpec::ToFile(inst_->Base() / "second.err");
  auto second = Process::Spawn({BuiltProgram("webcapture").string(), "-i", std::to_string(::getpid())}, o);
  ASSERT_TRUE(second);
  auto st = second->Wait(20000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 2);
  EXPECT_LT(Clock::now() - t0, 4s);
  const std::string err = korv::test::ReadFileBytes(inst_->Base() / "second.err");
  EXPECT_TRUE(Has(err, "webcapture: another webcapture runs on this system root (pid " + std::to_string(cap_->Pid()))) << err;
  EXPECT_TRUE(cap_->IsRunning());
}

// A burst of 250 kept packets within a second gives capture files of 100,
// 100 and 50 records; the last is handed over although the interface then
// stays quiet; each becomes one group file per group of the interface.
// Packets with IP options, UDP packets and other source ports are never
// written.
TEST_F(WebProgram, BurstIsCutIntoFilesAndHandedOverPerGroup) {
  WriteDefinition(Install(),
                  "[_$WebSrvMonCmn]\nMonGroupCount=3\n"
                  "[G1]\nId=g1\nInterfaceString=127.0.0.1\nSrcPort=80\nDstAddr=127.0.0.1\n"
                  "[G1_x]\nId=g1x\nInterfaceString=127.0.0.1\nSrcPort=80\nDstAddr=*\n"
                  "[far]\nId=far\nInterfaceString=192.0.2.77\nSrcPort=80\n");
  // Left from an earlier run: removed at start.
  fs::create_directories(RecvBox(Install()));
  korv::test::WriteFileBytes(RecvBox(Install()) / "WEBCAP_0_1_2_20260101_0000000000_0.tmp", "old");
  korv::test::WriteFileBytes(RecvBox(Install()) / "WEBFIL_G1_0_1_2_20260101_0000000000_0.txt", "old");
  cap_ = Run("webcapture");
  ASSERT_TRUE(cap_);
  ASSERT_TRUE(CaptureReady("127.0.0.1")) << DebugLog("kvwebdbgcap.log");
  EXPECT_TRUE(Files(RecvBox(Install()), "WEB").empty());
  std::vector<Packet> burst;
  for (int i = 0; i < 250; ++i) {
    Packet p;
    p.payload = "HTTP/1.1 200 OK #" + std::to_string(i);
    burst.push_back(p);
    if (i % 50 == 0) {
      Packet opt = p, udp = p, other = p;
      opt.ipOptions = true;
      udp.protocol = 17;
      other.sport = 8080;
      burst.insert(burst.end(), {opt, udp, other});
    }
  }
  ASSERT_TRUE(SendPackets(burst));
  ASSERT_TRUE(WaitFor([&] { return Files(RecvBox(Install()), "WEBFIL_").size() == 6 && Files(RecvBox(Install()), "WEBCAP_").empty(); },
                      15s))
      << DebugLog("kvwebdbgcap.log");
  const auto files = Files(RecvBox(Install()), "WEBFIL_");
  std::vector<size_t> g1, g1x;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    ASSERT_EQ(f.extension(), ".txt") << name;
    const auto size = fs::file_size(f);
    ASSERT_EQ(size % 65535, 0u);
    // The zero tails are holes.
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_LT(static_cast<uintmax_t>(st.st_blocks) * 512, size / 4) << name;
    (name.rfind("WEBFIL_G1_x_", 0) == 0 ? g1x : g1).push_back(size / 65535);
    const auto lines = TcpdumpLines(f, inst_->Base());
    ASSERT_EQ(lines.size(), size / 65535) << name;
    for (const auto& l : lines) EXPECT_TRUE(Has(l, "IP 127.0.0.1.80 > 127.0.0.1.40000: Flags [P.]")) << l;
  }
  std::sort(g1.begin(), g1.end());
  std::sort(g1x.begin(), g1x.end());
  EXPECT_EQ(g1, (std::vector<size_t>{50, 100, 100}));
  EXPECT_EQ(g1x, (std::vector<size_t>{50, 100, 100}));
  EXPECT_TRUE(Has(DebugLog("kvwebdbgcap.log"), "Interface(127.0.0.1).SrcPort[80]"));
  EXPECT_FALSE(Has(DebugLog("kvwebdbgset.log"), "CaptureInterface=[192.0.2.77]"));
}

// Both programs end within a second of the end event on a quiet interface,
// and webfilter reports the group whose interface this computer lacks.
TEST_F(WebProgram, BothEndWithinASecondOfTheEndEventOnAQuietInterface) {
  WriteDefinition(Install(),
                  "[_$WebSrvMonCmn]\nMonGroupCount=2\n"
                  "[w1]\nId=w1\nInterfaceString=127.0.0.1\nSrcPort=80\n"
                  "[far]\nId=far\nInterfaceString=192.0.2.77\n");
  cap_ = Run("webcapture");
  fil_ = Run("webfilter");
  ASSERT_TRUE(cap_ && fil_);
  ASSERT_TRUE(CaptureReady("127.0.0.1")) << DebugLog("kvwebdbgcap.log");
  ASSERT_TRUE(WaitFor([] { return Has(PublicLog(), "2055-I [w1]") && Has(PublicLog(), "2058-E [far]"); }, 20s))
      << PublicLog();
  EXPECT_TRUE(Has(PublicLog(), "2058-E [far] インターフェース(192.0.2.77)を監視できません。"));
  std::this_thread::sleep_for(1500ms);  // quiet
  const auto t0 = Clock::now();
  end_->Set();
  auto sc = cap_->Wait(5000), sf = fil_->Wait(5000);
  const auto took = Clock::now() - t0;
  ASSERT_TRUE(sc && sf);
  EXPECT_LT(took, 1000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  EXPECT_EQ(sc->ShellCode(), 0);
  EXPECT_EQ(sf->ShellCode(), 0);
  EXPECT_TRUE(WaitFor([] { return Has(PublicLog(), "2056-I [w1] 監視を終了します。"); }, 30s)) << PublicLog();
  EXPECT_TRUE(Has(PublicLog(), "2057-E [far] 監視を終了させます。[7]"));
  EXPECT_TRUE(Has(DebugLog("kvwebdbgcap.log"), "************************* webcapture end.[0] *************************"));
}

// The manager's end ends both programs (their codes 11 and 9).
TEST_F(WebProgram, TheManagersEndEndsBoth) {
  WriteDefinition(Install(), "[_$WebSrvMonCmn]\nMonGroupCount=1\n[w1]\nId=w1\nInterfaceString=127.0.0.1\n");
  // A stand-in manager: a child that the test ends.
  SpawnOptions o;
  auto mgr = Process::Spawn({"sleep", "600"}, o);
  ASSERT_TRUE(mgr);
  auto run = [&](const char* program) {
    SpawnOptions so;
    so.stdoutSpec = StdioSpec::Null();
    return Process::Spawn({BuiltProgram(program).string(), "-i", std::to_string(mgr->Pid())}, so);
  };
  cap_ = run("webcapture");
  fil_ = run("webfilter");
  ASSERT_TRUE(cap_ && fil_);
  ASSERT_TRUE(CaptureReady("127.0.0.1")) << DebugLog("kvwebdbgcap.log");
  ASSERT_TRUE(WaitFor([] { return Has(PublicLog(), "2055-I [w1]"); }, 20s));
  mgr->Kill(SIGKILL);
  mgr->Wait(5000);
  auto sc = cap_->Wait(10000), sf = fil_->Wait(10000);
  ASSERT_TRUE(sc && sf);
  EXPECT_EQ(sc->ShellCode(), 11);
  EXPECT_EQ(sf->ShellCode(), 9);
}

}  // namespace
}  // namespace korv::webmon::test

namespace korv::webmon::test {
namespace {

// Packets whose text adds up to more than the packet data log's bound: the
// log is cut into its previous generation between two packets, never inside
// one, and neither file grows past the bound.
TEST_F(WebProgram, PacketDataLogIsBoundedAndCutBetweenPackets) {
  {
    // The operator's own text, one word: the notices stay small.
    ASSERT_TRUE(korv::test::UseOwnMessageFile("WebSrvMonMsg", "data\\webmsg.txt"));
    fs::create_directories(Install() / "data");
    korv::test::WriteFileBytes(Install() / "data" / "webmsg.txt", "~WebSrvMonGroupName~\r\n");
  }
  WriteDefinition(Install(),
                  "[_$WebSrvMonCmn]\nMonGroupCount=1\n"
                  "[G1]\nId=g1\nInterfaceString=127.0.0.1\nSrcPort=80\nDstAddr=127.0.0.1\nFilterCnt=1\nFil0_Active=1\n"
                  "Fil0_TagSrt=<title>\nFil0_TagEnd=</title>\nFil0_String=~title~\nFil0_Value=never\nFil0_Type=0\n");
  cap_ = Run("webcapture");
  ASSERT_TRUE(cap_);
  ASSERT_TRUE(CaptureReady("127.0.0.1")) << DebugLog("kvwebdbgcap.log");
  constexpr int kPackets = 260;
  std::vector<Packet> burst;
  for (int i = 0; i < kPackets; ++i) {
    Packet p;
    p.payload = "HTTP/1.1 200 OK #" + std::to_string(i) + "# ";
    while (p.payload.size() < 40000) p.payload += "abcdefghijklmnopqrstuvwxyz0123456789";
    burst.push_back(p);
  }
  for (size_t at = 0; at < burst.size(); at += 20) {
    ASSERT_TRUE(SendPackets({burst.begin() + at, burst.begin() + std::min(burst.size(), at + 20)}));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(WaitFor([&] { return Files(RecvBox(Install()), "WEBFIL_").size() >= 1; }, 20s)) << DebugLog("kvwebdbgcap.log");
  fil_ = Run("webfilter");
  ASSERT_TRUE(fil_);
  const fs::path log = korv::logcore::LogFilePath("System", "kvwebdbgdat.log");
  fs::path old = log;
  old.replace_extension(".old");
  auto ReadFileBytes = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  };
  auto heads = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("g1 :【Src/"); at != std::string::npos; at = text.find("g1 :【Src/", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return heads(ReadFileBytes(log)) + heads(ReadFileBytes(old)) >= kPackets; }, 60s))
      << heads(ReadFileBytes(log)) + heads(ReadFileBytes(old)) << DebugLog("kvwebdbgfil.log")
      << DebugLog("kvwebdbgcap.log");
  end_->Set();
  for (auto* p : {&cap_, &fil_}) ASSERT_TRUE((*p)->Wait(30000));
  ASSERT_TRUE(fs::exists(old));
  for (const fs::path& f : {log, old}) {
    SCOPED_TRACE(f.filename().string());
    EXPECT_LE(fs::file_size(f), kDataLogMaxBytes);
    // each file: whole packets, the first line a packet's first, the last its last
    std::vector<std::string> lines;
    std::string text = ReadFileBytes(f);
    for (size_t at = 0; at < text.size();) {
      size_t eol = text.find("\r\n", at);
      if (eol == std::string::npos) eol = text.size();
      lines.push_back(text.substr(at, eol - at));
      at = eol + 2;
    }
    ASSERT_GT(lines.size(), 2u);
    EXPECT_NE(lines.front().find("g1 :【Src/127.0.0.1/80】"), std::string::npos) << lines.front().substr(0, 200);
    EXPECT_TRUE(lines.back().ends_with("】")) << lines.back().substr(0, 200);
    // continuation lines follow their packet's first line without another packet between
    bool inPacket = false;
    for (const auto& l : lines) {
      const bool head = l.find("g1 :【Src/") != std::string::npos;
      EXPECT_TRUE(head != inPacket) << l.substr(0, 120);
      inPacket = !l.ends_with("】");
    }
  }
}

}  // namespace
}  // namespace korv::webmon::test
