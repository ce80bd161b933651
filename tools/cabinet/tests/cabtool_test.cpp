// cabtool as a process on a `korvinit create` installation; cabinets are
// checked by cabextract and gcab, and gcab's cabinets are unpacked by it.
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "cablib.h"
#include "cabtest.h"
#include "cablib/gcab.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/test/modes.h"
#include "korv/test/nondefault.h"
#include "korvhelpers/korvhelpers.h"

using namespace cabtest;

namespace {

class CabToolTest : public CabProgramTest {};

TEST_F(CabToolTest, ListGrammarStoresTheNamedFilesWithTheirAttributesAndTimes) {
  const fs::path inst = Install();
  Write(inst / "data/a.dat", "alpha");
  Write(inst / "data/b.DAT", "beta");
  Write(inst / "data/note.txt", "not listed");
  fs::create_directories(inst / "data/folder.dat");  // a folder matching the pattern
  Write(inst / "data/Template/WebMonFil.DAT", "excluded whatever its case");
  Write(inst / "data/Template/keep.dat", "kept");
  chmod((inst / "data/a.dat").c_str(), 0444);
  const fs::path logDir = Install().parent_path() / "logs";
  Write(logDir / "x.log", "log line");
  ASSERT_TRUE(korv::test::UseLogFolder(logDir));
  ASSERT_TRUE(korv::test::RecordFolderAs("Callin", "~KorvInstPath~\\Record\\Callin"));
  Write(inst / "Record/Callin/Callin_1.csv", "c1");
  const fs::path plain = Install().parent_path() / "plain";
  Write(plain / "p.ini", "plain path");
  Write(inst / "root.ini", "in the installation folder");

  struct Line {
    std::string text;
    std::vector<std::string> stored;  // what the line adds
  };
  auto full = [](const fs::path& p) {
    std::string s = p.string().substr(1);
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  };
  const std::vector<Line> table = {
      {"# \\data\\*.txt comment", {}},
      {"", {}},
      {"\\data\\*.dat", {"data\\a.dat", "data\\b.DAT"}},
      {"\\data\\Template\\*.dat", {"data\\Template\\keep.dat"}},
      {"\\data\\folder.dat", {}},
      {"%LogDir%\\x.*", {full(logDir / "x.log")}},
      {"%RecordCallin%\\*.csv", {full(inst / "Record/Callin/Callin_1.csv")}},
      {"%Recordnotify_Web%\\*.csv", {}},  // no folder set: skipped
      {"%MsgboxDir%", {}},                // a folder: nothing
      {"%BNMroot%\\*.*", {}},             // no desktop agent: skipped
      {plain.string() + "/p.ini", {full(plain / "p.ini")}},
      {"\\root.ini", {"root.ini"}},
  };
  std::string list;
  std::set<std::string> expected;
  for (const auto& l : table) {
    list += l.text + "\r\n";
    expected.insert(l.stored.begin(), l.stored.end());
  }
  Write(work_ / "list.txt", list);
  const fs::path cab = work_ / "out/set.exp";
  fs::create_directories(cab.parent_path());
  const RunResult r = RunProg({Prog("cabtool"), "-fci", "-c", cab.string(), "-l", (work_ / "list.txt").string()}, work_);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(RunProg({"cabextract", "-t", cab.string()}, work_).code, 0);
  EXPECT_EQ(RunProg({"gcab", "-t", cab.string()}, work_).code, 0);
  const auto listed = GcabList(cab, work_);
  EXPECT_EQ(Names(listed), expected);
  EXPECT_EQ(listed.at("data\\a.dat"), Expected(inst / "data/a.dat", 0x21));
  EXPECT_EQ(listed.at("data\\b.DAT"), Expected(inst / "data/b.DAT", 0x20));
  EXPECT_EQ(listed.at("root.ini"), Expected(inst / "root.ini", 0x20));
  korv::cab::Info info;
  ASSERT_TRUE(korv::cab::ReadInfo(cab.string(), &info));
  EXPECT_EQ(info.setId, 12345);
  EXPECT_EQ(fs::status(cab).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The log follows the saved log folder.
  const std::string log = korv::test::ReadFileBytes(logDir / "cabtool.log");
  EXPECT_NE(log.find("Not FCIAddFile(). [" + (inst / "data/Template/webmonfil.dat").string() + "]"), std::string::npos);
  EXPECT_NE(log.find("Korvane-Log Path :" + logDir.string() + " "), std::string::npos);
  EXPECT_NE(log.find("Korvane-RecordCallin Path :" + inst.string() + "\\Record\\Callin "), std::string::npos) << log;
}

// A stored name longer than the format's 255 bytes: the cabinet is whole
// for any reader, the name shortened by a rule cabtool reads back, so the
// file is unpacked under its own name.
TEST_F(CabToolTest, ANameTooLongForTheFormatIsShortenedAndUnpackedUnderItsWholeName) {
  const fs::path inst = Install();
  std::string leaf;
  for (int i = 0; i < 80; ++i) leaf += "長";
  leaf += ".txt";
  const fs::path folder = inst / "lib" / "MsgMon" / "longdir";
  Write(folder / leaf, "whole name\n");
  Write(folder / "b.txt", "short name\n");
  const std::string whole = "lib\\MsgMon\\longdir\\" + leaf;
  ASSERT_EQ(whole.size(), 263u);
  Write(work_ / "list.txt", "\\lib\\MsgMon\\longdir\\*.txt\r\n");
  const fs::path cab = work_ / "set.exp";
  RunResult r = RunProg({Prog("cabtool"), "-fci", "-c", cab.string(), "-l", (work_ / "list.txt").string()}, work_);
  ASSERT_EQ(r.code, 0) << r.out;
  const RunResult t = RunProg({"cabextract", "-t", cab.string()}, work_);
  EXPECT_EQ(t.code, 0) << t.out;
  EXPECT_EQ(t.out.find("no valid cabinets"), std::string::npos) << t.out;
  const auto listed = GcabList(cab, work_);
  EXPECT_TRUE(listed.count("KorvaneLongNames.txt"));
  EXPECT_TRUE(listed.count("lib\\MsgMon\\longdir\\b.txt"));
  for (const auto& [name, facts] : listed) EXPECT_LE(name.size(), 255u) << name;
  EXPECT_NE(korv::codec::TextFromCp932(LogText("cabtool.log")).find("Stored Name Shortened. [" + whole + "]"), std::string::npos)
      << LogText("cabtool.log");
  // Unpacked by cabtool: the whole name again, and no list among the files.
  const fs::path out = work_ / "out";
  r = RunProg({Prog("cabtool"), "-fdi", "-c", cab.string(), "-f", out.string(), "-l", (work_ / "x.lst").string()}, work_);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(korv::test::ReadFileBytes(out / "lib/MsgMon/longdir" / leaf), "whole name\n");
  EXPECT_EQ(korv::test::ReadFileBytes(out / "lib/MsgMon/longdir/b.txt"), "short name\n");
  EXPECT_FALSE(fs::exists(out / "KorvaneLongNames.txt"));
  EXPECT_NE(korv::test::ReadFileBytes(work_ / "x.lst").find((out / "lib/MsgMon/longdir" / leaf).string()), std::string::npos);
}

TEST_F(CabToolTest, RunsThatCannotBuildTheCabinetEndWithMinusOneAndLeaveNone) {
  Write(Install() / "data/a.dat", "alpha");
  // A file past the format's 32-bit sizes cannot be added.
  {
    const fs::path big = Install() / "data/huge.dat";
    FILE* f = fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 4400000000LL), 0);
    fclose(f);
  }
  Write(work_ / "ok.txt", "\\data\\a.dat\n");
  Write(work_ / "bad.txt", "\\data\\*.dat\n");
  struct Case {
    std::vector<std::string> args;
    std::string logLine;
    fs::path cabinet;
  };
  const fs::path out = work_ / "o";
  fs::create_directories(out);
  const std::string ok = (work_ / "ok.txt").string();
  const std::vector<Case> cases = {
      {{"-c", (out / "a.exp").string(), "-l", ok}, "Param Error. ( !-fci && !-fdi )", out / "a.exp"},
      {{"-FCI", "-c", (out / "b.exp").string(), "-l", ok}, "Param Error. ( !-fci && !-fdi )", out / "b.exp"},
      {{"-fci", "-fdi", "-c", (out / "c.exp").string(), "-l", ok}, "Param Error. ( -fci && -fdi )", out / "c.exp"},
      {{"-fci", "-c", "backup.exp", "-l", ok}, "", work_ / "backup.exp"},
      {{"-fci", "-c", (out / "noext").string(), "-l", ok}, "", out / "noext"},
      {{"-fci", "-c", (out / "d.exp").string(), "-l", (work_ / "none.txt").string()}, "FileList Open Error.", out / "d.exp"},
      {{"-fci", "-c", (out / "e.exp").string(), "-l", (work_ / "bad.txt").string()}, "FCIAddFile() failed: code 2", out / "e.exp"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {Prog("cabtool")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = RunProg(argv, work_);
    EXPECT_EQ(r.code, 255) << c.args[0] << " " << r.out;
    EXPECT_FALSE(fs::exists(c.cabinet)) << c.cabinet;
    if (!c.logLine.empty()) {
      EXPECT_NE(LogText("cabtool.log").find(c.logLine), std::string::npos) << c.logLine;
    }
  }
  // The good list still makes exactly the cabinet named.
  ASSERT_EQ(RunProg({Prog("cabtool"), "-l", ok, "-c", (out / "f.exp").string(), "-fci"}, work_).code, 0);
  EXPECT_EQ(Names(GcabList(out / "f.exp", work_)), std::set<std::string>{"data\\a.dat"});
}

TEST_F(CabToolTest, StagedCopiesAreStoredUnderTheListedFilesNames) {
  const fs::path inst = Install();
  ASSERT_TRUE(korv::test::OwnNetworkSettings(inst, "Password=installation-key\r\n"));
  Write(inst / "lib/Network/other.dat", "untouched");
  Write(work_ / "staged/1", "Password=transfer-key\r\n");
  Write(work_ / "list.txt", "\\lib\\Network\\*.dat\r\n");
  const std::string list = (work_ / "list.txt").string();
  const std::string pairs = (inst / "lib/Network/network.dat").string() + "\n" + (work_ / "staged/1").string() + "\n";
  Write(work_ / "staged.lst", pairs);
  const fs::path cab = work_ / "set.exp";
  RunResult r = RunProg({Prog("cabtool"), "-fci", "-c", cab.string(), "-l", list, "-s", (work_ / "staged.lst").string()},
                        work_);
  ASSERT_EQ(r.code, 0) << r.out << LogText("cabtool.log");
  const fs::path out = work_ / "x";
  fs::create_directories(out);
  ASSERT_EQ(RunProg({"cabextract", "-q", "-d", out.string(), cab.string()}, work_).code, 0);
  EXPECT_EQ(korv::test::ReadFileBytes(out / "lib/Network/network.dat"), "Password=transfer-key\r\n");
  EXPECT_EQ(korv::test::ReadFileBytes(out / "lib/Network/other.dat"), "untouched");
  EXPECT_EQ(korv::test::ReadFileBytes(inst / "lib/Network/network.dat"), "Password=installation-key\r\n");
  EXPECT_EQ(Names(GcabList(cab, work_)), (std::set<std::string>{"lib\\Network\\network.dat", "lib\\Network\\other.dat"}));

  // A staged list that cannot be followed makes no cabinet.
  Write(work_ / "odd.lst", (inst / "lib/Network/network.dat").string() + "\n");
  Write(work_ / "gone.lst", (inst / "lib/Network/none.dat").string() + "\n" + (work_ / "staged/1").string() + "\n");
  Write(inst / "lib/unlisted.dat", "x");
  Write(work_ / "unlisted.lst", (inst / "lib/unlisted.dat").string() + "\n" + (work_ / "staged/1").string() + "\n");
  for (const char* bad : {"odd.lst", "gone.lst", "unlisted.lst", "missing.lst"}) {
    const fs::path none = work_ / (std::string(bad) + ".exp");
    r = RunProg({Prog("cabtool"), "-fci", "-c", none.string(), "-l", list, "-s", (work_ / bad).string()}, work_);
    EXPECT_EQ(r.code, 255) << bad;
    EXPECT_FALSE(fs::exists(none)) << bad;
  }
}

TEST_F(CabToolTest, UnpacksACabinetMadeByGcabWithItsFoldersTimesAndList) {
  const fs::path src = work_ / "src";
  Write(src / "a/b/c.txt", "deep file");
  Write(src / "top.ini", std::string(300000, 'x') + "end");
  Write(src / "a/ro.dat", "read only");
  chmod((src / "a/ro.dat").c_str(), 0444);
  const fs::path cab = work_ / "made.cab";
  RunResult made = RunProg({"sh", "-c", "cd '" + src.string() + "' && gcab -c -z '" + cab.string() +
                                        "' a/b/c.txt top.ini a/ro.dat"}, work_);
  ASSERT_EQ(made.code, 0) << made.out;
  const fs::path dest = work_ / "dest";  // given without a trailing separator
  const fs::path list = work_ / "extract.lst";
  const RunResult r =
      RunProg({Prog("cabtool"), "-fdi", "-c", cab.string(), "-f", dest.string(), "-l", list.string()}, work_);
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* f : {"a/b/c.txt", "top.ini", "a/ro.dat"})
    EXPECT_EQ(korv::test::ReadFileBytes(dest / f), korv::test::ReadFileBytes(src / f)) << f;
  std::set<std::string> lines;
  for (const auto& l : Lines(korv::test::ReadFileBytes(list))) lines.insert(l);
  const std::string d = dest.string() + "/";
  EXPECT_EQ(lines, (std::set<std::string>{"attachment; filename=\"" + d + "a/b/c.txt\"",
                                          "attachment; filename=\"" + d + "top.ini\"",
                                          "attachment; filename=\"" + d + "a/ro.dat\""}));
  struct stat a{}, b{};
  stat((src / "top.ini").c_str(), &a);
  stat((dest / "top.ini").c_str(), &b);
  EXPECT_EQ(b.st_mtime, a.st_mtime - a.st_mtime % 2);
  EXPECT_NE(r.out.find("Information on cabinet file '" + cab.string() + "'"), std::string::npos);
  EXPECT_NE(r.out.find("fdintCOPY_FILE\n  file name in cabinet = top.ini"), std::string::npos) << r.out;
  EXPECT_NE(LogText("cabtool.log").find("Decompress_CabFile()=SUCCESS"), std::string::npos);
  // Round trip of our own cabinet: extraction gives the same bytes.
  Write(Install() / "data/r.dat", "round trip");
  chmod((Install() / "data/r.dat").c_str(), 0444);
  Write(work_ / "l.txt", "\\data\\r.dat\n");
  ASSERT_EQ(RunProg({Prog("cabtool"), "-fci", "-c", (work_ / "own.exp").string(), "-l", (work_ / "l.txt").string()}, work_).code, 0);
  ASSERT_EQ(RunProg({Prog("cabtool"), "-fdi", "-c", (work_ / "own.exp").string(), "-f", (work_ / "own").string(), "-l",
                 (work_ / "own.lst").string()}, work_).code, 0);
  EXPECT_EQ(korv::test::ReadFileBytes(work_ / "own/data/r.dat"), "round trip");
  stat((work_ / "own/data/r.dat").c_str(), &b);
  EXPECT_EQ(b.st_mode & 0222, 0u);
  // Not a cabinet.
  Write(work_ / "not.cab", "plain text, not a cabinet at all.............");
  const RunResult bad = RunProg({Prog("cabtool"), "-fdi", "-c", (work_ / "not.cab").string(), "-f",
                             (work_ / "n").string(), "-l", (work_ / "n.lst").string()}, work_);
  EXPECT_EQ(bad.code, 255);
  EXPECT_NE(bad.out.find("is not a cabinet"), std::string::npos);
}

TEST_F(CabToolTest, WhatIsUnpackedIntoTheInstallationTakesItsRuleOfModes) {
  // cabtool (a process) and CAB_Expand (the library the agent and the
  // attachment saver use, whose callers give each file its kind) unpack
  // into the installation's temp folder: folders, files and lists by the
  // rule, whatever the umask.
  const fs::path src = work_ / "src";
  Write(src / "a/b/c.txt", "deep file");
  Write(src / "top.ini", "top");
  const fs::path cab = work_ / "made.cab";
  ASSERT_EQ(RunProg({"sh", "-c", "cd '" + src.string() + "' && gcab -c -z '" + cab.string() + "' a/b/c.txt top.ini"},
                    work_).code, 0);
  for (const mode_t mask : {022, 077}) {
    const fs::path temp = Install() / "temp" / ("unpack" + std::to_string(mask));
    const fs::path dest = temp / "dest", list = temp / "extract.lst";
    fs::path expanded;
    {
      korv::test::ScopedUmask umask(mask);
      ASSERT_TRUE(korv::files::MakeFolder(temp));
      const RunResult r =
          RunProg({Prog("cabtool"), "-fdi", "-c", cab.string(), "-f", dest.string(), "-l", list.string()}, work_);
      ASSERT_EQ(r.code, 0) << r.out;
      ASSERT_EQ(CAB_Expand(cab.c_str(), temp.c_str()), 1);
    }
    for (const auto& e : fs::directory_iterator(temp))
      if (e.path().filename().string().rfind("made_CAB", 0) == 0) expanded = e.path();
    ASSERT_FALSE(expanded.empty());
    const std::pair<fs::path, mode_t> rows[] = {
        {dest, 02770},          {dest / "a", 02770},           {dest / "a/b", 02770},
        {dest / "top.ini", 0660}, {dest / "a/b/c.txt", 0660}, {list, 0660},
        {expanded, 02770},      {temp / "made_LIST.lst", 0660},
    };
    for (const auto& [path, mode] : rows) EXPECT_EQ(korv::test::RuleModeMismatch(path, mode), "") << std::oct << mask;
  }
}

TEST_F(CabToolTest, NamesThatLeaveTheDestinationAndPlantedLinksRefuseTheRun) {
  Write(work_ / "payload", "payload");
  const fs::path outside = work_ / "outside";
  fs::create_directories(outside);
  struct Case {
    std::string stored;
    bool plantLink;
  };
  const std::vector<Case> cases = {
      {"..\\x", false}, {"/x", false}, {"\\x", false}, {"a\\..\\..\\x", false},
      {"C:\\x", false}, {"./x", false}, {"a\\x", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path cab = work_ / ("evil" + std::to_string(++n) + ".cab");
    {
      korv::cab::Writer w;
      ASSERT_TRUE(w.Add((work_ / "payload").string(), "ok.txt", nullptr, 0x20, nullptr));
      ASSERT_TRUE(w.Add((work_ / "payload").string(), c.stored, nullptr, 0x20, nullptr));
      ASSERT_TRUE(w.Write(cab.string(), {}, nullptr));
    }
    const fs::path dest = work_ / ("d" + std::to_string(n)) / "dest";
    fs::create_directories(dest);
    if (c.plantLink) fs::create_directory_symlink(outside, dest / "a");
    const RunResult r = RunProg({Prog("cabtool"), "-fdi", "-c", cab.string(), "-f", dest.string(), "-l",
                             (work_ / ("l" + std::to_string(n))).string()}, work_);
    EXPECT_EQ(r.code, 255) << c.stored << r.out;
    EXPECT_FALSE(fs::exists(outside / "x")) << c.stored;
    EXPECT_FALSE(fs::exists(dest.parent_path() / "x")) << c.stored;
    EXPECT_FALSE(fs::exists(work_ / "x")) << c.stored;
    EXPECT_FALSE(fs::exists("/x")) << c.stored;
  }
  // An existing file is never replaced either.
  const fs::path cab = work_ / "plain.cab";
  {
    korv::cab::Writer w;
    ASSERT_TRUE(w.Add((work_ / "payload").string(), "f.txt", nullptr, 0x20, nullptr));
    ASSERT_TRUE(w.Write(cab.string(), {}, nullptr));
  }
  const fs::path dest = work_ / "dx";
  fs::create_directories(dest);
  fs::create_symlink(outside / "target", dest / "f.txt");
  EXPECT_EQ(RunProg({Prog("cabtool"), "-fdi", "-c", cab.string(), "-f", dest.string(), "-l", (work_ / "lx").string()}, work_).code, 255);
  EXPECT_FALSE(fs::exists(outside / "target"));
}

TEST_F(CabToolTest, TemporaryNamesAreDistinctAcrossRunsAndTheCounterWraps) {
  Write(Install() / "data/a.dat", "alpha");
  Write(work_ / "l.txt", "\\data\\a.dat\n");
  Write(work_ / "lc.txt", "\\data\\a.dat\n");
  std::vector<std::unique_ptr<korv::Process>> ps;
  for (int i = 0; i < 4; ++i) {
    const bool tool = i % 2 == 0;
    const std::string cab = (work_ / ("c" + std::to_string(i) + ".exp")).string();
    std::vector<std::string> argv = tool ? std::vector<std::string>{Prog("cabtool"), "-fci", "-c", cab, "-l", (work_ / "l.txt").string()}
                                         : std::vector<std::string>{Prog("logcollect"), "-c", cab, "-l", (work_ / "lc.txt").string()};
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    ps.push_back(korv::Process::Spawn(argv, o));
    ASSERT_TRUE(ps.back());
  }
  for (auto& p : ps) {
    auto st = p->Wait(60000);
    ASSERT_TRUE(st && st->Exited());
    EXPECT_EQ(st->code, 0);
  }
  std::set<std::string> names;
  for (const char* logName : {"cabtool.log", "logcollect.log"}) {
    for (const auto& l : Lines(LogText(logName))) {
      const size_t at = l.find("Create Temp File. [");
      if (at != std::string::npos) names.insert(l.substr(at));
    }
  }
  EXPECT_EQ(names.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists(work_ / ("c" + std::to_string(i) + ".exp")));
  // No temporary cabinet stays behind.
  EXPECT_TRUE(fs::is_empty(Install() / "temp/CABTEMP"));

  const std::string ini = (Install() / "program/korvane.ini").string();
  korv::helpers::CKorvProfile counter(ini);
  ASSERT_TRUE(counter.WriteString("FCI_TempFile_Counter", "FileSequenceNo", "99999"));
  ASSERT_EQ(RunProg({Prog("cabtool"), "-fci", "-c", (work_ / "w.exp").string(), "-l", (work_ / "l.txt").string()}, work_).code, 0);
  EXPECT_NE(LogText("cabtool.log").find("_99999.tmp]"), std::string::npos);
  EXPECT_EQ(counter.GetString("FCI_TempFile_Counter", "FileSequenceNo", "x"), "0");
}

TEST_F(CabToolTest, AKilledBuildLeavesNoCabinetAndKeepsTheEarlierOne) {
  // Enough data that the build is still running when it is killed.
  std::string block(1 << 20, '\0');
  uint32_t x = 12345;
  for (auto& c : block) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  for (int i = 0; i < 60; ++i) Write(Install() / "data/big" / ("f" + std::to_string(i) + ".bin"), block);
  Write(work_ / "l.txt", "\\data\\big\\*.bin\n");
  const fs::path cab = work_ / "set.exp";
  Write(cab, "the earlier set");
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({Prog("cabtool"), "-fci", "-c", cab.string(), "-l", (work_ / "l.txt").string()}, o);
  ASSERT_TRUE(p);
  const fs::path temp = Install() / "temp/CABTEMP";
  ASSERT_TRUE(korv::test::WaitFor([&] {
    std::error_code ec;
    return fs::exists(temp, ec) && !fs::is_empty(temp, ec);
  }, std::chrono::seconds(30)));
  p->Kill(SIGKILL);
  p->Wait(10000);
  EXPECT_EQ(korv::test::ReadFileBytes(cab), "the earlier set");
}

}  // namespace

namespace {

TEST_F(CabToolTest, AFileThatChangesAfterItWasAddedIsNeverStoredHalfWay) {
  const fs::path f = work_ / "growing.log";
  Write(f, "first line\n");
  korv::cab::Writer w;
  ASSERT_TRUE(w.Add(f.string(), "growing.log", nullptr, 0x20, nullptr));
  Write(f, "first line\nand a second line written meanwhile\n");
  // Sizes are taken when the cabinet is written: the grown file is stored whole.
  ASSERT_TRUE(w.Write((work_ / "a.cab").string(), {}, nullptr));
  const fs::path out = work_ / "x";
  ASSERT_EQ(RunProg({Prog("cabtool"), "-fdi", "-c", (work_ / "a.cab").string(), "-f", out.string(), "-l",
                     (work_ / "x.lst").string()}, work_).code, 0);
  EXPECT_EQ(korv::test::ReadFileBytes(out / "growing.log"), korv::test::ReadFileBytes(f));
}

}  // namespace
