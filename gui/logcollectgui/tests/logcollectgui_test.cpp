// logcollectgui -b as a process on a `korvinit create` installation, with a
// private systemd-journald (its own /run in a private mount namespace): the
// registry dump keeps no stored secret, the journal exports follow the event
// log mapping of the message monitor, the list's commands run as argument
// vectors, and the real logcollect packs the files (read back with gcab).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/secretname.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/modes.h"
#include "korv/logcollectgui/collect.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

namespace {

const std::string kSetting = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";

struct RunResult {
  int code = -1;
  std::string out;
};

RunResult RunProg(const std::vector<std::string>& argv, const fs::path& dir, std::vector<std::pair<std::string, std::string>> env = {}) {
  korv::SpawnOptions o;
  o.workingDir = dir;
  o.env = std::move(env);
  o.stdoutSpec = korv::StdioSpec::ToFile(dir / "run.out", false);
  o.stderrSpec = korv::StdioSpec::ToFile(dir / "run.out", true);
  RunResult r;
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return r;
  auto st = p->Wait(120000);
  r.code = st ? st->ShellCode() : -1;
  r.out = ReadFileBytes(dir / "run.out");
  return r;
}

class LogCollectGui : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    program_ = Install() / "program";
    fs::create_directories(program_);
    fs::create_directories(Install() / "temp");
    fs::create_directories(Install() / "data");
    for (const char* p : {"logcollectgui", "logcollect"}) {
      fs::remove(program_ / p);
      fs::copy_file(korv::test::BuiltProgram(p), program_ / p, fs::copy_options::overwrite_existing);
    }
    // Records its arguments one per line into the file named first.
    WriteFileBytes(program_ / "argrec", "#!/bin/sh\nout=$1\nshift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n");
    fs::permissions(program_ / "argrec", fs::perms::owner_all);
    work_ = Install() / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (journald_) {
      journald_->Kill();
      journald_->Wait(5000);
    }
    KorvTest::TearDown();
  }
  // A private journald; false (with the reason) where namespaces are refused.
  bool PrivateJournal(std::string& why) {
    if (!fs::exists(kJournald)) return why = "systemd-journald is not installed", false;
    if (::unshare(CLONE_NEWNS) != 0) return why = std::string("no mount namespace: ") + std::strerror(errno), false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return why = "mounts stay shared", false;
    if (::mount("korvrun", "/run", "tmpfs", 0, "size=64m") != 0) return why = "no tmpfs", false;
    if (fs::exists("/var/log/journal")) ::mount("korvjournal", "/var/log/journal", "tmpfs", 0, "size=64m");
    fs::create_directories("/run/systemd/journal");
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::Null();
    opt.stderrSpec = korv::StdioSpec::Null();
    journald_ = korv::Process::Spawn({kJournald}, opt);
    return journald_ && WaitFor([] { return fs::exists("/run/systemd/journal/dev-log"); });
  }
  void Logger(const std::string& priority, const std::string& tag, const std::string& text) {
    ASSERT_EQ(RunProg({"/usr/bin/logger", "-u", "/run/systemd/journal/dev-log", "-p", priority, "-t", tag, text}, work_).code, 0);
    ASSERT_TRUE(WaitFor([&] {
      return RunProg({"/usr/bin/journalctl", "-o", "cat", "-t", tag}, work_).out.find(text) != std::string::npos;
    }));
  }
  RunResult Collect(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(program_ / "logcollectgui").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProg(argv, work_, {{"QT_QPA_PLATFORM", "offscreen"}});
  }
  std::string DebugLog() const {
    std::string all;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(SysRoot().parent_path(), ec))
      if (e.path().filename() == "LogMlDbg.log") all += korv::codec::TextFromCp932(ReadFileBytes(e.path()));
    return all;
  }
  static constexpr const char* kJournald = "/lib/systemd/systemd-journald";
  fs::path program_, work_;
  std::unique_ptr<korv::Process> journald_;
};

}  // namespace

TEST_F(LogCollectGui, BatchRunPacksMaskedDumpJournalExportsAndCommandResults) {
  std::string why;
  if (!PrivateJournal(why)) GTEST_SKIP() << why;
  Logger("auth.err", "guard", "intrusion seen");
  Logger("user.notice", "appx", "application line");
  Logger("daemon.warning", "svcx", "system line");

  // Secret-looking names get the mask, others their value.
  const std::vector<std::pair<std::string, bool>> names = {
      {"SmtpPassword", true}, {"UserPwd", true},    {"ClientSecret", true}, {"AccessToken", true},
      {"LicenseKey", true},   {"MasterId", true},   {"CredentialFile", true}, {"authmode", true},
      {"MailServer", false},  {"RetryCount", false}};
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kSetting + "\\Collect", k), korv::reg::Status::Ok);
    for (const auto& [name, secret] : names) k->SetString(name, "value-of-" + name);
    k->SetDword("Count32", 42);
  }
  const fs::path out = Install() / "out";
  const std::string list =
      "# troubleshooting list\r\n"
      "?WorkDir=" + (Install() / "no/such/parent").string() + "\r\n"
      "?WorkDir=" + work_.string() + "\r\n"
      "&%KorvaneRoot%\\program\\argrec,%KorvaneRoot%/temp/args.txt \"a;touch " + (work_ / "pwned1").string() +
      "\" $(touch " + (work_ / "pwned2").string() + ") `id` %NoSuch%gone \"%LogDir%\"\r\n"
      "\\temp\\*.*\r\n";
  ASSERT_TRUE(korv::test::OwnLogFileList(Install(), list));
  fs::create_directories(out);
  // The stand-in for "still running": args.txt is packed from temp as the
  // command left it.
  const RunResult r = Collect({"-b", "-c", (out / "kv~date~.cab").string()});
  ASSERT_EQ(r.code, 0) << r.out;

  // The archive under its date-filled name stays (batch mode with -c).
  std::vector<fs::path> cabs;
  for (auto& e : fs::directory_iterator(out)) cabs.push_back(e.path());
  ASSERT_EQ(cabs.size(), 1u) << DebugLog();
  EXPECT_TRUE(std::regex_match(cabs[0].filename().string(), std::regex("kv\\d{8}\\.cab")));
  const RunResult listed = RunProg({"gcab", "-t", cabs[0].string()}, work_);
  ASSERT_EQ(listed.code, 0) << listed.out;
  for (const char* f : {"kvregdat.txt", "kvappevt.evt", "kvsysevt.evt", "kvsecevt.evt", "args.txt"})
    EXPECT_NE(listed.out.find(f), std::string::npos) << f << "\n" << listed.out;
  // The temporary files are gone.
  for (const char* f : {"kvregdat.txt", "kvappevt.evt", "kvsysevt.evt", "kvsecevt.evt"})
    EXPECT_FALSE(fs::exists(Install() / "temp" / f)) << f;

  const fs::path x = work_ / "x";
  fs::create_directories(x);
  ASSERT_EQ(RunProg({"gcab", "-x", "-C", x.string(), cabs[0].string()}, work_).code, 0);
  std::map<std::string, std::string> extracted;
  for (auto& e : fs::recursive_directory_iterator(x))
    if (e.is_regular_file()) extracted[e.path().filename().string()] = ReadFileBytes(e.path());

  const std::string dump = korv::codec::TextFromCp932(extracted["kvregdat.txt"]);
  EXPECT_NE(dump.find("[SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Collect]"), std::string::npos);
  EXPECT_NE(dump.find("PATH00=" + Install().string()), std::string::npos);
  EXPECT_NE(dump.find("Count32=42"), std::string::npos);
  for (const auto& [name, secret] : names) {
    EXPECT_EQ(korv::IsSecretName(name), secret) << name;
    const bool masked = dump.find(name + "=********") != std::string::npos;
    const bool plain = dump.find("value-of-" + name) != std::string::npos;
    EXPECT_EQ(masked, secret) << name;
    EXPECT_EQ(plain, !secret) << name;
  }
  // No line of the dump carries a value under a secret name.
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '[' || eq == std::string::npos) continue;
    if (korv::IsSecretName(line.substr(0, eq))) {
      EXPECT_EQ(line.substr(eq + 1), "********") << line;
    }
  }

  // The journal split as the message monitor splits it.
  EXPECT_NE(extracted["kvsecevt.evt"].find("MESSAGE=intrusion seen"), std::string::npos);
  EXPECT_EQ(extracted["kvsecevt.evt"].find("application line"), std::string::npos);
  EXPECT_NE(extracted["kvappevt.evt"].find("MESSAGE=application line"), std::string::npos);
  EXPECT_NE(extracted["kvsysevt.evt"].find("MESSAGE=system line"), std::string::npos);
  EXPECT_EQ(extracted["kvsysevt.evt"].find("intrusion"), std::string::npos);

  // The command's words arrived as literal arguments, one each.
  EXPECT_EQ(extracted["args.txt"], "a;touch " + (work_ / "pwned1").string() + "\n$(touch\n" +
                                       (work_ / "pwned2").string() + ")\n`id`\ngone\n" + (Install() / "log").string() +
                                       "\n");
  EXPECT_FALSE(fs::exists(work_ / "pwned1"));
  EXPECT_FALSE(fs::exists(work_ / "pwned2"));
  const std::string log = DebugLog();
  EXPECT_NE(log.find("コマンド実行終了。Code[0]"), std::string::npos) << log;
  EXPECT_NE(log.find("logcollect\" -l"), std::string::npos) << log;
}

TEST_F(LogCollectGui, BatchRunWithoutAPlaceDeletesTheAutomaticArchive) {
  // The work and journal folders it makes, and the journal exports kept
  // there, are the installation's whatever the umask.
  const fs::path made = work_ / "made", events = work_ / "events";
  ASSERT_TRUE(korv::test::OwnLogFileList(
      Install(), "?WorkDir=" + made.string() + "\r\n?EventLog=" + events.string() +
                     "\r\n&/bin/false\r\n&/no/such/program,x\r\n" + std::string(600, 'p') +
                     "\r\n&%KorvaneRoot%\\program\\argrec," + (work_ / "late.txt").string() + "\r\n"));
  RunResult r;
  {
    korv::test::ScopedUmask mask(077);
    r = Collect({"-b"});
  }
  ASSERT_EQ(r.code, 0) << r.out;
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, mode_t>>{
           {made, 02770}, {events, 02770}, {events / "kvappevt.evt", 0660}, {events / "kvsysevt.evt", 0660}})
    EXPECT_EQ(korv::test::RuleModeMismatch(path, mode), "");
  for (auto& e : fs::directory_iterator(made)) EXPECT_NE(e.path().extension(), ".cab") << e.path();
  // Made in the work folder, then deleted: nobody could be asked for a place.
  for (auto& e : fs::directory_iterator(work_)) EXPECT_NE(e.path().extension(), ".cab") << e.path();
  EXPECT_FALSE(fs::exists(work_ / "late.txt"));  // after the 600-byte line nothing runs
  const std::string log = DebugLog();
  EXPECT_NE(log.find("プロセス実行に失敗。Code[1], Cmd[\"/bin/false\"]"), std::string::npos) << log;
  EXPECT_NE(log.find("プロセス強制終了。Cmd[\"/bin/false\"]"), std::string::npos);
  EXPECT_NE(log.find("プロセス生成に失敗。Code["), std::string::npos);
}

// The list korvinit installs, as a person runs the collection on a fresh
// installation: the registry dump and the three journal exports are written
// into the list's own folder and packed with the logs (the exports empty
// where the machine keeps no journal, but there). That folder is cleared
// at each run: a key gone since the last run is no longer in the dump.
TEST_F(LogCollectGui, TheInstalledListPacksTheRegistryTheJournalAndTheLogs) {
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kSetting + "\\GoneBeforeTheSecondRun", k), korv::reg::Status::Ok);
    k->SetDword("Kept", 1);
  }
  const fs::path out = Install() / "out";
  fs::create_directories(out);
  auto collect = [&](const std::string& name) {
    const fs::path cab = out / name;
    const RunResult r = Collect({"-b", "-c", cab.string()});
    EXPECT_EQ(r.code, 0) << r.out;
    const RunResult listed = RunProg({"gcab", "-t", cab.string()}, work_);
    EXPECT_EQ(listed.code, 0) << listed.out;
    return listed.out;
  };
  const std::string first = collect("first.cab");
  for (const char* f : {"kvregdat.txt", "kvappevt.evt", "kvsysevt.evt", "kvsecevt.evt", "LogMlDbg.log"})
    EXPECT_NE(first.find(f), std::string::npos) << f << "\n" << first << DebugLog();
  ASSERT_EQ(korv::reg::Key::DeleteTree(kSetting + "\\GoneBeforeTheSecondRun"), korv::reg::Status::Ok);
  collect("second.cab");
  const fs::path x = work_ / "x";
  fs::create_directories(x);
  ASSERT_EQ(RunProg({"gcab", "-x", "-C", x.string(), (out / "second.cab").string()}, work_).code, 0);
  std::string dump;
  for (auto& e : fs::recursive_directory_iterator(x))
    if (e.path().filename() == "kvregdat.txt") dump = korv::codec::TextFromCp932(ReadFileBytes(e.path()));
  EXPECT_NE(dump.find("PATH00=" + Install().string()), std::string::npos) << dump.substr(0, 400);
  EXPECT_EQ(dump.find("GoneBeforeTheSecondRun"), std::string::npos);
}

// Making the texts reaches the system root: the test gets one of its own.
class LogCollectText : public korv::test::KorvTest {};

TEST_F(LogCollectText, VariablesAndDates) {
  korv::logcollect::TLogCollection c;
  c.installRoot = "/inst";
  c.logDir = "/inst/log";
  c.mdtRoot = "/md";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"%KorvaneRoot%\\temp", "/inst\\temp"}, {"%VRGroot%%JMQroot%", "/inst/inst"},
      {"a%Unknown%b", "ab"},                  {"end%", "end"},
      {"%LogDir%x%", "/inst/logx"},           {"%MDTroot%/%DTAroot%.", "/md/."},
      {"%SystemRoot%", korv::SystemDir().string()}, {"100%% sure", "100 sure"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.ExpandVariables(k.in), k.out) << k.in;
  EXPECT_TRUE(std::regex_match(c.ExpandDateTime("a~date~_~time~~x"), std::regex("a\\d{8}_\\d{6}~x")));
}
