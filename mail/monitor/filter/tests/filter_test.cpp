// Filter definitions as the settings program saves them, read back by the
// service's filter; the conditions and the match as a table.
#include <gtest/gtest.h>

#include <filesystem>

#include "MailMonDat.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvmailmon/filter.h"

namespace fs = std::filesystem;

namespace korv::mailmon {
namespace {

const std::string kSetting = std::string(korv::reg::kProductRoot) + "\\Setting";

class MailFilter : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // The operator's own files: a case sees which one a notice names.
    for (const char* k : {"MmonCatcher", "MmonMsnger", "MmonTEL", "MmonFAX1", "MmonBoard", "MmonSpeech"})
      ASSERT_TRUE(korv::test::UseOwnMessageFile(k, std::string("msg/") + k + ".txt"));
    file_ = (Install() / "service/lib/mailchk/MAL0001.dat").string();
    fs::create_directories(Install() / "service/lib/mailchk");
  }
  std::string Std(const char* k) { return (Install() / "msg" / (std::string(k) + ".txt")).string(); }
  // Saves an account with the given filter (and a plain default filter)
  // through the settings program's data classes.
  void Save(std::unique_ptr<TKorvMlMonFilter> f) {
    TKorvMailMonItem a;
    a.Account = "acct";
    a.Comment = "障害 受付";
    a.MailAddress = "mon@example.com";
    a.MMonCal = true;
    a.MMonCalFile = "MAL0001.cal";
    a.Add(std::move(f));
    a.SaveToFile(file_);
  }
  std::unique_ptr<CKorvMlMnFilter> Load(const std::string& section) {
    auto f = std::make_unique<CKorvMlMnFilter>("acct", "障害 受付", 0);
    f->SetLogSink([this](const std::string& l) { log_.push_back(l); });
    f->Load(helpers::CKorvProfile(file_), section);
    return f;
  }
  std::string file_;
  std::vector<std::string> log_;
};

TEST_F(MailFilter, ReadsWhatTheSettingsProgramSaved) {
  auto s = std::make_unique<TKorvMlMonFilter>();
  s->FilterComment = "至急 \"disk\"";
  s->FilterAndOr = 1;
  s->NoLimitation = true;
  s->SaveReceivedMail = 1;
  s->DeleteServerMail = 0;
  s->MailReturn = true;
  s->MailRetWeek = true;
  s->MailRetFile = "C:\\Korvane\\msg\\reply.txt";
  s->MailRetAddTitlePrefix = false;
  s->MailRetTitlePrefix = "Ack:";  // not used while the prefix switch is off
  s->MailForward = true;
  s->MailFwHoliday = true;
  s->FwAddrTypeHoliday = 4;
  s->MailFwAddTitlePrefix = true;
  s->MailFwTitlePrefix = "";
  s->ConfirmHoliday.UseMailConfirm = true;
  s->ConfirmHoliday.ReplyAddr = "confirm@example.com";
  s->ConfirmHoliday.ConfirmWeb = true;
  s->UseSound = true;
  s->Sound = "C:\\Korvane\\wav\\alarm.wav";
  s->UsePLamp = true;
  s->PLampRemote = true;
  s->PLampAddr = "10.0.0.5";
  s->PLampPortNo = "10000";
  s->UseMail = true;
  for (const char* e : {"ops@example.com", "boss@example.com"}) {
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = e;
    if (std::string(e) == "boss@example.com") m->MessageFile = "C:\\Korvane\\msg\\boss.txt";
    s->MailList.Add(std::move(m));
  }
  s->UseCommand = true;
  auto cmd = std::make_unique<TKorvNotifyCmd>();
  cmd->Command = "C:\\Program Files\\tool\\notify.exe";
  cmd->Parameters = "-s ~MailSubject~";
  s->CmdList.Add(std::move(cmd));
  s->Desktop.GetFrame(3)->Shown = true;
  s->Desktop.GetFrame(3)->ImageFile = "C:\\img\\frame3.bmp";
  s->Desktop.GetFrame(4)->ImageFile = "C:\\img\\hidden.bmp";
  s->Conditions = std::make_unique<TKorvMlMonConditionList>();
  auto c = std::make_unique<TKorvMlMonCondition>();
  c->Target = 10;
  c->Condition = 2;
  c->CharCaseNoCheck = true;
  c->FilterString = "disk full;\"a, b\"";
  c->FieldName = "Host Name";
  s->Conditions->Add(std::move(c));
  Save(std::move(s));

  auto f = Load("Filter0");
  EXPECT_EQ(f->FilterComment, "至急 \"disk\"");
  EXPECT_EQ(f->MailAddress, "mon@example.com");
  EXPECT_TRUE(f->MMonCal);
  EXPECT_EQ(f->MMonCalFile, "MAL0001.cal");
  EXPECT_EQ(f->FilterAndOr, 1);
  EXPECT_TRUE(f->m_bNoLimitation);
  EXPECT_EQ(f->SaveReceivedMail, 1);
  EXPECT_EQ(f->DeleteServerMail, 0);
  EXPECT_TRUE(f->MailReturn && f->MailRetWeek && !f->MailRetHoliday);
  EXPECT_EQ(f->MailRetFile, "C:\\Korvane\\msg\\reply.txt");
  EXPECT_EQ(f->MailRetTitlePrefix, "Re:");
  EXPECT_EQ(f->MailFwTitlePrefix, "");
  EXPECT_EQ(f->FwAddrTypeHoliday, 4);
  EXPECT_TRUE(f->ConfirmHoliday.UseMailConfirm);
  EXPECT_EQ(f->ConfirmHoliday.ReplyAddr, "confirm@example.com");
  EXPECT_TRUE(f->ConfirmHoliday.ConfirmWeb);
  EXPECT_FALSE(f->ConfirmWeek.UseMailConfirm);
  EXPECT_TRUE(f->UseSound);
  EXPECT_EQ(f->Sound, "C:\\Korvane\\wav\\alarm.wav");
  EXPECT_EQ(f->PLampAddr, "10.0.0.5:10000");
  EXPECT_EQ(f->m_mailAddrs, (std::vector<std::string>{"ops@example.com", "boss@example.com"}));
  EXPECT_EQ(f->m_mailMsgs, (std::vector<std::string>{Std("MmonCatcher"), "C:\\Korvane\\msg\\boss.txt"}));
  ASSERT_EQ(f->m_commands.size(), 1u);
  EXPECT_EQ(f->m_commands[0], "\"C:\\Program Files\\tool\\notify.exe\",\"-s ~MailSubject~\"");
  EXPECT_EQ(f->m_net.NetDtopFrame[3], "C:\\img\\frame3.bmp");
  EXPECT_EQ(f->m_net.NetDtopFrame[4], "");
  EXPECT_EQ(f->m_net.NetTelMsg, Std("MmonTEL"));
  EXPECT_EQ(f->m_net.NetMessage, Std("MmonCatcher"));
  EXPECT_EQ(f->m_net.NetDtopReadMessage, Std("MmonSpeech"));
  EXPECT_EQ(f->m_strMessengerMsg, Std("MmonMsnger"));
  ASSERT_EQ(f->m_conditions.size(), 1u);
  const CKorvMlMnCondition& k = f->m_conditions[0];
  EXPECT_EQ(k.m_nTarget, 10);
  EXPECT_EQ(k.m_nOperator, 2);
  EXPECT_TRUE(k.m_bIgnoreCase);
  EXPECT_FALSE(k.m_bIgnoreWidth);
  EXPECT_EQ(k.m_strText, "disk full;\"a, b\"");
  EXPECT_EQ(k.m_strFieldName, "Host Name");

  // The copy of a notify thread holds the same.
  auto copy = f->Clone();
  EXPECT_EQ(copy->FilterComment, f->FilterComment);
  EXPECT_EQ(copy->PLampAddr, f->PLampAddr);
  EXPECT_EQ(copy->m_mailMsgs, f->m_mailMsgs);
  EXPECT_EQ(copy->m_conditions.size(), 1u);
  EXPECT_EQ(copy->m_conditions[0].m_strFieldName, "Host Name");
  EXPECT_EQ(copy->ConfirmHoliday.ReplyAddr, "confirm@example.com");

  // The default filter of the file, and a port-less lamp address.
  auto d = Load("_Filter_Default");
  EXPECT_EQ(d->MailRetTitlePrefix, "Re:");
  EXPECT_EQ(d->MailFwTitlePrefix, "Fw:");
  EXPECT_TRUE(d->m_conditions.empty());
  helpers::CKorvProfile ini(file_);
  ini.WriteString("Filter0", "PLampPortNo", "");
  EXPECT_EQ(Load("Filter0")->PLampAddr, "10.0.0.5");
}

// One mail and a table of single conditions over the ten fields.
FilterMailView Mail() {
  FilterMailView m;
  m.Subject = "Error in job ＤＩＳＫ full";
  m.From = "Ops Team <ops@example.com>";
  m.To = "mon@example.com";
  m.Cc = "cc1@example.com, cc2@example.com";
  m.ReplyTo = "";
  m.Priority = 2;
  m.DispositionNotificationRequested = true;
  m.DeliveryStatus = false;
  m.TextBody = {"Alert raised", "  Host :  srv01  ", "host: srv02", "Load: 10.0", "Host: srv03"};
  m.Header = {"Subject: Error in job", "From: Ops Team <ops@example.com>", "X-Mailer: mon 1.0"};
  return m;
}

TEST_F(MailFilter, ConditionTable) {
  struct Case {
    const char* stored;
    bool want;
  } cases[] = {
      // subject: operators, alternatives, case and width
      {"0,2,0,0,alert;error", false},
      {"0,2,1,0,alert;error", true},
      {"0,3,1,0,alert;error", false},
      {"0,3,1,0,alert;warning", true},
      {"0,2,0,0,\"disk full\"", true},  // as the settings program stores it: disk;full
      {"0,2,0,0,disk full", false},      // two fields: the text is only disk
      {"0,2,0,0,DISK", false},
      {"0,2,0,1,DISK", true},
      {"0,2,1,1,disk", false},  // case is folded before the width
      {"0,2,1,1,\"\"\"JOB DISK\"\"\"", false},
      {"0,2,0,1,\"\"\"job DISK\"\"\"", true},
      {"0,1,0,0,;;", false},
      {"0,0,0,0,\"\"\"Error in job ＤＩＳＫ full\"\"\"", true},
      {"0,0,0,0,Error in job ＤＩＳＫ full", false},
      {"0,4,0,0,Error", true},
      {"0,5,0,0,Error", false},
      {"0,6,0,0,full", true},
      {"0,7,0,0,nope;full", false},
      {"0,9,0,0,Error", false},
      // the other text fields
      {"1,2,0,0,ops@example.com", true},
      {"4,0,0,0,mon@example.com", true},
      {"5,2,0,0,cc2@", true},
      {"6,0,0,0,x", false},
      {"6,1,0,0,x", true},
      {"2,2,0,0,\"srv01  host:\"", true},  // the body joined without separators
      {"3,2,0,0,job\"From", false},
      {"3,2,0,0,jobFrom", true},
      // numbers and flags
      {"7,0,0,0,,2", true},
      {"7,0,0,0,,3", false},
      {"8,0,0,0,,,1", true},
      {"9,0,0,0,,,,1", false},
      {"9,0,0,0,,,,0", true},
      // a body field: the first line that gives the field decides
      {"10,0,0,0,srv01,,,,,Host", true},
      {"10,0,0,0,srv03,,,,,Host", false},
      {"10,2,0,0,10,,,,1,Load", true},
      {"10,3,0,0,9.5,,,,1,Load", false},
      {"10,0,0,0,x,,,,,Missing", false},
      // numeric comparisons on the subject field
      {"1,2,0,0,10,,,,1", false},
      // fewer than four fields and unknown targets never match alone
      {"0,2,0", false},
      {"11,2,0,0,Error", false},
  };
  for (const Case& c : cases) {
    CKorvMlMnFilter f("acct", "", 0);
    f.m_conditions.push_back(CKorvMlMnCondition::FromStored(c.stored));
    EXPECT_EQ(f.IsMatch(Mail()), c.want) << c.stored;
  }
}

TEST_F(MailFilter, NumericConditions) {
  struct Case {
    const char* subject;
    const char* stored;
    bool want;
  } cases[] = {
      {"10.0", "0,2,0,0,10,,,,1", true},    {"abc", "0,2,0,0,10,,,,1", false},
      {"3", "0,1,0,0,5;x,,,,1", false},     {"3", "0,1,0,0,x;5,,,,1", true},
      {"5", "0,1,0,0,5;7,,,,1", false},     {"１０", "0,0,0,0,10.000,,,,1", true},
      {"9.999", "0,3,0,0,10;1,,,,1", true}, {"10.001", "0,3,0,0,10,,,,1", false},
      {"7", "0,0,0,0,x;7,,,,1", true},      {"7", "0,4,0,0,7,,,,1", false},
  };
  for (const Case& c : cases) {
    CKorvMlMnFilter f("acct", "", 0);
    f.m_conditions.push_back(CKorvMlMnCondition::FromStored(c.stored));
    FilterMailView m;
    m.Subject = c.subject;
    EXPECT_EQ(f.IsMatch(m), c.want) << c.subject << " / " << c.stored;
  }
}

TEST_F(MailFilter, AndOrAndTheMatchLog) {
  const char* kFalse = "0,0,0,0,nothing";
  const char* kTrue = "0,2,0,0,job";
  struct Case {
    int andOr;
    std::vector<const char*> conds;
    bool want;
    size_t logged;  // conditions evaluated
  } cases[] = {
      {0, {}, true, 0},
      {0, {kTrue, kTrue}, true, 2},
      {0, {kTrue, kFalse, kTrue}, false, 2},
      {1, {kFalse, kTrue, kFalse}, true, 2},
      {1, {kFalse, kFalse}, false, 2},
      {2, {kTrue, kFalse}, false, 2},
      {2, {kFalse, kTrue}, true, 2},
      {0, {"12,0,0,0,x"}, false, 0},             // only an unknown target
      {1, {kTrue, "12,0,0,0,x"}, true, 1},       // ends at the first true
      {2, {kTrue, "12,0,0,0,x"}, true, 1},       // the unknown one keeps the value
  };
  for (const Case& c : cases) {
    CKorvMlMnFilter f("acct", "", 0);
    std::vector<std::string> log;
    f.SetLogSink([&](const std::string& l) { log.push_back(l); });
    f.FilterAndOr = c.andOr;
    for (const char* s : c.conds) f.m_conditions.push_back(CKorvMlMnCondition::FromStored(s));
    EXPECT_EQ(f.IsMatch(Mail()), c.want) << c.andOr << " " << c.conds.size();
    EXPECT_EQ(log.size(), c.logged) << c.andOr << " " << c.conds.size();
  }
  CKorvMlMnFilter f("acct", "", 0);
  std::vector<std::string> log;
  f.SetLogSink([&](const std::string& l) { log.push_back(l); });
  f.m_conditions.push_back(CKorvMlMnCondition::FromStored("0,3,0,0,x;job;y"));
  EXPECT_FALSE(f.IsMatch(Mail()));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "CKorvMlMnCondition::IsMatch: Condition String Unmatch. Target[標題], Type[含まない], Cond-String[job]");
  f.UseFilter = false;
  f.m_conditions.clear();
  EXPECT_FALSE(f.IsMatch(Mail()));
}

}  // namespace
}  // namespace korv::mailmon
