// The daemon without a line: start, ready report, dispatch by type,
// answers, and the ways it ends.
#include <csignal>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include "ld_fixture.h"

namespace ldtest {
namespace {

class FrameTest : public LineDaemonTest {};

// Every block the service may send is answered once as the daemon without
// a line must, or not at all where no answer is due.
TEST_F(FrameTest, NoLineDaemonAnswersEveryTypeOnce) {
  Start();
  struct Case {
    int type;
    bool answered;
    int rcode, result;
  } cases[] = {
      {1, true, -1, 217},    // a call needs a line
      {2, true, -1, 213},    // a pager of a net that does not exist
      {30, true, -1, 213},   // a mail of a net that does not exist
      {34, true, -1, 217},   // a TP1000 call needs its device
      {49, true, -1, 233},   // a new desktop alert of a net that does not exist
      {3, true, -1, 218},    // invalid from the pipe
      {50, true, -1, 218},
      {99, true, -1, 218},   // an AT command is echoed as unknown
      {12, false, 0, 0},
      {13, false, 0, 0},
      {26, true, 0, 0},      // start voice: nothing to play, answered
  };
  for (const auto& c : cases) {
    KorvMrb m = Block(c.type);
    m.mrb_nstkid = 4000 + c.type;
    korv::test::PutField(m.mrb_groupid, "001");
    ASSERT_TRUE(Write(m));
    KorvMrb a{};
    if (!c.answered) {
      EXPECT_TRUE(Quiet(700)) << c.type;
      continue;
    }
    ASSERT_TRUE(Read(a)) << "type " << c.type << Log();
    EXPECT_EQ(a.mrb_type, c.type);
    EXPECT_EQ(a.mrb_rcode, c.rcode) << c.type;
    EXPECT_EQ(a.mrb_result, c.result) << c.type;
    EXPECT_EQ(a.mrb_nstkid, 4000 + c.type) << "request fields come back unchanged";
    EXPECT_EQ(korv::records::FieldText(a.mrb_groupid), "001");
    EXPECT_TRUE(Quiet(200)) << "answered once: " << c.type;
  }
  EXPECT_TRUE(LogHas("Invalid mrb_type=50"));
  EXPECT_TRUE(LogHas("This dial canceled. code=217"));
}

TEST_F(FrameTest, StopEventEndsTheDaemon) {
  Start();
  SetStop();
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(LogHas("SrvcStop Event Received."));
  EXPECT_TRUE(LogHas("main process ended."));
}

TEST_F(FrameTest, ForceStopEventOfItsPortEndsTheDaemon) {
  Start();
  int ev = KOROpenEvent("KorvaneServiceServiceModemForceStopEventNO_MODEM", 0);
  ASSERT_GE(ev, 0);
  KORSetEvent(ev);
  KORCloseEvent(ev);
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(LogHas("Forced Event Received."));
}

TEST_F(FrameTest, InterruptEndsTheDaemonOnce) {
  Start();
  ASSERT_EQ(::kill(proc_->Pid(), SIGINT), 0);
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(LogHas("Ctl-C SIGNAL receive."));
  const std::string log = Log();
  EXPECT_EQ(log.find("mdmn_term:started."), log.rfind("mdmn_term:started."));
}

// A start that fails after the pipe is open is reported as type 24 with
// the exit code, and the daemon ends with it.
class NoStopEventTest : public LineDaemonTest {
 public:
  NoStopEventTest() { createStop_ = false; }
};

TEST_F(NoStopEventTest, MissingStopEventIsAFailedStart) {
  Start("NO_MODEM", 1, false);
  KorvMrb m{};
  ASSERT_TRUE(Read(m, 30000)) << Log();
  EXPECT_EQ(m.mrb_type, KORV_MRB_SETUP);
  EXPECT_EQ(m.mrb_rcode, 99);
  EXPECT_NE(MrbText(m).find("setup failed."), std::string::npos);
  EXPECT_EQ(ExitCode(40000), 99);
  EXPECT_TRUE(LogHas("func=CreateEvent"));
}

// The pipe that breaks (the service is gone) ends the daemon.
TEST_F(FrameTest, LostPipeEndsTheDaemon) {
  Start();
  KORClosePipe(pipe_);
  pipe_ = -1;
  EXPECT_NE(ExitCode(), -1);
  EXPECT_TRUE(LogHas("func=select")) << Log();
}

}  // namespace
}  // namespace ldtest
