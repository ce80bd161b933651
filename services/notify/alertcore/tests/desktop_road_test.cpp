// A desktop item called out by the real service and the real line daemon on
// an installation made by korvinit create: the console is a listener on
// loopback; the status reader is the real wcnotifystat.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "catcher.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "netdat.h"
#include "service_road.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;

class DesktopRoad : public korv::test::ServiceRoad {
 protected:
  void SetUp() override {
    ServiceRoad::SetUp();
    if (HasFatalFailure()) return;
    fs::remove(program_ / "agentsvc");
    fs::remove(program_ / "linedaemon");
    fs::copy_file(korv::test::BuiltProgram("linedaemon"), program_ / "linedaemon");
    ASSERT_TRUE(korv::test::UseAdministrator("kanri"));
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode("desk-agent-pw", enc), 0);
    ASSERT_TRUE(korv::test::AgentPasswordSet(Install(), enc));
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    ServiceRoad::TearDown();
  }
  // Net 0001: desktop items sending to the given console ports, then `tail`.
  void WriteNet(const std::vector<int>& consoles, std::vector<std::unique_ptr<TKorvNetItem>> tail = {}) {
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = "0001";
    net.AllNotify = true;
    WriteCp932(Install() / "alert.txt", "Disk full ~notifynumber~\n");
    net.NewDesktopMsgText = (Install() / "alert.txt").string();
    for (int port : consoles) {
      auto d = std::make_unique<TKorvNetItemDesktop>();
      d->Title = "desk" + std::to_string(port);
      d->NotifyPortNo = std::to_string(port);
      auto n = std::make_unique<TKorvDesktopItemNotify>();
      n->AllowCancel = true;
      n->Addr = "127.0.0.1";
      d->Notifies.Add(std::move(n));
      net.Add(std::move(d));
    }
    for (auto& t : tail) net.Add(std::move(t));
    net.Save();
    fs::create_directories(Install() / "service/lib/group");
    for (const auto& e : fs::directory_iterator(Install() / "lib/group"))
      fs::copy_file(e.path(), Install() / "service/lib/group" / e.path().filename(),
                    fs::copy_options::overwrite_existing);
  }
  // One key of entry n's status data as the stack library reads it ("" when absent).
  static std::string Status(int n, const char* key) {
    char v[1024] = {};
    return KORGetNotifyStatusValue(n, key, v, sizeof v) == 1 ? korv::codec::StoredTextToUtf8(v) : std::string();
  }
  static std::string StatusText(int n) {
    std::string out;
    for (const char* k : {"EntryNo", "NetRetry", "Entry0", "Entry1", "Entry2"}) out += std::string(k) + "=" + Status(n, k) + "\n";
    return out;
  }
};

std::vector<std::string> Results(const std::string& reply) {
  std::vector<std::string> out;
  const std::string text = korv::codec::TextFromCp932(reply);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("Result", 0) == 0 || line.rfind("MatchEntry", 0) == 0 || line.rfind("Completed", 0) == 0)
      out.push_back(line);
    at = end + 2;
  }
  return out;
}

// A desktop item that went out is marked as the status reader looks it up:
// while the next item (a command that takes its time) runs, the console's
// call-out status shows the desktop item done and the rest under way.
TEST_F(DesktopRoad, ADoneDesktopItemMatchesItsItemInTheCallOutStatus) {
  ldtest::Catcher console;
  // The new desktop alert goes to the job tool; its stand-in takes it.
  const fs::path bin = Install() / "V2/bin";
  fs::create_directories(bin);
  korv::test::WriteFileBytes(bin / "korv", "#!/bin/sh\ncat > \"$0.json\"\nexit 0\n");
  ::chmod((bin / "korv").c_str(), 0755);
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat", "[taro]\nComment=night shift\n"));
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "service/lib/group/userlib.dat", "[taro]\nComment=night shift\n"));
  std::vector<std::unique_ptr<TKorvNetItem>> tail;
  auto alert = std::make_unique<TKorvNetItem>();
  alert->Name = "taro";
  alert->KindCode = 6;
  tail.push_back(std::move(alert));
  auto cmd = std::make_unique<TKorvNetItemCmd>();
  cmd->CommandLine = "/bin/sleep 30";
  // Awaited: a return-value action on (on a time-out, nothing to run).
  auto onTimeOut = std::make_unique<TKorvNetItemCmdRtnAction>();
  onTimeOut->DoAction = true;
  onTimeOut->CommandType = 4;
  cmd->Actions.Add(std::move(onTimeOut));
  tail.push_back(std::move(cmd));
  WriteNet({console.Port()}, std::move(tail));
  Start();
  ASSERT_EQ(Run({(program_ / "dialcmd").string(), "-ni", "0001", "-v", "disk low"}), 0);
  ASSERT_TRUE(korv::test::WaitFor([&] { return !console.Got().empty(); }, std::chrono::seconds(60))) << SmainLog();
  ASSERT_TRUE(korv::test::WaitFor([&] { return Status(1, "Entry0").size() > 0 && Status(1, "EntryNo") == "2"; },
                                  std::chrono::seconds(30)))
      << StatusText(1) << SmainLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  korv::test::WebRun run = korv::test::RunWebProgram(
      Install(), "wcnotifystat",
      korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                  "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: NstkGet",
                                  "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_5",
                                  "_%Korvane_WEBCONSOLE_RECEIVE: r5.txt"},
                                 {}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(Results(run.Reply()), (std::vector<std::string>{"Completed=FALSE", "Result0=N", "Result1=N", "Result2=P"}))
      << StatusText(1);
  // The marks themselves: empty destination for the desktop item, the user
  // for the new desktop alert.
  EXPECT_EQ(Status(1, "Entry0"), ",260,0");
  EXPECT_EQ(Status(1, "Entry1"), "taro,6,0");
  EXPECT_TRUE(fs::exists(bin / "korv.json")) << "the new desktop alert went out";
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
