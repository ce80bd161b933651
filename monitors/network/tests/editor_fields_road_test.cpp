// Network monitor groups saved through the editor's class (TKorvNMonGroup,
// what netmonset's OK calls) on an installation korvinit made, each field a
// non-default value, then acted on by the real service tree (korvanesvc,
// alertcore, netmonsvc, the line daemon) in a private network namespace: the
// hosts are loopback addresses, deleting one takes its host down, adding one
// brings it up; mail goes to an SMTP sink on the installation's mail server
// port and is read with Python's email package.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "NetMonDat.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/monitorroad.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;

// The installation's net 0001 mails demo@localhost.

int RunProgram(const std::vector<std::string>& argv) {
  auto p = korv::Process::Spawn(argv);
  if (!p) return -1;
  auto st = p->Wait(30000);
  return st ? st->ShellCode() : -1;
}
bool LoopbackAddress(const std::string& ip, bool present) {
  return RunProgram({"/usr/sbin/ip", "addr", present ? "add" : "del", ip + "/32", "dev", "lo"}) == 0;
}
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Mail {
  std::string to, subject, body;
};

class NetMonEditorFieldsRoad : public korv::test::MonitorTreeRoad {
 protected:
  void SetUp() override {
    MonitorTreeRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    // Not the default: polled every second with an echo of one second and
    // one try, so that a host's change shows within seconds.
    ASSERT_TRUE(korv::test::NetMonitorEvery(1, 1));
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Config", k), korv::reg::Status::Ok);
    k->SetDword("ping_retry", 1);
  }
  // A group as netmonset's OK saves it: the fields the row sets, one host.
  std::string SaveGroup(const std::string& id, const std::string& host, const std::string& ip,
                        const std::function<void(TKorvNMonGroup&)>& fields) {
    fs::create_directories(TKorvRegDat::GetNetMonDir());
    TKorvNMonGroupList list(TKorvRegDat::GetNetMonDir());
    list.LoadSettings();
    TKorvNMonGroup g;
    g.ID = id;
    auto h = std::make_unique<TKorvNMonItem>();
    h->HostName = host;
    h->IPAddress = ip;
    g.Add(std::move(h));
    fields(g);
    g.Save(list.GetFileName(), list.NetMonType == 0);
    return g.Section;
  }
  // The mails the sink holds, waiting up to the time for n of them.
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
  std::vector<Mail> MailsTo(const std::string& address, size_t total) const {
    std::vector<Mail> out;
    for (Mail& m : Mails(total))
      if (m.to.find(address) != std::string::npos) out.push_back(std::move(m));
    return out;
  }
  fs::path WriteText(const std::string& name, const std::string& utf8) const {
    const fs::path p = inst_->Base() / name;
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(utf8));
    return p;
  }

};

// One installation, one start, one group per row:
//   Zone 0 / 4      told when the host goes down / comes back up;
//   UseMail         off: a group with an address but mail off sends none;
//   MailAddr/File   the mail goes to the address with the file's text;
//   UseNet/NetID    the installation's net 0001 gets the notice, with
//   NetMailFile     the net mail file's text;
//   UseCommand      the command line runs when the host goes down;
//   PLamp*          the relay is switched with the saved relay kind;
//   FilterString,   a host request (dialcmd -ih -nf) reaches the group whose
//   FilterCondition words match as its condition says, not the other;
//   ID              the status file names each host's group.
TEST_F(NetMonEditorFieldsRoad, EachSavedFieldIsActedOnByTheRunningTree) {
  const std::string down = "10.77.1.2", up = "10.77.1.3", asked = "10.77.1.4";
  const fs::path mailText = WriteText("down-mail.txt", "ホスト停止のお知らせ(メール)\n");
  const fs::path netText = WriteText("down-net.txt", "ホスト停止のお知らせ(ネット)\n");
  const fs::path marker = inst_->Base() / "command-ran";
  const fs::path script = inst_->Base() / "on-down.sh";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\necho ran >> '" << marker.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);

  SaveGroup("down_mail", "hdown", down, [&](TKorvNMonGroup& g) {
    g.Comment = "停止をメールで";
    g.Zone = 0;
    g.UseMail = true;
    g.MailAddr = "down@example.org";
    g.MailFile = mailText.string();
  });
  SaveGroup("mail_off", "hdown", down, [&](TKorvNMonGroup& g) {
    g.UseMail = false;  // the address stays, the medium is off
    g.MailAddr = "off@example.org";
  });
  SaveGroup("down_net", "hdown", down, [&](TKorvNMonGroup& g) {
    g.UseNet = true;
    g.NetID = "0001";
    g.NetMailFile = netText.string();
  });
  SaveGroup("down_cmd", "hdown", down, [&](TKorvNMonGroup& g) {
    g.UseCommand = true;
    g.Command = script.string();
    g.CommandType = 0;
  });
  // A network relay converter on loopback; the group names the relay kind 2.
  const fs::path simWork = inst_->Base() / "relaysim";
  fs::create_directories(simWork);
  devsim::Sim relay("relaysim", "S -> G0\n@??102! -> Y\nt5 -> Y\nh1 -> Y\n", {"--tcp", "0", "--framed"}, simWork);
  ASSERT_TRUE(relay.Ok());
  SaveGroup("down_lamp", "hdown", down, [&](TKorvNMonGroup& g) {
    g.UsePLamp = true;
    g.PLampOn = 1;
    g.RelayNo = "2";
    g.PLampRemote = true;
    g.PLampType = 2;  // a network relay converter
    g.PLampAddr = "127.0.0.1:" + std::to_string(relay.Port());
    g.PLampRelayCorp = 2;
  });
  SaveGroup("up_zone", "hup", up, [&](TKorvNMonGroup& g) {
    g.Zone = 4;
    g.UseMail = true;
    g.MailAddr = "up@example.org";
  });
  SaveGroup("filter_any", "hasked", asked, [&](TKorvNMonGroup& g) {
    g.FilterString = "disk,cpu";
    g.FilterCondition = false;
    g.UseMail = true;
    g.MailAddr = "any@example.org";
  });
  SaveGroup("filter_all", "hasked", asked, [&](TKorvNMonGroup& g) {
    g.FilterString = "disk,cpu";
    g.FilterCondition = true;
    g.UseMail = true;
    g.MailAddr = "all@example.org";
  });

  ASSERT_TRUE(LoopbackAddress(down, true));
  ASSERT_TRUE(LoopbackAddress(asked, true));
  StartService();
  // The first poll: hdown up, hup not there (its first state is no change).
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string w = Log("netwatch.dat");
        return w.find(down + "=hdown,4,") != std::string::npos && w.find(up + "=hup,4,") == std::string::npos &&
               w.find(up + "=hup,5,") == std::string::npos && w.find(up + "=hup,") != std::string::npos;
      },
      90s))
      << Log("netwatch.dat") << Logs();
  // ID: the status file names the host's group.
  EXPECT_NE(Log("netwatch.dat").find(",up_zone"), std::string::npos) << Log("netwatch.dat");

  // Zone 4: hup comes up.
  ASSERT_TRUE(LoopbackAddress(up, true));
  auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << Logs();
  EXPECT_NE(mails[0].to.find("up@example.org"), std::string::npos) << mails[0].to;

  // Zone 0: hdown goes down.
  ASSERT_TRUE(LoopbackAddress(down, false));
  mails = Mails(3);
  ASSERT_EQ(mails.size(), 3u) << Logs();
  std::map<std::string, Mail> byTo;
  for (const Mail& m : mails) byTo[m.to] = m;
  ASSERT_EQ(byTo.count("down@example.org"), 1u) << Logs();
  EXPECT_NE(byTo["down@example.org"].body.find("ホスト停止のお知らせ(メール)"), std::string::npos)
      << byTo["down@example.org"].body;
  ASSERT_EQ(byTo.count("demo@localhost"), 1u) << Logs();
  EXPECT_NE(byTo["demo@localhost"].body.find("ホスト停止のお知らせ(ネット)"), std::string::npos)
      << byTo["demo@localhost"].body;
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }, 30s)) << Logs();
  // PLamp*: relay 2 switched on with the relay kind the group named.
  ASSERT_TRUE(WaitFor([&] { return Log("RelayDrv.log").find(",ON,") != std::string::npos; }, 30s)) << Logs();
  EXPECT_NE(Log("RelayDrv.log").find("127.0.0.1:" + std::to_string(relay.Port()) + ",ON,2,"), std::string::npos)
      << Log("RelayDrv.log");
  {
    const auto got = relay.Data("RECV");
    EXPECT_NE(std::find(got.begin(), got.end(), "@??102!"), got.end()) << ::testing::PrintToString(got);
  }

  // Filter: a host request with the single word "cpu".
  ASSERT_EQ(RunProgram({(Install() / "program" / "dialcmd").string(), "-ih", "hasked", "-nf", "cpu"}), 0) << Logs();
  mails = Mails(4);
  ASSERT_EQ(mails.size(), 4u) << Logs();
  EXPECT_NE(mails[3].to.find("any@example.org"), std::string::npos) << mails[3].to;
  ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("HostName[hasked] Filter unmatch") != std::string::npos; },
                      20s))
      << Log("smain.log");

  // What was not to come: no mail with the medium off, none for the filter
  // of every word, no second mail anywhere.
  std::this_thread::sleep_for(5s);
  mails = Mails(0, 0);
  EXPECT_EQ(mails.size(), 4u);
  for (const Mail& m : mails) {
    EXPECT_EQ(m.to.find("off@example.org"), std::string::npos);
    EXPECT_EQ(m.to.find("all@example.org"), std::string::npos);
  }
  EXPECT_EQ(Count(korv::test::ReadFileBytes(marker), "ran"), 1u);
}

// A host pinged by a name, in the test's own network with a real name server
// (NSD), beside a host that answers: while the server knows the name the host
// answers; once the server no longer knows it, the host is its own state in
// the public log and the status file (never 停止), the group watching the
// "その他" zone is told and the one watching the danger zone is not.
TEST_F(NetMonEditorFieldsRoad, AHostWhoseNameNoLongerResolvesIsItsOwnStateNeverDown) {
  ASSERT_TRUE(korv::test::EnterPrivateMounts());
  korv::test::PrivateNames names(inst_->Base() / "names", "web01 IN A 10.77.1.6\n");
  ASSERT_TRUE(names.Running()) << names.Log();
  ASSERT_TRUE(LoopbackAddress("10.77.1.6", true));
  ASSERT_TRUE(LoopbackAddress("10.77.1.7", true));
  const std::string host = "web01.korvane.test";
  for (const auto& [id, zoneCode, to] : {std::tuple{"other", 5, "other@example.org"}, std::tuple{"danger", 0, "danger@example.org"}}) {
    fs::create_directories(TKorvRegDat::GetNetMonDir());
    TKorvNMonGroupList list(TKorvRegDat::GetNetMonDir());
    list.LoadSettings();
    TKorvNMonGroup g;
    g.ID = id;
    for (const auto& [name, ip] : {std::pair{host, std::string()}, std::pair{std::string("db01"), std::string("10.77.1.7")}}) {
      auto h = std::make_unique<TKorvNMonItem>();
      h->HostName = name;
      h->IPAddress = ip;
      g.Add(std::move(h));
    }
    g.Zone = zoneCode;
    g.UseMail = true;
    g.MailAddr = to;
    g.Save(list.GetFileName(), list.NetMonType == 0);
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("netwatch.dat").find(host + "=,4,") != std::string::npos; }, 90s))
      << Log("netwatch.dat") << Logs();
  // The server forgets the name.
  ASSERT_TRUE(names.Serve("")) << names.Log();
  ASSERT_TRUE(WaitFor([&] { return Log("netwatch.dat").find(host + "=,6,") != std::string::npos; }, 90s))
      << Log("netwatch.dat") << Logs();
  const auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << Logs();
  EXPECT_NE(mails[0].to.find("other@example.org"), std::string::npos) << mails[0].to;
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(Mails(0, 0).size(), 1u) << "the danger zone is not told";
  const std::string pub = Log("Netmon.log");
  EXPECT_NE(pub.find("ホスト " + host + " の状態が 名前解決できません になりました。"), std::string::npos) << pub;
  EXPECT_EQ(pub.find("ホスト " + host + " の状態が 停止"), std::string::npos) << pub;
  EXPECT_NE(Log("netwatch.dat").find("10.77.1.7=db01,4,"), std::string::npos) << Log("netwatch.dat");
}

}  // namespace
