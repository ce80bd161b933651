// Syslog rules written by the settings' rule classes reach a real rsyslogd
// through the real syslogcmd: destination, port, severity, facility and tag
// as the rule's syslog page set them, on an installation without the mail
// and messenger template keys.
#include "Kormsgid.h"
#include "msgid_fixture.h"
#include "rsyslog_peer.h"

namespace {

TEST_F(MsgIdTest, SyslogRulesSavedBySettingsReachRsyslog) {
  Rsyslog rs(Base());
  if (!rs.Start()) GTEST_SKIP() << "rsyslogd is not available";
  TKorvRegDat::Reset();
  ASSERT_EQ(korv::reg::Key::DeleteTree(kRoot + "\\Setting\\CustomFile"), korv::reg::Status::Ok);
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "$UsedExeCmd", 0);
  fs::remove(prog_ / "syslogcmd");
  fs::copy_file(korv::test::BuiltProgram("syslogcmd"), prog_ / "syslogcmd");

  const fs::path lib = Install() / "lib/MsgMon";
  fs::create_directories(lib);
  TKorvMsgIdList list((lib / "korcalme.dat").string(), (lib / "kormsgid.dat").string());
  list.Load();
  list.SetNotifyType(1);
  const std::string port = std::to_string(rs.Port());
  // Own tag, critical (page item 3 = severity 2), local1.
  TKorvMsgId one(lib.string());
  one.SectionName = "772-W";
  one.UseSysLog = true;
  one.SysLog.SpecifySendTo = true;
  one.SysLog.SendTo = "127.0.0.1";
  one.SysLog.PortNo = port;
  one.SysLog.Severity = 3;
  one.SysLog.Facility = 17;
  one.SysLog.ProcessType = 0;
  one.SysLog.ProcessName = "korvtag";
  one.Save();
  // Severity from the class (warning 4), the message ID as tag, daemon.
  TKorvMsgId all(lib.string());
  all.RuleKind = 1;
  all.UseSysLog = true;
  all.SysLog.SpecifySendTo = true;
  // Another spelling of the destination: one message per destination.
  all.SysLog.SendTo = "localhost";
  all.SysLog.PortNo = port;
  all.SysLog.Facility = 3;
  all.SysLog.ProcessType = 1;
  all.Save();
  for (const char* f : {"korcalme.dat", "kormsgid.dat"})
    ASSERT_TRUE(KorvCopyFile((lib / f).string(), (Install() / "service/lib/MsgMon" / f).string()));

  ASSERT_EQ(Call("[2003/01/01 12:00:00] 772-W disk nearly full\n"), 1);
  EXPECT_TRUE(WaitFor([&] {
    const std::string o = rs.Output();
    return o.find("korvtag|138|") != std::string::npos && o.find("772-W|28|") != std::string::npos;
  })) << rs.Output();
  EXPECT_NE(rs.Output().find("772-W disk nearly full"), std::string::npos) << rs.Output();
}

}  // namespace
