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
  const int port = korv::test::FreePort();
  ASSERT_TRUE(korv::test::ContactMonitorPort(std::to_string(port)));
  const fs::path msg = Install() / "temp" / "door.txt";
  korv::test::WriteFileBytes(msg, korv::codec::TextToCp932("door open"));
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
  // The monitor may close it before the report is written: either way it is
  // closed without an answer.
  (void)stranger->Report(0, 0x0001);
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

// The unit file's dialcmd lines as an operator may have written them: a
// message file outside the temp folder goes as a copy and its mail reaches
// the line daemon; a line dialcmd refuses, and one whose file is gone, are
// each named in the monitor's public log with the reason.
TEST_F(ContactRoad, DialcmdLinesGetCopiesAndARefusalIsNamed) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  const int port = korv::test::FreePort();
  ASSERT_TRUE(korv::test::ContactMonitorPort(std::to_string(port)));
  const fs::path mine = Install() / "data" / "door.txt";
  korv::test::WriteFileBytes(mine, korv::codec::TextToCp932("Subject: door\r\n\r\ndoor open\r\n"));
  const std::string gone = (Install() / "data" / "gone.txt").string();
  const std::string dialcmd = (program_ / "dialcmd").string();
  const fs::path lib = Install() / "service" / "lib" / "inputchk";
  WriteCp932(lib / "rincn.dat", "[127.0.0.1]\nFileName=door.dat\nType=1\n");
  WriteCp932(lib / "door.dat", "[Common]\nConvType=2\nComment=Door\nRelay=1\n[Relay01-ON]\nCount=3\nCommand1=" +
                                   dialcmd + " -ni 001/0001 -fm \"" + mine.string() + "\"\nCommand2=" + dialcmd +
                                   " -e ops@example.org\nCommand3=" + dialcmd + " -ni 001/0001 -fm " + gone + "\n");
  Start();
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("901-I") != std::string::npos; }, std::chrono::seconds(60)))
      << SmainLog();
  std::unique_ptr<contactsim::UnitSim> unit;
  ASSERT_TRUE(WaitFor([&] { return (unit = contactsim::UnitSim::Connect(contactsim::TextUnit(false), "127.0.0.1",
                                                                         port)) != nullptr; },
                      std::chrono::seconds(20)));
  ASSERT_TRUE(unit->Report(0, 0x0001));
  ASSERT_TRUE(DaemonHas(1, "/door.txt[Subject: door||door open|]")) << DaemonLog(1) << OpLog() << DebugLog();
  const std::string daemon = DaemonLog(1);
  EXPECT_EQ(daemon.find(" mail=" + mine.string()), std::string::npos) << daemon;  // a copy, not the file itself
  // The commands run in turn: the third one's line comes after the second's.
  ASSERT_TRUE(WaitFor([&] {
    const std::string o = OpLog();
    return o.find("921-W") != std::string::npos && o.find("910-W") != std::string::npos;
  })) << OpLog() << DebugLog();
  const std::string op = OpLog();
  EXPECT_NE(op.find("921-W [127.0.0.1][No.1]コマンド[" + dialcmd +
                    " -e ops@example.org]の通知要求は受け付けられませんでした。[1] 通知の要求は受け付けられませんでした"),
            std::string::npos)
      << op;
  EXPECT_NE(op.find("910-W [127.0.0.1][No.1]コマンド[" + dialcmd + " -ni 001/0001 -fm " + gone + "]を実行できません。[5]"),
            std::string::npos)
      << op;
  EXPECT_NE(DebugLog().find("request files not copied. ファイル[" + gone + "]をコピーできません"), std::string::npos)
      << DebugLog();
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
