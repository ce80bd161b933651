// Syslog rules written by the settings' rule classes reach a real rsyslogd
// through the real syslogcmd: destination, port, severity, facility and tag
// as the rule's syslog page set them, on an installation without the mail
// and messenger template keys.
#include <tuple>

#include "Kormsgid.h"
#include "korv/test/nondefault.h"
#include "korv/profile.h"
#include "korv/test/mailpeers.h"
#include "msgid_fixture.h"
#include "rsyslog_peer.h"

namespace {

TEST_F(MsgIdTest, SyslogRulesSavedBySettingsReachRsyslog) {
  Rsyslog rs(Base());
  if (!rs.Start()) GTEST_SKIP() << "rsyslogd is not available";
  TKorvRegDat::Reset();
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\CustomFile"));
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

// A mail rule with its own message file reaches an aiosmtpd sink through the
// real mailsendcmd; Python's email package reads it back.
TEST_F(MsgIdTest, MailRuleSavedBySettingsReachesTheSmtpSink) {
  auto sink = korv::test::SmtpSink::Start(Base() / "sink");
  if (!sink) GTEST_SKIP() << "python3-aiosmtpd is not available";
  TKorvRegDat::Reset();
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Setting", "ProcessLock", 0u));
  SetDword(kRoot + "\\Mail\\Config", "ConnectTimeOut", 3000);
  SetDword(kRoot + "\\Mail\\Config", "MailRetryInterval", 0);
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "$UsedExeCmd", 0);
  const std::string net = (Install() / "service/lib/Network/network.dat").string();
  for (auto [section, key, value] : {std::tuple{"MailServer", "Use", std::string("1")},
                                     {"MailServer", "MServCount", "1"},
                                     {"MServEntry_0", "SMTPServer", "127.0.0.1"},
                                     {"MServEntry_0", "SMTPPort", std::to_string(sink->Port())},
                                     {"MServEntry_0", "From", "Korvane"},
                                     {"MServEntry_0", "Address", "korvane@example.test"},
                                     {"MServEntry_0", "SMTPProtocol", "1"}})
    ASSERT_TRUE(korv::profile::WriteString(net, section, key, value));
  fs::remove(prog_ / "mailsendcmd");
  fs::copy_file(korv::test::BuiltProgram("mailsendcmd"), prog_ / "mailsendcmd");
  Cp932(Install() / "service/rule.txt", "Subject: 規則 ~KorvaneMessageID~\n\n本文 ~AlterMessage~\n");

  const fs::path lib = Install() / "lib/MsgMon";
  fs::create_directories(lib);
  TKorvMsgIdList list((lib / "korcalme.dat").string(), (lib / "kormsgid.dat").string());
  list.Load();
  TKorvMsgId rule(lib.string());
  rule.SectionName = "774-E";
  rule.SimpleMsg = "ディスク満杯";
  rule.UseMail = true;
  auto m = std::make_unique<TKorvNotifyMail>();
  m->Address = "ops@example.test";
  m->MessageFile = (Install() / "service/rule.txt").string();
  rule.MailEntries.Add(std::move(m));
  rule.Save();
  ASSERT_TRUE(KorvCopyFile((lib / "korcalme.dat").string(), (Install() / "service/lib/MsgMon/korcalme.dat").string()));

  ASSERT_EQ(Call("[2003/01/01 12:00:00] 774-E disk\n"), 1);
  auto msgs = sink->Messages(1, 30000);
  ASSERT_EQ(msgs.size(), 1u);
  const auto mail = korv::test::PyReadMail(msgs[0]);
  auto has = [&](const std::string& l) { return std::find(mail.begin(), mail.end(), l) != mail.end(); };
  EXPECT_TRUE(has("H Subject: 規則 774-E")) << ReadFileBytes(msgs[0]);
  EXPECT_TRUE(has("H To: ops@example.test"));
  std::string lines;
  for (const auto& l : mail) lines += l + "\n";
  EXPECT_TRUE(has("B 本文 ディスク満杯")) << lines;
}

}  // namespace
