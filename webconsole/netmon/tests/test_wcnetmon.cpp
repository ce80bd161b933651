// wcnetmon run as the agent service runs it, on installations made by
// korvinit create; what it stores is read back by the class library.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "NetMonDat.h"
#include "cascdat.h"
#include "hostlist.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "korvnotify/netmongroups.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WebRun;

constexpr const char* kStart = "ネットワーク監視情報の収集/登録を開始します";
constexpr const char* kFailed = "ネットワーク監視情報の収集/登録が失敗しました";

std::string Request(const std::string& code, const std::vector<std::string>& body) {
  return korv::test::WebRequestText(
      {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
       "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
       "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
      body);
}

std::string Text(const std::string& bytes) { return korv::codec::TextFromCp932(bytes); }

// The reply's body lines (after the header's empty line).
std::vector<std::string> Body(const std::string& reply) {
  std::vector<std::string> lines;
  const std::string t = Text(reply);
  size_t pos = t.find("\r\n\r\n");
  pos = pos == std::string::npos ? t.size() : pos + 4;
  while (pos < t.size()) {
    size_t end = t.find("\r\n", pos);
    if (end == std::string::npos) end = t.size();
    lines.push_back(t.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

using Tree = std::map<std::string, std::string>;
Tree Snapshot(const fs::path& install) {
  Tree t;
  for (auto& [rel, bytes] : korv::test::TakeTree(install / "lib")) t[(install / "lib" / rel).string()] = std::move(bytes);
  return t;
}

std::string NetMonRegistry(const fs::path& dir) {
  const fs::path f = dir / "netmon.reg";
  std::string why;
  EXPECT_EQ(korv::reg::ExportReg(std::string(korv::reg::kProductRoot) + "\\Setting\\NetMon", f.string(), &why),
            korv::reg::Status::Ok)
      << why;
  const std::string bytes = korv::test::ReadFileBytes(f);
  fs::remove(f);
  return bytes;
}

// A group as the console sends it.
std::vector<std::string> GroupBody(const std::string& key, const std::vector<std::string>& more = {}) {
  std::vector<std::string> b = {"[NetMon]",
                                "Key=" + key,
                                "ID=網監視",
                                "Comment=基幹",
                                "UseMail=1",
                                "MailAddr=ops@example.org",
                                "UseCatcher=1",
                                "CatcherPassword=agent-secret",
                                "UseCommand=1",
                                "Command=/bin/echo \"down host\"",
                                "PLampComNo=COM3",
                                "PLampPass=",
                                "Count=2",
                                "Host0=gw,127.0.0.2,本社",
                                "Host1=db,10.0.0.5",
                                "ParentCount=1",
                                "ParentNode0=gw,127.0.0.2,本社",
                                "CalenderFile=../../etc/passwd",
                                "SchesuleFile=../x"};
  // A key of the NetMon section given again replaces the one above.
  for (const std::string& m : more) {
    const size_t eq = m.find('=');
    auto same = eq == std::string::npos ? b.end() : std::find_if(b.begin(), b.end(), [&](const std::string& l) {
      return l.compare(0, eq + 1, m, 0, eq + 1) == 0;
    });
    if (same != b.end() && m[0] != '[') *same = m;
    else b.push_back(m);
  }
  return b;
}

std::vector<std::string> ScheduleSection() {
  std::vector<std::string> s = {"[Schedule]"};
  for (int k = 0; k < 48; ++k) s.push_back(std::to_string(k) + "=" + (k == 9 || k == 33 ? "2" : "0"));
  return s;
}

// The same as the group's own schedule: its kind set with it.
std::vector<std::string> OwnSchedule() {
  std::vector<std::string> s = ScheduleSection();
  s.insert(s.begin(), "ScheduleType=1");
  return s;
}

class Wcnetmon : public korv::test::KorvTest {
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
  WebRun Run(const std::string& code, const std::vector<std::string>& body) {
    return korv::test::RunWebProgram(Install(), "wcnetmon", Request(code, body));
  }
  fs::path NetMon() { return Install() / "lib" / "NetMon"; }
  std::unique_ptr<TKorvNMonGroup> Stored(const std::string& section) {
    TKorvRegDat::Reset();
    TKorvNMonGroupList list(NetMon().string());
    list.LoadSettings();
    auto g = std::make_unique<TKorvNMonGroup>();
    g->Section = section;
    g->Load(list.GetFileName());
    return g;
  }
  std::string Key(const WebRun& run) {
    for (const std::string& l : Body(run.Reply()))
      if (l.rfind("UpdateNmonKey=", 0) == 0) return l.substr(14);
    return {};
  }
};

TEST_F(Wcnetmon, ListOnAFreshInstallation) {
  WebRun run = Run("NMList", {});
  ASSERT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.replies.size(), 1u);
  const auto body = Body(run.Reply());
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body[0], "[SYSTEM]");
  // Keys stand in the reverse of their writing.
  ASSERT_GE(body.size(), 8u);
  EXPECT_EQ(body[1].rfind("NetMonSchType=", 0), 0u);
  EXPECT_EQ(body[7].rfind("NetMonType=", 0), 0u);
  ASSERT_GE(run.logLines.size(), 3u);
  EXPECT_EQ(run.logLines.front(), kStart);
  EXPECT_EQ(run.logLines[run.logLines.size() - 2], "ネットワーク監視情報の収集が完了しました");
  EXPECT_EQ(run.logLines.back(), "【終了】");
  EXPECT_FALSE(fs::exists(run.requestPath));
}

TEST_F(Wcnetmon, FrameRefusesUnknownCodes) {
  for (const char* code : {"nmlist", ""}) {
    SCOPED_TRACE(code);
    WebRun run = Run(code, {});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(run.Logged(std::string("パラメタが誤っています。パラメタ[") + code + "]"));
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_TRUE(run.replies.empty());
  }
}

TEST_F(Wcnetmon, SetStoresAGroupTheClassLibraryReads) {
  // The group's own calendar and schedule, their kinds set with them.
  std::vector<std::string> body =
      GroupBody("", {"CalenderType=1", "ScheduleType=1", "[Calender]", "WeekDay=1,0,0,0,0,0,1", "20270101=1"});
  const auto sch = ScheduleSection();
  body.insert(body.end(), sch.begin(), sch.end());
  // What the store does not own stays byte for byte (user demo, group 001, ...).
  auto others = [&] {
    Tree t = Snapshot(Install());
    std::erase_if(t, [&](const auto& e) { return e.first.rfind((NetMon() / "").string(), 0) == 0; });
    return t;
  };
  const Tree before = others();
  ASSERT_FALSE(before.empty());
  WebRun run = Run("NMSet", body);
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(others() == before);
  const std::string key = Key(run);
  ASSERT_TRUE(IsNMonSectionName(key)) << key;
  const auto reply = Body(run.Reply());
  EXPECT_EQ(reply[0], "[SYSTEM]");
  EXPECT_EQ(reply[1], "UpdateNmonKey=" + key);
  // The secret leaves masked, the empty one empty; the port as COM<n>.
  EXPECT_TRUE(Has(reply, "CatcherPassword=********"));
  EXPECT_TRUE(Has(reply, "PLampPass="));
  EXPECT_TRUE(Has(reply, "PLampComNo=COM3"));
  EXPECT_TRUE(Has(reply, "Host1=db,10.0.0.5,"));
  EXPECT_TRUE(Has(reply, "CalenderFile=CAL" + key + "_p.cal"));
  EXPECT_TRUE(run.Logged("ネット監視定義(" + key + ")を登録しました。"));
  EXPECT_EQ(run.Reply().find("agent-secret"), std::string::npos);

  auto gp = Stored(key);
  TKorvNMonGroup& g = *gp;
  EXPECT_EQ(g.ID, "網監視");
  EXPECT_EQ(g.MailAddr, "ops@example.org");
  EXPECT_EQ(TKorvCrypt().Decode(g.CatcherPassword), "agent-secret");
  EXPECT_NE(g.CatcherPassword, "agent-secret");
  EXPECT_EQ(g.Command, "/bin/echo \"down host\"");
  EXPECT_EQ(g.PLampComNo, 3);
  ASSERT_EQ(g.Count(), 2);
  EXPECT_EQ(g.Get(0)->SegmentName, "本社");
  ASSERT_EQ(g.GetParentCount(), 1);
  EXPECT_EQ(g.GetParent(0)->IPAddress, "127.0.0.2");
  // The request's file names are not taken: the names follow the key.
  EXPECT_EQ(g.CalenderFile, "CAL" + key + "_p.cal");
  EXPECT_EQ(g.SchesuleFile, "SCH" + key + "_p.sch");
  ASSERT_TRUE(g.Schedule);
  EXPECT_TRUE(g.Schedule->Get(9, korv::DayType::WorkingDay));
  EXPECT_TRUE(g.Schedule->Get(9, korv::DayType::DayOff));
  EXPECT_FALSE(g.Schedule->Get(10, korv::DayType::WorkingDay));
  ASSERT_TRUE(g.Calender);

  // The schedule and calendar come back through NMSList and NMCList.
  WebRun s = Run("NMSList", {"NmonItem=" + key});
  ASSERT_EQ(s.exitCode, 0);
  const auto sl = Body(s.Reply());
  EXPECT_EQ(sl[0], "[" + key + "]");
  EXPECT_EQ(sl[1], "47=0");
  EXPECT_TRUE(Has(sl, "33=1"));
  EXPECT_TRUE(Has(sl, "9=1"));
  WebRun c = Run("NMCList", {"NmonItem=" + key});
  ASSERT_EQ(c.exitCode, 0);
  EXPECT_TRUE(Has(Body(c.Reply()), "20270101=1"));

  // A second NMSet of the same key overlays only what it carries; the mask
  // keeps the stored password.
  WebRun again = Run("NMSet", {"[NetMon]", "Key=" + key, "Comment=支社", "CatcherPassword=********"});
  ASSERT_EQ(again.exitCode, 0) << ::testing::PrintToString(again.logLines);
  auto hp = Stored(key);
  TKorvNMonGroup& h = *hp;
  EXPECT_EQ(h.Comment, "支社");
  EXPECT_EQ(h.MailAddr, "ops@example.org");
  EXPECT_EQ(TKorvCrypt().Decode(h.CatcherPassword), "agent-secret");
  EXPECT_EQ(h.Count(), 2);
  ASSERT_TRUE(h.Schedule);
  EXPECT_TRUE(h.Schedule->Get(9, korv::DayType::WorkingDay));
}

// What NMSet stores is what the network monitor service's reader takes.
TEST_F(Wcnetmon, StoredGroupReachesTheServiceReader) {
  WebRun run = Run("NMSet", GroupBody("", {"UseBell=1", "BellNo=0312345678", "BellMsgType=3"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const std::string key = Key(run);
  auto list = korv::notify::LoadNetMonDefinitions((NetMon() / "netmon_p.dat").string());
  ASSERT_TRUE(list);
  const korv::notify::NetMonGroup* g = nullptr;
  for (const auto& x : *list)
    if (x->key == key) g = x.get();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ID, "網監視");
  ASSERT_EQ(g->hosts.size(), 2u);
  EXPECT_EQ(g->hosts[0].address, "127.0.0.2");
  ASSERT_EQ(g->parents.size(), 1u);
  ASSERT_TRUE(g->mail);
  EXPECT_EQ(g->mail->MailAddr, "ops@example.org");
  ASSERT_TRUE(g->command);
  EXPECT_EQ(g->command->Command, "/bin/echo \"down host\"");
  ASSERT_TRUE(g->bell);
  EXPECT_EQ(g->bell->BellNo, "0312345678");
  EXPECT_EQ(g->bell->BellMsgType, 3);
  ASSERT_TRUE(g->catcher);
  EXPECT_EQ(TKorvCrypt().Decode(g->catcher->CatcherPassword), "agent-secret");
  EXPECT_FALSE(g->tel);
}

TEST_F(Wcnetmon, HostileRequestsChangeNothing) {
  WebRun first = Run("NMSet", GroupBody(""));
  ASSERT_EQ(first.exitCode, 0);
  const std::string key = Key(first);
  // A link where the next group's calendar would go.
  fs::create_symlink("/etc/hostname", NetMon() / ("CAL" + key + "_p.cal"));
  struct Row {
    const char* what;
    std::string code;
    std::vector<std::string> body;
  };
  std::vector<std::string> withCal = GroupBody(key, {"CalenderType=1", "[Calender]", "WeekDay=1,0,0,0,0,0,1"});
  const Row rows[] = {
      {"key with a path", "NMSet", GroupBody("../x")},
      {"key not four digits", "NMSet", GroupBody("12")},
      {"calendar over a link", "NMSet", withCal},
      {"command with an empty word", "NMSet", GroupBody("", {"Command=/bin/echo \"\" x"})},
      {"port without digits", "NMSet", GroupBody("", {"PLampComNo=COMx"})},
      {"schedule cut short", "NMSet",
       {"[NetMon]", "Key=", "ID=s", "[Schedule]", "0=1", "1=0"}},
      {"calendar of a path", "NMCList", {"NmonItem=../x"}},
      {"schedule of a path", "NMSList", {"NmonItem=../../x"}},
      {"delete of a path", "NMDelete", {"NmonItem=../x"}},
      {"delete over a link", "NMDelete", {"NmonItem=" + key}},
      {"plugin outside the program folder", "NMPropertySet",
       {"[SYSTEM]", "NetMonType=0", "NetMonAction=1", "NetMonIvalTime=60", "NetMonTimeOut=3",
        "NetMonOVW_DLLpath=/tmp", "NetMonCalType=0", "NetMonSchType=0"}},
  };
  const Tree before = Snapshot(Install());
  const std::string reg = NetMonRegistry(Install());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The stored group names the linked file for the delete row only.
    if (std::string(r.what) == "delete over a link") {
      TKorvRegDat::Reset();
      TKorvMemIniFile ini((NetMon() / "netmon_p.dat").string());
      ini.WriteString(key, "CalenderFile", "CAL" + key + "_p.cal");
    }
    const Tree now = Snapshot(Install());
    WebRun run = Run(r.code, r.body);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(run.NothingButARefusal()) << run.ReplyBody();
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_TRUE(Snapshot(Install()) == now);
    EXPECT_TRUE(NetMonRegistry(Install()) == reg);
  }
  EXPECT_EQ(fs::read_symlink(NetMon() / ("CAL" + key + "_p.cal")), "/etc/hostname");
  (void)before;
}

TEST_F(Wcnetmon, ScheduleAndCalendarFallBack) {
  // No group file and no common schedule: the error line with the section.
  fs::remove(NetMon() / "schnet.000");
  WebRun none = Run("NMSList", {"NmonItem=0003"});
  ASSERT_EQ(none.exitCode, 0);
  EXPECT_EQ(Body(none.Reply()), std::vector<std::string>{"KorvWBH-Error_100 Schedule Data Not Found.0003"});
  EXPECT_TRUE(none.Logged("スケジュール情報：0003は定義されていません"));

  // The common schedule answers for a group without its own.
  TKorvMonSchedule common;
  common.Set(5, korv::DayType::DayOff, true);
  common.SaveToFile((NetMon() / "schnet.000").string());
  WebRun s = Run("NMSList", {"NmonItem=0003"});
  ASSERT_EQ(s.exitCode, 0);
  EXPECT_TRUE(Has(Body(s.Reply()), "29=1"));
  EXPECT_EQ(Body(s.Reply())[0], "[0003]");

  // An empty NmonItem: the common or the installation's calendar, under [].
  WebRun c = Run("NMCList", {"NmonItem="});
  ASSERT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.logLines);
  EXPECT_EQ(Body(c.Reply())[0], "[]");
}

TEST_F(Wcnetmon, PropertySetReachesTheRegistryAndTheCommonFiles) {
  std::vector<std::string> body = {"[SYSTEM]", "NetMonType=0", "NetMonAction=2", "NetMonIvalTime=60",
                                   "NetMonTimeOut=5", "NetMonOVW_DLLpath=", "NetMonCalType=1", "NetMonSchType=1"};
  const auto sch = ScheduleSection();
  body.insert(body.end(), sch.begin(), sch.end());
  WebRun run = Run("NMPropertySet", body);
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  // Its own line before the deletion, the list's completion after it.
  const auto& l = run.logLines;
  auto own = std::find(l.begin(), l.end(), "ネットワーク監視プロパティの登録が完了しました");
  auto del = std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.find("を削除しました") != std::string::npos; });
  ASSERT_NE(own, l.end());
  ASSERT_NE(del, l.end());
  EXPECT_LT(own, del);
  EXPECT_EQ(l[l.size() - 2], "ネットワーク監視情報の収集が完了しました");
  EXPECT_EQ(std::count(l.begin(), l.end(), ""), 0);
  EXPECT_TRUE(Has(Body(run.Reply()), "NetMonIvalTime=60"));

  TKorvRegDat::Reset();
  TKorvNMonGroupList list(NetMon().string());
  list.LoadSettings();
  EXPECT_EQ(list.NetMonAction, 2);
  EXPECT_EQ(list.NetMonIvalTime, 60);
  EXPECT_EQ(list.NetMonTimeOut, 5);
  EXPECT_EQ(list.NetMonCalType, 1);
  TKorvMonSchedule common;
  common.LoadFromFile((NetMon() / "schnet.000").string());
  EXPECT_TRUE(common.Get(9, korv::DayType::WorkingDay));
}

// One key alone changes that value only: every other one keeps what is
// stored (the kind picks the file the groups are watched from).
TEST_F(Wcnetmon, PropertySetOfOneKeyKeepsTheOthers) {
  const std::vector<std::string> all = {"[SYSTEM]", "NetMonType=1", "NetMonAction=0", "NetMonIvalTime=60",
                                        "NetMonTimeOut=5", "NetMonOVW_DLLpath=", "NetMonCalType=1", "NetMonSchType=2"};
  ASSERT_EQ(Run("NMPropertySet", all).exitCode, 0);
  struct Row {
    const char* key;
    const char* value;
  } rows[] = {{"NetMonIvalTime", "30"}, {"NetMonTimeOut", "9"}, {"NetMonCalType", "0"}, {"NetMonAction", "2"},
              {"NetMonType", "0"}};
  auto values = [&] {
    TKorvRegDat::Reset();
    TKorvNMonGroupList list(NetMon().string());
    list.LoadSettings();
    return std::map<std::string, int>{{"NetMonType", list.NetMonType},         {"NetMonAction", list.NetMonAction},
                                      {"NetMonIvalTime", list.NetMonIvalTime}, {"NetMonTimeOut", list.NetMonTimeOut},
                                      {"NetMonCalType", list.NetMonCalType},   {"NetMonSchType", list.NetMonSchType}};
  };
  std::map<std::string, int> want = values();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    WebRun run = Run("NMPropertySet", {"[SYSTEM]", std::string(r.key) + "=" + r.value});
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    want[r.key] = std::stoi(r.value);
    EXPECT_EQ(values(), want);
  }
}

TEST_F(Wcnetmon, DeleteAndCopy) {
  WebRun set = Run("NMSet", GroupBody("", OwnSchedule()));
  ASSERT_EQ(set.exitCode, 0);
  const std::string key = Key(set);
  WebRun copy = Run("NMCopy", {"OldNmonID=網監視", "NewNmonID=複製"});
  ASSERT_EQ(copy.exitCode, 0) << ::testing::PrintToString(copy.logLines);
  EXPECT_EQ(copy.logLines[copy.logLines.size() - 2],
            "ネットワーク監視情報のコピーが完了しました。コピー元：網監視，コピー先：複製");
  TKorvRegDat::Reset();
  TKorvNMonGroupList list(NetMon().string());
  list.LoadSettings();
  const TKorvNMonGrpVItem* copied = list.FindById("複製");
  ASSERT_TRUE(copied);
  const std::string copyKey = copied->Section;
  EXPECT_TRUE(fs::exists(NetMon() / ("SCH" + copyKey + "_p.sch")));

  WebRun missing = Run("NMCopy", {"OldNmonID=なし", "NewNmonID=x"});
  EXPECT_EQ(missing.exitCode, 255);
  EXPECT_TRUE(missing.Logged("コピー元が見つかりません"));

  WebRun del = Run("NMDelete", {"NmonItem=" + key});
  ASSERT_EQ(del.exitCode, 0) << ::testing::PrintToString(del.logLines);
  EXPECT_FALSE(fs::exists(NetMon() / ("SCH" + key + "_p.sch")));
  const auto body = Body(del.Reply());
  EXPECT_FALSE(Has(body, "[" + key + "]"));
  EXPECT_TRUE(Has(body, "[" + copyKey + "]"));
  // A section the file does not have: nothing to delete, no failure.
  EXPECT_EQ(Run("NMDelete", {"NmonItem=0777"}).exitCode, 0);
}

TEST_F(Wcnetmon, HostsHoldListAndReload) {
  // Host files as the host-list library writes them; the held hosts as the
  // notification service keeps them.
  korv::test::WriteFileBytes(NetMon() / "hosts_o.dat", "gw,127.0.0.2,a,b,c,SEG1,d,e\r\nsolo\r\n");
  korv::test::WriteFileBytes(NetMon() / "Segment.dat", korv::codec::TextToCp932("seg1,本社\r\n"));
  fs::create_directories(Install() / "service");
  korv::test::WriteFileBytes(Install() / "service" / "netmon_hd.dat", "[NetMonHold]\r\ngw=1\r\ndb*=1\r\n");
  WebRun hosts = Run("NMHost", {});
  ASSERT_EQ(hosts.exitCode, 0) << ::testing::PrintToString(hosts.logLines);
  auto body = Body(hosts.Reply());
  EXPECT_TRUE(Has(body, "Entry0=gw,127.0.0.2,a,b,c,SEG1,d,e,本社")) << ::testing::PrintToString(body);
  EXPECT_TRUE(Has(body, "Entry1=solo,,,,,,,,"));
  EXPECT_TRUE(Has(body, "[SegmentList]"));
  EXPECT_TRUE(Has(body, "[HOSTList_P]"));

  WebRun held = Run("NMHList", {});
  ASSERT_EQ(held.exitCode, 0) << ::testing::PrintToString(held.logLines);
  body = Body(held.Reply());
  EXPECT_EQ(body[0], "[NETMONHOLD]");
  EXPECT_TRUE(Has(body, "Count=2"));
  EXPECT_TRUE(Has(body, "Entry1=db*"));

  // Kind 0 without a configured node manager: the error reply, a failure.
  WebRun reload = Run("NMReloadHost", {"HostType="});
  EXPECT_EQ(reload.exitCode, 255);
  ASSERT_EQ(reload.replies.size(), 1u);
  EXPECT_EQ(Body(reload.Reply()), std::vector<std::string>{"KorvWBH-Error_101 Host Data Not Found."});
  EXPECT_TRUE(reload.Logged("Ovw.DLLが見つかりません"));
  EXPECT_EQ(korv::test::ReadFileBytes(NetMon() / "hosts_o.dat"), "gw,127.0.0.2,a,b,c,SEG1,d,e\r\nsolo\r\n");

  // A kind that is no number: the conversion fails the run without a reply.
  WebRun bad = Run("NMReloadHost", {"HostType=x"});
  EXPECT_EQ(bad.exitCode, 255);
  EXPECT_TRUE(bad.replies.empty());

  // Kind 1 from the system's hosts list.
  WebRun p = Run("NMReloadHost", {"HostType=1"});
  ASSERT_EQ(p.exitCode, 0) << ::testing::PrintToString(p.logLines);
  EXPECT_EQ(Body(p.Reply())[0], "[HOSTList_P]");
  EXPECT_EQ(p.logLines[p.logLines.size() - 2], "ネットワーク監視可能ホスト情報の再読み込みが完了しました。ホスト種別：Hosts");
  EXPECT_TRUE(fs::exists(NetMon() / "hosts_p.dat"));
}

// The node manager's hosts through the test plugin, once its folder is
// stored by NMPropertySet: the plugin's own folder, outside the group's
// installation, as its maker installs it; inside, a member could swap it.
TEST_F(Wcnetmon, ReloadFromTheNodeManagerPlugin) {
  const fs::path plugin = Install().parent_path() / "ovw";
  fs::create_directories(plugin);
  ::chmod(plugin.c_str(), 0755);
  fs::copy_file(fs::path(KORV_OVW_FIXTURE_DIR) / "OVW.DLL", plugin / "OVW.DLL");
  const fs::path db = Install() / "ovw.db";
  korv::test::WriteFileBytes(db, "1|10.9.9.1|1|2|router\n2|10.9.9.2|1|2\n");
  ::setenv("KORV_OVW_DB", db.c_str(), 1);
  const std::vector<std::string> settings = {"[SYSTEM]", "NetMonType=0", "NetMonAction=1", "NetMonIvalTime=180",
                                             "NetMonTimeOut=3", "NetMonOVW_DLLpath=" + plugin.string(),
                                             "NetMonCalType=0", "NetMonSchType=0"};
  {
    const fs::path inside = Install() / "program" / "ovw";
    fs::create_directories(inside);
    fs::copy_file(plugin / "OVW.DLL", inside / "OVW.DLL");
    std::vector<std::string> in = settings;
    in[5] = "NetMonOVW_DLLpath=" + inside.string();
    EXPECT_EQ(Run("NMPropertySet", in).exitCode, 255);
  }
  WebRun set = Run("NMPropertySet", settings);
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  EXPECT_TRUE(Has(Body(set.Reply()), "NetMonOVW_DLLpath=" + plugin.string()));

  WebRun run = Run("NMReloadHost", {"HostType=0"});
  ::unsetenv("KORV_OVW_DB");
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const auto body = Body(run.Reply());
  EXPECT_EQ(body[0], "[HOSTList_O]");
  EXPECT_TRUE(Has(body, "Count=2"));
  bool router = false;
  for (const auto& l : body) router |= l.rfind("Entry", 0) == 0 && l.find("router,10.9.9.1") != std::string::npos;
  EXPECT_TRUE(router) << ::testing::PrintToString(body);
  EXPECT_EQ(run.logLines[run.logLines.size() - 2],
            "ネットワーク監視可能ホスト情報の再読み込みが完了しました。ホスト種別：OV");
  EXPECT_NE(korv::test::ReadFileBytes(NetMon() / "hosts_o.dat").find("10.9.9.2"), std::string::npos);

  // A folder reached through a link is refused, and nothing is stored.
  fs::create_directory_symlink(plugin, Install() / "program" / "ovwlink");
  std::vector<std::string> viaLink = settings;
  viaLink[5] = "NetMonOVW_DLLpath=" + (Install() / "program" / "ovwlink").string();
  const std::string reg = NetMonRegistry(Install());
  EXPECT_EQ(Run("NMPropertySet", viaLink).exitCode, 255);
  EXPECT_TRUE(NetMonRegistry(Install()) == reg);
}

// A failed store kept for inspection (debug switch on) keeps no clear
// password, and the debug log never shows one.
TEST_F(Wcnetmon, KeptRequestAndLogHoldNoPassword) {
  korv::test::SetWebDebug(true);
  WebRun run = Run("NMSet", GroupBody("12", {"PLampPass=lamp-secret"}));
  korv::test::SetWebDebug(false);
  EXPECT_EQ(run.exitCode, 255);
  ASSERT_TRUE(fs::exists(run.requestPath));
  const std::string kept = Text(korv::test::ReadFileBytes(run.requestPath));
  EXPECT_EQ(kept.find("agent-secret"), std::string::npos);
  EXPECT_EQ(kept.find("lamp-secret"), std::string::npos);
  EXPECT_NE(kept.find("CatcherPassword=********"), std::string::npos);
  EXPECT_NE(kept.find("MailAddr=ops@example.org"), std::string::npos);
  WebRun ok = Run("NMSet", GroupBody(""));
  ASSERT_EQ(ok.exitCode, 0);
  const std::string log = Text(korv::test::ReadFileBytes(korv::test::WebDebugLog(Install())));
  EXPECT_EQ(log.find("agent-secret"), std::string::npos);
}

// Each kind keeps its groups in its own file with its own names: the node
// manager's kind 0 in netmon_o.dat with "_o" names, every other kind in
// netmon_p.dat with "_p" names.
TEST_F(Wcnetmon, EachKindUsesItsOwnFiles) {
  struct Row {
    const char* type;
    const char* file;
    const char* other;
    const char* suffix;
  } rows[] = {{"0", "netmon_o.dat", "netmon_p.dat", "_o"}, {"2", "netmon_p.dat", "netmon_o.dat", "_p"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    for (const char* f : {"netmon_o.dat", "netmon_p.dat"}) fs::remove(NetMon() / f);
    std::vector<std::string> settings = {"[SYSTEM]", std::string("NetMonType=") + r.type, "NetMonAction=1",
                                         "NetMonIvalTime=180", "NetMonTimeOut=3", "NetMonOVW_DLLpath=",
                                         "NetMonCalType=0", "NetMonSchType=0"};
    ASSERT_EQ(Run("NMPropertySet", settings).exitCode, 0);
    WebRun run = Run("NMSet", GroupBody("", OwnSchedule()));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    const std::string key = Key(run);
    EXPECT_TRUE(fs::exists(NetMon() / r.file));
    EXPECT_FALSE(fs::exists(NetMon() / r.other));
    EXPECT_TRUE(fs::exists(NetMon() / ("SCH" + key + r.suffix + ".sch")));
    EXPECT_TRUE(Has(Body(Run("NMSList", {"NmonItem=" + key}).Reply()), "9=1"));
  }
}

// The held hosts are asked for with a growing buffer, up to 1 MiB: a list
// that needs exactly that is answered whole, one byte more fails the run.
TEST_F(Wcnetmon, HoldListUpToItsLimit) {
  fs::create_directories(Install() / "service");
  // Hosts whose list (each name and its zero byte, one more zero byte at
  // the end) needs `need` bytes.
  auto write = [&](size_t need) {
    std::string t = "[NetMonHold]\r\n";
    size_t left = need - 1, n = 0;
    std::string last;
    while (left > 0) {
      // Long names keep the file's key count, and so the reading time, small.
      const size_t len = left >= 2 * 2048 ? 2047 : left - 1;
      char head[16];
      std::snprintf(head, sizeof head, "h%06zu", n++);
      std::string name = head;
      name.resize(len, 'x');
      t += name + "=1\r\n";
      left -= len + 1;
      last = name;
    }
    korv::test::WriteFileBytes(Install() / "service" / "netmon_hd.dat", t);
    return std::make_pair(n, last);
  };
  struct Row {
    size_t need;
    bool answered;
  } rows[] = {{8 * 1024, true}, {1u << 20, true}, {(1u << 20) + 1, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.need);
    const auto [hosts, last] = write(r.need);
    WebRun run = Run("NMHList", {});
    if (r.answered) {
      ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
      const auto body = Body(run.Reply());
      EXPECT_TRUE(Has(body, "Count=" + std::to_string(hosts)));
      // The last name comes back whole.
      EXPECT_TRUE(Has(body, "Entry" + std::to_string(hosts - 1) + "=" + last));
    } else {
      EXPECT_EQ(run.exitCode, 255);
      EXPECT_TRUE(run.replies.empty());
      EXPECT_TRUE(run.Logged("監視抑止ホストの取得に失敗しました"));
      EXPECT_EQ(run.logLines.back(), kFailed);
    }
  }
}

}  // namespace

namespace {

// Two new groups stored by two wcnetmon runs at the same moment, where
// only two sections are left whose files are free: both groups stay, each
// in its own section.
TEST_F(Wcnetmon, TwoNewGroupsAtOnceKeepTheirOwnSections) {
  // Every section but the round's two free ones has a calendar file.
  constexpr int kRounds = 12;
  auto cal = [&](int n) {
    char b[32];
    std::snprintf(b, sizeof b, "CAL%04d_p.cal", n);
    return NetMon() / b;
  };
  for (int n = 0; n < 9999; ++n) korv::test::WriteFileBytes(cal(n), "");
  fs::path exe = Install() / "program" / "wcnetmon";
  if (!fs::exists(exe)) exe = korv::test::BuiltProgram("wcnetmon");
  std::vector<std::string> ids;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove(cal(1000 + 2 * round));
    fs::remove(cal(1001 + 2 * round));
    std::vector<std::unique_ptr<korv::Process>> runs;
    for (int k = 0; k < 2; ++k) {
      const std::string id = "同時" + std::to_string(round) + (k ? "乙" : "甲");
      ids.push_back(id);
      const fs::path req = Install() / "temp" / ("wcsame" + std::to_string(k) + ".txt");
      korv::test::WriteFileBytes(req, Request("NMSet", {"[NetMon]", "Key=", "ID=" + id, "Count=1", "Host0=gw,127.0.0.2"}));
      korv::SpawnOptions o;
      o.stdoutSpec = korv::StdioSpec::Null();
      o.stderrSpec = korv::StdioSpec::Null();
      runs.push_back(korv::Process::Spawn({exe.string(), req.string()}, o));
      ASSERT_TRUE(runs.back());
    }
    for (auto& p : runs) {
      auto st = p->Wait(120000);
      ASSERT_TRUE(st);
      EXPECT_EQ(st->ShellCode(), 0);
    }
  }
  TKorvRegDat::Reset();
  TKorvNMonGroupList list(NetMon().string());
  list.LoadSettings();
  std::set<std::string> sections;
  for (const std::string& id : ids) {
    const TKorvNMonGrpVItem* g = list.FindById(id);
    ASSERT_TRUE(g) << id;
    EXPECT_TRUE(sections.insert(g->Section).second) << g->Section;
    EXPECT_EQ(Stored(g->Section)->ID, id);
  }
  // The claimed names of groups without a calendar are not left behind.
  for (const std::string& s : sections) EXPECT_FALSE(fs::exists(NetMon() / ("CAL" + s + "_p.cal"))) << s;
}

}  // namespace

namespace {

// A new group stored by wcnetmon while a settings program stores another:
// the settings program picks its section inside the record's turn and
// under the data file's lock, as the class library's store does, from the
// two sections whose files are free; neither group is lost. (Taking the file
// lock before the turn would wait on the request's turn while the request
// waits on the file.)
TEST_F(Wcnetmon, NewGroupBesideTheSettingsProgramKeepsItsOwnSection) {
  constexpr int kRounds = 12;
  auto name = [](const char* form, int n) {
    char b[32];
    std::snprintf(b, sizeof b, form, n);
    return std::string(b);
  };
  for (int n = 0; n < 9999; ++n) korv::test::WriteFileBytes(NetMon() / name("CAL%04d_p.cal", n), "");
  fs::path exe = Install() / "program" / "wcnetmon";
  if (!fs::exists(exe)) exe = korv::test::BuiltProgram("wcnetmon");
  const std::string dataFile = (NetMon() / "netmon_p.dat").string();
  std::vector<std::string> ids;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string free[2] = {name("%04d", 2000 + 2 * round), name("%04d", 2001 + 2 * round)};
    for (const std::string& s : free) fs::remove(NetMon() / ("CAL" + s + "_p.cal"));
    const std::string webId = "網" + std::to_string(round), ownId = "窓" + std::to_string(round);
    ids.push_back(webId);
    ids.push_back(ownId);
    const fs::path req = Install() / "temp" / "wcbeside.txt";
    korv::test::WriteFileBytes(req, Request("NMSet", {"[NetMon]", "Key=", "ID=" + webId, "Count=1", "Host0=gw,127.0.0.2"}));
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    auto web = korv::Process::Spawn({exe.string(), req.string()}, o);
    ASSERT_TRUE(web);
    // The rounds meet the run at different points of its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * round));
    {
      TKorvRegDat::Reset();
      TKorvStoreTurn turn(kNetMonRecord);
      TKorvMemIniFile hold(dataFile);
      std::vector<std::string> sections;
      hold.ReadSections(sections);
      const bool firstTaken = std::find(sections.begin(), sections.end(), free[0]) != sections.end();
      TKorvNMonGroup g;
      g.Section = firstTaken ? free[1] : free[0];
      g.ID = ownId;
      auto host = std::make_unique<TKorvNMonItem>();
      host->HostName = "db";
      host->IPAddress = "127.0.0.3";
      g.Add(std::move(host));
      g.Save(dataFile, true);
    }
    auto st = web->Wait(120000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ShellCode(), 0);
  }
  TKorvRegDat::Reset();
  TKorvNMonGroupList list(NetMon().string());
  list.LoadSettings();
  std::set<std::string> sections;
  for (const std::string& id : ids) {
    const TKorvNMonGrpVItem* g = list.FindById(id);
    ASSERT_TRUE(g) << id;
    EXPECT_TRUE(sections.insert(g->Section).second) << g->Section;
  }
}

}  // namespace
