// trapd.conf and the export file: event names and text, export, the import
// file's reading, and the rewrite by a table of trapd.conf texts with the
// expected results; the rewrite is atomic for a reader running beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "korv/test/fixture.h"
#include "trapdconf.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;
using namespace korv::trapevent;

// "|" stands for CR LF in the texts below.
std::string Crlf(std::string text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class TrapdConf : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    dir_ = Install() / "nnm conf.d";  // a dot and a blank in the folder
    fs::create_directories(dir_);
    program_ = Install() / "program";
    fs::create_directories(program_);
    WriteFileBytes(program_ / "dialcmd", "");
    doc_ = std::make_unique<CTrapeventedDoc>([this](MessageIcon, const std::string& m) { messages_.push_back(m); });
    doc_->paths.programFolder = program_.string();
    doc_->paths.programPrefix = CommandPrefix(program_.string());
    doc_->paths.lampPrefix = "/opt/lamp/";
    doc_->trapdConfPath = (dir_ / "trapd.conf").string();
    doc_->exportPath = (dir_ / "export.ini").string();
    doc_->now = [this] { return clock_++; };
  }
  void Conf(const std::string& text) { WriteFileBytes(dir_ / "trapd.conf", Crlf(text)); }
  std::string ConfText() const { return ReadFileBytes(dir_ / "trapd.conf"); }
  fs::path dir_, program_;
  std::unique_ptr<CTrapeventedDoc> doc_;
  std::vector<std::string> messages_;
  std::time_t clock_ = 1700000000;
};

TEST_F(TrapdConf, EventNamesTextAndCommentLines) {
  Conf("# head|EVENT linkDown .1.3.6.1.6.3.1.1.5.3 \"Status\" Major|FORMAT down $1|# inside||EXEC /bin/true|SDESC|"
       "text|EDESC|EVENT linkDown .1.3 \"Twin\" Minor|EXEC twin|SDESC|EDESC|EVENT solo|");
  ASSERT_TRUE(doc_->LoadEventNames(doc_->trapdConfPath));
  EXPECT_EQ(doc_->EventNames(), (std::vector<std::string>{"linkDown", "linkDown", "solo"}));
  doc_->SetCurrentEvent("linkDown");
  EXPECT_EQ(doc_->GetEventText(),
            Crlf("EVENT linkDown .1.3.6.1.6.3.1.1.5.3 \"Status\" Major|FORMAT down $1||EXEC /bin/true|SDESC|text|EDESC|"));
  doc_->SetCurrentEvent("link");
  EXPECT_EQ(doc_->GetEventText(), "");
  EXPECT_FALSE(doc_->LoadEventNames((dir_ / "missing.conf").string()));
  EXPECT_EQ(messages_.back(), "ﾌｧｲﾙ処理に例外発生しました\ncode=2");
}

TEST_F(TrapdConf, ExportWritesTheFilteredKindsOfTheFirstTwin) {
  Conf("EVENT ab x|EXEC long one|SDESC|EDESC|EVENT a x|NODES n1 n2|EXEC first|EXEC  second  blank|SDESC|EXEC after|EDESC|"
       "EVENT a x|EXEC twin|SDESC|EDESC|EVENT b x|SDESC|EDESC|");
  doc_->exportFilter = {true, false, false, true};
  ASSERT_TRUE(doc_->ExportEvent("a"));
  ASSERT_TRUE(doc_->ExportEvent("b"));
  // The scan runs past SDESC to the next event: the last EXEC counts.
  EXPECT_EQ(ReadFileBytes(doc_->exportPath), Crlf("[a]|EXEC=after|NODES=n1 n2|[b]|EXEC=|NODES=|"));
  // Export again with other kinds: the section is replaced whole.
  doc_->exportFilter = {false, false, false, false};
  ASSERT_TRUE(doc_->ExportEvent("a"));
  EXPECT_EQ(ReadFileBytes(doc_->exportPath), Crlf("[b]|EXEC=|NODES=|[a]|"));
  ASSERT_TRUE(doc_->RemoveExportedEvent("b"));
  ASSERT_TRUE(doc_->RemoveExportedEvent("none"));
  EXPECT_EQ(ReadFileBytes(doc_->exportPath), Crlf("[a]|"));
}

TEST_F(TrapdConf, ImportLinesBySectionWithTheirRules) {
  doc_->ParseImportLines({"EXEC=before any section", "  [ev one]  ", "exec=lower case", "DISPLAY =blank before",
                          "; EXEC=comment", "FORWARD=", "NODES=a=b", "junk", "[ev two]", "EXEC=x", "[ev one]",
                          "EXEC=second section"});
  ASSERT_EQ(doc_->ImportedEvents().size(), 3u);
  const CImportedEvent* one = doc_->FindImportedEvent("ev one");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->value[0], "lower case");
  EXPECT_EQ(one->value[1], "NotExist");
  EXPECT_EQ(one->value[2], "");
  EXPECT_EQ(one->value[3], "a=b");
  EXPECT_EQ(ClassifyValue(one->value[1]), ValueState::Absent);
  EXPECT_EQ(ClassifyValue(one->value[2]), ValueState::Empty);
  EXPECT_EQ(ClassifyValue(one->value[3]), ValueState::Value);
  EXPECT_FALSE(doc_->FindImportedEvent("EV ONE"));
}

TEST_F(TrapdConf, ImportRewritesTheActionLinesByTable) {
  const std::string prog = program_.string() + "/";
  struct Case {
    const char* what;
    std::string conf, import, result;
    bool addPath = true;
  } cases[] = {
      {"replace, remove and keep; other lines untouched",
       "# c|EVENT a .1 \"C\" M|FORMAT f|EXEC old|DISPLAY d|FORWARD fw|NODES n|SDESC|EXEC after sdesc|EDESC|",
       "[a]|EXEC=new one|DISPLAY=|NODES=m1 m2|",
       "# c|EVENT a .1 \"C\" M|FORMAT f|EXEC new one|FORWARD fw|NODES m1 m2|SDESC|EXEC after sdesc|EDESC|"},
      {"twin events both rewritten, the first of twin sections counts",
       "EVENT a 1|EXEC x|SDESC|EDESC|EVENT a 2|EXEC y|SDESC|EDESC|", "[a]|EXEC=z|[a]|EXEC=ignored|",
       "EVENT a 1|EXEC z|SDESC|EDESC|EVENT a 2|EXEC z|SDESC|EDESC|"},
      {"a name that merely begins with another",
       "EVENT linkDownX 1|EXEC long|SDESC|EDESC|EVENT linkDown 2|EXEC short|SDESC|EDESC|", "[linkDown]|EXEC=new|",
       "EVENT linkDownX 1|EXEC long|SDESC|EDESC|EVENT linkDown 2|EXEC new|SDESC|EDESC|"},
      {"no SDESC: the next event keeps its lines",
       "EVENT a 1|FORMAT f|EVENT b 2|EXEC of b|SDESC|EDESC|", "[a]|EXEC=for a|",
       "EVENT a 1|FORMAT f|EXEC for a|EVENT b 2|EXEC of b|SDESC|EDESC|"},
      {"new lines of an event without action lines stand before SDESC",
       "EVENT a 1|FORMAT f|SDESC|EDESC|", "[a]|NODES=n|EXEC=e|FORWARD=",
       "EVENT a 1|FORMAT f|EXEC e|NODES n|SDESC|EDESC|"},
      {"EXEC before an existing NODES line",
       "EVENT a 1|FORMAT f|NODES n|CAT c|SDESC|EDESC|", "[a]|EXEC=e|DISPLAY=d|",
       "EVENT a 1|FORMAT f|EXEC e|DISPLAY d|NODES n|CAT c|SDESC|EDESC|"},
      {"a missing kind after an existing one follows it",
       "EVENT a 1|EXEC e|CAT c|NODES n|SDESC|EDESC|", "[a]|FORWARD=f|",
       "EVENT a 1|EXEC e|FORWARD f|CAT c|NODES n|SDESC|EDESC|"},
      {"only the first of two EXEC lines is removed", "EVENT a 1|EXEC one|EXEC two|SDESC|EDESC|", "[a]|EXEC=|",
       "EVENT a 1|EXEC two|SDESC|EDESC|"},
      {"a section without EXEC keeps it; an unknown event changes nothing",
       "EVENT a 1|EXEC one|SDESC|EDESC|", "[a]|DISPLAY=d|[zz]|EXEC=x|", "EVENT a 1|EXEC one|DISPLAY d|SDESC|EDESC|"},
      {"path on: the product's program, with or without .exe",
       "EVENT a 1|SDESC|EVENT b 1|SDESC|EVENT c 1|SDESC|EVENT d 1|SDESC|EVENT e 1|SDESC|",
       "[a]|EXEC=dialcmd -ni 001/0001|[b]|EXEC=dialcmd.exe -x|[c]|EXEC=LampManCmd.exe -a on|[d]|EXEC=other -x|"
       "[e]|EXEC=/usr/bin/dialcmd -x|",
       "EVENT a 1|EXEC " + prog + "dialcmd -ni 001/0001|SDESC|EVENT b 1|EXEC " + prog +
           "dialcmd.exe -x|SDESC|EVENT c 1|EXEC /opt/lamp/LampManCmd.exe -a on|SDESC|EVENT d 1|EXEC other -x|SDESC|"
           "EVENT e 1|EXEC /usr/bin/dialcmd -x|SDESC|"},
      {"path on: a doubled backslash names a folder",
       "EVENT a 1|SDESC|", "[a]|EXEC=C:\\\\x\\\\dialcmd -y|", "EVENT a 1|EXEC C:\\\\x\\\\dialcmd -y|SDESC|"},
      {"path off: the product's program loses its path and quotes, others keep theirs",
       "EVENT a 1|SDESC|EVENT b 1|SDESC|EVENT c 1|SDESC|",
       "[a]|EXEC=" + prog + "dialcmd -n 1|[b]|EXEC=\"" + prog + "dialcmd.exe\" -n 2|[c]|EXEC=/usr/bin/other -n 3|",
       "EVENT a 1|EXEC dialcmd -n 1|SDESC|EVENT b 1|EXEC dialcmd.exe -n 2|SDESC|EVENT c 1|EXEC /usr/bin/other -n 3|SDESC|",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Conf(c.conf);
    WriteFileBytes(doc_->exportPath, Crlf(c.import));
    messages_.clear();
    ASSERT_TRUE(doc_->ImportFile([&] { return c.addPath; }));
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_EQ(ConfText(), Crlf(c.result));
    EXPECT_TRUE(doc_->ImportedEvents().empty());
    EXPECT_FALSE(fs::exists(dir_ / "trapd.tmp"));
  }
}

// A file whose line ends are mixed: every line it has keeps its own end,
// the lines the import writes take the first line's.
TEST_F(TrapdConf, ImportKeepsEachLinesOwnEnd) {
  struct Case {
    const char* what;
    std::string conf, import, result;
  } cases[] = {
      {"LF file with a CR CR LF line, nothing imported for it", "X\nY\r\r\nEVENT b\n", "[a]\r\nEXEC=e\r\n",
       "X\nY\r\r\nEVENT b\n"},
      {"CR LF file with LF lines: the new line takes CR LF",
       "EVENT a 1\r\nFORMAT f\nSDESC\nEDESC\r\n# tail\n", "[a]\r\nEXEC=e\r\n",
       "EVENT a 1\r\nFORMAT f\nEXEC e\r\nSDESC\nEDESC\r\n# tail\n"},
      {"a replaced line takes the file's end", "EVENT a 1\nEXEC old\r\nSDESC\n", "[a]\r\nEXEC=new\r\n",
       "EVENT a 1\nEXEC new\nSDESC\n"},
      {"a last line without an end keeps none, and its CR", "EVENT b\n# x\r", "[a]\r\nEXEC=e\r\n", "EVENT b\n# x\r"},
      {"a last event line without an end gets one before the line written after it", "X\nEVENT a 1\r",
       "[a]\r\nEXEC=e\r\n", "X\nEVENT a 1\r\nEXEC e\n"},
      {"the same in a CR LF file: CR LF, not CR CR LF", "X\r\nEVENT a 1\r", "[a]\r\nEXEC=e\r\n",
       "X\r\nEVENT a 1\r\nEXEC e\r\n"},
      {"a CR LF file's last line with a lone CR and nothing after it keeps the CR", "EVENT b\r\n# x\r",
       "[a]\r\nEXEC=e\r\n", "EVENT b\r\n# x\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_ / "trapd.conf", c.conf);
    WriteFileBytes(doc_->exportPath, c.import);
    ASSERT_TRUE(doc_->ImportFile([] { return true; }));
    EXPECT_EQ(ConfText(), c.result);
  }
}

TEST_F(TrapdConf, BackupKeepsTheOldFileAndASecondImportOfTheSameSecondTakesTheNextName) {
  Conf("EVENT a 1|EXEC old|SDESC|");
  WriteFileBytes(doc_->exportPath, Crlf("[a]|EXEC=new|"));
  const std::time_t when = clock_;
  const std::string backup = MakeBackupName(doc_->trapdConfPath, when);
  EXPECT_EQ(fs::path(backup).parent_path(), dir_);
  EXPECT_EQ(fs::path(backup).filename().string().size(), std::string("trapd0303142530.conf").size());
  ASSERT_TRUE(doc_->ImportFile({}));
  EXPECT_EQ(ReadFileBytes(backup), Crlf("EVENT a 1|EXEC old|SDESC|"));
  // The same stamp twice more: each lands, each keeps the file it replaced,
  // and no earlier backup is overwritten.
  for (const auto& [exec, n] : {std::pair<std::string, int>{"newer", 2}, {"newest", 3}}) {
    clock_ = when;
    WriteFileBytes(doc_->exportPath, Crlf("[a]|EXEC=" + exec + "|"));
    ASSERT_TRUE(doc_->ImportFile({})) << (messages_.empty() ? "" : messages_.back());
    EXPECT_EQ(ConfText(), Crlf("EVENT a 1|EXEC " + exec + "|SDESC|"));
  }
  EXPECT_EQ(ReadFileBytes(backup), Crlf("EVENT a 1|EXEC old|SDESC|"));
  EXPECT_EQ(ReadFileBytes(MakeBackupName(doc_->trapdConfPath, when, 2)), Crlf("EVENT a 1|EXEC new|SDESC|"));
  EXPECT_EQ(ReadFileBytes(MakeBackupName(doc_->trapdConfPath, when, 3)), Crlf("EVENT a 1|EXEC newer|SDESC|"));
  EXPECT_FALSE(fs::exists(dir_ / "trapd.tmp"));
}

TEST(TrapdNames, BackupAndTemporaryNames) {
  std::tm tm = korv::test::CivilTime(2026, 3, 3, 14, 25, 30);
  const std::time_t t = std::mktime(&tm);
  EXPECT_EQ(MakeBackupName("/etc/nnm/trapd.conf", t), "/etc/nnm/trapd0303142530.conf");
  EXPECT_EQ(MakeBackupName("/etc/nnm.d/trapd", t), "/etc/nnm.d/trapd0303142530");
  EXPECT_EQ(MakeBackupName("/etc/nnm/trapd.conf", t, 2), "/etc/nnm/trapd0303142530-2.conf");
  EXPECT_EQ(MakeBackupName("/etc/nnm.d/trapd", t, 12), "/etc/nnm.d/trapd0303142530-12");
  EXPECT_EQ(MakeTempName("/etc/nnm.d/trapd"), "/etc/nnm.d/trapd.tmp");
  EXPECT_EQ(MakeTempName("/etc/nnm/trapd.conf"), "/etc/nnm/trapd.tmp");
  std::string token, rest;
  SplitCommand("\"/a b/x.exe\" -q \"z\"", token, rest);
  EXPECT_EQ(token, "\"/a b/x.exe\"");
  EXPECT_EQ(rest, " -q \"z\"");
  SplitCommand("\"unclosed -q", token, rest);
  EXPECT_EQ(token, "\"unclosed -q");
  EXPECT_EQ(rest, "");
  EXPECT_EQ(FirstWord(" lead"), " lead");
  EXPECT_EQ(FirstWordOfLine("EXEC"), "");
}

TEST_F(TrapdConf, AReaderNeverSeesTrapdConfMissingOrPartialThroughAThousandImports) {
  std::string conf = "# big|";
  for (int i = 0; i < 200; ++i) conf += "EVENT ev" + std::to_string(i) + " .1.3 \"x\" M|FORMAT f|EXEC old|SDESC|d|EDESC|";
  Conf(conf);
  const size_t size0 = ConfText().size();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      std::string bytes;
      FILE* f = std::fopen(doc_->trapdConfPath.c_str(), "rb");
      if (!f) {
        ++bad;
        continue;
      }
      char buf[8192];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      std::fclose(f);
      // Whole: it ends where the last event ends, at either of the two sizes.
      if (!bytes.ends_with("EDESC\r\n") || (bytes.size() != size0 && bytes.size() != size0 + 200)) ++bad;
      ++reads;
    }
  });
  for (int i = 0; i < 1000; ++i) {
    WriteFileBytes(doc_->exportPath, Crlf(i % 2 ? "[ev7]|EXEC=old|" : "[ev7]|EXEC=old" + std::string(200, 'x') + "|"));
    ASSERT_TRUE(doc_->ImportFile({})) << (messages_.empty() ? "" : messages_.back());
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().filename().string().starts_with("trapd1")) fs::remove(e.path());
}

}  // namespace
