// suspendcmd: the real program on an installation made by the real korvinit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvdevmon/common.h"
#include "korvmotion/mdmondat.h"
#include "logcore.h"
#include "korvnotify/nothold.h"

namespace fs = std::filesystem;

namespace {

const std::string kInhibit = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Service\\DevMon\\Inhibit\\";

class Suspend : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    hold_ = (inst_->Install() / "lib" / "kvnnthld.ini").string();
    Model(3);
  }
  void Model(int m) { ASSERT_TRUE(korv::test::UseProductModel(static_cast<uint32_t>(m))); }
  int Run(const std::vector<std::string>& args, std::string* out = nullptr, const std::string& in = "") {
    std::string cmd = "printf '%s' '" + in + "' | '" + korv::test::BuiltProgram("suspendcmd").string() + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    const fs::path o = inst_->Install() / "out.txt";
    cmd += " > '" + o.string() + "'";
    const int status = std::system(cmd.c_str());
    if (out) {
      std::ifstream f(o, std::ios::binary);
      std::ostringstream s;
      s << f.rdbuf();
      *out = s.str();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<std::string> Keys(const char* section) { return korv::profile::KeyNames(hold_, section); }
  std::vector<std::string> Values(const std::string& key) {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(key)) return {};
    return reg.GetValueNames();
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::string hold_;
};

using V = std::vector<std::string>;

TEST_F(Suspend, HoldsAndDeviceValuesThenListAndRelease) {
  ASSERT_EQ(Run({"-i", "0001::0002", "-n", "001/0001:0012:001/all", "-m", "Lamp:MAIL", "-user", "taro", "-dp",
                 "Lamp1:Lamp2_3", "-dc", "COM3:10.0.0.5", "-ds", "hostA_1000", "-dm", "S_mail1:P_mail2"}),
            0);
  EXPECT_EQ(Keys("NotifyId"), (V{"0001", "0002"}));
  EXPECT_EQ(Keys("NetId"), (V{"001/0001", "0012", "001/all"}));
  EXPECT_EQ(Keys("Media"), (V{"PLamp", "Mail"}));
  EXPECT_EQ(Keys("User"), (V{"taro"}));
  EXPECT_EQ(korv::profile::ReadString(hold_, "_$NotifyHoldCommon", "NewFormat", ""), "1");
  EXPECT_EQ(Values(kInhibit + "Plamp"), (V{"Lamp1_CH0", "Lamp2_CH3"}));
  EXPECT_EQ(Values(kInhibit + "Modem"), (V{"COM3", "IP4_10.0.0.5"}));

  Model(1);  // the list shows holds only where the model is known and not 3
  std::string out;
  ASSERT_EQ(Run({"-t", "LIST", "-i", "bad"}, &out), 0);
  EXPECT_EQ(out,
            "[通知メディア]\nパトランプ\nメール\n[通知ID]\n0001\n0002\n[連絡網ID]\n001/0001\n0012\n001/全て\n"
            "[ユーザ]\ntaro\n[機器稼働監視:Korvaneサービスの場所]\nhostA:1000\n[機器稼働監視:パトランプの場所]\n"
            "Lamp1\nLamp2 (チャンネル番号:3)\n[機器稼働監視:メールサーバの場所]\nmail1 (種別:SMTP)\n"
            "mail2 (種別:POP3)\n[機器稼働監視:モデムの場所]\nCOM3\n10.0.0.5\n");
  Model(3);
  // 001/all also takes the net-only 0012; a missing target does not stop the rest.
  ASSERT_EQ(Run({"-t", "release", "-n", "001/all", "-dp", "Nope:Lamp2_3", "-i", "0002"}), 0);
  EXPECT_TRUE(Keys("NetId").empty());
  EXPECT_EQ(Keys("NotifyId"), (V{"0001"}));
  EXPECT_EQ(Values(kInhibit + "Plamp"), (V{"Lamp1_CH0"}));
}

TEST_F(Suspend, InvalidTargetsChangeNothing) {
  const std::vector<V> bad = {
      {},           {"-t", "hold", "-i", "0001"}, {"-i", "0001:0001"}, {"-i", "1:0002"},
      {"-n", "000/0001"}, {"-n", "001/9999"}, {"-n", "01/0001"}, {"-m", "beep"},
      {"-user", "abcdefghijklmnopqrstu"}, {"-user", "a/b"}, {"-ds", "hostA"}, {"-dm", "X_mail1"},
      {"-dm", "SMTP_mail1"}, {"-t"},
  };
  for (const V& args : bad) {
    EXPECT_EQ(Run(args), 255) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(Keys("NotifyId").empty());
    EXPECT_TRUE(Values(kInhibit + "Service").empty());
  }
}

TEST_F(Suspend, PinOnlyFromStandardInputAndNeverLogged) {
  Model(1);
  EXPECT_EQ(Run({"-u", "admin", "-p", "1234", "-i", "0001"}), 255);
  EXPECT_EQ(Run({"-u", "nobody", "-p", "-", "-i", "0001"}, nullptr, "1234\n"), 255);
  EXPECT_TRUE(Keys("NotifyId").empty());
  std::string log;
  for (const auto& e : fs::recursive_directory_iterator(inst_->Install() / "log")) {
    std::ifstream f(e.path(), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    log += s.str();
  }
  EXPECT_FALSE(korv::test::HoldsNumber(log, "1234"));
}

// A list stores nothing; the first hold sets the old file aside.
TEST_F(Suspend, FileWithoutMarkerIsKeptAside) {
  const std::string old = "[NotifyId]\r\n0005=1\r\n";
  { std::ofstream(hold_) << old; }
  std::string out;
  ASSERT_EQ(Run({"-t", "list"}, &out), 0);
  EXPECT_FALSE(fs::exists(hold_ + ".bak"));
  EXPECT_EQ(korv::test::ReadFileBytes(hold_), old);
  ASSERT_EQ(Run({"-i", "0001"}), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(hold_ + ".bak"), old);
  EXPECT_EQ(Keys("NotifyId"), std::vector<std::string>{"0001"});
  EXPECT_EQ(korv::profile::ReadString(hold_, "_$NotifyHoldCommon", "NewFormat", ""), "1");
}

// The notification service's own hold reader honours what the command wrote.
TEST_F(Suspend, NotificationReaderSeesHoldsUntilReleased) {
  ASSERT_EQ(Run({"-n", "001/all:0007", "-m", "mail", "-user", "taro", "-i", "0042"}), 0);
  EXPECT_EQ(korv::notify::isHoldNetId("0005", "001"), 1);
  EXPECT_EQ(korv::notify::isHoldNetId("0007", "002"), 1);
  EXPECT_EQ(korv::notify::isHoldNetId("0005", "002"), 0);
  EXPECT_EQ(korv::notify::GetMediaHold(2), 1);  // mail
  EXPECT_EQ(korv::notify::GetMediaHold(0), 0);  // telephone
  EXPECT_EQ(korv::notify::isHoldUser("taro"), 1);
  ASSERT_EQ(Run({"-t", "release", "-n", "001/all:0007", "-m", "all", "-user", "taro"}), 0);
  EXPECT_EQ(korv::notify::isHoldNetId("0005", "001"), 0);
  EXPECT_EQ(korv::notify::isHoldNetId("0007", "002"), 0);
  EXPECT_EQ(korv::notify::GetMediaHold(2), 0);
  EXPECT_EQ(korv::notify::isHoldUser("taro"), 0);
}

TEST_F(Suspend, LoginWithThePinFromStandardInput) {
  Model(1);
  ASSERT_TRUE(korv::test::OperatorWithPin(inst_->Install(), "admin", "1234"));
  EXPECT_EQ(Run({"-u", "admin", "-p", "-", "-i", "0001"}, nullptr, "1235\n"), 255);
  EXPECT_EQ(Run({"-u", "admin", "-p", "-", "-i", "0001"}, nullptr, "12345\n"), 255);
  EXPECT_TRUE(Keys("NotifyId").empty());
  EXPECT_EQ(Run({"-u", "admin", "-p", "-", "-i", "0001"}, nullptr, "1234\n"), 0);
  EXPECT_EQ(Keys("NotifyId"), (V{"0001"}));
  const std::string log = korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("dialcmd")));
  EXPECT_NE(log.find("-u admin -p **** -i 0001 "), std::string::npos) << log;
  EXPECT_FALSE(korv::test::HoldsNumber(log, "1234"));
  // Without a readable product model the login is required.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ProductModel"));
  EXPECT_EQ(Run({"-i", "0002"}), 255);
  EXPECT_EQ(Run({"-u", "admin", "-p", "-", "-i", "0002"}, nullptr, "1234\n"), 0);
}

// The device monitor's own reader sees what the command wrote, both bits set.
TEST_F(Suspend, DeviceMonitorReaderAndCameraValues) {
  ASSERT_EQ(Run({"-dp", "COM3_1", "-dc", "COM2:10.0.0.5", "-dm", "S_mail1", "-ds", "hostA_1000", "-c",
                 "192.0.2.7:192.0.2.8"}),
            0);
  EXPECT_EQ(korv::devmon::ReadDevmonInhibit("Plamp", "COM3_CH1"), 3u);
  EXPECT_EQ(korv::devmon::ReadDevmonInhibit("Modem", "COM2"), 3u);
  EXPECT_EQ(korv::devmon::ReadDevmonInhibit("Modem", "IP4_10.0.0.5"), 3u);
  EXPECT_EQ(korv::devmon::ReadDevmonInhibit("MServ", "S_mail1"), 3u);
  EXPECT_EQ(korv::devmon::ReadDevmonInhibit("Service", "hostA_1000"), 3u);
  {
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\Inhibit"));
    EXPECT_EQ(reg.ReadInteger("192.0.2.7"), 1);
    EXPECT_EQ(reg.ReadInteger("192.0.2.8"), 1);
  }
  // Release of everything of a kind; a modem given alone that is not held is passed over.
  ASSERT_EQ(Run({"-t", "release", "-dp", "all", "-dc", "COM9:COM2", "-c", "all"}), 0);
  EXPECT_EQ(korv::devmon::ReadDevmonInhibit("Plamp", "COM3_CH1"), 0u);
  EXPECT_EQ(korv::devmon::ReadDevmonInhibit("Modem", "COM2"), 0u);
  EXPECT_EQ(korv::devmon::ReadDevmonInhibit("Modem", "IP4_10.0.0.5"), 3u);
  EXPECT_TRUE(Values("SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\Inhibit").empty());
}

TEST_F(Suspend, AllTakesTheTargetsOfDevMonDat) {
  const fs::path dat = inst_->Install() / "lib" / "DevMon" / "DevMon.dat";
  fs::create_directories(dat.parent_path());
  {
    std::ofstream f(dat);
    f << "[SERVICE]\r\nEntryCount=2\r\nEntry_0=hostA,1000\r\nEntry_1=hostB,2000\r\n"
         "[PLAMP]\r\nEntryCount=2\r\nEntry_0=0,4,2\r\nEntry_1=1,,,lamp9\r\n"
         "[MODEM]\r\nEntryCount=1\r\nEntry_0=x,y,COM5\r\n"
         "[MSERV]\r\nEntryCount=1\r\nEntry_0=3,,srv\r\n";
  }
  ASSERT_EQ(Run({"-ds", "all", "-dp", "all", "-dc", "all"}), 0);
  EXPECT_EQ(Values(kInhibit + "Service"), (V{"hostA_1000", "hostB_2000"}));
  EXPECT_EQ(Values(kInhibit + "Plamp"), (V{"COM4_CH2", "lamp9_CH0"}));
  EXPECT_EQ(Values(kInhibit + "Modem"), (V{"COM5"}));
  // An MSERV entry of an unknown kind makes "all" invalid.
  EXPECT_EQ(Run({"-dm", "all"}), 255);
  EXPECT_TRUE(Values(kInhibit + "MServ").empty());
}

// The motion detector folder names a separately installed motion detector;
// korvinit registers none, since this product's motion programs keep their
// cameras in the installation folder. Were that folder registered as the
// motion detector's, the command would take the installation for a motion
// detector alone and ask no operator's PIN.
TEST_F(Suspend, TheProductsOwnCamerasLeaveTheLoginInPlace) {
  Model(1);  // the installation's own model, not the fixture's model 3 without a login
  {
    TRegistryEx reg;
    EXPECT_FALSE(reg.OpenKeyReadOnly(std::string(kKorvKinewatchKey)) && reg.ValueExists("InstallPath"));
  }
  // One camera definition, as the motion settings window saves it (it makes the folder).
  const fs::path dat = inst_->Install() / "lib" / "mdetect" / "MDMonDat_1.dat";
  fs::create_directories(dat.parent_path());
  TKorvMDMonSchList camera(dat.string());
  camera.SaveCommonSettings();
  ASSERT_TRUE(fs::exists(dat));

  EXPECT_EQ(Run({"-c", "all"}), 255);
  ASSERT_TRUE(korv::test::OperatorWithPin(inst_->Install(), "admin", "1234"));
  // The product's cameras have no network address to hold them by.
  EXPECT_EQ(Run({"-u", "admin", "-p", "-", "-c", "all"}, nullptr, "1234\n"), 0);
  EXPECT_TRUE(Values("SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\Inhibit").empty());
}

}  // namespace
