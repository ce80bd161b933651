// Every field the file monitor group editor saves, given a value other than
// its default through the editor's class on an installation korvinit made,
// acted on by the real service tree in a network namespace of the test's
// own: the real line daemon mails through the installation's mail server
// port to an SMTP sink, and each mail is read with Python's email package.
// One group per row, one start for them all.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kvfilemon.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/monitorroad.h"
#include "korv/test/readwatch.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;

using Mail = korv::test::RoadMail;

// Runs a program in a folder; its exit code, -1 when it could not run.
int RunIn(const std::vector<std::string>& argv, const fs::path& dir) {
  korv::SpawnOptions o;
  o.workingDir = dir;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(30000);
  return st ? st->ShellCode() : -1;
}

class FileEditorFieldsRoad : public korv::test::MonitorTreeRoad {
 protected:
  fs::path Watch(const std::string& row) const { return Base() / "watch" / row; }
};

// One group per row: its fields as the editor's OK sets them through the
// group class, files present before the start, and what happens to the
// watched folder once the first pass listed it.
struct Row {
  std::string name;
  std::function<void(TKorvFileMonGrp&, TKorvFileMonFileInfo&)> set;
  std::vector<std::pair<std::string, std::string>> before;  // files there at the start (name, UTF-8 text)
  std::function<void(const fs::path& folder)> act;
};


TEST_F(FileEditorFieldsRoad, EachSavedFieldIsWhatTheRunningMonitorDoes) {
  const fs::path store = Base() / "store";
  const fs::path ran = Base() / "ran";
  fs::create_directories(ran);
  // The operator's own mail texts, as the mail file choice names them.
  const fs::path ownMail = Install() / "lib" / "own_fmail.txt";
  const fs::path ownNet = Install() / "lib" / "own_fnet.txt";
  WriteCp932(ownMail, "Subject: 末尾 ~FMonFileName~\n\n~FMonFilePath~\n");
  WriteCp932(ownNet, "Subject: 網 ~FMonFile~\n\n~FMonMethod~ ~FMonFilePath~\n");

  // The timed row's date: the minute after next; its mail goes at the next.
  const std::time_t minute = std::time(nullptr) / 60 * 60;
  const std::time_t dueAt = minute + 180, sendAt = minute + 120;
  std::string due;
  {
    std::tm t{};
    localtime_r(&dueAt, &t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M", &t);
    due = buf;
  }
  const std::vector<Row> rows = {
      // UseMail, MailAddr, MailType 1 (the detected file's text), MailFileAttach 1.
      {"mail",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.UseMail = true, g.MailAddr = "ops@example.org", g.MailType = 1, g.MailFileAttach = 1;
       },
       {},
       [](const fs::path& d) { WriteCp932(d / "a.txt", "ポンプ停止 2号機\n"); }},
      // MailFileAttach 2: the detected file goes packed in a cabinet.
      {"zip",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.UseMail = true, g.MailAddr = "zip@example.org", g.MailFileAttach = 2;
       },
       {},
       [](const fs::path& d) { WriteCp932(d / "z.txt", "圧縮 1\n"); }},
      // MailFile (an own text), the entry's NotifyLength and NotifyPart
      // (the last six characters of the path), its Comment.
      {"own",
       [&](TKorvFileMonGrp& g, TKorvFileMonFileInfo& f) {
         g.UseMail = true, g.MailAddr = "own@example.org", g.MailFile = ownMail.string();
         f.NotifyLength = 6, f.NotifyPart = 1, f.Comment = "日報";
       },
       {},
       [](const fs::path& d) { WriteCp932(d / "report.txt", "x\n"); }},
      // FileMonType 1: a file rewritten is reported, under the update kind.
      {"update",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.FileMonType = kFileMonUpdate, g.UseMail = true, g.MailAddr = "upd@example.org";
       },
       {{"u.txt", "old\n"}},
       [](const fs::path& d) { WriteCp932(d / "u.txt", "new and longer\n"); }},
      // FileMonType 2: a file removed is reported.
      {"delete",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.FileMonType = kFileMonDelete, g.UseMail = true, g.MailAddr = "del@example.org";
       },
       {{"d.txt", "x\n"}},
       [](const fs::path& d) { fs::remove(d / "d.txt"); }},
      // FilterString with FilterCondition 1 (every word), the entry's
      // DeleteOnDetect: only the file holding both words is mailed and
      // deleted; the other stays.
      {"filter",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo& f) {
         g.UseMail = true, g.MailAddr = "flt@example.org";
         g.FilterString = "警報,停止", g.FilterCondition = true;
         f.DeleteOnDetect = true;
       },
       {},
       [](const fs::path& d) {
         WriteCp932(d / "both.txt", "警報 ポンプ停止\n");
         WriteCp932(d / "one.txt", "警報 のみ\n");
       }},
      // An extended value (Ext_ValMon, Ext_ValName, Ext_ValEnd_Type 0 with
      // its end text) filling the address.
      {"value",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.UseMail = true, g.MailAddr = "n?NO?@example.org";
         auto v = std::make_unique<TKorvFileMonExtInfo>();
         v->Target = "番号:", v->VarName = "?NO?", v->EndType = 0, v->EndString = ";";
         g.ExtValues.Add(std::move(v));
       },
       {},
       [](const fs::path& d) { WriteCp932(d / "v.txt", "番号:42;残り\n"); }},
      // Ext_Notify_Type 2 with Ext_Notify_ValDetail, Ext_Notify_Interval 1,
      // Ext_Notify_Unit 0 (minutes) and Ext_Notify_UnitType 0 (before): the
      // mail goes a minute before the date the file names.
      {"timed",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.UseMail = true, g.MailAddr = "timed@example.org";
         auto v = std::make_unique<TKorvFileMonExtInfo>();
         v->Target = "期限:", v->VarName = "?LIM?", v->EndType = 0, v->EndString = "迄";
         g.ExtValues.Add(std::move(v));
         g.Ext_Notify_Type = 2, g.Ext_Notify_ValDetail = "期限:";
         g.Ext_Notify_Interval = 1, g.Ext_Notify_Unit = 0, g.Ext_Notify_UnitType = 0;
       },
       {},
       [&](const fs::path& d) { WriteCp932(d / "t.txt", "期限:" + due + "迄\n"); }},
      // UseNet, NetID (the installation's own net), NetMailFile.
      {"net",
       [&](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.UseNet = true, g.NetID = "0001", g.NetMailFile = ownNet.string();
       },
       {},
       [](const fs::path& d) { WriteCp932(d / "n.txt", "x\n"); }},
      // UseCommand, ExeMethod 1 (run by the monitor) and 0 (the command
      // queue), ExeCommand with its parameter and a variable in it.
      {"cmd1",
       [&](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.UseCommand = true, g.ExeMethod = 1;
         auto c = std::make_unique<TKorvFileMonExCmd>();
         c->Command = "/usr/bin/touch", c->Parameter = (ran / "direct-~FMonFile~").string();
         g.Commands.Add(std::move(c));
       },
       {},
       [](const fs::path& d) { WriteCp932(d / "c1.txt", "x\n"); }},
      {"cmd0",
       [&](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.UseCommand = true, g.ExeMethod = 0;
         auto c = std::make_unique<TKorvFileMonExCmd>();
         c->Command = "/usr/bin/touch", c->Parameter = (ran / "queued-~FMonFile~").string();
         g.Commands.Add(std::move(c));
       },
       {},
       [](const fs::path& d) { WriteCp932(d / "c0.txt", "x\n"); }},
      // UseBackUp with SaveMadeFile, FileTreatment 0 ("保管後削除する") and a
      // local destination that overwrites (no stamp in the name).
      {"backup",
       [&](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.UseBackUp = true, g.Backups.SaveMadeFile = true, g.Backups.FileTreatment = false;
         auto b = std::make_unique<TKorvFileMonBackup>();
         b->Kind = 0, b->Folder = store.string(), b->Overwrite = true;
         g.Backups.Add(std::move(b));
       },
       {},
       [](const fs::path& d) { WriteCp932(d / "keep.txt", "保管\n"); }},
      // ScheduleType 1 with every hour left unwatched: held back.
      {"schedule",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.UseMail = true, g.MailAddr = "sch@example.org";
         g.ScheduleType = 1;
         g.Schedule = std::make_unique<TKorvMonSchedule>();
         for (int h = 0; h < 24; ++h)
           for (auto t : {korv::DayType::WorkingDay, korv::DayType::DayOff}) g.Schedule->Set(h, t, true);
       },
       {},
       [](const fs::path& d) { WriteCp932(d / "s.txt", "x\n"); }},
      // FileMonType 4 with ArriveExpType 5 (an interval) and FileArrived 0:
      // no file by the first check is news; its control with FileArrived 1
      // waits a round. Not the editor's default: 15 seconds, so the test
      // need not wait a minute.
      {"late",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.FileMonType = kFileMonDeadline, g.ArriveExpType = 5, g.FileArrived = false, g.MonitorInterval = 15;
         g.UseMail = true, g.MailAddr = "late@example.org";
       },
       {},
       nullptr},
      {"ontime",
       [](TKorvFileMonGrp& g, TKorvFileMonFileInfo&) {
         g.FileMonType = kFileMonDeadline, g.ArriveExpType = 5, g.FileArrived = true, g.MonitorInterval = 15;
         g.UseMail = true, g.MailAddr = "ontime@example.org";
       },
       {},
       nullptr},
  };
  for (const Row& r : rows) {
    fs::create_directories(Watch(r.name));
    for (const auto& [name, text] : r.before) WriteCp932(Watch(r.name) / name, text);
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = r.name;
    // Not the editor's default: a look every second, so the test need not
    // wait a minute (the deadline rows set their own).
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (Watch(r.name) / "*.txt").string();
    r.set(g, *f);
    g.Files.Add(std::move(f));
    g.Save();
  }
  std::vector<std::unique_ptr<korv::test::ReadWatch>> listed;
  for (const Row& r : rows) {
    listed.push_back(std::make_unique<korv::test::ReadWatch>(Watch(r.name)));
    ASSERT_TRUE(listed.back()->Armed());
  }
  StartService();
  // What the first pass lists is there already: the news comes after it.
  for (size_t i = 0; i < rows.size(); ++i)
    ASSERT_TRUE(listed[i]->WaitRead(120s)) << rows[i].name << ": the first pass never listed its folder\n" << Logs();
  for (const Row& r : rows)
    if (r.act) r.act(Watch(r.name));

  // late: no file by the first check is news; its control, at the same
  // check, waits a round (15 seconds more).
  ASSERT_TRUE(WaitFor([&] { return Log("FlMon.log").find("=" + Watch("late").string()) != std::string::npos; }, 60s))
      << Log("FlMon.log");
  EXPECT_EQ(Log("FlMon.log").find("=" + Watch("ontime").string()), std::string::npos) << Log("FlMon.log");

  auto mailed = [&](const std::string& to) { return MailedTo(to); };
  // mail: to the address, the file's text as the body, the file attached.
  ASSERT_TRUE(mailed("ops@example.org")) << MailList() << Logs();
  {
    const Mail m = MailsTo("ops@example.org").front();
    EXPECT_EQ(m.body, "ポンプ停止 2号機\n");
    EXPECT_EQ(m.attachments, std::vector<std::string>{"a.txt"});
    EXPECT_NE(Log("FlMon.log").find("407-I [mail]"), std::string::npos) << Log("FlMon.log");
  }
  // zip: one cabinet attached, which gcab unpacks to the detected file.
  ASSERT_TRUE(mailed("zip@example.org")) << MailList() << Logs();
  {
    const Mail m = MailsTo("zip@example.org").front();
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(fs::path(m.attachments[0]).extension(), ".cab") << m.attachments[0];
    const fs::path work = Base() / "unpack";
    fs::create_directories(work);
    ASSERT_EQ(RunIn({"python3", "-c",
                     "import email,sys\n"
                     "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
                     "p=[x for x in m.walk() if x.get_filename()][0]\n"
                     "open('x.cab','wb').write(p.get_payload(decode=True))\n",
                     m.eml.string()},
                    work),
              0);
    ASSERT_EQ(RunIn({"gcab", "-x", "x.cab"}, work), 0);
    EXPECT_EQ(korv::test::ReadFileBytes(work / "z.txt"), korv::codec::TextToCp932("圧縮 1\r\n"));
  }
  // own: the own text, the path's last six characters.
  ASSERT_TRUE(mailed("own@example.org")) << MailList() << Logs();
  EXPECT_EQ(MailsTo("own@example.org").front().subject, "末尾 rt.txt");
  // update and delete kinds.
  ASSERT_TRUE(mailed("upd@example.org")) << MailList() << Logs();
  EXPECT_NE(MailsTo("upd@example.org").front().subject.find("更新"), std::string::npos)
      << MailsTo("upd@example.org").front().subject;
  ASSERT_TRUE(mailed("del@example.org")) << MailList() << Logs();
  EXPECT_NE(MailsTo("del@example.org").front().subject.find("削除"), std::string::npos)
      << MailsTo("del@example.org").front().subject;
  // filter: both words mailed and deleted (named); one word kept (named).
  ASSERT_TRUE(mailed("flt@example.org")) << MailList() << Logs();
  EXPECT_NE(MailsTo("flt@example.org").front().subject.find("both.txt"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Watch("filter") / "both.txt"); }, 30s));
  EXPECT_TRUE(WaitFor([&] { return Log("FlMon.log").find("420-I [filter]") != std::string::npos; }, 30s))
      << Log("FlMon.log");
  EXPECT_TRUE(WaitFor([&] { return Log("FlMon.log").find("422-I [filter]") != std::string::npos; }, 30s))
      << Log("FlMon.log");
  EXPECT_TRUE(fs::exists(Watch("filter") / "one.txt"));
  EXPECT_NE(Log("FlMon.log").find("413-I [filter]"), std::string::npos) << Log("FlMon.log");
  // value: the extracted value in the address.
  EXPECT_TRUE(mailed("n42@example.org")) << MailList() << Logs();
  // net: the installation's net, the own net text.
  EXPECT_TRUE(WaitFor([&] { return !MailsAbout("網 n.txt").empty(); }, 120s)) << MailList() << Logs();
  // commands, either way, with the variable filled in.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(ran / "direct-c1.txt"); }, 60s)) << Logs();
  EXPECT_TRUE(WaitFor([&] { return fs::exists(ran / "queued-c0.txt"); }, 60s)) << Logs();
  EXPECT_NE(Log("FlMon.log").find("409-I [cmd1]"), std::string::npos) << Log("FlMon.log");
  // backup: stored under its own name, then deleted from the folder, the
  // delete named.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(store / "keep.txt"); }, 60s)) << Logs();
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Watch("backup") / "keep.txt"); }, 30s));
  EXPECT_TRUE(WaitFor([&] { return Log("FlMon.log").find("420-I [backup]") != std::string::npos; }, 30s))
      << Log("FlMon.log");
  // schedule: held back, no mail.
  EXPECT_TRUE(WaitFor([&] { return Log("FlMon.log").find("406-I [schedule]") != std::string::npos; }, 30s))
      << Log("FlMon.log");
  EXPECT_TRUE(mailed("late@example.org")) << MailList() << Logs();
  // timed: held until its minute, then mailed.
  EXPECT_TRUE(WaitFor(
      [&] {
        if (!MailsTo("timed@example.org").empty()) return true;
        EXPECT_LT(std::time(nullptr), sendAt + 90) << "not mailed by its minute\n" << MailList();
        return std::time(nullptr) >= sendAt + 90;
      },
      240s));
  EXPECT_GE(std::time(nullptr), sendAt - 2) << "mailed before its minute";
  EXPECT_TRUE(MailsTo("sch@example.org").empty());
  EXPECT_EQ(MailsTo("flt@example.org").size(), 1u) << MailList();
}

}  // namespace
