// The contact-input monitor on the service's road: korvanesvc starts
// alertcore, which starts contactmonsvc because the unit list names a unit.
// The unit connects from its own address and reports an input closing; the
// unit file's command (dialcmd, as an argument vector) hands a request to
// alertcore, whose line daemon double gets the mail request block. A
// connection from another address is refused.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "contactsim/contactsim.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "road_fixture.h"

namespace {

using namespace roadtest;

class ContactRoad : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    fs::copy_file(BuiltProgram("contactmonsvc"), program_ / "contactmonsvc", fs::copy_options::overwrite_existing);
  }
  std::string OpLog() const { return Read(korv::logcore::LogFilePath("Varazu")); }
  std::string DebugLog() const { return Read(korv::logcore::LogFilePath("System", "rindebug.log")); }
};

TEST_F(ContactRoad, AnInputClosingRunsDialcmdToTheLineDaemon) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  const int port = contactsim::FreeTcpPort();
  ASSERT_TRUE(korv::test::ContactMonitorPort(std::to_string(port)));
  const fs::path msg = Install() / "temp" / "door.txt";
  korv::test::WriteFileBytes(msg, korv::codec::Utf8ToCp932("door open"));
  const fs::path lib = Install() / "service" / "lib" / "inputchk";
  WriteCp932(lib / "rincn.dat", "[127.0.0.1]\nFileName=door.dat\nType=1\n");
  WriteCp932(lib / "door.dat", "[Common]\nConvType=2\nComment=Door\nRelay=1\n[Relay01-ON]\nCount=1\nCommand1=" +
                                   (program_ / "dialcmd").string() + " -ni 001/0001 -fm " + msg.string() +
                                   " -v \"door open\"\n");
  Start();
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("901-I") != std::string::npos; }, std::chrono::seconds(60)))
      << SmainLog();

  // A stranger is turned away before anything is read.
  std::unique_ptr<contactsim::UnitSim> stranger;
  ASSERT_TRUE(WaitFor([&] { return (stranger = contactsim::UnitSim::Connect(contactsim::TextUnit(false),
                                                                              "127.0.0.2", port)) != nullptr; },
                      std::chrono::seconds(20)));
  ASSERT_TRUE(stranger->Report(0, 0x0001));
  EXPECT_TRUE(stranger->WaitClosed(std::chrono::seconds(10)));

  auto unit = contactsim::UnitSim::Connect(contactsim::TextUnit(false), "127.0.0.1", port);
  ASSERT_TRUE(unit);
  ASSERT_TRUE(unit->Report(0, 0x0001));
  ASSERT_TRUE(DaemonHas(1, "mrb type=" + std::to_string(KORV_MRB_MAIL))) << DaemonLog(1) << SmainLog() << DebugLog();
  // The command's line is written after it is started, so it may follow its request.
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("909-I [127.0.0.1][No.1]コマンド[") != std::string::npos; }))
      << OpLog();
  const std::string op = OpLog();
  EXPECT_NE(op.find("902-I [127.0.0.1]のリレーチャンネル[1]がＯＮ状態になりました。"), std::string::npos) << op;
  EXPECT_NE(DebugLog().find("illegal connection accept[127.0.0.2]"), std::string::npos);
  EXPECT_EQ(op.find("127.0.0.2"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("914-I") != std::string::npos; })) << OpLog();
}

}  // namespace
