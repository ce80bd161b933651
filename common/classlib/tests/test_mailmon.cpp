// Mail-monitor accounts, filters and conditions, and the account list.
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include "korvstore.h"
#include "MailMonDat.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "strcipher.h"
#include "test_kvnotify_support.h"

using namespace classlib_test;
using namespace kvnotify_test;
namespace fs = std::filesystem;

namespace {

const std::string kSecret = "Qx8~kT.secret_VALUE-2024";
// Plain form of the password stored enciphered in MAL0042.dat, expected both when the loaded
// account is deciphered and when an account is looked up by its login.
const std::string kPop3Password = "pop3-パスワード";

// A missing schedule gives "none", so it differs from a schedule that exists but has nothing
// switched on.
std::string Dump(const TKorvMonSchedule* s) {
  if (!s) return "none";
  return std::string(s->Data.begin(), s->Data.end());
}

// Weekday flags come first, then one part for each dated entry, such as |2024-1-1:1 for a holiday.
std::string Dump(const TKorvCalender* c) {
  if (!c) return "none";
  std::string s;
  for (bool b : c->WeekDayOff) s += B(b);
  for (const auto& h : *c) s += "|" + I(h->Year) + "-" + I(h->Month) + "-" + I(h->Day) + ":" + B(h->IsHoliday);
  return s;
}

std::string Dump(const TKorvMailConfirmSetting& c) {
  return B(c.UseMailConfirm) + B(c.ConfirmReply) + I(c.ReplyRequestMsgType) + "|" + c.ReplyAddr + "|" +
         c.ReplyRequestMsg + "|" + B(c.RequestMDN) + B(c.ConfirmWeb) + I(c.WebRequestMsgType) + "|" + c.WebRequestMsg;
}

// For the stored condition 2,3,1,1,"x, y" with start values in the later fields this gives 2|x,
// y|3111110| with target and text first, then condition 3, both no-check flags 1, priority 1,
// OpenReq 1, DeliveryError 1, StrForNumeric 0, and an empty field name.
std::string Dump(const TKorvMlMonCondition& c) {
  return I(c.Target) + "|" + c.FilterString + "|" + I(c.Condition) + B(c.CharCaseNoCheck) + B(c.CharWidthNoCheck) + I(c.Priority) +
         B(c.OpenReq) + I(c.DeliveryError) + B(c.StrForNumeric) + "|" + c.FieldName;
}

// withNames: include the schedule file names (they change on copies).
std::string Dump(const TKorvMlMonFilter& f, bool withNames = true) {
  // The qualified name is needed: the Dump overloads of this unnamed namespace hide the one in
  // kvnotify_test. The cast passes the notification part of the filter; an unqualified call with f
  // itself would come back here without end.
  std::string s = kvnotify_test::Dump(static_cast<const TKorvNotifyCmn&>(f));
  s += B(f.UseFilter) + "|" + f.FilterComment + "|" + B(f.NoLimitation) + I(f.FilterAndOr) + I(f.SaveReceivedMail) +
       I(f.DeleteServerMail) + "\n";
  // A null pointer and an empty condition list are different states and give different text.
  if (f.Conditions)
    for (const auto& c : *f.Conditions) s += "cond " + Dump(*c) + "\n";
  else
    s += "no conditions\n";
  s += B(f.MailReturn) + B(f.MailRetWeek) + "|" + f.MailRetFile + "|" + B(f.MailRetHoliday) + "|" + f.RetFileHoliday +
       "|" + B(f.MailRetSchedule) + "|" + (withNames ? f.MailRetSchFile : "") + "|" + f.ReplyToAddress + "|" +
       B(f.MailRetAddTitlePrefix) + "|" + f.MailRetTitlePrefix + "|" + f.MailRetFromAddr + "\n";
  s += B(f.MailForward) + B(f.MailFwWeek) + B(f.MailFwHoliday) + "|" + f.MailFwAddr + "|" + I(f.FwAddrTypeWeek) + "|" +
       Dump(f.ConfirmWeek) + "|" + f.FwAddrHoliday + "|" + I(f.FwAddrTypeHoliday) + "|" + Dump(f.ConfirmHoliday) +
       "|" + B(f.MailFwSchedule) + "|" + (withNames ? f.MailFwSchFile : "") + "|" + B(f.ToInformation) +
       B(f.MailFwAddTitlePrefix) + "|" + f.MailFwTitlePrefix + "|" + f.MailFwFromAddr + "|" + f.MailFwReplyToAddr +
       "|" + I(f.MailFwPriorityType) + I(f.MailFwPriorityLevel) + B(f.UseSound) + "|" + f.Sound + "|" +
       B(f.ReadMail) + "\n";
  s += "ret " + Dump(f.RetSchedule.get()) + "\nfw " + Dump(f.FwSchedule.get()) + "\n";
  return s;
}

// Without names the key and the file names derived from it are left out, so a copied account can
// equal its source. The contents of calendar and schedules are compared either way.
std::string Dump(const TKorvMailMonItem& a, bool withNames = true) {
  std::string s = (withNames ? a.FileKey : "") + "|" + a.Account + "|" + a.Comment + "|" + B(a.MMonCal) + "|" +
                  (withNames ? a.MMonCalFile : "") + "|" + B(a.MMonSch) + "|" + (withNames ? a.MMonSchFile : "") +
                  "|" + I(a.MailReceiveInterval) + I(a.MailReceiveIntervalType) + "|" + a.POP3AccountName + "|" +
                  a.Password + "|" + a.POP3address + "|" + I(a.Protocol) + B(a.VerifySeverCert) + "|" +
                  a.POP3PortNumber + "|" + a.MailAddress + "|" + B(a.DeleteServerMail) + B(a.SaveReceivedMail) +
                  B(a.Login_APOP) + I(a.DeleteServerMailDay) + I(a.AuthMech) + "|" + a.ExChangeTenantID + "|" +
                  a.ExChangeClientID + "|" + a.ExChangeClientSecret + "|" + I(a.MonitorType) + "\n";
  s += "cal " + Dump(a.Calender.get()) + "\nsch " + Dump(a.Schedule.get()) + "\n";
  s += "default\n" + Dump(*a.DefaultFilter, withNames);
  for (const auto& f : a) s += "filter\n" + Dump(*f, withNames);
  return s;
}

// Base of the mail-monitor tests. SetUp installs the cipher key that belongs to the data files and
// collects reported errors in errors_, so that a test can check the exact reports of a deletion,
// or that there were none.
class MailMonTest : public ClassLibTest {
 protected:
  void SetUp() override {
    ClassLibTest::SetUp();
    // A known cipher key, so the enciphered texts of the data files decipher.
    ASSERT_TRUE(korv::test::OwnCipherKey(SysRoot(), Data("mailmon", "strcipher.key")));
    errors_.clear();
    // ErrorMessage is static and outlives the test object, while the new handler captures this.
    // The old handler is therefore kept and put back in TearDown; otherwise a later report would
    // run into a destroyed fixture.
    saved_ = TKorvMailMonItem::ErrorMessage;
    TKorvMailMonItem::ErrorMessage = [this](const std::string& t) { errors_.push_back(t); };
  }
  void TearDown() override {
    TKorvMailMonItem::ErrorMessage = saved_;
    ClassLibTest::TearDown();
  }
  static std::string Dir() { return TKorvRegDat::GetMailChkDir(); }
  static std::string At(const std::string& name) { return Dir() + "/" + name; }
  // Lays down an account of five files: the account itself, its calendar and schedule, and the
  // reply schedule (_R) and forward schedule (_F) of its filter. The account refers to the others
  // by these names, so they cannot be renamed alone.
  void PutAccount() {
    for (const char* f : {"MAL0042.dat", "MAL0042.cal", "MAL0042.sch", "MAL0042_R0001.sch", "MAL0042_F0002.sch"})
      korv::test::WriteFileBytes(At(f), Data("mailmon", f));
  }
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> errors_;
  std::function<void(const std::string&)> saved_;
};

}  // namespace

TEST_F(MailMonTest, LoadsTheHandWrittenAccount) {
  PutAccount();
  TKorvMailMonItem a;
  // A new item counts as changed until a load or a save clears the flag.
  EXPECT_TRUE(a.Changed);
  a.LoadFromFile(At("MAL0042.dat"));
  EXPECT_FALSE(a.Changed);
  EXPECT_EQ(a.Account, "監視アカウント１");
  EXPECT_EQ(a.FileKey, "0042");
  EXPECT_EQ(a.Comment, "障害通知用 POP3 アカウント");
  EXPECT_EQ(a.MailReceiveInterval, 5);
  EXPECT_EQ(a.MailReceiveIntervalType, 1);
  // The two secrets are held differently in memory: Password stays enciphered and goes through
  // TKorvCrypt for use, while ExChangeClientSecret is plain and is enciphered when the account is
  // saved.
  EXPECT_EQ(TKorvCrypt().Decode(a.Password), kPop3Password) << "the password stays enciphered in memory";
  EXPECT_EQ(a.POP3PortNumber, "995");
  EXPECT_EQ(a.MailAddress, "@example.jp") << "the address as entered, not its pattern";
  EXPECT_EQ(a.MonitorType, 1);
  EXPECT_EQ(a.DeleteServerMailDay, 7);
  EXPECT_EQ(a.Protocol, 1);
  EXPECT_FALSE(a.VerifySeverCert);
  EXPECT_EQ(a.AuthMech, 1);
  EXPECT_EQ(a.ExChangeClientSecret, kSecret) << "the client secret is deciphered on reading";
  ASSERT_TRUE(a.Calender);
  EXPECT_TRUE(a.Calender->IsDayOff(2024, 1, 1));
  EXPECT_FALSE(a.Calender->IsDayOff(2024, 5, 4)) << "a working Saturday";
  ASSERT_TRUE(a.Schedule);
  EXPECT_TRUE(a.Schedule->Get(5, korv::DayType::WorkingDay));
  EXPECT_FALSE(a.Schedule->Get(6, korv::DayType::WorkingDay));
  EXPECT_TRUE(a.Schedule->Get(23, korv::DayType::DayOff));

  const TKorvMlMonFilter& d = *a.DefaultFilter;
  EXPECT_TRUE(d.MailForward);
  EXPECT_EQ(d.MailFwAddr, "ops@example.jp");
  // A filter without conditions gets an empty list, not a null pointer, while a schedule the
  // filter does not have stays null.
  ASSERT_TRUE(d.Conditions);
  EXPECT_EQ(d.Conditions->Count(), 0);
  EXPECT_FALSE(d.RetSchedule);

  ASSERT_EQ(a.Count(), 2);
  const TKorvMlMonFilter& f = *a.Get(0);
  EXPECT_EQ(f.FilterComment, "\"至急\"") << "one pair of quotes is dropped on reading";
  EXPECT_TRUE(f.NoLimitation);
  EXPECT_EQ(f.FilterAndOr, 1);
  EXPECT_EQ(f.SaveReceivedMail, 0);
  EXPECT_EQ(f.MailRetTitlePrefix, "【自動応答】");
  EXPECT_EQ(f.FwAddrTypeWeek, 2);
  EXPECT_EQ(f.ConfirmWeek.ReplyAddr, "confirm@example.jp");
  EXPECT_EQ(f.ConfirmWeek.ReplyRequestMsgType, 1);
  EXPECT_TRUE(f.ConfirmWeek.RequestMDN);
  EXPECT_EQ(f.ConfirmHoliday.WebRequestMsg, "C:\\Korvane\\msg\\web_req.txt");
  EXPECT_FALSE(f.ConfirmHoliday.RequestMDN);
  EXPECT_EQ(f.FwAddrHoliday, "001/0003");
  EXPECT_FALSE(f.ToInformation);
  EXPECT_EQ(f.MailFwPriorityType, 2);
  EXPECT_EQ(f.MailFwPriorityLevel, 3);
  ASSERT_TRUE(f.RetSchedule);
  EXPECT_TRUE(f.RetSchedule->Get(12, korv::DayType::WorkingDay));
  EXPECT_FALSE(f.RetSchedule->Get(12, korv::DayType::DayOff));
  ASSERT_TRUE(f.FwSchedule);
  EXPECT_TRUE(f.FwSchedule->Get(7, korv::DayType::DayOff));
  // A filter is a notification block as well, and its section carries the keys of both.
  EXPECT_EQ(f.NetIDList.size(), 3u) << "the notification block of the filter";
  EXPECT_EQ(f.CmdList.Count(), 2);
  ASSERT_TRUE(f.Conditions);
  ASSERT_EQ(f.Conditions->Count(), 3);
  const TKorvMlMonCondition& c1 = *f.Conditions->Get(1);
  EXPECT_EQ(c1.Target, 1);
  EXPECT_EQ(c1.Condition, 4);
  EXPECT_FALSE(c1.CharCaseNoCheck);
  EXPECT_TRUE(c1.CharWidthNoCheck);
  // The text holds a comma and quotes although it is one field of a comma-separated entry, so the
  // reader has to undo the quoting before it takes the text.
  EXPECT_EQ(c1.FilterString, "a, \"b\" c");
  EXPECT_EQ(c1.Priority, 3);
  EXPECT_FALSE(c1.OpenReq);
  EXPECT_EQ(c1.DeliveryError, 0);
  const TKorvMlMonCondition& c2 = *f.Conditions->Get(2);
  EXPECT_TRUE(c2.StrForNumeric);
  EXPECT_EQ(c2.FilterString, "100;200.5");
  EXPECT_EQ(c2.FieldName, "温度");

  const TKorvMlMonFilter& g = *a.Get(1);
  EXPECT_FALSE(g.UseFilter);
  EXPECT_EQ(g.FilterComment, "ソフト保守");
  EXPECT_EQ(g.MailFwPriorityType, 0);
  EXPECT_EQ(g.Conditions->Get(0)->Target, 7);
  EXPECT_EQ(g.Conditions->Get(0)->Priority, 2);
}

TEST_F(MailMonTest, SavingOverTheFileGivesTheFixtureByteForByte) {
  TKorvStoreTurn turn(kMailMonRecord);  // one writer: its loads and saves in one turn
  PutAccount();
  TKorvMailMonItem a;
  a.LoadFromFile(At("MAL0042.dat"));
  // Set by hand because loading cleared it; the check below shows that a save clears it again.
  // Saving itself does not wait for the flag: the old-secret test saves a freshly loaded account
  // and the file changes.
  a.Changed = true;
  a.SaveToFile(At("MAL0042.dat"));
  EXPECT_FALSE(a.Changed);
  // The match includes the client secret, which is plain in memory after the load and enciphered
  // again in the file.
  EXPECT_EQ(Bytes(At("MAL0042.dat")), Data("mailmon", "MAL0042.dat"));

  TKorvMailMonItem back;
  back.LoadFromFile(At("MAL0042.dat"));
  EXPECT_EQ(Dump(back), Dump(a));
  // The same five names as before: a save reuses the schedule files already named and draws no new
  // ones.
  EXPECT_EQ(Files(), (std::vector<std::string>{"MAL0042.cal", "MAL0042.dat", "MAL0042.sch", "MAL0042_F0002.sch",
                                               "MAL0042_R0001.sch"}));
}

TEST_F(MailMonTest, SecretsNeverReachTheDiskInTheClear) {
  TKorvStoreTurn turn(kMailMonRecord);  // one writer: its loads and saves in one turn
  TKorvMailMonItem a;
  a.Account = "secret test";
  a.MonitorType = 1;
  a.Password = TKorvCrypt().Encode("pop-Plain-Word");
  a.AuthMech = 1;
  a.ExChangeClientSecret = "client-Plain-Secret~.";
  // An empty path makes the save draw a free four-digit key, put it in FileKey and write the
  // account under MAL, that key and .dat in the mail-check folder. FileKey is therefore read only
  // after the call.
  a.SaveToFile("");
  std::string bytes = Bytes(At("MAL" + a.FileKey + ".dat"));
  // Both secrets contain the word Plain and no other field set here does, so one search covers
  // both.
  EXPECT_EQ(bytes.find("Plain"), std::string::npos) << bytes;

  TKorvMailMonItem back;
  back.LoadFromFile(At("MAL" + a.FileKey + ".dat"));
  EXPECT_EQ(back.ExChangeClientSecret, "client-Plain-Secret~.");
  EXPECT_EQ(TKorvCrypt().Decode(back.Password), "pop-Plain-Word");

  // A secret an older writer stored in the clear is read as it stands and
  // enciphered at the next save.
  WriteText(At("MAL0100.dat"), "[Own]\nFileKey=0100\nExChangeClientSecret=old~plain.secret\n");
  TKorvMailMonItem old;
  old.LoadFromFile(At("MAL0100.dat"));
  EXPECT_EQ(old.ExChangeClientSecret, "old~plain.secret");
  old.SaveToFile(At("MAL0100.dat"));
  EXPECT_EQ(Bytes(At("MAL0100.dat")).find("old~plain"), std::string::npos);
  TKorvMemIniFile ini(At("MAL0100.dat"));
  std::string stored = ini.ReadString("Own", "ExChangeClientSecret", "");
  std::string plain;
  // Deciphering the stored text proves that it is a real encipherment of the old secret, not just
  // a missing or damaged value, which the search above would also accept.
  ASSERT_EQ(korv::strcipher::Decode(stored, plain), STRCIPHER_OK);
  EXPECT_EQ(plain, "old~plain.secret");
}

TEST_F(MailMonTest, ReadRulesOfOlderAndUnusualFiles) {
  TKorvStoreTurn turn(kMailMonRecord);  // one writer: its loads and saves in one turn
  // A section counts as a filter when its name begins with Filter in exactly this letter case;
  // what follows need not be a number. Filter_A and FilterZ are read, filter9 is not.
  WriteText(At("MAL0001.dat"),
            "[Own]\nAccount=old\nMailAddress=*@old.example.jp\nMailReceiveInterval=abc\n"
            "[Filter_A]\nConditionCount=1\nFlCondition0=2,3,1,1,\"x, y\"\n"
            "[filter9]\nFilterComment=not a filter\n"
            "[FilterZ]\nFilterComment=third\n");
  TKorvMailMonItem a;
  a.LoadFromFile(At("MAL0001.dat"));
  EXPECT_EQ(a.MailAddress, "*@old.example.jp") << "no entered form: the stored pattern";
  EXPECT_EQ(a.MailReceiveInterval, 3);
  EXPECT_EQ(a.POP3PortNumber, "110");
  EXPECT_TRUE(a.VerifySeverCert);
  EXPECT_FALSE(a.Calender);
  ASSERT_EQ(a.Count(), 2) << "Filter_A and FilterZ, not filter9";
  EXPECT_EQ(a.Get(1)->FilterComment, "third");
  const TKorvMlMonCondition& c = *a.Get(0)->Conditions->Get(0);
  EXPECT_EQ(Dump(c), "2|x, y|3111110|") << "a five-field condition keeps the later start values";
  ASSERT_TRUE(a.Get(1)->Conditions);
  EXPECT_EQ(a.Get(1)->Conditions->Count(), 0);

  // Reading again replaces the filters.
  TKorvMemIniFile ini(At("MAL0001.dat"));
  a.Read(ini);
  EXPECT_EQ(a.Count(), 2);

  // Written back: sections renamed by position, count 0 for no conditions,
  // the old sections gone.
  a.SaveToFile(At("MAL0001.dat"));
  TKorvMemIniFile back(At("MAL0001.dat"));
  std::vector<std::string> sections;
  back.ReadSections(sections);
  // _Filter_Default is written although the old file had none. Its leading underscore keeps it out
  // of the numbered filters on the next read.
  EXPECT_EQ(sections, (std::vector<std::string>{"Own", "_Filter_Default", "Filter0", "Filter1"}));
  EXPECT_EQ(back.ReadString("Filter1", "ConditionCount", ""), "0");
  // The five stored fields come back as ten: the start values 1, 1, 1, 0 and an empty field name
  // are now written out.
  EXPECT_EQ(back.ReadString("Filter0", "FlCondition0", ""), "2,3,1,1,\"x, y\",1,1,1,0,");
  EXPECT_EQ(back.ReadString("Own", "MailAddress_GUI", ""), "*@old.example.jp");
}

TEST_F(MailMonTest, FilterScheduleNamesAndTheAlwaysOnReplyConfirmation) {
  TKorvMlMonFilter f;
  f.RetSchedule = std::make_unique<TKorvMonSchedule>();
  f.RetSchedule->Set(3, korv::DayType::DayOff, true);
  f.FwSchedule = std::make_unique<TKorvMonSchedule>();
  f.ConfirmWeek.ConfirmReply = false;
  f.ConfirmHoliday.ConfirmReply = false;
  const std::string path = At("MAL0777.dat");
  {
    TKorvMemIniFile ini(path);
    // The third argument is the account key that the schedule file names are built from: MAL0777,
    // then _R for the reply or _F for the forward schedule, then four digits. The write stores the
    // names in the filter.
    f.WriteToIni(ini, "Filter0", "0777");
  }
  EXPECT_TRUE(std::regex_match(f.MailRetSchFile, std::regex("MAL0777_R[0-9]{4}\\.sch"))) << f.MailRetSchFile;
  EXPECT_TRUE(std::regex_match(f.MailFwSchFile, std::regex("MAL0777_F[0-9]{4}\\.sch"))) << f.MailFwSchFile;
  EXPECT_TRUE(Exists(At(f.MailRetSchFile)));
  const std::string first = f.MailRetSchFile;
  {
    TKorvMemIniFile ini(path);
    f.WriteToIni(ini, "Filter0", "0777");
  }
  EXPECT_EQ(f.MailRetSchFile, first) << "a second write keeps the name";

  TKorvMlMonFilter back;
  TKorvMemIniFile ini(path);
  back.ReadFromIni(ini, "Filter0");
  EXPECT_TRUE(back.ConfirmWeek.ConfirmReply) << "reply confirmation is always stored switched on";
  EXPECT_TRUE(back.ConfirmHoliday.ConfirmReply);
  EXPECT_EQ(Dump(back.RetSchedule.get()), Dump(f.RetSchedule.get()));
  EXPECT_EQ(back.MailRetSchFile, first);

  // A copy has no file names but equal schedules; its write draws new files.
  TKorvMlMonFilter copy;
  // Without the names the copy has no files of its own yet. Had it kept them, DeleteFiles on the
  // copy would remove the schedules of the filter it came from.
  copy.Assign(back);
  EXPECT_EQ(copy.MailRetSchFile, "");
  EXPECT_EQ(copy.MailFwSchFile, "");
  EXPECT_EQ(Dump(copy, false), Dump(back, false));
  {
    TKorvMemIniFile out(At("MAL0778.dat"));
    copy.WriteToIni(out, "Filter0", "0778");
  }
  EXPECT_TRUE(std::regex_match(copy.MailRetSchFile, std::regex("MAL0778_R[0-9]{4}\\.sch")));
  EXPECT_TRUE(Exists(At(copy.MailFwSchFile)));

  // Deleting the filter's files removes both schedules.
  copy.DeleteFiles();
  EXPECT_FALSE(Exists(At(copy.MailRetSchFile)));
  EXPECT_FALSE(Exists(At(copy.MailFwSchFile)));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(MailMonTest, FailureMessages) {
  TKorvStoreTurn turn(kMailMonRecord);  // one writer: its loads and saves in one turn
  PutAccount();
  const std::string read(kMailMonReadErrorPrefix);
  struct Case {
    const char* name;
    std::string file;      // account file text
    std::string expected;  // whole message, or the prefix when it ends in "詳細: "
  };
  // A condition needs at least five fields: with four, index 4 is missing, and without the key
  // even index 0 is. The last three cases, about files the account names, carry their own text
  // without the read prefix.
  const Case cases[] = {
      {"condition of four fields", "[Own]\n[Filter0]\nConditionCount=1\nFlCondition0=1,2,0,0\n",
       read + "List index out of bounds (4)"},
      {"missing condition key", "[Own]\n[Filter0]\nConditionCount=1\n", read + "List index out of bounds (0)"},
      {"condition target no number", "[Own]\n[Filter0]\nConditionCount=1\nFlCondition0=x,2,0,0,s\n",
       read + "'x' is not a valid integer value"},
      {"frame flag no number", "[Own]\n[_Filter_Default]\nNetDtopFrame_2=yes,a.bmp\n",
       read + "'yes' is not a valid integer value"},
      {"missing filter schedule", "[Own]\n[Filter0]\nMailFwSchFile=MAL9_F0001.sch\n",
       "スケジュールファイル：" + At("MAL9_F0001.sch") + " が見つかりません"},
      {"missing calendar", "[Own]\nMMonCalFile=nothere.cal\n",
       "カレンダーファイル：" + At("nothere.cal") + " が見つかりません"},
      {"calendar outside the folder", "[Own]\nMMonCalFile=../MAL0042.cal\n",
       "メール受信監視のファイル名に使用できない名前です: ../MAL0042.cal"},
  };
  for (const auto& c : cases) {
    WriteText(At("MALcase.dat"), c.file);
    TKorvMailMonItem a;
    EXPECT_EQ(ErrorOf([&] { a.LoadFromFile(At("MALcase.dat")); }), c.expected) << c.name;
  }

  // A file that cannot be opened: the open error reaches the caller as it is.
  fs::create_directory(At("MALdir.dat"));
  TKorvMailMonItem d;
  std::string msg;
  try {
    d.LoadFromFile(At("MALdir.dat"));
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& e) {
    msg = e.what();
  }
  EXPECT_EQ(msg.rfind("Cannot open file \"" + At("MALdir.dat") + "\"", 0), 0u) << msg;

  // Write failures: a value no INI line can hold, and a calendar that cannot
  // be saved (its flag and name are then cleared).
  TKorvStoreTurn turn379(kMailMonRecord);  // loaded and saved as one writer
  TKorvMailMonItem a;
  a.LoadFromFile(At("MAL0042.dat"));
  a.Comment = "two\nlines";
  msg = ErrorOf([&] { a.SaveToFile(At("MAL0042.dat")); });
  EXPECT_EQ(msg.rfind(std::string(kMailMonWriteErrorPrefix), 0), 0u) << msg;

  // The comment is made storable again, or its error could hide the calendar's. A directory in the
  // calendar's place then keeps the file from being written.
  a.Comment = "ok";
  fs::remove(At("MAL0042.cal"));
  fs::create_directory(At("MAL0042.cal"));
  msg = ErrorOf([&] { a.SaveToFile(At("MAL0042.dat")); });
  EXPECT_EQ(msg.rfind(std::string(kCalenderWriteErrorPrefix), 0), 0u) << "the calendar's own message: " << msg;
  EXPECT_FALSE(a.MMonCal);
  EXPECT_EQ(a.MMonCalFile, "");
}

TEST_F(MailMonTest, ListViewsAndLookups) {
  TKorvMailMonList missing(InstallPath("no/such/folder"));
  missing.Load();
  EXPECT_EQ(missing.Count(), 0);

  PutAccount();
  const std::string other = TKorvCrypt().Encode("pop3-second");
  WriteText(At("MAL0007.dat"), "[Own]\nAccount=Second\nFileKey=0007\nMonitorType=1\nMailAddress_GUI=b@example.jp\n"
                               "MailAddress=b@example.jp\nPOP3address=pop2.example.jp\nPOP3AccountName=User2\n"
                               "Password=" + other + "\n");
  WriteText(At("MAL0008.dat"), "[Own]\nAccount=Realtime\nFileKey=0008\nMonitorType=0\nMailAddress_GUI=c@example.jp\n"
                               "POP3address=ignored\nPOP3AccountName=User2\nPassword=" + other + "\n");
  // None of the next three names counts as an account file: a leading dot, a lower-case mal and
  // another extension each rule a file out.
  WriteText(At(".MAL0009.dat"), "[Own]\nAccount=hidden\n");
  WriteText(At("mal0010.dat"), "[Own]\nAccount=lower case\n");
  WriteText(At("MAL0011.txt"), "[Own]\nAccount=other extension\n");
  fs::create_directory(At("MAL0012.dat"));
  fs::create_symlink(At("MAL0007.dat"), At("MAL0013.dat"));

  TKorvMailMonList list(Dir());
  list.Load();
  std::set<std::string> names;
  for (const auto& v : list) names.insert(v->Account);
  EXPECT_EQ(names, (std::set<std::string>{"監視アカウント１", "Second", "Realtime"}));

  // Names are compared without regard to letter case. The pointer refers to a view held by the
  // list, so the lookups below can be compared by address.
  TKorvMailMonView* v = list.FindByName("second");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->FilePath, At("MAL0007.dat"));
  EXPECT_EQ(v->POP3address, "pop2.example.jp");
  EXPECT_EQ(list.FindByName("Realtime")->POP3address, "") << "read for POP3 accounts only";
  EXPECT_EQ(list.FindByName("監視アカウント１")->MailAddress, "@example.jp");

  EXPECT_EQ(list.FindByAddress("B@EXAMPLE.JP"), v);
  EXPECT_EQ(list.FindByAddress("c@example.jp"), nullptr) << "monitor type 0 is ignored";
  // MAL0008 has the same user name and password but monitor type 0, and the view of MAL0007 is the
  // expected hit.
  EXPECT_EQ(list.FindByLogin("user2", "POP3-SECOND"), v) << "deciphered, letter case ignored";
  EXPECT_EQ(list.FindByLogin("user2", "wrong"), nullptr);
  EXPECT_EQ(list.FindByLogin("monitor01", kPop3Password), list.FindByName("監視アカウント１"));
  EXPECT_EQ(list.FindByName("nobody"), nullptr);

  // A view writes the short form back.
  TKorvMailMonView w;
  w.Account = "view";
  w.MonitorType = 1;
  w.MailAddress = "abc@";
  w.POP3address = "pop.example.jp";
  {
    TKorvMemIniFile ini(At("MAL0014.dat"));
    w.Write(ini);
  }
  TKorvMemIniFile ini(At("MAL0014.dat"));
  // A view writes the address as a pattern, with the open side filled by a star.
  EXPECT_EQ(ini.ReadString("Own", "MailAddress", ""), "abc@*");
  EXPECT_EQ(ini.ReadString("Own", "POP3address", ""), "pop.example.jp");
}

TEST_F(MailMonTest, AddressPatterns) {
  // A star fills the empty side of the @, and a lone star stands for both sides. Text without an
  // @, an empty text and an address with both sides filled stay as they are. For @@ the leading @
  // decides: a star goes in front and the end is left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"@example.jp", "*@example.jp"}, {"user@", "user@*"}, {"*", "*@*"},      {"@", "*@*"},
      {"a@b", "a@b"},                  {"", ""},            {"@@", "*@@"},      {"*@x", "*@x"},
      {"ab", "ab"},                    {"@監視", "*@監視"}, {"監視@", "監視@*"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MailAddressToPattern(in), out) << in;
}

TEST_F(MailMonTest, CopyAccountDrawsANewKeyAndNewFiles) {
  PutAccount();
  TKorvMailMonList list(Dir());
  TKorvMailMonItem login;
  login.MailAddress = "new@example.jp";
  login.POP3AccountName = "newuser";
  login.Password = TKorvCrypt().Encode("newpass");
  // The source is a bare file name inside the list's folder, the second argument is the new
  // account name, and the login item supplies address, user name and password.
  list.CopyAccount("MAL0042.dat", "コピー", &login);

  list.Load();
  ASSERT_EQ(list.Count(), 2);
  TKorvMailMonView* v = list.FindByName("コピー");
  ASSERT_TRUE(v);
  ASSERT_NE(v->FileKey, "0042");
  EXPECT_TRUE(std::regex_match(v->FileKey, std::regex("[0-9]{4}")));
  TKorvMailMonItem copy;
  copy.LoadFromFile(v->FilePath);
  EXPECT_EQ(copy.MMonCalFile, "MAL" + v->FileKey + ".cal");
  EXPECT_EQ(copy.MMonSchFile, "MAL" + v->FileKey + ".sch");
  EXPECT_TRUE(std::regex_match(copy.Get(0)->MailRetSchFile, std::regex("MAL" + v->FileKey + "_R[0-9]{4}\\.sch")));
  EXPECT_EQ(copy.MailAddress, "new@example.jp");
  EXPECT_EQ(copy.POP3AccountName, "newuser") << "monitor type 1 takes the new login";
  EXPECT_EQ(TKorvCrypt().Decode(copy.Password), "newpass");

  // Apart from names and login, the copy equals its source.
  TKorvMailMonItem source;
  source.LoadFromFile(At("MAL0042.dat"));
  // The fields that have to differ are set equal by hand, and the dump leaves out key and file
  // names; whatever else differs was lost in the copying.
  source.Account = "コピー";
  source.MailAddress = copy.MailAddress;
  source.POP3AccountName = copy.POP3AccountName;
  source.Password = copy.Password;
  EXPECT_EQ(Dump(copy, false), Dump(source, false));
  EXPECT_EQ(Bytes(At(copy.MMonCalFile)), Bytes(At("MAL0042.cal")));

  // A real-time account keeps its own POP3 login.
  WriteText(At("MAL0050.dat"), "[Own]\nAccount=rt\nFileKey=0050\nMonitorType=0\nPOP3AccountName=keep\n");
  list.CopyAccount("MAL0050.dat", "rt copy", &login);
  list.Load();
  TKorvMailMonItem rt;
  rt.LoadFromFile(list.FindByName("rt copy")->FilePath);
  EXPECT_EQ(rt.POP3AccountName, "keep");
  // The address is taken from the login for monitor type 0 as well; the user name is not.
  EXPECT_EQ(rt.MailAddress, "new@example.jp");

  EXPECT_NE(ErrorOf([&] { list.CopyAccount("../MAL0042.dat", "x", nullptr); }), "");
}

TEST_F(MailMonTest, DeleteAccountRemovesItsFilesAndReportsFailures) {
  PutAccount();
  TKorvMailMonList list(Dir());
  list.Load();
  list.DeleteAccount("nobody");
  EXPECT_EQ(Files().size(), 5u);
  list.DeleteAccount("監視アカウント１");
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(list.Count(), 1) << "the view stays until the list is loaded again";

  // An account whose files are gone or point outside the folder is still
  // deleted; each file that cannot be deleted, a missing one included, is
  // reported.
  const std::string outside = InstallPath("lib/keep.txt");
  WriteText(outside, "x");
  // FlCondition0=bad is no valid condition, so a full load of this account would fail, as in
  // FailureMessages. The deletion still has to find the three file names in it.
  WriteText(At("MAL0003.dat"), "[Own]\nAccount=broken\nMMonCalFile=../keep.txt\nMMonSchFile=gone.sch\n"
                               "[Filter0]\nMailRetSchFile=gone_R.sch\nConditionCount=1\nFlCondition0=bad\n");
  list.Load();
  list.DeleteAccount("BROKEN");
  EXPECT_FALSE(Exists(At("MAL0003.dat")));
  EXPECT_TRUE(Exists(outside));
  const std::string text(kMailMonDeleteErrorText);
  // Reports come in the order calendar, schedule, filter schedule, and carry the names as they
  // stand in the account file. ../keep.txt is reported and left where it is, because it lies
  // outside the folder.
  EXPECT_EQ(errors_, (std::vector<std::string>{text + "../keep.txt", text + "gone.sch", text + "gone_R.sch"}));

  // An account saved by the settings classes whose calendar has gone since,
  // and whose account file goes before the deletion gets to it.
  errors_.clear();
  TKorvMailMonItem saved;
  saved.Account = "saved";
  saved.Calender = std::make_shared<TKorvCalender>();
  saved.Schedule = std::make_shared<TKorvMonSchedule>();
  saved.SaveToFile("");
  const std::string stem = "MAL" + saved.FileKey;
  ASSERT_TRUE(Exists(At(stem + ".cal")) && Exists(At(stem + ".sch")));
  fs::remove(At(stem + ".cal"));
  list.Load();
  list.DeleteAccount("saved");
  EXPECT_FALSE(Exists(At(stem + ".sch")));
  EXPECT_FALSE(Exists(At(stem + ".dat")));
  EXPECT_EQ(errors_, (std::vector<std::string>{text + stem + ".cal"}));
  errors_.clear();
  list.DeleteAccount("saved");  // the view stays; its file is gone now
  // With the account file gone the names of its other files are unknown, so the one report is
  // about the account file itself, with its full path instead of a bare name.
  EXPECT_EQ(errors_, (std::vector<std::string>{text + At(stem + ".dat")}));
}

TEST_F(MailMonTest, RegistrySettings) {
  TKorvStoreTurn turn(kMailMonRecord);  // one writer: its loads and saves in one turn
  const std::string root(korv::reg::kProductRoot);
  std::unique_ptr<korv::reg::Key> chk;
  ASSERT_EQ(korv::reg::Key::Create(root + "\\Setting\\MailChk", chk), korv::reg::Status::Ok);
  // AllowCommand removed (the installation has it) to show that the values
  // after a missing one are not read.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\MailChk", "AllowCommand"));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\MailChk", "IntervalTime", 30u));
  // Password comes after AllowCommand in the reading order, so this text must not arrive;
  // IntervalTime comes before it and does.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\MailChk", "Password", "ignored"));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Setting", "SaveSendMail", 2u));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Setting", "SaveRecvMail", 3u));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Setting", "SaveMailInterval", 1u));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Setting", "NoSaveMAilHeader", 5u));
  // The spelling SaveMailExtention is that of the stored value, so changing it on one side alone
  // would lose the setting.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Setting", "SaveMailExtention", "txt"));
  TKorvMailMonList list(Dir());
  list.LoadSettings();
  EXPECT_EQ(list.IntervalTime, 30);
  EXPECT_FALSE(list.AllowCommand);
  EXPECT_EQ(list.Password, "");
  EXPECT_EQ(list.SaveRecvMail, 3);
  // Stored as 5: a number other than 1 also counts as true.
  EXPECT_TRUE(list.NoSaveMAilHeader);
  EXPECT_EQ(list.SaveMailExtention, "txt");

  list.AllowCommand = true;
  list.Password = TKorvCrypt().Encode("recv");
  list.CmdPassword = TKorvCrypt().Encode("cmd");
  list.SaveSendMail = 1;
  list.SaveSettings();
  TKorvMailMonList back(Dir());
  // SaveSettings has written AllowCommand again, so this time the read goes on to the passwords.
  back.LoadSettings();
  EXPECT_TRUE(back.AllowCommand);
  EXPECT_EQ(TKorvCrypt().Decode(back.Password), "recv");
  EXPECT_EQ(TKorvCrypt().Decode(back.CmdPassword), "cmd");
  EXPECT_EQ(back.SaveSendMail, 1);
  korv::reg::Value raw;
  ASSERT_EQ(chk->Query("CmdPassword", raw), korv::reg::Status::Ok);
  EXPECT_EQ(raw.data.back(), 0) << "strings are stored with their closing zero byte";

  // Keys that do not exist: nothing changes, nothing is reported.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\MailChk"));
  TKorvMailMonList none(Dir());
  none.LoadSettings();
  // 10 is the start value of a new list, which stays because there is nothing to read.
  EXPECT_EQ(none.IntervalTime, 10);
}

TEST_F(MailMonTest, ProcessesSavingNewAccountsAtOnceNeverShareAKey) {
  constexpr int kPerProcess = 15;
  std::vector<korv::test::Child> children;
  for (int p = 0; p < 3; ++p) {
    // Three processes save 15 accounts each and take no store turn themselves, so drawing a key
    // and claiming its file must be exclusive across processes inside SaveToFile.
    children.push_back(korv::test::ForkChild([p] {
      for (int i = 0; i < kPerProcess; ++i) {
        TKorvMailMonItem a;
        a.Account = "p" + std::to_string(p) + "-" + std::to_string(i);
        a.SaveToFile("");
      }
      return 0;
    }));
  }
  for (auto& c : children) EXPECT_EQ(korv::test::WaitChild(c), 0);
  TKorvMailMonList list(Dir());
  list.Load();
  std::set<std::string> accounts, keys;
  for (const auto& v : list) {
    accounts.insert(v->Account);
    keys.insert(v->FileKey);
    EXPECT_EQ(v->FilePath, At("MAL" + v->FileKey + ".dat"));
  }
  // If two saves had used one key, the later file would have replaced the earlier and fewer than
  // 45 accounts would be left.
  EXPECT_EQ(accounts.size(), 3u * kPerProcess);
  EXPECT_EQ(keys.size(), 3u * kPerProcess);
}

TEST_F(MailMonTest, AFullKeySpaceEndsWithAClearError) {
  // Takes the numbers 0000 to 9998. MAL9999.dat stays free and the save still fails, so 9999 is
  // not among the numbers drawn.
  for (int n = 0; n < 9999; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "MAL%04d.dat", n);
    korv::test::WriteFileBytes(At(name), "");
  }
  TKorvMailMonItem a;
  a.Account = "one too many";
  std::string msg = ErrorOf([&] { a.SaveToFile(""); });
  EXPECT_EQ(msg.rfind("空いている名前が見つかりません", 0), 0u) << msg;
  // A failed draw leaves no key behind, so the item does not look as if it had a file.
  EXPECT_EQ(a.FileKey, "");

  // The same for the schedule files of one account key.
  for (int n = 0; n < 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "MAL0001_R%04d.sch", n);
    korv::test::WriteFileBytes(At(name), "");
  }
  // Only the reply schedule is set, so the forward names, which are all free, play no part.
  TKorvMlMonFilter f;
  f.RetSchedule = std::make_unique<TKorvMonSchedule>();
  TKorvMemIniFile ini(At("MAL0001.dat"));
  msg = ErrorOf([&] { f.WriteToIni(ini, "Filter0", "0001"); });
  EXPECT_EQ(msg.rfind("空いている名前が見つかりません", 0), 0u) << msg;
  EXPECT_EQ(f.MailRetSchFile, "");
}
