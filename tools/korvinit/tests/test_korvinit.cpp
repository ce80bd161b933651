// korvinit as the installation's set-up runs it: what create makes beyond
// the registry defaults, what link renews and what it leaves to the
// operator, and the launcher's definition.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/install.h"
#include "korv/install_desktop.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

int RunKorvinit(const std::vector<std::string>& args, const fs::path& out, const fs::path& err = {}) {
  std::vector<std::string> argv{korv::test::BuiltProgram("korvinit").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  if (!err.empty()) o.stderrSpec = korv::StdioSpec::ToFile(err);
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(60000);
  return st && st->Exited() ? st->code : -1;
}

std::string RegString(const std::string& sub, const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\" + sub, k) != korv::reg::Status::Ok) return "<no key>";
  std::string v;
  return k->GetString(name, v) == korv::reg::Status::Ok ? v : "<no value>";
}

// A folder whose paths a request's file field cannot carry is refused with
// the reason, before anything is made: one whose path is no UTF-8, and one
// so long that the installation's own names below it would not fit. A
// folder whose name CP932 lacks a character of (café) is taken.
TEST(Korvinit, CreateRefusesAFolderWhosePathsARequestCannotCarry) {
  korv::test::TempInstallation inst(false);
  const fs::path out = inst.Base() / "out.txt", err = inst.Base() / "err.txt";
  struct Case {
    fs::path folder;
    const char* reason;
  } cases[] = {
      {inst.Base() / "caf\xE9" / "Korvane", "is no UTF-8 text"},
      {inst.Base() / std::string(200, 'l') / std::string(130, 'o') / "Korvane", "bytes in a request's file field of 520"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(RunKorvinit({"create", c.folder.string()}, out, err), 1);
    const std::string said = ReadFileBytes(err);
    EXPECT_NE(said.find("korvinit: the folder's path "), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(c.folder));
    EXPECT_TRUE(korv::reg::InstallPath().empty()) << "an installation was made";
  }
  const fs::path cafe = inst.Base() / "café" / "Korvane";
  ASSERT_EQ(RunKorvinit({"create", cafe.string()}, out, err), 0) << ReadFileBytes(err);
  EXPECT_EQ(korv::reg::InstallPath(), cafe.string());
}

// What korvinit create makes beyond the registry defaults: the program
// folder's links, the demo group's title, the receive box, the monitors'
// standard message files where their programs look for them.
TEST(Korvinit, CreateLinksTheBuiltProgramsAndShowNamesTheMissingOnes) {
  korv::test::TempInstallation inst(false);
  const fs::path out = inst.Base() / "out.txt";
  ASSERT_EQ(RunKorvinit({"create", inst.Install().string()}, out), 0);
  const fs::path program = inst.Install() / "program";
  for (const char* name : {"dialcmd", "alertcore", "linedaemon", "mncmdsvc", "netmsgcmd", "envwin", "mainwin",
                           "libmailactlib.so"}) {
    const fs::path p = program / name;
    const fs::path built = korv::test::BuiltProgram(name);
    if (!fs::exists(built) && !fs::exists(built.parent_path().parent_path() / "lib" / name))
      continue;  // not built in this tree
    ASSERT_TRUE(fs::is_symlink(p)) << p;
    EXPECT_TRUE(fs::exists(p)) << p;  // the link resolves
  }
  // Tests and the helpers built beside them stay out.
  for (const char* name : {"envdata_tests", "mainwin_screenshot", "linetester_screenshot", "dialcmd_stuck_service",
                           "liblinedaemon_nogetrandom.so", "libbackup_marker_lib.so", "nrb_receiver",
                           "logintest_holder", "msgidlib_rules_crosscheck"})
    EXPECT_FALSE(fs::exists(program / name) || fs::is_symlink(program / name)) << name;
  // The desktop agent's programs: the console restarts itself and the agent
  // switch starts it from there.
  const fs::path agentProgram = korv::install::DesktopAgentDir(inst.Install()) / "Program";
  for (const char* name : {"deskwatch", "desktrash", "deskftp", "deskconsole", "versionshow"}) {
    if (!fs::exists(korv::test::BuiltProgram(name))) continue;  // not built in this tree
    EXPECT_TRUE(fs::is_symlink(agentProgram / name)) << name;
    EXPECT_TRUE(fs::exists(agentProgram / name)) << name;
  }
  // The programs' folder is writable by its owner only; the data folders
  // stay open to the group.
  struct stat prog {};
  ASSERT_EQ(::stat(program.c_str(), &prog), 0);
  EXPECT_EQ(prog.st_mode & 0777, 0755u);
  struct stat lib {};
  ASSERT_EQ(::stat((inst.Install() / "lib").c_str(), &lib), 0);
  EXPECT_EQ(lib.st_mode & 0777, 0770u);
  // The transfer key of export files is made at set-up, private.
  struct stat key {};
  ASSERT_EQ(::stat((korv::SysRoot() / "transfer.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  if (korv::KorvaneGid() >= 0 && ::geteuid() == 0) {
    EXPECT_EQ(lib.st_gid, static_cast<gid_t>(korv::KorvaneGid()));
    EXPECT_EQ(key.st_gid, static_cast<gid_t>(korv::KorvaneGid()));
  }
  EXPECT_EQ(key.st_size, 64);
  ASSERT_EQ(RunKorvinit({"show"}, out), 0);
  std::string shown = ReadFileBytes(out);
  EXPECT_EQ(shown.find("(missing)"), std::string::npos) << shown;
  fs::remove(program / "dialcmd");
  ASSERT_EQ(RunKorvinit({"show"}, out), 0);
  shown = ReadFileBytes(out);
  EXPECT_NE(shown.find("  dialcmd  (missing)"), std::string::npos) << shown;
  // link puts it back; a real file of the operator's stays.
  fs::remove(program / "mncmdsvc");  // never written through the link: that is the built program
  WriteFileBytes(program / "mncmdsvc", "#!/bin/sh\n");
  ASSERT_EQ(RunKorvinit({"link"}, out), 0);
  EXPECT_TRUE(fs::is_symlink(program / "dialcmd"));
  EXPECT_FALSE(fs::is_symlink(program / "mncmdsvc"));

  // The demo group has the title the class library reads.
  EXPECT_NE(ReadFileBytes(inst.Install() / "lib/group/group.001").find("Title=demo"), std::string::npos);
  // The receive box of smtprecv and pop3recv, registered and made.
  EXPECT_EQ(RegString("Mail\\Path\\MsgBoxFile\\TempMail", "FolderName"), "一時受信\\MAIL");
  EXPECT_TRUE(fs::is_directory(inst.Install() / "mail" / "一時受信" / "MAIL"));
  // The monitors' standard files, non-empty, where each monitor reads them
  // (the device monitor below the service folder).
  for (const char* key : {"DevmonMAIL", "PowerMonMsg", "WebSrvMonMsg"}) {
    const std::string rel = RegString(std::string("Setting\\CustomFile\\") + key, "CustomFileName");
    ASSERT_EQ(rel.rfind("data\\Template\\", 0), 0u) << key << " " << rel;
    const std::string file = rel.substr(std::string("data\\Template\\").size());
    for (const fs::path& dir : {inst.Install() / "data/Template", inst.Install() / "service/data/Template"}) {
      std::error_code ec;
      EXPECT_GT(fs::file_size(dir / file, ec), 0u) << dir / file;
    }
  }
}

// A program built after the installation was made: link gives the desktop
// agent's folder its link too, and keeps a file the operator put there.
TEST(Korvinit, LinkRenewsTheDesktopAgentsPrograms) {
  korv::test::TempInstallation inst(false);
  const fs::path out = inst.Base() / "out.txt";
  ASSERT_EQ(RunKorvinit({"create", inst.Install().string()}, out), 0);
  const fs::path agentProgram = korv::install::InstalledDesktopAgentDir() / "Program";
  ASSERT_EQ(agentProgram, korv::install::DesktopAgentDir(inst.Install()) / "Program");
  for (const char* name : {"deskconsole", "deskwatch"})
    if (!fs::exists(korv::test::BuiltProgram(name))) GTEST_SKIP() << name << " is not built in this tree";
  // As korvinit create leaves it when the console was not built yet.
  fs::remove(agentProgram / "deskconsole");
  fs::remove(agentProgram / "deskwatch");  // never written through the link
  WriteFileBytes(agentProgram / "deskwatch", "#!/bin/sh\n");
  ASSERT_EQ(RunKorvinit({"link"}, out), 0) << ReadFileBytes(out);
  ASSERT_TRUE(fs::is_symlink(agentProgram / "deskconsole"));
  EXPECT_TRUE(fs::equivalent(agentProgram / "deskconsole", korv::test::BuiltProgram("deskconsole")));
  EXPECT_FALSE(fs::is_symlink(agentProgram / "deskwatch"));
  EXPECT_EQ(ReadFileBytes(agentProgram / "deskwatch"), "#!/bin/sh\n");
}

// The lines of a CP932 file as UTF-8, without their CR LF.
std::vector<std::string> CsvLines(const fs::path& file) {
  std::vector<std::string> out;
  const std::string text = korv::codec::TextFromCp932(ReadFileBytes(file));
  for (size_t at = 0; at < text.size();) {
    const size_t lf = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, lf - at - (lf > at && text[lf - 1] == '\r' ? 1 : 0)));
    at = lf + 1;
  }
  return out;
}

// The launcher's definition names programs the folder holds, each below a
// folder; korvinit link renews it while its first line is korvinit's mark
// and keeps it once an operator took the line out.
TEST(Korvinit, LauncherDefinitionNamesTheBuiltProgramsAndStaysTheOperatorsOnceChanged) {
  korv::test::TempInstallation inst(false);
  const fs::path out = inst.Base() / "out.txt";
  ASSERT_EQ(RunKorvinit({"create", inst.Install().string()}, out), 0);
  const fs::path csv = inst.Install() / "program" / "kvnlauncher.csv";
  const std::vector<std::string> lines = CsvLines(csv);
  ASSERT_GT(lines.size(), 2u);
  ASSERT_EQ(lines[0].rfind("# ", 0), 0u) << lines[0];
  const std::string mark = lines[0];
  size_t entries = 0;
  bool folderOpen = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const size_t c1 = lines[i].find(',');
    ASSERT_NE(c1, std::string::npos);
    const std::string level = lines[i].substr(c1 + 1, 1);
    if (level == "0") {
      EXPECT_EQ(lines[i].size(), c1 + 2);  // a folder: caption and level only
      ASSERT_TRUE(i + 1 < lines.size());
      EXPECT_EQ(lines[i + 1].substr(lines[i + 1].find(',') + 1, 2), "1,") << "an empty folder";
      folderOpen = true;
      continue;
    }
    ASSERT_EQ(lines[i].substr(c1 + 1, 2), "1,");
    EXPECT_TRUE(folderOpen);
    const std::string rest = lines[i].substr(c1 + 3);
    const std::string program = rest.substr(0, rest.find(','));
    EXPECT_TRUE(fs::exists(inst.Install() / "program" / program)) << program;  // a link that resolves
    ++entries;
  }
  // An entry carries what the main window starts its program with.
  for (const char* entry : {"メイン画面,1,mainwin", "連絡網,1,chainedit,001", "ネットワーク監視,1,netmonset,/p"}) {
    const std::string program = std::string(entry).substr(std::string(entry).rfind(",1,") + 3);
    if (fs::exists(korv::test::BuiltProgram(program.substr(0, program.find(',')))))
      EXPECT_NE(std::find(lines.begin(), lines.end(), entry), lines.end()) << entry;
  }
  EXPECT_GT(entries, 0u);

  // An older definition of korvinit's is renewed.
  ASSERT_TRUE(korv::test::OwnLauncherDefinition(inst.Install(), korv::codec::TextToCp932(mark + "\r\nOld,0\r\n")));
  ASSERT_EQ(RunKorvinit({"link"}, out), 0);
  EXPECT_EQ(CsvLines(csv), lines);
  // The operator's own stays as it is.
  const std::string own = korv::codec::TextToCp932("ツール,0\r\nエディタ,1,mainwin,-x\r\n");
  ASSERT_TRUE(korv::test::OwnLauncherDefinition(inst.Install(), own));
  ASSERT_EQ(RunKorvinit({"link"}, out), 0);
  ASSERT_EQ(RunKorvinit({"create", inst.Install().string()}, out), 0);
  EXPECT_EQ(ReadFileBytes(csv), own);
  for (const auto& e : fs::directory_iterator(csv.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".renew"), std::string::npos) << e.path();
}

}  // namespace
