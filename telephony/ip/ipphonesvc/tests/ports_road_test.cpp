// The ports a default installation opens: the real service tree
// (korvanesvc, alertcore, its default children) in a network namespace of
// the test's own, read with ss. Every listening socket belongs to a part
// that is configured by default (the message agent); the IP telephone
// service runs, and opens its SIP port, only once a SIP line is set up.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

namespace {

std::string Read(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}

// "process:port/proto" of every listening TCP and bound UDP socket.
std::set<std::string> Listening(const fs::path& dir) {
  std::set<std::string> out;
  for (const char* proto : {"t", "u"}) {
    const fs::path f = dir / (std::string("ss-") + proto + ".txt");
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(f);
    auto p = korv::Process::Spawn({"ss", std::string("-ln") + proto + "pH"}, o);
    if (!p || !p->Wait(20000)) continue;
    static const std::regex line(R"(^\S+\s+\S+\s+\S+\s+(\S+):(\d+)\s+\S+\s*(users:\(\("([^"]+)\")?)");
    std::istringstream in(ReadFileBytes(f));
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (!std::regex_search(l, m, line)) continue;
      out.insert((m[4].matched ? m[4].str() : std::string("?")) + ":" + m[2].str() + "/" + (proto[0] == 't' ? "tcp" : "udp"));
    }
  }
  return out;
}

std::string Show(const std::set<std::string>& s) {
  std::string t;
  for (const auto& e : s) t += " " + e;
  return t;
}

TEST(PortsRoad, ADefaultInstallationOpensOnlyThePortsOfItsConfiguredParts) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no private network namespace here";
  {
    auto lo = korv::Process::Spawn({"ip", "link", "set", "lo", "up"}, {});
    ASSERT_TRUE(lo && lo->Wait(10000));
  }
  korv::test::TempInstallation inst(false);
  const fs::path install = inst.Install();
  ASSERT_TRUE(korv::test::KorvinitCreate(install));
  const fs::path smain = install / "log" / "smain.log";
  const fs::path ippdmn = korv::logcore::LogFilePath("System", "ippdmn.log");
  auto run = [&](const char* what, bool sip) {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
    opt.env = {{"HOME", inst.SysRoot().string()}};
    auto svc = korv::Process::Spawn({(install / "program" / "korvanesvc").string(), "001"}, opt);
    EXPECT_TRUE(svc) << what;
    if (!svc) return std::set<std::string>{};
    const size_t starts = Read(smain).size();
    EXPECT_TRUE(WaitFor([&] { return Read(smain).find("main loop start.", starts) != std::string::npos; }, 180s))
        << what << Read(smain);
    // The IP telephone service runs only for a SIP line (or the CT box).
    if (sip)
      EXPECT_TRUE(WaitFor([&] { return Read(ippdmn).find("start SIP message relay thread") != std::string::npos; }, 60s))
          << what << Read(ippdmn);
    else
      EXPECT_TRUE(WaitFor([&] { return Read(smain).find("ipphonesvc.exe not executed.", starts) != std::string::npos; },
                          60s))
          << what << Read(smain);
    // Each child has had its start.
    std::this_thread::sleep_for(10s);
    const std::set<std::string> ports = Listening(inst.Base());
    svc->Terminate(120000, SIGTERM);
    return ports;
  };

  // As korvinit made it: the message agent's port, nothing of an
  // unconfigured part (no SIP line: no SIP or RTP port).
  const std::set<std::string> first = run("default", false);
  EXPECT_EQ(first, (std::set<std::string>{"agentsvc:35000/tcp"})) << Show(first);

  // A SIP line set up (a server to register with, not answering): the SIP
  // port is open for it while the service runs.
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA\\ServerInfo1", k),
            korv::reg::Status::Ok);
  std::string pw;
  ASSERT_EQ(korv::strcipher::Encode("sip-secret", pw), 0);
  k->SetDword("ExeRegist", 0);
  k->SetDword("ServerPort", 5060);
  k->SetString("ServerAddr", "192.0.2.10");
  k->SetString("UserName", "korvane");
  k->SetString("DisplayName", "Korvane");
  k->SetString("Password", pw);
  k->SetString("PrefixNumber", "");
  const std::set<std::string> second = run("SIP line set up", true);
  EXPECT_EQ(second.count("ipphonesvc:5004/udp"), 1u) << Show(second);
  EXPECT_EQ(second.count("agentsvc:35000/tcp"), 1u) << Show(second);
}

}  // namespace
