// An alarm's road to an IP telephone across real processes: korvanesvc
// starts alertcore, which starts ipphonesvc; dialcmd hands in a request for
// a net whose item is a user's IP telephone; the callee is sipp, which
// answers, takes our voice over RTP and presses the confirming keys.
#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "envdata/ipphone.h"
#include "korv/storeguard.h"
#include "korvdat.h"
#include "netdat.h"
#include "korv/test/peopletexts.h"
#include "road_fixture.h"

namespace {

using ipsvc::IpRoad;
using ipsvc::IpSvcTest;
using ipsvc::Scenario;
using korv::test::BuiltProgram;
using korv::test::RtpPcapWriter;
using korv::test::WaitFor;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// sipp's answer to a MESSAGE: 200 OK.
const std::string kMessageOk =
    "<recv request=\"MESSAGE\"/>\n<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
    "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n";

// Net <id> of group 001 as the net editor's classes save it: one IM group
// item to the user's first telephone with the message (a file for type 0,
// the text for 1). The caller copies the group files for the service.
void SaveImNet(const fs::path& install, const std::string& id, int type, const std::string& message,
               const std::string& user) {
  TKorvNet net("001");
  net.FileName = (install / "lib/group/group.001").string();
  net.NetId = id;
  auto im = std::make_unique<TKorvNetItemSipImGroup>();
  im->IMMessageType = type;
  im->IMMessage = message;
  auto to = std::make_unique<TKorvSipImGroupNotify>();
  to->UserName = user;
  to->UseTel1 = true;
  im->Entries.Add(std::move(to));
  net.Add(std::move(im));
  net.Save();
}

TEST_F(IpRoad, DialcmdToAnIpTelephoneIsConfirmedByPushButtons) {
  const uint16_t port = SippPort();
  auto pcap = ConfirmingPcap("road.pcap");
  korv::test::SippPeer sipp(work_, "road", Scenario(AnswerWith(pcap)), port);
  AddServer(port);
  StartCore();
  const fs::path voice = Install() / "temp" / "alarm.txt";
  WriteText(voice, "けいこく");
  ASSERT_EQ(Dialcmd(voice.string()), 0);
  // The callee confirmed: the service ends the entry and says who confirmed.
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("[ipuser]が確認しました。") != std::string::npos; },
                      std::chrono::seconds(60)))
      << MessageLog() << SvcLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  // Our voice reached the callee's RTP port, the keys came back.
  const auto got = sipp.Received();
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got[0].second.find("INVITE sip:100@127.0.0.1"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return !RecordLines("DialInput").empty(); }, std::chrono::seconds(20)));
  const auto dial = RecordLines("DialInput");
  ASSERT_EQ(dial.size(), 1u);
  EXPECT_NE(dial[0].find("ipuser"), std::string::npos) << dial[0];
  EXPECT_NE(dial[0].find("42"), std::string::npos) << dial[0];
  const std::string svc = SvcLog();
  EXPECT_TRUE(
      korv::test::WaitFor([&] { return SvcLog().find("Ip_exec_notifyend:UserName=[ipuser]") != std::string::npos; }));
  EXPECT_TRUE(korv::test::WaitFor(
      [&] { return SvcLog().find("Ipp_Script_Term:mrb_type=10 mrb_result=0") != std::string::npos; }));
  // The keypad secret as a number of its own (port numbers may hold its digits).
  EXPECT_FALSE(std::regex_search(svc, std::regex("(^|[^0-9])1234([^0-9]|$)"))) << svc;
  EXPECT_NE(SmainLog().find("ipphonesvc"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
}

// A SIP server set up in the environment settings while the service runs
// (saved through envwin's gateway list): the save says the running service
// takes it at its next start, and until then the net's IP telephone item
// fails naming the restart; after the restart the same request calls the
// IP telephone (sipp), which confirms.
std::vector<korv::startread::Waiting> g_told;
TEST_F(IpRoad, ASipServerSetUpWhileTheServiceRunsWaitsForTheRestartAndSaysSo) {
  StartCore();
  EXPECT_EQ(SmainLog().find("CreateProcess(ipphonesvc.exe) successful"), std::string::npos) << "no SIP server yet";
  const uint16_t port = SippPort();
  korv::startread::SetStartReadSayer([](const korv::startread::Waiting& w) { g_told.push_back(w); });
  (void)korv::startread::TakeWaiting();
  {
    TKorvVgwArray gateways;
    gateways.Load();
    TKorvVgw gw;
    gw.ServerAddr = "127.0.0.1";
    gw.ServerPort = port;
    gw.UserName = "korv";
    gw.Password = "Tpw-sipua-5";
    gw.ExeRegist = false;
    gateways.Insert(gateways.GetCount(), gw);
    gateways.Save();
  }
  const std::vector<korv::startread::Waiting> waiting = korv::startread::TakeWaiting();
  korv::startread::SetStartReadSayer(nullptr);
  ASSERT_FALSE(waiting.empty()) << "the save did not say that it waits for the next start";
  EXPECT_NE(waiting[0].stored.find("ServerInfo1"), std::string::npos) << waiting[0].stored;
  EXPECT_EQ(waiting[0].what, "IP電話サービスを起動するかどうか");
  // Until the next start the net's IP telephone item names the restart.
  const fs::path voice = Install() / "temp" / "alarm.txt";
  WriteText(voice, "けいこく");
  ASSERT_EQ(Dialcmd(voice.string()), 0);
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; },
                      std::chrono::seconds(60)))
      << MessageLog();
  EXPECT_NE(MessageLog().find("[ipuser]への通知が失敗しました。(IP電話サービスが動いていません。サービスの開始後に設定した"
                              "SIPサーバーは、サービスを再起動すると使われます)"),
            std::string::npos)
      << MessageLog();
  // The next start takes it: the same request calls, and the callee confirms.
  ASSERT_EQ(Stop(), 0);
  auto pcap = ConfirmingPcap("restart.pcap");
  korv::test::SippPeer sipp(work_, "restart", Scenario(AnswerWith(pcap)), port);
  fs::remove(Install() / "log" / "smain.log");  // the next start's main loop line is its own
  StartCore();
  ASSERT_EQ(Dialcmd(voice.string()), 0);
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("[ipuser]が確認しました。") != std::string::npos; },
                      std::chrono::seconds(60)))
      << MessageLog() << SvcLog();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  EXPECT_EQ(Stop(), 0);
}

// A telephone message written on Linux with characters CP932 lacks: the
// call is made and confirmed, the voice made without them, and Message.log
// counts what the voice left out; a voice that cannot be made at all (no
// speech software, no recording in its place) fails the call in its own
// words, not as a fault of the device.
TEST_F(IpRoad, AVoiceLeavesOutWhatItCannotReadAndTheCallGoesOn) {
  const uint16_t port = SippPort();
  auto pcap = ConfirmingPcap("left.pcap");
  korv::test::SippPeer sipp(work_, "left", Scenario(AnswerWith(pcap)), port);
  AddServer(port);
  StartCore();
  const fs::path voice = Install() / "temp" / "alarm.txt";
  korv::test::WriteFileBytes(voice, "ディスク満杯 café 😀 髙 ①\n");
  ASSERT_EQ(Dialcmd(voice.string()), 0);
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; },
                      std::chrono::seconds(90)))
      << MessageLog() << SvcLog();
  // The call was made and answered (confirmed, or only told on a machine
  // too busy for the keys' timing), never failed for its voice.
  const auto got = sipp.Received();
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got[0].second.find("INVITE sip:100@127.0.0.1"), std::string::npos);
  EXPECT_EQ(Count(MessageLog(), "への通知が失敗しました"), 0u) << MessageLog();
  const std::regex left("通知要求\\(通知番号=[0-9]+\\)の音声メッセージ\\[alarm[^\\]]*\\]にCP932にない文字が2文字あり、"
                        "音声ではその文字を読まずに伝えました。");
  EXPECT_TRUE(std::regex_search(MessageLog(), left)) << MessageLog();
  EXPECT_EQ(Count(SvcLog(), "left out 2 characters the engine cannot read"), 1u) << SvcLog();
  EXPECT_EQ(Count(SvcLog(), "GetIPVStdWavFile"), 0u) << "the voice itself, not the standard recording";
  EXPECT_EQ(Stop(), 0);
}

TEST_F(IpRoad, AVoiceThatCannotBeMadeFailsTheCallAsSuch) {
  // Non-default: no speech software, and the standard recording of the
  // message gone, so that nothing can say the message.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\IPPhone\\MakeVoice", "VS_EngineType", 0u));
  fs::remove(Wav("lettertp.wav"));
  const uint16_t port = SippPort();
  korv::test::SippPeer sipp(work_, "none", Scenario(Busy()), port);
  AddServer(port);
  StartCore();
  const fs::path voice = Install() / "temp" / "alarm.txt";
  WriteText(voice, "けいこく");
  ASSERT_EQ(Dialcmd(voice.string()), 0);
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; },
                      std::chrono::seconds(60)))
      << MessageLog() << SvcLog();
  EXPECT_EQ(Count(MessageLog(), "電話[ipuser]への通知が失敗しました。(音声合成に失敗しました)"), 1u) << MessageLog();
  EXPECT_EQ(Count(MessageLog(), "TP装置の異常"), 0u) << MessageLog();
  EXPECT_TRUE(sipp.Received().empty()) << "no call without a voice";
  sipp.Kill();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(IpRoad, ABusyCalleeFailsTheItemAfterItsRetries) {
  ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "1"));
  const uint16_t port = SippPort();
  korv::test::SippPeer sipp(work_, "busy", Scenario(Busy()), port, {}, {"-m", "2"});
  AddServer(port);
  StartCore();
  const fs::path voice = Install() / "temp" / "alarm.txt";
  WriteText(voice, "けいこく");
  ASSERT_EQ(Dialcmd(voice.string()), 0);
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; },
                      std::chrono::seconds(60)))
      << MessageLog() << SvcLog();
  EXPECT_NE(MessageLog().find("[ipuser]への通知が失敗しました。"), std::string::npos) << MessageLog();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  EXPECT_EQ(Count(SvcLog(), "IpmnNotifyDialError:This dial canceled. code=108"), 1u) << SvcLog();
  ASSERT_TRUE(WaitFor([&] { return !RecordLines("notify_Tel").empty(); }, std::chrono::seconds(20)));
  EXPECT_NE(RecordLines("notify_Tel").back().find("100"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(Stop(), 0);
}

// A SIP server that takes the INVITEs and never answers: each call fails
// as a dial error, which does not use up a repetition; the ReDialMax-th
// one (2 here, a site's setting: the installation's 5 would make the test
// long) moves the chain on to the next user, and Message.log says each time
// that the server could not be reached (not that a redial limit was passed).
TEST_F(IpRoad, ASilentSipServerMovesTheChainOnAfterReDialMax) {
  ASSERT_TRUE(korv::test::PhoneCallValue("ReDialMax", "2"));
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len), 0);
  AddServer(ntohs(a.sin_port));
  WriteUsers("[ipuser]\nTelephone1=100\nIsIPphone1=1\nTelephoneRepeat=1\n"
             "[ipuser2]\nTelephone1=200\nIsIPphone1=1\nTelephoneRepeat=1\n");
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001",
            ProductText("[Settings]\n[0001]\nReNotify=1\nCount=2\nEntry0=ipuser,0\nEntry1=ipuser2,0\n")));
  StartCore();
  const fs::path voice = Install() / "temp" / "alarm.txt";
  WriteText(voice, "けいこく");
  ASSERT_EQ(Dialcmd(voice.string()), 0);
  // The INVITEs of each call (one Call-ID a call), in the order they came.
  std::vector<std::pair<std::string, std::string>> calls;  // callee, Call-ID
  auto drain = [&] {
    char buf[65536];
    for (;;) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) return;
      const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n <= 0) return;
      const std::string msg(buf, static_cast<size_t>(n));
      std::smatch m;
      if (!std::regex_search(msg, m, std::regex("^INVITE sip:([0-9]+)@")) ) continue;
      const std::string callee = m[1];
      if (!std::regex_search(msg, m, std::regex("\r\nCall-ID: *([^\r]+)\r\n", std::regex::icase))) continue;
      if (std::find(calls.begin(), calls.end(), std::make_pair(callee, m[1].str())) == calls.end())
        calls.emplace_back(callee, m[1]);
    }
  };
  // A dial error is called again a minute later (the redial time); the
  // second user's first call shows the chain moved on.
  const bool movedOn = WaitFor(
      [&] {
        drain();
        return calls.size() >= 3 &&
               MessageLog().find("[ipuser2]への通知が失敗しました。") != std::string::npos;
      },
      std::chrono::seconds(200));
  drain();
  ::close(sock);
  ASSERT_TRUE(movedOn) << MessageLog() << SvcLog();
  Strings callees;
  for (const auto& c : calls) callees.push_back(c.first);
  EXPECT_EQ(Strings(callees.begin(), callees.begin() + 3), (Strings{"100", "100", "200"})) << MessageLog();
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "電話[ipuser]への通知が失敗しました。(サーバーに接続できません)"), 2u) << log;
  EXPECT_EQ(Count(log, "電話[ipuser2]への通知が失敗しました。(サーバーに接続できません)"), 1u) << log;
  EXPECT_EQ(Count(log, "再ダイヤル制限"), 0u) << log;
  EXPECT_EQ(Stop(), 0);
}

// A net saved by the net editor's classes with an IM group item and a Web
// item: the IM group goes to the IP telephone service, which sends its
// MESSAGE to sipp; the Web item goes to the line daemon; each has its line.
TEST_F(IpRoad, ANetsImGroupAndWebItemsAreSentEachWithItsLine) {
  const uint16_t port = SippPort();
  korv::test::SippPeer sipp(work_, "im", Scenario(kMessageOk), port, {}, {"-m", "1"});
  AddServer(port);
  {
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = "0002";
    auto im = std::make_unique<TKorvNetItemSipImGroup>();
    im->IMMessageType = 1;
    im->IMMessage = "disk full on ~NotifyGroupID~";
    auto to = std::make_unique<TKorvSipImGroupNotify>();
    to->UserName = "ipuser";
    to->UseTel1 = true;
    im->Entries.Add(std::move(to));
    net.Add(std::move(im));
    net.Add(std::make_unique<TKorvNetItemWeb>());
    net.Save();
    for (const auto& e : fs::directory_iterator(Install() / "lib/group"))
      fs::copy_file(e.path(), Install() / "service/lib/group" / e.path().filename(),
                    fs::copy_options::overwrite_existing);
  }
  StartCore();
  korv::SpawnError err;
  auto cmd = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/0002"}, {}, &err);
  ASSERT_TRUE(cmd) << err.Message();
  auto rc = cmd->Wait(30000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->ShellCode(), 0);
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; },
                      std::chrono::seconds(90)))
      << MessageLog() << SvcLog();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  const auto got = sipp.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].second.find("MESSAGE sip:100@127.0.0.1"), std::string::npos) << got[0].second;
  EXPECT_NE(got[0].second.find("disk full on 001"), std::string::npos) << got[0].second;
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "SIPインスタントメッセージグループへの通知が成功しました。"), 1u) << log;
  EXPECT_EQ(Count(log, "Webへの通知が成功しました。"), 1u) << log;
  EXPECT_EQ(Stop(), 0);
}

// An IM group's message whose file holds more than a MESSAGE carries (4,096
// あ, 12,288 bytes of UTF-8): it goes cut at a character to the 4,096 bytes
// of a MESSAGE (1,365 あ), and Message.log says so beside its success line.
TEST_F(IpRoad, AnImLongerThanAMessageIsCutWithALine) {
  WriteUsers("[imuser]\nTelephone1=100\nIsIPphone1=1\nTelephoneRepeat=1\n");
  const fs::path file = Install() / "data" / "im-long.txt";
  fs::create_directories(file.parent_path());
  std::string long4096;
  for (int i = 0; i < 4096; ++i) long4096 += "あ";
  korv::test::WriteFileBytes(file, long4096);
  const uint16_t port = SippPort();
  korv::test::SippPeer sipp(work_, "imlong", Scenario(kMessageOk), port, {}, {"-m", "1"});
  AddServer(port);
  {
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    SaveImNet(Install(), "0002", 0, file.string(), "imuser");
    for (const auto& e : fs::directory_iterator(Install() / "lib/group"))
      fs::copy_file(e.path(), Install() / "service/lib/group" / e.path().filename(),
                    fs::copy_options::overwrite_existing);
  }
  StartCore();
  korv::SpawnError err;
  auto cmd = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/0002"}, {}, &err);
  ASSERT_TRUE(cmd) << err.Message();
  auto rc = cmd->Wait(30000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->ShellCode(), 0);
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; },
                      std::chrono::seconds(90)))
      << MessageLog() << SvcLog();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  const auto got = sipp.Received();
  ASSERT_EQ(got.size(), 1u);
  const std::string& msg = got[0].second;
  const size_t body = msg.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // 1,365 あ whole (the trace ends the message with its own line end).
  EXPECT_TRUE(msg.compare(body + 4, 1365 * 3, long4096, 0, 1365 * 3) == 0 && msg.size() - body - 4 <= 1365 * 3 + 2)
      << msg.size() - body - 4 << " bytes of body";
  EXPECT_NE(msg.find("Content-Length: 4095"), std::string::npos);
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "SIPインスタントメッセージグループへの通知が成功しました。"), 1u) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("通知要求\\(通知番号=[0-9]+\\)のSIPインスタントメッセージは12288バイトあり、"
                                                "この媒体で送れる4096バイトまでを送りました。")))
      << log;
  EXPECT_EQ(Stop(), 0);
}

// An IM group of a net whose member is a user named with 20 kanji (as many
// as the user window takes; the block's field holds 10): the member is
// messaged, its name whole in the text, and every text of the table, given
// in the item (saved by the net editor's classes) or in a message file
// written on Linux (UTF-8) or by the product (CP932), arrives whole in the
// UTF-8 of the MESSAGE.
TEST_F(IpRoad, ATwentyKanjiMemberIsMessagedEveryTextWhole) {
  const std::string user = "監視運用管理部門担当者夜間休日緊急連絡網";
  ASSERT_EQ(user.size(), 60u);
  WriteUsers("[" + user + "]\nTelephone1=100\nIsIPphone1=1\nTelephoneRepeat=1\n");
  std::string holds;  // the texts CP932 holds, for the CP932 file
  for (const auto& t : korv::test::PeopleTexts())
    if (t.text == t.marked) holds += (holds.empty() ? "" : " | ") + t.text;
  const fs::path utf8 = Install() / "data" / "im-utf8.txt", cp932 = Install() / "data" / "im-cp932.txt";
  fs::create_directories(utf8.parent_path());
  korv::test::WriteFileBytes(utf8, korv::test::AllPeopleTexts() + " to ~UserName~");
  std::string cpBytes;
  ASSERT_TRUE(korv::codec::ExactToCp932(holds + " to ~UserName~", cpBytes));
  korv::test::WriteFileBytes(cp932, cpBytes);
  struct Case {
    int type;  // 1 the text, 0 a file
    std::string message, arrives;
  } cases[] = {{1, korv::test::AllPeopleTexts() + " to ~UserName~", korv::test::AllPeopleTexts() + " to " + user},
               {0, utf8.string(), korv::test::AllPeopleTexts() + " to " + user},
               {0, cp932.string(), holds + " to " + user}};
  const uint16_t port = SippPort();
  korv::test::SippPeer sipp(work_, "im", Scenario(kMessageOk), port, {}, {"-m", "3"});
  AddServer(port);
  {
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    int id = 2;
    for (const Case& c : cases) SaveImNet(Install(), "000" + std::to_string(id++), c.type, c.message, user);
    for (const auto& e : fs::directory_iterator(Install() / "lib/group"))
      fs::copy_file(e.path(), Install() / "service/lib/group" / e.path().filename(),
                    fs::copy_options::overwrite_existing);
  }
  StartCore();
  for (int id = 2; id < 5; ++id) {
    korv::SpawnError err;
    auto cmd = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/000" + std::to_string(id)}, {}, &err);
    ASSERT_TRUE(cmd) << err.Message();
    auto rc = cmd->Wait(30000);
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->ShellCode(), 0);
    ASSERT_TRUE(WaitFor([&] { return Count(MessageLog(), "SIPインスタントメッセージグループへの通知が") >= size_t(id - 1); },
                        std::chrono::seconds(90)))
        << MessageLog() << SvcLog();
  }
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  const auto got = sipp.Received();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(got[i].second.find("charset=UTF-8"), std::string::npos) << got[i].second;
    EXPECT_NE(got[i].second.find(cases[i].arrives), std::string::npos) << got[i].second;
  }
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "SIPインスタントメッセージグループへの通知が成功しました。"), 3u) << log;
  EXPECT_EQ(Stop(), 0);
}

// A registrar that refuses the account (a wrong password) three times and
// then takes it: Message.log names the refusal with its status once, and
// the registration once, whatever the retries in between.
TEST_F(IpRoad, ARefusedRegistrationIsNamedOnceAndItsRecoveryOnce) {
  const uint16_t port = SippPort();
  auto answer = [](const std::string& status, const std::string& extra) {
    return "<recv request=\"REGISTER\"/>\n<send><![CDATA[\n" + status +
           "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n" +
           extra + "Content-Length: 0\n\n]]></send>\n";
  };
  std::string steps;
  for (int i = 0; i < 3; ++i) steps += answer("SIP/2.0 403 Forbidden", "");
  steps += answer("SIP/2.0 200 OK", "[last_Contact:];expires=3600\n");
  steps += answer("SIP/2.0 200 OK", "[last_Contact:];expires=0\n");
  korv::test::SippPeer sipp(work_, "refusing", Scenario(steps), port);
  AddServer(port);
  SetDword("Setting\\IPPhone\\SipUA\\ServerInfo1", "ExeRegist", 1);  // the account registers
  StartCore();
  const std::string refused = "に登録できませんでした。(SIP 403 応答)", taken = "]に登録しました。";
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find(refused) != std::string::npos; }, std::chrono::seconds(60)))
      << MessageLog() << SvcLog();
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find(taken) != std::string::npos; }, std::chrono::seconds(60)))
      << MessageLog() << SvcLog();
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, refused), 1u) << log;
  EXPECT_EQ(Count(log, taken), 1u) << log;
  EXPECT_NE(log.find("SIPサーバー[127.0.0.1:" + std::to_string(port) + "]に登録できませんでした"), std::string::npos)
      << log;
  EXPECT_LT(log.find(refused), log.find(taken));
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
}

}  // namespace
