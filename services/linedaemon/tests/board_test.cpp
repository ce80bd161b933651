// The display-board worker: the boardcmd options of an entry, text files,
// the 400-byte line limit, and a board on TCP switched through the real
// boardcmd (board simulator).
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <unistd.h>

#include <cstring>

#include "devsim/devsim.h"
#include "korv/install.h"
#include "korv/profile.h"
#include "korv/test/nondefault.h"
#include "ld_fixture.h"
#include "linedaemon/board.h"
#include "linedaemon/state.h"

namespace ldtest {
namespace {

namespace ld = korv::linedaemon;

// Runs the board functions inside the test process, without a daemon. Dm() is state shared by the
// whole process, so it is reset before each test and then pointed at this test's own installation
// and settings file.
class BoardUnitTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ld::ResetDm();
    ld::Dm().instPath = Install().string();
    ld::Dm().iniPath = (Install() / "service/Korvsreg.ini").string();
  }
};

// Puts one blank between words, so a single string can be compared. A blank inside a word looks
// the same as a word break.
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

TEST_F(BoardUnitTest, OptionsOfAnEntry) {
  KorGrpBoard b{};
  // Slot 0 is enabled but its text is empty, so the expected line has no -a or -c. Slot 1 gives -b
  // and -d, where FontColor 2 reads green.
  b.Act[0].Enabled = 1;
  b.Act[0].Action = 0;
  b.Act[1].Enabled = 1;
  b.Act[1].Action = 2;
  b.Act[1].AutoOffTime = 30;
  b.Act[1].FontColor = 2;
  const std::string text[2] = {"", "DISK"};
  // No COM port on a local board: the COMport setting, COM1 when unset.
  EXPECT_EQ(Joined(ld::BoardArguments(b, text)),
            "boardcmd -l COM1 -p 1 -t 2:30 -b DISK -d noblink:normal:0:black:green:2:0:noscroll");
  // Written only after the first check, which needs COMport unset to get COM1. The TCP board below
  // must ignore COM5 but take the 3 as the sixth part of -c.
  korv::profile::WriteString(ld::Dm().iniPath, "ROOT\\Setting\\DisplayBoard", "COMport", "COM5");
  korv::profile::WriteString(ld::Dm().iniPath, "ROOT\\Setting\\DisplayBoard", "X_Position#1", "3");
  // Clears slot 1 as well, so no -b or -d is left over from the local board.
  b = KorGrpBoard{};
  b.IsRemote = 1;
  b.RemoteType = 2;
  b.SerialPort = 2;  // not for a TCP board
  std::snprintf(b.Location, sizeof b.Location, "board.example.test");
  b.TcpPort = 9100;
  b.ChannelNo = 2;
  b.Act[0] = {1, 0, "", 1, 10, 1, 3, 1, 2, 1, 1};
  const std::string one[2] = {"ALARM", ""};
  EXPECT_EQ(Joined(ld::BoardArguments(b, one)),
            "boardcmd -i board.example.test:9100 -e 2 -a ALARM -c blink:shadow:1:orange:red:3:0:scroll");
}

TEST_F(BoardUnitTest, TextFilesJoinTheirLines) {
  const fs::path f = Install() / "msg/board.txt";
  fs::create_directories(f.parent_path());
  // The comment, the blank line and the line ends all vanish, and nothing is put between the
  // joined lines: ALARM and DISK 12 give ALARMDISK 12.
  korv::test::WriteFileBytes(f, "# comment\r\nALARM\r\n\r\nDISK ~notifynumber~\r\n");
  ld::LetterTransContext ctx;
  ctx.nstkid = 12;
  EXPECT_EQ(ld::mdmn_sysboard_input_text(f.string(), ctx), "ALARMDISK 12");
  EXPECT_EQ(ld::mdmn_sysboard_input_text((Install() / "none.txt").string(), ctx), "");
}

class BoardWorkerTest : public LineDaemonTest {};

TEST_F(BoardWorkerTest, TcpBoardShowsTheLine) {
  const fs::path work = Install() / "simwork";
  fs::create_directories(work);
  // Started before the entry is written, because the entry needs the port that sim.Port() reports.
  devsim::Sim sim("boardsim",
                  "<ENQ>00<ESC>R10010001\\r -> filler; <STX>00003CX<ETX>\n<ENQ>00<ESC>W* -> filler; <ACK>\n"
                  "$ICHNN* -> none\n",
                  {"--tcp", "0", "--framed"}, work);
  ASSERT_TRUE(sim.Ok());
  // The board command where korvinit puts it.
  ASSERT_TRUE(korv::install::LinkPrograms(Install()).empty());
  // 450 characters: the board gets the first 400.
  const std::string long450(450, 'Z');
  ASSERT_TRUE(korv::test::OwnGroupFile(Install(), "group.001",
             "[Settings]\n[0001]\nEntry0=board,259,,1,2,0,127.0.0.1," + std::to_string(sim.Port()) +
                 ",,,0,0,,0,,0,\"1,0,NO-~notifynumber~-" + long450 + ",1,10,0,0,0,0,0,1\",0\nEntry1=x,0\n"));
  Start();
  KorvMrb m = Block(KORV_MRB_BOARD);
  m.mrb_ns_status = KORV_MRB_DEST_NET;
  (void)korv::records::SetFieldText(m.mrb_groupid, "001");
  (void)korv::records::SetFieldText(m.mrb_netid, "0001");
  m.mrb_nstkid = 31;
  ASSERT_TRUE(Write(m));
  KorvMrb a{};
  ASSERT_TRUE(Read(a, 60000)) << Log();
  EXPECT_EQ(a.mrb_type, KORV_MRB_BOARD);
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  EXPECT_TRUE(Quiet(300));
  // The board's records carry the text as hex digits.
  std::string all;
  // Records are joined so that text split over two of them is still found.
  for (const auto& r : sim.Data("RECV")) all += r;
  auto zs = [](size_t n) {
    std::string h;
    for (size_t i = 0; i < n; ++i) h += "5A";
    return h;
  };
  // The limit counts the expanded text: NO-31- takes 6 characters, which leaves 394 of the 400 for
  // Z (5A).
  EXPECT_NE(all.find("4E4F2D33312D" + zs(394)), std::string::npos) << devsim::Escape(all);
  // The search for 394 would also match a longer run, so this check proves the cut.
  EXPECT_EQ(all.find(zs(395)), std::string::npos);
  // Not a board entry.
  m.mrb_entryno = 1;
  // The same block goes out again with only the entry number changed, now naming Entry1.
  ASSERT_TRUE(Write(m));
  ASSERT_TRUE(Read(a, 20000));
  EXPECT_EQ(a.mrb_result, 213);
}

}  // namespace
}  // namespace ldtest
