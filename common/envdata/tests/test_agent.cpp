// The message agent settings: network.dat agent sections and registry values.
#include <map>

#include "korvstore.h"
#include "envdata/agent.h"
#include "envdata/envutil.h"
#include "envdata/network.h"
#include "envdata_test_support.h"
#include "korv/test/nondefault.h"

using namespace envdata_test;

namespace {

// The sections of a file as they lie on disk, by name: header line and lines.
std::map<std::string, std::string> RawSections(const std::string& bytes) {
  std::map<std::string, std::string> out;
  std::string current;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') current = line;
    out[current] += line + "\r\n";
    pos = end + 2;
  }
  return out;
}

class AgentTest : public EnvDataTest {
 protected:
  void SetUp() override {
    EnvDataTest::SetUp();
    TKorvRegDat load;
  }
  void Function(const std::string& name, const std::string& disp, int index) {
    SetString(kRoot + "\\Setting\\Agent\\" + name, "DispName", disp);
    SetDword(kRoot + "\\Setting\\Agent\\" + name, "Index", static_cast<uint32_t>(index));
  }
  std::string Ini(const std::string& section, const std::string& key) {
    TKorvMemIniFile f(NetworkDat());
    return f.ReadString(section, key, "<none>");
  }
};

}  // namespace

TEST(EnvUtil, PhoneNumberTextAndLineNumbers) {
  EXPECT_TRUE(IsPhoneNumberText(""));
  EXPECT_TRUE(IsPhoneNumberText("0123*#"));
  EXPECT_FALSE(IsPhoneNumberText(" 0123"));
  EXPECT_FALSE(IsPhoneNumberText("0123a"));
  EXPECT_FALSE(IsPhoneNumberText("１２"));  // full-width digits
  for (const char* t : {"", "03-1234-5678", "abc", " "}) EXPECT_TRUE(IsValidLineNumber(t)) << t;
}

TEST_F(AgentTest, AFreshInstallationLoadsTheDefaultsAndASaveKeepsForeignSections) {
  TKorvStoreTurn turn(kAgentRecord);  // one writer: its loads and saves in one turn
  ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), Fixture("network.dat")));
  // Agent sections removed, so the defaults show; the mail servers stay.
  {
    TKorvIniFile f(NetworkDat());
    for (const char* s : {"Common", "Own", "Inter", "AttachmentFile"}) f.EraseSection(s);
  }
  const std::string before = Bytes(NetworkDat());
  TKorvAgent a;
  a.Load();
  EXPECT_EQ(a.PortNo, "35000");
  EXPECT_EQ(a.SendErrRetryInterval, 60);
  EXPECT_TRUE(a.ShowIntervalConfMsg);
  EXPECT_EQ(a.CopySendOutBox, 1);
  EXPECT_EQ(a.CopyInBox, 1);
  EXPECT_EQ(a.MsgBoxPath, InstallPath("mail"));
  EXPECT_EQ(a.Count(), 0);

  a.PortNo = "36000";
  a.OwnAddr = "自局.example.jp";
  a.Save();
  const auto old = RawSections(before), now = RawSections(Bytes(NetworkDat()));
  for (const auto& [name, text] : old) {
    ASSERT_TRUE(now.count(name)) << name;
    EXPECT_EQ(now.at(name), text) << name;
  }
  EXPECT_EQ(now.at("[Common]").find(korv::codec::TextToCp932("PortNo=36000\r\n")) != std::string::npos, true);
  EXPECT_NE(now.at("[Own]").find(korv::codec::TextToCp932("Addr=自局.example.jp\r\n")), std::string::npos);
  // The agent service's reader sees the saved port.
  EXPECT_EQ(KorvAgentPort(NetworkDat()), 36000);
  // The desktop agent keeps a message box of its own: both would hold an "InBox".
  std::unique_ptr<korv::reg::Key> agentPath;
  ASSERT_EQ(korv::reg::Key::Open(kProductRoot + "\\Consolier\\PathName", agentPath), korv::reg::Status::Ok);
  std::string box;
  ASSERT_EQ(agentPath->GetString("MsgBoxPath", box), korv::reg::Status::Ok);
  EXPECT_EQ(box, (Install() / "Consolier" / "MsgBox").string());
}

TEST_F(AgentTest, FunctionsHostsAndConditionsRoundTrip) {
  TKorvStoreTurn turn(kAgentRecord);  // one writer: its loads and saves in one turn
  Function("Lamp", "信号灯", 2);
  Function("Board", "電光掲示板", 1);
  ASSERT_TRUE(korv::test::OwnNetworkSettings(
      Install(), Disk("[Lamp]\nUseAgent=1\nCount=3\nEntry0=srv01,0\nEntry1=\nEntry2=\"host with blank\",1\nStale=x\n"
                      "[Own]\nFilterEntry0=障害,1\nFilterEntry3=\"a,b\",2\nRecvMsg_FilterType=2\n"
                      "[AttachmentFile]\nATTF_Entry0=bad\nATTF_Entry1=never,1\n")));
  TKorvAgent a;
  a.Load();
  ASSERT_EQ(a.Count(), 2);
  EXPECT_EQ(a.Get(0)->Name, "Board");  // by Index, not by name
  TKorvAgentItem* lamp = a.Get(1);
  EXPECT_EQ(lamp->DispName, "信号灯");
  EXPECT_TRUE(lamp->UseAgent);
  ASSERT_EQ(lamp->Count(), 2);
  EXPECT_EQ(lamp->Get(1)->Place, "host with blank");
  EXPECT_EQ(lamp->Get(1)->Kind, 1);
  ASSERT_EQ(a.RecvFilters.size(), 2u);
  EXPECT_EQ(a.RecvFilters[1]->Text, "a,b");
  EXPECT_EQ(a.RecvMsg_FilterType, 2);
  EXPECT_TRUE(a.AttFilters.empty());  // a malformed entry ends the reading

  a.ConnectTimeOut = 15000;
  a.Save();
  EXPECT_EQ(Ini("Lamp", "Count"), "2");
  EXPECT_EQ(Ini("Lamp", "Entry1"), "\"host with blank\",1");
  EXPECT_EQ(Ini("Lamp", "Entry2"), "<none>");
  EXPECT_EQ(Ini("Lamp", "Stale"), "<none>");
  EXPECT_EQ(Ini("Own", "FilterEntry1"), "\"a,b\",2");
  EXPECT_EQ(Ini("Own", "FilterEntry3"), "<none>");
  EXPECT_EQ(Ini("Board", "Count"), "0");
  EXPECT_EQ(GetDword(kRoot + "\\Mail\\Setting", "ConnectTimeOut"), 15000);

  TKorvAgent b;
  b.Load();
  EXPECT_EQ(b.Get(1)->Get(1)->Place, "host with blank");
  EXPECT_EQ(b.ConnectTimeOut, 15000);
  b.ConnectTimeOut = 0;
  b.Save();
  EXPECT_EQ(GetDword(kRoot + "\\Mail\\Setting", "ConnectTimeOut"), -1001);

  // A clone edits apart from the function until assigned back.
  auto clone = b.Get(1)->Clone();
  clone->FreeAll();
  EXPECT_EQ(b.Get(1)->Count(), 2);
  b.Get(1)->Assign(*clone);
  EXPECT_EQ(b.Get(1)->Count(), 0);
}

TEST_F(AgentTest, LoadFailures) {
  struct Case {
    std::string deleteKey, expect;
  } cases[] = {
      {"Setting\\Agent", "レジストリキー" + std::string(kKorvRootKey) + "\\Setting\\Agentが開けません"},
      {"Mail\\Setting", "レジストリキー" + std::string(kKorvRootKey) + "\\Mail\\Settingが開けません"},
  };
  for (const auto& c : cases) {
    korv::reg::Key::DeleteTree(kRoot + "\\" + c.deleteKey);
    TKorvAgent a;
    try {
      a.Load();
      ADD_FAILURE() << c.deleteKey;
    } catch (const TKorvException& e) {
      EXPECT_EQ(std::string(e.what()), c.expect);
    }
    TearDown();
    SetUp();
  }
  Function("Bad", "x", 1);
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Open(kRoot + "\\Setting\\Agent\\Bad", k);
  k->DeleteValue("Index");
  TKorvAgent a;
  try {
    a.Load();
    ADD_FAILURE();
  } catch (const TKorvException& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(kKorvRegReadErrorPrefix)) << e.what();
  }
}
