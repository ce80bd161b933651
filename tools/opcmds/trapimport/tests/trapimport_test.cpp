// trapimport: the option checks in-process; export and import by the real
// program on an installation made by the real korvinit, its boxes read from
// standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvdat.h"
#include "korv/test/fixture.h"
#include "trapimport/trapimport.h"

namespace fs = std::filesystem;
using korv::trapimport::Box;
using korv::trapimport::Icon;

namespace {

// Tests option parsing and event export by calling the library in-process, and tests whole runs by
// starting the program through the shell on a temporary installation. The fixture class gives each
// of those tests a fresh installation with a copy of the sample trapd.conf; a test then writes an
// exchange file, calls Run and compares whole files as bytes, so a changed line end or a stray
// blank fails it. Run overwrites errors_ each time, so message checks must directly follow the run
// they belong to. Backups are found by listing the conf folder, so tests that count them over
// several imports delete the earlier ones first.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
// The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so a
// program started right afterwards sees the full content.
void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
// "|" ends a line with CR LF.
std::string Crlf(std::string text) {
  std::string out;
  // "a|b|" gives "a\r\nb\r\n". There is no escape, so text that needs a real "|" cannot go through
  // here.
  for (char c : text) out += c == '|' ? std::string("\r\n") : std::string(1, c);
  return out;
}
// Read again on each call. The tests change a copy, so the result serves both as input and as the
// expected bytes of an untouched file.
std::string Fixture() { return ReadBytes(fs::path(KORV_TRAPIMPORT_FIXTURES) / "trapd.conf"); }

TEST(TrapimportOptions, ChecksInOrderWithTheUsageLine) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string text;  // before "\n" and the usage line; empty: accepted
  };
  // The first case has three arguments and is refused for their number; the others have at least
  // four, so they reach the later checks. In "-f a b -i c" the stray "b" stands where an option is
  // expected. "-i b -s -f" ends in an option without its value and is reported as a missing conf
  // file. The two accepted cases show that full words and upper case work as well.
  const std::vector<Case> cases = {
      {{"-f", "a", "-i"}, 1, "ｵﾌﾟｼｮﾝが足りません"},
      {{"-f", "a", "b", "-i", "c"}, 1, "ｵﾌﾟｼｮﾝがありません"},
      {{"-f", "a", "-quiet", "c"}, 1, "ｵﾌﾟｼｮﾝ(-quiet)は存在しません"},
      {{"-f", "a", "-", "c"}, 1, "ｵﾌﾟｼｮﾝ(-)は存在しません"},
      {{"-f", "a", "-i", "b", "-e", "c"}, 1, "-i または -e のどちらか一つを指定してください"},
      {{"-f", "a", "-s", "-x"}, 1, "-i または -e のどちらか一つを指定してください"},
      {{"-i", "b", "-s", "-f"}, 1, "confﾌｧｲﾙが指定されていません"},
      {{"-File", "a", "-Import", "b"}, 0, ""},
      {{"-F", "a", "-E", "b", "-S", "-X"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"trapimport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<Box> boxes;
    korv::trapimport::Settings s;
    // args[2] only labels a failure, but it means that each case must list at least three
    // arguments.
    EXPECT_EQ(korv::trapimport::ParseArgs(args, s, [&](const Box& b) { boxes.push_back(b); }), c.rc) << c.args[2];
    // Accepted cases must use "a" as the conf file and "b" as the exchange file, because those two
    // values are fixed here, whichever of -i and -e carries the second one.
    if (c.text.empty()) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(s.confPath, "a");
      EXPECT_EQ(s.exchangePath, "b");
      continue;
    }
    // Exactly one box means that checking stops at the first error. The ASSERT also keeps boxes[0]
    // from being read when there is none.
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    EXPECT_EQ(boxes[0].caption, "ｵﾌﾟｼｮﾝｴﾗｰ");
    EXPECT_EQ(boxes[0].icon, Icon::Warning);
    EXPECT_EQ(boxes[0].text, c.text + "\n" + korv::trapimport::kUsage);
  }
  korv::trapimport::Settings s;
  // -s turns showDone on and -x turns addPath off, while -e leaves import false. The leading "t"
  // stands in the program name's place, like "trapimport" above.
  ASSERT_EQ(korv::trapimport::ParseArgs({"t", "-f", "a", "-e", "b", "-s", "-x"}, s, [](const Box&) {}), 0);
  EXPECT_FALSE(s.import);
  EXPECT_TRUE(s.showDone);
  EXPECT_FALSE(s.addPath);
}

TEST(TrapimportExport, EachEventsFirstActionLinesBeforeSdescAndLaterTwinsReplace) {
  // The first "a" has its EXEC between SDESC and EDESC, so it counts as description. "b" keeps its
  // first EXEC and first NODES, and of the blanks after the keyword just one is dropped, giving "
  // two  blanks ". "nosdesc" is ended by the next EVENT line. The EVENT without a name yields no
  // entry, and its EXEC is lost with it.
  const auto events = korv::trapimport::ExportEvents(
      Crlf("EVENT a 1|FORMAT f|SDESC|EXEC not this|EDESC|EVENT b 2|EXEC  two  blanks |DISPLAY Minor|EXEC second|"
           "NODES n1 n2|NODES later|SDESC|EVENT nosdesc|FORMAT x|FORWARD 10.0.0.1|EVENT a 3|EXEC later a|SDESC|"
           "EVENT|EXEC nameless|"));
  using E = korv::trapimport::ExportEvent;
  // The four values stand in the order EXEC, DISPLAY, FORWARD, NODES. Both "a" events are still
  // listed here; they are merged only when the bytes are made.
  const std::vector<E> want = {{"a", {"", "", "", ""}},
                               {"b", {" two  blanks ", "Minor", "", "n1 n2"}},
                               {"nosdesc", {"", "", "10.0.0.1", ""}},
                               {"a", {"later a", "", "", ""}}};
  EXPECT_EQ(events, want);
  // The later "a" replaces the values of the earlier one but takes over its place, so [a] stays
  // first and now holds "later a".
  EXPECT_EQ(korv::trapimport::ExchangeBytes(events),
            Crlf("[a]|EXEC=later a|DISPLAY=|FORWARD=|NODES=|[b]|EXEC= two  blanks |DISPLAY=Minor|FORWARD=|NODES=n1 n2|"
                 "[nosdesc]|EXEC=|DISPLAY=|FORWARD=10.0.0.1|NODES=|"));
}

class TrapimportProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a half-made
    // installation.
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    dir_ = inst_->Base() / "ov.conf" / "conf";
    fs::create_directories(dir_);
    conf_ = dir_ / "trapd.conf";
    // The copy gets mode 0640 so that a later check can tell whether a rewritten file keeps the
    // permissions of the old one.
    WriteBytes(conf_, Fixture());
    ::chmod(conf_.c_str(), 0640);
  }
  // Runs the real program without a desktop; its boxes are its standard error lines.
  int Run(const std::vector<std::string>& args) {
    // Both display variables are removed so that the boxes go to standard error. Each argument is
    // put in single quotes, so a path or argument must not contain one itself.
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY '" + korv::test::BuiltProgram("trapimport").string() + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    const fs::path err = inst_->Base() / "stderr.txt";
    cmd += " 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    errors_ = ReadBytes(err);
    // Gives the exit code, or -1 when the shell did not end normally. No expected code is -1, so
    // such an end fails the comparison.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Takes each .conf file beside trapd.conf for a backup, so a test must not put other .conf files
  // into this folder. The order is that of the directory and is not sorted.
  std::vector<fs::path> Backups() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "trapd.conf" && e.path().extension() == ".conf") out.push_back(e.path());
    return out;
  }
  void SetLampFolder(const std::string& folder) {
    TRegistryEx reg;
    // An ASSERT in a helper returns from the helper alone; the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Vantora Soft\\Korvane\\LampKeeper\\0100\\PathName", true));
    reg.WriteString("PATH00", folder);
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  fs::path dir_, conf_;
  std::string errors_;
};

TEST_F(TrapimportProgram, ExportWritesEveryEventsExecAndReplacesAnOldFile) {
  const fs::path out = inst_->Base() / "export.ini";
  // The old file holds a section that the fixture's export does not have, so anything left of it
  // would show in the comparison.
  WriteBytes(out, "[old]\r\nEXEC=stale\r\nDISPLAY=x\r\n");
  ASSERT_EQ(Run({"-f", conf_.string(), "-e", out.string(), "-s"}), 0) << errors_;
  // Events without an action line still get all four keys, with empty values. The third name is
  // not valid UTF-8: event names and commands are compared as raw bytes, without conversion.
  const std::string want =
      Crlf("[linkUp]|EXEC=dialcmd -n 1 linkUp|DISPLAY=|FORWARD=192.0.2.1|NODES=|"
           "[linkDown]|EXEC=|DISPLAY=Major|FORWARD=|NODES=router1 router2|"
           "[\x93\x64\x8c\xb9\x88\xd9\x8f\xed]|EXEC=C:\\\\Tools\\\\alarm.exe \"\x93\x64\x8c\xb9\"|DISPLAY=Critical|FORWARD=|NODES=|"
           "[coldStart]|EXEC=|DISPLAY=|FORWARD=|NODES=|");
  EXPECT_EQ(ReadBytes(out), want);
  EXPECT_NE(errors_.find("ｴｷｽﾎﾟｰﾄ完了"), std::string::npos) << errors_;
  // The product's folder and the patrol-lamp one are both on the installation.
  EXPECT_EQ(errors_.find("dialcmd,exe"), std::string::npos) << errors_;
  EXPECT_EQ(errors_.find("ﾚｼﾞｽﾄﾘのｵｰﾌﾟﾝに失敗"), std::string::npos) << errors_;
  // An export only reads trapd.conf.
  EXPECT_EQ(ReadBytes(conf_), Fixture());

  // Removed on purpose, to see its message: the patrol-lamp folder's key.
  ASSERT_TRUE(TRegistryEx().DeleteKey("SOFTWARE\\Vantora Soft\\Korvane\\LampKeeper\\0100\\PathName"));
  // Without the key the exit code stays 0 and the exported bytes stay the same; the one difference
  // is the added message.
  ASSERT_EQ(Run({"-f", conf_.string(), "-e", out.string(), "-s"}), 0) << errors_;
  EXPECT_EQ(ReadBytes(out), want);
  EXPECT_NE(errors_.find("ﾚｼﾞｽﾄﾘのｵｰﾌﾟﾝに失敗code=2\nlampmancmdの自動ﾌﾙﾊﾟｽ付加は行われません"), std::string::npos)
      << errors_;
}

// The export carries every action line: importing it into the file it came
// from changes nothing, byte for byte, whatever the events hold. A product
// command named without its folder is the one line an import changes: it
// gets the program folder, once; from then on the round trip is exact.
TEST_F(TrapimportProgram, ImportingTheExportChangesNothing) {
  // The closing slash is part of the prefix, because a command name follows it directly.
  const std::string program = (inst_->Install() / "program").string() + "/";
  struct Case {
    const char* name;
    std::string conf;
  } cases[] = {
      {"every action line, no EXEC, no lines at all", Crlf("VERSION 3|EVENT full .1 \"Status Alarms\" Major|FORMAT f|"
                                                          "EXEC " + program + "dialcmd -n 1 full|DISPLAY Major|"
                                                          "FORWARD 192.0.2.1 192.0.2.2|NODES router1 router2|SDESC|"
                                                          "text|EXEC inside the description|EDESC|"
                                                          "EVENT noexec .2 \"Status Alarms\" Minor|DISPLAY Minor|"
                                                          "NODES r3|SDESC|EDESC|EVENT bare .3 \"x\" Normal|FORMAT b|"
                                                          "SDESC|EDESC|")},
      {"a program of no product, an event without SDESC, a twin", Crlf("EVENT a .1 \"c\" Normal|"
                                                                       "EXEC /usr/bin/logger -t trap a|FORWARD 10.0.0.9|"
                                                                       "EVENT b .2 \"c\" Normal|NODES n1|SDESC|EDESC|"
                                                                       "EVENT a .1 \"c\" Normal|EXEC /usr/bin/logger -t trap a|"
                                                                       "FORWARD 10.0.0.9|SDESC|EDESC|")},
      {"LF line ends", "EVENT lf .1 \"c\" Normal\nDISPLAY Warning\nFORWARD 10.0.0.1\nSDESC\nEDESC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one folder, so earlier backups have to go before the count of one below can
    // hold.
    for (const auto& b : Backups()) fs::remove(b);
    WriteBytes(conf_, c.conf);
    const fs::path out = inst_->Base() / "export.ini";
    ASSERT_EQ(Run({"-f", conf_.string(), "-e", out.string()}), 0) << errors_;
    ASSERT_EQ(Run({"-f", conf_.string(), "-i", out.string(), "-s"}), 0) << errors_;
    EXPECT_NE(errors_.find("ｲﾝﾎﾟｰﾄ完了"), std::string::npos);
    EXPECT_EQ(ReadBytes(conf_), c.conf);
    // An import that changes nothing still makes its backup, and that backup equals the file as it
    // was before.
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(ReadBytes(Backups()[0]), c.conf);
  }

  // The fixture's dialcmd names no folder: the first round gives it the
  // program folder and changes nothing else; the second changes nothing.
  for (const auto& b : Backups()) fs::remove(b);
  WriteBytes(conf_, Fixture());
  const fs::path out = inst_->Base() / "export.ini";
  ASSERT_EQ(Run({"-f", conf_.string(), "-e", out.string()}), 0) << errors_;
  ASSERT_EQ(Run({"-f", conf_.string(), "-i", out.string()}), 0) << errors_;
  std::string want = Fixture();
  const std::string bare = "EXEC dialcmd -n 1 linkUp\r\n";
  // The fixture must contain this exact line: otherwise find gives npos and replace throws
  // std::out_of_range.
  want.replace(want.find(bare), bare.size(), "EXEC " + program + "dialcmd -n 1 linkUp\r\n");
  EXPECT_EQ(ReadBytes(conf_), want);
  const auto backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadBytes(backups[0]), Fixture());
  // The digits depend on the time of the run, so only the length is compared: 5 letters, 10 digits
  // and ".conf" make 20 characters. A name with a "-2" suffix would be too long.
  EXPECT_EQ(backups[0].filename().string().size(), std::string("trapd0101000000.conf").size());
  struct stat st{};
  ASSERT_EQ(::stat(conf_.c_str(), &st), 0);
  // SetUp gave the file mode 0640, and the import must carry it over to the rewritten file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(dir_ / "trapd.tmp"));
  EXPECT_FALSE(fs::exists(inst_->Base() / "ov.tmp"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a backup name of its own
  ASSERT_EQ(Run({"-f", conf_.string(), "-e", out.string()}), 0) << errors_;
  ASSERT_EQ(Run({"-f", conf_.string(), "-i", out.string()}), 0) << errors_;
  // The command now names its folder, so the second round must not add the folder again.
  EXPECT_EQ(ReadBytes(conf_), want);
}

TEST_F(TrapimportProgram, ImportKeepsNotExistSetsAddsAndTheCommandFolderRules) {
  SetLampFolder("/opt/lampkeeper");
  const fs::path in = inst_->Base() / "import.ini";
  // Covers the reading rules together: a comment and a key before any section are ignored, key
  // names match in any case, "NotExist" leaves the event's line as it is, a value of blanks adds
  // no line, and a section for an event that trapd.conf lacks is passed over.
  WriteBytes(in, Crlf("; edited by hand|EXEC=ignored before a section|"
                      "[linkUp]|exec=lampmancmd -r 1|Display=NotExist|FORWARD=NotExist|NODES=  |"
                      "[linkDown]|EXEC=syslogcmd -ms down|DISPLAY=NotExist|FORWARD=10.0.0.9|NODES=NotExist|"
                      "[coldStart]|EXEC=mytool cold|DISPLAY=Warning|FORWARD=NotExist|NODES=NotExist|"
                      "[missingEvent]|EXEC=nothing|"));
  ASSERT_EQ(Run({"-f", conf_.string(), "-i", in.string()}), 0) << errors_;
  EXPECT_EQ(errors_.find("lampmancmd"), std::string::npos) << errors_;
  const std::string program = (inst_->Install() / "program").string() + "/";
  std::string want = Fixture();
  // The ASSERT stops only this lambda. It shows at once which text the fixture no longer contains.
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = want.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    want.replace(at, from.size(), to);
  };
  // lampmancmd gets the folder stored under PATH00, with a slash put between, and not the program
  // folder.
  replace("EXEC dialcmd -n 1 linkUp\r\n", "EXEC /opt/lampkeeper/lampmancmd -r 1\r\n");
  // linkDown had DISPLAY and NODES only. The new lines are fitted in so that the order becomes
  // EXEC, DISPLAY, FORWARD, NODES.
  replace("DISPLAY Major\r\nNODES router1",
          "EXEC " + program + "syslogcmd -ms down\r\nDISPLAY Major\r\nFORWARD 10.0.0.9\r\nNODES router1");
  // An event without action lines gets them right before SDESC. "mytool" is no product command, so
  // it stays without a folder.
  replace("(coldStart Trap)\r\nSDESC", "(coldStart Trap)\r\nEXEC mytool cold\r\nDISPLAY Warning\r\nSDESC");
  EXPECT_EQ(ReadBytes(conf_), want);

  // Path handling off takes the product's folder away again (a second
  // later: the backup of this second is there already).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string edited = ReadBytes(conf_);
  // With -x the program folder is taken off syslogcmd, while /usr/bin/mytool keeps its path.
  // linkUp is not named in this file, so it keeps the lamp folder from the first import.
  WriteBytes(in, Crlf("[linkDown]|EXEC=" + program + "syslogcmd -ms x|DISPLAY=NotExist|FORWARD=NotExist|"
                      "NODES=NotExist|[coldStart]|EXEC=/usr/bin/mytool|DISPLAY=NotExist|"));
  ASSERT_EQ(Run({"-f", conf_.string(), "-i", in.string(), "-x"}), 0) << errors_;
  std::string again = edited;
  const std::string from = "EXEC " + program + "syslogcmd -ms down";
  again.replace(again.find(from), from.size(), "EXEC syslogcmd -ms x");
  const std::string cold = "EXEC mytool cold\r\n";
  again.replace(again.find(cold), cold.size(), "EXEC /usr/bin/mytool\r\n");
  EXPECT_EQ(ReadBytes(conf_), again);
}

// A rewritten file keeps the line ends of its first line, and "EXEC"
// followed by a tab is the event's EXEC line: exported, re-imported with the
// product's folder, still in the file's own line ends.
TEST_F(TrapimportProgram, TheFileKeepsItsLineEndsAndATabMakesAnExecLine) {
  const std::string program = (inst_->Install() / "program").string() + "/";
  struct Case {
    const char* name;
    const char* eol;
  } cases[] = {{"LF", "\n"}, {"CR LF", "\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Joins the lines with the line end under test, so both cases share one text and differ in
    // their line ends alone.
    auto lines = [&](std::initializer_list<std::string> ls) {
      std::string out;
      for (const std::string& l : ls) out += l + c.eol;
      return out;
    };
    const std::string before = lines({"VERSION 3", "EVENT tabbed .1.3.6.1.4.1.1 \"Status Events\" Warning",
                                      "FORMAT t", "EXEC\tdialcmd -n 2 tabbed", "DISPLAY\tMinor", "SDESC", "EDESC",
                                      "EVENT blank .1.3.6.1.4.1.2 \"Status Events\" Normal", "EXEC dialcmd -n 3",
                                      "SDESC", "EDESC"});
    for (const auto& b : Backups()) fs::remove(b);
    WriteBytes(conf_, before);
    const fs::path out = inst_->Base() / "export.ini";
    ASSERT_EQ(Run({"-f", conf_.string(), "-e", out.string()}), 0) << errors_;
    // The exchange file has CR LF line ends in both cases, whatever trapd.conf uses.
    EXPECT_EQ(ReadBytes(out), Crlf("[tabbed]|EXEC=dialcmd -n 2 tabbed|DISPLAY=Minor|FORWARD=|NODES=|"
                                   "[blank]|EXEC=dialcmd -n 3|DISPLAY=|FORWARD=|NODES=|"));
    ASSERT_EQ(Run({"-f", conf_.string(), "-i", out.string()}), 0) << errors_;
    // The tab lines are replaced by blank ones, not kept beside new ones.
    EXPECT_EQ(ReadBytes(conf_),
              lines({"VERSION 3", "EVENT tabbed .1.3.6.1.4.1.1 \"Status Events\" Warning", "FORMAT t",
                     "EXEC " + program + "dialcmd -n 2 tabbed", "DISPLAY Minor", "SDESC", "EDESC",
                     "EVENT blank .1.3.6.1.4.1.2 \"Status Events\" Normal", "EXEC " + program + "dialcmd -n 3",
                     "SDESC", "EDESC"}));
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(ReadBytes(Backups()[0]), before);
  }
}

// Two imports within one second: the second keeps the first one's backup
// and takes the next name; both land.
TEST_F(TrapimportProgram, TwoImportsInOneSecondBothLand) {
  const fs::path in = inst_->Base() / "import.ini";
  bool sameSecond = false;
  // A slow machine may still spread the two runs over two seconds, so up to three attempts are
  // made, and the loop ends once a "-2" backup was seen.
  for (int attempt = 0; attempt < 3 && !sameSecond; ++attempt) {
    for (const auto& b : Backups()) fs::remove(b);
    WriteBytes(conf_, Fixture());
    // Just after a second begins, so that both runs fall into it.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // At 0.700 s into a second this waits 300 ms + 20 ms and so wakes 20 ms after the next second
    // begins.
    std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)) +
                                std::chrono::milliseconds(20));
    WriteBytes(in, Crlf("[linkUp]|EXEC=/usr/bin/logger first|"));
    ASSERT_EQ(Run({"-f", conf_.string(), "-i", in.string()}), 0) << errors_;
    WriteBytes(in, Crlf("[linkUp]|EXEC=/usr/bin/logger second|"));
    ASSERT_EQ(Run({"-f", conf_.string(), "-i", in.string()}), 0) << errors_;
    EXPECT_NE(ReadBytes(conf_).find("EXEC /usr/bin/logger second\r\n"), std::string::npos) << ReadBytes(conf_);
    const auto backups = Backups();
    // Two backups are expected either way: with different times in their names, or with one time
    // and the "-2" suffix.
    ASSERT_EQ(backups.size(), 2u);
    for (const auto& b : backups) {
      const std::string name = b.filename().string();
      if (name.find("-2.conf") == std::string::npos) continue;
      sameSecond = true;
      EXPECT_NE(ReadBytes(b).find("EXEC /usr/bin/logger first\r\n"), std::string::npos) << name;
      // Cutting "-2.conf" off and adding ".conf" gives the name of the first backup. That one must
      // hold the fixture, while the "-2" file holds the state after the first import.
      const fs::path first = dir_ / (name.substr(0, name.size() - std::string("-2.conf").size()) + ".conf");
      EXPECT_EQ(ReadBytes(first), Fixture()) << first;
    }
  }
  EXPECT_TRUE(sameSecond) << "the two runs never fell into one second";
}

TEST_F(TrapimportProgram, FileFailuresEndWithTwoAndLeaveTrapdConfAlone) {
  const fs::path missing = inst_->Base() / "none.ini";
  EXPECT_EQ(Run({"-f", conf_.string(), "-i", missing.string()}), 2);
  EXPECT_NE(errors_.find("ｲﾝﾎﾟｰﾄｴﾗｰ: " + missing.string() + "のｵｰﾌﾟﾝに失敗\ncode=2"), std::string::npos) << errors_;
  EXPECT_EQ(ReadBytes(conf_), Fixture());
  // The missing exchange file is noticed before a backup is made.
  EXPECT_TRUE(Backups().empty());

  const fs::path noConf = dir_ / "absent.conf";
  EXPECT_EQ(Run({"-f", noConf.string(), "-e", (inst_->Base() / "x.ini").string()}), 2);
  EXPECT_NE(errors_.find("ｴｷｽﾎﾟｰﾄｴﾗｰ: " + noConf.string() + "のｵｰﾌﾟﾝに失敗\nExceptionNo=2"), std::string::npos)
      << errors_;
  // When trapd.conf cannot be opened, no empty export file is left behind.
  EXPECT_FALSE(fs::exists(inst_->Base() / "x.ini"));

  const fs::path in = inst_->Base() / "import.ini";
  WriteBytes(in, Crlf("[linkUp]|EXEC=x|"));
  EXPECT_EQ(Run({"-f", noConf.string(), "-i", in.string()}), 2);
  EXPECT_NE(errors_.find("ｲﾝﾎﾟｰﾄｴﾗｰ: " + noConf.string() + "のｵｰﾌﾟﾝに失敗\nExceptionNo=2"), std::string::npos)
      << errors_;

  // The folder "no" does not exist, so the export file cannot be created.
  EXPECT_EQ(Run({"-f", conf_.string(), "-e", (inst_->Base() / "no" / "dir.ini").string()}), 2);
  EXPECT_NE(errors_.find("のｵｰﾌﾟﾝに失敗\ncode="), std::string::npos) << errors_;
  // Option errors end with 1, file failures with 2.
  EXPECT_EQ(Run({"-f", conf_.string(), "-x", "-s"}), 1);
  EXPECT_NE(errors_.find("ｵﾌﾟｼｮﾝｴﾗｰ: -i または -e"), std::string::npos) << errors_;
}

}  // namespace
