// The display-board test run: the real boardcmd against the board
// simulator on loopback, started from the item's argument vector.
#include <QElapsedTimer>

#include "chainedit_test_support.h"
#include "devsim/devsim.h"
#include "korv/chainedit/devrun.h"
#include "netdat.h"

using namespace chainedittest;

namespace {

// Status read back; every write acknowledged; channel commands silent.
const char* kBoard =
    "<ENQ>00<ESC>R10010001\\r -> <STX>0000<ETX>\n"
    "<ENQ>00<ESC>W* -> <ACK>\n"
    "$ICHNN* -> none\n";

class BoardRunTest : public ChainEditTest {
 protected:
  void SetUp() override {
    ChainEditTest::SetUp();
    ASSERT_TRUE(korv::test::UseBoardModel(1));
    auto board = Key("Setting\\DisplayBoard");
    board->SetDword("ConvType", 2);  // a board reached by plain TCP
    board->SetDword("X_Position#1", 0);
    board->SetDword("Y_Position#1", 0);
    fs::create_directories(Install() / "program");
    fs::create_symlink(korv::test::BuiltProgram("boardcmd"), Install() / "program" / "boardcmd");
    work_ = Install() / "simwork";
    fs::create_directories(work_);
  }
  void TearDown() override {
    korv::chainedit::SetDeviceRunBoundMs(korv::chainedit::kDeviceRunBoundMs);
    ChainEditTest::TearDown();
  }
  static std::unique_ptr<TKorvNetItemBoard> Item(int port, const std::string& text) {
    auto b = std::make_unique<TKorvNetItemBoard>();
    b->IsRemote = true;
    b->Location = "127.0.0.1";
    b->TcpPort = std::to_string(port);
    b->Options[0]->Action = 1;
    b->Options[0]->Message = text;
    return b;
  }
  fs::path work_;
};

TEST_F(BoardRunTest, TheBoardShowsTheMessageAsOneArgument) {
  devsim::Sim sim("boardsim", kBoard, {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  auto item = Item(sim.Port(), "ALARM\"-p 3");
  std::string message;
  EXPECT_TRUE(korv::chainedit::RunBoardCommand(*item, message));
  EXPECT_EQ(message, "表示ボードは使用できます。");
  std::string all;
  for (const std::string& r : sim.Data("RECV")) all += r;
  // The board takes the text in hexadecimal: ALARM"-p 3 whole, no erase.
  EXPECT_NE(all.find("414C41524D222D702033"), std::string::npos) << all;
}

TEST_F(BoardRunTest, FailuresBecomeTheirTexts) {
  {
    devsim::Sim nak("boardsim", "<ENQ>00<ESC>R10010001\\r -> <STX>0000<ETX>\n<ENQ>00<ESC>W* -> <NAK>\n", {"--tcp", "0"},
                    work_);
    ASSERT_TRUE(nak.Ok());
    auto item = Item(nak.Port(), "x");
    std::string message = "前置き";
    EXPECT_FALSE(korv::chainedit::RunBoardCommand(*item, message));
    EXPECT_EQ(message, "前置き表示ボードの動作ができませんでした。");
  }
  {
    // A board that never answers: the command is ended at the bound.
    devsim::Sim mute("boardsim", "<ENQ>* -> none\n", {"--tcp", "0"}, work_);
    ASSERT_TRUE(mute.Ok());
    korv::chainedit::SetDeviceRunBoundMs(1500);
    auto item = Item(mute.Port(), "x");
    std::string message;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(korv::chainedit::RunBoardCommand(*item, message));
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_EQ(message, "表示ボードの動作ができませんでした。");
  }
  fs::remove(Install() / "program" / "boardcmd");
  auto item = Item(1, "x");
  std::string message = "前置き";
  EXPECT_FALSE(korv::chainedit::RunBoardCommand(*item, message));
  EXPECT_EQ(message, "表示ボードの動作に失敗しました。");
}

}  // namespace
