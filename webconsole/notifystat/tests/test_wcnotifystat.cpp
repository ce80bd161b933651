// wcnotifystat run as the agent service runs it, on an installation made by
// korvinit create, while the real notification service calls out a net
// stored by the class library (the line daemon's double never answers the
// call, so the notification stays in progress).
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "netdat.h"
#include "notifystacklib.h"
#include "service_road.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WebRun;

constexpr const char* kDone = "発信状況情報の収集が完了しました";
constexpr const char* kFailed = "発信状況情報の収集が失敗しました";

std::string Request(const std::string& code = "NstkGet") {
  return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                     "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_5",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r5.txt"},
                                    {});
}

std::vector<std::string> Body(const std::string& reply) {
  std::vector<std::string> out;
  const std::string text = korv::codec::TextFromCp932(reply);
  size_t pos = text.find("\r\n\r\n");
  if (pos == std::string::npos) return {"<no header end>"};
  pos += 4;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

class Wcnotifystat : public korv::test::ServiceRoad {
 protected:
  void SetUp() override {
    ServiceRoad::SetUp();
    if (HasFatalFailure()) return;
    // The agent service would send the replies on before the test reads them.
    fs::remove(program_ / "agentsvc");
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(
        Install(), "userlib.dat", "[taro]\r\nTelephone1=0311110001\r\nTelephoneRepeat=1\r\n[hanako]\r\nMailAddress1=hanako@example.com\r\n"));
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/group/userlib.dat"));
    // The net as the net window stores it.
    TKorvNet net("001");
    net.FileName = (Install() / "lib" / "group" / "group.001").string();
    net.NetId = "0001";
    net.Comment = "サーバ室";
    auto add = [&](std::unique_ptr<TKorvNetItem> item) { net.Add(std::move(item)); };
    auto taro = std::make_unique<TKorvNetItem>();
    taro->Name = "taro";
    taro->KindCode = 0;
    add(std::move(taro));
    add(std::make_unique<TKorvNetItemMailConfirm>());
    auto hanako = std::make_unique<TKorvNetItem>();
    hanako->Name = "hanako";
    hanako->KindCode = 2;
    add(std::move(hanako));
    auto lamp = std::make_unique<TKorvNetItemPLanp>();
    lamp->IsRemote = true;
    lamp->Location = "10.0.0.9";
    lamp->Password = TKorvCrypt().Encode("lamp-secret");
    add(std::move(lamp));
    auto board = std::make_unique<TKorvNetItemBoard>();
    board->AgentPassword = TKorvCrypt().Encode("agent-secret");
    board->CmdPassword = TKorvCrypt().Encode("cmd-secret");
    add(std::move(board));
    auto sms = std::make_unique<TKorvNetItem>();
    sms->Name = "taro";
    sms->KindCode = 1;
    add(std::move(sms));
    net.Save();
    // The group file and the items' own files beside it.
    for (const auto& e : fs::directory_iterator(Install() / "lib/group"))
      ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), fs::path("lib/group") / e.path().filename()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    ServiceRoad::TearDown();
  }
  // As Start, with room for the line set-up of a configured port.
  void StartService(std::vector<std::pair<std::string, std::string>> env) {
    korv::SpawnOptions opt;
    opt.env = std::move(env);
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt);
    ASSERT_TRUE(svc_);
    ASSERT_TRUE(korv::test::WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; },
                                    std::chrono::seconds(150)))
        << SmainLog();
  }
  WebRun Ask(const std::string& code = "NstkGet") {
    return korv::test::RunWebProgram(Install(), "wcnotifystat", Request(code));
  }
  // The acceptance time of the stack's record, as the console shows it.
  static std::string AcceptTime(int number) {
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.Number == number) {
        const time_t t = r.Time;
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "AcceptTime=%Y/%m/%d-%H:%M:%S", &tm);
        return buf;
      }
    return "<none>";
  }
  // A status file of an earlier installation.
  fs::path OldStatusFile(int n) { return Install() / "service" / "NoticeStatus" / ("ns" + std::to_string(n) + ".dat"); }
  // Entry n's status as a status file of these lines held it, written
  // anew through the stack library (each mark as destination, kind and state).
  static void SetStatus(int n, const std::string& lines) {
    ASSERT_GE(KORDeleteNotifyendInfo(n, 0), 0);
    KorNotifyNetStatus ns{};
    std::vector<std::pair<int, std::vector<std::string>>> marks;
    for (size_t at = 0; at < lines.size();) {
      size_t end = lines.find('\n', at);
      if (end == std::string::npos) end = lines.size();
      const std::string line = lines.substr(at, end - at);
      at = end + 1;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "EntryNo") ns.EntryNo = std::stoi(value);
      if (key == "NetRetry") ns.NetRetry = std::stoi(value);
      if (key.rfind("Entry", 0) == 0 && key != "EntryNo") marks.emplace_back(std::stoi(key.substr(5)), KorvSplitCommaText(value));
    }
    ASSERT_EQ(KORSaveNotifyNetStatus(n, &ns), 1);
    for (const auto& [i, f] : marks) {
      ASSERT_EQ(f.size(), 3u);
      ASSERT_EQ(KORSetNotifyend(n, korv::codec::TextToCp932(f[0]).c_str(), i, std::stoi(f[1]), std::stoi(f[2])), 1);
    }
  }
  static std::string StatusText(int n) {
    std::string out;
    for (const char* k : {"EntryNo", "NetRetry", "Entry0", "Entry1", "Entry2", "Entry3", "Entry4", "Entry5"}) {
      char v[1024] = {};
      if (KORGetNotifyStatusValue(n, k, v, sizeof v) == 1) out += std::string(k) + "=" + korv::codec::StoredTextToUtf8(v) + "\n";
    }
    return out;
  }
};

TEST_F(Wcnotifystat, NetInProgressWithItsDestinationsAndMaskedPasswords) {
  // One line, whose call is never answered: the walk stays at the first destination.
  std::unique_ptr<korv::reg::Key> port;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\1", port),
            korv::reg::Status::Ok);
  port->SetDword("ModemType", 0);
  port->SetDword("PortType", 2);
  StartService({{"KORV_LINEDOUBLE_RESULT_1", "none"}});
  WebRun empty = Ask();
  ASSERT_EQ(empty.exitCode, 0) << ::testing::PrintToString(empty.logLines);
  EXPECT_EQ(Body(empty.Reply()), std::vector<std::string>{});

  ASSERT_EQ(ServiceRoad::Run({(program_ / "dialcmd").string(), "-ni", "0001", "-v", "disk low"}), 0);
  ASSERT_TRUE(StoredBecomes({1})) << SmainLog();
  ASSERT_TRUE(korv::test::WaitFor([&] { return !StatusText(1).empty(); }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<std::string> head = {
      "[1]", AcceptTime(1), "NetId=0001", "Comment=サーバ室", "Entry0=taro,0", "Entry1=hanako,2",
      "Entry2=,257,パトランプ,1,0,0,1,10.0.0.9,0,********,0,,0,,0,60,,0,0,0,0,20000,0,,0:1:0",
      "Entry3=,259,メッセージ表示ボード通知,0,0,0,,,********,********,0,0,,0,,0,\"1,0,,1,10,0,0,1,0,0,2\","
      "\"1,0,,1,10,0,0,1,0,0,2\"",
      "Entry4=taro,1", "Count=5", "Completed=FALSE"};
  auto with = [&](std::vector<std::string> results) {
    std::vector<std::string> v = head;
    v.insert(v.end(), results.begin(), results.end());
    return v;
  };
  {
    // As the stack library left it: the first destination being called.
    WebRun run = Ask();
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines.back(), kDone);
    // The service marks the call it is making under the item's user: the
    // mark matches its item and the call is still under way.
    EXPECT_EQ(Body(run.Reply()), with({"Result0=P", "Result1=P", "Result2=P", "Result3=P", "Result4=P"}))
        << StatusText(1);
    const std::string bytes = run.Reply();
    for (const char* secret : {"lamp-secret", "agent-secret", "cmd-secret"}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos);
      EXPECT_EQ(bytes.find(TKorvCrypt().Encode(secret)), std::string::npos);
    }
  }
  // The status of the same notification as the walk goes on. Position 1 is
  // the mail confirmation: never shown, still counted.
  struct Row {
    const char* what;
    std::string status;
    std::vector<std::string> results;  // empty: the run fails
  };
  const Row rows[] = {
      {"two called", "NetRetry=0\nEntryNo=2\n", {"Result0=A", "Result1=P", "Result2=P", "Result3=P", "Result4=P"}},
      {"results", "EntryNo=1\nEntry0=taro,0,0\nEntry2=hanako,2,4\nEntry3=,257,3\nEntry4=,259,2\n",
       {"Result0=N", "Result1=N", "Result2=P", "Result3=P", "Result4=N"}},
      {"results behind", "EntryNo=5\nEntry0=taro,0,2\nEntry2=hanako,2,3\nEntry3=,257,1\n",
       {"Result0=N", "Result1=N", "Result2=A", "Result3=A", "Result4=P"}},
      {"other destination", "EntryNo=0\nEntry2=jiro,2,0\n",
       {"Result0=P", "Result1=P", "Result2=P", "Result3=P", "Result4=P", "MatchEntry=0"}},
      // The short message item at position 5 also takes the result of its
      // user's telephone entry.
      {"short message after its telephone", "EntryNo=6\nEntry0=taro,0,3\nEntry5=taro,1,0\n",
       {"Result0=N", "Result1=A", "Result2=A", "Result3=A", "Result4=N"}},
      {"short message of another user", "EntryNo=6\nEntry5=jiro,1,0\n",
       {"Result0=A", "Result1=A", "Result2=A", "Result3=A", "Result4=A", "MatchEntry=0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetStatus(1, r.status);
    WebRun run = Ask();
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(Body(run.Reply()), with(r.results)) << StatusText(1);
  }
  EXPECT_EQ(Stop(), 0);
}

// An installation from before the status store: the status files it holds
// are what the call-out status reads, and one whose marks cannot be read
// fails the run (the request stays).
TEST_F(Wcnotifystat, TheStatusFilesOfAnEarlierInstallationAreRead) {
  int id = 0;
  KorNotifyDateTime t{2024, 5, 0, 6, 7, 8, 9};
  KorNetGroup ng{};
  std::strcpy(ng.NetId, "0001");
  std::strcpy(ng.GroupId, "001");
  ASSERT_EQ(KORSaveNotifyCoreInfo(1, &id, &t, 0, 0, 0, 0, 0, 1, 0, 0, 0, &ng, 0, 3), 1);
  struct Row {
    const char* what;
    std::string status;
    std::vector<std::string> results;  // empty: the run fails
  };
  const Row rows[] = {
      {"results", "EntryNo=1\nEntry0=taro,0,0\nEntry2=hanako,2,4\nEntry3=,257,3\nEntry4=,259,2\n",
       {"Result0=N", "Result1=N", "Result2=P", "Result3=P", "Result4=N"}},
      {"no number", "EntryNo=0\nEntry0=taro,0,x\n", {}},
      {"short entry", "EntryNo=0\nEntry2=hanako,2\n", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WriteCp932(OldStatusFile(1), "[1]\n" + r.status);
    WebRun run = Ask();
    if (r.results.empty()) {
      EXPECT_EQ(run.exitCode, 255);
      EXPECT_TRUE(run.replies.empty());
      EXPECT_EQ(run.logLines.back(), kFailed);
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    std::vector<std::string> body = Body(run.Reply());
    ASSERT_GE(body.size(), r.results.size());
    EXPECT_EQ(std::vector<std::string>(body.end() - static_cast<std::ptrdiff_t>(r.results.size()), body.end()),
              r.results);
  }
  EXPECT_FALSE(fs::exists(OldStatusFile(1).parent_path() / "nsstore.dat")) << "a reader makes no store";
}

}  // namespace

namespace {

// The current group is read before the request is looked at: without its
// key every run fails at once and the request stays.
TEST_F(Wcnotifystat, WithoutTheConfigKeyNothingIsAnswered) {
  std::unique_ptr<korv::reg::Key> config;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Config", config), korv::reg::Status::Ok);
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Config"));
  // The debug switch's key alone comes back.
  korv::test::SetWebDebug(false);
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Config", config), korv::reg::Status::Ok);
  // Any code gets the status; a missing group value reads as empty.
  WebRun run = Ask("Other");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.Reply().find("_%Korvane_WEBCONSOLE_REQUEST: Other\r\n"), std::string::npos);
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Config"));
  // No debug key either: fails before the argument is taken.
  run = Ask();
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.replies.empty());
  EXPECT_TRUE(fs::exists(run.requestPath));
  EXPECT_EQ(run.logLines,
            (std::vector<std::string>{"発信状況情報の収集を開始します",
                                      "レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\Config\\DebugSettingsが開けません",
                                      "ファイル  の削除に失敗しました", kFailed}));
}

}  // namespace
