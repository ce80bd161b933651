// KSFaxSend against a real T.31 modem and T.30 receiver (spandsp), the
// received pages decoded by the libtiff tools.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <termios.h>

#include "faxlib/faxlib.h"
#include "faxobject.h"
#include "faxpage/pagedata.h"
#include "faxpeer/faxpeer.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/serial.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "tiffcheck.h"

using namespace korv::fax;

namespace {

class FaxSession : public korv::test::KorvTest {
 protected:
  void SetDword(const char* name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
    ASSERT_EQ(k->SetDword(name, v), korv::reg::Status::Ok);
  }
  std::vector<std::string> BodyLines(int n) {
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i)
      lines.push_back(korv::codec::TextToCp932("第" + std::to_string(i) + "行　障害通知：ディスク容量が閾値を超えました。\n"));
    return lines;
  }
  std::filesystem::path WriteText(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l.substr(0, l.size() - 1) + "\r\n";
    const auto p = Install() / "fax.txt";
    korv::test::WriteFileBytes(p, all);
    return p;
  }
  // Opens the line as the daemon does and sends.
  uint32_t Send(const korv::test::FaxPeer& peer, const std::string& number, const std::filesystem::path& text,
                std::string* response = nullptr) {
    auto port = korv::SerialPort::Open(peer.slavePath, false);
    EXPECT_TRUE(port);
    if (!port) return 0xFFFFFFFF;
    termios before{};
    ::tcgetattr(port->Fd(), &before);
    const int flags = ::fcntl(port->Fd(), F_GETFL);
    KSFaxSetComHandle(port->Fd(), 3);
    KSFaxResetInitATCmd();
    KSFaxSetInitATCmd("ATE0");
    char resp[64] = "junk";
    const uint32_t rc = KSFaxSend(number.c_str(), text.c_str(), "", resp, sizeof resp);
    if (response) *response = resp;
    // The borrowed line is handed back as it was lent, still open.
    termios after{};
    EXPECT_EQ(::tcgetattr(port->Fd(), &after), 0);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(::fcntl(port->Fd(), F_GETFL), flags);
    return rc;
  }
};

}  // namespace

TEST_F(FaxSession, TwoJapanesePagesReachTheReceiver) {
  auto peer = korv::test::StartFaxPeer(Install());
  ASSERT_TRUE(peer);
  const auto lines = BodyLines(90);
  const auto text = WriteText(lines);
  std::string resp;
  const uint32_t rc = Send(*peer, "ATDT0312345678", text, &resp);
  char msg[4096];
  KSFaxGetMessageText(msg, sizeof msg);
  ASSERT_EQ(rc, 0u) << msg << "\n" << peer->Log();
  EXPECT_EQ(resp, "CONNECT");
  ASSERT_TRUE(peer->WaitLog("PHASE-E", 20000)) << peer->Log();
  const std::string log = peer->Log();
  EXPECT_NE(log.find("PAGE 2"), std::string::npos) << log;
  EXPECT_NE(log.find("AT AT+FCLASS=0"), std::string::npos) << log;

  // The protocol trace of the send.
  const std::string trace = korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "sfaxt3.log"));
  for (const char* line : {"Receive <DIS> - FF 13 80", "Send <TSI> - FF 03 43 ", "Send <DCS> - FF 13 83 ",
                           "Speed(14400)", "Send <TCF> Start - Size(2700)", "Receive <CFR>", "Send <MPS> - FF 13 4F 10 03",
                           "Receive <MCF>", "Send <EOP> - FF 13 2F 10 03", "Send <DCN> - FF 13 FB 10 03",
                           "Total Send Size("})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;

  std::string info;
  ASSERT_EQ(faxtest::RunTool({"tiffinfo", peer->rxFile.string()}, &info), 0) << info;
  EXPECT_NE(info.find("Image Width: 1728"), std::string::npos) << info;
  std::string why;
  const auto pages = faxtest::DecodeWithTiffcp(peer->rxFile, &why);
  ASSERT_EQ(pages.size(), 2u) << why;
  // The same document rendered here: the bodies agree bit for bit (the
  // header carries the time of the send).
  KSFaxPageData ref;
  ref.Initialize();
  for (const auto& l : lines) ref.SetText(l.c_str());
  for (int p = 0; p < 2; ++p) {
    ref.SetHeader("2000/01/01 00:00:00          P.  1");
    ASSERT_TRUE(ref.Create(0));
    const auto& got = pages[p];
    ASSERT_EQ(got.width, 1728);
    ASSERT_EQ(got.rows, ref.LastHeight()) << "page " << p + 1;
    const size_t bodyStart = static_cast<size_t>(50 + 2 * 33) * 216;
    EXPECT_TRUE(std::equal(got.bits.begin() + bodyStart, got.bits.end(), ref.LastBitmap().begin() + bodyStart))
        << "page " << p + 1;
    EXPECT_GT(std::count_if(got.bits.begin(), got.bits.begin() + bodyStart, [](uint8_t b) { return b != 0; }), 0);
  }
}

struct Outcome {
  const char* name;
  std::vector<std::string> peer;
  uint32_t code;
  const char* response;  // dial response given back
  const char* peerSaw;   // in the peer's log afterwards
  const char* message;   // KSFaxGetMessageText: the code's text and the detail
};

void PrintTo(const Outcome& o, std::ostream* os) { *os << o.name; }

class FaxOutcome : public FaxSession, public ::testing::WithParamInterface<Outcome> {};

TEST_P(FaxOutcome, GivesItsCode) {
  const Outcome& c = GetParam();
  const auto text = WriteText(BodyLines(3));
  auto peer = korv::test::StartFaxPeer(Install(), c.peer);
  ASSERT_TRUE(peer);
  std::string resp;
  const uint32_t rc = Send(*peer, "ATDT0312345678", text, &resp);
  EXPECT_EQ(rc, c.code) << std::hex << rc << "\n" << peer->Log();
  EXPECT_EQ(KSFaxGetErrorCode(), c.code);
  EXPECT_EQ(resp, c.response);
  EXPECT_NE(peer->Log().find(c.peerSaw), std::string::npos) << peer->Log();
  char msg[4096];
  KSFaxGetMessageText(msg, sizeof msg);
  EXPECT_EQ(std::string(msg), c.message);
  const std::string results = korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "sfaxe3.log"));
  EXPECT_NE(results.find("    Return Code   = " + std::to_string(static_cast<int>(c.code))), std::string::npos)
      << results;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaxOutcome,
    ::testing::Values(
        Outcome{"Busy", {"--dial", "busy"}, kFaxBusy, "BUSY", "CALL", "相手局が話中です。(BUSY)"},
        Outcome{"Delayed",
                {"--dial", "delayed"},
                kFaxDelayed,
                "DELAYED",
                "CALL",
                "モデムがコマンドを拒否しました。(DELAYED)"},
        Outcome{
            "NoAnswer", {"--dial", "noanswer"}, kFaxNoAnswer, "NO ANSWER", "CALL", "相手局が応答しません。(NO ANSWER)"},
        Outcome{"NoCarrier",
                {"--dial", "nocarrier"},
                kFaxNoCarrier,
                "NO CARRIER",
                "CALL",
                "キャリアを検出できません。相手局により接続が解除されました。(NO CARRIER)"},
        // The far end never sends DIS: four attempts, the last error stands.
        Outcome{"NoDis",
                {"--nodis"},
                kFaxTimeout,
                "CONNECT",
                "AT AT+FRH=3",
                "モデムからの応答待ちでタイムアウトエラーが発生しました。(Read Data From Com)"},
        // The far end refuses the DCS and releases the call.
        Outcome{"DcnAfterDcs",
                {"--dcn-at-phase-b"},
                kFaxDisconnected,
                "CONNECT",
                "TX DCN",
                "相手先ＦＡＸにより通信が切断されました。(Receive <DCN>)"},
        // No training succeeds, down to 2400; DCN ends the call.
        Outcome{"TrainingFailsAtEveryRate",
                {"--ftt-above", "0"},
                kFaxTrainingFailed,
                "CONNECT",
                "DCS 2400",
                "トレーニングに失敗しました。"}),
    [](const ::testing::TestParamInfo<Outcome>& i) { return std::string(i.param.name); });

TEST_F(FaxSession, TrainingFallsBackRateByRate) {
  auto peer = korv::test::StartFaxPeer(Install(), {"--ftt-above", "9600"});
  ASSERT_TRUE(peer);
  const auto text = WriteText(BodyLines(3));
  ASSERT_EQ(Send(*peer, "ATDT0312345678", text), 0u) << peer->Log();
  ASSERT_TRUE(peer->WaitLog("PHASE-E", 20000));
  const std::string log = peer->Log();
  const auto a = log.find("DCS 14400"), b = log.find("DCS 12000"), c = log.find("DCS 9600");
  EXPECT_TRUE(a != std::string::npos && b > a && c > b) << log;
  EXPECT_EQ(log.find("DCS 7200"), std::string::npos) << log;
  EXPECT_NE(log.find("PAGE 1"), std::string::npos);
}

TEST_F(FaxSession, RatesFromSettingAndDis) {
  // FAX_speed 3 (9600) against a V.17 receiver: 9600; a V.27 ter receiver
  // offering 4800 against FAX_speed 5: 4800; normal resolution on request.
  SetDword("FAX_speed", 3);
  SetDword("FAX_vres", 0);
  const auto text = WriteText(BodyLines(3));
  {
    auto peer = korv::test::StartFaxPeer(Install());
    ASSERT_TRUE(peer);
    ASSERT_EQ(Send(*peer, "ATDT1", text), 0u) << peer->Log();
    ASSERT_TRUE(peer->WaitLog("PHASE-E", 20000));
    EXPECT_NE(peer->Log().find("DCS 9600"), std::string::npos) << peer->Log();
    std::string why;
    const auto pages = faxtest::DecodeWithTiffcp(peer->rxFile, &why);
    ASSERT_EQ(pages.size(), 1u) << why;
    KSFaxPageData ref;
    ref.Initialize();
    for (const auto& l : BodyLines(3)) ref.SetText(l.c_str());
    ref.SetHeader("x");
    ASSERT_TRUE(ref.Create(0));
    EXPECT_EQ(pages[0].rows, (ref.LastHeight() + 1) / 2);  // 98 lines an inch
  }
  SetDword("FAX_speed", 5);
  const auto dir = Install() / "v27";
  std::filesystem::create_directories(dir);
  auto peer = korv::test::StartFaxPeer(dir, {"--modems", "27"});
  ASSERT_TRUE(peer);
  ASSERT_EQ(Send(*peer, "ATDT1", text), 0u) << peer->Log();
  ASSERT_TRUE(peer->WaitLog("PHASE-E", 20000));
  EXPECT_NE(peer->Log().find("DCS 4800"), std::string::npos) << peer->Log();
}

TEST_F(FaxSession, ChecksBeforeTheLineIsUsed) {
  auto pty = korv::PtyPair::Create(true);
  ASSERT_TRUE(pty);
  auto port = korv::SerialPort::Open(pty->SlavePath(), false);
  ASSERT_TRUE(port);
  const auto text = WriteText(BodyLines(1));
  char resp[64];
  // Without a lent line.
  KSFaxSetComHandle(-1, 3);
  EXPECT_EQ(KSFaxSend("ATDT1", text.c_str(), "", resp, sizeof resp), kFaxNoComHandle);
  struct Case {
    const char* number;
    std::string file, header;
    uint32_t code;
  } cases[] = {
      {"", text.string(), "", kFaxNoNumber},
      {"ATDT1", "", "", kFaxNoFile},
      {"ATDT1", (Install() / "missing.txt").string(), "", kFaxFileMissing},
      {"ATDT1", text.string(), (Install() / "missing.hdr").string(), kFaxHeaderMissing},
  };
  for (const Case& c : cases) {
    KSFaxSetComHandle(port->Fd(), 3);
    EXPECT_EQ(KSFaxSend(c.number, c.file.c_str(), c.header.c_str(), resp, sizeof resp), c.code) << c.number;
    // The line is forgotten after every send.
    EXPECT_EQ(KSFaxSend(c.number, c.file.c_str(), c.header.c_str(), resp, sizeof resp), kFaxNoComHandle);
  }
  char msg[16];
  KSFaxGetMessageText(msg, sizeof msg);  // cut to the buffer, terminated
  EXPECT_LT(std::strlen(msg), sizeof msg);
  EXPECT_EQ(pty->MasterRead(1, 200), "");  // nothing was written to the line
  const std::string calls = korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "sfaxs3.log"));
  EXPECT_NE(calls.find("KSFaxSetComHandle"), std::string::npos);
  EXPECT_NE(calls.find("    Fax No.         = ATDT1"), std::string::npos);
}

TEST_F(FaxSession, DialInPartsAndNumbersOfThreeParts) {
  auto pty = korv::PtyPair::Create(true);
  ASSERT_TRUE(pty);
  auto port = korv::SerialPort::Open(pty->SlavePath(), false);
  ASSERT_TRUE(port);
  const auto text = WriteText(BodyLines(1));
  // The modem side: every command line answered, ATO with NO CARRIER.
  std::vector<std::string> seen;
  std::atomic<bool> stop{false};
  std::thread modem([&] {
    std::string line;
    while (!stop) {
      const std::string c = pty->MasterRead(1, 100);
      if (c.empty()) continue;
      if (c[0] != '\r') {
        line += c;
        continue;
      }
      seen.push_back(line);
      pty->MasterWrite(line == "ATO" ? "\r\nNO CARRIER\r\n" : "\r\nOK\r\n");
      line.clear();
    }
  });
  KSFaxSetComHandle(port->Fd(), 3);
  KSFaxResetInitATCmd();
  KSFaxSetInitATCmd("ATE0");
  char resp[64];
  EXPECT_EQ(KSFaxSend("ATDT0;123;45", text.c_str(), "", resp, sizeof resp), kFaxBadNumber);
  KSFaxSetComHandle(port->Fd(), 3);
  const std::string second(26, '7');
  EXPECT_EQ(KSFaxSend(("ATDT0;" + second + ";").c_str(), text.c_str(), "", resp, sizeof resp), kFaxNoCarrier);
  EXPECT_STREQ(resp, "OK");  // the last answer to a dial command
  stop = true;
  modem.join();
  const std::vector<std::string> want = {"ATH0", "ATE0", "AT+FCLASS=1",                     // three parts:
                                         "ATH0", "ATE0", "AT+FCLASS=1", "ATDT0;",           // nothing dialled
                                         "ATDT" + second.substr(0, 25) + ";", "ATDT7;", "ATO"};
  EXPECT_EQ(seen, want);
}
