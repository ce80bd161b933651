// Every field the contact monitor's settings class saves for a unit, and the
// list's common settings, given a value other than the installation's
// through the class contactset and contactlist save with, on an
// installation korvinit made; the real service tree (korvanesvc starting
// alertcore, which starts contactmonsvc for the units it lists, and the real
// line daemon) in a network namespace of the test's own acts on each: the
// unit simulators report, the command the field chose runs (a script that
// records its words), the notice of a dialcmd line reaches an SMTP sink on
// the installation's mail server port, read with Python's email package.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "korvstore.h"
#include "RelayMonDat.h"
#include "contact_fixture.h"
#include "contactsim/contactsim.h"
#include "devsim/devsim.h"
#include "korv/test/mailpeers.h"
#include "korvdat.h"
#include "korvkeys.h"

namespace {

using namespace contacttest;
using contactsim::UnitSim;
using namespace std::chrono_literals;

// The mail server of korvinit's first-run settings.
constexpr int kInstalledSmtpPort = 2525;

class ContactEditorFieldsRoad : public ContactTest {
 protected:
  void SetUp() override {
    if (!devsim::EnterPrivateNetns()) GTEST_SKIP() << "no private network namespace here";
    ContactTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    // A machine on a network: lan0 192.0.2.10/24, where 192.0.2.20 answers nobody.
    ASSERT_TRUE(devsim::AddLanInterface());
    sink_ = korv::test::SmtpSink::StartOnPort(inst_->Base() / "sink", kInstalledSmtpPort);
    ASSERT_TRUE(sink_);
    // A command that takes a while before it records, to show the order.
    slow_ = Install() / "slow.sh";
    korv::test::WriteFileBytes(slow_, "#!/bin/sh\nsleep 2\necho \"$*\" >> \"" + (Install() / "ran.txt").string() + "\"\n");
    ::chmod(slow_.c_str(), 0755);
  }
  void TearDown() override {
    if (tree_ && tree_->IsRunning()) tree_->Terminate(60000, SIGTERM);
    tree_.reset();
    sink_.reset();
    ContactTest::TearDown();
  }

  // The list's common settings as contactlist's settings dialog saves them.
  static std::unique_ptr<TKorvRelayMonList> Common() {
    auto list = std::make_unique<TKorvRelayMonList>(KorvInputChkDir());
    list->LoadSettings();
    return list;
  }
  // A unit as contactset starts a new one: no converter or unit kind chosen
  // (the class's 0 and -1), which leaves the list's common kinds to the monitor.
  static std::unique_ptr<TKorvRelayMonItem> NewUnit(int unitType, bool useChannel = false, int channel = 0) {
    return std::make_unique<TKorvRelayMonItem>(unitType, useChannel, channel);
  }
  // A relay action of commands: (program, words) each.
  static std::unique_ptr<TKorvRlMonRelayItem> Relay(int no, bool on,
                                                    const std::vector<std::pair<std::string, std::string>>& cmds,
                                                    bool parallel = false) {
    auto r = std::make_unique<TKorvRlMonRelayItem>();
    r->SetRelayNo(no);
    r->SetOn(on);
    r->ExeParallel = parallel;
    for (const auto& [program, words] : cmds) {
      auto c = std::make_unique<TKorvRlMonCmdInfo>();
      c->Set(program, words, words);
      r->Add(std::move(c));
    }
    return r;
  }
  void AddCommand(TKorvRlMonRelayItem& list, const std::string& program, const std::string& words) {
    auto c = std::make_unique<TKorvRlMonCmdInfo>();
    c->Set(program, words, words);
    list.Add(std::move(c));
  }
  // Saved into the unit's own file (a new one for a new address), as OK does.
  static void Save(TKorvRelayMonItem& u) {
    const std::string file = u.UnitType == 2 ? u.FindFileOfComPort(u.ComNo) : u.FindFileOfAddress(u.IPAddress);
    u.SaveToFile(file);
  }

  void StartTree() {
    std::string err;
    tree_ = korv::test::StartKorvanesvc(*inst_, &err);
    ASSERT_TRUE(tree_) << err;
    ASSERT_TRUE(WaitFor([&] { return Has(OpLog(), "901-I"); }, 120s))
        << Read(Install() / "log" / "smain.log") << DebugLog();
  }
  std::unique_ptr<UnitSim> Connect(contactsim::Table t, const std::string& source, int port) {
    std::unique_ptr<UnitSim> sim;
    WaitFor([&] { return (sim = UnitSim::Connect(t, source, port)) != nullptr; }, 30s);
    return sim;
  }
  std::string Logs() const { return "== Varazu\n" + OpLog() + "== rindebug\n" + DebugLog() + "== ran\n" + Ran(); }
  static std::string Requests(const UnitSim& sim) {
    std::string all;
    for (const std::string& r : sim.Requests()) all += "[" + r + "]";
    return all;
  }
  // The ran.txt lines in order.
  std::vector<std::string> RanLines() const {
    std::vector<std::string> out;
    std::string text = Ran();
    for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) out.push_back(text.substr(b, e - b));
    return out;
  }
  static int Index(const std::vector<std::string>& lines, const std::string& what) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == what) return static_cast<int>(i);
    return -1;
  }

  fs::path slow_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> tree_;
};

// The units report to the monitor (the installation's mode 2): which relays
// run what, in which order, the kinds of unit and converter, the selector's
// channel, the serial line, the sampling timer, the liveness check and its
// period, the state line's width, and a dialcmd line's notice by mail.
TEST_F(ContactEditorFieldsRoad, ReportingUnitsActAsSaved) {
  TKorvStoreTurn turn(kRelayMonRecord);  // one writer: its loads and saves in one turn
  // Not the installation's "kor_rmon": a port number of the test's choosing.
  const int port = 30417;
  const fs::path rec = recorder_;
  {
    auto listp = Common();
    TKorvRelayMonList& list = *listp;
    list.Port = std::to_string(port);
    list.MaxRelayNo = 16;        // the state line's width, as contactlist's OK writes it (installed 4)
    list.ExeParallel = false;    // one command at a time (installed: parallel)
    list.ConvType = 2;           // plain lines (installed: frames)
    list.InputType = 1;          // the binary protocol (installed: text)
    list.MonIntervalTime = 1;    // the liveness check every minute
    list.MonIntervalUnit = 0;    // (installed: every hour)
    list.SaveSettings();
  }
  // The dialcmd line's message, in the temporary folder the line daemon takes.
  const fs::path msg = Install() / "temp" / "door.txt";
  korv::test::WriteFileBytes(msg, korv::codec::TextToCp932("Subject: 入口の接点\r\n\r\n入口の接点1が閉じました。\r\n"));
  {
    // A: plain (its converter 0 leaves the common kind), relay 1 only, three
    // commands of which the first is slow, the liveness told at the start.
    auto ap = NewUnit(1);
    TKorvRelayMonItem& a = *ap;
    a.IPAddress = "127.0.0.1";
    a.Comment = "入口";
    a.ConvType = 0;
    a.InputType = 0;
    a.SamplingTimer = 11;
    a.Relay = "1";
    a.Add(Relay(1, true, {{slow_.string(), "A1-ON-slow"}, {rec.string(), "A1-ON-fast"}}, true));
    AddCommand(*a.Get(0), (Install() / "program" / "dialcmd").string(), "-fm \"" + msg.string() + "\" 0001");
    a.Add(Relay(1, false, {{rec.string(), "A1-OFF"}}));
    a.DetectActive = true;
    a.NotifyStart = true;
    AddCommand(a.ActiveCommands, rec.string(), "A-active");
    Save(a);
    // B: frames, every relay, its liveness not told at the start.
    auto bp = NewUnit(1);
    TKorvRelayMonItem& b = *bp;
    b.IPAddress = "127.0.0.2";
    b.ConvType = 1;
    b.InputType = 0;
    b.Relay = "0";
    b.Add(Relay(0, true, {{rec.string(), "B-any"}}));
    b.DetectActive = true;
    AddCommand(b.ActiveCommands, rec.string(), "B-active");
    Save(b);
    // C: the binary protocol.
    auto cp = NewUnit(1);
    TKorvRelayMonItem& c = *cp;
    c.IPAddress = "127.0.0.3";
    c.InputType = 1;
    c.Relay = "3";
    c.Add(Relay(3, true, {{rec.string(), "C3-ON"}}));
    Save(c);
    // G: no unit kind chosen: the common one, binary.
    auto gp = NewUnit(1);
    TKorvRelayMonItem& g = *gp;
    g.IPAddress = "127.0.0.7";
    g.Relay = "2";
    g.Add(Relay(2, true, {{rec.string(), "G2-ON"}}));
    Save(g);
    // D: nobody answers its address: told down at the start.
    auto dp = NewUnit(1);
    TKorvRelayMonItem& d = *dp;
    d.IPAddress = "192.0.2.20";
    d.InputType = 0;
    d.DetectDie = true;
    d.NotifyStart = true;
    AddCommand(d.DieCommands, rec.string(), "D-die");
    Save(d);
    // E: answers at the start, then leaves: told at the next liveness check.
    auto ep = NewUnit(1);
    TKorvRelayMonItem& e = *ep;
    e.IPAddress = "192.0.2.30";
    e.InputType = 0;
    e.DetectDie = true;
    AddCommand(e.DieCommands, rec.string(), "E-die");
    Save(e);
    // F: channel 2 behind a selector.
    auto fp = NewUnit(1, true, 2);
    TKorvRelayMonItem& f = *fp;
    f.IPAddress = "127.0.0.6";
    f.InputType = 0;
    f.Comment = "F-2";
    f.Relay = "1";
    f.Add(Relay(1, true, {{rec.string(), "F2-ON"}}));
    Save(f);
    // S: a serial unit on COM3, relay 2, sampling timer 12.
    auto sp = NewUnit(2);
    TKorvRelayMonItem& s = *sp;
    s.ComNo = 3;
    s.SamplingTimer = 12;
    s.Relay = "2";
    s.Add(Relay(2, true, {{rec.string(), "S2-ON"}}));
    Save(s);
  }
  ASSERT_EQ(std::system("ip addr add 192.0.2.30/32 dev lan0"), 0);
  // The machine has no serial port: COM3 is the simulator's pty.
  auto serialTable = contactsim::TextUnit(false);
  serialTable.replies["S"] = "G0\r\n";
  auto serial = UnitSim::OnPty(serialTable);
  ASSERT_TRUE(serial);
  ASSERT_TRUE(korv::test::SerialPortAt(3, serial->SlavePath()));

  StartTree();
  // NotifyStart with DetectActive / DetectDie: told, and the unit's command runs.
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "920-I [127.0.0.1]の状態(稼動)を検出しました。", 1, 60s)) << Logs();
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "A-active")) << Logs();
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "920-I [192.0.2.20]の状態(非稼動)を検出しました。", 1, 60s)) << Logs();
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "D-die")) << Logs();
  // The address leaves before the next check, a minute after the first.
  const auto firstCheck = std::chrono::steady_clock::now();
  ASSERT_EQ(std::system("ip addr del 192.0.2.30/32 dev lan0"), 0);

  // The sampling timer in the unit's lower case, on the serial line.
  EXPECT_TRUE(serial->WaitRequests("tc", 1, 30s)) << Requests(*serial) << Logs();

  // A: the timer at the connection; relay 1 runs its commands one after the
  // other (the common setting holds back the section's parallel run); relay 2
  // has none; the dialcmd line's notice arrives.
  auto a = Connect(contactsim::TextUnit(false), "127.0.0.1", port);
  ASSERT_TRUE(a) << Logs();
  EXPECT_TRUE(a->WaitRequests("Tb", 1, 10s)) << Requests(*a);
  ASSERT_TRUE(a->Report(0, 0x0003));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "A1-ON-fast", 1, 30s)) << Logs();
  {
    const auto lines = RanLines();
    EXPECT_LT(Index(lines, "A1-ON-slow"), Index(lines, "A1-ON-fast")) << Ran();
    EXPECT_GE(Index(lines, "A1-ON-slow"), 0) << Ran();
  }
  const auto mails = sink_->Messages(1, 120000);
  ASSERT_EQ(mails.size(), 1u) << Logs() << Read(Install() / "log" / "Message.log");
  std::string subject, body;
  for (const std::string& line : korv::test::PyReadMail(mails[0])) {
    if (line.rfind("H Subject: ", 0) == 0) subject = line.substr(11);
    if (line.rfind("B ", 0) == 0) body += line.substr(2) + "\n";
  }
  EXPECT_EQ(subject, "入口の接点");
  EXPECT_NE(body.find("入口の接点1が閉じました。"), std::string::npos) << body;
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "902-I [127.0.0.1]のリレーチャンネル[2]がＯＮ状態になりました。")) << Logs();
  // The state line: sixteen inputs wide, with the unit's comment.
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.1:0=0,\"1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0\",")) << StateFile();
  EXPECT_TRUE(Has(StateFile(), ",入口")) << StateFile();
  ASSERT_TRUE(a->Report(0, 0x0002));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "A1-OFF")) << Logs();

  // B: frames, every relay.
  auto b = Connect(contactsim::TextUnit(true), "127.0.0.2", port);
  ASSERT_TRUE(b) << Logs();
  ASSERT_TRUE(b->Report(0, 0x0004));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "B-any")) << Logs();
  // C: binary.
  contactsim::Table bin;
  bin.binary = true;
  auto c = Connect(bin, "127.0.0.3", port);
  ASSERT_TRUE(c) << Logs();
  ASSERT_TRUE(c->SendRaw(std::string("\x60\x01\x04", 3)));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "C3-ON")) << Logs();
  // G: binary by the common kind.
  auto g = Connect(bin, "127.0.0.7", port);
  ASSERT_TRUE(g) << Logs();
  ASSERT_TRUE(g->SendRaw(std::string("\x60\x01\x02", 3)));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "G2-ON")) << Logs();
  // F: channel 2 reports (its line's digit is the channel less one); channel 3 is not the entry's.
  auto f = Connect(contactsim::TextUnit(false), "127.0.0.6", port);
  ASSERT_TRUE(f) << Logs();
  ASSERT_TRUE(f->Report(3, 0x0001));
  ASSERT_TRUE(f->Report(2, 0x0001));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "F2-ON")) << Logs();
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.6:2=0,\"1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\",")) << StateFile();
  EXPECT_TRUE(Has(StateFile(), ",F-2")) << StateFile();
  // S: the serial line's report.
  ASSERT_TRUE(serial->Report(0, 0x0002));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "S2-ON")) << Logs();

  // E: at the check a minute after the first, told down and its command run.
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "E-die", 1, 100s)) << Logs();
  EXPECT_GT(std::chrono::steady_clock::now() - firstCheck, 40s);
  EXPECT_TRUE(Has(OpLog(), "920-I [192.0.2.30]の状態(非稼動)を検出しました。")) << OpLog();

  // What no field chose never ran nor was told: B's start, relay 2 of A,
  // channel 3 of F (channel 2's commands), E's start.
  const std::string ran = Ran();
  EXPECT_FALSE(Has(ran, "B-active")) << ran;
  EXPECT_FALSE(Has(OpLog(), "920-I [127.0.0.2]")) << OpLog();
  EXPECT_EQ(Count(ran, "A1-ON-fast"), 1u) << ran;
  EXPECT_EQ(Count(ran, "F2-ON"), 1u) << ran;
  EXPECT_EQ(Count(OpLog(), "920-I [192.0.2.30]"), 1u) << OpLog();
}

// The monitor polls the units (mode 1): the polling interval, a unit's own
// port, the sampling timer before the status, a unit that cannot be reached
// told down at the start, and a relay's commands run side by side.
TEST_F(ContactEditorFieldsRoad, PolledUnitsActAsSaved) {
  TKorvStoreTurn turn(kRelayMonRecord);  // one writer: its loads and saves in one turn
  auto table = contactsim::TextUnit(false);
  table.replies["S"] = "G0\r\n";
  auto p = UnitSim::Listen(table, "127.0.0.1");
  ASSERT_TRUE(p);
  p->SetInputs(0, 0x0001);
  // A unit with a selector: channel 3 is the entry's, its first input closed.
  auto r = UnitSim::Listen(table, "127.0.0.3");
  ASSERT_TRUE(r);
  r->SetInputs(3, 0x0001);
  const int closed = korv::test::FreePort();
  const fs::path rec = recorder_;
  {
    auto listp = Common();
    TKorvRelayMonList& list = *listp;
    list.ConnectMode = 1;    // the monitor polls (installed: the units report)
    list.IntervalTime = 2;   // every 2 seconds (installed 180)
    list.SaveSettings();
    auto up = NewUnit(1);
    TKorvRelayMonItem& u = *up;
    u.IPAddress = "127.0.0.1";
    u.Port = std::to_string(p->Port());
    u.ConvType = 2;
    u.InputType = 0;
    u.SamplingTimer = 5;
    u.Relay = "1";
    u.Add(Relay(1, true, {{slow_.string(), "P1-ON-slow"}, {rec.string(), "P1-ON-fast"}}, true));
    Save(u);
    auto qp = NewUnit(1);
    TKorvRelayMonItem& q = *qp;
    auto chp = NewUnit(1, true, 3);
    TKorvRelayMonItem& ch = *chp;
    ch.IPAddress = "127.0.0.3";
    ch.Port = std::to_string(r->Port());
    ch.ConvType = 2;
    ch.InputType = 0;
    ch.Comment = "三番";
    ch.SamplingTimer = 10;
    ch.Relay = "1";
    ch.Add(Relay(1, true, {{rec.string(), "R3-ON"}}));
    ch.DetectActive = true;
    ch.NotifyStart = true;
    AddCommand(ch.ActiveCommands, rec.string(), "R3-active");
    Save(ch);
    q.IPAddress = "127.0.0.2";
    q.Port = std::to_string(closed);
    q.ConvType = 2;
    q.InputType = 0;
    q.DetectDie = true;
    q.NotifyStart = true;
    AddCommand(q.DieCommands, rec.string(), "Q-die");
    Save(q);
  }
  StartTree();
  ASSERT_TRUE(p->WaitRequests("t5", 1, 30s)) << Requests(*p) << Logs();
  // A second round within the interval, long before the installed 3 minutes.
  ASSERT_TRUE(p->WaitRequests("S", 2, 20s)) << Requests(*p) << Logs();
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "P1-ON-slow", 1, 30s)) << Logs();
  {
    // Side by side: the quick one records first.
    const auto lines = RanLines();
    EXPECT_LT(Index(lines, "P1-ON-fast"), Index(lines, "P1-ON-slow")) << Ran();
    EXPECT_GE(Index(lines, "P1-ON-fast"), 0) << Ran();
  }
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "Q-die")) << Logs();
  // The selector's channel: chosen, its own timer, its inputs, its start told.
  ASSERT_TRUE(r->WaitRequests("$ICHNN2", 1, 20s)) << Requests(*r) << Logs();
  EXPECT_TRUE(r->WaitRequests("ta", 1, 20s)) << Requests(*r);
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "R3-ON")) << Logs();
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "R3-active")) << Logs();
  EXPECT_TRUE(Has(OpLog(), "920-I [127.0.0.3 CHN3]の状態(稼動)を検出しました。")) << OpLog();
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.3:3=0,\"1,0,0,0\",")) << StateFile();
  EXPECT_TRUE(Has(StateFile(), ",三番")) << StateFile();
  // No other channel is asked for.
  for (const std::string& req : r->Requests())
    if (req.rfind("$ICHNN", 0) == 0) EXPECT_EQ(req, "$ICHNN2");
  EXPECT_TRUE(Has(OpLog(), "920-I [127.0.0.2]の状態(非稼動)を検出しました。")) << OpLog();
}

// A command saved through contactset's class at the command line's full
// size (2047 bytes as the unit file stores it: CP932, a character CP932
// lacks counting two) runs whole, however many more bytes its UTF-8 takes;
// one character more is cut at a character and said in the public log,
// naming the unit, the section and the key.
TEST_F(ContactEditorFieldsRoad, ACommandAtItsFullSizeRunsWhole) {
  TKorvStoreTurn turn(kRelayMonRecord);
  // Not the installation's "kor_rmon": a port number of the test's choosing.
  const int port = 30419;
  {
    auto listp = Common();
    listp->Port = std::to_string(port);
    listp->ConvType = 2;   // plain lines, as the reporting test's units
    listp->InputType = 1;
    listp->SaveSettings();
  }
  const std::string head = "\"" + recorder_.string() + "\" ";
  std::string words = "é € 😀 髙 ① ";
  while (KorvStoredSize(head + words + "監 END") <= 2047) words += "監";
  while (KorvStoredSize(head + words + " END") < 2047) words += "x";
  words += " END";
  ASSERT_EQ(KorvStoredSize(head + words), 2047u);
  ASSERT_GT((head + words).size(), 3000u);  // UTF-8 takes half as much again
  const std::string longer = "監" + words;
  {
    auto ap = NewUnit(1);
    TKorvRelayMonItem& a = *ap;
    a.IPAddress = "127.0.0.1";
    a.ConvType = 0;
    a.InputType = 0;
    a.Relay = "1,2";
    a.Add(Relay(1, true, {{recorder_.string(), words}}));
    a.Add(Relay(2, true, {{recorder_.string(), longer}}));
    Save(a);
  }
  StartTree();
  auto a = Connect(contactsim::TextUnit(false), "127.0.0.1", port);
  ASSERT_TRUE(a) << Logs();
  ASSERT_TRUE(a->Report(0, 0x0003));
  // ran.txt holds the words as the recorder got them (UTF-8).
  const fs::path ran = Install() / "ran.txt";
  auto lines = [&] {
    std::vector<std::string> out;
    const std::string text = fs::exists(ran) ? korv::test::ReadFileBytes(ran) : std::string();
    for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) out.push_back(text.substr(b, e - b));
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return lines().size() >= 2; }, 30s)) << Logs();
  const auto got = lines();
  EXPECT_NE(std::find(got.begin(), got.end(), words), got.end()) << got[0].size() << " " << got[1].size();
  const std::string cut = KorvCutStored(head + longer, 2047).substr(head.size());
  EXPECT_NE(std::find(got.begin(), got.end(), cut), got.end());
  EXPECT_TRUE(Has(OpLog(), "[127.0.0.1][Relay02-ON]のCommand1は2047バイトを超えるため、文字の切れ目で切りました。"))
      << OpLog();
  EXPECT_FALSE(Has(OpLog(), "[Relay01-ON]のCommand1は")) << OpLog();
}

}  // namespace
