// Pager reception on a receiver port (the modem simulator delivers the
// received lines): commands by number, argument checks, refusals and the
// lock-out after repeated wrong passwords, passwords never logged.
#include <sys/stat.h>

#include <fstream>

#include "korvusnt/usnt.h"
#include "modem_fixture.h"

namespace ldtest {
namespace {

class PagerReceptionTest : public ModemLineTest {
 protected:
  void SetUp() override {
    ModemLineTest::SetUp();
    if (HasFatalFailure()) return;
    SetDword("Setting\\Port\\3", "ModemType", 3);
    const fs::path script = Install() / "program/record.sh";
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << (Install() / "ran.txt").string() << "'\n";
    ::chmod(script.c_str(), 0755);
    WriteCp932(Install() / "service/lib/Command/cmddef.ini",
               "[Command]\n0001=" + script.string() + " one \"two words\"\n");
    SetString("Setting\\CustomFile\\PokebellOkMsg", "CustomFileName", "msg\\ok.txt");
    WriteCp932(Install() / "msg/ok.txt", "~UserName~ ran ~CommandNumber~\n");
  }
  void Receive(const std::string& line) { sim_.Control("send " + line); }
  std::string Ran() const { return korv::test::ReadFileBytes(Install() / "ran.txt"); }
};

TEST_F(PagerReceptionTest, CommandsChecksAndLockOut) {
  StartLine();
  korv::usnt::ReceptionUser u;
  u.userName = "taro";
  ASSERT_TRUE(korv::usnt::Store("7391", u));
  // An empty message changes nothing.
  Receive("12345678");
  EXPECT_TRUE(LogHas("PkCmd_Data_Recv:recv message is empty."));
  // Command 0001, result reported to telephone 2.
  Receive("12345678 7391 10001 2");
  EXPECT_TRUE(LogHas("PkCmd_Data_Func:taro request completed.")) << Log();
  EXPECT_TRUE(korv::test::WaitFor([&] { return Ran() == "one two words\n"; })) << Ran();
  EXPECT_TRUE(LogHas("request result[0] information to notify. to->taro's tel[2]"));
  // Bad arguments are refused.
  Receive("12345678 7391 21");
  Receive("12345678 7391 220000");
  Receive("12345678 7391 1001");
  Receive("12345678 7391 9");
  EXPECT_TRUE(LogHas("PkCmd_Data_Func:Process code incorrect.[9]"));
  const std::string log = Log();
  size_t refused = 0;
  for (size_t p = 0; (p = log.find("request process incorrect.", p)) != std::string::npos; ++p) ++refused;
  EXPECT_EQ(refused, 3u);
  // Five wrong passwords within ten minutes: every message is refused.
  for (char c = 'A'; c <= 'E'; ++c) Receive(std::string("12345678 wrong") + c + " 10001");
  EXPECT_TRUE(LogHas("too many refused checks"));
  Receive("12345678 7391 10001");
  EXPECT_TRUE(LogHas("locked out after refused checks"));
  EXPECT_EQ(Ran(), "one two words\n");
  // No password reaches the daemon's log.
  EXPECT_FALSE(korv::test::HoldsNumber(Log(), "7391"));
  EXPECT_EQ(Log().find("wrongC"), std::string::npos);
}

}  // namespace
}  // namespace ldtest
