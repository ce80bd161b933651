// The restore's first steps run by the real backupkit on sets written by the
// real backup of a `korvinit create` installation: unpacked by cabtool and
// checked before anything changes; altered sets are repacked with gcab.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <ctime>
#include <sys/stat.h>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "restore_test_support.h"
#include "korvbackup/exclusive.h"
#include "korvbackup/productinfo.h"
#include "korvbackup/fileplan.h"
#include "korvbackup/regrestore.h"
#include "korvbackup/restore.h"
#include "korv/path.h"
#include "korv/sysroot.h"
#include <strings.h>
#include "korvbackup/setformat.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;
using backuptest::RunProg;
using backuptest::Tree;

// Every file below folder with its bytes, by relative path.
class RestoreSetTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    home_ = Install().parent_path() / "home";
    sets_ = Install().parent_path() / "sets";
    fs::create_directories(home_);
    fs::create_directories(sets_);
    CProductInfo info;
    LoadProductInfo(&info, "20260101000000");
    logFolder_ = info.records[0].logFolder;
    fs::create_directories(logFolder_);
    kit_ = Install() / "program" / "backupkit";
    if (!fs::exists(kit_)) kit_ = korv::test::BuiltProgram("backupkit");
    set_ = sets_ / "full.exp";
    ASSERT_EQ(RunProg({kit_.string(), "-m", "backup", "-ef", set_.string(), "-nd", "-ns"}, home_), 0);
  }
  std::string DebugLog() { return korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / "DbgRestore.log")); }
  int Restore(const fs::path& set) { return RunProg({kit_.string(), "-m", "restore", "-if", set.string(), "-nd", "-ns"}, home_); }
  // The set unpacked by cabextract, changed by edit, packed again by gcab.
  fs::path Altered(const std::string& name, const std::function<void(const fs::path&)>& edit) {
    const fs::path dir = sets_ / (name + ".d");
    fs::create_directories(dir);
    EXPECT_EQ(RunProg({"cabextract", "-q", "-d", dir.string(), set_.string()}, home_), 0);
    edit(dir);
    std::vector<std::string> argv = {"gcab", "-c", "-z", (sets_ / name).string()};
    for (const auto& [rel, bytes] : Tree(dir)) argv.push_back(rel);
    EXPECT_EQ(RunProg(argv, home_, dir), 0) << ReadFileBytes(home_ / "err.txt");
    fs::remove_all(dir);
    return sets_ / name;
  }
  fs::path First(const fs::path& dir, const std::string& part) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().filename().string().find(part) != std::string::npos) return e.path();
    return {};
  }
  fs::path home_, sets_, kit_, set_;
  std::string logFolder_;
};

TEST_F(RestoreSetTest, TheRealSetIsUnpackedAndPassesEveryCheck) {
  Restore(set_);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Extract()=SUCCESS"), std::string::npos) << log;
  EXPECT_NE(log.find("strIniFile=/"), std::string::npos);
  EXPECT_NE(log.find("CheckRestoreProduct()=SUCCESS"), std::string::npos);
  EXPECT_NE(log.find("CheckRestoreBNM()=SUCCESS"), std::string::npos);
  EXPECT_NE(log.find("CheckRestoreFile()=SUCCESS"), std::string::npos);
  EXPECT_NE(log.find("Restore: "), std::string::npos);
  // The marker itself is never logged.
  EXPECT_EQ(log.find(kSetMarker), std::string::npos);
  // No extraction folder is left in the installation's temp folder.
  for (const auto& e : fs::recursive_directory_iterator(Install() / "temp"))
    EXPECT_EQ(e.path().string().find("KorImport"), std::string::npos) << e.path();
}

TEST_F(RestoreSetTest, ACommandLineRestoreLogsItsConfirmationAndNamesTheSetAndItsDate) {
  struct stat st{};
  ASSERT_EQ(::stat(set_.c_str(), &st), 0);
  std::tm lt{};
  localtime_r(&st.st_mtime, &lt);
  char date[32];
  std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &lt);
  ASSERT_EQ(Restore(set_), 0) << DebugLog();
  std::string result = korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / "restore.log"));
  std::erase(result, '\r');
  // The confirmation, logged only: no box without a display, and no cancel.
  EXPECT_NE(result.find("バックアップファイル作成日時：　" + std::string(date) + "\n"), std::string::npos) << result;
  EXPECT_NE(result.find("\nリストアする製品：\n"), std::string::npos);
  EXPECT_EQ(result.find("リストアを開始しますか？"), std::string::npos);
  EXPECT_EQ(DebugLog().find("RestoreConfirm : FAILED"), std::string::npos);
  EXPECT_NE(result.find(set_.string() + "(" + date + ")  を使用してリストアしました\n"), std::string::npos) << result;
  EXPECT_EQ(result.find("を作成しました"), std::string::npos);
}

TEST_F(RestoreSetTest, AlteredSetsAreRefusedBeforeAnythingChanges) {
  auto replaceMarker = [](const fs::path& f) {
    std::string t = ReadFileBytes(f);
    const size_t at = t.find(kSetMarker);
    ASSERT_NE(at, std::string::npos) << f;
    t.replace(at, std::string(kSetMarker).size(), ";NotTheMarker99");
    WriteFileBytes(f, t);
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> edit;
    int code;
  };
  const std::vector<Case> cases = {
      {"ini.exp", [&](const fs::path& d) { replaceMarker(First(d, "KorExportIni_")); }, 421},
      {"imf.exp", [&](const fs::path& d) { replaceMarker(First(d, "KorExportIMF_")); }, 422},
      {"both.exp", [&](const fs::path& d) { replaceMarker(First(d, "KorExportIMF_")); replaceMarker(First(d, "KorExportIni_")); }, 422},
      {"noini.exp", [&](const fs::path& d) { fs::remove(First(d, "KorExportIni_")); }, 432},
      {"regnl.exp", [&](const fs::path& d) {
         const fs::path f = First(d, ".reg");
         ASSERT_FALSE(f.empty());
         WriteFileBytes(f, ReadFileBytes(f) + "\r\n");
       }, 423},
  };
  const auto before = Tree(Install() / "lib");
  for (const auto& c : cases) {
    const fs::path set = Altered(c.name, c.edit);
    EXPECT_EQ(Restore(set), c.code & 0xff) << c.name << "\n" << DebugLog();
    EXPECT_NE(DebugLog().find("iResult=" + std::to_string(c.code) + "\r\n"), std::string::npos) << c.name;
  }
  // Not a cabinet at all: the cabinet tool fails.
  WriteFileBytes(sets_ / "junk.exp", "not a cabinet");
  EXPECT_EQ(Restore(sets_ / "junk.exp"), 412 & 0xff);
  EXPECT_EQ(Tree(Install() / "lib"), before);
}

}  // namespace

namespace {

using Flat = std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>>;
void Walk(const std::string& path, Flat* out) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(path, k) != korv::reg::Status::Ok) return;
  (*out)[path + "\\"] = {99, {}};
  for (const auto& n : k->ValueNames()) {
    korv::reg::Value v;
    k->Query(n, v);
    (*out)[path + "\\" + n] = {static_cast<uint32_t>(v.type), v.data};
  }
  for (const auto& s : k->SubKeys()) Walk(path + "\\" + s, out);
}

TEST_F(RestoreSetTest, TheNextRunRollsBackARestoreThatWasKilled) {
  const std::string top = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
  Flat before, after;
  Walk(top, &before);
  CProductInfo info;
  LoadProductInfo(&info, "20260101000000");
  const std::string pending = PendingFolder(info);
  fs::create_directories(fs::path(pending).parent_path());
  ASSERT_TRUE(KorBeginRegistryPhase(pending, nullptr));
  // As the restore runs: its plan (the pending state), saved, before the registry changes.
  CFilePlan plan(pending);
  ASSERT_TRUE(plan.Write(nullptr) && plan.MarkSaved(nullptr));
  std::unique_ptr<korv::reg::Key> k;
  {
    const korv::pending::RestoreTurn turn;  // the killed run's own change
    ASSERT_EQ(korv::reg::Key::Create(top + "\\Korvane\\Setting\\HalfRestored", k), korv::reg::Status::Ok);
    k->SetString("v", "from the killed run");
  }
  // Any restore run, even of a set it then refuses, first undoes it.
  WriteFileBytes(sets_ / "junk.exp", "not a cabinet");
  EXPECT_EQ(Restore(sets_ / "junk.exp"), 412 & 0xff);
  Walk(top, &after);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(pending));
  const std::string result = korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / "restore.log"));
  EXPECT_NE(result.find("リストア前の設定に戻しました"), std::string::npos) << result;
}

TEST_F(RestoreSetTest, ASnapshotOthersCouldChangeIsNotFollowed) {
  const std::string top = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
  CProductInfo info;
  LoadProductInfo(&info, "20260101000000");
  const std::string pending = PendingFolder(info);
  fs::create_directories(fs::path(pending).parent_path());
  ASSERT_TRUE(KorBeginRegistryPhase(pending, nullptr));
  // As the restore runs: its plan (the pending state), saved, before the registry changes.
  CFilePlan plan(pending);
  ASSERT_TRUE(plan.Write(nullptr) && plan.MarkSaved(nullptr));
  std::unique_ptr<korv::reg::Key> k;
  {
    const korv::pending::RestoreTurn turn;  // the killed run's own change
    ASSERT_EQ(korv::reg::Key::Create(top + "\\Korvane\\Setting\\HalfRestored", k), korv::reg::Status::Ok);
    k->SetString("v", "from the killed run");
  }
  k.reset();
  Flat before, after;
  Walk(top, &before);
  const std::string snap = pending + "/" + kSnapshotName;
  for (const auto extra : {fs::perms::others_write, fs::perms::group_write}) {
    SCOPED_TRACE(static_cast<int>(extra));
    fs::permissions(snap, fs::perms::owner_read | fs::perms::owner_write | extra);
    WriteFileBytes(sets_ / "junk.exp", "not a cabinet");
    EXPECT_EQ(Restore(sets_ / "junk.exp"), 482 & 0xff);
    after.clear();
    Walk(top, &after);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::exists(snap));
    EXPECT_NE(DebugLog().find("RestoreRegistrySnapshot()=FAILED : not this account's own : " + snap), std::string::npos)
        << DebugLog();
  }
  // Once it is this account's own alone again, the next run follows it.
  fs::permissions(snap, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Restore(sets_ / "junk.exp"), 412 & 0xff);
  after.clear();
  Walk(top, &after);
  EXPECT_EQ(after.count(top + "\\Korvane\\Setting\\HalfRestored\\"), 0u);
  EXPECT_FALSE(fs::exists(pending));
}

}  // namespace

namespace {

class DefFilePlanTest : public RestoreSetTest {
 protected:
  // The set unpacked in this process, checked and planned as a restore would.
  int Plan(const fs::path& set, CConsoleRun& run, CRestoreJob& job) {
    run.mode = Mode::Restore;
    LoadProductInfo(&run.info, "20260102000000");
    run.stamp = "20260102000000";
    run.workFolder = (Install().parent_path() / "work").string();
    fs::create_directories(run.workFolder);
    run.log = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{logFolder_}, "");
    run.programFolder = korv::test::BuiltProgram("cabtool").parent_path().string();
    job.Prepare(set.string());
    EXPECT_EQ(job.Extract(), 0);
    EXPECT_EQ(job.CheckRestoreProduct(), 0);
    return job.GetDefFileInfo();
  }
};

TEST_F(DefFilePlanTest, TheRealSetsFilesArePlannedIntoThisInstallation) {
  WriteFileBytes(Install() / "lib/group/net1.dat", "net one");
  WriteFileBytes(Install() / "lib/group/net2.dat", "net two");
  WriteFileBytes(korv::SystemDir() / "speechtalk.wrd", "words");
  ASSERT_EQ(RunProg({kit_.string(), "-m", "backup", "-ef", set_.string(), "-nd", "-ns", "-ow"}, home_), 0);
  CConsoleRun run;
  CRestoreJob job(run);
  ASSERT_EQ(Plan(set_, run, job), 0);
  const CDefFileEntry* group = nullptr;
  const CDefFileEntry* speech = nullptr;
  for (const auto& e : job.defFiles) {
    if (strcasecmp(e.folderName.c_str(), "lib\\group") == 0) group = &e;
    if (e.folderName == "system32") speech = &e;
  }
  ASSERT_NE(group, nullptr);
  // Beside what korvinit made, in the order of the file info list.
  EXPECT_NE(std::find(group->fileNames.begin(), group->fileNames.end(), "net1.dat"), group->fileNames.end());
  EXPECT_NE(std::find(group->fileNames.begin(), group->fileNames.end(), "net2.dat"), group->fileNames.end());
  EXPECT_EQ(fs::path(group->target), fs::path(ResolveNoCase(Install().string(), {"lib", "group"})));
  EXPECT_EQ(group->backup, group->target + "_Back");
  EXPECT_EQ(ReadFileBytes(fs::path(group->source) / "net1.dat"), "net one");
  EXPECT_TRUE(group->report);
  ASSERT_NE(speech, nullptr);
  EXPECT_EQ(speech->target, SpeechTalkPath());
  EXPECT_EQ(ReadFileBytes(fs::path(speech->source) / "speechtalk.wrd"), "words");
  EXPECT_FALSE(speech->report);
  EXPECT_TRUE(job.imported.products[0].hasDefFiles);
  job.RemoveExtraction();
}

TEST_F(DefFilePlanTest, AnAlteredFileListNamesNothingOutsideTheInstallation) {
  WriteFileBytes(Install() / "lib/group/net1.dat", "net one");
  ASSERT_EQ(RunProg({kit_.string(), "-m", "backup", "-ef", set_.string(), "-nd", "-ns", "-ow"}, home_), 0);
  const fs::path altered = Altered("altered.exp", [&](const fs::path& d) {
    const fs::path imf = First(d, "KorExportIMF_");
    std::string t = ReadFileBytes(imf);
    // Into the sections the backup wrote (a second section of a name is not read).
    auto into = [&](const std::string& section, const std::string& lines) {
      const size_t at = t.find("[" + section + "]\r\n");
      ASSERT_NE(at, std::string::npos) << section;
      t.insert(at + section.size() + 4, lines);
    };
    into("KORFolder", "\\..\\..\\etc=\r\netc=\r\n/etc=\r\n");
    into("Common", "/tmp/evil/other.wrd=x\r\n/tmp/evil/../speechtalk.wrd=x\r\n");
    WriteFileBytes(imf, t);
  });
  CConsoleRun run;
  CRestoreJob job(run);
  ASSERT_EQ(Plan(altered, run, job), 0);
  const std::string inst = fs::weakly_canonical(Install()).string();
  for (const auto& e : job.defFiles) {
    EXPECT_EQ(e.folderName.find(".."), std::string::npos) << e.folderName;
    EXPECT_NE(e.folderName, "etc");
    if (e.target.empty()) continue;
    const std::string t = fs::weakly_canonical(e.target).string();
    EXPECT_TRUE(t.rfind(inst + "/", 0) == 0 || e.target == SpeechTalkPath()) << e.target;
    EXPECT_TRUE(korv::path::IsInside(job.extractFolder, e.source)) << e.source;
  }
  const std::string log = korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / "DbgRestore.log"));
  EXPECT_NE(log.find("ImpDefFolder refused : \\..\\..\\etc"), std::string::npos) << log;
  EXPECT_NE(log.find("ImpDefFile refused : /tmp/evil/../speechtalk.wrd"), std::string::npos);
  job.RemoveExtraction();
  // A set whose product folder is "/etc": none of its files is planned.
  const fs::path etc = Altered("etc.exp", [&](const fs::path& d) {
    const fs::path imf = First(d, "KorExportIMF_");
    std::string t = ReadFileBytes(imf);
    const std::string key = "InstallPath=";
    const size_t at = t.find(key);
    ASSERT_NE(at, std::string::npos);
    t.replace(at + key.size(), t.find("\r\n", at) - at - key.size(), "/etc");
    const size_t sec = t.find("[QXse]\r\n");
    ASSERT_NE(sec, std::string::npos);
    t.insert(sec + 8, "/etc/passwd=x\r\n/etc/lib/group/x.dat=x\r\n");
    WriteFileBytes(imf, t);
  });
  CConsoleRun run2;
  CRestoreJob job2(run2);
  ASSERT_EQ(Plan(etc, run2, job2), 0);
  for (const auto& e : job2.defFiles)
    for (const auto& n : e.fileNames) EXPECT_NE(n, "passwd") << e.folderName;
  job2.RemoveExtraction();
}

}  // namespace

namespace {

TEST_F(RestoreSetTest, ACommandLineRestoreWhileTheDesktopConsoleRunsGives213AndTouchesNothing) {
  // A console of this installation's desktop agent.
  const fs::path prog = Install() / "Consolier" / "Program" / "deskconsole";
  fs::remove(prog);
  fs::copy_file("/bin/sleep", prog);
  auto p = korv::Process::Spawn({prog.string(), "60"}, {});
  ASSERT_TRUE(p);
  ASSERT_TRUE(korv::test::WaitFor([&] { return IsServiceOrProcessRunning(kAgentProcesses, (Install() / "Consolier").string()); }));
  const std::string top = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
  Flat before, after;
  Walk(top, &before);
  EXPECT_EQ(Restore(set_), 213);
  Walk(top, &after);
  EXPECT_EQ(after, before);
  // The terminal names the refusal, what runs and the whole code.
  const std::string said = ReadFileBytes(home_ / "err.txt");
  EXPECT_NE(said.find("backupkit: サービスが起動中であるためキャンセルしました：停止していないもの: "), std::string::npos)
      << said;
  EXPECT_NE(said.find("（結果コード 213） (log: " + (fs::path(logFolder_) / "restore.log").string() + ")"),
            std::string::npos)
      << said;
  EXPECT_EQ(DebugLog().find("Extract()"), std::string::npos);
  p->Kill(SIGKILL);
  p->Wait(5000);
}

// The modem set-up files and the voice modem's script, which korvinit
// writes into data/, come back from a restore in place of the
// installation's own set (the restore removes the service's copy in
// service/data, which the service's start makes again from data/); a site's
// edit comes back as it was saved, and korvinit link writes again one that
// is gone afterwards.
TEST_F(RestoreSetTest, ARestoreInPlaceBringsBackTheModemSetupAndScript) {
  // Deliberately not default: the site's own line set-up, to tell its
  // bytes from the ones create writes.
  ASSERT_TRUE(korv::test::OwnModemPortSetup(Install(), 3, {"modemtime,5"}));
  std::map<std::string, std::string> modem;
  for (const auto& [rel, bytes] : Tree(Install() / "data"))
    if (rel.starts_with("modeminf/") || rel.starts_with("script/script1/")) modem[rel] = bytes;
  for (const char* f : {"modeminf/modem.ini", "modeminf/msetup.ini", "script/script1/BOX0", "script/script1/BOX1"})
    ASSERT_TRUE(modem.count(f)) << f << " is not in data/ after korvinit create";
  ASSERT_NE(modem["modeminf/msetup.ini"].find("modemtime,5"), std::string::npos);
  const fs::path own = sets_ / "own.exp";
  ASSERT_EQ(RunProg({kit_.string(), "-m", "backup", "-ef", own.string(), "-nd", "-ns"}, home_), 0)
      << ReadFileBytes(home_ / "err.txt");
  ASSERT_EQ(Restore(own), 0) << DebugLog();
  for (const auto& [rel, bytes] : modem) EXPECT_EQ(ReadFileBytes(Install() / "data" / rel), bytes) << rel;

  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "data/script/script1/BOX0"));
  ASSERT_EQ(RunProg({korv::test::BuiltProgram("korvinit").string(), "link"}, home_), 0) << ReadFileBytes(home_ / "err.txt");
  EXPECT_EQ(ReadFileBytes(Install() / "data/script/script1/BOX0"), modem["script/script1/BOX0"]);
  EXPECT_EQ(ReadFileBytes(Install() / "data/modeminf/msetup.ini"), modem["modeminf/msetup.ini"]);
}

}  // namespace

namespace {

// A set holding more than its folders (members a hand or a damaged set put
// there: one beside the installation's folders, one in a folder no backup
// takes, one listed in the file info list under a folder the set does not
// back up): the rest is restored (a file added to a folder that goes back
// whole goes back with it), each of these is named with why in the
// result log and on the terminal, none reaches the installation, and the
// run ends with 486. The set as the backup wrote it restores with 0.
TEST_F(RestoreSetTest, ARestoreNamesEachMemberItLeavesAndEndsNonZero) {
  WriteFileBytes(Install() / "lib/group/net1.dat", "net one");
  ASSERT_EQ(RunProg({kit_.string(), "-m", "backup", "-ef", set_.string(), "-nd", "-ns", "-ow"}, home_), 0);
  const std::string inst = Install().string();
  const fs::path altered = Altered("extra.exp", [&](const fs::path& d) {
    const fs::path in = d / Install().relative_path();
    WriteFileBytes(in / "pwn.txt", "beside the folders");
    fs::create_directories(in / "w");
    WriteFileBytes(in / "w" / "pwn-dotdot.txt", "in no backed-up folder");
    fs::create_directories(in / "bin");
    WriteFileBytes(in / "bin" / "listed.sh", "listed, in no backed-up folder");
    // In a folder that goes back whole: restored, not named.
    WriteFileBytes(in / "lib" / "group" / "extra.dat", "goes back with its folder");
    const fs::path imf = First(d, "KorExportIMF_");
    std::string t = ReadFileBytes(imf);
    const size_t sec = t.find("[QXse]\r\n");
    ASSERT_NE(sec, std::string::npos);
    t.insert(sec + 8, inst + "/bin/listed.sh=x\r\n");
    WriteFileBytes(imf, t);
  });
  WriteFileBytes(Install() / "lib/group/net1.dat", "changed since");
  EXPECT_EQ(Restore(altered), kMembersLeftExit & 0xff) << DebugLog();
  // Everything the set's folders hold came back.
  EXPECT_EQ(ReadFileBytes(Install() / "lib/group/net1.dat"), "net one");
  EXPECT_EQ(ReadFileBytes(Install() / "lib/group/extra.dat"), "goes back with its folder");
  for (const char* f : {"pwn.txt", "w/pwn-dotdot.txt", "bin/listed.sh"}) EXPECT_FALSE(fs::exists(Install() / f)) << f;
  std::string result = korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / "restore.log"));
  std::erase(result, '\r');
  const std::string said = ReadFileBytes(home_ / "err.txt");
  const struct {
    std::string member, why;
  } left[] = {
      {inst + "/bin/listed.sh", "バックアップしたフォルダ（bin）のファイルではありません"},
      {inst + "/pwn.txt", "バックアップファイルの定義ファイルの一覧にありません"},
      {inst + "/w/pwn-dotdot.txt", "バックアップファイルの定義ファイルの一覧にありません"},
  };
  for (const auto& l : left) {
    EXPECT_NE(result.find("★" + l.member + " : " + l.why + "\n"), std::string::npos) << l.member << "\n" << result;
    EXPECT_NE(said.find("backupkit: リストアしなかったファイル: " + l.member + " (" + l.why + ")\n"), std::string::npos)
        << l.member << "\n" << said;
  }
  EXPECT_NE(result.find("バックアップファイルのうち 3 個のファイルをリストアしませんでした"), std::string::npos) << result;
  EXPECT_NE(result.find("を使用してリストアしました\n"), std::string::npos);
  // Nothing else of the set is said to be left.
  size_t lines = 0;
  for (size_t at = 0; (at = said.find("リストアしなかったファイル: ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 3u) << said;
  // The set as written: nothing left, nothing said.
  ASSERT_EQ(Restore(set_), 0) << DebugLog();
  EXPECT_EQ(ReadFileBytes(home_ / "err.txt").find("リストアしなかった"), std::string::npos);
}

}  // namespace

namespace {

// A set the restore cannot read ends 156, the low byte of result 412, and
// the terminal says why: not a cabinet, cut short, a member whose name
// leads out of the extraction folder. Nothing changes.
TEST_F(RestoreSetTest, ASetItCannotReadIsNamedOnTheTerminal) {
  const std::string whole = ReadFileBytes(set_);
  WriteFileBytes(sets_ / "junk.exp", "not a cabinet");
  WriteFileBytes(sets_ / "cut.exp", whole.substr(0, whole.size() / 2));
  // A member named "..\x": gcab keeps "aa\x", whose name bytes become
  // "..\x" (the file entries carry no check sum).
  {
    const fs::path dir = sets_ / "dotdot.d";
    fs::create_directories(dir / "aa");
    WriteFileBytes(dir / "aa" / "x", "outside");
    ASSERT_EQ(RunProg({"gcab", "-c", (sets_ / "dotdot.exp").string(), "aa/x"}, home_, dir), 0);
    std::string cab = ReadFileBytes(sets_ / "dotdot.exp");
    const size_t at = cab.find(std::string("aa\\x\0", 5));
    ASSERT_NE(at, std::string::npos);
    cab.replace(at, 4, "..\\x");
    WriteFileBytes(sets_ / "dotdot.exp", cab);
  }
  const auto before = Tree(Install() / "lib");
  const struct {
    const char* set;
    std::string why;
  } rows[] = {
      {"junk.exp", "バックアップファイルの形式ではありません（キャビネットとして読めません）"},
      {"cut.exp", "バックアップファイルが壊れているか途中で切れています"},
      {"dotdot.exp", "バックアップファイルに展開先のフォルダの外を指す名前があります: FDICopy() failed: code 8 "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.set);
    EXPECT_EQ(Restore(sets_ / r.set), 412 & 0xff) << DebugLog();
    const std::string said = ReadFileBytes(home_ / "err.txt");
    EXPECT_NE(said.find("backupkit: リストアファイルの情報取得ができませんでした：" + r.why), std::string::npos) << said;
    EXPECT_NE(said.find("（結果コード 412）"), std::string::npos) << said;
    EXPECT_EQ(Tree(Install() / "lib"), before);
  }
  EXPECT_FALSE(fs::exists(sets_ / "x"));
}

// The exit code of a restore that leaves files is the one the page and the
// usage give, 230, which no result code's low byte is; 486 is gone.
TEST_F(RestoreSetTest, TheExitCodesOfThePageAndTheUsageAreTheProgramsOwn) {
  EXPECT_EQ(kMembersLeftExit, 230);
  EXPECT_EQ(RunProg({kit_.string(), "--help"}, home_), 0);
  const std::string usage = ReadFileBytes(home_ / "out.txt");
  const std::string page = ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "docs" / "commands" / "backupkit.md");
  for (const std::string* text : {&usage, &page}) {
    EXPECT_NE(text->find("230: restored, but files of"), std::string::npos) << *text;
    EXPECT_EQ(text->find("486"), std::string::npos) << *text;
  }
  EXPECT_NE(page.find("| 230 | a restore put the set back but left files"), std::string::npos);
  for (int code = 101; code < 1100; ++code)
    if (!ResultText(code, Mode::Restore).empty() || !ResultText(code, Mode::Backup).empty())
      EXPECT_NE(code & 0xff, kMembersLeftExit) << "result " << code;
}

}  // namespace
