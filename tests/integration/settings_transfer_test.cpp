// Settings moved from one installation to another: installation A, made by
// korvinit create, gets its users from the real wcuser and its nets from the
// real wcnet; the real setimex (settings text file) and dataimex (network
// group JSON file) export them, and a fresh installation B, made by korvinit
// create under its own system root, imports them. Then the real readers
// answer on both: wcnet's net list and net calendars, the class library's
// group and net classes (the main window's data), the group information
// library the notification service reads nets with, and alertcore itself,
// which mails each net's users through the real line daemon to a sink.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "korvstore.h"
#include "groupinfolib.h"
#include "imexdrivers.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/mailpeers.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "netdat.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

std::string U8(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

// File names an installation draws for an item's own files differ between
// A and B; everything else must be the same.
// So does the number of a desktop item's detail file, and the section name
// of a mail-confirmation item's chosen users (the JSON save gives every such
// item one, empty while no users are chosen; wcnet writes none then).
std::string Normalised(std::string text) {
  static const std::regex names(
      R"((DESKTOP|MAILGRP|SIPIMGRP|IPTELGRP|CMD)_\d{4}_\d+\.\d{3}|\d{4}_[A-Za-z]\d+\.\d{3})");
  static const std::regex fileNo(R"((,260,[^\r\n]*,)\d+(\r?\n|$))");
  static const std::regex chosen(R"(MCONF_\d{3}_\d{4}_\d{2})");
  text = std::regex_replace(text, names, "<own file>");
  text = std::regex_replace(text, fileNo, "$1<n>$2");
  return std::regex_replace(text, chosen, "");
}

using imexdrivers::Field;
using imexdrivers::Outcome;
using imexdrivers::Spawn;

class SettingsTransfer : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    sysA_ = SysRoot();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    const std::string keyA = ReadFileBytes(korv::strcipher::TransferKeyFile());
    ASSERT_FALSE(keyA.empty());
    b_ = std::make_unique<korv::test::TempInstallation>(false);
    sysB_ = b_->SysRoot();
    installB_ = b_->Base() / "KorvaneB";
    ASSERT_TRUE(korv::test::KorvinitCreate(installB_));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(installB_));
    // Export files carry passwords under the transfer key, which the
    // administrator copies to the installations that exchange files.
    korv::test::WriteFileBytes(korv::strcipher::TransferKeyFile(), keyA);
    scratch_ = Install().parent_path() / "transfer";
    fs::create_directories(scratch_);
    On(sysA_);
  }
  void TearDown() override {
    On(sysA_);
    b_.reset();
    KorvTest::TearDown();
  }

  // The installation this process and the programs it starts act on.
  void On(const fs::path& sysroot) {
    ::setenv("KORVANE_SYSROOT", sysroot.c_str(), 1);
    TKorvRegDat::Reset();
  }
  fs::path Inst(const fs::path& sysroot) const { return sysroot == sysA_ ? Install() : installB_; }

  korv::test::WebRun Web(const fs::path& sysroot, const char* program, const std::string& code,
                         const std::vector<std::string>& body) {
    On(sysroot);
    return korv::test::RunWebProgram(
        Inst(sysroot), program,
        korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: console@example.test",
                                    "_%Korvane_WEBCONSOLE_REQUEST: " + code},
                                   body));
  }
  static std::string View(const std::map<std::string, std::string>& views, const std::string& reader) {
    const auto it = views.find(reader);
    return it == views.end() ? "<no such view>" : it->second;
  }
  // A reply's body (what follows its header), as text.
  static std::string Body(const korv::test::WebRun& run) {
    const std::string r = U8(run.Reply());
    const size_t at = r.find("\r\n\r\n");
    return at == std::string::npos ? "<no reply>" : Normalised(r.substr(at + 4));
  }

  Outcome Setimex(const std::vector<std::string>& args) { return imexdrivers::Setimex(args, scratch_); }
  Outcome Dataimex(const std::vector<std::string>& args) { return imexdrivers::Dataimex(args, scratch_); }

  // What the readers of one installation answer about group 001, by reader.
  std::map<std::string, std::string> Views(const fs::path& sysroot) {
    std::map<std::string, std::string> v;
    v["wcnet NList"] = Body(Web(sysroot, "wcnet", "NList", {"NetGrpId=001"}));
    On(sysroot);
    const std::string groupDir = (Inst(sysroot) / "lib/group").string();
    TKorvGroup g("001");
    g.Load(groupDir);
    std::ostringstream group;
    group << g.Title << "|" << g.CalenderType << g.CalenderRef << "|" << g.ScheduleType << g.ScheduleRef;
    for (int i = 0; i < g.Count(); ++i) {
      const TKorvNetView* n = g[i];
      group << "\n" << n->NetId << " " << n->Comment;
    }
    v["class library group"] = group.str();
    std::vector<std::string> ids;
    for (int i = 0; i < g.Count(); ++i) ids.push_back(g[i]->NetId);
    for (const auto& id : ids) {
      v["wcnet NCList " + id] = Body(Web(sysroot, "wcnet", "NCList", {"NetId=001_" + id}));
      On(sysroot);
      v["class library net " + id] = ClassNet(groupDir, id);
      v["service net " + id] = ServiceNet(id);
    }
    // The net IDs as the service enumerates them (after a leading Settings).
    char names[8192];
    int32_t len = sizeof names;
    std::string enumerated;
    if (KOREnumGroupId("001", names, &len))
      for (const char* p = names; *p; p += std::strlen(p) + 1)
        if (std::strncmp(p, "MCONF_", 6) != 0) enumerated += std::string(p) + " ";
    v["service net IDs"] = enumerated;
    return v;
  }
  static std::string ClassNet(const std::string& groupDir, const std::string& id) {
    TKorvNet n("001");
    n.Load(groupDir + "/group.001", id);
    std::ostringstream o;
    o << n.Comment << "|ReNotify " << n.ReNotify << "|AllNotify " << n.AllNotify << "|NoNotifyID " << n.NoNotifyID
      << "|UseTP " << n.UseTP << "|NoConfirm " << n.NoConfirm << "|" << n.Voice << "|" << n.VoiceType << "|"
      << n.BellMessage << "|" << n.BellMessageType << "|" << n.MailFile << "|" << n.MailAtach << "|"
      << n.CalenderType << n.CalenderRef << "|" << n.ScheduleType << n.ScheduleRef << "|" << n.CmdInit << n.CmdUser
      << n.CmdEnd << n.CmdNotify << n.CmdNoNotify;
    if (n.Calender) {
      o << "|calendar ";
      for (bool off : n.Calender->WeekDayOff) o << (off ? 1 : 0);
    }
    for (int i = 0; i < n.Count(); ++i) {
      TKorvNetItem* it = n.Get(i);
      o << "\n" << it->GetKind() << " " << it->GetName() << " | " << it->GetSummary() << " |";
      const auto f = it->EntryFields();
      for (size_t k = 0; k < f.size(); ++k) o << (k ? "," : "") << f[k];
    }
    return Normalised(o.str());
  }
  // The group information library's reading, as alertcore and the line daemon get it.
  static std::string ServiceNet(const std::string& id) {
    KorGroupProperty p{};
    std::ostringstream o;
    if (!KORGetGroupProperty("001", id.c_str(), &p)) return "<unread>";
    o << "ReNotify " << p.ReNotify << "|AllNotify " << p.AllNotify << "|NoNotifyID " << p.NoNotifyID << "|UseTP "
      << p.UseTP << "|NoConfirm " << p.NoConfirm << "|Count " << p.Count << "|" << p.VoiceType << p.Voice << "|"
      << p.BellMessageType << p.BellMessage << "|" << p.MailFile << "|" << p.MailAtach << "|" << p.CalenderType
      << p.CalenderRef << "|" << p.ScheduleType << p.ScheduleRef << "|" << p.UseMailConfirm;
    for (int i = 0; i < p.Count; ++i) {
      KorGroupEntry e{};
      if (!KORGetGroupEntryN("001", id.c_str(), i, &e)) {
        o << "\n<entry " << i << " unread>";
        continue;
      }
      o << "\n" << e.Kind << " " << e.Dest;
      if (e.Kind == KOR_GRPKIND_BOARD) {
        const KorGrpBoard& b = e.u.Board;
        o << " remote " << b.IsRemote << b.RemoteType << " " << b.Location << ":" << b.TcpPort << " ch " << b.ChannelNo;
        for (const auto& a : b.Act)
          o << " [" << a.Enabled << " " << a.MessageType << " " << a.Message << " " << a.Action << " " << a.AutoOffTime
            << " " << a.DisplayMode1 << a.BgColor << a.Scroll << a.DisplayMode2 << a.ZoomRate << a.FontColor << "]";
      } else if (e.Kind == KOR_GRPKIND_DESKTOP) {
        const KorGrpDesktop& d = e.u.Desktop;
        o << " port " << d.NotifyPortNo << " wait " << d.NoWaitNotify << " to " << d.NotifyCount << " lamp "
          << d.UsePatoLamp << d.Switch << d.AutoOff << d.AutoOffInterval << " sound " << d.UseSound << d.SoundRepeat
          << " read " << d.UseReadMsg << d.ReadMsgType << d.ReadMsg << " beep " << d.UseBeep << d.BeepRepeat;
        for (int k = 0; k < d.NotifyCount; ++k) o << " " << d.Notify[k].Host << d.Notify[k].Local;
        for (const auto& f : d.Frames) o << " f" << f.FrameType << "," << f.Red << "," << f.Green << "," << f.Blue;
      } else if (e.Kind == KOR_GRPKIND_MAILCONFIRM) {
        const KorGrpMailConfirm& m = e.u.MailConfirm;
        o << " wait " << m.WaitConfirmTime << " cond " << m.ConfirmCondition << " scope " << m.UserScope << " action "
          << m.ConfirmAction << m.NoConfirmAction << " others " << m.NotifyOthersNet << m.NotifyNetID << " "
          << m.Message << " " << m.UserInfo << m.UserInfoType;
      } else if (e.Kind == KOR_GRPKIND_COMMAND) {
        o << " " << e.u.Command.CommandLine << " mode " << e.u.Command.CommandNoMode;
      }
      KORFreeGroupEntryN(&e);
    }
    return o.str();
  }

  // The mails alertcore sends for a request to each net: the service started
  // by its wrapper, each net called by dialcmd -ni, the mails taken by a
  // sink of the installation's mail server entry.
  std::multiset<std::string> Mails(const fs::path& sysroot, const std::vector<std::string>& nets, size_t expected) {
    On(sysroot);
    const fs::path inst = Inst(sysroot);
    // A folder of its own for each installation (both system roots are
    // named "sysroot"): a sink of one never counts the other's mails.
    auto sink = korv::test::SmtpSink::Start(scratch_ / ("sink-" + sysroot.parent_path().filename().string()));
    EXPECT_TRUE(sink);
    if (!sink) return {};
    // The default installation mails through a sink on port 2525; each
    // test's sink listens on a free port of its own.
    EXPECT_TRUE(korv::test::UseMailSink(inst, sink->Port()));
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(scratch_ / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(scratch_ / "svc.out", true);
    auto svc = korv::Process::Spawn({(inst / "program" / "korvanesvc").string(), "001"}, opt);
    EXPECT_TRUE(svc);
    if (!svc) return {};
    auto smain = [&] { return U8(ReadFileBytes(inst / "log" / "smain.log")); };
    EXPECT_TRUE(WaitFor([&] { return smain().find("main loop start.") != std::string::npos; }, 120s)) << smain();
    for (const auto& net : nets) {
      const fs::path msg = inst / "temp" / ("msg" + net + ".txt");
      korv::test::WriteFileBytes(msg, "Subject: transfer\r\n\r\ndisk low on " + net + "\r\n");
      const Outcome d = Spawn({(inst / "program" / "dialcmd").string(), "-ni", "001/" + net, "-fm", msg.string()},
                              scratch_);
      EXPECT_EQ(d.code, 0) << d.out;
    }
    // The agent sends the web-console replies of the setup too: only the
    // notification mails count.
    auto notices = [&] {
      std::vector<fs::path> out;
      for (const auto& m : sink->Messages())
        if (ReadFileBytes(fs::path(m).replace_extension(".env")).find("console@example.test") == std::string::npos)
          out.push_back(m);
      return out;
    };
    EXPECT_TRUE(WaitFor([&] { return notices().size() >= expected; }, 120s))
        << notices().size() << U8(ReadFileBytes(inst / "log" / "smodem1.log")) << smain();
    // Nothing more comes.
    std::this_thread::sleep_for(10s);
    svc->Terminate(60000, SIGTERM);
    std::multiset<std::string> out;
    for (const auto& m : notices()) {
      std::string env = ReadFileBytes(fs::path(m).replace_extension(".env"));
      env = env.substr(env.find('\n') + 1);  // the recipients
      const std::string mail = ReadFileBytes(m);
      const size_t body = mail.find("\r\n\r\n");
      std::string subject;
      std::smatch s;
      if (std::regex_search(mail, s, std::regex("\r\nSubject: ([^\r\n]*)"))) subject = s[1];
      out.insert(env + "|" + subject + "|" + (body == std::string::npos ? "" : mail.substr(body + 4)));
    }
    return out;
  }

  fs::path sysA_, sysB_, installB_, scratch_;
  std::unique_ptr<korv::test::TempInstallation> b_;
};

TEST_F(SettingsTransfer, WhatTheReadersOfAAnswerTheReadersOfBAnswer) {
  // A's users by wcuser, its nets by wcnet (net 0001 is korvinit's demo net,
  // which names only its destination: every other key is the default).
  for (const auto& user : std::vector<std::vector<std::string>>{
           {"[Common]", "UserName=taro", "Comment=太郎", "MailAddress1=taro@example.test", "Password=1234"},
           {"[Common]", "UserName=hanako", "Comment=花子", "MailAddress1=hanako@example.test", "TelephoneRepeat=3"}}) {
    const auto run = Web(sysA_, "wcuser", "UEntry", user);
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  }
  // Net 0002: mail to two users, every setting off its default, an own calendar.
  auto run = Web(sysA_, "wcnet", "NEntry",
                 {"[Net]", "NewEntry=1", "NetID=0002", "NetGrpID=001", "Comment=障害連絡", "ReNotify=2", "AllNotify=1",
                  "NoNotifyID=0", "NoConfirm=0", "BellMessage=障害", "BellMessageType=1", "MailAtach=agent.txt",
                  "CalenderType=1", "CmdInit=/bin/true", "Count=2", "Entry0=taro,2", "Entry1=hanako,2",
                  "[Calender_0002]", "WeekDay=1,0,0,0,0,0,1"});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  // Net 0003: the destinations the settings text file has no record for, a
  // command and a display board with both rows in use.
  run = Web(sysA_, "wcnet", "NEntry",
            {"[Net]", "NewEntry=1", "NetID=0003", "NetGrpID=001", "Comment=卓上", "ReNotify=1", "NoConfirm=1",
             "Count=5", "Entry0=hanako,2", "Entry1=,260,デスクトップ,,0,,0,,0", "Entry2=,261,メール開封確認,5,1,,0,0,1,0,,,,0",
             "Entry3=,256,記録,\"/usr/bin/logger -t korvane\",0",
             "Entry4=,259,掲示板,1,0,0,127.0.0.1,35000,,,1,0,,0,,0,\"1,0,一行目,1,10,0,0,1,0,0,2\",\"1,1,二行目,0,20,1,1,0,1,0,1\""});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const auto viewsA = Views(sysA_);

  // The settings text file: users and the nets it carries. Net 0003 is
  // refused by name and kind.
  On(sysA_);
  const fs::path users = scratch_ / "users.txt", nets = scratch_ / "nets.txt", net3 = scratch_ / "net3.txt",
                 json = scratch_ / "groups.json";
  Outcome r = Setimex({"export-users", "*", users.string(), "0", "0"});
  ASSERT_EQ(Field(r.out, "result"), "1") << r.out;
  r = Setimex({"export-nets", "001", "0001,0002", nets.string(), "0", "0"});
  ASSERT_EQ(Field(r.out, "result"), "1") << r.out;
  r = Setimex({"export-nets", "001", "0003", net3.string(), "0", "0"});
  EXPECT_EQ(Field(r.out, "result"), "0");
  const std::string imexLog = U8(ReadFileBytes(Install() / "log" / "ImExLog.log"));
  EXPECT_NE(imexLog.find("連絡網グループID001、連絡網ID0003の2番目の通知先（デスクトップ、種類260）は設定テキストファイルに移せない種類です"),
            std::string::npos)
      << imexLog;
  // The network group JSON file carries them all.
  r = Dataimex({"export-json", json.string(), "*"});
  ASSERT_EQ(Field(r.out, "result"), "0") << r.out;

  // Into B by the settings text file: its demo net overwritten where it
  // stands, net 0002 after it.
  On(sysB_);
  r = Setimex({"import-users", users.string(), "1", "*"});
  ASSERT_EQ(Field(r.out, "result"), "1") << r.out << U8(ReadFileBytes(installB_ / "log" / "ImExLog.log"));
  r = Setimex({"import-nets", nets.string(), "1", "001", "*"});
  ASSERT_EQ(Field(r.out, "result"), "1") << r.out << U8(ReadFileBytes(installB_ / "log" / "ImExLog.log"));
  {
    const std::string group = U8(ReadFileBytes(installB_ / "lib/group/group.001"));
    EXPECT_LT(group.find("[Settings]"), group.find("[0001]")) << group;
    EXPECT_LT(group.find("[0001]"), group.find("[0002]")) << group;
    const auto viewsB = Views(sysB_);
    for (const char* reader : {"class library net 0002", "service net 0002", "wcnet NCList 0002", "service net 0001",
                               "wcnet NCList 0001"})
      EXPECT_EQ(View(viewsB, reader), View(viewsA, reader)) << reader;
    EXPECT_EQ(View(viewsB, "service net IDs"), "0001 0002 ");
    EXPECT_NE(View(viewsB, "service net 0001").find("NoConfirm 1"), std::string::npos) << View(viewsB, "service net 0001");
  }

  // Into B by the JSON file, over what the text file brought.
  r = Dataimex({"import-json", json.string(), "1", "*"});
  ASSERT_EQ(Field(r.out, "result"), "0") << r.out;
  auto viewsB = Views(sysB_);
  for (const auto& [reader, b] : viewsB) EXPECT_TRUE(viewsA.count(reader)) << "B only: " << reader;
  for (const auto& [reader, a] : viewsA) {
    std::string b = View(viewsB, reader), want = a;
    if (reader == "class library net 0001" || reader == "wcnet NList") {
      // The demo net has no NoNotifyID key: A's settings classes (and wcnet
      // through them) read it as set, A's service as not set. B holds what
      // A's service reads.
      const std::string on = reader == "wcnet NList" ? "\r\nNoNotifyID=1\r\n" : "|NoNotifyID 1|";
      ASSERT_NE(want.find(on), std::string::npos) << want;
      want.replace(want.find(on), on.size(), reader == "wcnet NList" ? "\r\nNoNotifyID=0\r\n" : "|NoNotifyID 0|");
      EXPECT_NE(View(viewsA, "service net 0001").find("|NoNotifyID 0|"), std::string::npos);
    }
    if (reader == "service net 0003" || reader == "class library net 0003" || reader == "wcnet NList") {
      // A display board's second row travels in neither file: B's board has
      // a new board's second row. Everything else of the net is the same.
      const std::string rowA = reader == "service net 0003" ? "[1 1 二行目 0 20 110101]" : "1,1,二行目,0,20,1,1,0,1,0,1";
      // (The service takes a row's values only while it is in use.)
      const std::string rowB = reader == "service net 0003" ? "[0 0  0 0 000000]" : "0,0,,1,10,0,0,1,0,0,0";
      ASSERT_NE(want.find(rowA), std::string::npos) << reader << "\n" << want;
      want.replace(want.find(rowA), rowA.size(), "<row 2>");
      ASSERT_NE(b.find(rowB), std::string::npos) << reader << "\n" << b;
      b.replace(b.find(rowB), rowB.size(), "<row 2>");
    }
    EXPECT_EQ(b, want) << reader;
  }
  EXPECT_EQ(View(viewsB, "service net IDs"), "0001 0002 0003 ");

  // The service walks the nets the same way on both.
  const auto mailsA = Mails(sysA_, {"0001", "0002"}, 3);
  const auto mailsB = Mails(sysB_, {"0001", "0002"}, 3);
  EXPECT_EQ(mailsB, mailsA);
  std::string all;
  for (const auto& m : mailsA) all += m;
  for (const char* to : {"demo@localhost", "taro@example.test", "hanako@example.test"})
    EXPECT_NE(all.find(to), std::string::npos) << to << "\n" << all;
}

// The JSON export of A given another format version is refused by B with
// its reason, and B's registry and files stay as they were; the same export
// re-encoded by iconv as UTF-8 (as an editor saves it) is taken.
TEST_F(SettingsTransfer, AlteredJsonFilesAreRefusedWithTheirReasonAndChangeNothing) {
  // Japanese text in the file: the group's title.
  const fs::path json = scratch_ / "groups.json";
  On(sysA_);
  {
    TKorvStoreTurn turn(kNetGroupRecord);  // loaded and saved as one writer
    TKorvGroup g("001");
    g.LoadSettings((Install() / "lib/group").string());
    g.Title = "夜間当番";
    g.SaveSettings((Install() / "lib/group").string());
  }
  Outcome r = Dataimex({"export-json", json.string(), "*"});
  ASSERT_EQ(Field(r.out, "result"), "0") << r.out;
  const std::string japanese = ReadFileBytes(json);
  const fs::path utf8 = scratch_ / "utf8.json", v2 = scratch_ / "v2.json", bom = scratch_ / "bom.json";
  ASSERT_EQ(Spawn({"/bin/sh", "-c", "iconv -f CP932 -t UTF-8 '" + json.string() + "' > '" + utf8.string() + "'"}, scratch_).code, 0);
  ASSERT_NE(ReadFileBytes(utf8), japanese);
  korv::test::WriteFileBytes(v2, "networks,v2" + japanese.substr(japanese.find("\r\n")));
  korv::test::WriteFileBytes(bom, "\xEF\xBB\xBF" + ReadFileBytes(utf8));

  On(sysB_);
  auto state = [&] {
    const fs::path dump = scratch_ / "registry.reg";
    EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft", dump.string()), korv::reg::Status::Ok);
    std::string all = ReadFileBytes(dump);
    for (const auto& e : fs::recursive_directory_iterator(installB_ / "lib"))
      if (e.is_regular_file()) all += "\n" + e.path().string() + "\n" + ReadFileBytes(e.path());
    return all;
  };
  const std::string before = state();
  struct Case {
    const char* what;
    fs::path file;
    const char* code;
    std::string reason;
  };
  const Case cases[] = {
      {"format version 2", v2, "1004", "バージョン v2 には対応していません"},
  };
  for (const auto& c : cases) {
    r = Dataimex({"import-json", c.file.string(), "1", "*"});
    EXPECT_EQ(Field(r.out, "result"), c.code) << c.what << "\n" << r.out;
    EXPECT_NE(Field(r.out, "reason").find(c.reason), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(state(), before) << c.what;
  }
  // The file as A wrote it is taken, and so the same file an editor saved
  // as UTF-8, with and without the mark.
  for (const fs::path& file : {json, utf8, bom}) {
    r = Dataimex({"import-json", file.string(), "1", "*"});
    EXPECT_EQ(Field(r.out, "result"), "0") << file << "\n" << r.out;
    On(sysB_);
    TKorvGroup g("001");
    g.LoadSettings((installB_ / "lib/group").string());
    EXPECT_EQ(g.Title, "夜間当番") << file;
  }
}

}  // namespace

namespace {

// The users of a fresh installation, exported in the old format, go into
// another fresh one: the administrator without a name (korvinit leaves it
// empty) gives no line an import would refuse.
TEST_F(SettingsTransfer, OldFormatUsersOfAFreshInstallationGoIntoAnother) {
  const fs::path old = scratch_ / "users.txt";
  On(sysA_);
  Outcome r = Dataimex({"export-users-old", old.string(), "*"});
  ASSERT_EQ(Field(r.out, "result"), "0") << r.out;
  const std::string text = U8(ReadFileBytes(old));
  EXPECT_EQ(text.find("userdef,,"), std::string::npos) << text;
  EXPECT_NE(text.find("userdef,demo,"), std::string::npos) << text;
  On(sysB_);
  r = Dataimex({"import-users-old", old.string(), "1", "*"});
  EXPECT_EQ(Field(r.out, "result"), "0") << r.out;
  EXPECT_EQ(Field(r.out, "reason"), "") << r.out;
  // The same file into the installation it came from.
  On(sysA_);
  r = Dataimex({"import-users-old", old.string(), "1", "*"});
  EXPECT_EQ(Field(r.out, "result"), "0") << r.out;
}

// A net with a user's command, an item neither file has a form for: each
// export names it in its result and in the import/export log the
// administration program shows (the driver gives the library no log handles).
TEST_F(SettingsTransfer, AnItemAnExportLeavesOutIsNamedInItsLogAndResult) {
  auto run = Web(sysA_, "wcnet", "NEntry",
                 {"[Net]", "NewEntry=1", "NetID=0004", "NetGrpID=001", "Count=2", "Entry0=demo,2", "Entry1=demo,4"});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  On(sysA_);
  const fs::path text = scratch_ / "net4.txt", json = scratch_ / "net4.json";
  auto imexLog = [&] { return U8(ReadFileBytes(Install() / "log" / "ImExLog.log")); };
  Outcome r = Setimex({"export-nets", "001", "0004", text.string(), "0", "0"});
  EXPECT_EQ(Field(r.out, "result"), "0") << r.out;
  const std::string refused = "連絡網グループID001、連絡網ID0004の2番目の通知先（ユーザのコマンド、種類4）は設定テキストファイルに移せない種類です";
  EXPECT_NE(Field(r.out, "message").find(refused), std::string::npos) << r.out;
  EXPECT_NE(imexLog().find(refused), std::string::npos) << imexLog();
  // The JSON file has no form for it either: the export fails by name
  // rather than leave the item out and answer success.
  r = Dataimex({"export-json", json.string(), "001/0004"});
  EXPECT_EQ(Field(r.out, "result"), "1008") << r.out;
  EXPECT_FALSE(fs::exists(json)) << "no part of a file is left";
  const std::string left = "連絡網 001/0004 の 2 番目の発信先 (UserCommand) はこのファイルに出力できない種類です。出力を中止しました。";
  EXPECT_NE(Field(r.out, "reason").find(left), std::string::npos) << r.out;
  EXPECT_NE(imexLog().find(left), std::string::npos) << imexLog();
}

}  // namespace
