// wcrelaymon run as the agent service runs it, on installations made by
// korvinit create, over units stored by the contact-input data classes the
// settings window uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RelayMonDat.h"
#include "handlers.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korv/test/snapshot.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

constexpr const char* kFailed = "入力ユニット監視情報の収集/登録が失敗しました";
constexpr const char* kKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\RLMon";

std::string Request(const std::string& code, const std::vector<std::string>& body = {}) {
  return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                     "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                    body);
}
std::string Reply(const std::string& code, const std::vector<std::string>& lines) {
  std::string t = "Subject: Re: _%Korvane_WEBCONSOLE_Message\r\nFrom: KORVWEBINF\r\nTo: web@example.org\r\n"
                  "_%Korvane_WEBCONSOLE_REQUEST: " + code +
                  "\r\n_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7\r\n_%Korvane_WEBCONSOLE_RECEIVE: r7.txt\r\n\r\n";
  for (const std::string& l : lines) t += l + "\r\n";
  return korv::codec::TextToCp932(t);
}
std::string Text(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

class Wcrelaymon : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    Folder();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string Folder() {
    fs::create_directories(Install() / "lib" / "inputchk");
    return (Install() / "lib" / "inputchk").string();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wcrelaymon", bytes); }
  // The common settings as the settings window saves them.
  static void SetConnectMode(uint32_t mode) { ASSERT_TRUE(korv::test::ContactMonitorValue("ConnectMode", mode)); }
  void SaveSettings(const std::string& port = "9000") {
    TKorvRelayMonList list(Folder());
    list.IntervalTime = 60, list.ConnectMode = 1, list.MaxRelayNo = 8, list.Port = port;
    list.SaveSettings();
  }
  // A unit as the settings window saves it, under the key given.
  void SaveUnit(const std::string& ip, const std::string& key, bool twoActions) {
    TKorvRelayMonItem unit(1, false, 0, Folder());
    unit.IPAddress = ip;
    unit.FileKey = key;
    unit.Comment = "盤";
    unit.ConvType = 2;
    unit.SamplingTimer = 3;
    auto on = std::make_unique<TKorvRlMonRelayItem>();
    on->RelayNo = 1;
    auto c = std::make_unique<TKorvRlMonCmdInfo>();
    c->Set("/usr/bin/x", "-a -b", "c1");
    on->Add(std::move(c));
    unit.Add(std::move(on));
    if (twoActions) {
      auto off = std::make_unique<TKorvRlMonRelayItem>();
      off->RelayNo = 1;
      off->IsOn = false;
      unit.Add(std::move(off));
    }
    unit.SaveToFile(KorvJoinPath(Folder(), "RLM" + key + ".dat"));
  }
  std::map<std::string, std::string> Files() {
    return korv::test::TakeTree(Install(), {.only = {"lib/"}});
  }
};

TEST_F(Wcrelaymon, RMListAnswersByteForByte) {
  SaveSettings();
  SaveUnit("192.168.0.10", "0042", true);
  SaveUnit("host,x", "0007", false);
  WebRun run = Run(Request("RMList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.logLines.back(), "入力ユニット監視情報の収集が完了しました");
  EXPECT_EQ(Text(run.Reply()),
            Text(Reply("RMList", {"[SYSTEM]", "Port=9000", "MaxRelayNo=8", "ConnectMode=1", "IntervalTime=60",
                                  "[Index]", "Entry=\"host,x\",0007", "Entry=192.168.0.10,0042", "Count=2",
                                  "[0042-Common]", "Relay=\"0\"", "Port=", "Comment=盤", "FileKey=0042",
                                  "IPAddress=192.168.0.10", "[0042-Relay01-ON]", "Comment1=c1",
                                  "Command1=\"\"/usr/bin/x\" -a -b\"", "Count=1", "[0042-Relay01-OFF]", "Count=0",
                                  "[0007-Common]", "Relay=\"0\"", "Port=", "Comment=盤", "FileKey=0007",
                                  "IPAddress=host,x", "[0007-Relay01-ON]", "Comment1=c1",
                                  "Command1=\"\"/usr/bin/x\" -a -b\"", "Count=1"})));
}

TEST_F(Wcrelaymon, RMListSettingsRows) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    int exit;
    std::string logged;
  };
  const Row rows[] = {
      {"no rincn.dat, no Port", [&] { SaveSettings(""); }, 0, ""},
      {"no key", [] { TRegistryEx r; r.DeleteKey(kKey); }, 255,
       std::string("入力ユニット監視情報の読込みに失敗しました。詳細: レジストリキー") + kKey + "が開けません"},
      {"no IntervalTime", [&] {
         SaveSettings();
         TRegistryEx r;
         ASSERT_TRUE(r.OpenKey(kKey, false));
         r.DeleteValue("IntervalTime");
       }, 255, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.setup();
    WebRun run = Run(Request("RMList"));
    EXPECT_EQ(run.exitCode, r.exit) << ::testing::PrintToString(run.logLines);
    if (!r.logged.empty()) {
      EXPECT_TRUE(run.Logged(r.logged)) << ::testing::PrintToString(run.logLines);
    }
    if (r.exit == 0) {
      EXPECT_EQ(Text(run.Reply()), Text(Reply("RMList", {"[SYSTEM]", "Port=", "MaxRelayNo=8", "ConnectMode=1",
                                                         "IntervalTime=60", "[Index]", "Count=0"})));
    } else {
      EXPECT_TRUE(run.replies.empty());
      EXPECT_EQ(run.logLines.back(), kFailed);
    }
  }
}

// A new address: a new unit file under a drawn key (the request's key is
// not used), named in rincn.dat, read back by the settings window's classes.
TEST_F(Wcrelaymon, RMSetMakesANewUnit) {
  SaveSettings();
  SaveUnit("192.168.0.10", "0042", true);
  const std::string old = ReadFileBytes(fs::path(Folder()) / "RLM0042.dat");
  WebRun run = Run(Request("RMSet", {"[SYSTEM]", "Port=1", "[Common]", "IPAddress=fe80::1", "FileKey=0042",
                                     "Comment=新", "Relay=3", "[Relay07-OFF]", "Count=1",
                                     "Command1=\"\"/bin/echo\" a \"b c\"\"", "Comment1=x"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.logLines.back(), "入力ユニット監視情報の登録が完了しました");
  EXPECT_TRUE(run.replies.empty());
  EXPECT_EQ(ReadFileBytes(fs::path(Folder()) / "RLM0042.dat"), old);
  TKorvMemIniFile reg(KorvJoinPath(Folder(), "rincn.dat"));
  const std::string name = reg.ReadString("fe80::1", "FileName", "");
  ASSERT_EQ(name.size(), 11u) << name;
  EXPECT_NE(name, "RLM0042.dat");
  EXPECT_TRUE(fs::exists(fs::path(Folder()) / name));
  TKorvRelayMonItem back(1, false, 0, Folder());
  back.LoadFromFile(KorvJoinPath(Folder(), name));
  EXPECT_EQ(back.FileKey, name.substr(3, 4));
  EXPECT_EQ(back.Comment, "新");
  EXPECT_EQ(back.Relay, "3");
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Get(0)->RelayNo, 7);
  EXPECT_FALSE(back.Get(0)->IsOn);
  ASSERT_EQ(back.Get(0)->Count(), 1);
  EXPECT_EQ(back.Get(0)->Get(0)->Command, "/bin/echo");
  EXPECT_EQ(back.Get(0)->Get(0)->Parameter, "a \"b c\"");
  EXPECT_NE(Text(ReadFileBytes(fs::path(Folder()) / name)).find("Relay=\"3\""), std::string::npos);
}

// While the monitor's common settings are missing or name no usable port
// (each made so here), no unit is stored: the monitor would be started on
// it and end at every start. The failure names the value.
TEST_F(Wcrelaymon, RMSetRefusesWhileTheMonitorCannotStart) {
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* named;
  } cases[] = {
      {"no common settings",
       [] { ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\RLMon")); },
       "Setting\\RLMon"},
      {"a port no list names", [this] { SaveSettings("no_such_port"), SetConnectMode(2); }, "Setting\\RLMon\\Port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const auto before = Files();
    WebRun run = Run(Request("RMSet", {"[Common]", "IPAddress=192.0.2.20", "Comment=x"}));
    EXPECT_EQ(run.exitCode, 255) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(run.Logged("入力ユニット監視情報の書き込みに失敗しました。詳細: " + std::string(c.named) + " がありません"))
        << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(Files(), before);
  }
}

// The address of a stored unit: its file rewritten with the request's
// actions, its key and the keys only the settings window edits kept.
// RMSet lays the request over the unit of its address: the keys and relay
// actions it names change, every other one stays; the file key is the
// unit's own.
TEST_F(Wcrelaymon, RMSetRewritesTheUnitOfThatAddress) {
  SaveSettings();
  SaveUnit("192.168.0.10", "0042", true);
  SaveUnit("192.168.0.11", "0043", false);
  {
    TKorvStoreTurn turn(kRelayMonRecord);  // the unit changed as a settings window changes it
    TKorvRelayMonItem unit(1, false, 0, Folder());
    unit.LoadFromFile(KorvJoinPath(Folder(), "RLM0042.dat"));
    unit.Port = "10001";
    unit.Relay = "1,2";
    unit.SaveToFile(KorvJoinPath(Folder(), "RLM0042.dat"));
  }
  const std::string other = ReadFileBytes(fs::path(Folder()) / "RLM0043.dat");
  struct Row {
    const char* what;
    std::vector<std::string> body;
    std::string comment, port, relay;
    std::vector<std::string> actions;  // relay number, on/off, command count
  };
  const Row rows[] = {
      {"[Common] alone", {"[Common]", "IPAddress=192.168.0.10"}, "盤", "10001", "1,2", {"1 ON 1", "1 OFF 0"}},
      {"one key and one new action",
       {"[Common]", "IPAddress=192.168.0.10", "FileKey=9000", "Comment=改", "[Relay02-ON]", "Count=0"},
       "改", "10001", "1,2", {"1 ON 1", "1 OFF 0", "2 ON 0"}},
      {"an action sent replaces that action's commands",
       {"[Common]", "IPAddress=192.168.0.10", "[Relay01-ON]", "Count=2", "Command1=\"/bin/true\" a", "Comment1=t",
        "Command2=\"/bin/false\"", "Comment2=f"},
       "改", "10001", "1,2", {"1 ON 2", "1 OFF 0", "2 ON 0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WebRun run = Run(Request("RMSet", r.body));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_FALSE(fs::exists(fs::path(Folder()) / "RLM9000.dat"));
    EXPECT_EQ(ReadFileBytes(fs::path(Folder()) / "RLM0043.dat"), other);
    TKorvRelayMonItem back(1, false, 0, Folder());
    back.LoadFromFile(KorvJoinPath(Folder(), "RLM0042.dat"));
    EXPECT_EQ(back.FileKey, "0042");
    EXPECT_EQ(back.Comment, r.comment);
    EXPECT_EQ(back.Port, r.port);
    EXPECT_EQ(back.Relay, r.relay);
    EXPECT_EQ(back.ConvType, 2);
    EXPECT_EQ(back.SamplingTimer, 3);
    std::vector<std::string> actions;
    for (int i = 0; i < back.Count(); ++i)
      actions.push_back(std::to_string(back.Get(i)->RelayNo) + (back.Get(i)->IsOn ? " ON " : " OFF ") +
                        std::to_string(back.Get(i)->Count()));
    EXPECT_EQ(actions, r.actions);
  }
}

// A unit file whose relay section has one digit cannot be read: the list
// fails as a whole, with the read text of the unit and of the list.
TEST_F(Wcrelaymon, AnUnreadableUnitFailsTheList) {
  SaveSettings();
  SaveUnit("192.168.0.10", "0042", false);
  {
    TKorvMemIniFile f(KorvJoinPath(Folder(), "RLM0042.dat"));
    f.WriteInteger("Relay5-ON", "Count", 0);
  }
  WebRun run = Run(Request("RMList"));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.replies.empty());
  ASSERT_GE(run.logLines.size(), 2u);
  EXPECT_EQ(run.logLines[run.logLines.size() - 3].rfind("入力ユニット監視情報の読込みに失敗しました。詳細: ", 0), 0u)
      << ::testing::PrintToString(run.logLines);
}

TEST_F(Wcrelaymon, AddressesAndRelaySections) {
  for (const char* ok : {"192.168.0.1", "::1", "fe80::1", "unit-1.example.org", "a"})
    EXPECT_TRUE(wcrelaymon::IsUnitAddress(ok)) << ok;
  for (const char* bad : {"", "a]b", "a b", "-a", "a..b", "x/y", "[Common]", "a\r\n"})
    EXPECT_FALSE(wcrelaymon::IsUnitAddress(bad)) << bad;
  for (const char* ok : {"Relay00-ON", "Relay07-OFF", "Relay99-ON"}) EXPECT_TRUE(wcrelaymon::IsRelaySection(ok)) << ok;
  for (const char* bad : {"Relay99-X", "Relay5-ON", "RelayAB-ON", "Relay01-ONX", "relay01-ON"})
    EXPECT_FALSE(wcrelaymon::IsRelaySection(bad)) << bad;
}

// Hostile and broken requests: refused, nothing changed.
TEST_F(Wcrelaymon, RefusedRequestsChangeNothing) {
  SaveSettings();
  SaveUnit("192.168.0.10", "0042", true);
  struct Row {
    std::string name;
    std::vector<std::string> body;
  };
  const Row rows[] = {
      {"bracket address", {"[Common]", "IPAddress=a]b"}},
      {"no address", {"[Common]", "Comment=x"}},
      {"relay section", {"[Common]", "IPAddress=10.0.0.1", "[Relay99-X]", "Count=0"}},
      {"one-digit relay", {"[Common]", "IPAddress=10.0.0.1", "[Relay5-ON]", "Count=0"}},
      {"empty program", {"[Common]", "IPAddress=10.0.0.1", "[Relay01-ON]", "Count=1", "Command1=\"\" x"}},
      {"control in comment", {"[Common]", "IPAddress=10.0.0.1", "Comment=a\x01" "b"}},
      {"control in command comment",
       {"[Common]", "IPAddress=10.0.0.1", "[Relay01-ON]", "Count=1", "Command1=\"/bin/true\"", "Comment1=a\x02"}},
      {"quote in relay", {"[Common]", "IPAddress=10.0.0.1", "Relay=a\"b"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto before = Files();
    WebRun run = Run(Request("RMSet", r.body));
    EXPECT_EQ(run.exitCode, 255) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_EQ(Files(), before);
  }
  // A stored name pointing outside is not followed, neither read nor written.
  fs::create_directories(Install() / "outside");
  WriteFileBytes(Install() / "outside" / "u.dat", "[Common]\r\nIPAddress=10.9.9.9\r\n");
  {
    TKorvMemIniFile reg(KorvJoinPath(Folder(), "rincn.dat"));
    reg.WriteString("10.9.9.9", "FileName", "../../outside/u.dat");
  }
  fs::create_symlink(Install() / "outside" / "u.dat", fs::path(Folder()) / "RLM0050.dat");
  for (const char* stored : {"../../outside/u.dat", "RLM0050.dat"}) {
    SCOPED_TRACE(stored);
    {
      TKorvMemIniFile reg(KorvJoinPath(Folder(), "rincn.dat"));
      reg.WriteString("10.9.9.9", "FileName", stored);
    }
    const auto before = Files();
    const std::string outside = ReadFileBytes(Install() / "outside" / "u.dat");
    for (const std::string code : {"RMList", "RMSet"}) {
      WebRun run = Run(Request(code, {"[Common]", "IPAddress=10.9.9.9", "Comment=x"}));
      EXPECT_EQ(run.exitCode, 255) << code;
      EXPECT_TRUE(run.replies.empty());
      EXPECT_EQ(Files(), before);
      EXPECT_EQ(ReadFileBytes(Install() / "outside" / "u.dat"), outside);
    }
  }
  WebRun run = Run(Request("RMSET", {"[Common]", "IPAddress=10.0.0.1"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("パラメタが誤っています。パラメタ[RMSET]"));
}

}  // namespace
