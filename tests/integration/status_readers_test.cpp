// Every state the monitors keep in their status files, written by the
// monitors' own writers and read back by every reader of those files: the
// power monitor's state file by the status viewer's reader, the network
// monitor's netwatch.dat by the operation console's. A name that does not
// resolve is a value of its own, shown as itself, never as stopped or down.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korv/opconsole/HostFile.h"
#include "korv/test/fixture.h"
#include "korv/viewdata/powertargets.h"
#include "korv/viewdata/powerview.h"
#include "korvpowermon/statusfile.h"
#include "korvpowermon/target.h"
#include "korvrecords/monstatus.h"
#include "netmon/netmon.h"

namespace {

namespace fs = std::filesystem;

class StatusReaders : public korv::test::KorvTest {};

TEST_F(StatusReaders, EveryPowerStateIsReadAsTheMonitorWroteIt) {
  struct Row {
    int state;        // the monitor's target state
    uint8_t stored;   // the file's value
    const char* shown;  // the status viewer's 状態 column
  };
  const std::vector<Row> rows = {
      {korv::powermon::kRunning, KORV_POWERSTATE_RUNNING, "稼動"},
      {korv::powermon::kStopped, KORV_POWERSTATE_STOPPED, "非稼動"},
      {korv::powermon::kUnresolved, KORV_POWERSTATE_UNRESOLVED, "名前解決できません"},
      {korv::powermon::kUnknown, KORV_POWERSTATE_UNKNOWN, "-"},
  };
  const std::string install = Install().string();
  fs::create_directories(Install() / "statusview");
  korv::powermon::StatusFile file;
  ASSERT_TRUE(file.Open(install + "/statusview", 7));
  for (size_t i = 0; i < rows.size(); ++i) {
    korv::powermon::StatusFacts f;
    f.index = static_cast<int>(i);
    f.state = rows[i].state;
    f.changeTime = 1700000000;
    ASSERT_TRUE(file.UpdateStatusRec(f));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].shown);
    korv::statusview::PowerMonStateRecord r;
    ASSERT_EQ(korv::statusview::ReadStateRecords(install, 7, static_cast<int>(i), static_cast<int>(i), &r), 0);
    EXPECT_EQ(r.state, rows[i].stored);
    korv::statusview::TargetInfo t;
    korv::statusview::ApplyStateRecord(r, t);
    int state = -1;
    for (int c = 0; c < korv::statusview::kPowerMonColumnCount; ++c)
      if (std::string(korv::statusview::PowerMonColumnName(c)) == "状態") state = c;
    ASSERT_GE(state, 0);
    EXPECT_EQ(korv::statusview::PowerMonCellText(t, state, true), rows[i].shown);
  }
}

TEST_F(StatusReaders, EveryNetworkStateIsReadAsTheMonitorWroteIt) {
  struct Row {
    int state;  // the monitor's host state
    const char* shown;  // the operation console's detection state
  };
  const std::vector<Row> rows = {
      {1, "正常域"}, {2, "危険域"}, {3, "警戒域"}, {4, "重要警戒域"}, {5, "注意域"}, {7, "名前解決できません"},
  };
  korv::netmon::NetMonGroupList groups;
  auto g = std::make_unique<korv::netmon::NetMonGroup>();
  g->key = "0001";
  g->ID = "hosts";
  std::vector<korv::netmon::PolledHost> hosts;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string ip = "10.0.0." + std::to_string(i + 1);
    g->hosts.push_back({"h" + std::to_string(i), ip, ""});
    hosts.push_back({"h" + std::to_string(i), ip, rows[i].state, 1});
  }
  groups.push_back(std::move(g));
  const std::string folder = (Install() / "log").string();
  fs::create_directories(folder);
  ASSERT_TRUE(korv::netmon::KorvNetWatchInitialize(groups, folder, nullptr));
  std::vector<const korv::netmon::PolledHost*> all;
  for (const auto& h : hosts) all.push_back(&h);
  ASSERT_TRUE(korv::netmon::KorvNetWatchWriteData(all, folder, nullptr));
  std::vector<korv::opconsole::HostNode> nodes;
  for (const auto& h : hosts) nodes.push_back({h.name, h.address, "", "", ""});
  korv::opconsole::ReadHostDetection(folder + "/netwatch.dat", nodes);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].shown);
    EXPECT_EQ(nodes[i].state, rows[i].shown);
    EXPECT_FALSE(nodes[i].time.empty()) << "the time of the check goes with it";
  }
}

}  // namespace
