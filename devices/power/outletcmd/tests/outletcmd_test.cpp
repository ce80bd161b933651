// outletcmd against the power controller simulator on loopback, started as
// the monitors' power-source action starts it (password on standard input).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korvmon/notifygroup.h"

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

const char* kController =
    "on connect -> Remote Power Controller\\r\\n\n"
    "\\r\\n -> Password:\n"
    "Unit#pw1\\r\\n -> Unit#pw1\\r\\nOK\\r\\n\n"
    "PROMPT=0\\r\\n -> OK\\r\\n\n"
    "VER\\r\\n -> VER 2.10\\r\\n\n"
    "POF2\\r\\n -> POF2 220 done\\r\\n\n"
    "PON2\\r\\n -> PON2 220 done\\r\\n\n"
    "POF3\\r\\n -> POF3 500 failed\\r\\n\n"
    "Q\\r\\n -> none\n";

class Group : public korv::mon::CKorvNotifyGroup {
 public:
  void LoadNotify(const korv::helpers::CKorvProfile&, const std::string&) override {}
};

class OutletCmd : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(Install() / "program");
    fs::copy_file(korv::test::BuiltProgram("outletcmd"), Install() / "program" / "outletcmd");
    g_.m_strInstallPath = Install().string();
  }
  // outletcmd with arguments and input, its exit code.
  int Run(const Strings& args, const std::string& input = "") {
    Strings argv = {(Install() / "program" / "outletcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path in = Install() / "in.txt";
    korv::test::WriteFileBytes(in, input);
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    korv::SpawnOptions o;
    o.stdinSpec = korv::StdioSpec::FromFd(fd);
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, o);
    ::close(fd);
    if (!p) return -1;
    auto st = p->Wait(30000);
    return st ? st->ShellCode() : -1;
  }
  std::string Log() const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "outletcmd.log"));
  }
  Group g_;
};

TEST_F(OutletCmd, PowerSourceActionSwitchesTheOutletWithThePasswordOnInputOnly) {
  devsim::Sim sim("powerrcsim", kController, {"--tcp", "0"}, Install() / "sim");
  ASSERT_TRUE(sim.Ok());
  g_.m_nPwAction = 3;  // off and on again
  g_.m_nPwInterval = 0;
  g_.m_nPwChannel = 2;
  g_.m_bPwRemote = true;
  g_.m_nPwType = 2;
  g_.m_strPwAddr = "127.0.0.1:" + std::to_string(sim.Port());
  g_.m_strPwPass = "Unit#pw1";
  ASSERT_EQ(g_.NotifyToPwSource(), 1);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Log().find("outlet 2 on: code=0") != std::string::npos; }))
      << Log();
  const auto got = sim.Data("RECV");
  Strings sent;
  for (const auto& l : got)
    if (l.rfind("PO", 0) == 0) sent.push_back(l);
  EXPECT_EQ(sent, (Strings{"POF2\r\n", "PON2\r\n"}));
  EXPECT_EQ(Log().find("Unit#pw1"), std::string::npos) << Log();
}

TEST_F(OutletCmd, RefusalsAndBadArguments) {
  devsim::Sim sim("powerrcsim", kController, {"--tcp", "0"}, Install() / "sim");
  ASSERT_TRUE(sim.Ok());
  const std::string addr = "127.0.0.1:" + std::to_string(sim.Port());
  struct Case {
    const char* name;
    Strings args;
    std::string input;
    int code;
  } cases[] = {
      {"off", {"-x", "1", "-m", "off", "-c", "2", "-i", addr}, "Unit#pw1\n", 0},
      {"the controller fails the outlet", {"-x", "1", "-m", "off", "-c", "3", "-i", addr}, "Unit#pw1\n", 2},
      {"wrong password", {"-x", "1", "-m", "on", "-c", "2", "-i", addr}, "nope\n", 2},
      {"unknown action", {"-x", "1", "-m", "", "-l", "COM3"}, "", 1},
      {"no target", {"-x", "1", "-m", "on"}, "", 1},
      {"bad COM port", {"-x", "1", "-m", "on", "-l", "COMx"}, "", 1},
      {"option without value", {"-x"}, "", 1},
      {"nobody listens", {"-x", "1", "-m", "on", "-i", "127.0.0.1:1"}, "pw\n", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.args, c.input), c.code) << c.name << "\n" << Log();
}

}  // namespace
