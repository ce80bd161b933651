// Trap groups saved by the settings data classes, and two through the trap
// group editor's window (their mail destination; a command and a net for
// one, a patrol lamp for the other, each typed on its page), on an
// installation that korvinit made reach the real trap monitor: korvanesvc
// runs alertcore, which copies the settings to the service folder and
// starts trapmonsvc; snmptrap (net-snmp's sender) sends v1 and v2c traps
// over loopback in a private network namespace; each group's requests reach
// the line daemon double exactly for the traps the group matches.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QLineEdit>
#include <QPushButton>

#include "SnmpMonDat.h"
#include "forms_test_support.h"
#include "korv/mondlg/mailprop.h"
#include "korv/grppages/notifypages.h"
#include "korv/trapgrped/snmpprop.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using Strings = std::vector<std::string>;

bool EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

void Send(const Strings& args) {
  Strings argv = {"/usr/bin/snmptrap", "-On", "-M", "/nonexistent", "-m", ""};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  auto p = korv::Process::Spawn(argv, opt);
  ASSERT_TRUE(p);
  auto st = p->Wait(20000);
  ASSERT_TRUE(st && st->ShellCode() == 0);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ReadIfAny(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
}

// A group that mails its own address.
void SaveGroup(const std::string& folder, const std::string& id, const std::function<void(TKorvSnmpMonGrp&)>& set) {
  TKorvSnmpMonGrp g(folder);
  g.Id = id;
  g.MonitorAllTrap = false;
  set(g);
  g.UseMail = true;
  auto mail = std::make_unique<TKorvNotifyMail>();
  mail->Address = id + "@example.com";
  g.MailList.Add(std::move(mail));
  g.Save();
}

// The same made in the editor: the conditions as the condition window
// stores them into the group, the mail destination added on the page.
void SaveGroupInEditor(const std::string& id, const std::function<void(TKorvSnmpMonGrp&)>& set,
                       const std::string& touched = "", bool lamp = false) {
  TfmSnmpProp fm;
  ASSERT_TRUE(fm.FormCreate({}));
  fm.show();
  fm.edtGrpName->setText(QString::fromStdString(id));
  fm.Group().MonitorAllTrap = false;
  set(fm.Group());
  TKorvNotifyPages& pages = fm.Pages();
  pages.chkSendMail->click();
  formstest::DialogDriver driver;
  driver.Expect("fmMailProp", [id](QWidget* w) {
    auto* d = static_cast<TfmMailProp*>(w);
    d->edtMailAddr->setText(QString::fromStdString(id + "@example.com"));
    d->btnOK->click();
  });
  pages.btnMailAdd->click();
  ASSERT_TRUE(driver.Done());
  if (!touched.empty()) {  // the installation's first net as well
    pages.chkSendNet->click();
    pages.edtNetID->setText("0001");
  }
  if (lamp) {  // relays 2 and 4 lit and put out
    pages.chkSendPLamp->click();
    pages.chkPlampRelayAll->click();
    pages.chkRelay[1]->click();
    pages.chkRelay[3]->click();
    pages.optPlampOnOff->click();
  }
  if (!touched.empty()) {
    pages.chkExeCmd->click();
    pages.edtCmdName->setText("/usr/bin/touch");
    pages.edtCmdParm->setText(QString::fromStdString(touched));
    pages.btnAddCmd->click();
  }
  fm.btnOK->click();
  ASSERT_EQ(fm.result(), QDialog::Accepted);
}

TEST(TrapMonitorSettingsRoad, SavedGroupsMatchRealTrapsThroughAlertcore) {
  if (!fs::exists("/usr/bin/snmptrap")) GTEST_SKIP() << "snmptrap (package snmp) is not installed";
  if (!EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace here (" << std::strerror(errno) << ")";
  korv::test::TempInstallation inst(false);
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  ASSERT_TRUE(korv::test::UseOwnAgentPort(inst.Install()));
  const fs::path program = inst.Install() / "program";
  // Real copies in place of the links, so that alertcore finds its children
  // beside itself; the line daemon double takes the real daemon's place.
  const std::pair<const char*, const char*> files[] = {
      {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
      {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"trapmonsvc", "trapmonsvc"}};
  for (const auto& [from, to] : files) {
    fs::remove(program / to);
    fs::copy_file(korv::test::BuiltProgram(from), program / to);
  }

  // The command service runs only commands its allow-list names.
  ASSERT_TRUE(korv::profile::WriteString((program / "korvane.ini").string(), "AllowCommandExecution", "/usr/bin/touch", "1"));
  const std::string folder = (inst.Install() / "lib" / "SnmpMon").string();
  TKorvSnmpMonGrpList list(folder);
  SaveGroup(folder, "all", [](TKorvSnmpMonGrp& g) { g.MonitorAllTrap = true; });
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "trapmonset_road_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  const fs::path touched = inst.Base() / "link.ran";
  SaveGroupInEditor(
      "link",
      [](TKorvSnmpMonGrp& g) {
        g.MonitorGenericTrap = true;
        g.Generic.LinkDown = true;
      },
      touched.string());
  SaveGroupInEditor("ent17", [](TKorvSnmpMonGrp& g) {
    g.MonitorEnterPriseId = true;
    g.EnterPriseIds.Add(std::make_unique<TKorvSnmpEnterPrise>(".1.3.6.1.4.1.8072.2.3.1"));
    g.MonitorGenericTrap = true;
    g.Generic.EnterPriseSpecific = true;
    g.Generic.SpecificTrapAll = false;
    g.Generic.Add(std::make_unique<TKorvSnmpSpecific>("17"));
  }, "", true);
  // An enterprise typed with and without its leading dot: both are the
  // full identifier, and the group keeps the text as typed.
  for (const char* typed : {"1.3.6.1.4.1.99", ".1.3.6.1.4.1.99"}) {
    const std::string id = typed[0] == '.' ? "entdot" : "entnodot";
    SaveGroupInEditor(id, [typed](TKorvSnmpMonGrp& g) {
      g.MonitorEnterPriseId = true;
      g.EnterPriseIds.Add(std::make_unique<TKorvSnmpEnterPrise>(typed));
    });
  }
  SaveGroup(folder, "comm", [](TKorvSnmpMonGrp& g) {
    g.MonitorCommunityName = true;
    g.CommunityNames.Add(std::make_unique<TKorvSnmpCommunity>("Tc-priv-52"));
  });
  SaveGroup(folder, "bindstr", [](TKorvSnmpMonGrp& g) {
    g.MonitorBindingInfo = true;
    auto b = std::make_unique<TKorvSnmpBinding>();
    b->ObjectId = ".1.3.6.1.4.1.99.11";
    b->ValueSpecified = true;
    b->ValueKind = 6;
    b->Compare = 0;
    b->TextValue = "link down";  // stored quoted: it holds a blank
    g.Bindings.Add(std::move(b));
  });
  SaveGroup(folder, "bindint", [](TKorvSnmpMonGrp& g) {
    g.MonitorBindingInfo = true;
    auto b = std::make_unique<TKorvSnmpBinding>();
    b->ObjectId = ".1.3.6.1.4.1.99.10";
    b->Combination = 1;
    b->ValueSpecified = true;
    b->ValueKind = 1;
    b->Compare = 5;
    b->MinValue = 10;
    b->MaxValue = 20;
    g.Bindings.Add(std::move(b));
  });

  {
    const std::string saved = korv::codec::TextFromCp932(ReadFileBytes(fs::path(folder) / "SnmpMon.dat"));
    EXPECT_NE(saved.find("EnterPriseIdEntry0=1.3.6.1.4.1.99\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("EnterPriseIdEntry0=.1.3.6.1.4.1.99\r\n"), std::string::npos) << saved;
  }

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  korv::SpawnError err;
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc) << err.Message();
  const fs::path log = inst.Install() / "log";
  auto opLog = [&] { return korv::codec::TextFromCp932(ReadIfAny(log / "snmpMon.log")); };
  ASSERT_TRUE(WaitFor([&] { return opLog().find("1302-I") != std::string::npos; }, std::chrono::seconds(60)))
      << korv::codec::TextFromCp932(ReadIfAny(log / "smain.log")) << ReadIfAny(inst.Base() / "svc.out");

  const char* ent = ".1.3.6.1.4.1.8072.2.3.1";
  // T1 v1 coldStart, a binding of 15.
  Send({"-v1", "-c", "Tc-comm-41", "127.0.0.1:162", ent, "192.0.2.7", "0", "0", "101", ".1.3.6.1.4.1.99.10", "i", "15"});
  // T2 v1 enterpriseSpecific 17 under the private community.
  Send({"-v1", "-c", "Tc-priv-52", "127.0.0.1:162", ent, "192.0.2.8", "6", "17", "102"});
  // T3 v2c linkDown whose text binding holds "link down".
  Send({"-v2c", "-c", "Tc-comm-41", "127.0.0.1:162", "103", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.4.1.99.11", "s",
        "port link down"});
  // T4 v2c linkUp, a binding of 25.
  Send({"-v2c", "-c", "Tc-comm-41", "127.0.0.1:162", "104", ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.4.1.99.10", "i", "25"});

  // T5 v1 from the enterprise the two typed groups name.
  Send({"-v1", "-c", "Tc-comm-41", "127.0.0.1:162", ".1.3.6.1.4.1.99", "192.0.2.9", "6", "1", "105"});

  // link: its mail and its net's request for the one linkDown trap.
  const std::map<std::string, size_t> want = {{"all", 5},      {"link", 2},   {"ent17", 1},   {"comm", 1},
                                              {"bindstr", 1}, {"bindint", 1}, {"entdot", 1}, {"entnodot", 1}};
  const fs::path daemonLog = inst.SysRoot() / "linedouble" / "daemon1.log";
  auto mails = [&] {
    std::map<std::string, size_t> got;
    const std::string text = ReadIfAny(daemonLog);
    for (const auto& [id, n] : want) {
      (void)n;
      // The double shows each request's text, the installed mail text naming
      // the group, once per line (a net's request names it for each of the
      // user's items).
      size_t c = 0;
      for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, 9, "contents ") == 0 && text.substr(at, end - at).find("|グループ: " + id + "|") != std::string::npos) ++c;
        at = end + 1;
      }
      if (c > 0) got[id] = c;
    }
    return got;
  };
  ASSERT_TRUE(WaitFor([&] { return mails()["all"] >= 5; }, std::chrono::seconds(60)))
      << ReadIfAny(daemonLog) << "\n--- snmpMon.log\n" << opLog() << "\n--- snmpdbg.log\n"
      << korv::codec::TextFromCp932(ReadIfAny(log / "snmpdbg.log")) << [&] {
           std::string names;
           for (const auto& e : fs::directory_iterator(log)) names += e.path().filename().string() + " ";
           return names;
         }() << ReadIfAny(inst.Base() / "svc.out").substr(0, 3000);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(mails(), want) << ReadIfAny(daemonLog);
  // The lamp set on the editor's page: one request, for ent17's one trap;
  // the net typed on link's page: one request naming the net's item.
  const std::string daemon = ReadIfAny(daemonLog);
  EXPECT_EQ(Count(daemon, " item=001/0001/0"), 1u) << daemon;
  EXPECT_EQ(Count(daemon, "mrb type=29 "), 1u) << daemon;
  EXPECT_NE(ReadIfAny(log / "snmpdbg.log").find("Relay[2,4]"), std::string::npos)
      << korv::codec::TextFromCp932(ReadIfAny(log / "snmpdbg.log"));
  // The command typed on the editor's page ran for the link group's trap.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(touched); }, std::chrono::seconds(30)))
      << korv::codec::TextFromCp932(ReadIfAny(log / "snmpdbg.log"));
  svc->Kill(SIGTERM);
  auto st = svc->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
}

}  // namespace
