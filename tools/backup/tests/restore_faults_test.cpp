// A restore by the real backupkit that breaks off in its file phases (killed,
// or stopped by a read-only target, a full disk or a bad registry line)
// leaves the installation's files and registry as they were before it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "restore_test_support.h"
#include "korvbackup/productinfo.h"
#include "korvbackup/regrestore.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;
using backuptest::ByKey;
using backuptest::RunProg;

constexpr const char* kTop = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft";
constexpr const char* kSetting = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";

// The installation and the registry as a restore leaves them.
struct State {
  std::map<std::string, std::string> files;  // relative path -> bytes ("<dir>" for a folder)
  std::map<std::string, std::string> reg;
  bool operator==(const State&) const = default;
};

class RestoreFaultsTest : public korv::test::KorvTest {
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
    ASSERT_FALSE(info.records.empty());
    logFolder_ = info.records[0].logFolder;
    fs::create_directories(logFolder_);
    kit_ = Install() / "program" / "backupkit";
    if (!fs::exists(kit_)) kit_ = korv::test::BuiltProgram("backupkit");
    set_ = sets_ / "full.exp";
    ASSERT_EQ(RunProg({kit_.string(), "-m", "backup", "-ef", set_.string(), "-nd", "-ns"}, home_), 0);
    ChangeAfterTheBackup();
  }

  // What the restore has to replace, remove and bring back: a changed and a
  // new library file, a net file gone and one added, changed settings, and
  // an older copy of the set beside the logs.
  void ChangeAfterTheBackup() {
    const fs::path lib = Install() / "lib";
    for (const auto& e : fs::directory_iterator(lib))
      if (e.is_regular_file()) {
        WriteFileBytes(e.path(), ReadFileBytes(e.path()) + "changed after the backup\r\n");
        break;
      }
    WriteFileBytes(lib / "local-only.dat", "made after the backup\r\n");
    for (const auto& e : fs::directory_iterator(lib / "group"))
      if (e.is_regular_file()) {
        fs::remove(e.path());
        break;
      }
    WriteFileBytes(lib / "group" / "added-after.txt", "added\r\n");
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kSetting, k), korv::reg::Status::Ok);
    k->SetString("LocalChange", "after the backup");
    ASSERT_EQ(korv::reg::Key::Create(std::string(kSetting) + "\\MadeAfter", k), korv::reg::Status::Ok);
    k->SetDword("Ten", 10);
    // The message box's schedule file, which a fix-up of the restore deletes.
    std::string box;
    ASSERT_EQ(korv::reg::Key::Open(std::string(kTop) + "\\Korvane\\Korvane\\Mail\\Path", k), korv::reg::Status::Ok);
    ASSERT_EQ(k->GetString("MsgBoxPath", box), korv::reg::Status::Ok);
    ASSERT_EQ(box.rfind(Install().string(), 0), 0u) << box;
    fs::create_directories(box);
    WriteFileBytes(fs::path(box) / "schedule.dat", "the box's schedule\r\n");
    boxSchedule_ = fs::relative(fs::path(box) / "schedule.dat", Install()).string();
    WriteFileBytes(fs::path(logFolder_) / "full.imp", "an older copy\r\n");
    WriteFileBytes(fs::path(logFolder_) / "other.imp", "another set's copy\r\n");
    ServiceCopies();
  }
  // The service's copies of lib and data, which a restore removes.
  void ServiceCopies() {
    for (const char* d : {"service/lib/group", "service/lib/Network", "service/data"}) fs::create_directories(Install() / d);
    WriteFileBytes(Install() / "service/lib/group/group.001", "the service's stale copy\r\n");
    WriteFileBytes(Install() / "service/lib/Network/network.dat", "[Own]\r\nAddr=192.0.2.9\r\n");
    WriteFileBytes(Install() / "service/data/aliaslst.dat", "stale alias list\r\n");
  }

  std::string Log(const char* name) { return korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / name)); }

  std::string Export() {
    const std::string f = (home_ / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg(kTop, f), korv::reg::Status::Ok);
    const std::string t = ReadFileBytes(f);
    fs::remove(f);
    return t;
  }

  // Every file and folder of the installation but the logs the runs write.
  State Take() {
    State s;
    for (auto it = fs::recursive_directory_iterator(Install()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), Install()).string();
      if (it->is_symlink()) s.files[rel] = "<link>" + fs::read_symlink(it->path()).string();
      else if (it->is_directory()) s.files[rel] = "<dir>";
      else if (it->path().extension() != ".log" && it->path().extension() != ".old") s.files[rel] = ReadFileBytes(it->path());
    }
    s.reg = ByKey(Export());
    // The cabinet tool counts its temporary files here on every set it
    // makes, the safety backup of a restore too.
    auto& ini = s.files["program/korvane.ini"];
    const size_t at = ini.find("FileSequenceNo=");
    if (at != std::string::npos) ini.erase(at, ini.find('\n', at) + 1 - at);
    return s;
  }
  // A state without what every restore sets for this machine: the agent's
  // own address in network.dat, the copy of the last set restored beside
  // the logs, the monitor folders it makes, the message box's schedule file
  // it deletes, the service's copies of lib and data it removes, the message
  // box and log folder of the desktop agent and the dates of the last backup
  // and restore.
  State Converted(State s) {
    s.files.erase(boxSchedule_);
    for (auto it = s.files.begin(); it != s.files.end();) {
      const std::string& k = it->first;
      const bool drop = (k.rfind("log/", 0) == 0 && k.size() > 4 && k.compare(k.size() - 4, 4, ".imp") == 0) ||
                        k == "lib/DiskcapMon" || k == "lib/SnmpMon" || k == "lib/SrvcMon" ||
                        k.rfind("service/lib", 0) == 0 || k.rfind("service/data", 0) == 0;
      it = drop ? s.files.erase(it) : std::next(it);
    }
    auto cut = [](std::string& text, const std::string& start) {
      for (size_t at; (at = text.find(start)) != std::string::npos;) text.erase(at, text.find('\n', at) + 1 - at);
    };
    cut(s.files["lib/Network/network.dat"], "Addr=");
    for (auto& [key, values] : s.reg) {
      cut(values, "\"RestoreDate\"=");
      cut(values, "\"BackupDate\"=");
      if (key.find("\\Consolier\\PathName]") != std::string::npos) {
        cut(values, "\"MsgBoxPath\"=");
        cut(values, "\"LogPath\"=");
      }
    }
    return s;
  }
  static std::string Diff(const State& a, const State& b) {
    std::string d;
    for (const auto& [k, v] : a.files)
      if (!b.files.count(k) || b.files.at(k) != v)
        d += "changed or gone: " + k + " (" + v.substr(0, 120) + " -> " + (b.files.count(k) ? b.files.at(k).substr(0, 120) : "") + ")\n";
    for (const auto& [k, v] : b.files)
      if (!a.files.count(k)) d += "added: " + k + "\n";
    for (const auto& [k, v] : a.reg)
      if (!b.reg.count(k) || b.reg.at(k) != v) d += "changed or gone: " + k + "\n" + v + "->\n" + (b.reg.count(k) ? b.reg.at(k) : "");
    for (const auto& [k, v] : b.reg)
      if (!a.reg.count(k)) d += "added: " + k + "\n";
    return d;
  }

  int Restore(const fs::path& set, const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = before;
    for (const std::string& a : {kit_.string(), std::string("-m"), std::string("restore"), std::string("-if"), set.string(),
                                 std::string("-nd"), std::string("-ns")})
      argv.push_back(a);
    // 213: another restore on this machine (a test of another tree) holds
    // the machine-wide restore lock; this one changed nothing, try again.
    int code = RunProg(argv, home_);
    for (int i = 0; i < 24 && code == 213; ++i) {
      ::sleep(5);
      code = RunProg(argv, home_);
    }
    return code;
  }
  // The next run after a kill, with a set it refuses: only the roll-back acts.
  int NextRun() {
    WriteFileBytes(sets_ / "junk.exp", "not a cabinet");
    return Restore(sets_ / "junk.exp");
  }
  // The installation and registry kept aside and put back whole.
  void Keep() {
    fs::remove_all(home_ / "kept");
    fs::copy(Install(), home_ / "kept", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(SaveRegistrySnapshot((home_ / "kept.snap").string(), nullptr));
  }
  void PutBack() {
    for (const auto& e : fs::directory_iterator(Install())) fs::remove_all(e.path());
    fs::copy(home_ / "kept", Install(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(RestoreRegistrySnapshot((home_ / "kept.snap").string(), nullptr));
  }

  fs::path home_, sets_, kit_, set_;
  std::string logFolder_, boxSchedule_;
};

TEST_F(RestoreFaultsTest, ARestoreKilledInItsFilePhasesIsRolledBackByTheNextRun) {
  // Each run starts without the debug log, as the traced one does.
  fs::remove(fs::path(logFolder_) / "DbgRestore.log");
  const State before = Take();
  ASSERT_NO_FATAL_FAILURE(Keep());
  // One whole restore: each line of its debug log is one opening of that
  // log, so a line names the point where a later run is killed.
  const fs::path debugLog = fs::path(logFolder_) / "DbgRestore.log";
  State restored;
  std::vector<std::string> lines;
  auto before_line = [&](const std::string& text, bool last = false, const std::string& after = "",
                         const std::string& until = "") { return backuptest::LineHolding(lines, text, last, after, until); };
  const std::string lib = (Install() / "lib").string(), log = logFolder_, I = Install().string();
  struct Point {
    const char* what;
    int when;
    bool finished;  // killed after its last step: the next run keeps the restore
  };
  std::vector<Point> points;
  // The trace, made again whenever a killed run parts from it (the host
  // changed in between); it ends with the installation put back.
  auto trace = [&] {
    fs::remove(debugLog);
    ASSERT_EQ(Restore(set_), 0) << Log("DbgRestore.log");
    restored = Take();
    ASSERT_NE(Diff(before, restored), "");
    lines = backuptest::LogLines(Log("DbgRestore.log"));
    // The restore removes the service's copies.
    EXPECT_FALSE(fs::exists(Install() / "service/lib"));
    EXPECT_FALSE(fs::exists(Install() / "service/data"));
    points = {
        {"after the plan", before_line("WriteFilePlan()=SUCCESS") + 1, false},
        {"after the first saved copy", before_line("CopyFile()=SUCCESS", false, "WriteFilePlan()=SUCCESS"), false},
        {"saving the library folders", before_line("KorCopyDirectory()=Start : " + lib + "/group->"), false},
        {"after the saving", before_line("▼DefFile Delete"), false},
        {"clearing the net files", before_line("DeleteFile()=SUCCESS : " + lib + "/group/", true), false},
        {"removing the service's copies", before_line("DeleteFile()=SUCCESS : " + I + "/service/lib/"), false},
        {"after the service's copies", before_line("Delete Lib Sub Folder = Start"), false},
        {"restoring the definition files", before_line("CopyFile()=SUCCESS", true, "▼DefFile Restore", "▼RegData Restore"), false},
        {"before the registry", before_line("▼RegData Restore"), false},
        {"after the registry", before_line("▼Correct network.dat"), false},
        {"in the fix-ups", before_line("▼Correct RecordPath"), false},
        {"after the fix-ups", before_line("LogFolder for CopyFile( *.imp )"), false},
        {"after the set's copy", before_line("CopyFile()=SUCCESS : " + set_.string() + "->" + log), false},
        {"dropping the saved copies", before_line("KorDeleteDirectory()=Start", true, "▼DefFile Backup Delete"), true},
    };
    ASSERT_NO_FATAL_FAILURE(PutBack());
    ASSERT_EQ(Diff(before, Take()), "");
  };
  // A first whole run leaves the safety set beside the set, which every
  // later run finds and logs: the trace is made as the killed runs go.
  ASSERT_EQ(Restore(set_), 0) << Log("DbgRestore.log");
  ASSERT_NO_FATAL_FAILURE(PutBack());
  ASSERT_NO_FATAL_FAILURE(trace());
  for (size_t i = 0; i < points.size(); ++i) {
    int code = 0, retraced = 0;
    std::string debug, parted;
    for (;; ++retraced) {
      ASSERT_GT(points[i].when, 0) << points[i].what;
      code = Restore(set_, backuptest::KillAtOpening(debugLog, points[i].when));
      debug = Log("DbgRestore.log");
      // Killed elsewhere than at its point: this point again on a new trace,
      // after a pause that grows, so that a host that changes by a beat is
      // not met in step.
      parted = backuptest::PartFromTrace(lines, backuptest::LogLines(debug), points[i].when);
      if (parted.empty() || retraced == 8) break;
      std::cerr << points[i].what << ": the killed run parted from its trace (" << parted << "); traced again\n";
      std::this_thread::sleep_for(std::chrono::seconds(retraced + 1));
      ASSERT_NO_FATAL_FAILURE(PutBack());
      ASSERT_NO_FATAL_FAILURE(trace());
    }
    const auto& p = points[i];
    EXPECT_EQ(code, 128 + SIGKILL) << p.what << " openat:signal=KILL:when=" << p.when;
    EXPECT_EQ(parted, "") << p.what << ", killed " << retraced << " times off its trace";
    const std::string lastLine = debug.substr(debug.rfind("\r\n", debug.size() - 3) + 2);
    EXPECT_TRUE(fs::exists(Install() / "temp" / "RestorePending")) << p.what;
    // Killed before its copies were all saved (its plan without "S"), it had changed nothing.
    const bool saved = ReadFileBytes(Install() / "temp" / "RestorePending" / "files.plan").find("\nS\n") != std::string::npos;
    backuptest::ExpectPendingNamed(Install(), kit_, home_, sets_, logFolder_, p.what);
    // The next run: every other time the service's start, which puts the
    // installation back before anything reads its settings and says so in
    // Message.log; else the next restore.
    const bool service = i % 2 == 0;
    if (service) {
      const size_t before = backuptest::MessageLogs(logFolder_).size();
      EXPECT_EQ(backuptest::StartServiceOnly(home_), 1) << p.what << ReadFileBytes(home_ / "err.txt");  // the stand-in ends
      const std::string said = backuptest::MessageLogs(logFolder_).substr(before);
      const std::string pending = (Install() / "temp" / "RestorePending").string();
      EXPECT_NE(said.find((p.finished ? "中断されたリストアを完了しました。("
                           : saved    ? "中断されたリストアを検出し、リストア前の設定に戻しました。("
                                      : "リストアを変更前に中断したあとの作業ファイルを削除しました。設定は変更されていません。(") +
                          pending + ")"),
                std::string::npos)
          << p.what << said;
    } else {
      EXPECT_EQ(NextRun(), 412 & 0xff) << p.what;
    }
    EXPECT_FALSE(fs::exists(Install() / "temp" / "RestorePending")) << p.what;
    State after = Take();
    // The wrapper's start leaves its own log lines and the service's state
    // record; nothing else of the installation is its.
    for (auto it = after.files.begin(); it != after.files.end();)
      it = it->first.rfind("log/Message", 0) == 0 || it->first.rfind("log/smain", 0) == 0 ? after.files.erase(it) : std::next(it);
    const std::string result = Log("restore.log");
    if (p.finished) {
      // Only the date of the last restore, written once the run ends, is not there.
      State done = restored;
      for (auto& [key, values] : done.reg) {
        const size_t at = values.find("\"RestoreDate\"=");
        if (at != std::string::npos) values.erase(at, values.find('\n', at) + 1 - at);
      }
      EXPECT_EQ(Diff(done, after), "") << p.what << ", killed after: " << lastLine;
    } else {
      EXPECT_EQ(Diff(before, after), "") << p.what << ", killed after: " << lastLine;
      // The next restore says it put the settings back only when it did.
      if (!service) {
        std::string steps;
        for (const auto& l : backuptest::LogLines(Log("DbgRestore.log")))
          if (l.find("Interrupted") != std::string::npos || l.find("FilePlan") != std::string::npos) steps += l + "\n";
        EXPECT_EQ(result.find("リストア前の設定に戻しました") != std::string::npos, saved) << p.what << result << steps;
      }
    }
    for (const auto& [rel, bytes] : after.files) EXPECT_EQ(rel.find("_Back"), std::string::npos) << p.what << " " << rel;
    PutBack();
  }
  // The rollback itself killed again and again, each time a little later:
  // what one run left half done the next one finishes.
  const int restoring = before_line("CopyFile()=SUCCESS", true, "▼DefFile Restore", "▼RegData Restore");
  ASSERT_EQ(Restore(set_, backuptest::KillAtOpening(debugLog, restoring)), 128 + SIGKILL);
  WriteFileBytes(sets_ / "junk.exp", "not a cabinet");
  int kills = 0;
  for (int when = 6; when < 2000; when += 6) {
    const int code = Restore(sets_ / "junk.exp", backuptest::KillAtOpening(debugLog, when));
    if (code != 128 + SIGKILL) break;
    ++kills;
  }
  EXPECT_GT(kills, 3);
  EXPECT_EQ(NextRun(), 412 & 0xff);
  // The work folders the killed runs left, with what they held, were
  // removed by the next run.
  const State end = Take();
  EXPECT_EQ(Diff(before, end), "") << kills << " runs killed while rolling back";
  EXPECT_FALSE(fs::exists(Install() / "temp" / "RestorePending"));
}

TEST_F(RestoreFaultsTest, APlanThatCannotBeReadStopsTheNextRunAndIsKept) {
  // A plan the next run cannot read is never guessed at: nothing is
  // touched, the user is told the state could not be put back, and the
  // plan stays for someone to look at.
  const fs::path pending = Install() / "temp" / "RestorePending";
  fs::create_directories(pending);
  WriteFileBytes(pending / "files.plan", "KORVPLAN1\nU\t0\tQ\t1\t0\t0\t/etc/passwd\t\n");
  const State before = Take();
  EXPECT_EQ(NextRun(), 482 & 0xff);
  EXPECT_EQ(Diff(before, Take()), "");
  EXPECT_NE(Log("restore.log").find("リストア前の設定に戻せませんでした"), std::string::npos) << Log("restore.log");
  EXPECT_TRUE(fs::exists(pending / "files.plan"));
  // Nor one that others could have written: a plan naming a folder of
  // this installation, made writable for everyone.
  fs::create_directories(Install() / "victim");
  WriteFileBytes(Install() / "victim" / "kept.txt", "kept\r\n");
  WriteFileBytes(pending / "files.plan", "KORVPLAN1\nU\t0\tN\t0\t0\t0\t" + (Install() / "victim").string() + "\t\n");
  fs::permissions(pending / "files.plan", fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(NextRun(), 482 & 0xff);
  EXPECT_EQ(ReadFileBytes(Install() / "victim" / "kept.txt"), "kept\r\n");
  // The same plan, this account's own, is followed.
  fs::permissions(pending / "files.plan", fs::perms::others_write, fs::perm_options::remove);
  EXPECT_EQ(NextRun(), 412 & 0xff);
  EXPECT_FALSE(fs::exists(Install() / "victim"));
  EXPECT_FALSE(fs::exists(pending));
}

// The set unpacked by cabextract, one registry export given a line the
// importer refuses, packed again by gcab.
fs::path WithABadRegistryLine(const fs::path& set, const fs::path& home) {
  const fs::path dir = home / "bad.d";
  fs::create_directories(dir);
  EXPECT_EQ(RunProg({"cabextract", "-q", "-d", dir.string(), set.string()}, home), 0);
  std::vector<std::string> argv = {"gcab", "-c", "-z", (home / "bad.exp").string()};
  bool done = false;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    argv.push_back(fs::relative(e.path(), dir).string());
    const std::string n = e.path().filename().string();
    if (done || e.path().extension() != ".reg" || n.find("REGTEST") != std::string::npos) continue;
    std::string t = ReadFileBytes(e.path());
    const size_t at = t.find("\r\n[", 10);
    if (at == std::string::npos) continue;
    t.insert(at + 2, "\"Broken\"=hex:zz\r\n");
    WriteFileBytes(e.path(), t);
    done = true;
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(RunProg(argv, home, dir), 0) << ReadFileBytes(home / "err.txt");
  fs::remove_all(dir);
  return home / "bad.exp";
}

TEST_F(RestoreFaultsTest, AFailureInEachPhaseLeavesFilesAndRegistryAsBefore) {
  if (RunProg({"unshare", "-m", "--propagation", "private", "true"}, home_) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  fs::remove(fs::path(logFolder_) / "DbgRestore.log");
  const std::string I = Install().string();
  const fs::path bad = WithABadRegistryLine(set_, home_);
  struct Case {
    const char* what;
    int code;
    std::string setup, teardown;  // shell lines run in the namespace around the restore
    fs::path set;
  };
  // A folder read-only: a bind mount of itself, then made read-only.
  auto readOnly = [](const std::string& p) { return "mount --bind '" + p + "' '" + p + "'\nmount -o remount,bind,ro '" + p + "'"; };
  // The library on a small tmpfs that holds it with a third to spare, so
  // that its saved copies do not fit; afterwards what it held goes back
  // into the folder beneath it.
  const std::string lib = I + "/lib", stash = (home_ / "stash").string(), out = (home_ / "out").string();
  const std::string full = "rm -rf '" + stash + "' '" + out + "'\nmkdir -p '" + stash + "' '" + out + "'\ncp -a '" + lib +
                           "/.' '" + stash + "/'\nmount -t tmpfs -o size=64m tmpfs '" + lib + "'\ncp -a '" + stash + "/.' '" +
                           lib + "/'\nused=$(df --output=used -k '" + lib + "' | tail -1)\nmount -o remount,size=$((used + used / 3))k '" +
                           lib + "'";
  const std::string fullBack = "cp -a '" + lib + "/.' '" + out + "/'\numount '" + lib + "'\nfind '" + lib +
                               "' -mindepth 1 -delete\ncp -a '" + out + "/.' '" + lib + "/'";
  const std::vector<Case> cases = {
      {"a net folder read-only (clearing)", 485 & 0xff, readOnly(I + "/lib/group"), "", set_},
      {"the template folder read-only (restoring)", 484 & 0xff, readOnly(I + "/data/Template"), "", set_},
      {"the library on a full disk (saving)", 485 & 0xff, full, fullBack, set_},
      {"a bad registry line (registry)", 482 & 0xff, "", "", bad},
      {"the set's copy read-only (after the fix-ups)", 402 & 0xff, readOnly(logFolder_ + "/full.imp"), "", set_},
  };
  for (const auto& c : cases) {
    // An older copy of the set beside the logs, which the restore replaces.
    WriteFileBytes(fs::path(logFolder_) / "full.imp", "an older copy\r\n");
    ServiceCopies();  // the last case's restore of the safety backup removed them
    const State before = Take();
    ASSERT_TRUE(before.files.count("service/data/aliaslst.dat")) << c.what;
    const std::string script = "set -e\n" + c.setup + "\nset +e\n\"$@\"\nrc=$?\n" + c.teardown + "\nexit $rc\n";
    const std::vector<std::string> argv = {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", kit_.string(),
                                           "-m", "restore", "-if", c.set.string(), "-nd", "-ns"};
    int code = RunProg(argv, home_);
    for (int i = 0; i < 24 && code == 213; ++i) {  // another tree's restore holds the machine-wide lock
      ::sleep(5);
      code = RunProg(argv, home_);
    }
    EXPECT_EQ(code, c.code) << c.what << "\n" << ReadFileBytes(home_ / "err.txt") << Log("restore.log");
    // The terminal says the restore failed, with its whole code, and a full
    // disk with the folder.
    const std::string said = ReadFileBytes(home_ / "err.txt");
    EXPECT_NE(said.find("backupkit: "), std::string::npos) << c.what << said;
    EXPECT_NE(said.find("（結果コード " + std::to_string(c.code + 256) + "）"), std::string::npos) << c.what << said;
    if (c.setup == full) {
      EXPECT_NE(said.find("ディスクに空きがありません: " + lib), std::string::npos) << c.what << said;
    }
    const State after = Take();
    EXPECT_EQ(Diff(before, after), "") << c.what;
    EXPECT_NE(Log("restore.log").find("リストア前の設定に戻しました"), std::string::npos) << c.what << Log("restore.log");
    EXPECT_FALSE(fs::exists(Install() / "temp" / "RestorePending")) << c.what;
    for (const auto& [rel, bytes] : after.files) EXPECT_EQ(rel.find("_Back"), std::string::npos) << c.what << " " << rel;
    // The safety backup that run wrote puts the same state back.
    const fs::path safety = sets_ / "RestoreTempBackup.exp";
    ASSERT_TRUE(fs::exists(safety)) << c.what;
    const fs::path kept = home_ / "safety.exp";
    fs::copy_file(safety, kept, fs::copy_options::overwrite_existing);
    EXPECT_EQ(Restore(kept), 0) << c.what << Log("restore.log");
    EXPECT_EQ(Diff(Converted(before), Converted(Take())), "") << c.what << " then the safety backup";
    fs::remove(fs::path(logFolder_) / "DbgRestore.log");
  }
}

// One call of the traced restore that makes, renames or removes a file or
// folder: its number, and the k-th call of its kind on its path.
struct KillPoint {
  long n;
  std::string call, path;
  long k;
  std::string to;
  std::string Key() const { return call + "\t" + path + "\t" + std::to_string(k); }
};

std::vector<KillPoint> ReadTrace(const fs::path& file) {
  std::vector<KillPoint> out;
  std::istringstream in(ReadFileBytes(file));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (f.size() >= 4) out.push_back({std::stol(f[0]), f[1], f[2], std::stol(f[3]), f.size() > 4 ? f[4] : ""});
  }
  return out;
}

// The restore killed just before each call it makes that makes, renames or
// removes a file or folder, as a traced whole run of it lists them: the
// service's next start leaves the installation as before the restore, or
// as restored once the restore had done its last step, with a line that
// says what that start did; a backup then succeeds, and a later start has
// nothing to say.
TEST_F(RestoreFaultsTest, ARestoreKilledAtEachFileCallIsSettledByTheNextStartWithATrueLine) {
  const std::string lib = FAULT_COUNTER_LIB;
  auto counted = [&](const std::vector<std::string>& more) {
    std::vector<std::string> env = {"env", "LD_PRELOAD=" + lib, "KORV_FAULT_PROGRAM=" + kit_.filename().string()};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  };
  const State before = Take();
  Keep();
  // A first restore makes what only a first run on the machine makes (the
  // system root's run folder): the traced one is as each later run.
  ASSERT_EQ(Restore(set_), 0) << Log("restore.log");
  ASSERT_NO_FATAL_FAILURE(PutBack());
  const fs::path trace = home_ / "trace.txt";
  fs::remove(trace);
  ASSERT_EQ(Restore(set_, counted({"KORV_FAULT_TRACE=" + trace.string()})), 0) << Log("restore.log");
  const auto points = ReadTrace(trace);
  std::cerr << points.size() << " calls that make, rename or remove a file or folder\n";
  // The date of the last restore is written once the run ends.
  auto noDate = [](State s) {
    for (auto& [key, values] : s.reg)
      if (const size_t at = values.find("\"RestoreDate\"="); at != std::string::npos) values.erase(at, values.find('\n', at) + 1 - at);
    return s;
  };
  const State restored = noDate(Take());
  ASSERT_NE(Diff(before, restored), "");
  const std::string pending = (Install() / "temp" / "RestorePending").string();
  const std::string plan = pending + "/files.plan";
  // The plan takes its name by a rename and goes by an unlink: the calls
  // from which on the restore is pending, and after which it stands.
  long planMade = 0, planGone = 0;
  for (const auto& p : points) {
    if (p.call == "rename" && p.to == plan) planMade = p.n;
    if (p.call == "unlink" && p.path == plan) planGone = p.n;
  }
  ASSERT_GT(planMade, 0);
  ASSERT_GT(planGone, planMade);
  {
    // Every kind of call the restore makes is in the table.
    std::set<std::string> calls;
    for (const auto& p : points) calls.insert(p.call);
    for (const char* c : {"mkostemp", "rename", "unlink", "rmdir", "mkdir"}) EXPECT_TRUE(calls.count(c)) << c;
  }
  // The rows: a run of calls on one folder (a folder copied, cleared, a
  // file written again and again) differs from row to row only by how far
  // it got in that folder, so each run gives its first and last call of
  // each kind; every other call is a row of its own. KORV_KILL_EVERY_CALL=1
  // makes every call a row (a long run).
  std::vector<KillPoint> rows;
  if (const char* every = std::getenv("KORV_KILL_EVERY_CALL"); every && std::string(every) == "1") {
    rows = points;
  } else {
    std::set<long> keep;
    for (size_t i = 0; i < points.size();) {
      const std::string folder = fs::path(points[i].path).parent_path().string();
      size_t end = i;
      while (end < points.size() && fs::path(points[end].path).parent_path().string() == folder) ++end;
      std::map<std::string, std::pair<long, long>> byCall;  // first and last of each kind
      for (size_t k = i; k < end; ++k) {
        auto [it, fresh] = byCall.try_emplace(points[k].call, points[k].n, points[k].n);
        if (!fresh) it->second.second = points[k].n;
      }
      for (const auto& [call, firstLast] : byCall) keep.insert({firstLast.first, firstLast.second});
      i = end;
    }
    for (const auto& p : points)
      if (keep.count(p.n)) rows.push_back(p);
  }
  // KORV_KILL_FROM=n starts the table at call n (to look again at one row).
  if (const char* from = std::getenv("KORV_KILL_FROM"))
    std::erase_if(rows, [&](const KillPoint& p) { return p.n < std::atol(from); });
  std::cerr << rows.size() << " rows\n";
  ASSERT_NO_FATAL_FAILURE(PutBack());
  ASSERT_EQ(Diff(before, Take()), "");
  const std::string rolledBack = "中断されたリストアを検出し、リストア前の設定に戻しました。(" + pending + ")";
  const std::string cleared = "リストアを変更前に中断したあとの作業ファイルを削除しました。設定は変更されていません。(" + pending + ")";
  const std::string finished = "中断されたリストアを完了しました。(" + pending + ")";
  std::map<std::string, int> seen;
  for (const auto& p : rows) {
    const std::string what = "killed before call " + std::to_string(p.n) + ": " + p.call + " " + p.path + " (" +
                             std::to_string(p.k) + ")" + (p.to.empty() ? "" : " -> " + p.to);
    SCOPED_TRACE(what);
    ASSERT_EQ(Restore(set_, counted({"KORV_FAULT_KILL=" + p.Key()})), 128 + SIGKILL);
    // What the killed run left: its plan, saved ("S") or past its last step ("C").
    const std::string left = fs::exists(plan) ? ReadFileBytes(plan) : std::string();
    const bool saved = left.find("\nS\n") != std::string::npos, committed = left.find("\nC\n") != std::string::npos;
    bool workFiles = false;
    if (fs::exists(pending))
      for (const auto& e : fs::directory_iterator(pending)) workFiles = workFiles || e.path().string() != plan;
    const size_t said = backuptest::MessageLogs(logFolder_).size();
    EXPECT_EQ(backuptest::StartServiceOnly(home_), 1) << ReadFileBytes(home_ / "err.txt");  // the stand-in ends at once
    const std::string line = backuptest::MessageLogs(logFolder_).substr(said);
    std::string expected;
    if (committed) expected = finished;
    else if (saved) expected = rolledBack;
    else if (!left.empty() || workFiles) expected = cleared;
    if (expected.empty()) {
      EXPECT_EQ(line.find("リストア"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find(expected), std::string::npos) << "said: " << line;
    }
    ++seen[expected.empty() ? "nothing" : expected.substr(0, 24)];
    EXPECT_FALSE(fs::exists(pending));
    // The console's work folder of the killed run is the next console
    // run's to remove (the backup below).
    auto workFolder = [](const std::string& rel) { return rel.rfind("temp/backup", 0) == 0; };
    State after = Take();
    for (auto it = after.files.begin(); it != after.files.end();)
      it = it->first.rfind("log/Message", 0) == 0 || it->first.rfind("log/smain", 0) == 0 || workFolder(it->first)
               ? after.files.erase(it)
               : std::next(it);
    // Before its plan the restore has only made the empty monitor folders
    // that every restore makes (and, killed between its mkdtemp and its
    // rename, the folder maker's empty hidden stage of one): nothing that
    // any program reads.
    if (p.n <= planMade) {
      const std::string stem = p.call == "rename" ? p.path.substr(0, p.path.size() - 6) : std::string("\n");
      for (auto it = after.files.begin(); it != after.files.end();) {
        const fs::path full = Install() / it->first;
        const bool empty = it->second == "<dir>" && !before.files.count(it->first) && fs::is_empty(full);
        const bool stage = full.string().size() == p.path.size() && full.string().rfind(stem, 0) == 0;
        it = empty && (restored.files.count(it->first) || stage) ? after.files.erase(it) : std::next(it);
      }
    }
    const bool stands = committed || p.n > planGone;
    // Past its last step the restore removes the other sets' copies beside
    // the logs; a kill before that leaves them, which nothing reads.
    auto otherCopies = [&](State st) {
      if (stands) std::erase_if(st.files, [](const auto& e) { return e.first.rfind("log/", 0) == 0 && e.first.ends_with(".imp") && e.first != "log/full.imp"; });
      return st;
    };
    EXPECT_EQ(Diff(otherCopies(stands ? restored : before), otherCopies(stands ? noDate(after) : after)), "");
    for (const auto& [rel, bytes] : after.files) EXPECT_EQ(rel.find("_Back"), std::string::npos) << rel;
    // A later start has nothing to say; a backup is made.
    const size_t again = backuptest::MessageLogs(logFolder_).size();
    EXPECT_EQ(backuptest::StartServiceOnly(home_), 1);
    EXPECT_EQ(backuptest::MessageLogs(logFolder_).substr(again).find("リストア"), std::string::npos);
    fs::remove(sets_ / "after.exp");
    EXPECT_EQ(RunProg({kit_.string(), "-m", "backup", "-ef", (sets_ / "after.exp").string(), "-nd", "-ns"}, home_), 0)
        << Log("backup.log");
    EXPECT_TRUE(fs::exists(sets_ / "after.exp"));
    for (const auto& [rel, bytes] : Take().files) EXPECT_FALSE(workFolder(rel)) << rel;
    ASSERT_NO_FATAL_FAILURE(PutBack());
    if (HasFailure()) break;  // one row's fault, not a flood of them
  }
  // Each kind of start was met on the way through the whole table.
  if (std::getenv("KORV_KILL_FROM")) return;
  EXPECT_GT(seen["nothing"], 0);
  EXPECT_GT(seen[rolledBack.substr(0, 24)], 0);
  EXPECT_GT(seen[cleared.substr(0, 24)], 0);
  EXPECT_GT(seen[finished.substr(0, 24)], 0);
}

}  // namespace
