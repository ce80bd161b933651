// logcollect as a process on a `korvinit create` installation; what it
// chose is read back with gcab.
#include <thread>

#include "cabtest.h"
#include "korv/test/nondefault.h"

using namespace cabtest;

namespace {

class LogCollectTest : public CabProgramTest {
 protected:
  std::set<std::string> Collect(const std::string& list, int want = 0) {
    Write(work_ / "list.txt", list);
    const fs::path cab = work_ / ("c" + std::to_string(++n_) + ".cab");
    const RunResult r = RunProg({Prog("logcollect"), "-l", (work_ / "list.txt").string(), "-c", cab.string()}, work_);
    EXPECT_EQ(r.code, want) << r.out;
    if (want != 0) {
      EXPECT_FALSE(fs::exists(cab));
      return {};
    }
    EXPECT_EQ(RunProg({"cabextract", "-t", cab.string()}, work_).code, 0);
    return Names(GcabList(cab, work_));
  }
  static std::string Stored(const fs::path& p) {
    std::string s = p.string().substr(1);
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  }
  int n_ = 0;
};

TEST_F(LogCollectTest, TakesTheNewestRecordFilePerPrefixUnlessAllAreAsked) {
  const fs::path rec = Install() / "Record/Callin";
  ASSERT_TRUE(korv::test::RecordFolderAs("Callin", "~KorvInstPath~\\Record\\Callin"));
  ASSERT_TRUE(korv::test::RecordPrefix("Callin", "Callin"));
  ASSERT_TRUE(korv::test::RecordFolderAs("FileMon", "~KorvInstPath~\\Record\\File"));
  ASSERT_TRUE(korv::test::RecordPrefix("FileMon", "File"));
  // A kind with a folder but no prefix has neither (the installation gives
  // every kind a prefix: the Input kind's is taken away).
  ASSERT_TRUE(korv::test::RecordFolderAs("Input", "~KorvInstPath~\\Record\\Callin"));
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\Record\\Input", "PrefixName"));
  // Created one after the other: creation times a second apart.
  Write(rec / "Callin_20240102.csv", "newer name, older file");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Write(rec / "Callin_20240101.csv", "newest file");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Write(rec / "CallinMon_20240102.csv", "another kind");
  Write(Install() / "Record/File/File_1.csv", "file record");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Write(Install() / "Record/File/DelFile_1.csv", "delete record");
  const std::string all = Stored(rec / "Callin_20240102.csv");
  struct Case {
    std::string list;
    std::set<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"%RecordCallin%\\*.csv\n", {Stored(rec / "Callin_20240101.csv")}},
      {"%RecordFile%\\*.csv\n", {Stored(Install() / "Record/File/File_1.csv")}},
      {"%RecordInput%\\*.csv\n", {}},
      {"?Record=All\n%RecordCallin%\\*.csv\n",
       {Stored(rec / "Callin_20240101.csv"), Stored(rec / "Callin_20240102.csv"), Stored(rec / "CallinMon_20240102.csv")}},
      {"?Record=all\n?Record=none\n%RecordCallin%\\Callin_*.csv\n",
       {Stored(rec / "Callin_20240101.csv"), Stored(rec / "Callin_20240102.csv")}},
      {"?Record=none\n%RecordCallin%\\*.csv\n", {Stored(rec / "Callin_20240101.csv")}},
  };
  for (const auto& c : cases) EXPECT_EQ(Collect(c.list, c.stored.empty() ? 255 : 0), c.stored) << c.list;
  EXPECT_NE(LogText("logcollect.log").find("Get Record-Input Path Error.(2)"), std::string::npos);
}

TEST_F(LogCollectTest, LogFolderProgramFilesAndKeyFiles) {
  ASSERT_TRUE(korv::test::OwnCipherKey(SysRoot(), "installation key"));
  ASSERT_TRUE(korv::test::OwnTransferKey(SysRoot(), "transfer key"));
  Write(SysRoot() / "other.txt", "not a key");
  const fs::path log = Install() / "log";
  for (const char* f : {"syslog.1", "syslog.log", "syslog", "bnmsyslog0", "SysLog.", "app.log"}) Write(log / f, f);
  const fs::path prog = Install() / "program";
  for (const char* f : {"run.bat", "lib.DLL", "run.bat.txt"}) Write(prog / f, f);
  std::set<std::string> got = Collect("%LogDir%\\*.*\n\\program\\*.*\n" + SysRoot().string() + "/*.*\n");
  std::set<std::string> want = {Stored(log / "syslog.1"), Stored(log / "syslog.log"), Stored(log / "app.log"),
                                "program\\run.bat.dat", "program\\lib.DLL.dat", "program\\run.bat.txt",
                                Stored(SysRoot() / "other.txt")};
  // The log's own file is collected too.
  got.erase(Stored(log / "logcollect.log"));
  for (const auto& w : want) EXPECT_TRUE(got.count(w)) << w;
  for (const auto& g : got) {
    EXPECT_EQ(g.find(".key"), std::string::npos) << g;
    EXPECT_EQ(g.find("syslog\n"), std::string::npos);
  }
  EXPECT_FALSE(got.count(Stored(log / "syslog")));
  EXPECT_FALSE(got.count(Stored(log / "bnmsyslog0")));
  EXPECT_FALSE(got.count(Stored(log / "SysLog.")));
}

// The installation's own list: the service's and the desktop agent's log
// folders, which a new installation shares: each file packed once, and
// the archive made.
TEST_F(LogCollectTest, TheInstalledListPacksEachLogOnce) {
  const fs::path log = Install() / "log";
  Write(log / "smain.log", "service");
  Write(log / "smain.old", "older");
  const fs::path cab = work_ / "installed.cab";
  const RunResult r =
      RunProg({Prog("logcollect"), "-l", (Install() / "data" / "logflist.txt").string(), "-c", cab.string()}, work_);
  ASSERT_EQ(r.code, 0) << r.out << LogText("logcollect.log");
  const std::set<std::string> names = Names(GcabList(cab, work_));
  for (const fs::path& f : {log / "smain.log", log / "smain.old", log / "logcollect.log"})
    EXPECT_TRUE(names.count(Stored(f))) << f << "\n" << ::testing::PrintToString(names);
}

TEST_F(LogCollectTest, BadCabinetPathsAndListsEndWithMinusOne) {
  Write(work_ / "l.txt", "\\lib\\*.*\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-l", (work_ / "l.txt").string()},
           {"-l", (work_ / "l.txt").string(), "-c", "relative.cab"},
           {"-l", (work_ / "missing.txt").string(), "-c", (work_ / "m.cab").string()},
       }) {
    std::vector<std::string> argv = {Prog("logcollect")};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(RunProg(argv, work_).code, 255);
  }
  EXPECT_FALSE(fs::exists(work_ / "m.cab"));
  EXPECT_NE(LogText("logcollect.log").find("FileList Open Error."), std::string::npos);
}

}  // namespace

// A log whose name in the archive is longer than the format holds (a
// Japanese file name of 244 bytes in the installation's log folder): the
// archive is made whole, readable by another cabinet reader, the long name
// stored shortened with the list of whole names beside it.
TEST_F(LogCollectTest, AMemberNameTooLongForTheFormatIsStoredShortenedAndTheArchiveStaysReadable) {
  std::string leaf;
  for (int i = 0; i < 80; ++i) leaf += "長";
  leaf += ".txt";
  const fs::path log = Install() / "log";
  Write(log / leaf, "a long-named log\n");
  Write(log / "short.log", "short\n");
  ASSERT_GT(Stored(log / leaf).size(), 255u);
  Write(work_ / "list.txt", "%LogDir%\\*.*\n");
  const fs::path cab = work_ / "long.cab";
  const RunResult r = RunProg({Prog("logcollect"), "-l", (work_ / "list.txt").string(), "-c", cab.string()}, work_);
  ASSERT_EQ(r.code, 0) << r.out;
  const RunResult t = RunProg({"cabextract", "-t", cab.string()}, work_);
  ASSERT_EQ(t.code, 0) << t.out;
  EXPECT_NE(t.out.find("KorvaneLongNames.txt"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("short.log"), std::string::npos) << t.out;
  // Unpacked by cabextract: the shortened file holds the log, and the list
  // gives its whole name.
  const fs::path out = work_ / "x";
  fs::create_directories(out);
  ASSERT_EQ(RunProg({"cabextract", "-q", "-d", out.string(), cab.string()}, work_).code, 0);
  const std::string names = korv::test::ReadFileBytes(out / "KorvaneLongNames.txt");
  const size_t tab = names.find('\t');
  ASSERT_NE(tab, std::string::npos) << names;
  const std::string shortName = names.substr(0, tab);
  EXPECT_LE(shortName.size(), 255u);
  EXPECT_EQ(names.substr(tab + 1), Stored(log / leaf) + "\n");
  std::string asPath = shortName;
  for (char& c : asPath)
    if (c == '\\') c = '/';
  EXPECT_EQ(korv::test::ReadFileBytes(out / asPath), "a long-named log\n") << asPath;
}
