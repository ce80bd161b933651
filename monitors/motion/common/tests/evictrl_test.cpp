// The camera protocol against the camera line simulator: the real line
// object, reply reader and command objects on a pseudo-terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/viscasim.h"
#include "korvmotion/evictrl.h"
#include "korvmotion/evireadcmd.h"
#include "logcore.h"

using korv::test::ViscaRule;
using korv::test::ViscaSim;
using namespace std::chrono_literals;

namespace {

// The log files are stored in code page 932, so their bytes are converted before being searched.
std::string LogText(const char* name) {
  return korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath(name)));
}

// One queue of one camera: pipe, data event, counter.
struct Queue {
  int fds[2] = {-1, -1};
  std::unique_ptr<korv::NamedEvent> event;
  std::atomic<int> counter{0};
  // The pipe carries the reply bytes and the event signals their arrival. The last argument
  // creates the event unset.
  Queue() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    event = korv::NamedEvent::Create("", true, false);
  }
  // The reader thread writes to fds[1], so it must have stopped before a queue is destroyed.
  ~Queue() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Gives the reader the write end and plain pointers to the event and counter. The queue must
  // therefore stay at one address, which is why the fixture holds each in a unique_ptr.
  EVIRoute Route(int camera) { return EVIRoute{fds[1], event.get(), camera, &counter}; }
};

// Replies travel from the simulator over the line to the reader thread, which sorts them by camera
// into the queues; a command object writes to the line directly and takes its answers from its own
// queue.
class EviTest : public korv::test::KorvTest {
 protected:
  // Sets up a line with the given number of cameras, and a queue for each one in routed. The
  // device is open and the routes are complete before the reader is created, as it gets both in
  // its constructor.
  void Start(int cameras, std::vector<int> routed = {1}) {
    sim_ = std::make_unique<ViscaSim>(cameras);
    ASSERT_TRUE(com_.OpenDevice(sim_->DevicePath())) << com_.GetLastErrorCode();
    end_ = korv::NamedEvent::Create("", true, false);
    readerEnd_ = korv::NamedEvent::Create("", true, false);
    std::vector<EVIRoute> routes;
    for (int cam : routed) {
      queues_[cam] = std::make_unique<Queue>();
      routes.push_back(queues_[cam]->Route(cam));
    }
    reader_ = std::make_unique<TKorvEVIReadCmd>(&com_, false, true, readerEnd_.get(), routes);
  }
  std::unique_ptr<TKorvEVICtrl> Ctrl(int cam, bool withEnd = true) {
    // at() throws for a camera without a queue, so routed must name each camera a test commands.
    Queue& q = *queues_.at(cam);
    return std::make_unique<TKorvEVICtrl>(&com_, &q.counter, true, withEnd ? end_.get() : nullptr,
                                          q.event.get(), q.fds[0], cam);
  }
  void TearDown() override {
    // The reader uses the queues, the line and the simulator, so it stops first; only then may
    // they go.
    if (reader_) reader_->Stop();
    reader_.reset();
    queues_.clear();
    sim_.reset();
    KorvTest::TearDown();
  }
  CKorvCOM com_;
  std::unique_ptr<ViscaSim> sim_;
  std::unique_ptr<korv::NamedEvent> end_, readerEnd_;
  std::map<int, std::unique_ptr<Queue>> queues_;
  std::unique_ptr<TKorvEVIReadCmd> reader_;
};

// A 16-bit value travels as four nibbles, high one first: 291 is 0x0123 and gives 0, 1, 2, 3,
// while -1024 is 0xFC00 and gives F, C, 0, 0. Joining must restore the sign.
TEST(EviNibbles, SplitAndJoinAsSigned16Bit) {
  struct Case { int16_t v; uint8_t n[4]; } cases[] = {
      {0, {0, 0, 0, 0}}, {291, {0, 1, 2, 3}}, {-1024, {0xF, 0xC, 0, 0}}, {-1, {0xF, 0xF, 0xF, 0xF}},
      {0x7FFF, {7, 0xF, 0xF, 0xF}}, {1023, {0, 3, 0xF, 0xF}}};
  for (const auto& c : cases) {
    uint8_t out[4];
    TKorvEVICtrl::SplitNibbles(c.v, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.n, c.n + 4)) << c.v;
    EXPECT_EQ(TKorvEVICtrl::JoinNibbles(c.n), c.v);
  }
  const uint8_t b[] = {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF};
  EXPECT_EQ(TKorvEVICtrl::HexText(b, 6), "8101040702ff");
}

// Every command writes its packet byte for byte and reads its answer.
TEST_F(EviTest, CommandPacketsAndResults) {
  Start(1);
  auto c = Ctrl(1);
  // Starting values for the inquiries below, put straight into the simulator so that no command is
  // needed to set them.
  sim_->Change(1, [](auto& s) {
    s.pan = -1024;
    s.tilt = 291;
    s.zoom = 700;
    s.backlight = true;
  });
  int16_t pan = 0, tilt = 0;
  uint8_t st[2];
  // Rows run in order on one simulated camera and depend on each other: GetPower expects 0 before
  // SetPower and 1 after it, and NextMDFrame expects to move from frame 0 to 1. In SetPanTiltPos,
  // 0f0c0000 is -1024 and 00010203 is 291.
  struct Row {
    const char* name;
    std::function<bool()> call;
    const char* packet;
  } rows[] = {
      {"IFClear", [&] { return c->IFClear(); }, "81010001ff"},
      {"GetPower", [&] { return c->GetPower() == 0; }, "81090400ff"},
      {"SetPower", [&] { return c->SetPower(2); }, "8101040002ff"},
      {"GetPowerOn", [&] { return c->GetPower() == 1; }, "81090400ff"},
      {"WaitInitialized", [&] { return c->WaitInitialized(); }, "81090610ff"},
      {"GetPanTiltPos", [&] { return c->GetPanTiltPos(pan, tilt) && pan == -1024 && tilt == 291; }, "81090612ff"},
      {"SetPanTiltPos", [&] { return c->SetPanTiltPos(-1024, 291); }, "8101060218140f0c000000010203ff"},
      {"PanTiltUp", [&] { return c->PanTiltUp(5, 6); }, "8101060105060301ff"},
      {"PanTiltDown", [&] { return c->PanTiltDown(5, 6); }, "8101060105060302ff"},
      {"PanTiltLeft", [&] { return c->PanTiltLeft(5, 6); }, "8101060105060103ff"},
      {"PanTiltRight", [&] { return c->PanTiltRight(5, 6); }, "8101060105060203ff"},
      {"PanTiltStop", [&] { return c->PanTiltStop(5, 6); }, "8101060105060303ff"},
      {"PanTiltHome", [&] { return c->PanTiltHome(); }, "81010604ff"},
      {"GetZoomPos", [&] { return c->GetZoomPos() == 700; }, "81090447ff"},
      {"SetZoomPos", [&] { return c->SetZoomPos(1023); }, "8101044700030f0fff"},
      {"ZoomTele", [&] { return c->ZoomTele(); }, "8101040702ff"},
      {"ZoomWide", [&] { return c->ZoomWide(); }, "8101040703ff"},
      {"ZoomStop", [&] { return c->ZoomStop(); }, "8101040700ff"},
      {"GetBackLight", [&] { return c->GetBackLight() == 2; }, "81090433ff"},
      {"SetBackLightOff", [&] { return c->SetBackLight(false); }, "8101043303ff"},
      {"SetBackLightOn", [&] { return c->SetBackLight(true); }, "8101043302ff"},
      {"MDModeOn", [&] { return c->MDModeOn(); }, "8101070802ff"},
      {"GetCameraMode", [&] { return c->GetCameraMode() == 2; }, "81090722ff"},
      {"GetMDState", [&] { return c->GetMDState(st) && st[1] == 0; }, "81090724ff"},
      {"NextMDFrame", [&] { return c->NextMDFrame() && c->GetMDFrame() == 1; }, "8101070a10ff"},
      {"SetDateDisplay", [&] { return c->SetDateDisplay(true); }, "8101072a02ff"},
      {"SetTimeDisplay", [&] { return c->SetTimeDisplay(false); }, "8101072b03ff"},
      {"SetMDYLevel", [&] { return c->SetMDYLevel(2); }, "8101070b0002ff"},
      {"SetMDHueLevel", [&] { return c->SetMDHueLevel(15); }, "8101070c000fff"},
      {"SetMDSize", [&] { return c->SetMDSize(0); }, "8101070d0000ff"},
      {"SetMDDispTime", [&] { return c->SetMDDispTime(3); }, "8101070f0003ff"},
      {"SetMDRefreshMode", [&] { return c->SetMDRefreshMode(1); }, "81010710" "01ff"},
      {"SetMDRefreshTime", [&] { return c->SetMDRefreshTime(1); }, "810107110001ff"},
      {"StartMD", [&] { return c->StartMD(); }, "8101070610ff"},
      {"MD_LostInfo", [&] { return c->MD_LostInfo(); }, "8101062007" "21ff"},
      {"MDModeOff", [&] { return c->MDModeOff(); }, "8101070803ff"},
  };
  for (const auto& r : rows) {
    // Cleared for each row, because GetPower sends the same packet twice and an old one would
    // satisfy the wait.
    sim_->ClearPackets();
    EXPECT_TRUE(r.call()) << r.name << ": " << c->LastErrorText();
    EXPECT_TRUE(sim_->WaitPacket(r.packet, 2s)) << r.name << " sent " << ::testing::PrintToString(sim_->Packets());
    // This call returns without taking the acknowledge. Left in the queue, it would meet the next
    // command and keep the counter from returning to 0.
    if (std::string(r.name) == "MD_LostInfo") {
      uint8_t ack[17];
      EXPECT_EQ(c->RecvCmd(ack, 1000), 3);  // its acknowledge, read by the caller
    }
  }
  auto s = sim_->State(1);
  EXPECT_EQ(s.zoom, 923);  // 1023, tele capped, then wide
  EXPECT_TRUE(s.backlight);
  EXPECT_TRUE(s.dateDisplay);
  EXPECT_FALSE(s.timeDisplay);
  // The levels are indexed by the command byte: 0x0C from the packet 8101070c, 0x10 from 81010710.
  EXPECT_EQ(s.mdLevels[0x0C], 15);
  EXPECT_EQ(s.mdLevels[0x10], 1);
  EXPECT_FALSE(s.mdMode);
  // The reader adds one for each reply and the taker subtracts one, so 0 means that nothing is
  // left. It is polled because the reader may count a reply after it was taken.
  EXPECT_TRUE(korv::test::WaitFor([&] { return queues_[1]->counter.load() == 0; }, 20s));
  const std::string log = LogText("EVICmd");
  EXPECT_NE(log.find("[SendCmd] [8101040702ff] Sucsess."), std::string::npos);
  EXPECT_NE(log.find("------------ EVI Control Start["), std::string::npos);
}

TEST_F(EviTest, ErrorRepliesAndTheirTexts) {
  Start(1);
  auto c = Ctrl(1);
  // The prefix leaves out the address byte, so 010407 matches 8101040702ff, and the 1 makes the
  // rule serve one packet. The reply's error code 02 must appear in the text.
  sim_->AddRule(ViscaRule::For("010407", 1).Raw(ViscaSim::Bytes("90 60 02 ff")));
  EXPECT_FALSE(c->ZoomTele());
  EXPECT_EQ(c->LastErrorText(), "コマンド(01040702)エラー(02)");

  // Here the acknowledge arrives and the failure comes as the completion, which has a wording of
  // its own.
  sim_->AddRule(ViscaRule::For("010433", 1).CompletionError(0x41));
  EXPECT_FALSE(c->SetBackLight(true));
  EXPECT_EQ(c->LastErrorText(), "コマンド(01043302)が失敗しました(41)");

  // The inquiry itself succeeds, but 04 is neither on nor off, so the value is refused.
  sim_->AddRule(ViscaRule::For("090400", 1).Inquiry({0x04}));
  EXPECT_EQ(c->GetPower(), -1);

  // A second acknowledge stands where the completion belongs and must be reported with its bytes.
  sim_->AddRule(ViscaRule::For("01072a", 1).Raw(ViscaSim::Bytes("90 41 ff 90 42 ff")));
  EXPECT_FALSE(c->SetDateDisplay(true));
  EXPECT_EQ(c->LastErrorText(), "コマンド(01072a02)で不当な応答を受信しました(9042ff)");

  sim_->AddRule(ViscaRule::For("010408", 1).Silent());
  // No answer at all, so already the wait for the acknowledge runs out, with a text that names no
  // command.
  sim_->AddRule(ViscaRule::For("010407", 1).Silent());
  EXPECT_FALSE(c->ZoomWide());
  EXPECT_EQ(c->LastErrorText(), "応答コマンド(ACK)受信でタイムアウト発生");

  // A camera that cannot initialise.
  sim_->AddRule(ViscaRule::For("090610", 1).Inquiry({0x30}));
  EXPECT_FALSE(c->WaitInitialized());
  EXPECT_EQ(c->LastErrorText(), "カメラの初期化に失敗しました");
}

// A completion that never comes: the same text for every A and S command.
TEST_F(EviTest, CompletionTimeoutTextForEveryKind) {
  Start(1);
  auto c = Ctrl(1);
  struct Row {
    const char* prefix;
    std::function<bool()> call;
    const char* hex;
  } rows[] = {
      {"010407", [&] { return c->ZoomTele(); }, "01040702"},
      {"010708", [&] { return c->MDModeOn(); }, "01070802"},
      {"090400", [&] { return c->GetPower() >= 0; }, "090400"},
      {"090433", [&] { return c->GetBackLight() != 255; }, "090433"},
      {"090722", [&] { return c->GetCameraMode() >= 0; }, "090722"},
      {"010001", [&] { return c->IFClear(); }, "010001"},
  };
  for (const auto& r : rows) {
    ViscaRule rule = ViscaRule::For(r.prefix, 1);
    // Commands starting 01 are acknowledged first, so the acknowledge is sent and the completion
    // held back. Inquiries starting 09, and 010001, are answered without one; for them the camera
    // stays silent. Both cases must end in the same text.
    if (r.prefix[1] == '1' && std::string(r.prefix) != "010001") rule.ackOnly = true;
    else rule.silent = true;
    sim_->AddRule(rule);
    EXPECT_FALSE(r.call()) << r.prefix;
    EXPECT_EQ(c->LastErrorText(), std::string("コマンド(") + r.hex +
                                      ")の応答受信に失敗しました。詳細：データ受信待ちでタイムアウトが発生しました");
  }
}

// A late completion stays queued: the next acknowledge wait skips it, a
// completion wait takes it as an improper answer.
TEST_F(EviTest, LateReplyStaysQueued) {
  Start(1);
  auto c = Ctrl(1);
  // Acknowledged at once, completed after 1500 ms, which is later than ZoomTele waits.
  sim_->AddRule(ViscaRule::For("010407", 1).Delay(0, 1500));
  EXPECT_FALSE(c->ZoomTele());
  // Waits until the late completion is queued, so that ZoomStop is sure to find it ahead of its
  // own acknowledge.
  ASSERT_TRUE(korv::test::WaitFor([&] { return queues_[1]->counter.load() == 1; }, 20s));
  EXPECT_TRUE(c->ZoomStop()) << c->LastErrorText();  // skips the late 9051ff before its ACK
  EXPECT_TRUE(korv::test::WaitFor([&] { return queues_[1]->counter.load() == 0; }, 20s));

  // A completion nobody asked for. GetPower takes it as its answer and fails, while the true
  // answer queues up behind it.
  sim_->Inject(ViscaSim::Bytes("90 51 ff"));
  ASSERT_TRUE(korv::test::WaitFor([&] { return queues_[1]->counter.load() == 1; }, 20s));
  EXPECT_EQ(c->GetPower(), -1);
  EXPECT_EQ(c->LastErrorText(), "コマンド(090400)で不当な応答を受信しました(9051ff)");
  // The real answer is still there for the next taker.
  uint8_t buf[17];
  EXPECT_EQ(c->RecvCmd(buf, 1000), 4);
  EXPECT_EQ(TKorvEVICtrl::HexText(buf, 4), "905003ff");
}

// A reply whose event an earlier wake-up reset, not yet counted: it is in
// the pipe, and the next wait takes it at once instead of timing out.
TEST_F(EviTest, ReplyInThePipeIsTakenWhenItsEventWasReset) {
  // No routes, so the reader thread leaves this queue alone and the test plays its part by hand.
  Start(1, {});
  queues_[1] = std::make_unique<Queue>();
  Queue& q = *queues_[1];
  auto c = Ctrl(1);
  const uint8_t reply[] = {0x90, 0x51, 0xFF};
  // Stands for the moment between the reader's write to the pipe and its setting of the event and
  // counting.
  ASSERT_EQ(::write(q.fds[1], reply, 3), 3);  // written, event reset, not yet counted
  uint8_t buf[17];
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c->RecvCmd(buf, 1000), 3);
  // Well below the 1000 ms allowed: the wait must look into the pipe before it sleeps on the
  // event.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  // The taker subtracts without waiting for the reader's count, so the counter may be negative for
  // a moment. Adding one below makes up the reader's share.
  EXPECT_EQ(q.counter.load(), -1);  // the reader's count follows
  q.counter.fetch_add(1);
}

// The reader sets the event after writing: when the last reply was taken
// from the pipe before that, the event stays set with nothing behind it.
// The next wait still lasts its own time and names its own failure.
TEST_F(EviTest, ASignalLeftByAnEarlierReplyNeitherCutsAWaitNorReusesItsText) {
  Start(1);
  auto c = Ctrl(1);
  // The failure leaves its error text in the object; the later waits must not hand it out as
  // theirs.
  sim_->AddRule(ViscaRule::For("01070a", 1).AckError(0x41));
  EXPECT_FALSE(c->NextMDFrame());
  Queue& q = *queues_[1];

  // The event is set while the pipe is empty, and the reply comes 1500 ms later. The wait must
  // outlast the false signal and still take the reply.
  q.event->Set();
  sim_->Inject(ViscaSim::Bytes("90 51 ff"), 1500);
  uint8_t buf[17];
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c->RecvCmd(buf, 5000), 3) << c->LastErrorText();
  // 100 ms below the delay, as room for timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1400ms);
  EXPECT_EQ(TKorvEVICtrl::HexText(buf, 3), "9051ff");
  ASSERT_TRUE(korv::test::WaitFor([&] { return q.counter.load() == 0; }, 20s));

  q.event->Set();
  sim_->AddRule(ViscaRule::For("090724", 1).Silent());
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(c->GetMDFrame(), -1);
  // Shows that the timeout ran its course; had the false signal ended the wait, the call would
  // have returned almost at once.
  EXPECT_GE(std::chrono::steady_clock::now() - t1, 900ms);
  EXPECT_EQ(c->LastErrorText(),
            "EVIカメラのMD検出枠取得に失敗しました。詳細：コマンド(090724)の応答受信に失敗しました。詳細：データ受信待ちでタイムアウトが発生しました");

  // A power switch waits its long time for the completion, a stale signal
  // or not.
  q.event->Set();
  // The same 1500 ms makes ZoomTele time out in LateReplyStaysQueued; the power switch must wait
  // longer than that.
  sim_->AddRule(ViscaRule::For("010400", 1).Delay(0, 1500));
  EXPECT_TRUE(c->SetPower(2)) << c->LastErrorText();
}

TEST_F(EviTest, AddressSetAndInterfaceClear) {
  Start(2);
  auto c = Ctrl(1);
  EXPECT_TRUE(c->AddressSet()) << c->LastErrorText();
  EXPECT_TRUE(c->IFClearAll()) << c->LastErrorText();
  // Header 88 addresses all cameras on the line, unlike the 81 of camera 1.
  EXPECT_EQ(sim_->Packets(), (std::vector<std::string>{"883001ff", "88010001ff"}));

  // A line-change notice makes it send the broadcast again.
  sim_->ClearPackets();
  // The rule serves the first broadcast; the repeated one gets the simulator's normal answer, so
  // the call succeeds after two packets.
  sim_->AddRule(ViscaRule::For("3001", 1).Raw(ViscaSim::Bytes("90 38 ff")));
  EXPECT_TRUE(c->AddressSet()) << c->LastErrorText();
  EXPECT_EQ(sim_->CountPackets("883001ff"), 2);

  // Six bytes where the valid answer has four. The text quotes the first four, so 0100 and what
  // follows do not show.
  sim_->AddRule(ViscaRule::For("3001", 1).Raw(ViscaSim::Bytes("88 30 02 01 00 ff")));
  EXPECT_FALSE(c->AddressSet());
  EXPECT_EQ(c->LastErrorText(), "コマンド(3001)の応答が不正です(88300201)");
  sim_->AddRule(ViscaRule::For("010001", 1).Raw(ViscaSim::Bytes("88 01 00 02 ff")));
  EXPECT_FALSE(c->IFClearAll());
  EXPECT_EQ(c->LastErrorText(), "コマンド(010001)の応答が不正です(88010002ff)");
}

// The line object alone: lone terminators, over-long replies, time-outs.
TEST_F(EviTest, ReadReplyFraming) {
  // Start is not used: its reader thread would compete with the direct ReadReply calls for the
  // same bytes.
  sim_ = std::make_unique<ViscaSim>(1);
  ASSERT_TRUE(com_.OpenDevice(sim_->DevicePath()));
  com_.SetReadTimeout(1);
  uint8_t buf[17];
  // A terminator with nothing before it is dropped, and reading goes on to the next whole reply.
  sim_->Inject(ViscaSim::Bytes("ff 90 41 ff"));
  EXPECT_EQ(com_.ReadReply(buf, 16, nullptr), 3);
  EXPECT_EQ(TKorvEVICtrl::HexText(buf, 3), "9041ff");

  // 18 bytes for a limit of 16: the first call returns 16 without a terminator, the second the
  // last 90 and ff.
  sim_->Inject(std::string(17, '\x90') + "\xff");
  EXPECT_EQ(com_.ReadReply(buf, 16, nullptr), 16);
  EXPECT_EQ(com_.ReadReply(buf, 16, nullptr), 2);
  EXPECT_EQ(TKorvEVICtrl::HexText(buf, 2), "90ff");

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(com_.ReadReply(buf, 16, nullptr), 0);
  // The read timeout is in seconds, and running out is reported as length 0.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);

  // This event is created set. With the timeout at -1 the read has no limit of its own, so the
  // event is what ends it, again with 0.
  auto ev = korv::NamedEvent::Create("", true, true);
  com_.SetReadTimeout(-1);
  EXPECT_EQ(com_.ReadReply(buf, 16, ev.get()), 0);
}

TEST_F(EviTest, OpenByPortNumberThroughTheDeviceMap) {
  sim_ = std::make_unique<ViscaSim>(1);
  // Maps port 3 to the simulator's device. Port 9 has no entry, so opening it must fail and leave
  // an error code.
  ASSERT_TRUE(korv::test::SerialPortAt(3, sim_->DevicePath()));
  CKorvCOM com;
  ASSERT_TRUE(com.Open(3)) << com.GetLastErrorCode();
  const uint8_t p[] = {0x88, 0x30, 0x01, 0xFF};
  // The address broadcast, chosen because its four-byte answer proves that the line works both
  // ways.
  EXPECT_EQ(com.Write(p, 4), 4);
  uint8_t buf[17];
  EXPECT_EQ(com.ReadReply(buf, 16, nullptr), 4);
  CKorvCOM missing;
  EXPECT_FALSE(missing.Open(9));
  EXPECT_NE(missing.GetLastErrorCode(), 0);
}

TEST_F(EviTest, ReaderRoutesByCamera) {
  Start(3, {2, 3});
  // 0x88 answers belong to camera 1, which has no route here.
  sim_->Inject(ViscaSim::Bytes("88 30 02 ff"));
  // The high digit of the first byte less 8 is the camera: a0 is camera 2, b0 would be 3, and 70
  // gives -1.
  sim_->Inject(ViscaSim::Bytes("a0 41 ff"), 50);
  ASSERT_TRUE(korv::test::WaitFor([&] { return queues_[2]->counter.load() == 1; }, 20s));
  EXPECT_TRUE(queues_[2]->event->IsSet());
  EXPECT_EQ(queues_[3]->counter.load(), 0);
  // Three replies in one burst. Two are for camera 2, which with the earlier one makes 3; the 70
  // reply must reach no queue.
  sim_->Inject(ViscaSim::Bytes("a0 51 ff a0 50 02 ff 70 41 ff"));
  ASSERT_TRUE(korv::test::WaitFor([&] { return queues_[2]->counter.load() == 3; }, 20s));
  auto c = Ctrl(2);
  uint8_t buf[17];
  EXPECT_EQ(c->RecvCmd(buf, 100), 3);
  EXPECT_EQ(TKorvEVICtrl::HexText(buf, 3), "a041ff");
  EXPECT_EQ(c->RecvCmd(buf, 100), 3);
  EXPECT_EQ(TKorvEVICtrl::HexText(buf, 3), "a051ff");
  EXPECT_EQ(c->RecvCmd(buf, 100), 4);
  // Nothing is left, which also shows that the garbled reply was not routed here.
  EXPECT_EQ(c->RecvCmd(buf, 100), 0);
  EXPECT_EQ(c->LastErrorText(), "データ受信待ちでタイムアウトが発生しました");
  // Stopped before the log is read, so that the thread's closing line is in it.
  reader_->Stop();
  const std::string log = LogText("EVIRead");
  EXPECT_NE(log.find("Receive Data Invalid CamNo[1]"), std::string::npos);
  EXPECT_NE(log.find("Receive Data Invalid CamNo[-1]"), std::string::npos);  // 0x70: garbled
  EXPECT_NE(log.find("Receive Data Sucsess. : [a041ff][1]"), std::string::npos);
  EXPECT_NE(log.find("------------ EVI Cmd Read Thread End ------------"), std::string::npos);
}

TEST_F(EviTest, BroadcastAnswerGoesToCameraOne) {
  Start(1);
  sim_->Inject(ViscaSim::Bytes("88 30 02 ff"));
  // The same 88 reply that ReaderRoutesByCamera sees rejected is delivered here, because camera 1
  // has a route.
  ASSERT_TRUE(korv::test::WaitFor([&] { return queues_[1]->counter.load() == 1; }, 20s));
}

TEST_F(EviTest, EndEventStopsReaderWaitingWithoutLimit) {
  Start(1);
  com_.SetReadTimeout(-1);
  // Gives the reader time to enter the unlimited read, so that Stop has to wake it there.
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  reader_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(reader_->Running());
}

// The end event ends a wait that would last (the power switch waits long).
TEST_F(EviTest, EndEventEndsAWait) {
  Start(1);
  auto c = Ctrl(1);
  // The completion never comes, so the call can end by the end event or by its long timeout. The
  // text checked below tells the two apart.
  sim_->AddRule(ViscaRule::For("010400", 1).AckOnly());
  std::thread t([&] {
    std::this_thread::sleep_for(300ms);
    end_->Set();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->SetPower(2));
  // The thread uses the fixture through its capture, so it must have ended before the test does.
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(c->LastErrorText(), "コマンド(01040002)の応答受信に失敗しました。詳細：終了イベントがシグナル状態");
}

TEST_F(EviTest, WaitInitializedAndFrameSelection) {
  Start(1);
  auto c = Ctrl(1);
  sim_->Change(1, [](auto& s) { s.initMovingPolls = 3; });
  EXPECT_TRUE(c->WaitInitialized()) << c->LastErrorText();
  // Three polls answer that the camera is still moving and the fourth that it is ready.
  EXPECT_EQ(sim_->CountPackets("81090610ff"), 4);

  EXPECT_TRUE(c->SelectMDFrame(2)) << c->LastErrorText();
  EXPECT_EQ(sim_->State(1).mdFrame, 2);
  // The camera starts at frame 0 and a command moves on by one, so reaching frame 2 takes two.
  EXPECT_EQ(sim_->CountPackets("8101070a10ff"), 2);

  // A camera whose frame never changes: bounded.
  sim_->AddRule(ViscaRule::For("090724").Inquiry({0x00, 0x00}));
  EXPECT_FALSE(c->SelectMDFrame(3));
  // The two steps from the first selection are still in the list, since packets were not cleared.
  EXPECT_EQ(sim_->CountPackets("8101070a10ff"), 2 + TKorvEVICtrl::kSelectMDFrameSteps);
  sim_->ClearRules();
  sim_->AddRule(ViscaRule::For("01070a", 1).AckError(0x41));
  EXPECT_FALSE(c->SelectMDFrame(1));
  EXPECT_EQ(c->LastErrorText(), "EVIカメラのMD検出枠選択に失敗しました。詳細：コマンド(01070a10)エラー(41)");
  sim_->AddRule(ViscaRule::For("090724", 1).Silent());
  EXPECT_EQ(c->GetMDFrame(), -1);
  EXPECT_EQ(c->LastErrorText(),
            "EVIカメラのMD検出枠取得に失敗しました。詳細：コマンド(090724)の応答受信に失敗しました。詳細：データ受信待ちでタイムアウトが発生しました");
}

TEST_F(EviTest, StartAndStopDetection) {
  Start(1);
  auto c = Ctrl(1);
  // One packet, 8101070610ff, both starts and stops detection. Sending it in the wrong state would
  // do the opposite, so StartMD and StopMD ask for the state first and send nothing if it is
  // already right.
  EXPECT_TRUE(c->StartMD());
  EXPECT_TRUE(sim_->State(1).mdRunning);
  EXPECT_TRUE(c->StartMD());  // running: nothing sent
  EXPECT_EQ(sim_->CountPackets("8101070610ff"), 1);
  EXPECT_TRUE(c->StopMD());
  EXPECT_FALSE(sim_->State(1).mdRunning);
  EXPECT_TRUE(c->StopMD());  // stopped: nothing sent
  EXPECT_EQ(sim_->CountPackets("8101070610ff"), 2);

  // A camera that keeps reporting detection running: true after five answers.
  sim_->Change(1, [](auto& s) { s.mdRunning = true; });
  // The second byte carries the running state, so this answer claims that detection still runs,
  // whatever was sent.
  sim_->AddRule(ViscaRule::For("090724").Inquiry({0x00, 0x02}));
  sim_->ClearPackets();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c->StopMD());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 4500ms);
  // One inquiry before the command and five after it; the time checked above comes from the pauses
  // between those five.
  EXPECT_EQ(sim_->CountPackets("81090724ff"), 6);
}

// Seven cameras on one line driven at once: no packet interleaves, each
// command object sees only its own camera's answers.
TEST_F(EviTest, SevenCamerasInParallel) {
  Start(7, {1, 2, 3, 4, 5, 6, 7});
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int cam = 1; cam <= 7; ++cam) {
    threads.emplace_back([&, cam] {
      auto c = Ctrl(cam);
      for (int i = 0; i < 5; ++i) {
        // The values differ by camera and round: camera 3 in round 2 sets pan 302 and tilt -3. An
        // answer that went to the wrong queue would therefore fail the comparison below.
        if (!c->SetPanTiltPos(static_cast<int16_t>(cam * 100 + i), static_cast<int16_t>(-cam))) ++failures;
        int16_t p = 0, t = 0;
        if (!c->GetPanTiltPos(p, t) || p != cam * 100 + i || t != -cam) ++failures;
        if (c->GetZoomPos() != 0) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Each packet the camera side framed holds its one terminator at the end
  // and a header of its own camera: nothing interleaved.
  const auto packets = sim_->Packets();
  // Seven cameras, five rounds and three packets a round make 105. A merged or torn packet would
  // change the count.
  EXPECT_EQ(packets.size(), 7u * 5u * 3u);
  for (const auto& p : packets) {
    ASSERT_GE(p.size(), 6u);
    EXPECT_TRUE(p[0] == '8' && p[1] >= '1' && p[1] <= '7') << p;
    // Two characters are one byte. The loop stops before the last pair, the one place where ff may
    // stand.
    for (size_t i = 0; i + 2 < p.size(); i += 2) EXPECT_NE(p.substr(i, 2), "ff") << p;
  }
  for (int cam = 1; cam <= 7; ++cam)
    EXPECT_TRUE(korv::test::WaitFor([&] { return queues_[cam]->counter.load() == 0; }, 20s)) << cam;
}

}  // namespace
