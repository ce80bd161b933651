// wcnet killed at each of its write steps, and many runs on one group at once.
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include "korv/process.h"
#include "netdat.h"
#include "wcnet_test_support.h"

using namespace wcnet_test;
using korv::test::RunWebProgram;
using korv::test::WebRun;

namespace {

// Drawn file numbers differ from run to run.
std::string Normal(const std::string& text) { return std::regex_replace(text, std::regex("[0-9]{9}"), "#########"); }

class WcnetCrash : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Group() { return Install() / "lib/group/group.001"; }

  // Net 0002: a patrol lamp with its own calendar, a desktop item, a mail
  // group with its own schedule.
  void StoreNet2() {
    WebRun run = RunWebProgram(
        Install(), "wcnet",
        NEntry("001", "0002", true,
               {",257,l,1,0,COM2,0,,0,pw,1,9999_P.001,0,,0,60,,0,0,0", ",260,d,,0,,0,,0", ",262,m,,0,,0,,0"},
               {"[Calender_9999_P.001]", "WeekDay=0,1,0,0,0,0,0"}));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  }

  // Every net of the group loads, and every file an item names is there.
  void ExpectNoNetNamesAMissingFile(const std::string& where) {
    TKorvRegDat::Reset();
    TKorvNetList list("001");
    ASSERT_NO_THROW(list.Load()) << where;
    for (int i = 0; i < list.Count(); ++i) {
      const TKorvNet* net = list.Get(i);
      for (int j = 0; j < net->Count(); ++j) {
        const TKorvNetItem* it = net->Get(j);
        std::string detail;
        if (auto* d = dynamic_cast<const TKorvNetItemDesktop*>(it)) detail = d->DetailFile;
        if (auto* g = dynamic_cast<const TKorvNetItemMailGroup*>(it)) detail = g->DetailFile;
        if (auto* c = dynamic_cast<const TKorvNetItemCmd*>(it)) detail = c->CommandFile;
        if (!detail.empty()) {
          EXPECT_TRUE(fs::exists(Install() / "lib/group" / detail)) << where << " " << detail;
        }
      }
    }
  }

  // Runs the request killed at the n-th call of each set of write calls,
  // n = 1, 2, ... until a run gets through; after each kill the group file
  // is the old or the new one and no net names a missing file.
  void KillAtEachStep(const std::string& request) {
    const Tree start = Snapshot(Install());
    WebRun clean = RunWebProgram(Install(), "wcnet", request);
    ASSERT_EQ(clean.exitCode, 0) << ::testing::PrintToString(clean.logLines);
    const std::string newGroup = Normal(korv::test::ReadFileBytes(Group()));
    const std::string oldGroup = Normal(start.at(Group().string()));
    ASSERT_NE(newGroup, oldGroup);
    int kills = 0;
    for (const char* set : {"rename,renameat,renameat2", "unlink,unlinkat", "fsync,fdatasync", "write"}) {
      for (int n = 1; n < 400; ++n) {
        Restore(Install(), start);
        const std::string inject = std::string(set) + ":signal=KILL:when=" + std::to_string(n);
        WebRun run = RunWebProgram(Install(), "wcnet", request, "wcreq.txt",
                                   {"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + set, "-e",
                                    "inject=" + inject});
        const std::string where = inject + " exit " + std::to_string(run.exitCode);
        const std::string g = Normal(korv::test::ReadFileBytes(Group()));
        EXPECT_TRUE(g == oldGroup || g == newGroup) << where;
        ExpectNoNetNamesAMissingFile(where);
        if (run.exitCode == 0) break;
        ++kills;
      }
    }
    EXPECT_GT(kills, 4);
    Restore(Install(), start);
  }
};

TEST_F(WcnetCrash, NEntryKilledAtEachWriteStep) {
  StoreNet2();
  TKorvRegDat::Reset();
  TKorvNet stored("001");
  stored.Load(Group().string(), "0002");
  const auto* lamp = dynamic_cast<const TKorvNetItemPLanp*>(stored.Get(0));
  const auto* mg = dynamic_cast<const TKorvNetItemMailGroup*>(stored.Get(2));
  ASSERT_TRUE(lamp && mg);
  // The desktop item goes, the lamp gets a new calendar, the mail group stays.
  const std::string lampEntry = KorvCommaText({"", "257", "l", "1", "0", "COM2", "0", "", "0", "", "1",
                                               lamp->CalenderFile, "0", "", "0", "60", "", "0", "0", "0"});
  const std::string mgEntry =
      KorvCommaText({"", "262", "m", mg->DetailFile, "0", "", "0", "", std::to_string(mg->FileNo)});
  KillAtEachStep(NEntry("001", "0002", false, {lampEntry, mgEntry},
                        {"[Calender_" + lamp->CalenderFile + "]", "WeekDay=1,1,0,0,0,0,0"}));
}

TEST_F(WcnetCrash, NDelKilledAtEachWriteStep) {
  StoreNet2();
  KillAtEachStep(Request("NDel", {"NetId=0002", "NetGrpId=001"}));
}

TEST_F(WcnetCrash, FiftyRunsOnOneGroup) {
  // Nets 0200-0209 to delete; 30 new nets 0100-0129; 10 lists meanwhile.
  for (int i = 0; i < 10; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "%04d", 200 + i);
    ASSERT_EQ(RunWebProgram(Install(), "wcnet", NEntry("001", id, true, {"demo,2", ",260,d,,0,,0,,0"})).exitCode, 0);
  }
  struct Job {
    std::string code, net;
    fs::path request;
    std::unique_ptr<korv::Process> p;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < 50; ++i) {
    Job j;
    char id[8];
    std::string bytes;
    if (i < 30) {
      std::snprintf(id, sizeof id, "%04d", 100 + i);
      j.code = "NEntry";
      bytes = NEntry("001", id, true, {"demo,2", ",262,m,,0,,0,,0"});
    } else if (i < 40) {
      std::snprintf(id, sizeof id, "%04d", 200 + i - 30);
      j.code = "NDel";
      bytes = Request("NDel", {std::string("NetId=") + id, "NetGrpId=001"});
    } else {
      id[0] = 0;
      j.code = "NList";
      bytes = Request("NList", {"NetGrpId=001"});
    }
    j.net = id;
    j.request = Install() / "temp" / ("req" + std::to_string(i) + ".txt");
    korv::test::WriteFileBytes(j.request, bytes);
    jobs.push_back(std::move(j));
  }
  const fs::path exe = Install() / "program" / "wcnet";
  for (Job& j : jobs) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    j.p = korv::Process::Spawn({exe.string(), j.request.string()}, o);
    ASSERT_TRUE(j.p);
  }
  for (Job& j : jobs) {
    auto st = j.p->Wait(120000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ShellCode(), 0) << j.code << " " << j.net;
  }
  // No net lost: the demo net, the 30 new ones, none of the deleted.
  TKorvRegDat::Reset();
  TKorvNetList list("001");
  list.Load();
  std::set<std::string> ids;
  for (int i = 0; i < list.Count(); ++i) ids.insert(list.Get(i)->NetId);
  std::set<std::string> want = {"0001"};
  for (int i = 0; i < 30; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "%04d", 100 + i);
    want.insert(id);
  }
  EXPECT_EQ(ids, want);
  ExpectNoNetNamesAMissingFile("after the runs");
  // Replies whole: each ends with CR LF and every net section has its Count of entries.
  size_t replies = 0;
  for (const auto& e : fs::directory_iterator(korv::test::WebOutBox(Install()))) {
    if (e.path().extension() != ".txt") continue;
    ++replies;
    const std::string text = Text(e.path());
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    size_t pos = text.find("\r\n\r\n");
    ASSERT_NE(pos, std::string::npos);
    int count = -1, entries = 0;
    auto close = [&] {
      if (count >= 0) {
        EXPECT_EQ(entries, count) << e.path();
      }
      count = -1;
      entries = 0;
    };
    for (pos += 4; pos < text.size();) {
      size_t end = text.find("\r\n", pos);
      const std::string line = text.substr(pos, end - pos);
      pos = end + 2;
      if (!line.empty() && line[0] == '[') close();
      else if (line.rfind("Count=", 0) == 0) count = std::stoi(line.substr(6));
      else if (line.rfind("Entry", 0) == 0) ++entries;
    }
    close();
  }
  EXPECT_EQ(replies, 10u + 50u);
  // Log lines whole: each "[date time] [tid] text".
  const std::string log = Text(korv::test::WebDebugLog(Install()));
  size_t lines = 0;
  for (size_t pos = 0; pos < log.size();) {
    size_t end = log.find("\r\n", pos);
    const std::string line = log.substr(pos, end - pos);
    pos = end + 2;
    ++lines;
    ASSERT_GT(line.size(), 24u) << line;
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.substr(20, 3), "] [") << line;
  }
  EXPECT_GT(lines, 60u * 4);
}

}  // namespace
