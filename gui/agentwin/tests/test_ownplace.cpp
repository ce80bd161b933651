// This computer's address and the same-place test, each run in private
// mount, network and host name namespaces with an /etc/hosts of the test's
// own: loopback only, two addresses, no entry, IPv6 operation on and off.
#include <unistd.h>

#include <sstream>

#include "agentwin_test_support.h"
#include "korv/process.h"

using namespace agentwintest;

namespace {

struct Probe {
  std::string defaultAddress;
  std::map<std::string, int> same;
};

class OwnPlaceTest : public AgentWinTest {
 protected:
  void SetUp() override {
    AgentWinTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
  }
  Probe Run(const std::string& hosts, const std::string& own, const std::vector<std::string>& places) {
    const fs::path hostsFile = inst_->Base() / "hosts";
    korv::test::WriteFileBytes(hostsFile, hosts);
    std::string script = "mount --bind '" + hostsFile.string() + "' /etc/hosts && hostname testhost && ip link set lo up && exec '" +
                         korv::test::BuiltProgram("agentwin_ownplace_probe").string() + "' \"$@\"";
    std::vector<std::string> argv{"unshare", "--mount", "--net", "--uts", "--", "sh", "-c", script, "probe", own};
    argv.insert(argv.end(), places.begin(), places.end());
    korv::SpawnOptions o;
    o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    const fs::path out = inst_->Base() / "probe.out";
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    o.stderrSpec = korv::StdioSpec::Null();
    korv::SpawnError err;
    auto p = korv::Process::Spawn(argv, o, &err);
    EXPECT_TRUE(p) << err.Message();
    Probe r;
    if (!p) return r;
    auto st = p->Wait(60000);
    EXPECT_TRUE(st && st->Exited() && st->code == 0);
    std::istringstream in(korv::test::ReadFileBytes(out));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("default=", 0) == 0) r.defaultAddress = line.substr(8);
      if (line.rfind("same ", 0) == 0) {
        const auto eq = line.rfind('=');
        r.same[line.substr(5, eq - 5)] = std::stoi(line.substr(eq + 1));
      }
    }
    return r;
  }
  static void Ipv6(bool on) { Key("ProductsInfo\\ProductOption")->SetDword("IPv6Enable", on ? 1 : 0); }
};

}  // namespace

TEST_F(OwnPlaceTest, TheProposedAddressFollowsWhatTheHostNameResolvesTo) {
  Ipv6(false);
  struct Case {
    const char* hosts;
    const char* expect;
  } cases[] = {
      {"127.0.0.1 localhost testhost\n", "127.0.0.1"},
      {"127.0.0.1 localhost testhost\n192.168.0.5 testhost\n", "192.168.0.5"},
      {"127.0.0.1 localhost\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.hosts, "", {}).defaultAddress, c.expect) << c.hosts;
}

TEST_F(OwnPlaceTest, SamePlaceWithIpv6OffAndOn) {
  const std::string hosts =
      "127.0.0.1 localhost\n::1 localhost6\n192.168.0.5 testhost host1\n192.168.0.9 other\n127.0.0.1 loopname\n";
  Ipv6(false);
  Probe off = Run(hosts, "host1:36000", {"host1", "testhost", "other", "nothere", "loopname", "::1", ""});
  EXPECT_EQ(off.same["host1"], 1);
  EXPECT_EQ(off.same["testhost"], 1);
  EXPECT_EQ(off.same["other"], 0);
  EXPECT_EQ(off.same["nothere"], 0);
  EXPECT_EQ(off.same["loopname"], 1);  // whatever resolves to 127.0.0.1
  EXPECT_EQ(off.same["::1"], 0);       // without IPv6 operation: the host part is empty
  // An own place left empty is this computer's host name.
  Probe empty = Run(hosts, "", {"host1", "other"});
  EXPECT_EQ(empty.same["host1"], 1);
  EXPECT_EQ(empty.same["other"], 0);
  Ipv6(true);
  Probe on = Run(hosts, "[192.168.0.5]:36000", {"::1", "host1:35000", "other", "nothere"});
  EXPECT_EQ(on.same["::1"], 1);
  EXPECT_EQ(on.same["host1:35000"], 1);
  EXPECT_EQ(on.same["other"], 0);
  EXPECT_EQ(on.same["nothere"], 0);
}
