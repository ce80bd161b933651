// The desktop agent's registry data and console settings on an installation
// made by korvinit.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "korvstore.h"
#include "desktop/deskenv.h"
#include "desktop/dtopregdat.h"
#include "desklog.h"
#include "envdata/agent.h"
#include "envdata/loglist.h"
#include "envdata/mdmon.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using namespace korv::desktop;
using korv::reg::Key;
using korv::reg::Status;
using korv::reg::Type;
using korv::reg::Value;

namespace {
const std::string kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Consolier";
const std::string kProduct = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";

std::unique_ptr<Key> K(const std::string& sub, bool create = false) {
  std::unique_ptr<Key> k;
  const std::string path = sub.empty() ? kRoot : kRoot + "\\" + sub;
  if (create)
    Key::Create(path, k);
  else
    Key::Open(path, k);
  return k;
}
Value Raw(const std::string& sub, const std::string& name) {
  Value v;
  auto k = K(sub);
  if (k) k->Query(name, v);
  return v;
}
Value Dword(uint32_t d) {
  Value v{Type::Dword, std::vector<uint8_t>(4)};
  std::memcpy(v.data.data(), &d, 4);
  return v;
}
Value Sz(const std::string& s) {
  Value v{Type::Sz, std::vector<uint8_t>(s.begin(), s.end())};
  v.data.push_back(0);
  return v;
}
bool Same(const Value& a, const Value& b) { return a.type == b.type && a.data == b.data; }

class DeskSettings : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvDtopRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    agent_ = Install() / "Consolier";
  }
  void TearDown() override {
    TKorvDtopRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path agent_;
};
}  // namespace

TEST_F(DeskSettings, KorvinitMakesTheAgentKeysAndFolders) {
  struct Row {
    const char* key;
    const char* name;
    Value want;
  } rows[] = {
      {"PathName", "InstallPath", Sz(agent_.string())},
      {"PathName", "MsgBoxPath", Sz((agent_ / "MsgBox").string())},
      // The product's folders, as the environment settings hand them over.
      {"PathName", "LogPath", Sz((Install() / "log").string())},
      {"PathName", "ImagePath", Sz((Install() / "Image").string())},
      {"Setting", "NetworkPort", Dword(39000)},
      {"Setting", "FolderMonInterval", Dword(5)},
      {"Setting", "ServerAddress", Sz("")},
      {"Setting\\Log\\DeskConsole", "RefreshType", Dword(2)},
      {"Setting\\Log\\DeskConsole", "RefreshCycle", Dword(1)},
      {"Setting\\Log\\DeskConsole", "MailToAdmin", Dword(0)},
      {"Setting\\Log\\DeskConsole", "ShowLogViewer", Dword(1)},
      {"Setting\\Log\\DeskConsole", "FileName", Sz("deskconsole.log")},
      {"Setting\\ExeCmd\\Sound", "FolderName", Sz("Sound")},
      {"Setting\\ExeCmd\\Talk", "FolderName", Sz("Talk")},
      {"Setting\\ExeCmd\\CommandExecution", "FolderName", Sz("CommandExecution")},
  };
  for (const auto& r : rows) EXPECT_TRUE(Same(Raw(r.key, r.name), r.want)) << r.key << " " << r.name;
  for (const char* sub : {"Program", "MsgBox/InBox", "MsgBox/AttFiles", "Data", "Temp", "Log", "ExeCmd/Sound",
                          "ExeCmd/Talk", "ExeCmd/CommandExecution"})
    EXPECT_TRUE(fs::is_directory(agent_ / sub)) << sub;

  // A second run keeps what an administrator changed.
  K("Setting")->SetDword("NetworkPort", 41000);
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  EXPECT_TRUE(Same(Raw("Setting", "NetworkPort"), Dword(41000)));
}

TEST_F(DeskSettings, RegistryDataReadsOnceAndFillsTheMessageBox) {
  TKorvDtopRegDat dat;
  dat.Load();
  EXPECT_EQ(TKorvDtopRegDat::GetInstallDir(), agent_.string());
  EXPECT_EQ(TKorvDtopRegDat::GetMsgBoxDir(), (agent_ / "MsgBox").string());
  EXPECT_EQ(TKorvDtopRegDat::GetLogDir(), (Install() / "log").string());
  EXPECT_EQ(TKorvDtopRegDat::GetImageDir(), (Install() / "Image").string());
  EXPECT_EQ(TKorvDtopRegDat::GetProgramDir(), (agent_ / "Program").string());
  EXPECT_EQ(TKorvDtopRegDat::GetAliasProductName(), "Korvane Desktop Agent");

  // Loaded once: a later change is not seen by this process.
  K("PathName")->SetString("InstallPath", "/elsewhere");
  dat.Load();
  EXPECT_EQ(TKorvDtopRegDat::GetInstallDir(), agent_.string());

  // Without MsgBoxPath the box is the install folder's MsgBox.
  K("PathName")->DeleteValue("MsgBoxPath");
  TKorvDtopRegDat::Reset();
  TKorvDtopRegDat again;
  again.Load();
  EXPECT_EQ(TKorvDtopRegDat::GetMsgBoxDir(), "/elsewhere/MsgBox");

  TKorvDtopRegDat::Reset();
  K("ProductsInfo")->SetDword("ProductClassification", 3);
  TKorvDtopRegDat ro;
  ro.LoadReadOnly();
  EXPECT_EQ(TKorvDtopRegDat::GetProductClassification(), 3);
  EXPECT_FALSE(TKorvDtopRegDat::IsLoaded());
}

TEST_F(DeskSettings, RegistryDataWithoutPathNameRaisesTheKeyError) {
  ASSERT_EQ(Key::DeleteTree(kRoot + "\\PathName"), Status::Ok);
  TKorvDtopRegDat dat;
  try {
    dat.Load();
    FAIL() << "no exception";
  } catch (const TKorvException& e) {
    EXPECT_NE(e.Message().find("が開けません"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Consolier\\PathName"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(TKorvDtopRegDat::GetInstallDir(), "");
  EXPECT_FALSE(TKorvDtopRegDat::IsLoaded());
}

TEST_F(DeskSettings, EnvLoadsDefaultsAndEachStoredValue) {
  TKorvDeskTopEnv env;
  env.Load();
  EXPECT_EQ(env.NetworkPort, 39000);
  EXPECT_EQ(env.FolderMonInterval, 5);
  EXPECT_FALSE(env.AlwaysWavplayer);
  EXPECT_FALSE(env.GetNoBeep(false));
  EXPECT_FALSE(env.GetAllStop(false));
  ASSERT_EQ(env.LogKinds.Count(), 2);
  EXPECT_EQ(env.LogKinds[0]->Ident, "DeskConsole");
  EXPECT_EQ(env.LogKinds[0]->FileName, "deskconsole.log");
  EXPECT_EQ(env.LogKinds[0]->GetRefreshText(), "1週毎");
  EXPECT_EQ(env.LogKinds.LogFolder, (Install() / "log").string());
  EXPECT_FALSE(env.HostName.empty());

  struct Row {
    const char* key;
    const char* name;
    uint32_t value;
    std::function<bool(TKorvDeskTopEnv&)> check;
  } rows[] = {
      {"Setting", "NetworkPort", 41234, [](auto& e) { return e.NetworkPort == 41234; }},
      {"Setting", "FolderMonInterval", 2, [](auto& e) { return e.FolderMonInterval == 2; }},
      {"Setting\\PlayWav", "AlwaysWavplayer", 7, [](auto& e) { return e.AlwaysWavplayer; }},
      {"Setting\\Talk", "ExeViaDirForSound", 1, [](auto& e) { return e.ExeViaDirForSound; }},
      {"Setting\\Talk", "ReadToTheLast", 1, [](auto& e) { return e.ReadToTheLast; }},
      {"Setting\\StopOperation", "StopWhenOpen", 1, [](auto& e) { return e.GetStopWhenOpen(false); }},
      {"Setting\\NoNotify", "NoBeep", 1, [](auto& e) { return e.GetNoBeep(false); }},
      {"Setting\\NoNotify", "NoWav", 1, [](auto& e) { return e.GetNoWav(false); }},
      {"Setting\\NoNotify", "NoRead", 1, [](auto& e) { return e.GetNoRead(false); }},
      {"Setting\\NoNotify", "AllStop", 1, [](auto& e) { return e.GetAllStop(false); }},
      {"Setting\\DesktopLamp", "CharSize", 12, [](auto& e) { return e.Display.CharSize == 12; }},
      {"Setting\\Log\\DeskConsole", "RefreshType", 0, [](auto& e) {
         return e.LogKinds.Count() == 2 && e.LogKinds[0]->GetRefreshText() == "しない";
       }},
  };
  for (const auto& r : rows) {
    K(r.key, true)->SetDword(r.name, r.value);
    TKorvDeskTopEnv e;
    e.Load();
    EXPECT_TRUE(r.check(e)) << r.key << " " << r.name;
  }
}

TEST_F(DeskSettings, EnvLoadFailuresAndSave) {
  // NetworkPort of another type, then missing, then the whole key.
  K("Setting")->SetString("NetworkPort", "39000");
  TKorvDeskTopEnv env;
  try {
    env.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(e.Message().rfind("環境設定の読み込みに失敗しました\n詳細: ", 0), 0u);
  }
  K("Setting")->DeleteValue("NetworkPort");
  EXPECT_THROW(env.Load(), TKorvException);
  ASSERT_EQ(Key::DeleteTree(kRoot + "\\Setting"), Status::Ok);
  try {
    env.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_NE(e.Message().find("Consolier\\Setting"), std::string::npos) << e.Message();
  }

  // Save makes the key again with the port and the window look.
  env.NetworkPort = 40001;
  env.Display.CharSize = 14;
  env.Save();
  EXPECT_TRUE(Same(Raw("Setting", "NetworkPort"), Dword(40001)));
  EXPECT_TRUE(Same(Raw("Setting\\DesktopLamp", "CharSize"), Dword(14)));
  // Not model 11 here: the product's MCI switch is not touched.
  std::unique_ptr<Key> ps;
  ASSERT_EQ(Key::Open(kProduct + "\\Setting", ps), Status::Ok);
  ps->SetDword("PlayWavByMci", 5);
  env.PlayWavByMci = false;
  env.Save();
  Value mci;
  ps->Query("PlayWavByMci", mci);
  EXPECT_TRUE(Same(mci, Dword(5)));
}

TEST_F(DeskSettings, ModelElevenUsesTheProductMciSwitchAndWritesTheLogFolder) {
  ASSERT_EQ(Key::DeleteTree(kProduct + "\\ProductsInfo"), Status::Ok);
  ASSERT_TRUE(IsProductModel11());
  std::unique_ptr<Key> ps;
  ASSERT_EQ(Key::Create(kProduct + "\\Setting", ps), Status::Ok);
  ps->SetDword("PlayWavByMci", 1);
  TKorvDeskTopEnv env;
  env.Load();
  EXPECT_TRUE(env.PlayWavByMci);
  env.PlayWavByMci = false;
  env.LogKinds.LogFolder = "/var/log/desk";
  env.Save();
  EXPECT_TRUE(Same(Raw("PathName", "LogPath"), Sz("/var/log/desk")));
  Value v;
  Key::Open(kProduct + "\\Setting", ps);
  ps->Query("PlayWavByMci", v);
  EXPECT_TRUE(Same(v, Dword(0)));
}

TEST_F(DeskSettings, SwitchesAreSharedBetweenProcesses) {
  Key::DeleteTree(kRoot + "\\Setting\\NoNotify");
  TKorvDeskTopEnv env;
  EXPECT_FALSE(env.GetNoWav(true));
  EXPECT_TRUE(env.GetLampDispAuto());  // absent reads true
  auto child = korv::test::ForkChild([] {
    TKorvDeskTopEnv other;
    other.SetNoWav(true);
    other.SetLampDispAuto(false);
    return 0;
  });
  ASSERT_EQ(korv::test::WaitChild(child), 0);
  EXPECT_TRUE(Same(Raw("Setting\\NoNotify", "NoWav"), Dword(1)));
  EXPECT_FALSE(env.GetNoWav(false));  // held until reloaded
  EXPECT_TRUE(env.GetNoWav(true));
  EXPECT_FALSE(env.GetLampDispAuto());
  EXPECT_TRUE(env.GetLampDispFront());
  env.SetNoBeep(true);
  env.SetNoRead(true);
  EXPECT_TRUE(env.IsAllOutputHeld());
}

TEST_F(DeskSettings, LampWindowGroupsAndMachineList) {
  Key::DeleteTree(kRoot + "\\Setting\\DesktopLamp");
  TKorvDeskTopLampWindow w;
  w.Load();
  EXPECT_EQ(w.WindowWidth, 710);
  EXPECT_TRUE(w.PlacementValid);
  EXPECT_EQ(w.SpanFrom.size(), 8u);
  w.MachineList = {"a", "b", "c", "d", "e"};
  w.Save();
  EXPECT_TRUE(Same(Raw("Setting\\DesktopLamp", "WaitTime"), Dword(1)));
  // The group the range is read with starts at the mode: saved with it, so
  // a range saved on a fresh installation is read back.
  EXPECT_TRUE(K("Setting\\DesktopLamp")->HasValue("LampWindowMode"));
  {
    TKorvDeskTopLampWindow range;
    range.Load();
    range.SpecifyRange = true;
    range.Span = 7;
    range.Latest = 5;
    range.Save();
    TKorvDeskTopLampWindow again;
    again.Load();
    EXPECT_TRUE(again.SpecifyRange);
    EXPECT_EQ(again.Span, 7);
    EXPECT_EQ(again.Latest, 5);
  }
  w.MachineList = {"x", "y", "z"};
  w.Save();
  EXPECT_EQ(K("Setting\\DesktopLamp\\MachineList")->ValueNames(),
            (std::vector<std::string>{"Machine0", "Machine1", "Machine2"}));

  // The placement group stops at the first value missing.
  auto lamp = K("Setting\\DesktopLamp");
  for (const char* n : {"WindowBackColor_Red", "WindowBackColor_Green", "WindowBackColor_Blue"}) lamp->SetDword(n, 10);
  lamp->SetDword("WindowTop", 1);
  lamp->SetDword("WindowHeight", 2);
  lamp->SetDword("WindowLeft", 3);
  lamp->SetDword("WindowWidth", 4);
  lamp->SetDword("HideWindowCount", 9);
  TKorvDeskTopLampWindow r;
  r.Load();
  EXPECT_EQ(r.WinG, 10);
  EXPECT_EQ(r.WindowWidth, 4);
  EXPECT_EQ(r.MsgListWidth, 258);
  EXPECT_FALSE(r.PlacementValid);
  EXPECT_EQ(r.HideWindowCount, 9);
  EXPECT_EQ(r.MachineList, (std::vector<std::string>{"x", "y", "z"}));

  r.SetLampWindowMode(1);
  r.DispConfMsg = false;
  r.SaveConfirmFilter();
  r.MsgListWidth = 300;
  r.SaveWindowPlacement();
  TKorvDeskTopLampWindow back;
  back.Load();
  EXPECT_EQ(back.LampWindowMode, 1);
  EXPECT_FALSE(back.DispConfMsg);
  EXPECT_TRUE(back.PlacementValid);
  EXPECT_EQ(back.MsgListWidth, 300);

  TKorvDeskTopLampWindow c;
  c.SetCharColor(64 + 128 * 256 + 255 * 65536);
  EXPECT_EQ(c.CharR, 64);
  EXPECT_EQ(c.CharG, 128);
  EXPECT_EQ(c.CharB, 255);
  EXPECT_EQ(c.GetCharColor(), 64 + 128 * 256 + 255 * 65536);
  TKorvDeskTopLampWindow copy;
  copy.Assign(back);
  EXPECT_EQ(copy.MachineList, back.MachineList);
  EXPECT_EQ(copy.MsgListWidth, 300);
}

TEST_F(DeskSettings, AddressesComeFromTheInterfaces) {
  std::vector<std::string> all;
  ASSERT_TRUE(GetLocalIPAddresses(all));
  EXPECT_NE(std::find(all.begin(), all.end(), "127.0.0.1"), all.end());
  std::string one, v4;
  GetLocalIPAddress(one);
  GetHostIPAddress(v4);
  const bool onlyLoopback = std::all_of(all.begin(), all.end(), [](auto& a) { return a == "::1" || a == "127.0.0.1"; });
  if (onlyLoopback) {
    EXPECT_EQ(one, all.front());
  } else {
    EXPECT_NE(one, "127.0.0.1");
    EXPECT_NE(one, "::1");
  }
  EXPECT_EQ(v4.find(':'), std::string::npos);
  EXPECT_EQ(ReplaceAll("%A%%A%", "%A%", "x%A%"), "x%A%x%A%");
}

// What the environment settings write for the agent reaches the agent's
// readers: its folders (TKorvDtopRegDat, the log files desklog writes) and
// its receiver port (the environment's port check); the message agent
// settings leave the agent its own message box.
TEST_F(DeskSettings, TheEnvironmentSettingsReachTheAgent) {
  TKorvRegDat::Reset();
  TKorvRegDat product;
  const fs::path logs = Install() / "log2", images = Install() / "Image2";
  fs::create_directories(logs);
  {
    TKorvOptionLogList list;
    list.Load();
    list.LogFolder = logs.string();
    list.Save();
    TKorvMDMonEnvDat md;
    md.Load();
    md.ImageDirectory = images.string();
    md.Save();
    TKorvStoreTurn turn378(kAgentRecord);  // loaded and saved as one writer
    TKorvAgent agent;
    agent.Load();
    agent.Save();
  }
  TKorvDtopRegDat::Reset();
  TKorvDtopRegDat dat;
  dat.Load();
  EXPECT_EQ(TKorvDtopRegDat::GetLogDir(), logs.string());
  EXPECT_EQ(TKorvDtopRegDat::GetImageDir(), images.string());
  EXPECT_EQ(TKorvDtopRegDat::GetMsgBoxDir(), (agent_ / "MsgBox").string());
  DtpLogHandle h = DTP_LogOpen("DeskConsole", "deskconsole.log");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(DTP_LogPut(h, "written where the environment put it"));
  DTP_LogClose(h);
  EXPECT_NE(korv::test::ReadFileBytes(logs / "deskconsole.log").find("written where the environment put it"),
            std::string::npos);
  // The console's port as its settings store it, refused to the product's agent.
  TKorvDeskTopEnv env;
  env.Load();
  env.NetworkPort = 41001;
  env.Save();
  EXPECT_TRUE(IsDeskAgentPort("41001"));
  EXPECT_FALSE(IsDeskAgentPort("39000"));
}
