// Every writer of users, user groups, calendars, schedules, group settings
// and nets, with the real service running on an installation korvinit made:
// korvanesvc runs alertcore, whose line daemon mails through the
// installation's mail server entry to an aiosmtpd sink. The writers of what
// the service reads at each notification (the user window and its group
// commands, the web console's user and group commands, dataimex's user,
// user group, calendar, schedule and old-format user imports, setimex's user
// and group imports, the main window's group dialog) renew its copy at once,
// and the next notification follows the change; the writers of nets and of
// what it takes at its start (wcnet, wcagent, wcnetmon, setimex's and
// dataimex's net imports, the main window's net and group commands, the
// environment, agent and command windows, a monitor group editor, wcenv)
// say the change waits, and the next start applies it. (The net editor's
// save says it through the same note; its own tests show it, since its
// forms cannot be linked beside the main window's into one program.)
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "forms_test_support.h"
#include "envdata/mailsrv.h"
#include "imexdrivers.h"
#include "korv/codec.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/mailservdlg.h"
#include "korv/agentwin/AgentDlgs.h"
#include "korv/agentwin/NfgDlg.h"
#include "korv/mainwin/dialogs.h"
#include "korv/mainwin/fmmain.h"
#include "korv/procgrped/prcmongrp.h"
#include "korv/remotecmdset/CmdProp.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/snapshot.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/serviceroad.h"
#include "korv/test/webconsole.h"
#include "korv/userswin/GrpDlg.h"
#include "korv/userswin/UserMan.h"
#include "RelayMonDat.h"
#include "korvdat.h"
#include "netdat.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

std::string U8(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }
std::string Cp932(const std::string& utf8) { return korv::codec::TextToCp932(utf8); }
const std::string kNote = "実行中のサービスには、サービスを再起動すると反映されます。";

using imexdrivers::Field;
using imexdrivers::Outcome;

class StoreRoad : public korv::test::ServiceRoadTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceRoadTest::SetUp());
    scratch_ = Install().parent_path() / "scratch";
    fs::create_directories(scratch_);
    sinkA_ = korv::test::SmtpSink::Start(scratch_ / "sinkA");
    sinkB_ = korv::test::SmtpSink::Start(scratch_ / "sinkB");
    ASSERT_TRUE(sinkA_ && sinkB_);
    ASSERT_TRUE(korv::test::UseMailSink(Install(), sinkA_->Port()));
    // The users the nets of the waiting writers mail.
    for (const char* u : {"u2", "u3", "u4", "gone1", "gone2"})
      ASSERT_EQ(User({"UserName=" + std::string(u), "MailAddress1=" + std::string(u) + "@example.test"}).exitCode, 0);
    StartService();
  }
  void TearDown() override {
    StopService();
    ServiceRoadTest::TearDown();
  }


  korv::test::WebRun Web(const std::string& program, const std::string& code, const std::vector<std::string>& body,
                         const std::string& from = "console@example.test") {
    return korv::test::RunWebProgram(
        Install(), program,
        korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: " + from,
                                    "_%Korvane_WEBCONSOLE_REQUEST: " + code},
                                   body));
  }
  // A reply's text: from the OutBox, or, once the running service's agent
  // took it from there, from the mail it sent to the requester.
  std::string ReplyText(const korv::test::WebRun& run, const std::string& requester) {
    if (const std::string r = run.Reply(); !r.empty()) return U8(r);
    std::string text;
    WaitFor(
        [&] {
          for (korv::test::SmtpSink* sink : {sinkA_.get(), sinkB_.get()})
            for (const auto& m : sink->Messages()) {
              const auto lines = korv::test::PyReadMail(m);
              if (std::none_of(lines.begin(), lines.end(), [&](const std::string& l) {
                    return l.rfind("H To: ", 0) == 0 && l.find(requester) != std::string::npos;
                  }))
                continue;
              for (const auto& l : lines)
                if (l.rfind("B ", 0) == 0) text += l.substr(2) + "\n";
              return true;
            }
          return false;
        },
        60s);
    return text;
  }
  korv::test::WebRun User(const std::vector<std::string>& common) {
    std::vector<std::string> body = {"[Common]"};
    body.insert(body.end(), common.begin(), common.end());
    return Web("wcuser", "UEntry", body);
  }
  Outcome Spawn(const std::vector<std::string>& argv) { return imexdrivers::Spawn(argv, scratch_); }
  Outcome Setimex(const std::vector<std::string>& args) { return imexdrivers::Setimex(args, scratch_); }
  Outcome Dataimex(const std::vector<std::string>& args) { return imexdrivers::Dataimex(args, scratch_); }
  // A file's text with one text replaced (as CP932, the file's own bytes).
  static void Replace(const fs::path& file, const std::string& from, const std::string& to) {
    std::string bytes = ReadFileBytes(file);
    const std::string f = Cp932(from), t = Cp932(to);
    const size_t at = bytes.find(f);
    ASSERT_NE(at, std::string::npos) << from << " in " << U8(bytes);
    bytes.replace(at, f.size(), t);
    korv::test::WriteFileBytes(file, bytes);
  }
  // A key of a service copy, read as the classes read the file.
  std::string ServiceCopy(const std::string& file, const std::string& section, const std::string& key) {
    TKorvMemIniFile f((Install() / "service/lib/group" / file).string());
    return f.ReadString(section, key, "<none>");
  }
  bool InServiceCopy(const std::string& user) {
    std::vector<std::string> sections;
    TKorvMemIniFile f((Install() / "service/lib/group/userlib.dat").string());
    f.ReadSections(sections);
    return std::find(sections.begin(), sections.end(), user) != sections.end();
  }

  // dialcmd -ni 001/<net>; the To of the notification mail (tagged by its
  // body) at the sink within `wait`, empty when none came.
  std::string Notified(const std::string& net, korv::test::SmtpSink& sink, std::chrono::seconds wait = 60s) {
    return NotifiedIn("001", net, sink, wait);
  }
  // dialcmd -ni <group>/<net> with a message tagged by its body; the tag.
  // A net the running service does not hold ends the run with 6 and names
  // the net on standard error (held: false).
  std::string Dial(const std::string& group, const std::string& net, bool held = true) {
    const std::string tag = "notice " + std::to_string(++notices_);
    const fs::path msg = Install() / "temp" / ("msg" + std::to_string(notices_) + ".txt");
    fs::create_directories(msg.parent_path());
    korv::test::WriteFileBytes(msg, "Subject: store road\r\n\r\n" + tag + "\r\n");
    const Outcome d = Spawn({(Install() / "program" / "dialcmd").string(), "-ni", group + "/" + net, "-fm", msg.string()});
    EXPECT_EQ(d.code, held ? 0 : 6) << d.out;
    if (!held) EXPECT_NE(d.out.find("連絡網 " + group + "/" + net + " を持っていない"), std::string::npos) << "[" << d.out << "]";
    return tag;
  }
  // A notification of <group>/<net> that mails no one: true once the
  // message log has one more line holding `why`.
  bool NotMailed(const std::string& group, const std::string& net, const std::string& why, bool held = true) {
    auto count = [&] {
      const std::string log = MessageLog();
      size_t n = 0;
      for (size_t at = 0; (at = log.find(why, at)) != std::string::npos; at += why.size()) ++n;
      return n;
    };
    const size_t before = count();
    Dial(group, net, held);
    return WaitFor([&] { return count() > before; }, 60s);
  }
  std::string NotifiedIn(const std::string& group, const std::string& net, korv::test::SmtpSink& sink,
                         std::chrono::seconds wait = 60s) {
    const std::string tag = Dial(group, net);
    std::string to;
    WaitFor(
        [&] {
          for (const auto& m : sink.Messages()) {
            if (ReadFileBytes(m).find(tag) == std::string::npos) continue;
            for (const auto& line : korv::test::PyReadMail(m))
              if (line.rfind("H To: ", 0) == 0) to = line.substr(6);
            return true;
          }
          return false;
        },
        wait);
    return to;
  }
  std::string MessageLog() { return U8(ReadFileBytes(Install() / "log" / "Message.log")); }

  fs::path scratch_;
  std::unique_ptr<korv::test::SmtpSink> sinkA_, sinkB_;
  int notices_ = 0;
};

// The user window: a grid edit of demo's first address, after the deletion
// of another user in the same window.
void UsersWindow(const std::string& address, const std::string& deleted) {
  TKorvRegDat::Reset();
  TfmUserMan w;
  w.show();
  ASSERT_TRUE(w.FormShow());
  auto row = [&](const std::string& name) {
    for (int r = 1; r <= w.sgUserList->rowCount(); ++r)
      if (TKorvNetUser* u = w.UserOfRow(r); u && u->Name == name) return r;
    return 0;
  };
  if (!deleted.empty()) {
    const int r = row(deleted);
    ASSERT_GT(r, 0);
    w.SelectRows(r, r);
    BoxAnswerer boxes({"btnYes"});
    w.DeleteUsers();
    ASSERT_EQ(boxes.seen.size(), 1u) << boxes.seen.back().text.toStdString();  // the question only
  }
  const int r = row("demo");
  ASSERT_GT(r, 0);
  BoxAnswerer boxes;
  w.sgUserList->setCurrentCell(r - 1, 2);
  w.sgUserList->item(r - 1, 2)->setText(QString::fromStdString(address));
  w.sgUserList->setCurrentCell(r - 1, 1);
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
}

TEST_F(StoreRoad, EveryWriterReachesTheRunningServiceOrSaysItWaits) {
  // ---- what the service reads at each notification: renewed at once ----
  struct Live {
    const char* writer;
    std::string address;  // demo's first address the writer stores
    std::function<void(const std::string& address)> store;
  };
  const fs::path csv = scratch_ / "users.csv", old = scratch_ / "users.txt", text = scratch_ / "setimex.txt";
  std::string current = "demo@localhost";
  // demo exported by the tool into the file, the address changed there and
  // the file imported back, each run ending with the tool's result ok; the
  // import's outcome in *imported.
  using Tool = Outcome (*)(const std::vector<std::string>&, const fs::path& scratch);
  auto throughFile = [&](Tool tool, const std::vector<std::string>& exportArgs,
                         const std::vector<std::string>& importArgs, const fs::path& file, const char* ok,
                         const std::string& a, Outcome* imported = nullptr) {
    Outcome r = tool(exportArgs, scratch_);
    ASSERT_EQ(Field(r.out, "result"), ok) << r.out;
    Replace(file, current, a);
    r = tool(importArgs, scratch_);
    ASSERT_EQ(Field(r.out, "result"), ok) << r.out;
    if (imported) *imported = r;
  };
  const std::vector<Live> live = {
      {"wcuser UEntry", "web@example.test",
       [&](const std::string& a) {
         const auto run = User({"UserName=demo", "MailAddress1=" + a});
         ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
         EXPECT_FALSE(run.Logged(kNote));
       }},
      {"userswin, after a deletion in the window", "window@example.test",
       [&](const std::string& a) { UsersWindow(a, "gone1"); }},
      {"dataimex user CSV import", "csv@example.test",
       [&](const std::string& a) {
         throughFile(imexdrivers::Dataimex, {"export-users-csv", csv.string(), "demo"},
                     {"import-users-csv", csv.string(), "1", "demo"}, csv, "0", a);
       }},
      {"dataimex old-format user import", "old@example.test",
       [&](const std::string& a) {
         throughFile(imexdrivers::Dataimex, {"export-users-old", old.string(), "demo"},
                     {"import-users-old", old.string(), "1", "demo"}, old, "0", a);
       }},
      {"setimex user import", "text@example.test",
       [&](const std::string& a) {
         Outcome r;
         ASSERT_NO_FATAL_FAILURE(throughFile(imexdrivers::Setimex, {"export-users", "demo", text.string(), "0", "1"},
                                             {"import-users", text.string(), "1", "demo"}, text, "1", a, &r));
         EXPECT_EQ(Field(r.out, "message"), "(unchanged)") << r.out;
       }},
  };
  for (const Live& w : live) {
    SCOPED_TRACE(w.writer);
    ASSERT_NO_FATAL_FAILURE(w.store(w.address));
    current = w.address;
    EXPECT_EQ(ServiceCopy("userlib.dat", "demo", "MailAddress1"), w.address);
    EXPECT_EQ(Notified("0001", *sinkA_), w.address) << MessageLog();
  }
  // The users deleted are gone from the service's copy: by the window above,
  // by dataimex here.
  EXPECT_FALSE(InServiceCopy("gone1"));
  Outcome r = Dataimex({"delete-users", "gone2"});
  EXPECT_EQ(Field(r.out, "result"), "0") << r.out;
  EXPECT_FALSE(InServiceCopy("gone2"));
  EXPECT_TRUE(InServiceCopy("u2"));

  // Quiet hours: demo's own schedule keeps mail off all day; the setimex
  // import of the schedule with every hour open lifts them for the running
  // service.
  {
    std::vector<std::string> body = {"[Common]", "UserName=demo", "ScheduleType=1", "[Schedule]"};
    for (int h = 0; h < 48; ++h) body.push_back(std::to_string(h) + "=0,0,0,0,0,1,0,0,0,0,0,0,0");
    ASSERT_EQ(Web("wcuser", "UEntry", body).exitCode, 0);
    EXPECT_TRUE(NotMailed("001", "0001", "通知時間外のためdemoへのメールによる通知を行いませんでした")) << MessageLog();
    r = Setimex({"export-users", "demo", text.string(), "0", "1"});
    ASSERT_EQ(Field(r.out, "result"), "1") << r.out;
    std::string t = U8(ReadFileBytes(text));
    const size_t at = t.find("[SCHEDULEdemo]");
    ASSERT_NE(at, std::string::npos) << t;
    t = t.substr(0, at) + std::regex_replace(t.substr(at), std::regex("×"), "○");
    korv::test::WriteFileBytes(text, Cp932(t));
    r = Setimex({"import-users", text.string(), "1", "demo"});
    ASSERT_EQ(Field(r.out, "result"), "1") << r.out;
    EXPECT_EQ(Notified("0001", *sinkA_), current) << MessageLog();
  }

  // A group's settings: the main window's group dialog, wcnetgroup GEntry,
  // setimex's group import; the copy takes them, the notification still goes.
  {
    TKorvRegDat::Reset();
    TKorvGroup group("001");
    group.Load(TKorvRegDat::GetGroupDir());
    TfmGroupProp dialog(nullptr, &group);
    dialog.FormShow();
    dialog.edtComment->setText(QString::fromUtf8("窓の題"));
    BoxAnswerer boxes;
    dialog.btnOkClick();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(ServiceCopy("group.001", "Settings", "Title"), "窓の題");
  }
  auto gentry = Web("wcnetgroup", "GEntry", {"NetGrpId=001", "[Settings]", "Title=ウェブの題"});
  ASSERT_EQ(gentry.exitCode, 0) << ::testing::PrintToString(gentry.logLines);
  EXPECT_EQ(ServiceCopy("group.001", "Settings", "Title"), "ウェブの題");
  const fs::path groups = scratch_ / "groups.txt";
  r = Setimex({"export-groups", "001", groups.string(), "0", "1"});
  ASSERT_EQ(Field(r.out, "result"), "1") << r.out;
  Replace(groups, "ウェブの題", "移入の題");
  r = Setimex({"import-groups", groups.string(), "1", "001"});
  ASSERT_EQ(Field(r.out, "result"), "1") << r.out;
  EXPECT_EQ(ServiceCopy("group.001", "Settings", "Title"), "移入の題");
  EXPECT_EQ(Notified("0001", *sinkA_), current) << MessageLog();

  // ---- what the service takes at its start: each writer says it waits ----
  struct Waits {
    const char* writer;
    std::function<void()> store;  // asserts the writer said so
  };
  const fs::path nets = scratch_ / "nets.txt", json = scratch_ / "groups.json";
  const std::vector<Waits> waits = {
      {"wcnet NEntry of net 0002 for u2",
       [&] {
         const auto run = Web("wcnet", "NEntry",
                              {"[Net]", "NewEntry=1", "NetID=0002", "NetGrpID=001", "Count=1", "Entry0=u2,2"});
         ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
         EXPECT_TRUE(run.Logged(kNote)) << ::testing::PrintToString(run.logLines);
       }},
      {"setimex net import of 0003 for u3",
       [&] {
         Outcome o = Setimex({"export-nets", "001", "0002", nets.string(), "0", "1"});
         ASSERT_EQ(Field(o.out, "result"), "1") << o.out;
         Replace(nets, "netdef,'001,'0002", "netdef,'001,'0003");
         Replace(nets, "[通知先情報001-0002]", "[通知先情報001-0003]");
         Replace(nets, "notify,2,u2", "notify,2,u3");
         o = Setimex({"import-nets", nets.string(), "1", "001", "*"});
         ASSERT_EQ(Field(o.out, "result"), "1") << o.out;
         EXPECT_EQ(Field(o.out, "message"), "1028-I: " + kNote) << o.out;
       }},
      {"dataimex JSON import giving net 0002 to u4",
       [&] {
         Outcome o = Dataimex({"export-json", json.string(), "001"});
         ASSERT_EQ(Field(o.out, "result"), "0") << o.out;
         Replace(json, "\"u2\"", "\"u4\"");
         o = Dataimex({"import-json", json.string(), "1", "001"});
         ASSERT_EQ(Field(o.out, "result"), "0") << o.out;
         EXPECT_EQ(Field(o.out, "reason"), kNote) << o.out;
       }},
      {"the environment window's apply",
       [&] {
         TKorvRegDat::Reset();
         TfmEnvDlg w;
         w.Launch = [](const std::vector<std::string>&) { return true; };
         {
           BoxAnswerer quiet;
           ASSERT_TRUE(w.FormCreate());
         }
         w.show();
         BoxAnswerer boxes;
         w.btnA->click();
         ASSERT_EQ(boxes.seen.size(), 1u);
         EXPECT_EQ(boxes.seen[0].text.toStdString(), kNote);
       }},
      {"wcenv SysEnvSet of the SMTP port alone",
       [&] {
         const auto run = Web("wcenv", "SysEnvSet", {"[E-Mail]", "SMTPPort=" + std::to_string(sinkB_->Port())});
         ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
         EXPECT_TRUE(run.Logged(kNote)) << ::testing::PrintToString(run.logLines);
       }},
  };
  for (const Waits& w : waits) {
    SCOPED_TRACE(w.writer);
    ASSERT_NO_FATAL_FAILURE(w.store());
  }
  // The running service still has what it took at its start: no net 0002
  // (the request for it ends non-zero, naming the net), the first mail server.
  EXPECT_TRUE(NotMailed("001", "0002", "通知グループ[001]にネットID[0002]は登録されていません。", false)) << MessageLog();
  EXPECT_EQ(Notified("0001", *sinkA_), current);

  // The next start applies every change.
  StopService();
  StartService();
  EXPECT_EQ(Notified("0002", *sinkB_), "u4@example.test") << MessageLog();
  EXPECT_EQ(Notified("0003", *sinkB_), "u3@example.test") << MessageLog();
  EXPECT_EQ(Notified("0001", *sinkB_), current) << MessageLog();
}

// A section list of a service copy in service/lib/group.
std::vector<std::string> CopySections(const fs::path& install, const std::string& file) {
  std::vector<std::string> sections;
  TKorvMemIniFile f((install / "service/lib/group" / file).string());
  f.ReadSections(sections);
  return sections;
}
bool Has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// The user window open on a group (as its list box chooses it).
void OnGroup(TfmUserMan& w, const std::string& name) {
  const int i = w.cmbGrpList->findText(QString::fromStdString(name));
  ASSERT_GE(i, 0) << name;
  w.cmbGrpList->setCurrentIndex(i);
  w.ChangeGroup(name);
}

// User groups, calendars and schedules: dataimex's user group, calendar and
// schedule CSV imports and the user window's group commands renew the
// running service's copies at once, and the next notification follows.
TEST_F(StoreRoad, UserGroupsCalendarsAndSchedulesReachTheRunningServiceAtOnce) {
  const fs::path groups = scratch_ / "usergroups.csv", users = scratch_ / "users.csv", cal = scratch_ / "cal.csv",
                 sch = scratch_ / "sch.csv";
  // Deliberately not the installation's capacity of one user group: room
  // for the groups the imports and the window make.
  ASSERT_TRUE(korv::test::UseCapacity("$UserGroupMax", 4));
  // A net for u2, which the service takes at its next start.
  {
    const auto run = Web("wcnet", "NEntry", {"[Net]", "NewEntry=1", "NetID=0002", "NetGrpID=001", "Count=1", "Entry0=u2,2"});
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  }
  StopService();
  StartService();
  // A user group from its CSV file and u2 moved into it by its user row, in
  // one import (a group is stored with the users it holds). The group's user
  // file is copied beside the service's userlib.dat, and usergrp.dat's copy
  // names it for u2: the next notification finds u2 there.
  Outcome r = Dataimex({"export-usergroups-csv", groups.string(), "u2"});
  ASSERT_EQ(Field(r.out, "result"), "0") << r.out;
  korv::test::WriteFileBytes(groups, ReadFileBytes(groups) + Cp932("営業\r\n"));
  r = Dataimex({"export-users-csv", users.string(), "u2"});
  ASSERT_EQ(Field(r.out, "result"), "0") << r.out;
  {
    std::string t = U8(ReadFileBytes(users));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(t, m, std::regex("\r\nu2,([^,\r\n]*),"))) << t;
    t.replace(m.position(0), m.length(0), "\r\nu2,営業,");
    korv::test::WriteFileBytes(users, Cp932(t));
  }
  r = Dataimex({"import-usergroups-csv", groups.string(), "1", users.string(), "u2"});
  ASSERT_EQ(Field(r.out, "result"), "0") << r.out;
  EXPECT_TRUE(Has(CopySections(Install(), "usergrp.dat"), "営業"));
  const std::string file = ServiceCopy("usergrp.dat", "$UserFile", "u2");
  ASSERT_NE(file, "<none>");
  ASSERT_NE(file, "userlib.dat");
  EXPECT_EQ(ServiceCopy(file, "u2", "MailAddress1"), "u2@example.test");
  EXPECT_FALSE(InServiceCopy("u2"));
  EXPECT_EQ(Notified("0002", *sinkA_), "u2@example.test") << MessageLog();

  // The user window renames the group and makes another; the copy has both.
  {
    TKorvRegDat::Reset();
    TfmUserMan w;
    w.show();
    ASSERT_TRUE(w.FormShow());
    ASSERT_NO_FATAL_FAILURE(OnGroup(w, "営業"));
    BoxAnswerer boxes;
    formstest::WhenShown<TfmGrpNameChange>([](TfmGrpNameChange* d) {
      d->edtNewGrpName->setText(QString::fromUtf8("本部"));
      d->btnOK->click();
    });
    w.RenameGroup();
    formstest::WhenShown<TfmNewGrp>([](TfmNewGrp* d) {
      d->edtGrpName->setText(QString::fromUtf8("臨時"));
      d->btnOK->click();
    });
    w.NewGroup();
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
  }
  {
    const auto sections = CopySections(Install(), "usergrp.dat");
    EXPECT_TRUE(Has(sections, "本部"));
    EXPECT_TRUE(Has(sections, "臨時"));
    EXPECT_FALSE(Has(sections, "営業"));
  }
  EXPECT_EQ(Notified("0001", *sinkA_), "demo@localhost") << MessageLog();

  // Quiet hours set by wcuser, lifted by dataimex's schedule import; then
  // every day made a holiday with mail off on holidays, lifted by its
  // calendar import.
  auto quiet = [&](bool calendar) {
    std::vector<std::string> body = {"[Common]", "UserName=demo", "ScheduleType=1"};
    if (calendar) body.insert(body.end(), {"CalenderType=1", "[Calender]", "WeekDay=1,1,1,1,1,1,1"});
    body.push_back("[Schedule]");
    // Keys 0-23 are the working day's hours, 24-47 the day off's.
    for (int h = 0; h < 48; ++h)
      body.push_back(std::to_string(h) + (calendar && h < 24 ? "=0,0,0,0,0,0,0,0,0,0,0,0,0" : "=0,0,0,0,0,1,0,0,0,0,0,0,0"));
    const auto run = Web("wcuser", "UEntry", body);
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(NotMailed("001", "0001", "通知時間外のためdemoへのメールによる通知を行いませんでした")) << MessageLog();
  };
  struct Lift {
    const char* what;
    bool calendar;
    fs::path file;
    std::string from, to;
  };
  for (const Lift& l : {Lift{"schedule import", false, sch, "×", "○"}, Lift{"calendar import", true, cal, "休日", "平日"}}) {
    SCOPED_TRACE(l.what);
    ASSERT_NO_FATAL_FAILURE(quiet(l.calendar));
    const std::string kind = l.calendar ? "calendar" : "schedule";
    r = Dataimex({"export-" + kind + "-csv", l.file.string(), "demo"});
    ASSERT_EQ(Field(r.out, "result"), "0") << r.out;
    const std::string t = U8(ReadFileBytes(l.file));
    ASSERT_NE(t.find("\r\nuser,demo,"), std::string::npos) << t;
    korv::test::WriteFileBytes(l.file, Cp932(std::regex_replace(t, std::regex(l.from), l.to)));
    r = Dataimex({"import-" + kind + "-csv", l.file.string(), "1", "2"});
    ASSERT_EQ(Field(r.out, "result"), "0") << r.out;
    const fs::path own = fs::path(l.calendar ? "calender" : "schedule") / (l.calendar ? "demo.tca" : "demo.tsh");
    const std::string stored = ReadFileBytes(Install() / "lib" / own);
    EXPECT_EQ(U8(stored).find(l.calendar ? "=1" : ",1,"), std::string::npos) << U8(stored);
    EXPECT_EQ(ReadFileBytes(Install() / "service/lib" / own), stored);
    EXPECT_EQ(Notified("0001", *sinkA_), "demo@localhost") << MessageLog();
  }

  // The user window deletes the group that holds u2: u2 and the group's
  // user file go from the service's copies too.
  {
    TKorvRegDat::Reset();
    TfmUserMan w;
    w.show();
    ASSERT_TRUE(w.FormShow());
    ASSERT_NO_FATAL_FAILURE(OnGroup(w, "本部"));
    BoxAnswerer boxes({"btnYes"});
    w.DeleteGroup();
    ASSERT_EQ(boxes.seen.size(), 1u) << boxes.seen.back().text.toStdString();  // the question only
  }
  EXPECT_FALSE(fs::exists(Install() / "service/lib/group" / file));
  EXPECT_EQ(ServiceCopy("usergrp.dat", "$UserFile", "u2"), "<none>");
  EXPECT_FALSE(Has(CopySections(Install(), "usergrp.dat"), "本部"));
}

// The main window's tree node of a net group, by its id.
QTreeWidgetItem* GroupNode(TfmMain& fm, const std::string& id) {
  QTreeWidgetItem* root = fm.NetRootNode();
  for (int i = 0; i < root->childCount(); ++i)
    if (root->child(i)->text(0).endsWith(QString::fromStdString("(" + id + ")"))) return root->child(i);
  return nullptr;
}
void ChooseGroup(TfmMain& fm, const std::string& id) {
  QTreeWidgetItem* node = GroupNode(fm, id);
  ASSERT_NE(node, nullptr) << id;
  fm.tvFunction->setFocus();
  fm.tvFunction->setCurrentItem(node);
}
void ChooseNet(TfmMain& fm, const std::string& net) {
  fm.lvNetList->setFocus();
  for (int i = 0; i < fm.lvNetList->topLevelItemCount(); ++i)
    if (fm.lvNetList->topLevelItem(i)->text(0) == QString::fromStdString(net)) {
      fm.lvNetList->setCurrentItem(fm.lvNetList->topLevelItem(i));
      fm.lvNetList->topLevelItem(i)->setSelected(true);
      return;
    }
  FAIL() << "no net " << net;
}

// The writers of nets, net groups and what the service takes at its start,
// beside the first table's: the web console's net copy and delete, agent and
// network monitor stores, the main window's net and group commands, the
// agent and command windows, a monitor group editor and dataimex's
// old-format net import. Each says the change waits (a web-console reply
// opens with the service-start mark); the running service keeps what it
// took at its start, and its next start applies every change. A copy or a
// delete of a net that is not there is refused by name, writing nothing.
TEST_F(StoreRoad, NetAndStartSettingWritersSayTheChangeWaits) {
  // Nets the service takes at its next start: 0002 for u2, 0003 for u3.
  for (const auto& [net, user] : {std::pair{"0002", "u2"}, std::pair{"0003", "u3"}}) {
    const auto run = Web("wcnet", "NEntry",
                         {"[Net]", "NewEntry=1", std::string("NetID=") + net, "NetGrpID=001", "Count=1",
                          std::string("Entry0=") + user + ",2"});
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  }
  StopService();
  StartService();
  ASSERT_EQ(Notified("0002", *sinkA_), "u2@example.test") << MessageLog();

  const std::string mark = "KorvWBH-Error_103 Takes Effect At Next Service Start.";
  int requests = 0;
  // A web-console store: done, its note logged, its reply opening with the mark.
  auto web = [&](const std::string& program, const std::string& code, const std::vector<std::string>& body) {
    const std::string from = "console" + std::to_string(++requests) + "@example.test";
    const auto run = Web(program, code, body, from);
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(run.Logged(kNote)) << ::testing::PrintToString(run.logLines);
    const std::string reply = ReplyText(run, from);
    const size_t body0 = reply.find("\r\n\r\n");
    EXPECT_EQ(reply.find(mark), body0 == std::string::npos ? 0 : body0 + 4) << reply;
  };
  // A window's note: the last box it showed.
  auto noted = [](const BoxAnswerer& boxes, const std::string& saved) {
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.seen.back().text.toStdString(), saved.empty() ? kNote : saved + "\n" + kNote);
  };
  auto mainWindow = [] {
    TKorvRegDat::Reset();
    auto fm = std::make_unique<TfmMain>(nullptr);
    fm->FormCreate();
    QApplication::processEvents();
    return fm;
  };
  const fs::path groupFile = Install() / "lib/group/group.001", nets = scratch_ / "nets.txt";
  struct Waits {
    const char* writer;
    std::function<void()> store;
  };
  const std::vector<Waits> waits = {
      {"wcnet NCopy of 0001 to 0004",
       [&] { web("wcnet", "NCopy", {"OrgNetId=0001", "OrgNetGrpId=001", "NewNetId=0004", "NewNetGrpId=001"}); }},
      {"wcnet NDel of 0002", [&] { web("wcnet", "NDel", {"NetId=0002", "NetGrpId=001"}); }},
      {"wcnet NCopy and NDel of net 0009, not there",
       [&] {
         const std::string before = ReadFileBytes(groupFile);
         auto copy = Web("wcnet", "NCopy", {"OrgNetId=0009", "OrgNetGrpId=001", "NewNetId=0008", "NewNetGrpId=001"});
         EXPECT_NE(copy.exitCode, 0);
         EXPECT_TRUE(copy.Logged("コピー元の連絡網グループ[001]の連絡網[0009]は登録されていません"))
             << ::testing::PrintToString(copy.logLines);
         auto del = Web("wcnet", "NDel", {"NetId=0009", "NetGrpId=001"});
         EXPECT_NE(del.exitCode, 0);
         EXPECT_TRUE(del.Logged("連絡網グループ[001]の連絡網[0009]は登録されていません"))
             << ::testing::PrintToString(del.logLines);
         EXPECT_EQ(ReadFileBytes(groupFile), before);
       }},
      {"wcagent AgentSet", [&] { web("wcagent", "AgentSet", {"[Inter]", "Addr=192.0.2.7"}); }},
      {"wcnetmon NMSet",
       [&] { web("wcnetmon", "NMSet", {"[NetMon]", "Key=", "ID=網監視", "Comment=基幹", "Count=1", "Host0=gw,127.0.0.2"}); }},
      {"the main window's net copy of 0001 to 0005",
       [&] {
         auto fm = mainWindow();
         ASSERT_NO_FATAL_FAILURE(ChooseGroup(*fm, "001"));
         ASSERT_NO_FATAL_FAILURE(ChooseNet(*fm, "0001"));
         formstest::WhenShown<TfmCopyNet>([](TfmCopyNet* d) {
           d->edtID->setText("0005");
           d->btnOk->click();
         });
         BoxAnswerer boxes;
         fm->OnCopyNet();
         noted(boxes, "連絡網をコピーしました。");
       }},
      {"the main window's net delete of 0003",
       [&] {
         auto fm = mainWindow();
         ASSERT_NO_FATAL_FAILURE(ChooseGroup(*fm, "001"));
         ASSERT_NO_FATAL_FAILURE(ChooseNet(*fm, "0003"));
         BoxAnswerer boxes({"btnYes"});
         fm->OnDeleteNet();
         noted(boxes, "連絡網を削除しました。");
       }},
      {"the main window's group copies of 001 to 002 and 003, and delete of 003",
       [&] {
         auto fm = mainWindow();
         for (const char* to : {"002", "003"}) {
           ASSERT_NO_FATAL_FAILURE(ChooseGroup(*fm, "001"));
           formstest::WhenShown<TfmGroupCopy>([to](TfmGroupCopy* d) {
             d->edtGroup->setText(to);
             d->btnOk->click();
           });
           BoxAnswerer boxes;
           fm->OnGroupCopy();
           noted(boxes, "グループをコピーしました。");
         }
         ASSERT_NO_FATAL_FAILURE(ChooseGroup(*fm, "003"));
         BoxAnswerer boxes({"btnYes"});
         fm->OnGroupDelete();
         noted(boxes, "グループを削除しました。");
         EXPECT_EQ(GroupNode(*fm, "003"), nullptr);
       }},
      {"the agent window's OK",
       [&] {
         TKorvRegDat::Reset();
         TfmNfgDlg w;
         w.show();
         ASSERT_TRUE(w.FormShow());
         BoxAnswerer boxes;
         // The retry interval's notice a new installation shows at each save.
         formstest::WhenShown<TfmCnfIval>([](TfmCnfIval* d) { d->btnOK->click(); });
         w.btnOkClick();
         EXPECT_EQ(w.result(), QDialog::Accepted);
         noted(boxes, "");
       }},
      {"the command window's OK",
       [&] {
         TKorvRegDat::Reset();
         TfmCmdProp w;
         ASSERT_TRUE(w.FormCreate());
         w.FormShow();
         w.show();
         BoxAnswerer boxes;
         w.btnOKClick();
         EXPECT_EQ(w.result(), QDialog::Accepted);
         noted(boxes, "");
       }},
      {"the process monitor group editor's OK",
       [&] {
         TKorvRegDat::Reset();
         TfmPrcMonGrp w;
         ASSERT_TRUE(w.FormCreate({}));
         w.show();
         w.edtGrpName->setText("sleepers");
         w.cbxMonType->setCurrentIndex(1);
         w.Group()->ProcessList.Strings = {"sleep"};
         w.Page->setCurrentWidget(w.tabMailAgent);
         w.tabMailAgent->chkSendMail->click();
         w.tabMailAgent->edtMailAddr->setText("ops@example.test");
         BoxAnswerer boxes;
         w.btnOK->click();
         EXPECT_EQ(w.result(), QDialog::Accepted);
         noted(boxes, "");
       }},
      {"dataimex old-format net import of 0006 for u4",
       [&] {
         Outcome o = Setimex({"export-nets", "001", "0001", nets.string(), "0", "1"});
         ASSERT_EQ(Field(o.out, "result"), "1") << o.out;
         Replace(nets, "netdef,'001,'0001", "netdef,'001,'0006");
         Replace(nets, "[通知先情報001-0001]", "[通知先情報001-0006]");
         const std::string t = U8(ReadFileBytes(nets));
         ASSERT_TRUE(std::regex_search(t, std::regex("\r\nnotify,[0-9]+,demo\\b"))) << t;
         korv::test::WriteFileBytes(nets, Cp932(std::regex_replace(t, std::regex("(\r\nnotify,[0-9]+,)demo\\b"), "$1u4")));
         o = Dataimex({"import-old-nets", nets.string(), "1", "0", "0", "1", "1", "-"});
         ASSERT_EQ(Field(o.out, "result"), "0") << o.out;
         EXPECT_EQ(Field(o.out, "reason"), kNote) << o.out;
       }},
  };
  for (const Waits& w : waits) {
    SCOPED_TRACE(w.writer);
    ASSERT_NO_FATAL_FAILURE(w.store());
  }
  // The running service has the nets it took at its start.
  EXPECT_EQ(Notified("0002", *sinkA_), "u2@example.test") << MessageLog();
  EXPECT_TRUE(NotMailed("001", "0004", "通知グループ[001]にネットID[0004]は登録されていません。", false)) << MessageLog();

  // Its next start applies every change.
  StopService();
  StartService();
  EXPECT_EQ(Notified("0004", *sinkA_), "demo@localhost") << MessageLog();
  EXPECT_EQ(Notified("0005", *sinkA_), "demo@localhost") << MessageLog();
  EXPECT_EQ(Notified("0006", *sinkA_), "u4@example.test") << MessageLog();
  EXPECT_EQ(NotifiedIn("002", "0001", *sinkA_), "demo@localhost") << MessageLog();
  for (const char* deleted : {"0002", "0003"})
    EXPECT_TRUE(NotMailed("001", deleted, std::string("通知グループ[001]にネットID[") + deleted + "]は登録されていません。", false))
        << MessageLog();
}

// A service copy that cannot be renewed (its folder made immutable) is told
// to the person: dataimex's result 8994 with its reason, setimex's 1029-E
// message, the main window's group dialog's box; the installation's own
// files are saved.
TEST_F(StoreRoad, AFailedServiceCopyIsTold) {
  const fs::path copies = Install() / "service/lib/group";
  ASSERT_TRUE(fs::exists(copies / "group.001"));
  struct Unfreeze {
    fs::path p;
    ~Unfreeze() { korv::test::SetImmutable(p, false); }
  } unfreeze{copies};
  ASSERT_TRUE(korv::test::SetImmutable(copies, true));
  const std::string told = "保存しましたが、実行中のサービス用のファイルを更新できませんでした（";
  const fs::path csv = scratch_ / "users.csv", text = scratch_ / "setimex.txt";

  Outcome r = Dataimex({"export-users-csv", csv.string(), "demo"});
  ASSERT_EQ(Field(r.out, "result"), "0") << r.out;
  Replace(csv, "demo@localhost", "csv@example.test");
  r = Dataimex({"import-users-csv", csv.string(), "1", "demo"});
  EXPECT_EQ(Field(r.out, "result"), "8994") << r.out;
  EXPECT_EQ(Field(r.out, "reason").rfind(told, 0), 0u) << r.out;
  EXPECT_NE(Field(r.out, "reason").find(kNote), std::string::npos) << r.out;

  r = Setimex({"export-users", "demo", text.string(), "0", "1"});
  ASSERT_EQ(Field(r.out, "result"), "1") << r.out;
  Replace(text, "csv@example.test", "text@example.test");
  r = Setimex({"import-users", text.string(), "1", "demo"});
  EXPECT_EQ(Field(r.out, "message").rfind("1029-E: " + told, 0), 0u) << r.out;

  TKorvMemIniFile lib((Install() / "lib/group/userlib.dat").string());
  EXPECT_EQ(lib.ReadString("demo", "MailAddress1", ""), "text@example.test");

  {
    TKorvRegDat::Reset();
    TKorvGroup group("001");
    group.Load(TKorvRegDat::GetGroupDir());
    TfmGroupProp dialog(nullptr, &group);
    dialog.FormShow();
    dialog.edtComment->setText(QString::fromUtf8("凍った題"));
    BoxAnswerer boxes;
    dialog.btnOkClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.endsWith(QString::fromUtf8(kNote))) << boxes.seen[0].text.toStdString();
  }
  TKorvGroup saved("001");
  saved.Load(TKorvRegDat::GetGroupDir());
  EXPECT_EQ(saved.Title, "凍った題");
  EXPECT_NE(ServiceCopy("group.001", "Settings", "Title"), "凍った題");
}

// The lines of every stored file (lib/, the agent's permission file, the
// product's registry but for a running count) as a multiset per file, and
// the lines one store took away ("-") and added ("+"), by file.
using Lines = std::map<std::string, std::multiset<std::string>>;
Lines StoredLines(const fs::path& install) {
  Lines out;
  auto take = [&](const std::string& name, const std::string& bytes) {
    std::multiset<std::string>& lines = out[name];
    std::string text = bytes;
    for (size_t at, from = 0; from < text.size(); from = at + 1) {
      at = text.find('\n', from);
      if (at == std::string::npos) at = text.size();
      std::string line = text.substr(from, at - from);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.insert(U8(line));
    }
  };
  for (const auto& [rel, bytes] :
       korv::test::TakeTree(install, {.only = {"lib/", "program/korvane.ini"}}))
    take(rel, bytes);
  const std::string reg = (install / "temp" / "stores.reg").string();
  std::string why;
  EXPECT_EQ(korv::reg::ExportReg(korv::reg::kProductRoot, reg, &why), korv::reg::Status::Ok) << why;
  // The mail encoder's Message-ID counter moves with every mail anyone
  // sends, the service's own included: a count, not a setting.
  std::string regText = ReadFileBytes(reg), kept;
  for (size_t at, from = 0; from < regText.size(); from = at + 1) {
    at = regText.find('\n', from);
    if (at == std::string::npos) at = regText.size();
    const std::string line = regText.substr(from, at - from);
    if (line.find("\"CreateMessageIDNumber\"=") == std::string::npos) kept += line + "\n";
  }
  take("registry", kept);
  fs::remove(reg);
  return out;
}
std::vector<std::string> LineChanges(const Lines& before, const Lines& after) {
  std::vector<std::string> out;
  std::set<std::string> files;
  for (const auto& [f, l] : before) files.insert(f);
  for (const auto& [f, l] : after) files.insert(f);
  static const std::multiset<std::string> none;
  for (const std::string& f : files) {
    const auto& b = before.count(f) ? before.at(f) : none;
    const auto& a = after.count(f) ? after.at(f) : none;
    std::vector<std::string> gone, came;
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(gone));
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(came));
    for (const auto& l : gone) out.push_back(f + ": -" + l);
    for (const auto& l : came) out.push_back(f + ": +" + l);
  }
  return out;
}

// Three stores that name a part of what they store, with the service
// running: the SMTP port alone, one permission channel alone, a contact
// unit's [Common] with its address alone. Each changes what it names and no
// other stored line (the rest of the mail server entry, the other servers,
// the command list, the other channels, the unit's port, relays and
// actions); the running service still mails, and after its next start it
// mails through the new port.
TEST_F(StoreRoad, PartialStoresChangeOnlyWhatTheyName) {
  // What the partial stores are laid over, stored by the same programs.
  const std::string unit = "192.0.2.30";
  auto full = Web("wcrelaymon", "RMSet",
                  {"[Common]", "IPAddress=" + unit, "Port=10001", "Relay=1,2", "Comment=盤", "[Relay01-ON]",
                   "Count=1", "Command1=\"/bin/true\" on", "Comment1=c1", "[Relay01-OFF]", "Count=1",
                   "Command1=\"/bin/true\" off", "Comment1=c2"});
  ASSERT_EQ(full.exitCode, 0) << ::testing::PrintToString(full.logLines);
  auto perms = Web("wcagent", "ExCmdSet",
                   {"[AllowCommandExecution]", "dialcmd=1", "/usr/bin/logger=1", "[AllowMsgProtocolHeader]",
                    "_$Command_Execution=1", "[AllowMailProtocolHeader]", "_$Command_Execution=1",
                    "[AllowAgentProtocolHeader]", "_$Command_Execution=0"});
  ASSERT_EQ(perms.exitCode, 0) << ::testing::PrintToString(perms.logLines);
  // A second mail server entry, added in the environment window, that the
  // SMTP port store must keep.
  {
    TKorvRegDat::Reset();
    TfmEnvDlg w;
    w.Launch = [](const std::vector<std::string>&) { return true; };
    {
      BoxAnswerer quiet;
      ASSERT_TRUE(w.FormCreate());
    }
    w.show();
    w.Pages()->tabBar()->setCurrentIndex(static_cast<int>(EnvPage::EMail));
    formstest::WhenShown<TfmMailServDlg>([](TfmMailServDlg* d) {
      d->edtSMTPServerName->setText("127.0.0.2");
      d->edtMailSenderName->setText("K2");
      d->edtMailSenderAddr->setText("k2@localhost");
      d->btnOK->click();
    });
    w.btnAddMServClick();
    ASSERT_EQ(w.lvMailServerList->topLevelItemCount(), 2);
    BoxAnswerer boxes;
    w.btnA->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), kNote);
  }
  {
    TKorvMailSrvDat list;
    list.Load();
    ASSERT_EQ(list.Count(), 2);
    ASSERT_EQ(list.Get(0)->SMTPPort, sinkA_->Port());
    ASSERT_EQ(list.Get(1)->SMTPServer, "127.0.0.2");
  }

  const std::string portA = std::to_string(sinkA_->Port()), portB = std::to_string(sinkB_->Port());
  struct Row {
    const char* what;
    std::string program, code;
    std::vector<std::string> body;
    std::vector<std::string> changes;  // every stored line it takes away or adds
  };
  const std::vector<Row> rows = {
      {"SysEnvSet [E-Mail] SMTPPort alone", "wcenv", "SysEnvSet", {"[E-Mail]", "SMTPPort=" + portB},
       {"lib/Network/network.dat: -SMTPPort=" + portA, "lib/Network/network.dat: +SMTPPort=" + portB}},
      {"ExCmdSet one channel", "wcagent", "ExCmdSet", {"[AllowAgentProtocolHeader]", "_$Command_Execution=1"},
       {"program/korvane.ini: -_$Command_Execution=0", "program/korvane.ini: +_$Command_Execution=1"}},
      {"RMSet [Common] with the address alone", "wcrelaymon", "RMSet", {"[Common]", "IPAddress=" + unit}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Lines before = StoredLines(Install());
    const auto run = Web(r.program, r.code, r.body);
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(run.Logged(kNote)) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(LineChanges(before, StoredLines(Install())), r.changes);
  }
  // What each store was laid over, read back through the classes.
  {
    TKorvMailSrvDat list;
    list.Load();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0)->SMTPServer, "127.0.0.1");
    EXPECT_EQ(list.Get(1)->SMTPServer, "127.0.0.2");
    EXPECT_EQ(list.Get(1)->From, "K2");
  }
  {
    const fs::path folder = Install() / "lib" / "inputchk";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("RLM", 0) == 0) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    TKorvRelayMonItem u(1, false, 0, folder.string());
    u.LoadFromFile(files[0].string());
    EXPECT_EQ(u.IPAddress, unit);
    EXPECT_EQ(u.Port, "10001");
    EXPECT_EQ(u.Relay, "1,2");
    EXPECT_EQ(u.Comment, "盤");
    ASSERT_EQ(u.Count(), 2);
    EXPECT_EQ(u.Get(0)->Count() + u.Get(1)->Count(), 2);
  }
  // The running service mails as before; after its next start, through the
  // new port.
  EXPECT_EQ(Notified("0001", *sinkA_), "demo@localhost") << MessageLog();
  StopService();
  StartService();
  EXPECT_EQ(Notified("0001", *sinkB_), "demo@localhost") << MessageLog();
}

}  // namespace
