// Power actions and the outlet state query against the real peers: the
// power controller simulator, smbd's remote shutdown, a UDP listener for
// Wake-on-LAN; each test in a private network namespace.
#include <gtest/gtest.h>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvpowermon/target.h"
#include "logcore.h"
#include "peers.h"
#include "powerlib/powerlib.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::powermon;

// Runs device and computer targets against live peers and checks three things: the flags and skip
// message left on the target, what the peer received, and the log text. The device test lets
// Monitor read the outlet state before RunPowerAction decides on it. The computer tests set the
// state by hand instead, so they need no measurement. The log, the power library and the context
// are set up afresh for each test and share one log handle.
class Actions : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    work_ = Install() / "work";
    fs::create_directories(work_);
    log_ = LogOpen("System", "pwcmondbg.log");
    // The library is given the log handle, so the log has to be open first.
    ASSERT_EQ(Powerlib_Init(log_, -1, 3000), 0);
    ctx_.debugLog = ctx_.accessLog = log_;
  }
  // Also runs when SetUp stopped at a failed ASSERT, hence the check on log_. The library ends
  // before the log it was given is closed.
  void TearDown() override {
    Powerlib_Term();
    if (log_) LogClose(log_);
    KorvTest::TearDown();
  }
  // Reads the whole file again on each call, so a string kept from an earlier call lacks the lines
  // written since.
  static std::string LogText() {
    return korv::codec::TextFromCp932(
        korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "pwcmondbg.log")));
  }
  fs::path work_;
  KorvLogHandle log_ = nullptr;
  MeasureContext ctx_;
};

// Outlet 2 is off at first; after "on" the controller reports it on.
const char* kController =
    "on connect -> Remote Power Controller\\r\\n\n"
    "\\r\\n -> Password:\n"
    "Rc7secret\\r\\n -> Rc7secret\\r\\nOK\\r\\n\n"
    "PROMPT=0\\r\\n -> OK\\r\\n\n"
    "VER\\r\\n -> VER 2.10\\r\\n\n"
    "POS\\r\\n -> POS 1011\\r\\n times=1\n"
    "POS\\r\\n -> POS 1111\\r\\n\n"
    "PON2\\r\\n -> PON2 220 done\\r\\n\n"
    "POF3\\r\\n -> POF3 500 failed\\r\\n\n"
    "POR4\\r\\n -> POR4 220 done\\r\\n\n"
    "Q\\r\\n -> none\n";

TEST_F(Actions, OutletStateAndSwitching) {
  devsim::Sim sim("powerrcsim", kController, {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  DeviceTarget d;
  d.name = "pdu2";
  d.address = "127.0.0.1";
  d.port = sim.Port();
  d.password = "Rc7secret";
  d.outlet = 2;
  d.powerControl = true;
  d.powerAction = 2;  // on
  // The first POS reply is 1011. Its second digit is 0, so outlet 2 counts as stopped and "on" has
  // something to do.
  ASSERT_TRUE(d.Monitor(ctx_)) << LogText();
  EXPECT_EQ(d.state, kStopped);
  EXPECT_GT(d.changeTime, 0);
  ASSERT_TRUE(d.RunPowerAction(ctx_));
  EXPECT_FALSE(d.actionSkipped);
  EXPECT_TRUE(d.actionAttempted);
  EXPECT_FALSE(d.actionFailed);
  EXPECT_GT(d.actionTime, 0);
  // The times=1 row is used up, so POS now answers 1111: outlet 2 reads as running and the earlier
  // state moves to prevState.
  ASSERT_TRUE(d.Monitor(ctx_));
  EXPECT_EQ(d.state, kRunning);
  EXPECT_EQ(d.prevState, kStopped);
  // "on" for an outlet that is on already: skipped, nothing sent.
  ASSERT_TRUE(d.RunPowerAction(ctx_));
  EXPECT_TRUE(d.actionSkipped);
  EXPECT_EQ(d.skipMessage, kSkipNotInState);
  // The controller refuses: the action failed.
  DeviceTarget off = d;
  off.outlet = 3;
  off.powerAction = 0;
  // Set by hand because Monitor isn't called for this copy.
  off.state = kRunning;
  EXPECT_FALSE(off.RunPowerAction(ctx_));
  EXPECT_TRUE(off.actionFailed);
  // A reboot is sent whatever the state.
  DeviceTarget reboot = d;
  reboot.outlet = 4;
  reboot.powerAction = 1;
  reboot.state = kUnknown;
  EXPECT_TRUE(reboot.RunPowerAction(ctx_));
  // Outlet 5: only four states fit.
  DeviceTarget fifth = d;
  fifth.outlet = 5;
  // POS returns four digits, so outlet 5 has none. The copy started out as running, and the failed
  // query must reset that to unknown.
  EXPECT_FALSE(fifth.Monitor(ctx_));
  EXPECT_EQ(fifth.state, kUnknown);
  const auto sent = sim.Data("RECV");
  // Two "on" requests were made but only one PON2 arrived, which proves the skipped one never
  // reached the controller.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PON2\r\n"), 1);
  const std::string log = LogText();
  EXPECT_NE(log.find("[RcGetPowerState] Name[pdu2] Addr[127.0.0.1] Consent[2] State[OFF]."), std::string::npos) << log;
  EXPECT_NE(log.find("[RcShutdown] Name[pdu2] Addr[127.0.0.1] Consent[2] BOOT successful."), std::string::npos);
  EXPECT_NE(log.find("Consent[3] Act[2] error. Code=2007"), std::string::npos);
  EXPECT_NE(log.find("Consent[4] REBOOT successful."), std::string::npos);
  EXPECT_NE(log.find("Consent[5] state[unknwon]. Max[4]"), std::string::npos);
  // The controller echoes the password during login, so a log of the raw exchange would show it.
  EXPECT_EQ(log.find("Rc7secret"), std::string::npos);
  // Nobody listening: the state is unknown.
  DeviceTarget gone = d;
  gone.port = 1;
  EXPECT_FALSE(gone.Monitor(ctx_));
  EXPECT_EQ(gone.state, kUnknown);
  // The log gives a refused connection the Winsock number 10061, not the errno of Linux.
  EXPECT_NE(LogText().find("Consent[2] error. Code=10061"), std::string::npos);
  DeviceTarget com;
  for (const char* a : {"COM3", "com3", "3"}) {
    com.address = a;
    EXPECT_EQ(com.ComNumber(), 3) << a;
  }
}

TEST_F(Actions, WakeOnLanOnlyForAStoppedComputerWithItsAddress) {
  ASSERT_TRUE(powerpeers::AddBroadcastRoute());
  powerpeers::UdpListener udp(9);
  ComputerTarget pc;
  pc.name = "pc1";
  pc.address = "10.0.0.5";
  pc.powerControl = true;
  pc.powerAction = 2;
  pc.mac = "00-11-22-AA-BB-CC";
  pc.state = kRunning;
  // A skipped action still returns true; only skipMessage and the silent listener show that
  // nothing was sent.
  EXPECT_TRUE(pc.RunPowerAction(ctx_));
  EXPECT_EQ(pc.skipMessage, kSkipNotInState);
  EXPECT_EQ(udp.Next(300), "");
  pc.state = kStopped;
  ASSERT_TRUE(pc.RunPowerAction(ctx_));
  EXPECT_FALSE(pc.actionSkipped);
  EXPECT_TRUE(pc.actionAttempted);
  std::string want(6, '\xff');
  // The length 6 is required: the address begins with a zero byte, which would otherwise end the
  // string at once. The packet is 6 + 16 * 6 = 102 bytes.
  for (int i = 0; i < 16; ++i) want += std::string("\x00\x11\x22\xaa\xbb\xcc", 6);
  EXPECT_EQ(udp.Next(3000), want);
  pc.mac.clear();
  EXPECT_TRUE(pc.RunPowerAction(ctx_));
  EXPECT_EQ(pc.skipMessage, kSkipNoMac);
  EXPECT_NE(LogText().find("[WinWakeOnLAN]  MACAddr not specify. Name[pc1] Addr[10.0.0.5]"), std::string::npos);
  // An empty address is a skip and returns true, while a malformed one is a failed action.
  pc.mac = "zz";
  EXPECT_FALSE(pc.RunPowerAction(ctx_));
  EXPECT_TRUE(pc.actionFailed);
}

TEST_F(Actions, ShutdownThroughTheRemoteShutdownService) {
  powerpeers::SmbPeer smb(work_, "Wn5Pass");
  ASSERT_TRUE(smb.Ok()) << smb.Log();
  ComputerTarget pc;
  pc.name = "pc1";
  pc.address = "127.0.0.1";
  pc.account = "root";
  pc.password = "Wn5Pass";
  pc.powerControl = true;
  pc.powerAction = 1;  // reboot
  // Together with action 1 this gives "-r -f" in the recorded call; with both at 0 neither switch
  // appears.
  pc.forceClose = 1;
  pc.message = "disk full";
  pc.state = kRunning;
  ASSERT_TRUE(pc.RunPowerAction(ctx_)) << LogText();
  // No message of its own: the file it names, else the product's standard one.
  korv::test::WriteFileBytes(work_ / "msg.txt", korv::codec::TextToCp932("nightly\n"));
  pc.powerAction = 0;
  pc.forceClose = 0;
  // With type 1, message holds the path of a text file instead of the text itself.
  pc.messageType = 1;
  pc.message = (work_ / "msg.txt").string();
  ASSERT_TRUE(pc.RunPowerAction(ctx_));
  // Both the operator's own file and gone.txt are absent, so the built-in text is sent and the
  // action still succeeds.
  ASSERT_TRUE(korv::test::UseOwnMessageFile("PowerMonMsgShd", "data\\missing.txt"));
  pc.message = (work_ / "gone.txt").string();
  ASSERT_TRUE(pc.RunPowerAction(ctx_));
  // Stopped: skipped; a wrong password fails.
  pc.state = kStopped;
  EXPECT_TRUE(pc.RunPowerAction(ctx_));
  EXPECT_EQ(pc.skipMessage, kSkipNotInState);
  pc.state = kRunning;
  pc.password = "bad";
  // Neither the skipped action nor this refused login adds an entry to smb.Calls(), which stays at
  // three.
  EXPECT_FALSE(pc.RunPowerAction(ctx_));
  EXPECT_TRUE(pc.actionFailed);
  // The file's lines end in CR LF, which samba shows as "_".
  EXPECT_EQ(smb.Calls(), (std::vector<std::string>{"shutdown -r -f disk_full", "shutdown nightly__",
                                                   "shutdown shutdown_from_Korvane"}));
  const std::string log = LogText();
  EXPECT_NE(log.find("[WinShutdown] Name[pc1] Addr[127.0.0.1] REBOOT successful."), std::string::npos) << log;
  EXPECT_NE(log.find("[GetShutdownMessage] CFileException. File[" + (work_ / "gone.txt").string()), std::string::npos);
  // Act[2] is logged for powerAction 0, so the number in the log differs from the target's own
  // field.
  EXPECT_NE(log.find("[WinShutdown] KorPower_WinShutdown() Name[pc1] Addr[127.0.0.1] Act[2] error. Code=2004"),
            std::string::npos);
  EXPECT_EQ(log.find("Wn5Pass"), std::string::npos);
}

}  // namespace
