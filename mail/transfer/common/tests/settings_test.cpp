// The settings record: registry keys, the three settings files, named.root,
// the product's mail servers and mail-monitor accounts, the folder check.
#include <gtest/gtest.h>

#include <filesystem>

#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "mailxfer/settings.h"
#include "mailxfer/test/install.h"

namespace korv::mxfer {
namespace {

namespace fs = std::filesystem;
using test::TransferInstall;

class SettingsTest : public korv::test::KorvTest {};

TEST_F(SettingsTest, WithoutTheTransferKeyTheFolderCheckFails) {
  // The default installation makes the key; a site may have removed it.
  ASSERT_TRUE(reg::Key::Exists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\MailTransfer"));
  ASSERT_TRUE(korv::test::RemoveDefaultMakerKey("MailTransfer"));
  MailTransferSettings s;
  ResetTransferSettings(s);
  ReadTransferSettings(kProgramReceiver, s, true, false);
  EXPECT_TRUE(s.InstFolder.empty());
  EXPECT_TRUE(s.RecvFolder.empty());
  EXPECT_FALSE(CheckTransferFolders(s));
  EXPECT_EQ(s.ProductName, "Korvane Mail Transfer");
  EXPECT_EQ(s.ProductVer, "03.00.0.0.0");
  EXPECT_EQ(s.PublicLog.keyPath, "SOFTWARE\\Vantora soft\\Korvane\\MailTransfer");
}

TEST_F(SettingsTest, UnderTheProductTheBoxesFollowItsMailBox) {
  TransferInstall t(Install());
  ASSERT_TRUE(korv::test::TransferBoxesAt(Install() / "elsewhere"));
  MailTransferSettings s;
  ReadTransferSettings(kProgramSender, s, true, true);
  EXPECT_EQ(s.MsgBox, t.msgBox.string());
  EXPECT_EQ(s.RecvFolder, t.Box("RecvMail").string());
  EXPECT_EQ(s.SendErrFolder, t.Box("ErrMail").string());
  EXPECT_EQ(s.TrashFolder, t.Box("TrashMail").string());
  EXPECT_EQ(s.PublicLog.keyPath, "SOFTWARE\\Vantora soft\\Korvane\\Korvane");
  EXPECT_EQ(s.PublicLog.fileName, "mailxfer.log");
  EXPECT_EQ(s.DebugLog.mutexName, "Korvane_SmtpClient_Mutex_DbgLog");
  EXPECT_EQ(s.Context.SaveMail, t.tempMail.string());
  EXPECT_EQ(s.Context.MwRecordFile, t.MwRecord().string());

  ASSERT_TRUE(CheckTransferFolders(s));
  for (const char* box : {"RecvMail", "RsndMail", "RtrnMail", "ErrMail", "BackUpMail", "TrashMail"})
    EXPECT_TRUE(fs::is_directory(t.Box(box))) << box;
  EXPECT_TRUE(fs::is_directory(t.Box("RecvMail", "25")));

  // without -t the transfer's own key decides
  MailTransferSettings own;
  ReadTransferSettings(kProgramSender, own, true, false);
  EXPECT_EQ(own.MsgBox, (Install() / "elsewhere").string());
}

TEST_F(SettingsTest, FilesGiveValuesServersAndLimits) {
  TransferInstall t(Install());
  t.SetRecv("_$Common", "ThreadCnt", "100");
  t.SetRecv("_$Common", "RelayDomains", "example.jp");
  t.AddReceivePort(2525);
  t.SetSend("_$Common", "ThreadCnt", "99");
  t.SetSend("_$Common", "ErrMailExit", "emlxx");
  t.AddRelayServer("Relay1", "relay.example.jp", 587, "192.0.2.1", "example.jp");
  t.AddRelayServer("Relay2", "noport.example.jp", 0);
  t.SetDns("_$Common", "DNSUseWayType", "1");
  t.SetDns("_$Common", "DNSCacheMaxTTL", "600");
  korv::test::WriteFileBytes(t.inst / "Data" / "named.root",
                             ";       This file holds the root servers\n"
                             ".                        3600000      NS    A.ROOT-SERVERS.NET.\n"
                             "A.ROOT-SERVERS.NET.      3600000      A     198.41.0.4\n"
                             ".                        3600000      NS    B.ROOT-SERVERS.NET.\n"
                             "B.ROOT-SERVERS.NET.      3600000      AAAA  2001:500:200::b\n"
                             "B.ROOT-SERVERS.NET.      3600000      A     170.247.170.2\n");
  MailTransferSettings s;
  ReadTransferSettings(kProgramSender, s, true, true);
  EXPECT_EQ(s.RecvThreadCnt, 64);
  EXPECT_EQ(s.SendThreadCnt, 60);
  EXPECT_EQ(s.Notes.size(), 2u);
  EXPECT_EQ(s.RelayDomains, "example.jp");
  EXPECT_EQ(s.RelayClientNetworks, "127.0.0.0/8,::1/128");
  EXPECT_EQ(s.ErrMailExit, "emlx");
  EXPECT_EQ(s.SelectTimeOut, 200);  // the test installation's value
  EXPECT_TRUE(fs::is_directory(t.Box("RecvMail", "2525")));
  auto servers = s.SmtpServers->Snapshot();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].text1, "relay.example.jp");
  EXPECT_EQ(servers[0].text2, "192.0.2.1");
  EXPECT_EQ(servers[0].text3, "example.jp");
  EXPECT_EQ(servers[0].number, 587);
  EXPECT_TRUE(s.DNSUseWayType);
  EXPECT_EQ(s.DNSCacheMaxTTL, 600u);
  auto roots = s.RootServers->Snapshot();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].text1, "A.ROOT-SERVERS.NET.");
  EXPECT_EQ(roots[0].text2, "198.41.0.4");
  EXPECT_EQ(roots[0].number, 53);
  EXPECT_EQ(roots[1].text2, "170.247.170.2");
  EXPECT_EQ(s.RootServers->MutexName(), "");
  EXPECT_EQ(s.MachineDns->MutexName(), "Korvane_SmtpMacNs_Mutex_Access");
}

TEST_F(SettingsTest, ProductServersAndMailMonitorAccounts) {
  TransferInstall t(Install());
  const fs::path net = Install() / "service" / "lib" / "Network";
  fs::create_directories(net);
  const std::string f = (net / "network.dat").string();
  auto set = [&](const char* sec, const char* k, const char* v) { profile::WriteString(f, sec, k, v); };
  set("MailServer", "MServCount", "4");
  set("MServEntry_0", "SMTPServer", "localhost");  // this machine: not used
  set("MServEntry_0", "Address", "own@example.jp");
  set("MServEntry_0", "From", "Own");
  set("MServEntry_1", "SMTPServer", "192.0.2.7");
  set("MServEntry_1", "Address", "auth@example.jp");
  set("MServEntry_1", "From", "Auth");
  set("MServEntry_1", "NeedSMTPAuth", "1");  // needs a login: not used
  set("MServEntry_2", "SMTPServer", "192.0.2.8");
  set("MServEntry_2", "SMTPPort", "2525");
  set("MServEntry_2", "Address", "korvane@example.jp");
  set("MServEntry_2", "From", "Korvane");
  set("MServEntry_3", "SMTPServer", "192.0.2.9");
  set("MServEntry_3", "Address", "second@example.jp");
  set("MServEntry_3", "From", "Second");
  t.AddMailMonitor("watch", "*@watch.example.jp");
  t.AddMailMonitor("pop", "pop@example.jp", 1);

  MailTransferSettings s;
  ReadTransferSettings(kProgramSender, s, true, true);
  EXPECT_EQ(s.ErrMailFromAddr, "korvane@example.jp");
  EXPECT_EQ(s.ErrMailFromName, "Korvane");
  auto product = s.Context.SmtpServers->Snapshot();
  ASSERT_EQ(product.size(), 2u);
  EXPECT_EQ(product[0].text1, "192.0.2.8");
  EXPECT_EQ(product[0].number, 2525);
  auto servers = s.SmtpServers->Snapshot();  // UseTypeSmtpInfo 0: the product's servers join
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[1].text1, "192.0.2.9");
  ASSERT_EQ(s.Context.MailMonAccounts.size(), 1u);
  EXPECT_EQ(s.Context.MailMonAccounts[0], "watch *@watch.example.jp");

  // a sender address of its own wins
  t.SetSend("_$Common", "ErrMailFromAddr", "postmaster@example.jp");
  MailTransferSettings own;
  ReadTransferSettings(kProgramSender, own, true, true);
  EXPECT_EQ(own.ErrMailFromAddr, "postmaster@example.jp");
  EXPECT_EQ(own.ErrMailFromName, "");
}

TEST_F(SettingsTest, TheDumpGoesToTheSettingsLog) {
  TransferInstall t(Install());
  MailTransferSettings s;
  ReadTransferSettings(kProgramReceiver, s, true, true);
  KorSmtp_Cmn_PutCmnInfo(s);
  std::string log = t.Log("kvsmtpsetting.log");
  for (const char* part : {"[TabBasicInfo]", "[TabRecvInfo]", "[TabSendInfo]", "[TabOptionInfo]", "[LogInfo]",
                           "[DebugLogInfo]", "[KorvaneInfo]", "RelayClientNetworks=127.0.0.0/8,::1/128"})
    EXPECT_NE(log.find(part), std::string::npos) << part;
  KorSmtp_Cmn_PutCmnInfo(s);  // the dump starts afresh each time
  std::string again = t.Log("kvsmtpsetting.log");
  EXPECT_EQ(again.size(), log.size());
}


TEST_F(SettingsTest, TheOldSingleServerLayoutIsReadToo) {
  TransferInstall t(Install());
  const fs::path net = Install() / "service" / "lib" / "Network";
  fs::create_directories(net);
  const std::string f = (net / "network.dat").string();
  profile::WriteString(f, "MailServer", "SMTPServer", "192.0.2.44");
  profile::WriteString(f, "MailServer", "SMTPPort", "587");
  profile::WriteString(f, "MailServer", "From", "Old");
  profile::WriteString(f, "MailServer", "Address", "old@example.jp");
  MailTransferSettings s;
  ReadTransferSettings(kProgramSender, s, true, true);
  auto product = s.Context.SmtpServers->Snapshot();
  ASSERT_EQ(product.size(), 1u);
  EXPECT_EQ(product[0].text1, "192.0.2.44");
  EXPECT_EQ(product[0].number, 587);
  EXPECT_EQ(s.ErrMailFromAddr, "old@example.jp");
}

}  // namespace
}  // namespace korv::mxfer
