// The power monitor definition data: host records, host list files through
// inilib, group save and load against CP932 fixtures, copy, delete and the
// listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "Pwrmondat.h"
#include "inilib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// The enciphered passwords as "*": the cipher draws a new form each time.
std::string Masked(std::string bytes) {
  // $1 is the key with its equals sign, and the value is replaced up to the CR. The + needs at
  // least one character, so an empty password stays empty and still differs from a set one in the
  // comparison.
  return std::regex_replace(bytes, std::regex("(Dft(Pc|Ac)_Passwrd=)[^\r]+"), "$1*");
}

// Raw bytes, so the CP932 encoding and the CR LF line ends take part in the comparison.
std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_POWERMONDAT_FIXTURES) / name); }

// Tests start from a lib/PowerMon folder made by hand, without the installer's settings, and write
// the powermon.dat they need. Dat() is for comparing bytes, DatText() for searching the decoded
// text, and F() is the form in which the group and list classes take their folder.
class PowerMonData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "PowerMon";
    fs::create_directories(folder_);
  }
  fs::path Dat() const { return folder_ / "powermon.dat"; }
  std::string DatText() const { return korv::codec::TextFromCp932(ReadFileBytes(Dat())); }
  std::string F() const { return folder_.string(); }
  fs::path folder_;
};

// The host is returned even when the text was refused. A caller that cares must pass ok; the
// others rely on the field checks that follow.
TKorvPowermonHost Parse(const std::string& text, TKorvHostForm form, bool* ok = nullptr) {
  TKorvPowermonHost h;
  const bool accepted = h.FromText(text, form);
  if (ok) *ok = accepted;
  return h;
}

TEST_F(PowerMonData, HostRecordsAcceptedAndRefused) {
  // Counted from 0, the address is field 0, the type 3, the COM port 4, the outlet 5, the name 6
  // and the connection 7. The name is the last field a record must have, hence the minimum of
  // seven.
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"192.0.2.1,,,0,,,web", true},                // seven fields, the rest as new
      {"192.0.2.1,,,0,,", false},                   // six fields
      {",,,0,,,web", false},                        // network without address
      {"192.0.2.1,,,0,,,  ", false},                // blank name
      {"192.0.2.1,,,1,1,0,ups", false},             // device without outlet
      {",,,1,com3,2,ups,1", true},                  // serial device, com3
      {",,,1,0,2,ups,1", false},                    // serial device on no port
      {"192.0.2.9,,,1,,2,ups,0,0,1,2", false},      // device watched for CPU use
      {"192.0.2.9,,,1,,2,ups,0,0,1,1", true},       // device watched for being down
      {",,,0,1,0,pc,1", false},                     // computer on a serial line
  };
  for (const Case& c : cases) {
    bool ok = false;
    Parse(c.text, TKorvHostForm::Exchange, &ok);
    EXPECT_EQ(ok, c.accepted) << c.text;
  }
  // Fields missing after the seventh keep the values of a new host: 60 for the wait, drive C and
  // 20 percent of CPU.
  const TKorvPowermonHost seven = Parse("192.0.2.1,,,0,,,web", TKorvHostForm::Exchange);
  EXPECT_EQ(seven.ComNo, 0);  // an empty ComNo field is "none"
  EXPECT_EQ(seven.PwWaitTime, 60);
  EXPECT_EQ(seven.DiskDrive, "C");
  EXPECT_EQ(seven.CpuVal, 20);
  EXPECT_EQ(Parse(",,,1,com3,2,ups,1", TKorvHostForm::Exchange).ComNo, 3);
}

TEST_F(PowerMonData, ComNoDriveAndFieldRules) {
  // Blank text and a bare 0 mean no port. Numbers from 1 to 16 are taken with or without COM in
  // either letter case. The rest, such as COM17, 17, -1 and COM0, gives the fallback passed as
  // second argument, here 1.
  struct Com {
    const char* field;
    int want;
  } coms[] = {{"", 0}, {"  ", 0}, {"COM1", 1}, {"com16", 16}, {"Com7", 7}, {"COM17", 1},
              {"abc", 1}, {"16", 16}, {"17", 1}, {"0", 0}, {"-1", 1}, {"COM0", 1}};
  for (const Com& c : coms) EXPECT_EQ(TKorvPowermonHost::ParseComNo(c.field, 1), c.want) << c.field;

  // Two letters of drive read as C; NetPort 0 is an empty field both ways.
  TKorvPowermonHost h = Parse("h,,,0,,,n,0,0,1,6,50,0,0,0,0,60,0,0,,0,0,0,,DE,1", TKorvHostForm::Exchange);
  EXPECT_EQ(h.DiskDrive, "C");
  EXPECT_EQ(h.NetPort, 0);
  // Type 6 watches the disk, so field 11 is the disk threshold and field 25 its range. CpuVal
  // therefore keeps the 20 of a new host.
  EXPECT_EQ(h.DiskVal, 50);
  EXPECT_EQ(h.DiskValRange, 1);
  EXPECT_EQ(h.CpuVal, 20);
  // Writing is not a mirror of the input: the empty COM port and outlet come out as 0, port 0 as
  // an empty field, and the refused drive as C.
  EXPECT_EQ(h.ToText(TKorvHostForm::Exchange), "h,,,0,0,0,n,0,0,1,6,50,0,0,0,0,60,0,0,,0,0,,,C,1");

  // Exchange type 5: field 11 and 25 are the memory threshold and range.
  h = Parse("h,,,0,,,n,0,0,1,5,80,0,0,0,0,60,0,0,,0,0,,,C,1", TKorvHostForm::Exchange);
  EXPECT_EQ(h.MemVal, 80);
  EXPECT_EQ(h.MemValRange, 1);
  // The threshold field is shared between the kinds of condition, so a memory record must leave
  // the CPU values as a new host has them.
  EXPECT_EQ(h.CpuVal, 20);
  EXPECT_EQ(h.CpuValRange, 0);
  EXPECT_EQ(h.ToText(TKorvHostForm::Exchange), "h,,,0,0,0,n,0,0,1,5,80,0,0,0,0,60,0,0,,0,0,,,C,1");

  // Out of range values keep the new-target values.
  h = Parse("h,,,0,,9,n,0,x,1,9,101,2,1,3,2,61,2,13,,2,3,70000,,c,2", TKorvHostForm::Exchange);
  // The refusals by field: x for a flag, outlet 9, type 9, 101 percent, CPU failure 2, action 3,
  // application wait 2, a wait of 61, shutdown code 13 and port 70000. Each is dropped alone, and
  // the record as a whole still loads.
  EXPECT_FALSE(h.SetLogin);  // only "1" sets a flag
  EXPECT_EQ(h.SocketNo, 0);
  EXPECT_EQ(h.MonType, 0);
  EXPECT_EQ(h.CpuVal, 20);
  EXPECT_EQ(h.CpuFail, 0);
  EXPECT_EQ(h.PwAction, 0);
  EXPECT_EQ(h.PwWaitApp, 0);
  EXPECT_EQ(h.PwWaitTime, 60);
  EXPECT_EQ(h.PwShutdownCode, 0);
  EXPECT_EQ(h.NetPort, 0);
  // A single letter is a valid drive and keeps its case.
  EXPECT_EQ(h.DiskDrive, "c");

  // An unquoted blank splits a field; a closing comma adds an empty one.
  h = Parse("h,,,0,,,two words,1", TKorvHostForm::Exchange);
  EXPECT_EQ(h.HostName, "two");
  EXPECT_EQ(h.ConnectType, 0);  // "words" fell on ConnectType and was refused as a number
  std::vector<std::string> f = KorvSplitCommaText("a,b,");
  // The splitter gives two fields for "a,b,", with no empty third one.
  EXPECT_EQ(f.size(), 2u);
  h = Parse("h,,,0,,,n,0,0,0,0,20,0,0,0,0,60,0,0,,0,0,,,", TKorvHostForm::Exchange);
  EXPECT_EQ(h.DiskDrive, "C");  // the empty field 24 read as no letter

  // Texts are cut at CP932 bytes, never inside a character.
  const std::string longName(600, 'x');
  h = Parse("h,,,0,,,\"" + std::string(1030, 'n') + "\",0,0,0,0,20,0,0,0,0,60,0,0," + longName +
                ",0,0,,001122334455667788990011,C,0",
            TKorvHostForm::Exchange);
  // The name is cut from 1030 to 1025 bytes, the message from 600 to 256 and the MAC address from
  // 22 to 20.
  EXPECT_EQ(h.HostName.size(), 1025u);
  EXPECT_EQ(h.PwCntdwnMsg.size(), 256u);
  EXPECT_EQ(h.MacAddr, "00112233445566778899");
  h = Parse("\"" + std::string(251, 'a') + "あ\",,,0,,,n", TKorvHostForm::Exchange);
  // The last character takes two bytes in CP932, so the text has 253. The limit leaves no room for
  // both of them, and the character goes as a whole, leaving 251.
  EXPECT_EQ(h.HostAddr, std::string(251, 'a'));
}

TEST_F(PowerMonData, StoredRecordsRoundTripWithEncipheredPassword) {
  TKorvPowermonHost h;
  h.HostAddr = "192.0.2.10";
  h.Account = "admin user";
  h.Password = "p\"a,ss w";
  h.HostName = "本社 \"主\" サーバ";
  h.SetLogin = h.SetMon = h.SetAction = true;
  // The condition is the disk, yet memory and CPU get values too: the stored form has to keep the
  // three thresholds side by side, whereas the exchange form has one field for the chosen kind.
  h.MonType = 6;
  h.CpuVal = 30;
  h.CpuValRange = 1;
  h.MemVal = 40;
  h.MemValRange = 1;
  h.DiskVal = 90;
  h.DiskValRange = 1;
  h.DiskDrive = "d";
  h.NetPort = 2323;
  h.MacAddr = "00:11:22:33:44:55";
  h.PwCntdwnMsg = "まもなく停止します, 保存してください";
  const std::string text = h.ToText(TKorvHostForm::Stored);
  EXPECT_EQ(text.find("p\"a"), std::string::npos) << "the password is stored enciphered";
  TKorvPowermonHost back;
  ASSERT_TRUE(back.FromText(text, TKorvHostForm::Stored));
  // The whole record has to come back letter for letter, including the enciphered password.
  EXPECT_EQ(back.ToText(TKorvHostForm::Stored), text);
  EXPECT_EQ(back.Password, h.Password);
  EXPECT_EQ(back.HostName, h.HostName);
  EXPECT_EQ(back.MemVal, 40);
  EXPECT_EQ(back.DiskVal, 90);
  EXPECT_EQ(back.CpuVal, 30);
  // The exchange form carries no password.
  const std::string ex = h.ToText(TKorvHostForm::Exchange);
  // The password field is emptied, not left out, so the positions of the later fields hold and the
  // record still counts 26.
  EXPECT_EQ(KorvSplitCommaText(ex)[2], "");
  EXPECT_EQ(KorvSplitCommaText(ex).size(), 26u);
}

TEST_F(PowerMonData, HostListFilesThroughInilibAndExchangeFiles) {
  // Import: comments, com3, refused records, CR, LF and CR LF line ends.
  WriteFileBytes(folder_ / "in.txt",
                 korv::codec::TextToCp932("# 監視対象\r\n192.0.2.1,,secret,0,,,\"本社 サーバ\"\r\n"
                                          ",,,1,com3,2,ups,1\n#192.0.2.2,,,0,,,skip\r,,,1,0,0,bad,1\r\n"
                                          "192.0.2.3,,,0,,,db,0,1,1,4,75,1,0,0,0,60,0,0,,0,0,,,C,1"));
  TKorvPowermonGrp g(F());
  g.LoadHostList((folder_ / "in.txt").string());
  // Of the six lines, the two that start with # and the serial device on port 0 drop out. The lone
  // CR ends a line as well, and the last record counts without a line end.
  ASSERT_EQ(g.Hosts->Count(), 3);
  EXPECT_EQ(g.Hosts->Get(0)->HostName, "本社 サーバ");
  // An exchange file may bring a plain password in, although the export below leaves it out.
  EXPECT_EQ(g.Hosts->Get(0)->Password, "secret");
  EXPECT_EQ(g.Hosts->Get(1)->ComNo, 3);
  // Type 4 is a memory condition, so the 75 of field 11 belongs to MemVal.
  EXPECT_EQ(g.Hosts->Get(2)->MemVal, 75);

  // Export: CP932, CR LF, no passwords, mode 0600.
  const std::string out = (folder_ / "out.txt").string();
  ASSERT_TRUE(g.Hosts->SaveToFile(out, TKorvHostForm::Exchange));
  // The name with a blank is quoted, the others aren't, and fields the import left out are written
  // with their new-host values.
  EXPECT_EQ(ReadFileBytes(out), korv::codec::TextToCp932("192.0.2.1,,,0,0,0,\"本社 サーバ\",0,0,0,0,20,0,0,0,0,60,0,0,,0,0,,,C,0\r\n"
                                                         ",,,1,3,2,ups,1,0,0,0,20,0,0,0,0,60,0,0,,0,0,,,C,0\r\n"
                                                         "192.0.2.3,,,0,0,0,db,0,1,1,4,75,1,0,0,0,60,0,0,,0,0,,,C,1\r\n"));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // 6000 good lines give 5000 hosts; a missing file gives none.
  std::string many;
  for (int i = 0; i < 6000; ++i) many += "192.0.2.1,,,0,,,h" + std::to_string(i) + "\r\n";
  WriteFileBytes(folder_ / "many.txt", many);
  g.LoadHostList((folder_ / "many.txt").string());
  EXPECT_EQ(g.Hosts->Count(), 5000);
  // The first 5000 lines are kept and the surplus is dropped from the end, so the last host is
  // h4999.
  EXPECT_EQ(g.Hosts->Get(4999)->HostName, "h4999");
  g.LoadHostList((folder_ / "none.txt").string());
  // Loading replaces the list: the 5000 hosts from before are gone even though the file does not
  // exist.
  EXPECT_EQ(g.Hosts->Count(), 0);

  // Stored form through inilib, read back by inilib's reader unchanged.
  g.LoadHostList((folder_ / "in.txt").string());
  const std::string dat = (folder_ / "0001.dat").string();
  ASSERT_TRUE(g.Hosts->SaveToFile(dat, TKorvHostForm::Stored));
  KvnIni* ini = KvnIni_Create();
  // The inilib calls return 0 for success and hand the value out through a pointer. The handle
  // from Create is released with Free further down.
  ASSERT_EQ(KvnIni_LoadFromFile(ini, dat.c_str()), 0);
  int n = 0;
  ASSERT_EQ(KvnIni_GetIntEx(ini, "_Target", "TargetTotalCount", &n), 0);
  EXPECT_EQ(n, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(KvnIni_GetStringEx(ini, "_Target", ("TargetInfo" + std::to_string(i)).c_str()),
              g.Hosts->Get(i)->ToText(TKorvHostForm::Stored));
  KvnIni_Free(ini);
  TKorvPowermonHostList back;
  ASSERT_TRUE(back.LoadFromFile(dat, TKorvHostForm::Stored));
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Get(0)->Password, "secret");
  // A missing folder is not created, and the failure comes back as false.
  EXPECT_FALSE(back.SaveToFile((folder_ / "nofolder" / "x.dat").string(), TKorvHostForm::Stored));
}

// A group with every kind of setting; written to the fixtures' bytes.
void FillGroup(TKorvPowermonGrp& g) {
  // The fixtures saved.dat and 1234.dat hold these values, and the listing test builds on them, so
  // a change here means changing those too. The section is left open: a caller sets it or lets
  // Save allot one.
  g.Id = "本社 サーバ群";
  g.Comment = "\"重要\"";
  g.RecordMailAddr = "ops@example.com";
  // Type 1 is a fixed time of day, which the listing prints as 7:05. The cycle values play no part
  // in that text.
  g.MonitorIntervalType = 1;
  g.MonitorFixHour = 7;
  g.MonitorFixMin = 5;
  g.NotifyStart = true;
  g.DftPc_Account = "administrator";
  g.DftPc_Passwrd = "pc-secret";
  // Type 4 with range 1 reads as virtual memory at 80 percent or above in the listing.
  g.DftPc_MonType = 4;
  g.DftPc_MemVal = 80;
  g.DftPc_MemValRange = 1;
  g.DftPc_DiskDrive = "D";
  g.DftAc_Passwrd = "ups-secret";
  g.DftAc_MonType = 1;
  g.SetGetComInfoWay = true;
  g.GetComInfoWay = 1;
  g.DftUsePowerlib = true;
  g.DftPc_PwAction = 1;
  g.DftPc_PwCntdwnMsg = "再起動します";
  g.UseMail = true;
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  auto pc = std::make_unique<TKorvPowermonHost>();
  pc->HostAddr = "192.0.2.1";
  pc->HostName = "web 1";
  pc->MacAddr = "00:11:22:33:44:55";
  g.Hosts->Add(std::move(pc));
  auto ups = std::make_unique<TKorvPowermonHost>();
  ups->HostType = 1;
  ups->ConnectType = 1;
  ups->ComNo = 3;
  ups->SocketNo = 2;
  ups->HostName = "ups";
  g.Hosts->Add(std::move(ups));
}

TEST_F(PowerMonData, SaveWritesTheFixturesAndLoadsThemBack) {
  TKorvStoreTurn turn(kPowerMonRecord);  // one writer: its loads and saves in one turn
  TKorvPowermonGrp g(F());
  FillGroup(g);
  // A fixed section makes the section heading and the file name predictable; with an allotted one
  // the bytes could not be compared with the fixtures.
  g.Section = "1234";
  ASSERT_TRUE(g.Save());
  EXPECT_EQ(g.TargetFile, "1234.dat");
  EXPECT_EQ(Masked(ReadFileBytes(Dat())), Fixture("saved.dat"));
  // No masking is needed here, since neither host has a password of its own.
  EXPECT_EQ(ReadFileBytes(folder_ / "1234.dat"), Fixture("1234.dat"));
  // Masked() hides what stands in the password lines, so the comparison above would pass with
  // plain text. This check is the one that shows it was enciphered.
  EXPECT_EQ(DatText().find("pc-secret"), std::string::npos);

  TKorvPowermonGrp back(F());
  back.Load("1234");
  // Load reads the section alone. The hosts live in a second file and need this call of their own.
  back.LoadHostList();
  EXPECT_EQ(back.Id, g.Id);
  EXPECT_EQ(back.Comment, "\"重要\"");
  EXPECT_EQ(back.DftPc_Passwrd, "pc-secret");
  EXPECT_EQ(back.DftAc_Passwrd, "ups-secret");
  EXPECT_EQ(back.DftPc_MemVal, 80);
  EXPECT_TRUE(back.DftUsePowerlib);
  EXPECT_TRUE(back.UseMail);
  ASSERT_EQ(back.Hosts->Count(), 2);
  EXPECT_EQ(back.Hosts->Get(0)->HostName, "web 1");
  EXPECT_EQ(back.Hosts->Get(1)->ComNo, 3);
  // Saved again unchanged, the bytes stay.
  ASSERT_TRUE(back.Save());
  // A save after a load may not reorder keys, add defaults or lose quotes, or these bytes would
  // differ.
  EXPECT_EQ(Masked(ReadFileBytes(Dat())), Fixture("saved.dat"));
}

TEST_F(PowerMonData, ReadingCorrections) {
  TKorvStoreTurn turn(kPowerMonRecord);  // one writer: its loads and saves in one turn
  WriteFileBytes(Dat(), korv::codec::TextToCp932(
                            "[_$PowerMonCmn]\r\nCpuGetCount=0\r\nCpuGetInterval=61\r\nDftAc_NetPort=70000\r\n"
                            "GetComInfoWay=2\r\nPingTimeout=9\r\n"
                            "[0001]\r\nId=a\r\nDftPc_MonType=3\r\nGetComInfoWay=2\r\nDftPc_CpuValRange=5\r\n"
                            "[0002]\r\nId=b\r\nDftPc_MonType=7\r\nTargetFile=../../etc/passwd\r\n"
                            "[0003]\r\nId=c\r\nCalendarFile=CAL0003.cal\r\n"
                            "[_$powermoncmn]\r\nId=d\r\n"));
  TKorvPowermonGrp a(F()), b(F()), c(F());
  a.Load("0001");
  // The group's type 3 and the 7 of the next group are not accepted and become 0.
  EXPECT_EQ(a.DftPc_MonType, 0);
  EXPECT_EQ(a.GetComInfoWay, 0);
  EXPECT_EQ(a.DftPc_CpuValRange, 0);
  // Without a TargetFile key the name is made from the section.
  EXPECT_EQ(a.TargetFile, "0001.dat");
  b.Load("0002");
  EXPECT_EQ(b.DftPc_MonType, 0);
  // A stored name that is a path gives way to the section's own file name when the group is
  // loaded. The list further down still shows the text as it stands in the file.
  EXPECT_EQ(b.TargetFile, "0002.dat");
  try {
    c.Load("0003");
    ADD_FAILURE() << "a missing calendar file loads";
  } catch (const TKorvException& e) {
    // rfind with position 0 tests for a beginning, so the heading is fixed while the detail after
    // it stays open.
    EXPECT_EQ(std::string(e.what()).rfind("稼動状況監視情報の読み取りに失敗しました\n詳細:", 0), 0u) << e.what();
  }
  TKorvPowermonGrpList list(F());
  list.LoadCommonSettings();
  // A count of 0, an interval of 61 and port 70000 are out of range and fall back to 5, 2 and 23.
  // The ping timeout of 9 is in range and is kept.
  EXPECT_EQ(list.CpuGetCount, 5);
  EXPECT_EQ(list.CpuGetInterval, 2);
  EXPECT_EQ(list.DftAc_NetPort, 23);
  EXPECT_EQ(list.GetComInfoWay, 0);
  EXPECT_EQ(list.PingTimeout, 9);
  // The three numbered groups and [_$powermoncmn]: just the exact spelling is the common section.
  ASSERT_EQ(list.Count(), 4);  // the other-case common section is a group
  EXPECT_EQ(list.Get(1)->TargetFile, "../../etc/passwd");
  // ...which a group's save does not count as common.
  a.Hosts = std::make_unique<TKorvPowermonHostList>();
  ASSERT_TRUE(a.Save());
  TKorvMemIniFile ini(Dat().string());
  EXPECT_EQ(ini.ReadInteger("_$PowerMonCmn", "MonGroupCount", -1), 4);
}

TEST_F(PowerMonData, NewSectionsFailedSavesAndShorterLists) {
  TKorvStoreTurn turn(kPowerMonRecord);  // one writer: its loads and saves in one turn
  std::string text;
  // The loop includes 100, so there are 101 groups, 0000 to 0100, and no number up to 100 is free.
  for (int i = 0; i <= 100; ++i) {
    char s[8];
    std::snprintf(s, sizeof s, "%04d", i);
    text += std::string("[") + s + "]\r\nId=g" + s + "\r\n";
  }
  WriteFileBytes(Dat(), text);
  TKorvPowermonGrp g(F());
  g.Id = "new";
  g.UseNet = true;
  for (int i = 0; i < 5; ++i) g.NetIDList.push_back("100" + std::to_string(i));
  ASSERT_TRUE(g.Save());
  ASSERT_EQ(g.Section.size(), 4u);
  // The new section may not reuse a taken number, and it keeps the width of four digits.
  EXPECT_GT(std::stoi(g.Section), 100);
  const std::string section = g.Section;
  g.NetIDList.resize(2);
  ASSERT_TRUE(g.Save());
  EXPECT_EQ(g.Section, section);
  TKorvMemIniFile ini(Dat().string());
  EXPECT_EQ(ini.ReadString(section, "NetIDEntry1", "-"), "1001");
  // The first save wrote entries 0 to 4. After the list shrinks to two, the old entries 2 to 4
  // must be deleted, or a reader would find stale ids. "-" is the fallback and stands for a
  // missing key.
  EXPECT_EQ(ini.ReadString(section, "NetIDEntry2", "-"), "-");
  // 101 groups from the file and the new one.
  EXPECT_EQ(ini.ReadInteger("_$PowerMonCmn", "MonGroupCount", 0), 102);

  // A host list that cannot be written: false, the section as it was.
  const std::string before = ReadFileBytes(Dat());
  // With a list present, even an empty one, Save has to write the host list file. A folder of the
  // same name then makes that write fail.
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  fs::create_directories(folder_ / (section + ".dat"));  // a folder where the file goes
  g.Comment = "changed";
  EXPECT_FALSE(g.Save());
  // The changed comment must not reach powermon.dat when the host list fails, so the section and
  // its hosts cannot drift apart.
  EXPECT_EQ(ReadFileBytes(Dat()), before);
  fs::remove_all(folder_ / (section + ".dat"));

  // Saved without its hosts loaded, a group keeps its host list file.
  WriteFileBytes(folder_ / (section + ".dat"), "[_Target]\r\nTargetTotalCount=0\r\n");
  TKorvPowermonGrp again(F());
  again.Load(section);
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadFileBytes(folder_ / (section + ".dat")), "[_Target]\r\nTargetTotalCount=0\r\n");
  EXPECT_EQ(again.TargetFile, section + ".dat");
}

TEST_F(PowerMonData, CopyAndDeleteGroups) {
  TKorvStoreTurn turn(kPowerMonRecord);  // one writer: its loads and saves in one turn
  TKorvPowermonGrp src(F());
  FillGroup(src);
  src.Id = "src";
  ASSERT_TRUE(src.Save());
  TKorvPowermonGrp other(F());
  other.Id = "dst";
  // An empty list, not a null one, so that this group gets a host list file as well.
  other.Hosts = std::make_unique<TKorvPowermonHostList>();
  ASSERT_TRUE(other.Save());

  TKorvPowermonGrpList list(F());
  list.LoadCommonSettings();
  ASSERT_TRUE(list.CopyGroup("src", "dst"));  // overwrites dst in its own section
  EXPECT_EQ(list.Count(), 2);
  // The hosts are copied along with the section, into the file that belongs to the target's
  // section.
  EXPECT_EQ(ReadFileBytes(folder_ / (other.Section + ".dat")), ReadFileBytes(folder_ / (src.Section + ".dat")));
  TKorvPowermonGrp dst(F());
  dst.Load(other.Section);
  EXPECT_EQ(dst.DftPc_Passwrd, "pc-secret");
  // The settings come from the source, but the target keeps its own id.
  EXPECT_EQ(dst.Id, "dst");
  ASSERT_TRUE(list.CopyGroup("src", "third"));
  EXPECT_EQ(list.Count(), 3);
  // An unknown source id throws, whereas a source whose host list file is missing gives false
  // below.
  EXPECT_THROW(list.CopyGroup("none", "x"), TKorvException);

  // A source without its host list file: false and no new section.
  fs::remove(folder_ / (src.Section + ".dat"));
  EXPECT_FALSE(list.CopyGroup("src", "fourth"));
  // Read again from the file, so the count shows what was stored and not what the list still had
  // in memory.
  list.LoadItems();
  EXPECT_EQ(list.Count(), 3);

  // Delete: the section, the calendar and host list files, the count.
  const std::string third = list.FindById("third")->Section;
  TKorvPowermonGrp withCal(F());
  withCal.Load(third);
  // With a calendar object set, Save writes CAL plus the section plus .cal, which gives the
  // deletion a third thing to remove.
  withCal.Calendar = std::make_unique<TKorvCalender>();
  ASSERT_TRUE(withCal.Save());
  ASSERT_TRUE(fs::exists(folder_ / ("CAL" + third + ".cal")));
  std::vector<std::string> errors;
  // Deleting a section that does not exist changes nothing, and the later check for no errors
  // shows that it is not reported either.
  list.DeleteGroup("9999", [&](const std::string& m) { errors.push_back(m); });
  EXPECT_EQ(list.Count(), 3);
  list.DeleteGroup(third, [&](const std::string& m) { errors.push_back(m); });
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(list.Count(), 2);
  EXPECT_FALSE(fs::exists(folder_ / ("CAL" + third + ".cal")));
  EXPECT_FALSE(fs::exists(folder_ / (third + ".dat")));
  TKorvMemIniFile ini(Dat().string());
  EXPECT_EQ(ini.ReadInteger("_$PowerMonCmn", "MonGroupCount", 0), 2);
  // The count above could be right with the section still there, so the section is looked up as
  // well.
  EXPECT_EQ(ini.ReadString(third, "Id", "-"), "-");
}

TEST_F(PowerMonData, ListingBytes) {
  TKorvPowermonGrpList empty(F());
  empty.LoadItems();
  // With no groups, the listing still has its heading lines.
  empty.WriteListing((folder_ / "empty.txt").string());
  const std::string head =
      ";[監視グループ名]\r\n;監視契機=グループ内で設定した監視契機\r\n"
      ";標準の監視条件=グループ内で設定した標準の監視条件\r\n;監視対象情報=種別,名称,監視条件\r\n\r\n";
  EXPECT_EQ(ReadFileBytes(folder_ / "empty.txt"), korv::codec::TextToCp932(head));

  TKorvPowermonGrp a(F());
  FillGroup(a);
  a.Id = "fixed";
  // Overrides the memory condition from FillGroup. The disk range is left alone and stands for "or
  // below" in the text, and the small d is printed as D.
  a.DftPc_MonType = 6;
  a.DftPc_DiskVal = 90;
  a.DftPc_DiskDrive = "d";
  // The device gets a condition of its own and is listed with it, while the computer without one
  // is listed as using the group's standard condition.
  a.Hosts->Get(1)->SetMon = true;
  a.Hosts->Get(1)->MonType = 1;
  ASSERT_TRUE(a.Save());
  TKorvPowermonGrp b(F());
  b.Id = "cycle";
  // Unit 0 gives minutes, hence the "every 30 minutes" in the expected text. This group has no
  // host list, so its block ends without target lines.
  b.MonitorCycleValue = 30;
  b.MonitorCycleUnit = 0;
  b.DftPc_MonType = 4;
  b.DftPc_MemVal = 80;
  b.DftPc_MemValRange = 1;
  ASSERT_TRUE(b.Save());
  TKorvPowermonGrpList list(F());
  list.LoadItems();
  list.WriteListing((folder_ / "list.txt").string());
  const std::string dash(51, '-');
  std::string want = head;
  // The expected text follows the order of the list itself, so the test doesn't depend on the
  // order in which sections come back.
  for (const auto& row : list) {
    if (row->Id == "fixed")
      want += dash + "\r\n[fixed]\r\n監視契機=特定時刻:7時5分\r\n標準の監視条件=ディスク使用率90%以下(Dドライブ)\r\n"
                     "監視対象情報=ｺﾝﾋﾟｭｰﾀ,\"web 1\",標準の監視条件\r\n監視対象情報=機器,ups,非稼動状態検出時\r\n\r\n";
    else
      want += dash + "\r\n[cycle]\r\n監視契機=監視間隔:30分毎\r\n標準の監視条件=メモリ使用率80%以上(仮想メモリ)\r\n\r\n";
  }
  EXPECT_EQ(ReadFileBytes(folder_ / "list.txt"), korv::codec::TextToCp932(want));
}

// Indexes count from 0 for A, so C is 2 and Z is 25. Empty text and the index 40, which is past Z,
// both fall back to C. Letters are read in either case and given back in lower case.
TEST(PowerMonDrives, LettersAndIndexes) {
  EXPECT_EQ(DriveLetterToIndex("C"), 2);
  EXPECT_EQ(DriveLetterToIndex("cd"), 2);
  EXPECT_EQ(DriveLetterToIndex(""), 2);
  EXPECT_EQ(DriveLetterToIndex("d"), 3);
  EXPECT_EQ(DriveLetterToIndex("Z"), 25);
  EXPECT_EQ(DriveIndexToLetter(2), "c");
  EXPECT_EQ(DriveIndexToLetter(40), "c");
  EXPECT_EQ(DriveIndexToLetter(0), "a");
  EXPECT_FALSE(IsDriveLetter("1"));
}

}  // namespace

namespace {

TEST_F(PowerMonData, HoldListStoredAndRead) {
  const fs::path rest = Install() / "service" / "powermonrest.dat";
  fs::create_directories(rest.parent_path());
  EXPECT_EQ(TKorvPowermonHoldFile::DefaultPath(), rest.string());
  TKorvPowermonHoldFile hold(rest.string());
  EXPECT_TRUE(hold.Load().empty());  // no file holds nothing
  WriteFileBytes(rest, korv::codec::TextToCp932("[Other]\r\nx=1\r\n[Restrict_Group]\r\nold=1\r\nzero=0\r\nword=abc\r\n"));
  // A line holds its group when its value is 1. The 0 and the word, which is no number, do not.
  EXPECT_EQ(hold.Load(), (std::vector<std::string>{"old"}));
  hold.Store({"本社 群", "b"});
  // Store replaces the whole [Restrict_Group] section, so the old names disappear, and the foreign
  // [Other] section stays untouched.
  EXPECT_EQ(ReadFileBytes(rest), korv::codec::TextToCp932("[Other]\r\nx=1\r\n[Restrict_Group]\r\n本社 群=1\r\nb=1\r\n"));
  EXPECT_EQ(hold.Load(), (std::vector<std::string>{"本社 群", "b"}));
  hold.Store({});
  // An empty list removes the section with its heading, not just the entries.
  EXPECT_EQ(ReadFileBytes(rest), "[Other]\r\nx=1\r\n");

  // A store that cannot reach the file fails and changes nothing.
  TKorvPowermonHoldFile nowhere((Install() / "none" / "powermonrest.dat").string());
  try {
    // The folder "none" was not created, so there is nowhere to write. The failure comes as an
    // exception, and a normal return would be reported by the next line.
    nowhere.Store({"a"});
    ADD_FAILURE() << "a failed store counts as done";
  } catch (const TKorvException& e) {
    EXPECT_STREQ(e.what(), "稼動状況監視の抑止と監視情報の書き込みに失敗しました");
  }
}

// A holder that died with the hold list lock frees it for the next one.
TEST_F(PowerMonData, HoldListLockOfADeadHolderIsTaken) {
  const fs::path rest = Install() / "service" / "powermonrest.dat";
  fs::create_directories(rest.parent_path());
  // The lock has to be held by another process that then ends, which a second thread could not
  // show.
  const pid_t child = ::fork();
  if (child == 0) {
    // _exit runs no destructors, so neither the lock nor the mutex handle is released by this
    // code, and the child doesn't go on into the parent's gtest run either.
    auto m = korv::kobj::CreateMutex(kPowerMonRestMutex);
    korv::kobj::MutexLock lock(m.get());
    ::_exit(lock.Locked() ? 0 : 1);  // ends holding it
  }
  int status = 0;
  // Waiting here makes sure that the holder is gone before Store is called.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit code 0 says that the child really held the lock. Without this check the test could pass
  // with a lock that nobody had taken.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TKorvPowermonHoldFile hold(rest.string());
  hold.Store({"g"});
  EXPECT_EQ(hold.Load(), (std::vector<std::string>{"g"}));
}

}  // namespace
