// The road of a file request: swaks sends it through a private postfix
// into a private dovecot; the POP3 client fetches it into TempPOP3; agentsvc
// checks the command password line and starts the real wcfileio from the
// installation korvinit made; the reply leaves the OutBox through postfix
// and is fetched back from the console's mailbox by POP3.
#include <signal.h>

#include <algorithm>

#include "agent_mail_road.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korvdat.h"
#include "maillib.h"
#include "mailxfer/test/install.h"

namespace {

using namespace agenttest;

class WcfileioRoadAgent : public AgentMailRoadTest {
 protected:
  void StartAll() { AgentMailRoadTest::StartAll("wcfileio", "korvwcfileioroad"); }
};

TEST_F(WcfileioRoadAgent, GetFileAndPutFileThroughPostfixDovecotAndTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  fs::create_directories(Install() / "notes" / "road");
  WriteFileBytes(Install() / "notes" / "road" / "memo.txt", korv::codec::TextToCp932("道の一行目\r\nsecond line\r\n"));
  const std::string got = (Swaks("GetFile", "Web#Pass1\nInFile=notes\\road\\memo.txt\n"), Serve(1));
  EXPECT_NE(got.find("_%Korvane_WEBCONSOLE_REQUEST: GetFile"), std::string::npos) << got;
  EXPECT_NE(Body(got).find("道の一行目\r\nsecond line\r\n"), std::string::npos) << got;

  const std::string put = (Swaks("PutFile", "Web#Pass1\nInFile=notes\\road\\memo.txt\nstored by the road\n"), Serve(2));
  EXPECT_NE(Body(put).find("stored by the road\r\n"), std::string::npos) << put;
  // Every line after the parameter line is stored, the empty lines the mail
  // carried at its end included.
  const std::string stored = ReadFileBytes(Install() / "notes" / "road" / "memo.txt");
  EXPECT_EQ(stored.rfind("stored by the road\r\n", 0), 0u) << stored;
  EXPECT_EQ(stored.find_first_not_of("\r\n", 20), std::string::npos) << stored;
  // A name outside the folder gets the not-found line, nothing more.
  const std::string out = (Swaks("GetFile", "Web#Pass1\nInFile=..\\..\\etc\\passwd\n"), Serve(3));
  EXPECT_NE(Body(out).find("KorvWBH-Error_001 File Not Found."), std::string::npos) << out;
  EXPECT_EQ(out.find("root:"), std::string::npos);
  // A user stored through the console's own store (UEntry): the file
  // commands carry its passwords masked, and PutFile leaves the stores'
  // files, the line daemon's command table among them, as they were.
  const std::string entry = (Swaks("UEntry", "Web#Pass1\n[Common]\nUserName=ops\nPassword=Pw#Secret9\n"
                                             "MailPassword=Mail#Secret8\n"),
                             Serve(4));
  EXPECT_NE(entry.find("_%Korvane_WEBCONSOLE_REQUEST: UEntry"), std::string::npos) << entry;
  const std::string userlib = ReadFileBytes(Install() / "lib" / "group" / "userlib.dat");
  const size_t at = userlib.find("\nPassword=", userlib.find("[ops]"));
  ASSERT_NE(at, std::string::npos) << userlib;
  const std::string cipher = userlib.substr(at + 10, userlib.find('\r', at + 1) - at - 10);
  const std::string masked = (Swaks("GetFile", "Web#Pass1\nInFile=lib\\group\\userlib.dat\n"), Serve(5));
  EXPECT_NE(Body(masked).find("Password=********\r\n"), std::string::npos) << masked;
  const std::string read = (Swaks("ReadFile", "Web#Pass1\nInFile=lib\\group\\userlib.dat\n"), Serve(6));
  for (const std::string& leak : {cipher, std::string("Pw#Secret9"), std::string("Mail#Secret8")}) {
    EXPECT_EQ(masked.find(leak), std::string::npos) << leak;
    EXPECT_EQ(read.find(leak), std::string::npos) << leak;
  }
  fs::create_directories(Install() / "lib" / "Command");
  WriteFileBytes(Install() / "lib" / "Command" / "cmddef1.ini", "[Command]\r\nCommand0=/bin/true\r\n");
  // A refused store answers nothing: its log names why.
  Swaks("PutFile", "Web#Pass1\nInFile=lib\\Command\\cmddef1.ini\n[Command]\nCommand0=/bin/sh -c \"echo from-console\"\n");
  Deliver(7);
  EXPECT_TRUE(korv::test::WaitFor(
      [&] {
        return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log")).find("PutFile では書き換えません") !=
               std::string::npos;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(ReadFileBytes(Install() / "lib" / "Command" / "cmddef1.ini"), "[Command]\r\nCommand0=/bin/true\r\n");
  EXPECT_EQ(ReadFileBytes(Install() / "lib" / "group" / "userlib.dat"), userlib);
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
  const std::string dbg = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
  EXPECT_EQ(dbg.find("Web#Pass1"), std::string::npos);
}

}  // namespace
