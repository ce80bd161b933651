// modemsender against the pty modem simulator playing the message host's
// greeting and goodbye.
#include <chrono>
#include <iomanip>
#include <sstream>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/modemsim.h"
#include "korv/test/modes.h"
#include "modemsender/config.h"
#include "modemsender/transfer.h"

using namespace korv::modemsender;

namespace {

// The modem and, behind it, the host: file lines (all beginning "MSG") get
// no answer, the end mark gets "bye".
std::string Host(const std::string& dial) {
  return "reply MSG none\n"
         "reply =^EOF bye\n"
         "reply ATD " + dial + "\n";
}

class ModemSender : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    std::filesystem::create_directories(korv::SystemDir());
    Config("");
    korv::test::WriteFileBytes(korv::SystemDir() / "modemsender.inf",
                               "# initialisation\nATE0\n+AT&F\n-ATV1\nCONFIG modemtime 1\nCONFIG nosuchword 1\n");
    file_ = Install() / "msg.txt";
    korv::test::WriteFileBytes(file_, korv::codec::TextToCp932("MSG 障害発生\nMSG at \\time on \\date\n"));
  }
  void Config(const std::string& extra) {
    korv::test::WriteFileBytes(korv::SystemDir() / "modemsender.ini",
                               "# test settings\nringtime 1\nmodemtime 2\nconnecttime 2\npc_connecttime 5\n"
                               "dretrytime 1\ndelayedtime 1\nredialtime 0\npc_login_limittime 5\n" +
                                   extra);
  }
  std::unique_ptr<korv::Process> Start(const std::vector<std::string>& args, const std::string& errName = "err") {
    std::vector<std::string> argv = {korv::test::BuiltProgram("modemsender").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    o.stderrSpec = korv::StdioSpec::ToFile(Install() / (errName + ".txt"));
    return korv::Process::Spawn(argv, o);
  }
  int Exit(std::unique_ptr<korv::Process> p, int timeoutMs = 120000) {
    if (!p) return -1;
    const auto st = p->Wait(timeoutMs);
    return st ? st->code : -1;
  }
  std::string Err(const std::string& name = "err") {
    return korv::test::ReadFileBytes(Install() / (name + ".txt"));
  }
  std::string MessageLog() {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::SystemDir() / "modemsender.log"));
  }
  std::string ModemLog() { return korv::test::ReadFileBytes(korv::SystemDir() / "modemsender.mlg"); }
  // The host greets once the dial went out.
  void Greet(korv::test::ModemSim& sim, const std::string& dial, bool plusFirst = false) {
    ASSERT_TRUE(sim.LogHas("< " + dial));
    std::string raw = plusFirst ? "raw 2b 2b 2b 0d" : "";
    if (!raw.empty()) sim.Control(raw);
    std::ostringstream hex;
    for (unsigned char c : std::string("Connection ID: 4711\r")) hex << ' ' << std::hex << std::setw(2)
                                                                     << std::setfill('0') << static_cast<int>(c);
    sim.Control("raw" + hex.str());
  }
  std::filesystem::path file_;
};

}  // namespace

TEST(ModemSenderConfig, Keywords) {
  Settings s;
  EXPECT_TRUE(ApplyKeyword(s, "dtespeed 9600"));
  EXPECT_EQ(s.dtespeed, 38400);
  ApplyKeyword(s, "dtespeed 19200");
  EXPECT_EQ(s.dtespeed, 19200);
  ApplyKeyword(s, "dretry 100");
  EXPECT_EQ(s.dretry, 3);
  ApplyKeyword(s, "linetype t");
  EXPECT_EQ(s.linetype, 0);
  ApplyKeyword(s, "linetype T");
  EXPECT_EQ(s.linetype, 'T');
  ApplyKeyword(s, "modemretry 0");
  EXPECT_EQ(s.modemretry, 2);
  EXPECT_FALSE(ApplyKeyword(s, "Comport COM2"));
  EXPECT_TRUE(ApplyKeyword(s, "comport COM2"));
  EXPECT_EQ(s.comport, "COM2");
  EXPECT_TRUE(ApplyKeyword(s, "notifytime 12"));  // of the wider vocabulary: kept
  EXPECT_EQ(s.others["notifytime"], "12");
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(LetterTrans("\\time|\\time1|\\date|\\date1|\\dateX|\\x", t),
            "03:04:05|03時04分05秒|2024 01/02|2024年01月02日|2024 01/02X|\\x");
}

TEST_F(ModemSender, SendsTheFileToTheFirstNumber) {
  korv::test::ModemSim sim;
  ASSERT_TRUE(sim.Start(Install() / "sim", Host("\"CONNECT 9600\"")));
  std::unique_ptr<korv::Process> p;
  {
    // Its logs in the system folder take the rule of modes, not the umask.
    korv::test::ScopedUmask mask(077);
    p = Start({"-f", file_.string(), "-c", "T111+222", "-l", sim.Link().string(), "-d"});
  }
  Greet(sim, "ATDT111", true);
  EXPECT_EQ(Exit(std::move(p)), 0) << Err() << ModemLog();
  for (const char* log : {"modemsender.log", "modemsender.mlg"})
    EXPECT_EQ(korv::test::RuleModeMismatch(korv::SystemDir() / log, 0660), "");
  const std::string log = sim.Log();
  EXPECT_NE(log.find("< ATZ"), std::string::npos);
  EXPECT_NE(log.find("< ATE0"), std::string::npos);
  EXPECT_EQ(log.find("< +AT&F"), std::string::npos);
  EXPECT_NE(log.find("< ATV1"), std::string::npos);
  EXPECT_NE(log.find("< ATS0=0S7=50"), std::string::npos);
  EXPECT_NE(log.find("< ATDT111"), std::string::npos);
  EXPECT_EQ(log.find("ATDT222"), std::string::npos);  // without -m only the first
  EXPECT_NE(log.find("< MSG " + korv::codec::TextToCp932("障害発生")), std::string::npos);  // sent as stored
  EXPECT_NE(log.find("< MSG at "), std::string::npos);
  EXPECT_EQ(log.find("\\time"), std::string::npos);
  EXPECT_NE(log.find("< ^EOF"), std::string::npos);
  EXPECT_NE(log.find("< ATHS0=0S7=50"), std::string::npos);
  EXPECT_NE(MessageLog().find("ファイルを 111 に転送しました。"), std::string::npos) << MessageLog();
  EXPECT_FALSE(std::filesystem::exists(file_));  // -d
  const std::string mlg = ModemLog();
  for (const char* line : {"modem_open:fname=[", "modem_init:start", "modem_setup(modemsender.inf):Normal ended.",
                           "modem_setup:Invalid keyword = [nosuchword]", "modem_dialback:Dial start. No=[111]",
                           "modem_filesend:first input string ignore.[+++]", "modem_filesend:return to caller(0)"})
    EXPECT_NE(mlg.find(line), std::string::npos) << line << "\n" << mlg;
}

TEST_F(ModemSender, EveryNumberWithM) {
  korv::test::ModemSim sim;
  ASSERT_TRUE(sim.Start(Install() / "sim", Host("\"CONNECT 9600\"")));
  std::unique_ptr<korv::Process> p;
  {
    korv::test::ScopedUmask mask(022);
    p = Start({"-m", "-s", "-f", file_.string(), "-c", "T111+03p22", "-l", sim.Link().string()});
  }
  Greet(sim, "ATDT111");
  Greet(sim, "ATDT03,22");  // a "p" inside a number is a dialling pause
  EXPECT_EQ(Exit(std::move(p)), 0) << ModemLog();
  for (const char* log : {"modemsender.log", "modemsender.mlg"})
    EXPECT_EQ(korv::test::RuleModeMismatch(korv::SystemDir() / log, 0660), "");
  EXPECT_NE(MessageLog().find("ファイルを 111 に転送しました。"), std::string::npos);
  EXPECT_NE(MessageLog().find("ファイルを 03,22 に転送しました。"), std::string::npos);
  EXPECT_EQ(Err(), "");  // -s: nothing on standard error
}

TEST_F(ModemSender, BusyAndNoCarrierRetries) {
  Config("dretry 2\nredialmax 2\n");
  korv::test::ModemSim sim;
  // 111: busy three times (dretry 2): given up at once. 222: NO CARRIER,
  // tried again (redialmax 2), then given up.
  ASSERT_TRUE(sim.Start(Install() / "sim",
                        Host("BUSY") + "reply ATDT111 BUSY|BUSY|BUSY\nreply ATDT222 \"NO CARRIER\"\n"));
  auto p = Start({"-m", "-f", file_.string(), "-c", "T111+222", "-l", sim.Link().string()});
  EXPECT_EQ(Exit(std::move(p)), 1) << Err() << ModemLog();
  const std::string log = sim.Log();
  size_t n111 = 0, n222 = 0;
  for (size_t at = log.find("< ATDT111"); at != std::string::npos; at = log.find("< ATDT111", at + 1)) ++n111;
  for (size_t at = log.find("< ATDT222"); at != std::string::npos; at = log.find("< ATDT222", at + 1)) ++n222;
  EXPECT_EQ(n111, 3u);
  EXPECT_EQ(n222, 2u);
  const std::string msgs = MessageLog();
  EXPECT_NE(msgs.find("111 に " + file_.string() + " ファイルの転送に失敗しました。"), std::string::npos) << msgs;
  EXPECT_NE(msgs.find("理由=話し中"), std::string::npos) << msgs;
  EXPECT_NE(msgs.find("理由=回線切断"), std::string::npos) << msgs;
  EXPECT_NE(Err().find("理由=話し中"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file_));
}

TEST_F(ModemSender, CommandLineAndFiles) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;
  } cases[] = {
      {{"-c", "111"}, 3, "オプションが不正です。"},
      {{"-f", "x"}, 3, "オプションが不正です。"},
      {{"-q", "-f", "x", "-c", "1"}, 3, "オプションが不正です。"},
      {{"-f", file_.string(), "-c", "12a"}, 3, "電話番号に誤りがあります。"},
      {{"-f", file_.string(), "-c", "1p"}, 0, nullptr},  // checked below with a modem
      {{"-f", (Install() / "none.txt").string(), "-c", "1"}, 3, "none.txt ファイルが見つかりません。"},
      {{"-f", file_.string(), "-c", "1", "-l", std::string(261, 'x')}, 3, "デバイス名に誤りがあります。"},
      {{"-f", file_.string(), "-c", "1", "-l", (Install() / "nodevice").string()}, 4, "のオープンができません。"},
  };
  for (const Case& c : cases) {
    if (!c.text) continue;
    EXPECT_EQ(Exit(Start(c.args)), c.code) << c.args[0];
    EXPECT_NE(Err().find(c.text), std::string::npos) << Err();
  }
  std::filesystem::remove(korv::SystemDir() / "modemsender.ini");
  EXPECT_EQ(Exit(Start({"-f", file_.string(), "-c", "1"})), 4);
  EXPECT_NE(Err().find("modemsender.ini のオープンができません。"), std::string::npos) << Err();
}

TEST_F(ModemSender, ModemThatDoesNotAnswerFailsToInitialise) {
  Config("modemretry 2\n");
  korv::test::ModemSim sim;
  ASSERT_TRUE(sim.Start(Install() / "sim", "reply ATZ none\n"));
  EXPECT_EQ(Exit(Start({"-f", file_.string(), "-c", "T1", "-l", sim.Link().string()})), 2);
  EXPECT_NE(Err().find("の初期化ができません。"), std::string::npos) << Err();
  EXPECT_NE(ModemLog().find("modem_init:retry time over."), std::string::npos) << ModemLog();
}

TEST_F(ModemSender, SecondRunWaitsForTheFirst) {
  korv::test::ModemSim a, b;
  ASSERT_TRUE(a.Start(Install() / "simA", Host("\"CONNECT 9600\"")));
  ASSERT_TRUE(b.Start(Install() / "simB", Host("\"CONNECT 9600\"")));
  auto first = Start({"-f", file_.string(), "-c", "T111", "-l", a.Link().string()}, "errA");
  ASSERT_TRUE(korv::test::WaitFor([&] { return ModemLog().find(a.Link().string()) != std::string::npos; },
                                  std::chrono::seconds(20)));
  auto second = Start({"-f", file_.string(), "-c", "T222", "-l", b.Link().string()}, "errB");
  Greet(a, "ATDT111");
  while (first->IsRunning()) {
    EXPECT_EQ(ModemLog().find(b.Link().string()), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Exit(std::move(first)), 0) << Err("errA");
  Greet(b, "ATDT222");
  EXPECT_EQ(Exit(std::move(second)), 0) << Err("errB");
}
