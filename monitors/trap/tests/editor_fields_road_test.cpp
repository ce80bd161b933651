// Trap monitor groups saved through the editor's class (TKorvSnmpMonGrp,
// what trapgrped's OK calls) on an installation korvinit made, one group per
// condition field with a non-default value, then the real service tree
// (korvanesvc, alertcore, trapmonsvc, dialcmd, the line daemon) in a private
// network namespace: snmptrap sends the traps, each group's mails go to an
// address of its own on an SMTP sink on the installation's mail server port,
// read with Python's email package.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "SnmpMonDat.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/monitorroad.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const char* kEnt = ".1.3.6.1.4.1.8072.2.3.1";

struct Mail {
  std::string to, subject, body;
};

class TrapEditorFieldsRoad : public korv::test::MonitorTreeRoad {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/snmptrap")) GTEST_SKIP() << "snmptrap (package snmp) is not installed";
    MonitorTreeRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  }
  // A group as trapgrped's OK saves it: all traps off, the row's fields,
  // mail to the row's own address.
  void SaveGroup(const std::string& id, const std::string& address,
                 const std::function<void(TKorvSnmpMonGrp&)>& fields) {
    const std::string folder = TKorvRegDat::GetSnmpMonDir();
    TKorvSnmpMonGrpList list(folder);
    TKorvSnmpMonGrp g(folder);
    g.Id = id;
    g.MonitorAllTrap = false;
    g.UseMail = true;
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = address;
    g.MailList.Add(std::move(m));
    fields(g);
    g.Save();
  }
  void StartService() {
    MonitorTreeRoad::StartService();
    if (HasFatalFailure()) return;
    // trapmonsvc listens ("1302-I").
    ASSERT_TRUE(WaitFor([&] { return Log("snmpMon.log").find("1302-I") != std::string::npos; }, 180s))
        << Logs();
  }
  static void Send(const Strings& args) {
    Strings argv = {"/usr/bin/snmptrap", "-On", "-M", "/nonexistent", "-m", ""};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = korv::Process::Spawn(argv);
    ASSERT_TRUE(p);
    auto st = p->Wait(20000);
    ASSERT_TRUE(st && st->ShellCode() == 0) << args[0];
  }
  std::vector<Mail> Mails(size_t n, int ms = 90000) const {
    std::vector<Mail> out;
    for (const fs::path& eml : sink_->Messages(n, ms)) {
      Mail m;
      for (const std::string& line : korv::test::PyReadMail(eml)) {
        if (line.rfind("H To: ", 0) == 0) m.to = line.substr(6);
        if (line.rfind("H Subject: ", 0) == 0) m.subject = line.substr(11);
        if (line.rfind("B ", 0) == 0) m.body += line.substr(2) + "\n";
      }
      out.push_back(std::move(m));
    }
    return out;
  }
};

// Five traps, told apart by their sysUpTime, against one group per row;
// each group's address gets exactly the traps its saved conditions take.
TEST_F(TrapEditorFieldsRoad, EachSavedConditionTakesItsTrapsOnTheRunningTree) {
  const fs::path text = inst_->Base() / "trap-mail.txt";
  korv::test::WriteFileBytes(text, korv::codec::TextToCp932("トラップ受信のお知らせ\r\n"));
  const fs::path marker = inst_->Base() / "command-ran";
  const fs::path script = inst_->Base() / "on-trap.sh";
  korv::test::WriteFileBytes(script, "#!/bin/sh\necho \"$1\" >> '" + marker.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  struct Row {
    const char* id;
    const char* field;  // for the failure's message
    std::function<void(TKorvSnmpMonGrp&)> set;
    std::set<int> traps;  // the traps (1 to 5) the group takes
  };
  const std::vector<Row> rows = {
      {"all", "MonitorAllTrap", [](TKorvSnmpMonGrp& g) { g.MonitorAllTrap = true; }, {1, 2, 3, 4, 5}},
      {"community", "MonitorCommunityName/CommunityName",
       [](TKorvSnmpMonGrp& g) {
         g.MonitorCommunityName = true;
         g.CommunityNames.Add(std::make_unique<TKorvSnmpCommunity>("tc-alpha"));
       },
       {2, 3}},
      {"enterprise", "MonitorEnterPriseId/EnterPriseId",
       [](TKorvSnmpMonGrp& g) {
         g.MonitorEnterPriseId = true;
         g.EnterPriseIds.Add(std::make_unique<TKorvSnmpEnterPrise>(kEnt));
       },
       {1, 2}},
      {"agent", "MonitorAgentAddr/AgentAddr",
       [](TKorvSnmpMonGrp& g) {
         g.MonitorAgentAddr = true;
         g.AgentAddrs.Add(std::make_unique<TKorvSnmpAgent>("192.0.2.7"));
       },
       {1}},
      {"source", "MonitorSourceAddr/SourceAddr",
       [](TKorvSnmpMonGrp& g) {
         g.MonitorSourceAddr = true;
         g.SourceAddrs.Add(std::make_unique<TKorvSnmpSourceIP>("127.0.0.2"));
       },
       {5}},
      {"linkdown", "MonitorGenericTrap/LinkDown",
       [](TKorvSnmpMonGrp& g) {
         g.MonitorGenericTrap = true;
         g.Generic.LinkDown = true;
       },
       {3}},
      {"specific", "EnterPriseSpecific/SpecificTrapAll/SpecificTrap",
       [](TKorvSnmpMonGrp& g) {
         g.MonitorGenericTrap = true;
         g.Generic.EnterPriseSpecific = true;
         g.Generic.SpecificTrapAll = false;
         g.Generic.Add(std::make_unique<TKorvSnmpSpecific>("17"));
       },
       {2}},
      {"binding", "MonitorBindingInfo/BindingInfo",
       [](TKorvSnmpMonGrp& g) {
         g.MonitorBindingInfo = true;
         auto b = std::make_unique<TKorvSnmpBinding>();
         b->ObjectId = ".1.3.6.1.4.1.99.10";
         b->ValueKind = 1;
         b->Compare = 4;  // at least
         b->MinValue = 40;
         b->ValueSpecified = true;
         g.Bindings.Add(std::move(b));
       },
       {3}},
      {"mailfile", "MailEntry (address, message file)",
       [&](TKorvSnmpMonGrp& g) {
         g.MonitorGenericTrap = true;
         g.Generic.ColdStart = true;
         g.MailList.Get(0)->MessageFile = text.string();
       },
       {1}},
      {"schedule", "ScheduleType/ScheduleFile (closed every hour)",
       [](TKorvSnmpMonGrp& g) {
         g.MonitorGenericTrap = true;
         g.Generic.WarmStart = true;
         g.ScheduleType = 1;
         g.Schedule = std::make_unique<TKorvMonSchedule>();
         for (int h = 0; h < 24; ++h)
           for (const auto day : {korv::DayType::WorkingDay, korv::DayType::DayOff}) g.Schedule->Set(h, day, true);
       },
       {}},
      {"net", "UseNet/NetIDEntry",
       [](TKorvSnmpMonGrp& g) {
         g.MonitorGenericTrap = true;
         g.Generic.ColdStart = true;
         g.UseNet = true;
         g.NetIDList = {"001/0001"};  // the installation's demo net, mailing demo@localhost
       },
       {1}},
      {"command", "UseCommand/ExeCommand (command, parameters)",
       [&](TKorvSnmpMonGrp& g) {
         g.MonitorGenericTrap = true;
         g.Generic.LinkDown = true;
         g.UseCommand = true;
         auto c = std::make_unique<TKorvNotifyCmd>();
         c->Command = script.string();
         c->Parameters = "~snmptrap_community~";
         g.CmdList.Add(std::move(c));
       },
       {3}},
  };
  for (const Row& r : rows) SaveGroup(r.id, std::string(r.id) + "@example.org", r.set);

  StartService();
  // 1 v1 coldStart from agent 192.0.2.7, enterprise kEnt
  Send({"-v1", "-c", "tc-beta", "127.0.0.1:162", kEnt, "192.0.2.7", "0", "0", "101", ".1.3.6.1.4.1.99.10", "i",
        "5"});
  // 2 v1 enterpriseSpecific 17, agent 192.0.2.8, community tc-alpha
  Send({"-v1", "-c", "tc-alpha", "127.0.0.1:162", kEnt, "192.0.2.8", "6", "17", "102"});
  // 3 v2c linkDown with a binding of 50, community tc-alpha
  Send({"-v2c", "-c", "tc-alpha", "127.0.0.1:162", "103", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.4.1.99.10", "i", "50"});
  // 4 v2c linkUp, a binding below the bound
  Send({"-v2c", "-c", "tc-beta", "127.0.0.1:162", "104", ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.4.1.99.10", "i", "39"});
  // 5 v2c warmStart from the second loopback address
  Send({"--clientaddr=127.0.0.2", "-v2c", "-c", "tc-beta", "127.0.0.1:162", "105", ".1.3.6.1.6.3.1.1.5.2"});

  size_t total = 0;
  for (const Row& r : rows) total += r.traps.size();
  ++total;  // the net's mail
  const auto mails = Mails(total);
  ASSERT_EQ(mails.size(), total) << Logs();
  std::this_thread::sleep_for(5s);
  ASSERT_EQ(sink_->Messages().size(), total) << Logs();
  std::map<std::string, std::vector<Mail>> byTo;
  for (const Mail& m : mails) byTo[m.to].push_back(m);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.field);
    EXPECT_EQ(byTo[std::string(r.id) + "@example.org"].size(), r.traps.size());
  }
  // The net's mail, the command with the trap's community, and the public
  // line of the group held back outside its monitoring time.
  EXPECT_EQ(byTo["demo@localhost"].size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }, 30s)) << Logs();
  EXPECT_EQ(korv::test::ReadFileBytes(marker), "tc-alpha\n");
  EXPECT_NE(Log("snmpMon.log").find("1311-I [schedule] 現在、監視抑止時間帯です。"), std::string::npos) << Log("snmpMon.log");
  // The mail entry's message file is the mail's text.
  ASSERT_EQ(byTo["mailfile@example.org"].size(), 1u);
  EXPECT_NE(byTo["mailfile@example.org"][0].body.find("トラップ受信のお知らせ"), std::string::npos)
      << byTo["mailfile@example.org"][0].body;
}

}  // namespace
