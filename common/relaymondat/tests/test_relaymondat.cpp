// The contact-input data against CP932 fixtures written by Python's codec
// (tests/fixtures/make_fixtures.py): unit files and the register load and
// save back byte for byte, new units draw their key, selector channels share
// their file and are deleted one by one, command lines keep their words, the
// common settings follow the registry's rules, a save killed half-way
// leaves the old or the new file, and what contactmonsvc reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "korvstore.h"
#include "RelayMonDat.h"
#include "korv/cmdline.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_RELAYMONDAT_FIXTURES) / name); }

// Turns an exception into its text, so a test can check that something failed and also how the
// message begins. "(none)" means nothing was thrown.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

// Gives each test an inputchk folder in the test installation, with helpers that read the files
// directly instead of through the classes under test.
class RelayMonData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    dir_ = (Install() / "lib" / "inputchk").string();
    // Tests write files straight into this folder before any save could create it.
    fs::create_directories(dir_);
  }
  // Puts in place a plain unit, a unit with two channels and the register that lists both.
  void PutAll() {
    for (const char* f : {"RLM0001.dat", "RLM0002.dat", "rincn.dat"}) WriteFileBytes(fs::path(dir_) / f, Fixture(f));
  }
  std::string File(const std::string& name) const { return ReadFileBytes(fs::path(dir_) / name); }
  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
  std::string Value(const std::string& file, const std::string& section, const std::string& key) const {
    return korv::profile::ReadString(Path(file), section, key, "<none>");
  }
  std::string dir_;
};

TEST_F(RelayMonData, UnitFileLoadsEveryKeyAndSavesBackByteForByte) {
  TKorvStoreTurn turn(kRelayMonRecord);  // one writer: its loads and saves in one turn
  PutAll();
  TKorvRelayMonItem u(1, false, 0);
  u.LoadFromFile(Path("RLM0001.dat"));
  EXPECT_FALSE(u.IsNew);
  EXPECT_EQ(u.IPAddress, "192.0.2.40");
  EXPECT_EQ(u.Comment, "倉庫 入口");
  EXPECT_EQ(u.Relay, "1,3");
  // The file must really hold 0 here, because a missing COMNO would be read as 1.
  EXPECT_EQ(u.ComNo, 0);
  EXPECT_EQ(u.ConvType, 2);
  // Stored as the single hex digit B: the byte comparison further down would fail for any other
  // spelling, since Write puts out one digit.
  EXPECT_EQ(u.SamplingTimer, 11);
  EXPECT_EQ(u.InputType, 1);
  EXPECT_EQ(u.MonIntervalTime, 30);
  EXPECT_EQ(u.MonIntervalUnit, 0);
  EXPECT_TRUE(u.SetMonInterval && u.DetectActive && u.DetectDie && u.NotifyStart);
  ASSERT_EQ(u.ActiveCommands.Count(), 1);
  EXPECT_EQ(u.ActiveCommands[0]->Command, "/opt/k/dialcmd");
  EXPECT_EQ(u.ActiveCommands[0]->Parameter, "-ni 001/0001");
  EXPECT_EQ(u.ActiveCommands[0]->Comment, "稼動");
  EXPECT_TRUE(u.DieCommands.ExeParallel);
  ASSERT_EQ(u.DieCommands.Count(), 2);
  // The quotes inside the parameter survive, because only the pair around the program is taken
  // off.
  EXPECT_EQ(u.DieCommands[0]->Parameter, "-ni 001/0002 -fm \"/tmp/a b.txt\"");
  EXPECT_EQ(u.DieCommands[1]->Command, "/bin/true");
  EXPECT_EQ(u.DieCommands[1]->Parameter, "");
  ASSERT_EQ(u.Count(), 2);
  EXPECT_EQ(u[0]->RelayNo, 1);
  EXPECT_TRUE(u[0]->IsOn);
  EXPECT_EQ(u[1]->RelayNo, 3);
  EXPECT_FALSE(u[1]->IsOn);
  EXPECT_TRUE(u[1]->ExeParallel);
  u.SaveToFile(Path("RLM0001.dat"));
  // Comparing whole files also checks key order, line ends and encoding, which field by field
  // checks would miss.
  EXPECT_EQ(File("RLM0001.dat"), Fixture("RLM0001.dat"));
  EXPECT_EQ(File("rincn.dat"), Fixture("rincn.dat"));
  // Written twice: still one section per relay action.
  u.SaveToFile(Path("RLM0001.dat"));
  EXPECT_EQ(File("RLM0001.dat"), Fixture("RLM0001.dat"));
}

TEST_F(RelayMonData, NewNetworkAndSerialUnitsDrawTheirKeyAndRegister) {
  // An empty file is enough to occupy key 0000, as the draw looks at whether the file exists and
  // not at its content.
  WriteFileBytes(fs::path(dir_) / "RLM0000.dat", "");
  TKorvRelayMonItem u(1, false, 0);
  u.IPAddress = "192.0.2.77";
  u.Relay = "1,3";
  auto action = std::make_unique<TKorvRlMonRelayItem>();
  action->RelayNo = 3;
  auto c = std::make_unique<TKorvRlMonCmdInfo>();
  c->Set("/opt/my tools/run", "-x \"a b\"", "");
  action->Add(std::move(c));
  u.Add(std::move(action));
  u.SaveToFile("");
  ASSERT_EQ(u.FileKey.size(), 4u);
  EXPECT_NE(u.FileKey, "0000");
  EXPECT_LE(std::stoi(u.FileKey), 9998);
  const std::string name = "RLM" + u.FileKey + ".dat";
  const std::string raw = File(name);
  EXPECT_NE(raw.find("Relay=\"1,3\"\r\n"), std::string::npos);
  EXPECT_NE(raw.find("COMNO=0\r\n"), std::string::npos);
  EXPECT_NE(raw.find("UseChannel=0\r\nChannel=\r\n"), std::string::npos);
  // InputType was not set and starts as -1, so no line is written for it.
  EXPECT_EQ(raw.find("InputType"), std::string::npos);
  // The outer quotes enclose the whole value, the inner pair the program with its blank. The
  // section name shows that a new action is an ON action unless told otherwise.
  EXPECT_NE(raw.find("[Relay03-ON]\r\nCount=1\r\nExeParallel=0\r\nCommand1=\"\"/opt/my tools/run\" -x \"a b\"\"\r\n"),
            std::string::npos);
  EXPECT_EQ(Value("rincn.dat", "192.0.2.77", "FileName"), name);
  EXPECT_EQ(Value("rincn.dat", "192.0.2.77", "Type"), "1");

  TKorvRelayMonItem s(2, false, 0);
  s.ComNo = 3;
  s.SaveToFile("");
  // A serial unit is registered under its device name, where a network unit uses its address.
  EXPECT_EQ(Value("rincn.dat", "\\\\.\\COM3", "Type"), "2");
  EXPECT_EQ(Value("RLM" + s.FileKey + ".dat", "Common", "COMNO"), "3");
  TKorvRelayMonItem find(2, false, 0);
  EXPECT_EQ(find.FindFileOfComPort(3), Path("RLM" + s.FileKey + ".dat"));
  // The finder was created without a key, so the value can only come from the lookup.
  EXPECT_EQ(find.FileKey, s.FileKey);
  EXPECT_EQ(find.FindFileOfAddress("192.0.2.99"), "");
}

TEST_F(RelayMonData, KeyDrawGivesUpWhenEveryKeyIsTaken) {
  // 0 to 9998 makes 9,999 files, every key the draw can give.
  for (int k = 0; k <= 9998; ++k) {
    char n[16];
    std::snprintf(n, sizeof n, "RLM%04d.dat", k);
    WriteFileBytes(fs::path(dir_) / n, "");
  }
  TKorvRelayMonItem u(1, false, 0);
  u.IPAddress = "192.0.2.1";
  EXPECT_NE(ErrorOf([&] { u.SaveToFile(""); }), "(none)");
  // The failure comes while the key is drawn, before Write, so the register must not have gained a
  // section.
  EXPECT_EQ(Value("rincn.dat", "192.0.2.1", "FileName"), "<none>");
}

TEST_F(RelayMonData, SelectorChannelsShareTheFileAndAreDeletedOneByOne) {
  TKorvStoreTurn turn(kRelayMonRecord);  // one writer: its loads and saves in one turn
  PutAll();
  TKorvRelayMonItem ch2(1, true, 2);
  ch2.LoadFromFile(Path("RLM0002.dat"));
  EXPECT_EQ(ch2.Comment, "二");
  EXPECT_EQ(ch2.Relay, "2");
  EXPECT_EQ(ch2.SamplingTimer, 15);
  ASSERT_EQ(ch2.Count(), 1);
  EXPECT_EQ(ch2[0]->RelayNo, 2);
  EXPECT_TRUE(ch2.DetectDie);
  ASSERT_EQ(ch2.DieCommands.Count(), 1);
  ch2.SaveToFile(Path("RLM0002.dat"));  // channel 2 already listed
  // Saving channel 2 must neither list it twice nor touch anything of channel 1, or the bytes
  // would differ.
  EXPECT_EQ(File("RLM0002.dat"), Fixture("RLM0002.dat"));
  TKorvRelayMonItem ch1(1, true, 1);
  ch1.LoadFromFile(Path("RLM0002.dat"));
  EXPECT_EQ(ch1.MonIntervalUnit, 2);
  EXPECT_EQ(ch1.MonIntervalTime, 2);
  ASSERT_EQ(ch1.Count(), 1);
  EXPECT_EQ(ch1[0]->RelayNo, 0);

  TKorvRelayMonList list(dir_);
  list.Load();
  // Two unit files give three entries: one for the plain unit and one for each of the two
  // channels.
  ASSERT_EQ(list.Count(), 3);
  const TKorvRelayMon* two = list.FindByAddress("192.0.2.41", true, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->Comment, "二");
  EXPECT_EQ(two->UnitType, 1);
  // The address is known, but a search without channel accepts plain units alone.
  EXPECT_FALSE(list.FindByAddress("192.0.2.41", false, 0));
  int n = 0;
  EXPECT_TRUE(list.CountByAddress("192.0.2.41", &n));
  EXPECT_EQ(n, 2);
  // Without a counter the first match is returned, and channel 1 is listed before channel 2.
  EXPECT_EQ(list.CountByAddress("192.0.2.41", nullptr), list.FindByAddress("192.0.2.41", true, 1));
  EXPECT_FALSE(list.CountByAddress("192.0.2.9", &n));
  // The counter still held 2 from the call before, so this shows it is reset even when nothing
  // matches.
  EXPECT_EQ(n, 0);

  // Only address, type and channel are filled in; Delete finds the real entry, with its file name
  // and key, in the list.
  TKorvRelayMon gone(true, 2);
  gone.IPAddress = "192.0.2.41", gone.UnitType = 1;
  list.Delete(gone);
  EXPECT_EQ(list.Count(), 2);
  const std::string f = Path("RLM0002.dat");
  EXPECT_EQ(Value("RLM0002.dat", "Common", "Channel"), "1");
  for (const char* k : {"Comment_CHN2", "CHN2-Relay", "CHN2-DetectDie", "CHN2-MonIntervalTime", "CHN2-NotifyStart"})
    EXPECT_EQ(Value("RLM0002.dat", "Common", k), "<none>") << k;
  for (const std::string& s : korv::profile::SectionNames(f)) EXPECT_EQ(s.rfind("CHN2-", 0), std::string::npos) << s;
  EXPECT_EQ(Value("RLM0002.dat", "Common", "Comment_CHN1"), "一");
  // Channel 1 still uses the file, so the register must stay as it was.
  EXPECT_EQ(File("rincn.dat"), Fixture("rincn.dat"));

  TKorvRelayMon last(true, 1);
  last.IPAddress = "192.0.2.41", last.UnitType = 1;
  // Now the last channel goes, and with it the file and the register section; the plain unit is
  // all that is left.
  list.Delete(last);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(korv::profile::SectionNames(Path("rincn.dat")), std::vector<std::string>{"192.0.2.40"});
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(RelayMonData, ReadingRulesOfTimersIntervalsInputTypesAndCommandLines) {
  TKorvStoreTurn turn(kRelayMonRecord);  // one writer: its loads and saves in one turn
  struct Interval {
    // Values at and just past the limits. 999 and 31 are kept, while 1000 and 32 fall back to the
    // defaults 60 and 1. In the row with unit 5 the unit becomes 1 first, and 25 is then over its
    // limit of 24.
    int time, unit, wantTime, wantUnit;
  } intervals[] = {{0, 0, 60, 0}, {1000, 0, 60, 0}, {999, 0, 999, 0}, {32, 2, 1, 2},
                   {31, 2, 31, 2}, {25, 5, 1, 1},   {24, 1, 24, 1},   {0, 1, 1, 1}};
  for (const Interval& c : intervals) {
    int32_t t = c.time, u = c.unit;
    RelayMonLimitInterval(t, u);
    EXPECT_EQ(t, c.wantTime) << c.time << "/" << c.unit;
    EXPECT_EQ(u, c.wantUnit) << c.time << "/" << c.unit;
  }
  const std::string f = Path("RLM0005.dat");
  // A file in which channel 3 has no timer of its own, the input type is not a valid one, and
  // interval and unit are both out of range.
  WriteFileBytes(f,
                 "[Common]\r\nSamplingTimer=b\r\nCHN3-Relay=\"\"5\"\"\r\nInputType=7\r\nUseChannel=1\r\n"
                 "Channel=3\r\nCHN3-MonIntervalUnit=5\r\nCHN3-MonIntervalTime=25\r\n");
  TKorvRelayMonItem u(1, true, 3);
  u.LoadFromFile(f);
  EXPECT_EQ(u.SamplingTimer, 11);  // the channel falls back on the plain key
  EXPECT_EQ(u.InputType, -1);
  EXPECT_EQ(u.MonIntervalUnit, 1);
  EXPECT_EQ(u.MonIntervalTime, 1);
  u.SaveToFile(f);
  // The timer came from the shared key but is saved under the channel's own key, as an upper-case
  // hex digit.
  EXPECT_EQ(Value("RLM0005.dat", "Common", "CHN3-SamplingTimer"), "B");
  EXPECT_EQ(Value("RLM0005.dat", "Common", "InputType"), "7");  // the old line stays
  WriteFileBytes(f, "[Common]\r\nSamplingTimer=zz\r\n");
  TKorvRelayMonItem bad(1, false, 0);
  EXPECT_NE(ErrorOf([&] { bad.LoadFromFile(f); }), "(none)");

  // Stored lines and their expected split: with parameter, with a trailing blank, ending at the
  // quote, without quotes, and empty. The last two take the path for lines without a leading
  // quote.
  struct Line {
    std::string stored, command, parameter;
  } lines[] = {
      {"\"/bin/echo\" a b", "/bin/echo", "a b"},
      {"\"/opt/a b/run\" ", "/opt/a b/run", ""},
      {"\"/bin/x\"", "/bin/x", ""},
      {"/bin/echo hi there", "/bin/echo", "hi there"},  // edited by hand
      {"", "", ""},
  };
  for (const Line& l : lines) {
    TKorvRlMonCmdInfo c;
    c.SetFromCommandLine(l.stored, "c");
    EXPECT_EQ(c.Command, l.command) << l.stored;
    EXPECT_EQ(c.Parameter, l.parameter) << l.stored;
  }
  // A program holding a quote cannot be stored: nothing of the file changes.
  TKorvRelayMonItem q(1, false, 0);
  q.IPAddress = "192.0.2.5";
  auto a = std::make_unique<TKorvRlMonRelayItem>();
  auto cmd = std::make_unique<TKorvRlMonCmdInfo>();
  cmd->Set("/bin/a\" -evil", "", "");
  a->Add(std::move(cmd));
  q.Add(std::move(a));
  const std::string qf = Path("RLM0006.dat");
  WriteFileBytes(qf, "[Common]\r\nIPAddress=keep\r\n");
  // The refusal happens while commands are written, inside the write wrapper, so the message
  // starts with the write prefix. It also comes before UpdateFile, which is why the file below is
  // unchanged.
  EXPECT_EQ(ErrorOf([&] { q.SaveToFile(qf); }).rfind("書き込みに失敗しました.\n詳細: ", 0), 0u);
  EXPECT_EQ(ReadFileBytes(qf), "[Common]\r\nIPAddress=keep\r\n");
}

TEST_F(RelayMonData, CommonSettingsStopAtTheFirstMissingValueAndSaveBack) {
  TKorvStoreTurn turn(kRelayMonRecord);  // one writer: its loads and saves in one turn
  TRegistryEx reg;
  ASSERT_TRUE(reg.OpenKey(std::string(kKorvRootKey) + "\\Setting\\RLMon", true));
  // Starts from an empty key, so the gap in the values is exactly the one made below.
  for (const std::string& v : reg.GetValueNames()) reg.DeleteValue(v);
  // MaxRelayNo is left out on purpose. It is third in the reading order, so Port and ConvType are
  // stored but must not be read.
  reg.WriteInteger("IntervalTime", 30);
  reg.WriteInteger("ConnectMode", 1);
  reg.WriteString("Port", "9999");
  reg.WriteInteger("ConvType", 2);
  TKorvRelayMonList l(dir_);
  l.LoadSettings();
  EXPECT_EQ(l.IntervalTime, 30);
  EXPECT_EQ(l.ConnectMode, 1);
  EXPECT_EQ(l.MaxRelayNo, 4);
  EXPECT_EQ(l.Port, "");
  EXPECT_FALSE(l.ExeParallel);
  EXPECT_EQ(l.ConvType, 1);
  // ExeParallel is not stored, so both lists show their starting value: false for the one created
  // with a folder, true for the one without.
  TKorvRelayMonList none;
  none.LoadSettings();
  EXPECT_TRUE(none.ExeParallel);

  // Input type 7 and interval 1000 are saved as they stand; the checks below show them corrected
  // on loading, to 0 and 60.
  l.MaxRelayNo = 16, l.Port = "kor_rmon", l.ExeParallel = true, l.ConvType = 2, l.InputType = 7;
  l.MonIntervalTime = 1000, l.MonIntervalUnit = 0;
  l.SaveSettings();
  TKorvRelayMonList back(dir_);
  back.LoadSettings();
  EXPECT_EQ(back.MaxRelayNo, 16);
  EXPECT_EQ(back.Port, "kor_rmon");
  EXPECT_TRUE(back.ExeParallel);
  EXPECT_EQ(back.ConvType, 2);
  EXPECT_EQ(back.InputType, 0);
  EXPECT_EQ(back.MonIntervalTime, 60);
}

// RLM0042.dat itself does not exist: the lookup goes by the register alone and takes the key from
// the file name listed there.
TEST_F(RelayMonData, RegisterLookupIgnoresCase) {
  WriteFileBytes(fs::path(dir_) / "rincn.dat", "[unit.example]\r\nFileName=RLM0042.dat\r\nType=1\r\n");
  TKorvRelayMonItem u(1, false, 0);
  EXPECT_EQ(u.FindFileOfAddress("UNIT.Example"), Path("RLM0042.dat"));
  EXPECT_EQ(u.FileKey, "0042");
}

// Kills a process that keeps rewriting one unit file and checks that the file is then one of its
// two complete states, never a mixture.
TEST_F(RelayMonData, SaveKilledHalfWayLeavesOldOrNew) {
  TKorvStoreTurn turn(kRelayMonRecord);  // one writer: its loads and saves in one turn
  PutAll();
  // Switches between two states. Relays 4 to 16 add 13 actions to the 2 of the fixture, and at 15
  // the next call cuts the list back to 2. Each call loads the file anew, so it carries on from
  // whatever the last kill left.
  auto toggle = [&] {
    TKorvRelayMonItem u(1, false, 0);
    u.LoadFromFile(Path("RLM0001.dat"));
    if (u.Count() < 10) {
      for (int r = 4; r <= 16; ++r) {
        auto a = std::make_unique<TKorvRlMonRelayItem>();
        a->RelayNo = r;
        auto c = std::make_unique<TKorvRlMonCmdInfo>();
        c->Set("/bin/echo", "relay " + std::to_string(r), "");
        a->Add(std::move(c));
        u.Add(std::move(a));
      }
    } else {
      while (u.Count() > 2) u.Delete(u.Count() - 1);
    }
    u.SaveToFile(Path("RLM0001.dat"));
  };
  const std::string small = File("RLM0001.dat");
  toggle();
  const std::string big = File("RLM0001.dat");
  ASSERT_NE(small, big);
  for (int round = 0; round < 10; ++round) {
    // The child loops until it is killed; the return after the loop just gives the lambda its int
    // result. The wait grows with each round, so the kill falls at different points of a save.
    auto child = korv::test::ForkChild([&] {
      for (;;) toggle();
      return 0;
    });
    ::usleep(3000 + round * 1900);
    ::kill(child.pid, SIGKILL);
    // The child must have ended before the file is read, or it could still be writing.
    korv::test::WaitChild(child);
    const std::string now = File("RLM0001.dat");
    EXPECT_TRUE(now == small || now == big) << round;
    // Every save rewrites the register section with the same values, so it has a single valid
    // content whenever the kill comes.
    EXPECT_EQ(File("rincn.dat"), Fixture("rincn.dat"));
  }
}

}  // namespace
