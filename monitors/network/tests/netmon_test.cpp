// The network monitor's pieces on the real definition reader, status file,
// record writer, ping library and node manager plugins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "netmon/netmon.h"

namespace fs = std::filesystem;
using namespace korv::netmon;

namespace {

void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

std::string Read(const fs::path& p) {
  return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
}

class NetMonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    logs_.dbg = LogOpen("vevova", nullptr);
    logs_.pub = LogOpen("Netmon", nullptr);
  }
  void TearDown() override {
    LogClose(logs_.dbg);
    LogClose(logs_.pub);
    KorvTest::TearDown();
  }
  std::unique_ptr<NetMonGroupList> Groups(const std::string& text) {
    fs::path f = Install() / "service/lib/NetMon/netmon_p.dat";
    WriteCp932(f, text);
    auto g = korv::notify::LoadNetMonDefinitions(f.string());
    EXPECT_TRUE(g);
    return g;
  }
  std::string DebugLog() const { return Read(korv::logcore::LogFilePath("vevova")); }
  std::string PublicLog() const { return Read(korv::logcore::LogFilePath("Netmon")); }
  Logs logs_;
};

const char* kGroups =
    "[G0]\nID=zero with parent\nZone=0\nHost1=alpha,10.0.0.1,x,y\nHost2=beta,10.0.0.2\n"
    "ParentCount=1\nParentNode0=gw,10.0.0.254\n"
    "[G0b]\nID=zero alone\nZone=0\nHostA=ALPHA,10.0.0.1\nHostB=delta,\n"
    "[G4]\nID=four\nZone=4\nHost1=alpha,10.0.0.1\nParentCount=1\nParentNode0=gw,10.0.0.254\n";

}  // namespace

TEST_F(NetMonTest, PolledListAndStateTables) {
  auto g = Groups(kGroups);
  ASSERT_TRUE(g);
  auto hosts = BuildPolledList(*g);
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& h : hosts) got.emplace_back(h.name, h.address);
  // Hosts then parents per group; the same name and address once;
  // "ALPHA" differs from "alpha" by its name and stays.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"alpha", "10.0.0.1"}, {"beta", "10.0.0.2"}, {"gw", "10.0.0.254"}, {"ALPHA", "10.0.0.1"},
                     {"delta", ""}}));
  EXPECT_EQ(hosts[4].Target(), "delta");

  struct { int state, code, msg; } table[] = {{1, 4, 4100}, {2, 0, 4104}, {3, 2, 4102},
                                               {4, 1, 4103}, {5, 3, 4101}, {6, 5, 4110}, {0, 5, 4110}};
  for (auto& t : table) {
    EXPECT_EQ(StateCode(t.state), t.code) << t.state;
    EXPECT_EQ(StateMessage(t.state), t.msg) << t.state;
  }
  struct { int status, state; } ovw[] = {{2, 1}, {4, 2}, {3, 3}, {7, 4}, {6, 5}, {1, 6}, {9, 6}};
  for (auto& t : ovw) EXPECT_EQ(StateFromIpStatus(t.status), t.state) << t.status;
}

// The status file read back by the profile reader the viewers use.
TEST_F(NetMonTest, StatusFileLinesAndUpdates) {
  auto g = Groups(kGroups);
  ASSERT_TRUE(g);
  const fs::path folder = Install() / "netlog";
  fs::create_directories(folder);
  EXPECT_FALSE(KorvNetWatchInitialize(*g, "", logs_.dbg));
  EXPECT_NE(DebugLog().find("KorvNetWatchInitialize():FilePathError"), std::string::npos);
  ASSERT_TRUE(KorvNetWatchInitialize(*g, folder.string(), logs_.dbg));
  const std::string file = (folder / "netwatch.dat").string();
  auto value = [&](const char* key) { return korv::profile::GetString(file, "netwatch", key, "<none>", 1024).text; };
  EXPECT_EQ(korv::profile::GetNames(file, std::nullopt, 4096).names,
            (std::vector<std::string>{"TotalCount", "netwatch"}));
  // The last group listing a host names it; parents have no line.
  EXPECT_EQ(value("10.0.0.1"), "alpha,5,,,four");
  EXPECT_EQ(value("10.0.0.2"), "beta,5,,,zero with parent");
  EXPECT_EQ(value("delta"), ",5,,,zero alone");
  EXPECT_EQ(value("10.0.0.254"), "<none>");

  auto hosts = BuildPolledList(*g);
  hosts[0].state = 1;  // alpha answers
  hosts[3].state = 1;  // ALPHA, the same address: its line is the same line
  hosts[2].state = 2;  // gw (no line)
  hosts[4].state = 2;  // delta
  std::vector<const PolledHost*> all;
  for (auto& h : hosts) all.push_back(&h);
  ASSERT_TRUE(KorvNetWatchWriteData(all, folder.string(), logs_.dbg));
  EXPECT_TRUE(std::regex_match(value("10.0.0.1"), std::regex(R"(ALPHA,4,\d{4}/\d\d/\d\d,\d\d:\d\d:\d\d,four)")))
      << value("10.0.0.1");
  EXPECT_TRUE(std::regex_match(value("delta"), std::regex(R"(,0,\d{4}/\d\d/\d\d,\d\d:\d\d:\d\d,zero alone)")))
      << value("delta");
  EXPECT_EQ(value("10.0.0.254"), "<none>");
  // beta has state 0 (not determined): code 5 with a time.
  EXPECT_EQ(value("10.0.0.2").substr(0, 7), "beta,5,");
  EXPECT_FALSE(fs::exists(file + ".tmp"));
}

// Which group hears of a change: its Zone, its parents (looked up in this
// cycle's states), the host known by name or by address.
TEST_F(NetMonTest, ReportingFollowsZoneAndParents) {
  auto g = Groups(kGroups);
  ASSERT_TRUE(g);
  WriteCp932(Install() / "service/Korvsreg.ini",
             "[ROOT\\Setting\\Record\\network]\nCycleType=1\nFolderPath=" + (Install() / "rec").string() +
                 "\nPrefixName=net_\n");
  fs::create_directories(Install() / "rec");
  auto hosts = BuildPolledList(*g);
  Settings settings;
  settings.type = 1;
  settings.action = 1;  // no status file in this test
  KeywordConfig byName;
  std::vector<KorvIrb> sent;
  auto send = [&](const KorvIrb& irb) {
    sent.push_back(irb);
    return true;
  };
  auto step = [&](int alpha, int gw, const KeywordConfig& cfg = KeywordConfig{}) {
    for (auto& h : hosts) h.prev = h.state;
    hosts[0].state = alpha;
    hosts[3].state = alpha;  // ALPHA, the same address
    hosts[2].state = gw;
    sent.clear();
    return ReportChanges(hosts, *g, settings, cfg, logs_, send);
  };
  auto keys = [&] {
    std::vector<std::string> k;
    for (auto& i : sent) {
      EXPECT_EQ(i.irb_type, KORV_IRB_HOST_NOTIFY);
      k.push_back(std::string(i.Key) + "|" + i.HostName + "|" + i.IPHostName);
    }
    return k;
  };

  // The first determined state is no change.
  ASSERT_EQ(step(1, 1, byName), 0);
  EXPECT_TRUE(sent.empty());
  // alpha down, gw up: both zone-0 groups (by name, without regard to case).
  ASSERT_EQ(step(2, 1), 0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"G0|alpha|alpha", "G0b|alpha|alpha", "G0|ALPHA|ALPHA",
                                              "G0b|ALPHA|ALPHA"}));
  // Through 0 and back: no change either way.
  ASSERT_EQ(step(0, 1), 0);
  ASSERT_EQ(step(2, 1), 0);
  EXPECT_TRUE(sent.empty());
  // alpha up while gw is down: code 4 goes without looking at parents.
  ASSERT_EQ(step(1, 2), 0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"G4|alpha|alpha", "G4|ALPHA|ALPHA"}));
  // alpha down with gw down in the same cycle: G0 is held back by its parent.
  ASSERT_EQ(step(2, 2), 0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"G0b|alpha|alpha", "G0b|ALPHA|ALPHA"}));
  EXPECT_NE(DebugLog().find("idmn_stachk_ping: ParentHost=[gw,10.0.0.254] is 0"), std::string::npos) << DebugLog();

  // Known by address: the address is the host text and groups match on it exactly.
  KeywordConfig byAddress;
  byAddress.ovwMonitoring = 0;
  ASSERT_EQ(step(1, 1, byAddress), 0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"G4|10.0.0.1|alpha", "G4|10.0.0.1|ALPHA"}));

  // A record that cannot be written ends the step with 1000.
  auto failing = [&](const KorvIrb&) { return false; };
  for (auto& h : hosts) h.prev = h.state;
  hosts[0].state = 2;
  EXPECT_EQ(ReportChanges(hosts, *g, settings, byName, logs_, failing), 1000);

  // Public lines and "network" records of the changes.
  const std::string pub = PublicLog();
  EXPECT_NE(pub.find("[停止] ホスト alpha の状態が 停止 になりました。"), std::string::npos) << pub;
  EXPECT_NE(pub.find("[正常] ホスト 10.0.0.1 の状態が 正常 になりました。"), std::string::npos) << pub;
  std::vector<std::vector<std::string>> rows;
  for (auto& e : fs::directory_iterator(Install() / "rec")) {
    auto text = korvstats_test::DecodeCp932WithIconv(e.path());
    ASSERT_TRUE(text);
    auto parsed = korvstats_test::ParseCsv(*text);
    ASSERT_TRUE(parsed);
    rows.insert(rows.end(), parsed->begin(), parsed->end());
  }
  const std::vector<std::string> want{"alpha", "10.0.0.1", "停止", "PING"};
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::vector<std::string>& r) {
    return r.size() == 6 && std::vector<std::string>(r.begin() + 2, r.end()) == want;
  }));
}

TEST_F(NetMonTest, NodeManagerPlugin) {
  NodeManager none, missing, partial, ovw;
  EXPECT_EQ(none.Load("", "netmonsvc", logs_), NodeManager::LoadResult::NoPath);
  EXPECT_EQ(missing.Load((Install() / "nowhere").string(), "netmonsvc", logs_), NodeManager::LoadResult::LoadFailed);
  EXPECT_EQ(partial.Load(KORV_OVW_PARTIAL_DIR, "netmonsvc", logs_), NodeManager::LoadResult::EntryMissing);
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find("netmonsvc:No specified OVW.DLL path."), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("netmonsvc:LoadLibrary(OVW.DLL) error."), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("idmn_ovwdll_load:GetProcAddress(OVW.DLL) error."), std::string::npos) << dbg;
  ASSERT_EQ(ovw.Load(KORV_OVW_FIXTURE_DIR, "netmonsvc", logs_), NodeManager::LoadResult::Ok);

  const fs::path db = Install() / "ovw.db";
  ::setenv("KORV_OVW_DB", db.c_str(), 1);
  std::vector<PolledHost> hosts{{"n2", "10.0.0.2"}, {"n3", "10.0.0.3"}, {"n4", "10.0.0.4"}, {"n6", "10.0.0.6"},
                                {"n7", "10.0.0.7"}, {"n9", "10.0.0.9"}, {"lost", "10.0.0.99"}};
  std::vector<PolledHost*> ptrs;
  for (auto& h : hosts) ptrs.push_back(&h);
  // No database: one public line, states kept.
  ovw.Check(ptrs, 1, logs_);
  ovw.Check(ptrs, 1, logs_);
  EXPECT_EQ(std::count_if(hosts.begin(), hosts.end(), [](auto& h) { return h.state != 0; }), 0);
  const std::string pub = PublicLog();
  EXPECT_NE(pub.find("ノードマネージャのデータベースを開けません。(2001)"), std::string::npos) << pub;
  EXPECT_EQ(pub.find("(2001)"), pub.rfind("(2001)"));

  // Interface objects point at their node (TopM Node ID); by address the
  // interface's own status counts.
  std::ofstream(db) << "1|10.0.0.2|101|4\n101|node|101|2\n"
                    << "2|10.0.0.3|2|3\n3|10.0.0.4|3|4\n4|10.0.0.6|4|6\n5|10.0.0.7|5|7\n6|10.0.0.9|6|9\n";
  ovw.Check(ptrs, 1, logs_);
  std::vector<int> states;
  for (auto& h : hosts) states.push_back(h.state);
  EXPECT_EQ(states, (std::vector<int>{1, 3, 2, 5, 4, 6, 0}));
  EXPECT_NE(DebugLog().find("[10.0.0.99] IP Address Not Found Object."), std::string::npos);
  ovw.Check(ptrs, 0, logs_);
  EXPECT_EQ(hosts[0].state, 2);
  EXPECT_EQ(hosts[0].prev, 1);

  std::ofstream(db) << "fail-list\n";
  ovw.Check(ptrs, 1, logs_);
  EXPECT_EQ(hosts[0].state, 0);
  EXPECT_NE(PublicLog().find("オブジェクトまたは値を取得できません:2002"), std::string::npos) << PublicLog();
  EXPECT_NE(DebugLog().find("OVwDbListObjectsByFieldValue() error.2002"), std::string::npos);
  ::unsetenv("KORV_OVW_DB");
}

// Real echo requests: this machine answers, a reserved address does not.
TEST_F(NetMonTest, PingCheckOfAList) {
  std::vector<PolledHost> hosts{{"me", "127.0.0.1"}, {"localhost", ""}, {"doc", "240.0.0.1"}};
  hosts[0].state = 2;
  PingCheck(hosts, 1, 1, logs_);
  EXPECT_EQ(hosts[0].prev, 2);
  EXPECT_EQ(hosts[0].state, 1);
  EXPECT_EQ(hosts[1].state, 1);
  EXPECT_EQ(hosts[2].state, 2);
  const std::string dbg = DebugLog();
  EXPECT_LT(dbg.find("---------- START PING ----------"), dbg.find("---------- END PING ----------")) << dbg;
}
