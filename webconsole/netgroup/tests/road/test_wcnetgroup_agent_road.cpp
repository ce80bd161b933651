// The road of a net-group request: swaks sends it through a private postfix
// into a private dovecot; the POP3 client fetches it into TempPOP3;
// agentsvc checks the command password line and starts the real
// wcnetgroup from the installation korvinit made; GEntry answers with no
// mail, so the group list asked next shows what it stored. GEntry also
// comes in through the own receiver, one byte per TCP segment.
#include <signal.h>

#include "agent_mail_road.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "cascdat.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "maillib.h"
#include "mailxfer/test/install.h"

namespace {

using namespace agenttest;

class WcnetgroupRoadAgent : public AgentMailRoadTest {
 protected:
  void StartAll() { AgentMailRoadTest::StartAll("wcnetgroup", "korvwcnetgrouproad"); }
};

TEST_F(WcnetgroupRoadAgent, GEntryThenGListThroughPostfixDovecotAndTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  const fs::path group = Install() / "lib" / "group" / "group.001";
  const std::string before = ReadFileBytes(group);
  road_.SendConsoleRequest("GEntry", "Web#Pass1\nNetGrpId=001\n[Settings]\nTitle=road\nCalenderType=1\n"
                                     "[Calender]\nWeekDay=1,0,0,0,0,0,1\n20270101=1\n");
  ASSERT_NO_FATAL_FAILURE(Deliver(1));
  // The run ends with its completion line, after the calendar's service copy.
  const fs::path dbgLog = Install() / "log" / "KvInfDbg.log";
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        return korv::codec::TextFromCp932(ReadFileBytes(dbgLog)).find("連絡網グループ情報の登録が完了しました") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << Dbg() << korv::codec::TextFromCp932(ReadFileBytes(dbgLog));
  EXPECT_NE(ReadFileBytes(group), before);
  EXPECT_TRUE(fs::exists(Install() / "service" / "lib" / "calender" / "calgrp.001"));

  road_.SendConsoleRequest("GList", "Web#Pass1\n");
  ASSERT_NO_FATAL_FAILURE(Deliver(2));
  const std::string list = Reply(1);
  EXPECT_NE(list.find("_%Korvane_WEBCONSOLE_REQUEST: GList"), std::string::npos) << list;
  EXPECT_NE(list.find("[001]\r\nEntry0=0001\r\n"), std::string::npos) << list;
  EXPECT_NE(list.find("CalenderType=1\r\n"), std::string::npos) << list;
  EXPECT_NE(list.find("Title=road\r\n"), std::string::npos) << list;
  // GEntry sent nothing back; no request stays; the command password is in no log.
  EXPECT_EQ(dovecot_->Count("console@korvane.test"), 1u);
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
  const std::string dbg = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
  EXPECT_EQ(dbg.find("Web#Pass1"), std::string::npos);
}

// GEntry handed to the installation's own receiver: a client writes it to
// smtprecv one byte per TCP segment; mailxfer (both under mailxfermgr)
// relays it to postfix; the agent serves it and wcnetgroup stores it.
TEST_F(WcnetgroupRoadAgent, GEntryThroughTheOwnReceiverOneBytePerSegment) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  // One round on the direct road first: the agent has read its boxes
  // before the transfer's settings are written beside them.
  road_.SendConsoleRequest("GList", "Web#Pass1\n");
  ASSERT_NO_FATAL_FAILURE(Deliver(1));
  ASSERT_NE(Reply(1).find("[001]\r\nEntry0=0001\r\n"), std::string::npos);
  const fs::path group = Install() / "lib" / "group" / "group.001";
  korv::mxfer::test::TransferInstall t(Install());
  // The product's boxes stay where the agent, started already, keeps them.
  ASSERT_TRUE(korv::test::MailBoxesAt(Install() / "mail"));
  const int recvPort = korv::test::FreePort();
  t.AddReceivePort(recvPort);
  fs::create_directories(t.Box("RecvMail", std::to_string(recvPort)));
  // mailxfer never relays to an address of its own (127.0.0.1 always is):
  // the postfix of the agent's mail domain listens on 127.0.0.2.
  korv::test::PostfixInstance::Options po;
  po.smtpdPort = korv::test::FreePort();
  po.listenAddress = "127.0.0.2";
  po.mailDomain = "korvane.test";
  korv::test::PostfixInstance pfx({}, po);
  ASSERT_TRUE(pfx.Start());
  t.AddRelayServer("Postfix", "127.0.0.2", po.smtpdPort);
  korv::SpawnOptions mo;
  mo.stdoutSpec = korv::StdioSpec::ToFile(road_.dir / "mgr.out");
  mo.stderrSpec = korv::StdioSpec::ToFile(road_.dir / "mgr.out", true);
  mgr_ = korv::Process::Spawn({(Install() / "program" / "mailxfermgr").string(), "-t"}, mo);
  ASSERT_TRUE(mgr_);
  ASSERT_TRUE(korv::test::WaitListening(recvPort)) << t.Log("smtprecv.log") << ReadFileBytes(road_.dir / "mgr.out");
  const std::string script = R"PY(
import socket, sys, time
port = int(sys.argv[1])
lines = ['HELO console.korvane.test', 'MAIL FROM:<console@korvane.test>', 'RCPT TO:<agent@korvane.test>', 'DATA',
         'From: console@korvane.test', 'To: agent@korvane.test', 'Subject: _%Korvane_WEBCONSOLE_Message',
         '_%Korvane_WEBCONSOLE_REQUEST: GEntry', '_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9',
         '_%Korvane_WEBCONSOLE_RECEIVE: wc9.txt', '', 'Web#Pass1', 'NetGrpId=001', '[Settings]', 'Title=own-road',
         'CalenderType=1', '[Calender]', 'WeekDay=1,0,0,0,0,0,1', '20270102=1', '.', 'QUIT']
session = ''.join(l + '\r\n' for l in lines).encode('ascii')
c = socket.create_connection(('127.0.0.1', port), timeout=20)
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
got = c.recv(4096)
for i in range(len(session)):
    c.sendall(session[i:i + 1])
    time.sleep(0.001)
while b'221' not in got:
    more = c.recv(4096)
    if not more: break
    got += more
print(got.decode('latin-1'))
)PY";
  auto r = korv::test::RunCapture({korv::test::Python(), "-c", script, std::to_string(recvPort)});
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_NE(r.output.find("250 OK. Data received!!"), std::string::npos) << r.output << t.Log("smtprecv.log");
  // Delivered by postfix into the agent's mailbox; the receiving service's
  // part, taking it into TempPOP3, is the test's.
  ASSERT_TRUE(korv::test::WaitFor([&] { return pfx.Delivered().size() == 1; }, std::chrono::seconds(60)))
      << pfx.MailLog() << t.Log("mailxferdbg.log");
  Drop("TempPOP3", "own1.txt", korv::codec::TextFromCp932(ReadFileBytes(pfx.Delivered()[0])));
  const fs::path dbgLog = Install() / "log" / "KvInfDbg.log";
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        return korv::codec::TextFromCp932(ReadFileBytes(dbgLog)).find("連絡網グループ情報の登録が完了しました") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << Dbg() << korv::codec::TextFromCp932(ReadFileBytes(dbgLog));
  EXPECT_EQ(korv::profile::ReadString(group.string(), "Settings", "Title", ""), "own-road");
  EXPECT_EQ(korv::profile::ReadString(group.string(), "Settings", "CalenderType", ""), "1");
  const fs::path svcCal = Install() / "service" / "lib" / "calender" / "calgrp.001";
  ASSERT_TRUE(fs::exists(svcCal));
  TKorvCalender cal;
  cal.LoadFromFile(svcCal.string());
  EXPECT_TRUE(cal.IsDayOff(2027, 1, 2));
  EXPECT_TRUE(cal.WeekDayOff[0]);
  // No reply mail, no request left, the command password in no log.
  EXPECT_EQ(dovecot_->Count("console@korvane.test"), 1u);
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
  EXPECT_EQ(korv::codec::TextFromCp932(ReadFileBytes(dbgLog)).find("Web#Pass1"), std::string::npos);
}

}  // namespace
