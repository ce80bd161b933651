// Every command program of the build as an operator first meets it, on the
// installation korvinit makes: with no arguments, a wrong option, --help and
// --version. --help answers on standard output with 0 and --version with
// its version, touching nothing; a wrong option and no arguments end with
// the code their program gives them, each refusal with a line on standard
// error; no program opens a window or waits unless its arguments ask it to.
// And on a machine whose default root holds no installation, dialcmd and the
// windows refuse to run and make no root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "korv/front.h"
#include "korv/install.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::KorvTest;
using korv::test::ReadFileBytes;

namespace {

// The program runs as its documents say it does with these arguments: a
// service until it is stopped, a receiver, a device that is waited for.
// Not started here; its road tests run it.
constexpr int kRuns = -1000;

struct Row {
  const char* program;
  int noArgs;     // exit code with no arguments, or kRuns
  bool noArgsSays;  // a line on standard error
  int wrong;      // exit code with "--bogus-option", or kRuns
};

// The windows are not command programs: they have their own road tests.
const std::set<std::string> kWindows = {
    "agentwin", "cameraview", "camlistwin", "chainedit", "contactlist", "contactset", "creditroll", "deskagentctl",
    "deskconsole", "devmongui", "diskgrped", "disklist", "drvgrped", "drvgrplist", "envwin", "errmailview",
    "filegrped", "filegrplist", "imagebrowse", "initsetup", "lamptest", "linetester", "livelogview", "logbrowse",
    "logcollectgui", "mailconfview", "mailconfviewc", "mailconfviewm", "mailconfviewo", "mailmongui", "mainwin",
    "menulaunch", "motiongui", "msgeditor", "msggrped", "msgmonwin", "msgpeek", "netmonset", "opconsole", "popupcmd",
    "powergrped", "powerlist", "presenceview", "procgrped", "procgrplist", "pwcipher", "recimgviewold", "recimgview",
    "remotecmdset", "reportview", "speechset", "startsvc", "statusview", "stopsvc", "svcgrped", "svclist",
    "trapevented", "trapgrped", "traplist", "traylauncher", "userswin", "versionshow", "webgrped", "weblist",
};

// The services run with no arguments (and pass over a stray word only where
// their documents give them arguments); so do the receivers and the device
// drivers that wait for their device. A stray word ends every other
// service at once.
const std::vector<Row> kRows = {
    {"cancelcmd", 1, true, 1},
    {"dialcmd", 1, true, 1},
    {"sendnotify", 2, true, 2},
    {"deskwatch", kRuns, false, 1},
    {"korvanesvc", kRuns, false, 1},
    {"linedaemon", 99, true, 99},
    {"mncmdsvc", kRuns, false, 2},
    {"alertcore", 1, true, 1},
    {"aivoice_run", kRuns, false, 1},
    {"boardcmd", kRuns, false, 1},
    {"isalampcmd", 255, true, 255},
    {"isarelaycmd", 2, true, 2},
    {"isarelaylib", 2, true, 2},
    {"korvrsh", 1, true, 1},
    {"netlampcmd", 1, true, 2},
    {"lampmancmd", 2, true, 3},
    {"nhlampdrv", 2, true, 2},
    {"modemsender", 4, true, 4},
    {"pbdetect", 2, true, 2},
    {"pwrctlcmd", 2, true, 2},
    {"pingcmd", 0, false, 255},
    {"outletcmd", 1, true, 1},
    {"speechtalk", 1, true, 1},
    {"speechcmd", 2, true, 2},
    {"BDMGRSvc", kRuns, false, 2},
    {"ipphonesvc", 1, true, 2},
    {"agentsvc", kRuns, false, 2},
    {"mailconfupd", kRuns, false, 2},
    {"mailsendcmd", 1, true, 1},
    {"mdnconfirmcgi", 0, false, 2},
    {"mailmonsvc", kRuns, false, 2},
    {"msgboxcmd", 1, true, 1},
    {"mdnmonsvc", kRuns, false, 2},
    {"pop3recv", kRuns, false, 2},
    {"mailxfermgr", kRuns, false, 2},
    {"smtprecv", 2, true, 2},
    {"mailxfer", 2, true, 2},
    {"contactmonsvc", 1, true, 2},
    {"devmonsvc", kRuns, false, 2},
    {"diskmonsvc", 0, false, 2},
    {"drvmonsvc", 1, true, 2},
    {"filemonsvc", 1, true, 2},
    {"motionmon", 255, true, 255},
    {"motionsvc", 0, false, kRuns},
    {"msgmonsvc", 1, true, 2},
    {"netmonsvc", 0, false, 2},
    {"powermonsvc", 1, true, 2},
    {"procmonsvc", 1, true, 2},
    {"svcmonsvc", 1, true, 2},
    {"trapmonsvc", 0, false, 2},
    {"webcapture", 8, true, 2},
    {"webfilter", 7, true, 2},
    {"webmonmgr", kRuns, false, 2},
    {"wcagent", 255, true, 255},
    {"wcagentmsg", 255, true, 255},
    {"wccallme", 255, true, 255},
    {"wcenv", 255, true, 255},
    {"wclog", 255, true, 255},
    {"wclogfile", 255, true, 255},
    {"wcmailmon", 255, true, 255},
    {"wcnet", 255, true, 255},
    {"wcnetgroup", 255, true, 255},
    {"wcnetmon", 255, true, 255},
    {"wcnotifyinfo", 255, true, 255},
    {"wcnotifystat", 255, true, 255},
    {"wcrelaymon", 255, true, 255},
    {"wcspeech", 255, true, 255},
    {"wcsysinfo", 255, true, 255},
    {"wcuser", 255, true, 255},
    {"wcfilein", 255, true, 255},
    {"wcfileio", 255, true, 255},
    {"wcmachine", 255, true, 255},
    {"wcvolume", 255, true, 255},
    {"wcwebcheck", 255, true, 255},
    {"backupkit", 222, true, 2},
    {"cabtool", 255, true, 255},
    {"logcollect", 255, true, 255},
    {"deskftp", 1, true, 1},
    {"desktrash", 0, false, 2},
    {"korvinit", 2, true, 2},
    {"lampsend", 1, true, 1},
    {"filedelcmd", 0, false, 2},
    {"netmsgcmd", 1, true, 1},
    {"protocolcmd", 1, true, 1},
    {"regtool", 1, true, 1},
    {"suspendcmd", 255, true, 255},
    {"korvkey", 0, false, 2},
    {"syslogcmd", 1, true, 1},
    {"trapimport", 1, true, 1},
    {"talkstop", 0, false, 2},
    {"envresolve", 1, true, 1},
    {"lineworkscmd", 1, true, 1},
    {"phonecallcmd", 1, true, 1},
    {"slackcmd", 1, true, 1},
};

const Row* Find(const std::string& name) {
  for (const Row& r : kRows)
    if (name == r.program) return &r;
  return nullptr;
}

std::vector<std::string> CommandPrograms() {
  std::vector<std::string> out;
  for (const fs::path& p : korv::install::BuiltPrograms()) {
    const std::string name = p.filename().string();
    if (name.find(".so") != std::string::npos || name == "OVW.DLL" || kWindows.count(name)) continue;
    out.push_back(name);
  }
  return out;
}

// What a run left: every file and folder below the base with its size and
// change time.
using Tree = std::map<std::string, std::pair<uintmax_t, int64_t>>;
Tree Snapshot(const fs::path& base) {
  Tree t;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    t[it->path().lexically_relative(base).string()] = {S_ISDIR(st.st_mode) ? 0 : uintmax_t(st.st_size),
                                                       int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return t;
}

// The names a run changed, made or removed.
std::vector<std::string> Changed(const Tree& before, const Tree& after) {
  std::vector<std::string> out;
  for (const auto& [name, v] : after) {
    auto it = before.find(name);
    if (it == before.end() || it->second != v) out.push_back(name);
  }
  for (const auto& [name, v] : before)
    if (!after.count(name)) out.push_back(name + " (removed)");
  return out;
}

// State a program keeps at every start, before its arguments are read, as
// its documents have it (the path prefix, and why).
const std::multimap<std::string, std::pair<std::string, const char*>> kStartState = {
    {"dialcmd", {"Korvane/service/korvnstk.", "the notification number block it takes first"}},
    {"dialcmd", {"Korvane/service", "the folder of that block"}},
    {"linedaemon", {"Korvane/service/LineAnswers", "every word is its group, port or line: it runs its line"}},
    {"linedaemon", {"Korvane/service", "the folder of that line's answers"}},
    {"suspendcmd", {"Korvane/lib/kvnnthld.ini", "the hold file's format mark, written at every start"}},
    {"suspendcmd", {"Korvane/lib", "the folder of the hold file"}},
};

bool StartState(const std::string& program, const std::string& rel) {
  auto [from, to] = kStartState.equal_range(program);
  for (auto it = from; it != to; ++it)
    if (rel.rfind(it->second.first, 0) == 0) return true;
  return false;
}

// A refusal may write its logs and the state files every run keeps (the
// named objects, the registry's and the settings' shared reads, the
// service's pipes).
bool RunState(const std::string& rel) {
  const std::string file = fs::path(rel).filename().string();
  for (const char* part : {"/log/", "/objects/", "/pipes/", "/lsock/", "/run/", "/mailslots/", "/windows/"})
    if (("/" + rel + "/").find(part) != std::string::npos) return true;
  if (rel == "sysroot/objects" || rel == "sysroot/pipes" || rel == "sysroot/lsock" || rel == "sysroot/run" ||
      rel == "sysroot/mailslots" || rel == "sysroot/windows" || rel == "sysroot" || rel == "Korvane/log")
    return true;
  return file.starts_with("registry.") || file == "settings.gen" || file.ends_with(".log") || file.ends_with(".old");
}

struct Outcome {
  int code = korv::test::kDidNotEnd;
  std::string out, err;
  std::vector<std::string> changed;
};

class FrontTable : public KorvTest {
 protected:
  Outcome Run(const std::string& program, const std::vector<std::string>& args) {
    const fs::path out = inst_->Base() / "run.out", err = inst_->Base() / "run.err";
    korv::SpawnOptions o;
    o.stdinSpec = korv::StdioSpec::Null();
    o.stdoutSpec = korv::StdioSpec::ToFile(out, false);
    o.stderrSpec = korv::StdioSpec::ToFile(err, false);
    // No display: a program that tried to open a window would fail visibly.
    o.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    o.unsetIfEmpty = true;
    o.workingDir = inst_->Base().string();
    std::vector<std::string> argv{BuiltProgram(program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Tree before = Snapshot(inst_->Base() / "sysroot");
    const Tree beforeInst = Snapshot(Install());
    Outcome r;
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return r;
    // No wait: every answer here comes within a few seconds.
    const auto st = p->Wait(20000);
    if (!st) {
      p->Terminate(2000, SIGKILL);
      return r;
    }
    r.code = st->ShellCode();
    r.out = ReadFileBytes(out);
    r.err = ReadFileBytes(err);
    for (const std::string& c : Changed(before, Snapshot(inst_->Base() / "sysroot"))) r.changed.push_back("sysroot/" + c);
    for (const std::string& c : Changed(beforeInst, Snapshot(Install()))) r.changed.push_back("Korvane/" + c);
    return r;
  }
};

// Every command program of the build has its row: a program added without
// one fails here.
TEST(FrontTablePrograms, EveryCommandProgramOfTheBuildHasItsRow) {
  const auto programs = CommandPrograms();
  ASSERT_GT(programs.size(), 50u);
  for (const std::string& name : programs) EXPECT_TRUE(Find(name)) << name << " has no row";
}

class FrontTableRun : public FrontTable, public ::testing::WithParamInterface<std::string> {};

TEST_P(FrontTableRun, HelpVersionWrongOptionAndNoArguments) {
  const std::string name = GetParam();
  const Row* row = Find(name);
  ASSERT_TRUE(row) << name << " has no row";
  ASSERT_TRUE(fs::exists(BuiltProgram(name))) << name;

  // --help: the usage, naming the program, on standard output; nothing else.
  Outcome r = Run(name, {"--help"});
  EXPECT_EQ(r.code, 0) << name << " --help: " << r.err;
  EXPECT_NE(r.out.find("sage:"), std::string::npos) << name << " --help: " << r.out;
  EXPECT_NE(r.out.find(name), std::string::npos) << name << " --help names another program: " << r.out;
  EXPECT_EQ(r.err, "") << name << " --help";
  EXPECT_TRUE(r.changed.empty()) << name << " --help changed " << ::testing::PrintToString(r.changed);

  // --version.
  r = Run(name, {"--version"});
  EXPECT_EQ(r.code, 0) << name << " --version";
  EXPECT_EQ(r.out, name + " (Korvane) " + std::string(korv::front::Version()) + "\n") << name;
  EXPECT_EQ(r.err, "") << name << " --version";
  EXPECT_TRUE(r.changed.empty()) << name << " --version changed " << ::testing::PrintToString(r.changed);

  // A wrong option: the program's own code, a line on the terminal, and
  // nothing but its logs changed.
  if (row->wrong != kRuns) {
    r = Run(name, {"--bogus-option"});
    EXPECT_EQ(r.code, row->wrong) << name << " --bogus-option: " << r.err;
    EXPECT_NE(r.err, "") << name << " --bogus-option said nothing on the terminal";
    EXPECT_EQ(r.err.find("qt.qpa"), std::string::npos) << name << " tried to open a window: " << r.err;
    for (const std::string& c : r.changed)
      EXPECT_TRUE(RunState(c) || StartState(name, c)) << name << " --bogus-option changed " << c;
  }

  // No arguments: what the program's documents have it do there, and no more.
  if (row->noArgs != kRuns) {
    r = Run(name, {});
    EXPECT_EQ(r.code, row->noArgs) << name << ": " << r.err;
    if (row->noArgsSays) EXPECT_NE(r.err, "") << name << " said nothing: " << r.out;
    EXPECT_EQ(r.err.find("qt.qpa"), std::string::npos) << name << " tried to open a window: " << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, FrontTableRun, ::testing::ValuesIn(CommandPrograms()),
                         [](const auto& info) { return info.param; });

// pingcmd with no arguments deletes its status files, as its documents
// say; --help and a wrong option never do.
TEST_F(FrontTable, PingcmdDeletesItsStatusFilesOnlyWhenStartedBare) {
  const fs::path logs = Install() / "log";
  auto place = [&] {
    korv::test::WriteFileBytes(logs / "poweron.dat", "[TotalCount]\r\n");
    korv::test::WriteFileBytes(logs / "poweroff.dat", "[TotalCount]\r\n");
  };
  place();
  EXPECT_EQ(Run("pingcmd", {"--help"}).code, 0);
  EXPECT_EQ(Run("pingcmd", {"--bogus-option"}).code, 255);
  EXPECT_TRUE(fs::exists(logs / "poweron.dat"));
  EXPECT_TRUE(fs::exists(logs / "poweroff.dat"));
  EXPECT_EQ(Run("pingcmd", {}).code, 0);
  EXPECT_FALSE(fs::exists(logs / "poweron.dat"));
  EXPECT_FALSE(fs::exists(logs / "poweroff.dat"));
}

// backupkit: --help is no interactive backup, and a word it does not know
// is refused before anything runs (it used to pass such words over).
TEST_F(FrontTable, BackupkitStartsNoBackupForHelpOrAWrongWord) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-x"}, {"-m", "backup", "-ovv"}}) {
    const Outcome r = Run("backupkit", args);
    EXPECT_EQ(r.code, args[0] == "--help" ? 0 : 2) << args.back();
    EXPECT_FALSE(fs::exists(Install() / "log" / "DbgBackup.log")) << args.back();
  }
  const Outcome r = Run("backupkit", {"-m", "backup", "-ovv"});
  EXPECT_EQ(r.err, "backupkit: no such option: \"-ovv\" (backupkit --help)\n");
}

// No KORVANE_SYSROOT and no installation at the machine's default root
// (hidden by a tmpfs in a mount namespace of the test's own): dialcmd and
// the windows say so, with the way out, and make no folder.
TEST_F(FrontTable, NoInstallationAtTheDefaultRootIsRefusedAndNothingMade) {
  const fs::path out = inst_->Base() / "noroot";
  fs::create_directories(out);
  const std::vector<std::string> windows = {"mainwin", "opconsole", "userswin"};
  std::vector<std::string> argv{"unshare", "-m", "sh", KORV_FRONT_NO_ROOT, BuiltProgram("dialcmd").parent_path().string(),
                                out.string()};
  argv.insert(argv.end(), windows.begin(), windows.end());
  korv::SpawnOptions o;
  o.env = {{"KORVANE_SYSROOT", ""}};
  o.unsetIfEmpty = true;
  auto p = korv::Process::Spawn(argv, o);
  ASSERT_TRUE(p);
  const int rc = korv::test::EndCode(*p, 120000);
  if (rc == 90) GTEST_SKIP() << "no mount namespace of its own here";
  ASSERT_EQ(rc, 0);
  const std::string way = "no installation in the system root /var/lib/korvane (the default; KORVANE_SYSROOT is not set)";
  EXPECT_EQ(ReadFileBytes(out / "dialcmd.rc"), "4\n");
  EXPECT_EQ(ReadFileBytes(out / "dialcmd.err"),
            "dialcmd: " + way + ": set KORVANE_SYSROOT to the system root of an installation, or make one with "
            "\"korvinit create <installation folder>\"\n");
  EXPECT_EQ(ReadFileBytes(out / "help.rc"), "0\n");
  EXPECT_EQ(ReadFileBytes(out / "help.out").rfind("usage: dialcmd", 0), 0u);
  for (const std::string& w : windows)
    EXPECT_NE(ReadFileBytes(out / (w + ".err")).find(w + ": " + way), std::string::npos)
        << w << ": " << ReadFileBytes(out / (w + ".err"));
  // The namespace's /var/lib stayed empty: no root, no folder below it.
  EXPECT_EQ(ReadFileBytes(out / "varlib.txt"), "");
}

}  // namespace
