// Each field the message monitor editor's class saves for a group, given a
// value other than its default, followed to the running service tree on an
// installation korvinit made: one group per row in one MsgMon.dat, one start,
// and each row checks what the editor said the field does (the mail, its
// recipient and text, the line held back, the lines not reported).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "Kormsgmon.h"
#include "cascdat.h"
#include "korv/test/readwatch.h"
#include "msgmon_tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using msgmontest::Mail;
using namespace std::chrono_literals;

class MsgEditorFieldsRoad : public msgmontest::InstalledTreeTest {
 protected:
  std::string Lib() const { return (Install() / "lib" / "MsgMon").string(); }
  fs::path Watch(const std::string& name) const { return Install() / "watch" / name; }
  // A text group watching one file for the given strings, saved through
  // the editor's class. Not the editor's default: a check every second
  // (the default is a minute), so the test need not wait.
  std::unique_ptr<TKorvMsgMonGrp> TextGroup(const std::string& id, const std::string& file,
                                            const std::vector<std::string>& terms) {
    auto g = std::make_unique<TKorvMsgMonGrp>(Lib());
    g->Id = id;
    g->MonType = 0;
    g->MonitorInterval = 1;
    auto f = std::make_unique<TKorvMsgMonFile>();
    f->FileName = Watch(file).string();
    for (const std::string& text : terms) {
      auto t = std::make_unique<TKorvMsgMonTerm>();
      t->Text = text;
      f->Terms.Add(std::move(t));
    }
    g->Files.Add(std::move(f));
    // The installation's own net of its first notification group.
    g->UseNet = true;
    g->NetID = "0001";
    return g;
  }
  // An operator's own mail text file.
  std::string OwnText(const std::string& name, const std::string& text) {
    const fs::path p = Install() / "watch" / name;
    korv::test::WriteFileBytes(p, Cp932Lines(text));
    return p.string();
  }
};

TEST_F(MsgEditorFieldsRoad, EveryTextGroupFieldActsAsTheEditorSaid) {
  fs::create_directories(Install() / "watch");
  const std::vector<std::string> files = {"rotated.log", "from7.log",  "ownmail.log", "netmail.log", "closed.log",
                                          "notype.log",  "hourly.log", "workcal.log", "offcal.log"};
  for (const std::string& f : files) korv::test::WriteFileBytes(Watch(f), "");
  {
    TKorvMsgMonGrpList common(Lib());
    common.LoadCommonSettings();
    common.SaveCommonSettings();
  }
  // FileType 2 "deleted after a time and written anew" and FileScopeType 1
  // "the first 2 lines are not watched": a file written anew is read from
  // its start, past its head.
  {
    auto g = TextGroup("rotated", "rotated.log", {"ALERT"});
    g->GetFile(0)->FileType = 2;
    g->GetFile(0)->FileScopeType = 1;
    g->GetFile(0)->FileScope = 2;
    g->Save();
  }
  // LineScopeType 2 "from the 7th character on", a string that must begin
  // the watched part.
  {
    auto g = TextGroup("from7", "from7.log", {"^ERR"});
    g->GetFile(0)->LineScopeType = 2;
    g->GetFile(0)->LineScope = 7;
    g->Save();
  }
  // UseMail, MailAddr, MailFile: the group's own mail, to its own address,
  // with its own text (no net).
  {
    auto g = TextGroup("ownmail", "ownmail.log", {"OWN"});
    g->UseNet = false;
    g->UseMail = true;
    g->MailAddr = "ops-own@example.test";
    g->MailFile = OwnText("own.txt", "Subject: 自前メール ~MsgMonFindString~\n\n自前の本文: ~MsgMonFindLine~\n");
    g->Save();
  }
  // NetID, NetMailFile, NetNotifyID: the net's mail with the group's text
  // and notice ID.
  {
    auto g = TextGroup("netmail", "netmail.log", {"NET"});
    g->NetMailFile = OwnText("net.txt", "Subject: 連絡網メール ~MsgMonFindString~\n\n連絡網の本文: ~MsgMonFindLine~\n"
                                        "通知ID: ~id2~\n");
    g->NetNotifyID = "4321";
    g->Save();
  }
  // ScheduleType 1 with the group's own schedule, closed every hour: held
  // back with a public line.
  {
    auto g = TextGroup("closed", "closed.log", {"CLOSED"});
    g->ScheduleType = 1;
    g->Schedule = ClosedAllDay();
    g->Save();
  }
  // ScheduleType 0 "none": an old closed schedule file of the group does
  // not hold it back.
  {
    auto g = TextGroup("notype", "notype.log", {"NOTYPE"});
    g->ScheduleType = 0;
    g->Schedule = ClosedAllDay();
    g->Save();
  }
  // CalendarType 1 with the group's own calendar, under a schedule closed
  // on working days: every day a working day holds the group back, every
  // day a day off lets it through.
  for (const bool off : {false, true}) {
    const std::string id = off ? "offcal" : "workcal";
    auto g = TextGroup(id, id + ".log", {off ? "OFFCAL" : "WORKCAL"});
    g->CalendarType = 1;
    g->Calender = EveryDay(off);
    g->ScheduleType = 1;
    g->Schedule = ClosedOn(korv::DayType::WorkingDay);
    g->Save();
  }
  // MonitorInterval an hour: after the first pass the file is not looked at
  // again within the test.
  {
    auto g = TextGroup("hourly", "hourly.log", {"HOURLY"});
    g->MonitorInterval = 3600;
    g->Save();
  }

  std::vector<std::unique_ptr<korv::test::ReadWatch>> reads;
  for (const std::string& f : files) {
    reads.push_back(std::make_unique<korv::test::ReadWatch>(Watch(f)));
    ASSERT_TRUE(reads.back()->Armed());
  }
  StartService();
  for (size_t i = 0; i < files.size(); ++i)
    ASSERT_TRUE(reads[i]->WaitRead(120s)) << "the first pass never read " << files[i] << "\n" << MonitorLogs();

  fs::remove(Watch("rotated.log"));
  korv::test::WriteFileBytes(Watch("rotated.log"), "ALERT head 1\nALERT head 2\nALERT body\n");
  Append(Watch("from7.log"), "ERR at the start\n123456ERR past the sixth\n");
  Append(Watch("ownmail.log"), "OWN line\n");
  Append(Watch("netmail.log"), "NET line\n");
  Append(Watch("closed.log"), "CLOSED line\n");
  Append(Watch("notype.log"), "NOTYPE line\n");
  Append(Watch("hourly.log"), "HOURLY line\n");
  Append(Watch("workcal.log"), "WORKCAL line\n");
  Append(Watch("offcal.log"), "OFFCAL line\n");

  // rotated, from7, ownmail, netmail, notype, offcal.
  const auto mails = Mails(6);
  ASSERT_EQ(mails.size(), 6u) << MonitorLogs() << Log("smain.log");
  for (const char* held : {"427-I [closed]", "427-I [workcal]"})
    ASSERT_TRUE(WaitFor([&] { return Log("MsgMon.log").find(held) != std::string::npos; }, 30s)) << MonitorLogs();
  // Whatever else would come has had its time.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(sink_->Messages().size(), 6u);

  std::map<std::string, Mail> bySubject;
  for (const Mail& m : mails) bySubject[m.subject] = m;
  auto body = [&](const std::string& subject) { return bySubject.count(subject) ? bySubject[subject].body : ""; };
  const std::string op = Log("MsgMon.log");

  // rotated: the body line only.
  EXPECT_NE(body("メッセージ監視 ALERT").find("行: ALERT body\n"), std::string::npos) << body("メッセージ監視 ALERT");
  EXPECT_EQ(Count(op, "ファイル名=" + Watch("rotated.log").string()), 1u) << op;
  // from7: the line whose seventh character begins ERR.
  EXPECT_NE(body("メッセージ監視 ^ERR").find("行: ERR past the sixth\n"), std::string::npos)
      << body("メッセージ監視 ^ERR");
  EXPECT_EQ(Count(op, "ファイル名=" + Watch("from7.log").string()), 1u) << op;
  // ownmail: its own address and text.
  ASSERT_TRUE(bySubject.count("自前メール OWN")) << MonitorLogs();
  EXPECT_EQ(bySubject["自前メール OWN"].recipients, std::vector<std::string>{"ops-own@example.test"});
  EXPECT_NE(body("自前メール OWN").find("自前の本文: OWN line\n"), std::string::npos) << body("自前メール OWN");
  EXPECT_NE(op.find("423-I [ownmail] メール に発信しました。"), std::string::npos) << op;
  // netmail: the net's mail with the group's text and notice ID.
  ASSERT_TRUE(bySubject.count("連絡網メール NET")) << MonitorLogs();
  EXPECT_NE(body("連絡網メール NET").find("連絡網の本文: NET line\n"), std::string::npos) << body("連絡網メール NET");
  EXPECT_NE(body("連絡網メール NET").find("通知ID: 4321\n"), std::string::npos) << body("連絡網メール NET");
  EXPECT_NE(op.find("423-I [netmail] 連絡網 に発信しました。"), std::string::npos) << op;
  // closed: found, held back by its schedule, never mailed.
  EXPECT_EQ(Count(op, "ファイル名=" + Watch("closed.log").string()), 1u) << op;
  EXPECT_EQ(op.find("[closed] 連絡網 に発信"), std::string::npos) << op;
  // notype: mailed although its old schedule file is closed.
  EXPECT_TRUE(bySubject.count("メッセージ監視 NOTYPE")) << MonitorLogs();
  // offcal mailed, workcal held.
  EXPECT_TRUE(bySubject.count("メッセージ監視 OFFCAL")) << MonitorLogs();
  EXPECT_EQ(op.find("[workcal] 連絡網 に発信"), std::string::npos) << op;
  // hourly: not looked at again yet.
  EXPECT_EQ(op.find("ファイル名=" + Watch("hourly.log").string()), std::string::npos) << op;
}

// The event-log entry's fields (LogType, SourceFilter and SourceName,
// EventTypeFilter and the type flags): of four journal entries only the
// warning of the chosen source in the chosen log is reported.
TEST_F(MsgEditorFieldsRoad, AnEventGroupsLogSourceAndTypeChooseTheEvents) {
  if (!fs::exists(msgmontest::kJournalRemote)) GTEST_SKIP() << "systemd-journal-remote is not installed";
  const fs::path journal = Install() / "journal", work = Install() / "watch";
  fs::create_directories(journal);
  fs::create_directories(work);
  ::setenv("KORVANE_JOURNAL_DIR", journal.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("KORVANE_JOURNAL_DIR"); }
  } unset;
  const uint64_t t0 = 1700000000000000ull;
  // facility 1 (user) is the Application log, 3 (daemon) the System log.
  auto ev = [](uint64_t at, const char* facility, const char* prio, const char* source, const char* text) {
    return msgmontest::JournalEntry(at, {{"MESSAGE", text},
                                         {"PRIORITY", prio},
                                         {"SYSLOG_FACILITY", facility},
                                         {"SYSLOG_IDENTIFIER", source},
                                         {"KORVANE_EVENT_ID", "00000010"}});
  };
  msgmontest::WriteJournal(journal, work, "old", ev(t0, "1", "4", "payroll", "before the start"));
  {
    TKorvMsgMonGrp g(Lib());
    g.Id = "events";
    g.MonType = 1;
    g.MonitorInterval = 1;  // not the default: the test need not wait a minute
    auto e = std::make_unique<TKorvMsgMonEvent>();
    e->LogType = "Application";
    e->SourceFilter = true;
    e->SourceName = "payroll";
    e->EventTypeFilter = true;
    e->Warnning = true;
    g.Events.Add(std::move(e));
    g.UseMail = true;
    g.MailAddr = "ops-events@example.test";
    g.MailFile = OwnText("event.txt", "Subject: イベント ~EventLogSource~ ~EventLogType~\n\n~EventLogMessageStr~\n");
    g.Save();
  }
  // The Security log's success audits only.
  {
    TKorvMsgMonGrp g(Lib());
    g.Id = "audits";
    g.MonType = 1;
    g.MonitorInterval = 1;
    auto e = std::make_unique<TKorvMsgMonEvent>();
    e->LogType = "Security";
    e->EventTypeFilter = true;
    e->Success = true;
    g.Events.Add(std::move(e));
    g.UseMail = true;
    g.MailAddr = "ops-audits@example.test";
    g.MailFile = OwnText("audit.txt", "Subject: 監査 ~EventLogType~\n\n~EventLogMessageStr~\n");
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("mmondbg.log").find("latest record.(cursor:") != std::string::npos; }, 60s))
      << MonitorLogs();
  std::string batch = ev(t0 + 1000000, "1", "3", "payroll", "payroll error");      // error: no
  batch += ev(t0 + 2000000, "1", "4", "backup", "backup warning");                  // other source: no
  batch += ev(t0 + 3000000, "3", "4", "payroll", "payroll system warning");         // System log: no
  batch += ev(t0 + 4000000, "1", "4", "payroll", "payroll warning");                // hit
  auto audit = [](uint64_t at, const char* result) {
    return msgmontest::JournalEntry(at, {{"MESSAGE", std::string("op=login res=") + result},
                                         {"_TRANSPORT", "audit"},
                                         {"SYSLOG_IDENTIFIER", "sshd"}});
  };
  batch += audit(t0 + 5000000, "failed");   // a failure audit: no
  batch += audit(t0 + 6000000, "success");  // hit
  msgmontest::WriteJournal(journal, work, "new", batch);

  const auto got = Mails(2);
  ASSERT_EQ(got.size(), 2u) << MonitorLogs();
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(sink_->Messages().size(), 2u);
  std::vector<Mail> mails, audits;
  for (const Mail& m : got)
    (m.recipients == std::vector<std::string>{"ops-audits@example.test"} ? audits : mails).push_back(m);
  ASSERT_EQ(mails.size(), 1u);
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_NE(audits[0].body.find("res=success"), std::string::npos) << audits[0].body;
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ops-events@example.test"});
  EXPECT_NE(mails[0].subject.find("イベント payroll"), std::string::npos) << mails[0].subject;
  EXPECT_NE(mails[0].body.find("payroll warning"), std::string::npos) << mails[0].body;
  const std::string op = Log("MsgMon.log");
  EXPECT_EQ(Count(op, "430-I"), 2u) << op;
  EXPECT_NE(op.find("ソース=payroll"), std::string::npos) << op;
}

}  // namespace

namespace {

// The common CalendarType and ScheduleType of "_$MsgMonCmn" (the window's
// common calendar and schedule dialog: the types through the list class,
// "calfile.000" and "schfile.000" through the calendar and schedule
// classes) hold back a group without its own; a group's own open schedule
// stands over them.
TEST_F(MsgEditorFieldsRoad, TheCommonScheduleHoldsBackAGroupWithoutItsOwn) {
  fs::create_directories(Install() / "watch");
  for (const char* f : {"common.log", "own.log"}) korv::test::WriteFileBytes(Watch(f), "");
  {
    TKorvMsgMonGrpList common(Lib());
    common.LoadCommonSettings();
    // Every day a working day, closed on working days.
    common.CalendarType = 1;
    common.ScheduleType = 1;
    common.SaveCommonSettings();
    EveryDay(false)->SaveToFile((Install() / "lib" / "MsgMon" / "calfile.000").string());
    ClosedOn(korv::DayType::WorkingDay)->SaveToFile((Install() / "lib" / "MsgMon" / "schfile.000").string());
  }
  TextGroup("common", "common.log", {"COMMON"})->Save();
  {
    auto g = TextGroup("own", "own.log", {"OWN"});
    g->ScheduleType = 1;
    g->Schedule = std::make_unique<TKorvMonSchedule>();  // open every hour
    g->Save();
  }
  korv::test::ReadWatch commonRead(Watch("common.log")), ownRead(Watch("own.log"));
  ASSERT_TRUE(commonRead.Armed() && ownRead.Armed());
  StartService();
  ASSERT_TRUE(commonRead.WaitRead(120s) && ownRead.WaitRead(120s)) << MonitorLogs();
  Append(Watch("common.log"), "COMMON line\n");
  Append(Watch("own.log"), "OWN line\n");
  const auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << MonitorLogs();
  EXPECT_EQ(mails[0].subject, "メッセージ監視 OWN");
  ASSERT_TRUE(WaitFor([&] { return Log("MsgMon.log").find("427-I [common]") != std::string::npos; }, 30s))
      << MonitorLogs();
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(sink_->Messages().size(), 1u);
  EXPECT_EQ(Log("MsgMon.log").find("[common] 連絡網 に発信"), std::string::npos) << MonitorLogs();
}

}  // namespace
