// Syslog forwarding to a real rsyslogd on loopback.
#include "msgid_fixture.h"
#include "rsyslog_peer.h"
#include "korv/test/nondefault.h"

// ---------------------------------------------------------------------------
// Syslog forwarding to a real rsyslogd.

namespace {

}  // namespace

// Three entries forward the same line: the common destination once (the
// later entry that also has no destination of its own is not sent again)
// and one entry's own destination once; the message reaches rsyslog unchanged, quotes included.
TEST_F(MsgIdTest, SyslogForwardsOncePerDestinationToRsyslog) {
  Rsyslog rs(Base());
  if (!rs.Start()) GTEST_SKIP() << "rsyslogd is not available";
  std::string port = std::to_string(rs.Port());
  ASSERT_TRUE(korv::test::UseSyslogReceiver("127.0.0.1", port));
  Rules("[_$KorcalmeCmn]\nNotifyType=1\n"
        "[770-W]\nNotify=1\nUseCommand=0\nUseSysLog=1\nFacility=1\nProcessType=1\n",
        "[all-a]\nNotify=1\nUseCommand=0\nUseSysLog=1\nFacility=3\nSeverity=2\nProcessType=2\n"
        "SpecifySendTo=1\nSendTo=127.0.0.1\nPortNo=" + port + "\n"
        "[all-b]\nNotify=1\nUseCommand=0\nUseSysLog=1\nFacility=4\nProcessType=2\n");
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-W say \"hi\" now\n"), 1);
  auto calls = Calls(2);
  ASSERT_EQ(calls.size(), 2u);
  std::vector<Args> got;
  for (auto& [n, a] : calls) got.push_back(a);
  std::sort(got.begin(), got.end());
  const std::string msg = "[2003/01/01 12:00:00] 770-W say \"hi\" now";
  std::vector<Args> want{
      {"-to", "127.0.0.1", "-pt", port, "-sv", "1", "-fa", "3", "-pc", "app", "-ms", msg, "-log"},
      {"-to", "127.0.0.1", "-pt", port, "-sv", "4", "-fa", "1", "-pc", "770-W", "-ms", msg, "-log"},
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // Only the first entry of the common destination was sent; rsyslog has
  // both lines (pri = facility * 8 + severity).
  EXPECT_TRUE(WaitFor([&] {
    auto o = rs.Output();
    return o.find("770-W:|12|") != std::string::npos && o.find("app:|25|") != std::string::npos;
  })) << rs.Output();
  EXPECT_NE(rs.Output().find(" say \"hi\" now"), std::string::npos);
}

