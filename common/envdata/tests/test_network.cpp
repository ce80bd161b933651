// network.dat: the mail servers, the mail confirmation mailboxes, the
// dial-up settings, the agent port and password; saves as one replacement
// of the file, safe against a second writer and a killed one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "envdata/mailconf.h"
#include "envdata/mailsrv.h"
#include "envdata/network.h"
#include "envdata/rasinfo.h"
#include "envdata_test_support.h"
#include "korv/profile.h"
#include "korv/test/nondefault.h"
#include "strcipher.h"

namespace {

using envdata_test::Disk;
using envdata_test::EnvDataTest;

// Every test here works on a fresh network.dat that it brings itself through OwnNetworkSettings or
// WriteText. The one exception starts without the file in order to see the defaults.
class NetworkDatTest : public EnvDataTest {};

// Two objects share one file: the server list and the confirmation list each load their own part
// and are checked, then both save. The bytes are compared after the second save, so neither writer
// may disturb the other's sections, the order of the keys or the encoding. Items held as stored,
// such as the POP3 password, must go back in the very form they came in.
TEST_F(NetworkDatTest, FixtureLoadsAndSavesToTheSameBytes) {
  ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), envdata_test::Fixture("network.dat")));
  TKorvMailSrvDat servers;
  servers.Load();
  // The count is asserted, not just expected, because the entries fetched by index below are
  // dereferenced straight away.
  ASSERT_EQ(servers.Count(), 2);
  EXPECT_TRUE(servers.Use);
  const TKorvMailSrvEntry* e = servers.Get(0);
  EXPECT_EQ(e->SMTPServer, "smtp.example.jp");
  EXPECT_EQ(e->From, "監視サーバ");
  EXPECT_EQ(e->SMTPProtocol, 3);
  EXPECT_EQ(e->Pop3Pass, "c3RvcmVkLXBvcA");  // held as stored
  EXPECT_TRUE(e->SMTPAuthMechCMD5);
  const TKorvMailSrvEntry* b = servers.Get(1);
  EXPECT_FALSE(b->SMTPVerifyServerCert);  // a stored 0 stays
  EXPECT_TRUE(b->RasInfo->DialupNetworkUsed);
  EXPECT_EQ(b->RasInfo->ConnectionName, "プロバイダ");
  EXPECT_EQ(b->RasInfo->PhoneNumbers, (std::vector<std::string>{"03-1111-1111", "06-2222-2222"}));
  EXPECT_TRUE(servers.ContainsAddress("BACKUP@example.jp"));
  EXPECT_FALSE(servers.ContainsAddress("other@example.jp"));

  TKorvMailConfirmList confirm;
  confirm.Load();
  ASSERT_EQ(confirm.Count(), 2);
  EXPECT_EQ(confirm.AutoDeleteNumber, 3);
  EXPECT_EQ(confirm.WebRequestMsg, "C:\\Korvane\\data\\webreq.txt");
  EXPECT_EQ(confirm.Get(0)->Pop3Port, 995);
  EXPECT_EQ(confirm.Get(1)->MailAddress, "box two@example.jp");
  EXPECT_EQ(confirm.Get(1)->Pop3Server, "pop server.example.jp");
  EXPECT_EQ(confirm.Get(1)->TenantId, "tenant-1");
  EXPECT_EQ(confirm.Get(1)->ClientSecret, "");
  EXPECT_TRUE(confirm.IsSetUp());

  servers.Save();
  confirm.Save();
  EXPECT_EQ(Bytes(NetworkDat()), envdata_test::Fixture("network.dat"));
}

// The old layout keeps its one server directly under [MailServer], with no MServCount, and its
// dial-up values in [DialupNetwork]. Load turns this into one entry. Save writes that entry as
// MServEntry_0, with the phone numbers inside it, and cuts [MailServer] down to two keys.
TEST_F(NetworkDatTest, OldSingleServerLayoutIsConvertedOnSave) {
  ASSERT_TRUE(korv::test::OwnNetworkSettings(
      Install(), Disk("[MailServer]\nUse=1\nSMTPServer=mx.example.jp\nSMTPPort=25\nFrom=Korvane\nAddress=k@example.jp\n"
                      "NeedSMTPAuth=1\nSMTPAuthType=2\nSMTPStarttls=1\n"
                      "[DialupNetwork]\nDialupNetworkUsed=1\nConnectionName=dial\nPhoneCount=1\nPhoneNumber0=0120\n")));
  TKorvMailSrvDat servers;
  servers.Load();
  ASSERT_EQ(servers.Count(), 1);
  EXPECT_EQ(servers.Get(0)->SMTPProtocol, 3);  // the old STARTTLS flag of SMTP-AUTH
  EXPECT_TRUE(servers.Get(0)->SMTPVerifyServerCert);  // no stored choice: verify
  EXPECT_EQ(servers.Get(0)->RasInfo->ConnectionName, "dial");
  servers.Save();
  // The file is opened anew after the save, so the checks below see what reached the disk and not
  // what the list still holds in memory.
  TKorvMemIniFile ini(NetworkDat());
  std::vector<std::string> keys;
  ini.ReadSection("MailServer", keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"Use", "MServCount"}));
  EXPECT_EQ(ini.ReadString("MServEntry_0", "SMTPServer", ""), "mx.example.jp");
  EXPECT_EQ(ini.ReadString("MServEntry_0", "PhoneNumber0", ""), "0120");
  // The default "absent" tells a missing key from one stored empty: an empty SMTPStarttls would
  // come back as "" and fail here.
  EXPECT_EQ(ini.ReadString("MServEntry_0", "SMTPStarttls", "absent"), "absent");
  EXPECT_EQ(ini.ReadString("DialupNetwork", "ConnectionName", ""), "dial");  // stays
  EXPECT_EQ(ini.ReadInteger("MailServer", "MServCount", 0), 1);
}

// An entry without SMTPProtocol gets its protocol from three older flags. It is 3 when
// NeedSMTPAuth is 1, SMTPAuthType is 2 and SMTPStarttls is 1 together; the rows that change or
// drop one of them give 1. A stored SMTPProtocol wins over the flags: the last row has all three
// set and still loads as 2.
TEST_F(NetworkDatTest, ProtocolOfOlderEntries) {
  struct Case {
    const char* keys;
    int protocol;
  };
  const Case cases[] = {
      {"NeedSMTPAuth=1\nSMTPAuthType=2\nSMTPStarttls=1\n", 3},
      {"NeedSMTPAuth=0\nSMTPAuthType=2\nSMTPStarttls=1\n", 1},
      {"NeedSMTPAuth=1\nSMTPAuthType=1\nSMTPStarttls=1\n", 1},
      {"NeedSMTPAuth=1\nSMTPAuthType=2\n", 1},
      {"SMTPProtocol=2\nNeedSMTPAuth=1\nSMTPAuthType=2\nSMTPStarttls=1\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_TRUE(korv::test::OwnNetworkSettings(
        Install(),
        Disk(std::string("[MailServer]\nMServCount=1\n[MServEntry_0]\nSMTPServer=s\nFrom=f\nAddress=a\n") + c.keys)));
    TKorvMailSrvDat servers;
    // LoadServers is handed the path of the file, whereas Load finds network.dat by itself.
    servers.LoadServers(NetworkDat());
    ASSERT_EQ(servers.Count(), 1);
    EXPECT_EQ(servers.Get(0)->SMTPProtocol, c.protocol);
  }
}

// Entry 0 has a blank address and entry 2 no server name, so just the middle one of three survives
// and moves to index 0. The administrator's mail address is not in network.dat at all: it is read
// from and written back to MailAddress1 in the administrator's section of userlib.dat.
TEST_F(NetworkDatTest, IncompleteServersAreDroppedAndAdministratorAddressKept) {
  ASSERT_TRUE(korv::test::OwnNetworkSettings(
      Install(),
      Disk("[MailServer]\nMServCount=3\n[MServEntry_0]\nSMTPServer=s\nFrom=f\nAddress= \n"
           "[MServEntry_1]\nSMTPServer=s1\nFrom=f1\nAddress=a1\n[MServEntry_2]\nSMTPServer=\nFrom=f\nAddress=a\n")));
  // The name set here has to match the section written to userlib.dat next, because that section
  // is where the address is looked up.
  ASSERT_TRUE(korv::test::UseAdministrator("管理者"));
  ASSERT_TRUE(
      korv::test::OwnGroupFile(InstallPath("lib/group/userlib.dat"), "[管理者]\nMailAddress1=admin@example.jp\n"));
  TKorvMailSrvDat servers;
  servers.Load();
  ASSERT_EQ(servers.Count(), 1);
  EXPECT_EQ(servers.Get(0)->Address, "a1");
  EXPECT_EQ(servers.AdminMailAddress, "admin@example.jp");
  servers.AdminMailAddress = "boss@example.jp";
  servers.Save();
  EXPECT_EQ(korv::profile::ReadString(InstallPath("lib/group/userlib.dat"), "管理者", "MailAddress1", ""),
            "boss@example.jp");
  TKorvMemIniFile ini(NetworkDat());
  // The survivor is now stored as MServEntry_0, so the count drops from 3 to 1 and the old
  // MServEntry_1 section has to go. With -1 as the default, a missing count could not pass for a
  // right one.
  EXPECT_EQ(ini.ReadInteger("MailServer", "MServCount", -1), 1);
  EXPECT_EQ(ini.ReadString("MServEntry_1", "SMTPServer", "gone"), "gone");
}

// Load takes the servers from network.dat before it needs the Setting key of the registry. When
// that key is missing it throws, but the list already holds the one server, so a caller that
// catches the exception is left with a filled object. Save throws for the same missing key.
TEST_F(NetworkDatTest, MissingSettingKeyFailsAfterTheServersWereRead) {
  ASSERT_TRUE(korv::test::OwnNetworkSettings(
      Install(), Disk("[MailServer]\nMServCount=1\n[MServEntry_0]\nSMTPServer=s\nFrom=f\nAddress=a\n")));
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting"));
  TKorvMailSrvDat servers;
  try {
    servers.Load();
    // FAIL leaves the test at once, so a Load that returns normally cannot slip through to the
    // checks after the catch block.
    FAIL() << "no exception";
  } catch (const TKorvException& e) {
    EXPECT_NE(std::string(e.what()).find("が開けません"), std::string::npos);
  }
  EXPECT_EQ(servers.Count(), 1);
  EXPECT_THROW(servers.Save(), TKorvException);
  EXPECT_EQ(TKorvMemIniFile(NetworkDat()).ReadInteger("MailServer", "MServCount", 0), 1);  // written first
}

// An entry is one line of comma-separated items, at least 11 of them. Item 12 is the protocol,
// item 13 the certificate check and item 15 the tenant. With 11 items the defaults 1 and true
// stand; "...,300,2,0,1" has 14 and gives protocol 2 with the check off. Ten items, an empty text
// or a word in place of the port number make the parser throw.
TEST(MailConfirmEntry, CommaTextTable) {
  struct Case {
    const char* text;
    bool ok;
    int protocol;
    bool verify;
    const char* tenant;
  };
  const Case cases[] = {
      {"a@x,pop,acct,pw,110,1,30,0,0,10,300", true, 1, true, ""},              // 11 items: defaults after
      {"a@x,pop,acct,pw,110,1,30,0,0,10,300,2,0,1", true, 2, false, ""},       // 14 items
      {"a@x,pop,acct,pw,110,1,30,0,0,10,300,3,1,1,t,c,", true, 3, true, "t"},  // 17 items, empty secret
      {"a@x,pop,acct,pw,110,1,30,0,0,10", false, 1, true, ""},                 // 10 items
      {"a@x,pop,acct,pw,port,1,30,0,0,10,300", false, 1, true, ""},            // no number
      {"", false, 1, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TKorvMailConfirmEntry e;
    if (!c.ok) {
      // Any exception type will do, since the rows fail for different reasons. What the entry
      // holds after a failed parse is not looked at.
      EXPECT_ANY_THROW(e.FromCommaText(c.text));
      continue;
    }
    e.FromCommaText(c.text);
    EXPECT_EQ(e.MailAddress, "a@x");
    EXPECT_EQ(e.Protocol, c.protocol);
    EXPECT_EQ(e.VerifyServerCert, c.verify);
    EXPECT_EQ(e.TenantId, c.tenant);
  }
}

// The stored text must round-trip items that contain blanks, commas and quotes, and must not show
// the client secret. A secret that was stored in clear is accepted as it stands when read, and
// ToCommaText then gives it back enciphered.
TEST_F(NetworkDatTest, ClientSecretIsStoredEncipheredAndPlainOnesAreTakenOver) {
  TKorvMailConfirmEntry e;
  e.MailAddress = "a b@x";  // a blank: quoted
  e.Pop3Server = "p,q";     // a comma: quoted
  e.ClientSecret = "s3cr3t-value";
  e.TenantId = "t\"1";
  const std::string text = e.ToCommaText();
  EXPECT_EQ(text.find("s3cr3t-value"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix: both items in quotes, with a plain comma between them.
  EXPECT_EQ(text.rfind("\"a b@x\",\"p,q\",", 0), 0u);
  TKorvMailConfirmEntry back;
  back.FromCommaText(text);
  EXPECT_EQ(back.MailAddress, "a b@x");
  EXPECT_EQ(back.Pop3Server, "p,q");
  EXPECT_EQ(back.TenantId, "t\"1");
  EXPECT_EQ(back.ClientSecret, "s3cr3t-value");
  TKorvMailConfirmEntry old;
  old.FromCommaText("a@x,pop,acct,,110,1,30,0,0,10,300,1,1,1,t,c,written-in-clear");
  EXPECT_EQ(old.ClientSecret, "written-in-clear");
  EXPECT_EQ(old.ToCommaText().find("written-in-clear"), std::string::npos);  // enciphered at the next save
}

// An empty entry and a malformed one are treated differently. The empty text is passed over and
// the next entry moves up, while an entry with too few items fails the whole load.
TEST_F(NetworkDatTest, MailConfirmationListEdges) {
  TKorvMailConfirmList fresh;
  fresh.Load();  // no file: defaults
  EXPECT_EQ(fresh.Count(), 0);
  EXPECT_FALSE(fresh.IsSetUp());
  EXPECT_EQ(fresh.ReplyRequestMsg, "!!メールの内容を確認したら、必ず返信してください!!");

  // The stored count is 2, but slot 0 is empty. The list therefore holds one entry, and the save
  // renumbers it from MailAddrEntry_1 to MailAddrEntry_0 and lowers the count to 1.
  ASSERT_TRUE(
      korv::test::OwnNetworkSettings(Install(), Disk("[Mail_Confirm]\nRecvMailAddrEntryCount=2\nMailAddrEntry_0=\n"
                                                     "MailAddrEntry_1=b@x,pop,acct,,110,1,30,0,0,10,300\n")));
  TKorvMailConfirmList list;
  list.Load();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0)->MailAddress, "b@x");
  list.Save();
  TKorvMemIniFile ini(NetworkDat());
  EXPECT_EQ(ini.ReadInteger("Mail_Confirm", "RecvMailAddrEntryCount", 0), 1);
  EXPECT_EQ(ini.ReadString("Mail_Confirm", "MailAddrEntry_0", "").rfind("b@x,pop,", 0), 0u);

  // This entry has ten items, one short of the minimum, so the parser's exception comes out of
  // Load under a heading that names the confirmation settings.
  ASSERT_TRUE(korv::test::OwnNetworkSettings(
      Install(), Disk("[Mail_Confirm]\nRecvMailAddrEntryCount=1\nMailAddrEntry_0=a,b,c,d,1,1,1,1,1,1\n")));
  TKorvMailConfirmList bad;
  try {
    bad.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ﾒｰﾙ開封確認情報の読み込みに失敗しました\n詳細: ", 0), 0u);
  }

  // A reader's own defaults fill the items a short entry leaves out.
  ASSERT_TRUE(korv::test::OwnNetworkSettings(
      Install(), Disk("[Mail_Confirm]\nRecvMailAddrEntryCount=1\nMailAddrEntry_0=a,b,c,,110,1,30,0,0,3,60\n")));
  TKorvMailConfirmList reader(NetworkDat());
  // The defaults must be set before Load, which uses them while it builds the entries. The stored
  // entry ends at item 11, so its protocol comes from here: 2, not the built-in 1.
  reader.EntryDefaults.Protocol = 2;
  reader.Load();
  ASSERT_EQ(reader.Count(), 1);
  EXPECT_EQ(reader.Get(0)->Protocol, 2);
}

TEST_F(NetworkDatTest, DialUpSettings) {
  // PhoneCount decides the length of the list, not the numbers found: the missing PhoneNumber1
  // becomes an empty string in its place.
  ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), Disk("[S]\nPhoneCount=2\nPhoneNumber0=111\n")));
  {
    TKorvMemIniFile ini(NetworkDat());
    TKorvRasInfo r;
    r.ReadFromIni(ini, "S");
    EXPECT_EQ(r.PhoneNumbers, (std::vector<std::string>{"111", ""}));
  }
  ASSERT_TRUE(korv::test::OwnNetworkSettings(
      Install(), Disk("[S]\nPhoneCount=3\nPhoneNumber0=1\nPhoneNumber1=2\nPhoneNumber2=3\nUserName=clear\n")));
  {
    TKorvMemIniFile ini(NetworkDat());
    TKorvRasInfo r;
    r.ReadFromIni(ini, "S");
    EXPECT_EQ(r.UserName, "clear");
    // The list shrinks from three numbers to one, so WriteToIni has to delete PhoneNumber1 and
    // PhoneNumber2 as well as rewrite PhoneNumber0. Otherwise old numbers would stay in the
    // section.
    r.PhoneNumbers = {"9"};
    r.Password = "dial-pass";
    r.WriteToIni(ini, "S");
  }
  TKorvMemIniFile ini(NetworkDat());
  std::vector<std::string> keys;
  ini.ReadSection("S", keys);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "PhoneNumber1"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "PhoneNumber2"), 0);
  EXPECT_EQ(ini.ReadString("S", "PhoneNumber0", ""), "9");
  EXPECT_EQ(ini.ReadInteger("S", "PropertySaved", 0), 1);
  // The raw bytes are searched, so neither value may appear under any key. The user name was
  // stored in clear at the start, and one read and write was enough to encipher it.
  EXPECT_EQ(Bytes(NetworkDat()).find("dial-pass"), std::string::npos);
  EXPECT_EQ(Bytes(NetworkDat()).find("clear"), std::string::npos);
  TKorvRasInfo back;
  back.ReadFromIni(ini, "S");
  EXPECT_EQ(back.Password, "dial-pass");
  EXPECT_EQ(back.UserName, "clear");
  back.Phonebook = "p";
  back.ConnectionName = "c";
  // The user name, the password and the number come from the file; the phonebook and the
  // connection name had to be added by hand. Clearing the password alone makes the settings
  // incomplete again.
  EXPECT_TRUE(back.IsComplete());
  back.Password.clear();
  EXPECT_FALSE(back.IsComplete());
}

// The section is found without regard to case: "myisp" matches [MYISP]. Each number is a group of
// PhoneNumber, AreaCode and UseDialingRules. With the rule on, 1234 and 03 give "03-1234"; with it
// off, 5678 stands alone; an empty number is skipped. The idle time is turned into whole minutes:
// 150 seconds become 2.
TEST_F(NetworkDatTest, PhonebookEntries) {
  const std::string pbk = InstallPath("lib/rasphone.pbk");
  WriteText(pbk,
            "; comment\n[Other]\nPhoneNumber=000\n[MYISP]\nRedialAttempts=4\nRedialSeconds=20\n"
            "IdleDisconnectSeconds=150\nPhoneNumber=1234\nAreaCode=03\nUseDialingRules=1\n"
            "PhoneNumber=5678\nAreaCode=06\nUseDialingRules=0\nPhoneNumber=\nAreaCode=01\nUseDialingRules=1\n"
            "PhoneNumber=9999\nAreaCode=07\n[Next]\nPhoneNumber=1\n");
  TKorvRasInfo r;
  // The old number is there to show that a load replaces the list and does not add to it.
  r.PhoneNumbers = {"old"};
  r.LoadFromPhonebook(pbk, "myisp");
  EXPECT_EQ(r.PhoneNumbers, (std::vector<std::string>{"03-1234", "5678"}));  // the last group is incomplete
  EXPECT_EQ(r.RedialNumber, 4);
  EXPECT_EQ(r.RedialInterval, 20);
  EXPECT_EQ(r.DisConnectTime, 2);
  EXPECT_TRUE(r.RedialNumberFromPhonebook && r.RedialIntervalFromPhonebook && r.DisConnectTimeFromPhonebook);

  // An idle time of 0 does not count as taken from the phonebook. The flag was set by the load
  // before, so this load has to clear it on the same object.
  WriteText(pbk, "[E]\nIdleDisconnectSeconds=0\n");
  r.LoadFromPhonebook(pbk, "E");
  EXPECT_EQ(r.DisConnectTime, 0);
  EXPECT_FALSE(r.DisConnectTimeFromPhonebook);
  r.PhoneNumbers = {"kept"};
  // A phonebook that does not exist changes nothing: the numbers already held stay.
  r.LoadFromPhonebook(InstallPath("none.pbk"), "E");
  EXPECT_EQ(r.PhoneNumbers, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(FindRasPhonebookPath(), "");
  EXPECT_TRUE(IniFileHasSections(pbk));
  WriteText(pbk, "; nothing\n");
  EXPECT_FALSE(IniFileHasSections(pbk));
  EXPECT_FALSE(IniFileHasSections(InstallPath("none.pbk")));
}

// A number in range is used as it is. An empty or absent PortNo falls back to the korvaneagent
// entry of the services file, 35999, and without that to 35000. With PortService=1 the text is a
// service name: agentport gives 36001, and an unknown name takes the same fallback. 70000 lies
// above the highest TCP port, 65535, and gives 35000.
TEST_F(NetworkDatTest, AgentPortRule) {
  const std::string dat = InstallPath("service/lib/Network/network.dat");
  struct Case {
    const char* body;
    bool servicesFile;
    int port;
  };
  const Case cases[] = {
      {"[Common]\nPortNo=35123\n", false, 35123},
      {"[Common]\nPortNo=\n", true, 35999},
      {"[Common]\nPortNo=\n", false, 35000},
      {"[Common]\n", true, 35999},
      {"[Common]\nPortNo=agentport\nPortService=1\n", true, 36001},
      {"[Common]\nPortNo=nosuchname\nPortService=1\n", true, 35999},
      {"[Common]\nPortNo=nosuchname\nPortService=1\n", false, 35000},
      {"[Common]\nPortNo=70000\n", false, 35000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.body << " services file " << c.servicesFile);
    WriteText(dat, c.body);
    // The services file is written anew for each row; the empty one makes every name lookup fail,
    // whatever the row before had put there.
    ASSERT_TRUE(korv::test::UseOwnServicePorts(SysRoot(),
                                               c.servicesFile ? "korvaneagent 35999/tcp\nagentport 36001/tcp\n" : ""));
    EXPECT_EQ(KorvAgentPort(dat), c.port);
  }
  EXPECT_EQ(KorvServiceNetworkDatPath(), dat);
}

// The result says whether the password can be used, not whether there is one: no file is a success
// with an empty password. A text that cannot be deciphered is refused, unlike a client secret in
// clear.
TEST_F(NetworkDatTest, AgentPassword) {
  const std::string dat = InstallPath("service/lib/Network/network.dat");
  std::string pw;
  EXPECT_TRUE(KorvAgentPassword(dat, pw));  // no file, no password
  EXPECT_EQ(pw, "");
  std::string stored;
  ASSERT_EQ(korv::strcipher::Encode("agent-pw", stored), STRCIPHER_OK);
  WriteText(dat, "[Common]\nPassword=" + stored + "\n");
  EXPECT_TRUE(KorvAgentPassword(dat, pw));
  EXPECT_EQ(pw, "agent-pw");
  WriteText(dat, "[Common]\nPassword=not-enciphered\n");
  EXPECT_FALSE(KorvAgentPassword(dat, pw));
  // The variable still held "agent-pw" from the call before, so a failure must empty it; the
  // caller never keeps an old password.
  EXPECT_EQ(pw, "");
}

// Writes a server list (A or B form) and the mail confirmation section.
void SaveServers(const std::string& tag, int n) {
  // The list is built from nothing, not loaded, so a save replaces the whole set of servers. One
  // server saved after forty must remove the other 39 sections.
  TKorvMailSrvDat s;
  s.Use = true;
  for (int i = 0; i < n; ++i) {
    auto e = std::make_unique<TKorvMailSrvEntry>();
    e->SMTPServer = tag + std::to_string(i) + ".example.jp";
    e->From = tag;
    e->Address = tag + "@example.jp";
    s.Add(std::move(e));
  }
  s.Save();
}

// Three processes each change their own part of the same file 30 times. A writer that put back the
// whole file as it had read it earlier would undo another's round, so the last round of all three,
// number 29, must be there at the end, along with keys none of them touched.
TEST_F(NetworkDatTest, TwoProcessesSavingDifferentSectionsLoseNothing) {
  ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), envdata_test::Fixture("network.dat")));
  constexpr int kRounds = 30;
  auto servers = korv::test::ForkChild([&]() -> int {
    for (int r = 0; r < kRounds; ++r) SaveServers("srv" + std::to_string(r), 3);
    return 0;
  });
  auto confirm = korv::test::ForkChild([&]() -> int {
    for (int r = 0; r < kRounds; ++r) {
      TKorvMailConfirmList l;
      l.Load();
      l.WebDomainName = "round" + std::to_string(r) + ".example.jp";
      l.Save();
    }
    return 0;
  });
  auto option = korv::test::ForkChild([&]() -> int {
    for (int r = 0; r < kRounds; ++r) {
      TKorvMemIniFile ini(NetworkDat());
      // The string is set between BeginUpdate and UpdateFile, which together make the change one
      // step against the other two writers.
      ini.BeginUpdate();
      ini.WriteString("Common", "MainKorvAddr", "main" + std::to_string(r));
      ini.UpdateFile();
    }
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(servers), 0);
  EXPECT_EQ(korv::test::WaitChild(confirm), 0);
  EXPECT_EQ(korv::test::WaitChild(option), 0);
  TKorvMailSrvDat s;
  s.Load();
  ASSERT_EQ(s.Count(), 3);
  // The name is the tag of the last round, "srv29", followed by the index 2 of the third server.
  EXPECT_EQ(s.Get(2)->SMTPServer, "srv29" + std::string("2.example.jp"));
  TKorvMailConfirmList l;
  l.Load();
  EXPECT_EQ(l.WebDomainName, "round29.example.jp");
  EXPECT_EQ(l.Count(), 2);
  TKorvMemIniFile ini(NetworkDat());
  EXPECT_EQ(ini.ReadString("Common", "MainKorvAddr", ""), "main29");
  EXPECT_EQ(ini.ReadString("AttachmentFile", "ATTF_SaveDir", ""), "C:\\Korvane\\attach");  // others' keys kept
}

TEST_F(NetworkDatTest, KilledDuringSavesLeavesTheOldOrTheNewFile) {
  ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), envdata_test::Fixture("network.dat")));
  // The two states a save can leave: 1 server or 40 servers.
  SaveServers("a", 1);
  // Both outcomes are recorded before any kill. The comparison works because a save of the same
  // list gives the same bytes each time, whichever list was stored before.
  const std::string stateA = Bytes(NetworkDat());
  SaveServers("b", 40);
  const std::string stateB = Bytes(NetworkDat());
  for (int round = 0; round < 8; ++round) {
    auto child = korv::test::ForkChild([&]() -> int {
      // The child never returns: even turns save one server and odd turns forty, until it is
      // killed. Switching between the two sizes makes a mixture of old and new content easy to
      // see.
      for (int i = 0;; ++i) SaveServers(i % 2 ? "b" : "a", i % 2 ? 40 : 1);
    });
    // The wait grows from 20 ms to 111 ms over the eight rounds, so the kill falls at different
    // points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
    ::kill(child.pid, SIGKILL);
    // A child ended by a signal is reported as 128 plus the signal number, here 137. Any other
    // value would mean that it had stopped by itself.
    EXPECT_EQ(korv::test::WaitChild(child), 128 + SIGKILL);
    const std::string now = Bytes(NetworkDat());
    EXPECT_TRUE(now == stateA || now == stateB) << "round " << round << ": a part of a save";
  }
  TKorvMailSrvDat after;  // and the killed holder's lock is free again
  after.Load();
  EXPECT_TRUE(after.Count() == 1 || after.Count() == 40);
}

}  // namespace
