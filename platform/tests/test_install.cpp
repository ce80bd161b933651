// The default installation's standard message files of the mail monitor:
// registry entries naming files that an independent decoder reads as CP932,
// and a repeated installation that keeps what the operator changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "korv/install.h"
#include "korv/install_desktop.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::KorvTest;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

const char* const kPresets[] = {"MmonCatcher", "MmonMsnger", "MmonTEL", "MmonFAX1", "MmonBoard", "MmonSpeech"};

std::string EntryKey(const std::string& name) {
  return std::string(korv::reg::kProductRoot) + "\\Setting\\CustomFile\\" + name;
}

std::optional<std::string> Value(const std::string& name, const char* value) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(EntryKey(name), k) != korv::reg::Status::Ok) return std::nullopt;
  std::string v;
  if (k->GetString(value, v) != korv::reg::Status::Ok) return std::nullopt;
  return v;
}

void Set(const std::string& name, const char* value, const std::string& text) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(EntryKey(name), k), korv::reg::Status::Ok);
  ASSERT_EQ(k->SetString(value, text), korv::reg::Status::Ok);
}

class InstallTest : public KorvTest {
 protected:
  fs::path FileOf(const std::string& name) {
    auto v = Value(name, "CustomFileName");
    return v ? fs::path(korv::path::Join(Install().string(), korv::path::MapWindowsPath(*v))) : fs::path();
  }
  // The file decoded by iconv, strictly (any byte that is not CP932 fails).
  std::optional<std::string> Iconv(const fs::path& file) {
    const fs::path out = Install() / "temp" / "iconv.out";
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    auto p = korv::Process::Spawn({"iconv", "-f", "CP932", "-t", "UTF-8", file.string()}, o);
    if (!p) return std::nullopt;
    auto st = p->Wait(30000);
    if (!st || !st->Exited() || st->code != 0) return std::nullopt;
    return ReadFileBytes(out);
  }
};

TEST_F(InstallTest, MailMonitorMessageFilesAreInstalledAsCp932Text) {
  std::set<std::string> files;
  for (const char* name : kPresets) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Value(name, "CustomFileName"));
    EXPECT_FALSE(Value(name, "DispName").value_or("").empty());  // what the settings window lists
    const fs::path file = FileOf(name);
    files.insert(file.string());
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const std::string bytes = ReadFileBytes(file);
    // CR LF line ends only.
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
      }
    }
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    const auto text = Iconv(file);
    ASSERT_TRUE(text) << "not CP932: " << file;
    EXPECT_NE(text->find("~MailSubject~"), std::string::npos) << *text;
    EXPECT_NE(text->find("メール"), std::string::npos) << *text;

    // The agent's mail actions share three of these files and fill in only
    // the sender, the subject and the mail text; any other name would reach
    // the reader unexpanded.
    const std::string n(name);
    if (n == "MmonCatcher" || n == "MmonTEL" || n == "MmonFAX1") {
      static const std::regex var("~[A-Za-z0-9:_-]+~");
      for (auto it = std::sregex_iterator(text->begin(), text->end(), var); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(std::set<std::string>({"~MailSenderName~", "~MailSenderAddr~", "~MailSubject~",
                                           "~ReceivedMail~"})
                        .count(it->str()))
            << it->str();
    }
  }
  EXPECT_EQ(files.size(), std::size(kPresets));  // six files, none shared
  // Only a telephone text ending in ".tp" has its variables filled in before it is spoken.
  EXPECT_EQ(FileOf("MmonTEL").extension(), ".tp");
}

TEST_F(InstallTest, RepeatedInstallationKeepsWhatTheOperatorChanged) {
  const fs::path catcher = FileOf("MmonCatcher");
  const fs::path tel = FileOf("MmonTEL");
  const fs::path board = FileOf("MmonBoard");
  const fs::path speech = FileOf("MmonSpeech");
  WriteFileBytes(catcher, "own text\r\n");                   // edited file
  Set("MmonTEL", "CustomFileName", "lib\\own\\tel.tp");    // another file chosen
  fs::remove(tel);                                          // ... and the old one removed
  Set("MmonMsnger", "DispName", "Messenger");               // renamed entry
  fs::remove(board);                                        // file lost, value still names it
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Open(EntryKey("MmonSpeech"), k), korv::reg::Status::Ok);
    ASSERT_EQ(k->DeleteValue("CustomFileName"), korv::reg::Status::Ok);  // value lost
  }
  const std::string speechText = ReadFileBytes(speech);

  korv::install::CreateDefault(Install());

  EXPECT_EQ(ReadFileBytes(catcher), "own text\r\n");
  EXPECT_EQ(Value("MmonTEL", "CustomFileName"), "lib\\own\\tel.tp");
  EXPECT_FALSE(fs::exists(tel));  // not brought back beside the operator's choice
  EXPECT_EQ(Value("MmonMsnger", "DispName"), "Messenger");
  ASSERT_TRUE(fs::exists(board));
  EXPECT_TRUE(Iconv(board));
  EXPECT_EQ(FileOf("MmonSpeech"), speech);
  EXPECT_EQ(ReadFileBytes(speech), speechText);
  // No temporary file is left beside the message files.
  for (const auto& e : fs::directory_iterator(catcher.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
}

}  // namespace

namespace {

int RunKorvinit(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> argv{korv::test::BuiltProgram("korvinit").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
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

}  // namespace
