// INI storage: the profile-function INI file and the in-memory INI file with
// its read-once copy and its per-file lock across processes.
#include <filesystem>

#include "classlib_test_support.h"
#include "korvdat.h"

using namespace classlib_test;
using korv::test::WaitChild;
namespace fs = std::filesystem;

namespace {

const char* const kSample =
    "[Users]\n"
    "Comment=upper\n"
    " Comment=blank\n"
    "[users]\n"
    "Comment=lower\n"
    "[Quotes]\n"
    "q1=\"abc\"\n"
    "q2=\"\"\n"
    "q3=\"\n"
    "q4= \"x\" \n"
    "q5=a=b\n"
    "[Nums]\n"
    "n1=42\n"
    "n2=12a\n"
    "n3=\n"
    "n4=-5\n"
    "noequals\n"
    "=emptykey\n"
    "[Dup]\n"
    "k=first\n"
    "[Later]\n"
    "x=1\n"
    "[Dup]\n"
    "k=second\n"
    "[日本語]\n"
    "名前=山田\n";

class MemIniTest : public ClassLibTest {
 protected:
  void SetUp() override {
    ClassLibTest::SetUp();
    path_ = InstallPath("lib/sample.dat");
    WriteText(path_, kSample);
  }
  std::string path_;
};

}  // namespace

TEST_F(MemIniTest, ReaderIsExactCaseSensitiveAndUntrimmed) {
  TKorvMemIniFile f(path_);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Users", "Comment", "upper"},
      {"users", "Comment", "lower"},
      {"Users", "comment", "<def>"},
      {"Users", " Comment", "blank"},
      {"USERS", "Comment", "<def>"},
      {"Quotes", "q1", "abc"},
      {"Quotes", "q2", ""},
      {"Quotes", "q3", "\""},
      {"Quotes", "q4", " \"x\" "},
      {"Quotes", "q5", "a=b"},
      {"Dup", "k", "first"},
      {"日本語", "名前", "山田"},
      {"Missing", "k", "<def>"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.ReadString(c.section, c.key, "<def>"), c.expected) << c.section << "/" << c.key;

  EXPECT_EQ(f.ReadInteger("Nums", "n1", 9), 42);
  EXPECT_EQ(f.ReadInteger("Nums", "n2", 9), 9) << "digits followed by a letter";
  EXPECT_EQ(f.ReadInteger("Nums", "n3", 9), 9);
  EXPECT_EQ(f.ReadInteger("Nums", "n4", 9), -5);
  EXPECT_EQ(f.ReadInteger("Nums", "absent", 9), 9);
  EXPECT_TRUE(f.ReadBool("Nums", "n1", false));
  EXPECT_TRUE(f.ReadBool("Nums", "n2", true));
  EXPECT_FALSE(f.ReadBool("Nums", "n2", false));

  std::vector<std::string> list{"stale"};
  f.ReadSections(list);
  EXPECT_EQ(list, (std::vector<std::string>{"Users", "users", "Quotes", "Nums", "Dup", "Later", "Dup", "日本語"}));
  f.ReadSection("Nums", list);
  EXPECT_EQ(list, (std::vector<std::string>{"n1", "n2", "n3", "n4"})) << "lines without a key are left out";
  f.ReadSection("Dup", list);
  EXPECT_EQ(list, (std::vector<std::string>{"k"}));
  f.ReadSection("Nowhere", list);
  EXPECT_TRUE(list.empty());
}

TEST_F(MemIniTest, SequentialFlagOnlyFindsSectionsAhead) {
  TKorvMemIniFile seq(path_, true);
  EXPECT_EQ(seq.ReadString("Later", "x", "<def>"), "1");
  EXPECT_EQ(seq.ReadString("Users", "Comment", "<def>"), "<def>");
  EXPECT_EQ(seq.ReadString("Dup", "k", "<def>"), "second") << "the next Dup after Later";

  TKorvMemIniFile any(path_, false);
  EXPECT_EQ(any.ReadString("Later", "x", "<def>"), "1");
  EXPECT_EQ(any.ReadString("Users", "Comment", "<def>"), "upper");
  EXPECT_EQ(any.ReadString("Dup", "k", "<def>"), "first");
}

TEST_F(MemIniTest, ReadsComeFromTheCopyLoadedAtTheFirstRead) {
  {
    TKorvMemIniFile f(path_);
    EXPECT_EQ(f.ReadString("Later", "x", ""), "1");
    f.WriteString("Later", "x", "2");
    EXPECT_EQ(f.ReadString("Later", "x", ""), "1") << "the copy is not refreshed";
  }
  {
    TKorvMemIniFile f(path_);
    f.WriteString("Later", "x", "3");  // before the first read
    EXPECT_EQ(f.ReadString("Later", "x", ""), "3");
  }
  TKorvIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Later", "x", ""), "3");
}

TEST_F(MemIniTest, WritesKeepQuotesThroughBothReaders) {
  {
    TKorvMemIniFile f(path_);
    f.WriteString("W", "quoted", "\"abc\"");
    f.WriteString("W", "plain", "abc");
    f.WriteString("W", "one", "\"");
    f.WriteStringEx("W", "ex1", "v w", 1);
    f.WriteStringEx("W", "ex0", "\"kept\"", 0);
    f.WriteInteger("W", "int", -12);
    f.WriteBool("W", "yes", true);
    f.WriteBool("W", "no", false);
  }
  std::string text = korv::codec::TextFromCp932(Bytes(path_));
  EXPECT_NE(text.find("[W]\r\nquoted=\"\"abc\"\"\r\nplain=abc\r\none=\"\r\nex1=\"v w\"\r\nex0=\"kept\"\r\n"
                      "int=-12\r\nyes=1\r\nno=0\r\n"),
            std::string::npos)
      << text;
  TKorvMemIniFile m(path_);
  TKorvIniFile ini(path_);
  EXPECT_EQ(m.ReadString("W", "quoted", ""), "\"abc\"");
  EXPECT_EQ(ini.ReadString("W", "quoted", ""), "\"abc\"");
  EXPECT_EQ(m.ReadString("W", "ex1", ""), "v w");
  EXPECT_EQ(m.ReadString("W", "ex0", ""), "kept");
  EXPECT_EQ(m.ReadInteger("W", "int", 0), -12);
}

TEST_F(MemIniTest, DeleteEraseAndEraseAll) {
  {
    TKorvMemIniFile f(path_);
    f.DeleteKey("Users", "Comment");
    f.DeleteKey("Users", "NotThere");
    f.EraseSection("Quotes");
  }
  {
    TKorvMemIniFile f(path_);
    EXPECT_EQ(f.ReadString("Users", "Comment", "<def>"), "<def>");
    EXPECT_EQ(f.ReadString("Users", " Comment", "<def>"), "blank");
    EXPECT_EQ(f.ReadString("Quotes", "q1", "<def>"), "<def>");
    f.EraseAll();
  }
  TKorvMemIniFile f(path_);
  std::vector<std::string> sections;
  f.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
}

TEST_F(MemIniTest, MissingAndUnreadableFiles) {
  TKorvMemIniFile missing(InstallPath("lib/none.dat"));
  EXPECT_EQ(missing.ReadString("a", "b", "d"), "d");
  std::vector<std::string> l{"x"};
  missing.ReadSections(l);
  EXPECT_TRUE(l.empty());
  EXPECT_FALSE(KorvFileExists(InstallPath("lib/none.dat"))) << "reading creates nothing";

  fs::create_directories(InstallPath("lib/adir.dat"));
  TKorvMemIniFile dir(InstallPath("lib/adir.dat"));
  EXPECT_THROW(dir.LoadFile(), EFOpenError);
  EXPECT_THROW(dir.ReadString("a", "b", ""), EFOpenError) << "still unloaded";

  TKorvMemIniFile nowhere(InstallPath("no/such/folder/x.dat"));
  EXPECT_EQ(ErrorOf([&] { nowhere.WriteString("s", "k", "v"); }),
            "Unable to write to " + InstallPath("no/such/folder/x.dat"));
}

TEST_F(MemIniTest, OneMutexNameForEverySpellingOfAPath) {
  fs::create_directories(inst_->Base() / "real");
  fs::create_symlink(inst_->Base() / "real", inst_->Base() / "link");
  const std::string canonical = (inst_->Base() / "real" / "f.dat").string();
  const std::string name = TKorvMemIniFile::MutexName(canonical);
  EXPECT_EQ(name.rfind("KorvaneMemoryIniClassMutex", 0), 0u);
  EXPECT_EQ(TKorvMemIniFile::MutexName((inst_->Base() / "link" / "f.dat").string()), name);
  EXPECT_EQ(TKorvMemIniFile::MutexName((inst_->Base() / "real" / ".." / "real" / "./f.dat").string()), name);
  fs::path old = fs::current_path();
  fs::current_path(inst_->Base());
  EXPECT_EQ(TKorvMemIniFile::MutexName("real/f.dat"), name);
  fs::current_path(old);
  EXPECT_NE(TKorvMemIniFile::MutexName((inst_->Base() / "real" / "g.dat").string()), name);
}

TEST_F(MemIniTest, AnotherProcessWaitsWhileAnObjectLives) {
  fs::create_symlink(Install() / "lib", inst_->Base() / "liblink");
  const std::string marker = (inst_->Base() / "hold").string();
  auto holder = Probe({"memini-hold", (inst_->Base() / "liblink" / "sample.dat").string(), marker, "300"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return Exists(marker + ".locked"); }));
  {
    TKorvMemIniFile f(path_);  // another spelling of the same file
    EXPECT_TRUE(Exists(marker + ".released")) << "constructed while the other process held the file";
    EXPECT_EQ(f.ReadString("Holder", "Done", ""), "1");
  }
  EXPECT_EQ(WaitChild(holder), 0);
}

TEST_F(MemIniTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
  fs::create_symlink(Install() / "lib", inst_->Base() / "liblink");
  const std::string file = InstallPath("lib/shared.dat");
  const int kRounds = 15;
  std::vector<korv::test::Child> kids;
  kids.push_back(Probe({"memini-add", "/", file, "Absolute", std::to_string(kRounds)}));
  kids.push_back(Probe({"memini-add", inst_->Base().string(), "liblink/shared.dat", "ViaLink", std::to_string(kRounds)}));
  kids.push_back(Probe({"memini-add", InstallPath("lib"), "../lib/./shared.dat", "Relative", std::to_string(kRounds)}));
  for (int i = 0; i < 3; ++i) {
    TKorvMemIniFile f(file);
    int c = f.ReadInteger("Counter", "Value", 0);
    f.WriteInteger("Counter", "Value", c + 1);
  }
  for (auto& k : kids) EXPECT_EQ(WaitChild(k, std::chrono::seconds(60)), 0);

  TKorvMemIniFile f(file);
  EXPECT_EQ(f.ReadInteger("Counter", "Value", 0), 3 * kRounds + 3) << "a read-modify-write was lost";
  for (const char* section : {"Absolute", "ViaLink", "Relative"}) {
    std::vector<std::string> keys;
    f.ReadSection(section, keys);
    ASSERT_EQ(keys.size(), static_cast<size_t>(kRounds)) << section;
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(keys[static_cast<size_t>(i)], "Key" + std::to_string(i));
      EXPECT_EQ(f.ReadString(section, "Key" + std::to_string(i), ""), "値" + std::to_string(i));
    }
  }
  // Whole CR LF lines only: no line was torn by another writer.
  std::string bytes = Bytes(file);
  for (size_t p = bytes.find('\n'); p != std::string::npos; p = bytes.find('\n', p + 1))
    ASSERT_TRUE(p > 0 && bytes[p - 1] == '\r');
}

TEST_F(MemIniTest, NestedObjectsOnOnePathInOneThreadDoNotDeadlock) {
  TKorvMemIniFile outer(path_);
  TKorvMemIniFile inner(path_);
  inner.WriteString("Later", "x", "5");
  EXPECT_EQ(TKorvMemIniFile(path_).ReadString("Later", "x", ""), "5");
  EXPECT_EQ(outer.ReadString("Later", "x", ""), "5");  // loaded only now
}

// ---------------------------------------------------------------------------

class IniFileTest : public ClassLibTest {};

TEST_F(IniFileTest, ReadsThroughTheProfileRules) {
  std::string path = InstallPath("lib/p.ini");
  std::string text = "[Sec]\n  Key = \"quoted\" \nhex=0x1A\nbad=1x\n";
  std::string longValue(3000, 'a');
  text += "long=" + longValue + "\n";
  std::string wide;
  for (int i = 0; i < 1500; ++i) wide += "あ";
  text += "wide=" + wide + "\n";
  WriteText(path, text);

  TKorvIniFile ini(path);
  EXPECT_EQ(ini.ReadString("sec", "KEY", ""), "quoted");
  EXPECT_EQ(ini.ReadInteger("Sec", "hex", 0), 26);
  EXPECT_EQ(ini.ReadInteger("Sec", "bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("Sec", "absent", 7), 7);
  EXPECT_TRUE(ini.ReadBool("Sec", "hex", false));
  EXPECT_EQ(ini.ReadString("Sec", "long", "").size(), 2047u);
  std::string cut = ini.ReadString("Sec", "wide", "");
  EXPECT_EQ(korv::codec::Cp932Size(cut), 2046u) << "cut at a character boundary";
  EXPECT_TRUE(ini.ValueExists("SEC", "key"));
  EXPECT_FALSE(ini.ValueExists("Sec", "nokey"));
  EXPECT_TRUE(ini.SectionExists("Sec"));
}

TEST_F(IniFileTest, ListsSectionsOfAnySize) {
  std::string path = InstallPath("lib/big.ini");
  std::string text = "[Big]\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 1200; ++i) {
    expected.push_back("LongKeyName_" + std::to_string(10000 + i));
    text += expected.back() + "=v\n";
  }
  text += "[Second]\na=1\n";
  WriteText(path, text);
  TKorvIniFile ini(path);
  std::vector<std::string> keys{"stale"};
  ini.ReadSection("Big", keys);
  EXPECT_EQ(keys, expected);
  ini.ReadSections(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"Big", "Second"}));
}

TEST_F(IniFileTest, WritesAndTheirErrors) {
  std::string path = InstallPath("lib/w.ini");
  TKorvIniFile ini(path);
  ini.WriteString("A", "k", "値");
  ini.WriteInteger("A", "n", 5);
  ini.WriteBool("B", "f", true);
  ini.WriteString("A", "k", "new");
  ini.DeleteKey("A", "n");
  ini.DeleteKey("Nope", "n");
  EXPECT_EQ(Bytes(path), Disk("[A]\nk=new\n[B]\nf=1\n"));
  ini.EraseSection("A");
  ini.EraseSection("Nope");
  EXPECT_EQ(Bytes(path), Disk("[B]\nf=1\n"));
  EXPECT_THROW(ini.WriteString("A", "bad=key", "v"), EIniFileException);
  EXPECT_THROW(ini.WriteString("A", "k", "line\nbreak"), EIniFileException);
  TKorvIniFile missing(InstallPath("nowhere/x.ini"));
  EXPECT_NO_THROW(missing.EraseSection("A"));
  EXPECT_NO_THROW(missing.DeleteKey("A", "k"));
}
