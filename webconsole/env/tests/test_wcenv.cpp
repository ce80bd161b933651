// wcenv run as the agent service runs it, on installations made by
// korvinit create.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <filesystem>
#include <string>
#include <vector>

#include "dialrulelib.h"
#include "envdata/option.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

// Log lines are compared whole with these texts, as in logLines.back() == kFailed, so a wording
// changed in the program has to be changed here as well.
constexpr const char* kStart = "Korvane環境設定情報の収集/設定を開始します";
constexpr const char* kFailed = "Korvane環境設定情報の収集/設定が失敗しました";
// Written without the hive, as TRegistryEx takes it. ExportReg wants the full name, so
// StoredFilesByteForByte puts HKEY_LOCAL_MACHINE in front.
constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// The reply name r7.txt is the same in each request built here. A test that needs a different name
// for each request, such as the one on the objects folder, writes its header lines itself.
std::vector<std::string> Header(const std::string& code) {
  return {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
          "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"};
}
// The body stays empty for the codes that only ask: SysEnv, SysEnvSta, SCList and SSList.
std::string Request(const std::string& code, const std::vector<std::string>& body = {}) {
  return korv::test::WebRequestText(Header(code), body);
}

// Replies and logs are CP932, the literals of this file are not. A comparison with Japanese text
// goes through here, while a search for plain ASCII or a byte-for-byte comparison works on the raw
// bytes.
std::string Text(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

// The lines of one section of a reply, its header included.
std::vector<std::string> Section(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // A last line without CR LF runs to the end of the text; pos then lands past the size and the
    // loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    // Each line that begins with '[' decides anew, so the section ends at the next header, and a
    // name that stands twice gives the lines of both. The mail headers above the first section are
    // skipped. An empty line changes nothing and counts as a line of the section it stands in.
    if (!line.empty() && line[0] == '[') in = line == "[" + name + "]";
    if (in) out.push_back(line);
  }
  return out;
}
// Compares whole lines: "Count=2" is not found in a section that holds "Count=20".
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string ObjectFiles() {
  std::vector<std::string> names;
  // The log writers' shared state (one file per log, kept for the log's
  // next writer) is not a named object of a run.
  for (const auto& e : fs::directory_iterator(korv::ObjectsDir()))
    if (!e.path().filename().string().starts_with("logcore.")) names.push_back(e.path().filename().string());
  // The order of a directory_iterator is unspecified; without the sort two equal folders could
  // give different strings.
  std::sort(names.begin(), names.end());
  std::string s;
  for (const auto& n : names) s += n + "\n";
  return s;
}

// Each test gets an installation of its own from korvinit create, and wcenv runs on it as a
// separate process. The tests prepare and check the stored state from this process, through the
// data classes, the registry or the files, so a result does not rest on the program's own reply
// alone.
class Wcenv : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    // A fatal failure in SetUp makes gtest leave out the test body, so no test runs on an
    // installation that was not made.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wcenv", bytes); }
  // The product's registry as one string, to be compared before and after a run. The export goes
  // through a file in the installation's temp folder, which is removed again so that it does not
  // stay among the files of the installation.
  std::string Registry() {
    const std::string f = (Install() / "temp" / "export.reg").string();
    std::string why;
    EXPECT_EQ(korv::reg::ExportReg(korv::reg::kProductRoot, f, &why), korv::reg::Status::Ok) << why;
    std::string bytes = ReadFileBytes(f);
    fs::remove(f);
    // Two exports that both came out empty would compare equal; asking for the Setting key keeps
    // such a comparison from passing.
    EXPECT_NE(bytes.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting]"), std::string::npos);
    return bytes;
  }
  fs::path NetworkDat() { return Install() / "lib" / "Network" / "network.dat"; }
  size_t OutBoxFiles() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(korv::test::WebOutBox(Install()))) n += e.is_regular_file();
    return n;
  }
  // Writes straight into the registry, past wcenv and its checks. The key is relative to kRoot,
  // and one that is not there yet is created: Setting\PokeBell\Center1 is made this way.
  void SetSetting(const std::string& key, const std::string& name, int value) {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKey(std::string(kRoot) + "\\" + key, true));
    r.WriteInteger(name, value);
  }
  void SetSettingText(const std::string& key, const std::string& name, const std::string& value) {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKey(std::string(kRoot) + "\\" + key, true));
    r.WriteStringValue(name, value);
  }
};

// Checks form and order of a plain reply: the title line, the sections, the quoting of a value,
// and what must stay out.
TEST_F(Wcenv, SysEnvRepliesTheInstalledSettingsInTheWebConsoleOrder) {
  SetSettingText("Setting", "NotifyAdminCmdLine", "\"/opt/x y/run\"");
  WebRun run = Run(Request("SysEnv"));
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.Logged(kStart));
  EXPECT_EQ(run.logLines.back(), "Korvane環境設定情報の収集が完了しました");
  ASSERT_EQ(run.replies.size(), 1u);
  EXPECT_EQ(run.replies[0].extension(), ".txt");
  const std::string reply = Text(run.Reply());
  EXPECT_EQ(reply.rfind("Subject: Re: _%Korvane_WEBCONSOLE_Message\r\n", 0), 0u) << reply;
  const auto common = Section(reply, "Common");
  // The header is element 0 and the keys follow, so this size also guards the index used below.
  ASSERT_GE(common.size(), 11u);
  // Keys stand below the header in the reverse of the order they were written.
  EXPECT_EQ(common[1].rfind("ErrDialcmdRunSrvc=", 0), 0u);
  EXPECT_EQ(common.back().rfind("MasterID=", 0), 0u);
  // The stored value has quotes of its own. The reply puts the value in quotes and doubles the
  // inner ones, which gives three in a row at each end.
  EXPECT_TRUE(Has(common, "NotifyAdminCmdLine=\"\"\"/opt/x y/run\"\"\""));
  EXPECT_TRUE(Has(Section(reply, "ComDetail"), "Modem_vrn=99"));
  EXPECT_TRUE(Has(Section(reply, "VMail"), "VMMaxBox=20"));
  // Searched by key name in the whole reply, so even a masked password line would fail here.
  EXPECT_EQ(reply.find("VMailPassword"), std::string::npos);
  EXPECT_FALSE(Section(reply, "Modem").empty());
  // The request file is gone after the run. FrameRows shows the case in which it is kept.
  EXPECT_FALSE(fs::exists(run.requestPath));
}

// The installation folder as <install>, the system root as <sysroot>: both
// differ from run to run.
std::string WithoutTestFolders(std::string bytes, const fs::path& install) {
  // The installation is replaced before the system root: if one path lies beneath the other,
  // replacing the outer one first would leave the inner one unrecognised. The search starts again
  // at the front after each replacement and ends because the placeholder does not contain the
  // path.
  for (const auto& [from, to] : {std::pair{install.string(), "<install>"}, std::pair{korv::SysRoot().string(), "<sysroot>"}})
    for (size_t at; (at = bytes.find(from)) != std::string::npos;) bytes.replace(at, from.size(), to);
  return bytes;
}

// What a SysEnvSet of several lists stores, byte for byte: the registry as
// REGEDIT4 export of the settings key, network.dat and the dial-limit file
// (the test's folders replaced). KORV_WCENV_RENEW=1 writes them anew.
TEST_F(Wcenv, StoredFilesByteForByte) {
  auto normal = [&](const std::string& bytes) { return WithoutTestFolders(bytes, Install()); };
  const std::string logFolder = (Install() / "log2").string();
  fs::create_directories(logFolder);
  // NotifyAdminMail goes with NotifyAdmin, since a notice without a way to send it is refused (see
  // HostileRequestsChangeNothing). The Japanese sender and rule name take the CP932 path into each
  // file, and "a, b" is quoted because the comma would otherwise end the field.
  WebRun run = Run(Request("SysEnvSet", {"[Common]", "NotifyAdmin=1", "NotifyAdminMail=1", "NotifyAdminCycle=15",
                                         "[Log]", "LogFolder=" + logFolder,
                                         "[E-Mail]", "SMTPServer=127.0.0.9", "SMTPPort=2587", "From=Korvane 監視",
                                         "Address=korvane@localhost", "Return=ret@localhost",
                                         "[DialLimit]", "Method=3", "Second=900", "AllId=0", "Count=2",
                                         "Entry0=0005,0007,,夜間", "Entry1=0100,,,\"a, b\""}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const std::string f = (Install() / "temp" / "setting.reg").string();
  std::string why;
  // Exports the Setting key alone, so the fixture does not hold the rest of the product's keys.
  ASSERT_EQ(korv::reg::ExportReg(std::string("HKEY_LOCAL_MACHINE\\") + kRoot + "\\Setting", f, &why),
            korv::reg::Status::Ok)
      << why;
  struct Row {
    const char* fixture;
    std::string bytes;
  };
  const Row rows[] = {
      {"stored_setting.reg", ReadFileBytes(f)},
      {"stored_network.dat", ReadFileBytes(NetworkDat())},
      {"stored_kvnDlLim.ini", ReadFileBytes(Install() / "lib" / "kvnDlLim.ini")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    const std::string got = normal(r.bytes);
    // Stops before the renewal below, so an empty result can neither be written as a fixture nor
    // match an empty one.
    ASSERT_FALSE(got.empty());
    const fs::path fixture = fs::path(WCENV_TEST_DATA) / r.fixture;
    // In a renewing run the fixture is written just before it is read, so the comparison after it
    // passes whatever the program stored. The variable only has to exist: a value of 0 renews too.
    if (getenv("KORV_WCENV_RENEW")) WriteFileBytes(fixture, got);
    EXPECT_EQ(got, ReadFileBytes(fixture));
  }
  // The export is REGEDIT4 in CP932 with CR LF.
  EXPECT_EQ(rows[0].bytes.rfind("REGEDIT4\r\n", 0), 0u);
}

// The reply to SysEnv and to a SysEnvSet of one value on a fresh
// installation, byte for byte (CP932, CR LF; the installation folder as
// <install>). KORV_WCENV_RENEW=1 writes the fixtures anew.
TEST_F(Wcenv, RepliesByteForByte) {
  auto normal = [&](const std::string& bytes) { return WithoutTestFolders(bytes, Install()); };
  struct Row {
    const char* fixture;
    std::string request;
  };
  // The rows share one installation and the order counts: the second stores VMMaxBox 30, which a
  // SysEnv after it would show in place of the installed 20.
  const Row rows[] = {
      {"sysenv_korvinit.txt", Request("SysEnv")},
      {"sysenvset_vmmaxbox.txt", Request("SysEnvSet", {"[VMail]", "VMMaxBox=30"})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    WebRun run = Run(r.request);
    ASSERT_EQ(run.exitCode, 0);
    // Taken without Text(), so that the encoding and the line ends are part of the comparison.
    const std::string got = normal(run.Reply());
    const fs::path fixture = fs::path(WCENV_TEST_DATA) / r.fixture;
    if (getenv("KORV_WCENV_RENEW")) WriteFileBytes(fixture, got);
    EXPECT_EQ(got, ReadFileBytes(fixture));
  }
}

TEST_F(Wcenv, SysEnvSetOfCommonAloneKeepsEverythingElse) {
  // Values a fresh object would reset.
  SetSetting("Setting", "VMMaxBox", 7);
  // The registry holds 120; the loaded object holds it less 127, as checked below.
  SetSetting("Setting", "Modem_vrn", 120);
  const std::string before = Registry();
  // NotifyAdmin=2 counts as on: the object loads true and the reply shows 1. The command and its
  // line are given along because a notice needs a way to go out.
  WebRun run = Run(Request("SysEnvSet", {"[Common]", "NotifyAdmin=2", "NotifyAdminCmd=1", "NotifyAdminCycle=3", "MasterID=4711",
                                         "NotifyAdminCmdLine=\"/opt/x y/run\" -v"}));
  ASSERT_EQ(run.exitCode, 0);
  const std::vector<std::string> order = {kStart, "システムカレンダーを登録しました。", "システムスケジュールを登録しました。",
                                          "Korvane環境設定情報の設定が完了しました", "Korvane環境設定情報の収集が完了しました"};
  // The position moves forward only, so the lines must come in this order, with others allowed
  // between them. Once a line is missing, the position stays at the end and the lines after it are
  // reported as well.
  size_t at = 0;
  for (const std::string& want : order) {
    while (at < run.logLines.size() && run.logLines[at] != want) ++at;
    EXPECT_LT(at, run.logLines.size()) << "missing line: " << want;
  }
  // Read back from the store by this process, independent of what the reply claims.
  TKorvOption o;
  o.Load();
  // The demo mail server of network.dat is as it was.
  ASSERT_EQ(o.MailSrvDat->Count(), 1);
  EXPECT_EQ(o.MailSrvDat->Get(0)->SMTPServer, "127.0.0.1");
  EXPECT_EQ(o.MailSrvDat->Get(0)->SMTPPort, 2525);
  EXPECT_EQ(o.MailSrvDat->Get(0)->Address, "korvane@localhost");
  EXPECT_TRUE(o.MailSrvDat->Use);
  EXPECT_TRUE(o.NotifyAdmin);
  EXPECT_EQ(o.NotifyAdminCycle, 3);
  EXPECT_EQ(o.VMMaxBox, 7);
  // The store and the messages use the value plus 127: 120 is held as -7, and in the next test 110
  // as -17.
  EXPECT_EQ(o.Modem_vrn, 120 - 127);
  EXPECT_EQ(o.NotifyAdminCmdLine, "\"/opt/x y/run\" -v");
  // Stored encoded: the clear number must not stand in the field, but decoding has to give it
  // back.
  EXPECT_NE(o.MasterID, "4711");
  EXPECT_EQ(TKorvCrypt().Decode(o.MasterID), "4711");
  // The reply masks the connection ID; a request sending the mask back keeps it.
  const std::string reply = Text(run.Reply());
  EXPECT_TRUE(Has(Section(reply, "Common"), "MasterID=********"));
  EXPECT_FALSE(korv::test::HoldsNumber(reply, "4711"));
  EXPECT_TRUE(Has(Section(reply, "Common"), "NotifyAdmin=1"));
  // Were the mask taken as a new ID, the decoded value below would be eight asterisks.
  ASSERT_EQ(Run(Request("SysEnvSet", {"[Common]", "MasterID=********"})).exitCode, 0);
  TKorvOption again;
  again.Load();
  EXPECT_EQ(TKorvCrypt().Decode(again.MasterID), "4711");
  (void)before;
}

TEST_F(Wcenv, SysEnvSetLinesReplaceTheComLinesInPriorityOrder) {
  // COM2 stands first with priority 5, COM1 second with priority 1. The stored list has to follow
  // the priority, not the order of the request.
  WebRun run = Run(Request("SysEnvSet", {"[Modem]", "MailPort=1", "[Modem-COM2]", "Priorty=5", "LineNumber=0311",
                                         "[Modem-COM1]", "Priorty=1", "ModemType=0", "[Modem-LAN1]", "Priorty=0",
                                         "[ComDetail]", "Modem_vrn=110"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  TKorvOptionModemList lines;
  lines.Load();
  // Three line sections were sent and two lines are stored: LAN1 is not among them. The priorities
  // 1 and 5 come back as 0 and 1, the places in the sorted list.
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines.Get(0)->PortNumber, 1);
  EXPECT_EQ(lines.Get(0)->Priorty, 0);
  EXPECT_EQ(lines.Get(0)->ModemType, 0);
  EXPECT_EQ(lines.Get(1)->PortNumber, 2);
  EXPECT_EQ(lines.Get(1)->Priorty, 1);
  EXPECT_EQ(lines.Get(1)->LineNumber, "0311");
  // A new line takes the web console's defaults.
  EXPECT_EQ(lines.Get(1)->DTESpeed, 19200);
  EXPECT_EQ(lines.Get(1)->PortType, 2);
  // Checked for null first because the next line reads through the pointer. MailPort=1 in the
  // request names port 1, which the reply writes as COM1.
  ASSERT_NE(lines.GetCurrent(), nullptr);
  EXPECT_EQ(lines.GetCurrent()->PortNumber, 1);
  const std::string reply = Text(run.Reply());
  const auto com1 = Section(reply, "Modem-COM1");
  // The header and 14 keys. With the keys in reverse order, element 1 is the key written last and
  // the final element the one written first.
  ASSERT_EQ(com1.size(), 15u);
  EXPECT_EQ(com1[1], "NumberDisplay=0");
  EXPECT_EQ(com1.back(), "LineType=0");
  EXPECT_TRUE(Has(Section(reply, "Modem"), "MailPort=COM1"));
  EXPECT_TRUE(Has(Section(reply, "ComDetail"), "Modem_vrn=110"));
  TKorvOption o;
  o.Load();
  EXPECT_EQ(o.Modem_vrn, 110 - 127);
}

// Each row is one request that has to be refused as a whole. The registry, network.dat and the
// system calendar are compared after each, so a check that comes only after a store is noticed.
TEST_F(Wcenv, HostileRequestsChangeNothing) {
  fs::create_directories(Install() / "real");
  // The target exists and lies inside the installation, so the link on the way is what the rows
  // with "linked" are refused for.
  fs::create_symlink(Install() / "real", Install() / "linked");
  // The kind Daily has to exist. Otherwise its rows would be refused as an unknown kind, like
  // Statis-new, and the folder checks would not be reached.
  SetSettingText("Setting\\Record\\Daily", "FolderPath", "~KorvInstPath~\\Record");
  SetSetting("Setting\\Record\\Daily", "CycleType", 1);
  const std::string big(10240, 'a');
  // COM0 and COM257 are outside the port numbers taken, and COM01 is no accepted spelling of COM1.
  // In the bell row the literal is split because \x07b would be read as one character, 0x7b. The
  // calendar rows start with a valid [Common] section, so they also show that good sections ahead
  // of a bad one are not stored; 20240231 has the form of a date but names no day.
  const std::vector<std::vector<std::string>> rows = {
      {"[Modem-COM0]", "Priorty=1"},
      {"[Modem-COM1\\..]", "Priorty=1"},
      {"[Modem-COM257]"},
      {"[Modem-COM01]"},
      {"[Statis-new]", "CycleType=1"},
      {"[Statis-Daily]", "FolderPath=/"},
      {"[Statis-Daily]", "FolderPath=" + (Install() / "linked" / "rec").string()},
      {"[Statis-Daily]", "FolderPath=" + (Install() / "a" / ".." / ".." / "x").string()},
      {"[Common]", "NotifyAdminCycle=three"},
      {"[Common]", "NotifyAdmin=yes"},
      {"[Common]", "ShowProgramName=" + big},
      {"[Net]", "Opening=" + big},
      {"[Common]", "NotifyAdminCmdLine=run \"\" x"},
      // A notice the settings window could not save: no way, or no command.
      {"[Common]", "NotifyAdmin=1"},
      {"[Common]", "NotifyAdmin=1", "NotifyAdminCmd=1", "NotifyAdminCmdLine= "},
      {"[Modem]", "MailPort=9"},
      {"[Log-../x]", "RefreshType=1"},
      {"[Log]", "LogFolder=/"},
      {"[Log]", "LogFolder=" + (Install() / "linked").string()},
      {"[Command-new]", "Command=/bin/true"},
      {"[Net]", "Opening=a\x07" "b"},
      {"[Common]", "NotifyAdmin=1", "NotifyAdminMail=1", "[Calender]", "WeekDay=0,0,0,0,0,0,0", "2024x101=1"},
      {"[Common]", "NotifyAdmin=1", "NotifyAdminMail=1", "[Calender]", "WeekDay=0,0,0,0,0,0,0", "20240231=1"},
  };
  // Taken once, after the settings above. A row that stored something would therefore make the
  // rows after it fail too; the first failing row is the one to look at.
  const std::string reg = Registry();
  const std::string net = ReadFileBytes(NetworkDat());
  const std::string cal = ReadFileBytes(Install() / "lib" / "calender" / "calgrp.000");
  for (const auto& body : rows) {
    SCOPED_TRACE(body[0] + (body.size() > 1 ? " " + body[1].substr(0, 60) : ""));
    // Counted anew for each row, because the replies of earlier rows stay in the OutBox.
    const size_t before = OutBoxFiles();
    WebRun run = Run(Request("SysEnvSet", body));
    // A refusal ends with 255.
    EXPECT_EQ(run.exitCode, 255);
    // Refused with a reply that says why, as the run's log does.
    ASSERT_GE(run.logLines.size(), 3u);
    // The reason is the third line from the end of the log and kFailed the last; the reply has to
    // carry that same reason.
    EXPECT_TRUE(run.RefusedWithReply(run.logLines[run.logLines.size() - 3])) << run.ReplyBody() << "\n"
                                                                            << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(OutBoxFiles(), before + 1);
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_EQ(Registry(), reg);
    EXPECT_EQ(ReadFileBytes(NetworkDat()), net);
    EXPECT_EQ(ReadFileBytes(Install() / "lib" / "calender" / "calgrp.000"), cal);
  }
}

// The first section of the reply whose name begins with prefix.
std::string FirstSection(const std::string& reply, const std::string& prefix) {
  // The CR LF in the search ties the bracket to the start of a line, so one inside a value is not
  // taken. The prefix "Log-" does not match the plain [Log] section.
  const size_t at = reply.find("\r\n[" + prefix);
  if (at == std::string::npos) return "";
  const size_t end = reply.find(']', at);
  // Skips CR, LF and '[': with the match at 100 and "Log-Smain" after it, the ']' is at 112 and
  // the length is 112 - 100 - 3 = 9.
  return reply.substr(at + 3, end - at - 3);
}

// Log kinds and trigger commands are entries of the installation: a request may change some of
// their values, but not their names or files.
TEST_F(Wcenv, LogKindsAndTriggerCommands) {
  SetSettingText("Setting\\Log\\Smain", "DispName", "サービス");
  SetSettingText("Setting\\Log\\Smain", "FileName", "smain.log");
  SetSetting("Setting\\Log\\Smain", "RefreshType", 2);
  SetSettingText("Setting\\Command\\OnStart", "DispName", "開始時");
  SetSettingText("Setting\\Command\\OnStart", "Command", "");
  SetSetting("Setting\\Command\\OnStart", "Index", 0);
  const std::string reply = Text(Run(Request("SysEnv")).Reply());
  const auto log = Section(reply, "Log");
  // The header and three keys, LogFolder written last and MailCycleType first.
  ASSERT_EQ(log.size(), 4u) << reply;
  EXPECT_EQ(log[1].rfind("LogFolder=", 0), 0u);
  EXPECT_EQ(log[3].rfind("MailCycleType=", 0), 0u);
  // The section name is taken from the reply, so the test does not depend on which kind is shown
  // first.
  const std::string logKind = FirstSection(reply, "Log-");
  const std::string cmdKind = FirstSection(reply, "Command-");
  ASSERT_FALSE(logKind.empty());
  ASSERT_FALSE(cmdKind.empty());
  const auto kind = Section(reply, logKind);
  ASSERT_EQ(kind.size(), 7u);
  EXPECT_EQ(kind[1].rfind("ShowLogViewer=", 0), 0u);
  EXPECT_EQ(kind.back().rfind("DispName=", 0), 0u);
  const auto cmd = Section(reply, cmdKind);
  ASSERT_GE(cmd.size(), 4u);
  EXPECT_EQ(cmd[1].rfind("Index=", 0), 0u);
  EXPECT_EQ(cmd[2].rfind("Command=", 0), 0u);
  EXPECT_EQ(cmd[3].rfind("DispName=", 0), 0u);

  // The lists as they were before the request, compared entry by entry below.
  TKorvOptionLogList before;
  before.Load();
  const std::string folder = (Install() / "log2").string();
  // DispName and FileName are sent along with new values; the request succeeds and both keep what
  // they had.
  WebRun set = Run(Request("SysEnvSet", {"[Log]", "LogFolder=" + folder, "[" + logKind + "]",
                                         "RefreshType=4", "RefreshCycle=512", "DispName=changed", "FileName=x.log",
                                         "[" + cmdKind + "]", "Command=\"/opt/my tools/on start\" -q"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  TKorvOptionLogList logs;
  logs.Load();
  EXPECT_EQ(logs.MailCycle, before.MailCycle);
  EXPECT_EQ(logs.LogFolder, folder);
  // Needed before the loop, which pairs the two lists by index.
  ASSERT_EQ(logs.Count(), before.Count());
  for (int i = 0; i < logs.Count(); ++i) {
    const TKorvOptionLog* l = logs.Get(i);
    const TKorvOptionLog* b = before.Get(i);
    EXPECT_EQ(l->DispName, b->DispName);
    EXPECT_EQ(l->FileName, b->FileName);
    // The kind named in the request takes the new rule; in all others RefreshType has to be the
    // old one.
    if ("Log-" + l->Ident == logKind) {
      EXPECT_EQ(l->RefreshType, 4);
      EXPECT_EQ(l->RefreshCycle, 512);
    } else {
      EXPECT_EQ(l->RefreshType, b->RefreshType);
    }
  }
  TKorvOptionCmdList cmds;
  cmds.Load();
  bool found = false;
  for (int i = 0; i < cmds.Count(); ++i)
    if ("Command-" + cmds.Get(i)->Key == cmdKind) {
      found = true;
      // Stored as sent, quotes included, so that a path with spaces stays one word of the command.
      EXPECT_EQ(cmds.Get(i)->Command, "\"/opt/my tools/on start\" -q");
    }
  EXPECT_TRUE(found);
  // The folder sent back unchanged is kept.
  ASSERT_EQ(Run(Request("SysEnvSet", {"[Log]", "LogFolder=" + folder})).exitCode, 0);

  // Nothing mails logs to the administrator: the mailing settings sent back
  // as they stand pass, a change of one is refused by name and stores nothing.
  const std::string unchanged = "MailCycle=" + std::to_string(before.MailCycle);
  ASSERT_EQ(Run(Request("SysEnvSet", {"[Log]", unchanged, "MailCycleType=" + std::to_string(before.MailCycleType)}))
                .exitCode,
            0);
  // Each body changes one mailing setting; 1 - MailCycleType turns 0 into 1 and 1 into 0. The
  // first one also carries a new log folder, which must not be stored either.
  for (const std::vector<std::string>& body :
       {std::vector<std::string>{"[Log]", "MailCycle=" + std::to_string(before.MailCycle + 1), "LogFolder=" + folder + "x"},
        std::vector<std::string>{"[Log]", "MailCycleType=" + std::to_string(1 - before.MailCycleType)},
        std::vector<std::string>{"[" + logKind + "]", "MailToAdmin=1"}}) {
    // The debug log is in the log folder set above.
    const fs::path debugLog = fs::path(folder) / korv::test::WebDebugLog(Install()).filename();
    // The size before the run marks where this run's lines begin, so the message of an earlier
    // body cannot satisfy the check. This needs a log that grows: substr throws if the file has
    // become shorter than the mark.
    const size_t logSize = ReadFileBytes(debugLog).size();
    WebRun refused = Run(Request("SysEnvSet", body));
    EXPECT_EQ(refused.exitCode, 255) << body[1];
    const std::string added = Text(ReadFileBytes(debugLog).substr(logSize));
    EXPECT_NE(added.find("このシステムでは使用されないため、登録しません"), std::string::npos) << added;
  }
  TKorvOptionLogList after;
  after.Load();
  EXPECT_EQ(after.MailCycle, before.MailCycle);
  EXPECT_EQ(after.MailCycleType, before.MailCycleType);
  EXPECT_EQ(after.LogFolder, folder) << "a refused request stores none of its other settings";
  for (int i = 0; i < after.Count(); ++i) EXPECT_FALSE(after.Get(i)->MailToAdmin);
}

// The web console knows one mail server, the first of the list. The rows check what a request does
// to that entry and that the second server and the confirmation mailbox come through unharmed.
TEST_F(Wcenv, TheFirstMailServer) {
  // A second server and a mailbox with a password, written by the data classes.
  {
    // Held over load, change and save, and given up at the closing brace, before wcenv is started.
    TKorvStoreTurn turn(kEnvRecord);
    TKorvOption o;
    o.Load();
    auto second = std::make_unique<TKorvMailSrvEntry>();
    second->SMTPServer = "127.0.0.2";
    second->From = "K2";
    second->Address = "k2@localhost";
    o.MailSrvDat->Add(std::move(second));
    auto box = std::make_unique<TKorvMailConfirmEntry>();
    box->MailAddress = "conf@localhost";
    box->Pop3Server = "127.0.0.1";
    box->Pop3Account = "conf";
    box->Pop3Password = TKorvCrypt().Encode("boxsecret");
    o.MailConfirm->Add(std::move(box));
    o.Save();
  }
  const std::string reply = Text(Run(Request("SysEnv")).Reply());
  const auto mail = Section(reply, "E-Mail");
  EXPECT_TRUE(Has(mail, "SMTPServer=127.0.0.1"));
  EXPECT_TRUE(Has(mail, "SMTPPort=2525"));
  EXPECT_TRUE(Has(mail, "Use=1"));
  // The second server does not appear in the reply at all.
  EXPECT_EQ(reply.find("127.0.0.2"), std::string::npos);
  const auto conf = Section(reply, "MailConfirm");
  ASSERT_GE(conf.size(), 2u);
  EXPECT_EQ(conf[1], "RecvMailAddrEntryCount=1");
  EXPECT_TRUE(Has(conf, "MailAddrEntry_0=conf@localhost,127.0.0.1,conf,,110,1,30,0,0,10,300")) << ::testing::PrintToString(conf);
  // The password field of the entry above is empty, and the encoded form must not stand anywhere
  // else in the reply.
  EXPECT_EQ(reply.find(TKorvCrypt().Encode("boxsecret")), std::string::npos);

  // One request with the list of servers expected after it and the SMTPProtocol of the entry that
  // is then first.
  struct Row {
    const char* what;
    std::vector<std::string> body;
    std::vector<std::string> servers;  // SMTPServer:port of the stored list
    int protocolOfFirst;
  };
  // The protocol tells which entry is in front: 3 was set on the stored first server and stays
  // while that server stays. A new server starts with 1, and after a removal the second server
  // moves up with its own 1.
  const Row rows[] = {
      {"no section keeps the list", {"[Common]", "NotifyAdmin=0"}, {"127.0.0.1:2525", "127.0.0.2:25"}, 3},
      // Only what the section names changes: the server, sender, return
      // address and POP3 settings stay, and so does the second server.
      {"one key changes that key only", {"[E-Mail]", "SMTPPort=31625"}, {"127.0.0.1:31625", "127.0.0.2:25"}, 3},
      {"same server: carried values only",
       {"[E-Mail]", "SMTPServer=127.0.0.1", "SMTPPort=2526", "From=K", "Address=k@localhost"},
       {"127.0.0.1:2526", "127.0.0.2:25"}, 3},
      {"another server replaces the first",
       {"[E-Mail]", "SMTPServer=127.0.0.3", "SMTPPort=2527", "From=K3", "Address=k3@localhost"},
       {"127.0.0.3:2527", "127.0.0.2:25"}, 1},
      {"an incomplete one removes the first", {"[E-Mail]", "SMTPServer= ", "From=K", "Address=k@localhost"},
       {"127.0.0.2:25"}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The stored first server speaks STARTTLS: a kept entry keeps it.
    {
      TKorvStoreTurn turn(kEnvRecord);
      TKorvOption o;
      o.Load();
      o.MailSrvDat->Get(0)->SMTPProtocol = 3;
      o.Save();
    }
    // Taken after the protocol was set, so it is the state this row starts from.
    const std::string snapshot = ReadFileBytes(NetworkDat());
    TKorvMailSrvDat before;
    before.Load();
    WebRun run = Run(Request("SysEnvSet", r.body));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    TKorvMailSrvDat list;
    list.Load();
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i)
      got.push_back(list.Get(i)->SMTPServer + ":" + std::to_string(list.Get(i)->SMTPPort));
    EXPECT_EQ(got, r.servers);
    EXPECT_EQ(list.Get(0)->SMTPProtocol, r.protocolOfFirst);
    EXPECT_TRUE(list.Use);
    // A key the request leaves out keeps its value (the first server's own
    // ones too when the server stays).
    const TKorvMailSrvEntry *a = before.Get(0), *b = list.Get(0);
    // False in two rows: when the first server is replaced and when it is removed.
    const bool sameServer = a->SMTPServer == b->SMTPServer;
    for (const auto& [key, was, now] : {std::tuple{"From", a->From, b->From},
                                        std::tuple{"Address", a->Address, b->Address},
                                        std::tuple{"Return", a->Return, b->Return},
                                        std::tuple{"POP3Server", a->POP3Server, b->POP3Server}})
      if (std::find(r.body.begin(), r.body.end(), std::string(key) + "=" + now) == r.body.end() &&
          (sameServer || std::string(r.what) != "an incomplete one removes the first"))
        EXPECT_EQ(now, was) << key;
    // The POP3 port is compared only while the server stays.
    if (sameServer) EXPECT_EQ(b->POP3Port, a->POP3Port);
    TKorvMailConfirmList boxes;
    boxes.Load();
    ASSERT_EQ(boxes.Count(), 1);
    // Each save has to carry the mailbox password through, although no request and no reply holds
    // it.
    EXPECT_EQ(TKorvCrypt().Decode(boxes.Get(0)->Pop3Password), "boxsecret");
    ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), snapshot));
  }
}

// A pager service can be changed but not created by a request, and the pager mail password may be
// set but is not shown.
TEST_F(Wcenv, PagerServicesAndThePagerMailService) {
  const std::string svc = "Setting\\PokeBell\\Center1";
  SetSettingText(svc, "DispName", "センター");
  SetSetting(svc, "Index", 0);
  SetSetting(svc, "MediaType", 2);
  SetSettingText(svc, "Suffix", "#");
  SetSetting(svc, "WaitTime", 1);
  SetSetting(svc, "MaxMessageLength", 40);
  SetSetting(svc, "WaitPass", 1);
  SetSettingText(svc, "CenterNumber", "0120");
  SetSetting(svc, "WaitNo", 2);
  SetSettingText(svc, "PrefixDialNo", "");
  SetSetting(svc, "PrefixDialWaitTime", 5);
  SetSetting("Setting\\NIFTY", "niftyUsed", 1);
  // DispName is sent to show that it is not taken. Of PokebellDevice=Mx the first letter counts,
  // loaded as 'M' below.
  WebRun set = Run(Request("SysEnvSet", {"[PokeBell]", "DefaultUse=Center1", "PokebellDevice=Mx", "[PokeBell-Center1]",
                                         "CenterNumber=0120999", "WaitNo=4", "DispName=ignored", "[NIFTY]",
                                         "niftyUsed=1", "UserName=kv", "Password=pagersecret", "MaxAp=2"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  TKorvOption o;
  o.Load();
  ASSERT_EQ(o.BellList->Count(), 4);  // beside the three installed services
  TKorvOptionBellCenter* c = nullptr;
  // Found by name, since the position among the installed services is not fixed here. The cast
  // gives null if the entry is of another service type, which the next check catches.
  for (int i = 0; i < o.BellList->Count(); ++i)
    if (o.BellList->Get(i)->Name == "Center1") c = dynamic_cast<TKorvOptionBellCenter*>(o.BellList->Get(i));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->CenterNumber, "0120999");
  EXPECT_EQ(c->WaitNo, 4);
  EXPECT_EQ(c->DispName, "センター");
  // Compares addresses: the current service is the very object in the list, chosen by DefaultUse.
  EXPECT_EQ(o.BellList->GetCurrent(), c);
  EXPECT_EQ(o.BellList->PokebellDevice, 'M');
  EXPECT_EQ(o.NiftyDat->UserName, "kv");
  EXPECT_EQ(o.NiftyDat->MaxAp, 2);
  EXPECT_EQ(TKorvCrypt().Decode(o.NiftyDat->Password), "pagersecret");
  const std::string reply = Text(set.Reply());
  const auto bell = Section(reply, "PokeBell-Center1");
  EXPECT_TRUE(Has(bell, "CenterNumber=0120999"));
  EXPECT_TRUE(Has(bell, "MediaType=2"));
  EXPECT_TRUE(Has(Section(reply, "PokeBell"), "DefaultUse=Center1"));
  EXPECT_TRUE(Has(Section(reply, "NIFTY"), "Password=********"));
  EXPECT_EQ(reply.find("pagersecret"), std::string::npos);
  // The encoded form must not go out either, not just the clear password.
  EXPECT_EQ(reply.find(o.NiftyDat->Password), std::string::npos);
  // niftyUsed 0 changes nothing; the mask sent back keeps the password.
  ASSERT_EQ(Run(Request("SysEnvSet", {"[NIFTY]", "niftyUsed=0", "UserName=other"})).exitCode, 0);
  // Only the mask is sent with niftyUsed=1; the user name left out of the request stays "kv".
  ASSERT_EQ(Run(Request("SysEnvSet", {"[NIFTY]", "niftyUsed=1", "Password=********"})).exitCode, 0);
  TKorvOption again;
  again.Load();
  EXPECT_EQ(again.NiftyDat->UserName, "kv");
  EXPECT_EQ(TKorvCrypt().Decode(again.NiftyDat->Password), "pagersecret");
  // Names that are no plain service, or no service of this installation.
  const std::string reg = Registry();
  // The last name holds one backslash, the separator of registry paths, so it would lead to a key
  // below another one. "new" is a plain name, but no such service is installed.
  for (const char* section : {"[PokeBell-new]", "[PokeBell-a.b]", "[PokeBell-..]", "[PokeBell-a\\b]"}) {
    SCOPED_TRACE(section);
    EXPECT_EQ(Run(Request("SysEnvSet", {section, "WaitNo=1"})).exitCode, 255);
  }
  EXPECT_EQ(Run(Request("SysEnvSet", {"[PokeBell-Center1]", "MediaType=3"})).exitCode, 255);
  EXPECT_EQ(Run(Request("SysEnvSet", {"[PokeBell]", "DefaultUse=None"})).exitCode, 255);
  // One comparison for all six refused requests.
  EXPECT_EQ(Registry(), reg);
}

// The check the request command makes before a notification: 0 may go out,
// 1 limited (limits: the limiting limit IDs).
int Check(const std::string& notifyId, std::string* limits = nullptr) {
  char* result = nullptr;
  // Not a mere question: a call that returns 0 counts as a notification that went out. That is why
  // a second call with the same ID gives 1, and why each call in the test below has to be counted.
  const int rc = Korv_Dlim_Check(TKorvDialLimit::RuleFile().c_str(), nullptr, notifyId.c_str(), 1, nullptr, &result);
  // Copied before the result is freed on the next line.
  if (limits) *limits = result ? result : "";
  Korv_Dlim_Free_CheckResult(result);
  return rc;
}

// Follows the restriction from the request into the rule file and back out through the library
// that dialcmd's check uses. The state builds up from step to step, so the order of the calls
// matters.
TEST_F(Wcenv, DialRestrictionThroughTheRuleLibrary) {
  // A node rule of the settings window, which the web console cannot show.
  {
    KorvDlim* set = Korv_Dlim_Create();
    ASSERT_EQ(Korv_Dlim_LoadFromSystem(set, TKorvDialLimit::RuleFile().c_str()), 0);
    KorvDlimRule* node = Korv_DlimRule_Create();
    Korv_DlimRule_SetNode(node, "host*");
    ASSERT_EQ(Korv_Dlim_Add_Rule(set, node), 0);
    // The set alone is freed afterwards; the rule added to it gets no free of its own.
    ASSERT_EQ(Korv_Dlim_SaveToSystem(set, TKorvDialLimit::RuleFile().c_str(), 1), 0);
    Korv_Dlim_Free(set);
  }
  // The third field, left empty, is filled in by the program: the reply shows limit ID 1 for the
  // first entry and 2 for the second. The period of 600 seconds has to outlast the test, or the
  // checks below would find 0006 free again.
  WebRun set = Run(Request("SysEnvSet", {"[DialLimit]", "Method=3", "Second=600", "AllId=0", "Count=2",
                                         "Entry0=0005,0007,,夜間", "Entry1=0100,,,\"a, b\""}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  auto dl = Section(Text(set.Reply()), "DialLimit");
  // (The statistics error line of an installation without kinds follows.)
  dl.resize(std::min<size_t>(dl.size(), 7));
  // In reverse of the writing order, so Entry1 stands above Entry0 and Method comes last.
  EXPECT_EQ(dl, (std::vector<std::string>{"[DialLimit]", "Entry1=0100,,2,\"a, b\"", "Entry0=0005,0007,1,夜間",
                                          "Count=2", "AllId=0", "Second=600", "Method=3"}));
  // The saved rule limits: one notification per window, then its limit ID.
  std::string limits;
  // 0006 lies in 0005 to 0007: the first goes out, the second is held back by limit ID 1. 0050 is
  // in neither rule and passes both times.
  EXPECT_EQ(Check("0006"), 0);
  EXPECT_EQ(Check("0006", &limits), 1);
  EXPECT_EQ(limits, "1");
  EXPECT_EQ(Check("0050"), 0);
  EXPECT_EQ(Check("0050"), 0);
  // Other settings, and the same rules sent back: the history stays.
  ASSERT_EQ(Run(Request("SysEnvSet", {"[Common]", "NotifyAdmin=1", "NotifyAdminMail=1"})).exitCode, 0);
  EXPECT_EQ(Check("0006"), 1);
  // The first entry has a new name, x, but the same IDs and limit ID, so it counts as the same
  // rule and 0006 is still limited.
  ASSERT_EQ(Run(Request("SysEnvSet", {"[DialLimit]", "Method=3", "Second=600", "Count=2", "Entry0=0005,0007,1,x",
                                      "Entry1=0100,,2,"}))
                .exitCode,
            0);
  EXPECT_EQ(Check("0006"), 1);
  // Method 1: the ID rules go, the node rule stays.
  ASSERT_EQ(Run(Request("SysEnvSet", {"[DialLimit]", "Method=1"})).exitCode, 0);
  // Two zeros in a row show that the rule is gone; a single one could also come from a history
  // that was merely cleared.
  EXPECT_EQ(Check("0006"), 0);
  EXPECT_EQ(Check("0006"), 0);
  KorvDlim* after = Korv_Dlim_Create();
  ASSERT_EQ(Korv_Dlim_LoadFromSystem(after, TKorvDialLimit::RuleFile().c_str()), 0);
  ASSERT_EQ(Korv_Dlim_Get_Rule_Count(after), 1);
  KorvDlimRule* kept = nullptr;
  ASSERT_EQ(Korv_Dlim_Get_RuleByEntry(after, 0, &kept), 0);
  // Read before the set is freed, since the rule was obtained from it.
  EXPECT_STREQ(Korv_DlimRule_GetNode(kept), "host*");
  Korv_Dlim_Free(after);
  const auto shown = Section(Text(Run(Request("SysEnv")).Reply()), "DialLimit");
  EXPECT_TRUE(Has(shown, "Method=1"));
  // The node rule is still in the file, but the web console counts ID rules only.
  EXPECT_TRUE(Has(shown, "Count=0"));
  // Bad entries refuse the request.
  for (const char* bad : {"Entry0=5,,,", "Entry0=0005,,x,", "Entry0=0005,,10000,"}) {
    // In turn: an ID of one digit, a limit ID that is no number, and a limit ID of five digits.
    SCOPED_TRACE(bad);
    EXPECT_EQ(Run(Request("SysEnvSet", {"[DialLimit]", "Method=3", "Count=1", bad})).exitCode, 255);
  }
  EXPECT_EQ(Run(Request("SysEnvSet", {"[DialLimit]", "Method=4"})).exitCode, 255);
  EXPECT_EQ(Run(Request("SysEnvSet", {"[DialLimit]", "Second=0"})).exitCode, 255);
}

TEST_F(Wcenv, StatisticsKinds) {
  const std::string key = "Setting\\Record\\";
  // Start from an empty record settings key: the kinds of this test only.
  {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKey(std::string(kRoot) + "\\Setting", true));
    // Takes the installed kinds away with the key; the write below makes the key again with one
    // value and no kind in it.
    r.DeleteKey("Record");
  }
  SetSettingText("Setting\\Record", "x", "");
  WebRun empty = Run(Request("SysEnvSta"));
  ASSERT_EQ(empty.exitCode, 0);
  // Having no kinds is no failure: the exit code is 0 and the reply carries this line, with a tab
  // in it.
  EXPECT_NE(Text(empty.Reply()).find("\r\nKorvWBH-Error\tRecord Not Found\r\n"), std::string::npos);
  EXPECT_EQ(empty.logLines.back(), "Korvane環境設定－統計情報の収集が完了しました");

  // Of these, two files count for the prefix "P", which is compared without regard to case. xP.csv
  // does not begin with it, p1.csv lies in a subfolder, and plink.csv is a symbolic link.
  fs::create_directories(Install() / "Record" / "sub");
  WriteFileBytes(Install() / "Record" / "p20240101.csv", "a");
  WriteFileBytes(Install() / "Record" / "P20240102.csv", "a");
  WriteFileBytes(Install() / "Record" / "xP.csv", "a");
  WriteFileBytes(Install() / "Record" / "sub" / "p1.csv", "a");
  fs::create_symlink(Install() / "Record" / "xP.csv", Install() / "Record" / "plink.csv");
  for (const char* k : {"Daily", "Split", "Off"}) {
    SetSettingText(key + k, "DispName", k);
    SetSettingText(key + k, "FolderPath", "~KorvInstPath~\\Record");
    SetSettingText(key + k, "PrefixName", "P");
    // A CycleType of 0 keeps the kind Off out of SysEnvSta, while SysEnv still shows it.
    SetSetting(key + k, "CycleType", std::string(k) == "Off" ? 0 : 1);
  }
  SetSetting(key + "Daily", "Index", 2);
  // Keeps Split out of both replies.
  SetSetting(key + "Split", "SplitFolder", 1);
  WebRun sta = Run(Request("SysEnvSta"));
  ASSERT_EQ(sta.exitCode, 0);
  const std::string reply = Text(sta.Reply());
  const auto daily = Section(reply, "Statis-Daily");
  ASSERT_FALSE(daily.empty()) << reply;
  EXPECT_EQ(daily[1], "Count=2");
  EXPECT_TRUE(Has(daily, "Entry0=P20240102.csv"));
  EXPECT_TRUE(Has(daily, "Entry1=p20240101.csv"));
  EXPECT_TRUE(Has(daily, "FolderPath=" + (Install() / "Record").string()));
  EXPECT_TRUE(Section(reply, "Statis-Split").empty());
  EXPECT_TRUE(Section(reply, "Statis-Off").empty());
  EXPECT_EQ(reply.find("Record Not Found"), std::string::npos);

  // SysEnv shows every kind but the split-folder one, ordered by index.
  WebRun env = Run(Request("SysEnv"));
  ASSERT_EQ(env.exitCode, 0);
  const std::string envReply = Text(env.Reply());
  EXPECT_FALSE(Section(envReply, "Statis-Off").empty());
  EXPECT_TRUE(Section(envReply, "Statis-Split").empty());
  // Holds only if [Statis-Daily] is present, as a missing one gives npos; [Statis-Off] was checked
  // above.
  EXPECT_LT(envReply.find("[Statis-Daily]"), envReply.find("[Statis-Off]"));

  // Sending the expanded folder back keeps the stored form.
  ASSERT_EQ(Run(Request("SysEnvSet", {"[Statis-Daily]", "FolderPath=" + (Install() / "Record").string(),
                                      "PrefixName=Q"}))
                .exitCode,
            0);
  // Stays open over the next run. The later read through it has to see what the other process
  // stored in the meantime.
  TRegistryEx r;
  ASSERT_TRUE(r.OpenKeyReadOnly(std::string(kRoot) + "\\" + key + "Daily"));
  // The folder came back as a full path, but it names the same place as the stored form with
  // ~KorvInstPath~, so that form is left as it was. PrefixName from the same request is stored.
  EXPECT_EQ(r.ReadString("FolderPath"), "~KorvInstPath~\\Record");
  EXPECT_EQ(r.ReadString("PrefixName"), "Q");
  // A new folder beneath the installation is taken.
  ASSERT_EQ(Run(Request("SysEnvSet", {"[Statis-Daily]", "FolderPath=" + (Install() / "rec2").string()})).exitCode, 0);
  EXPECT_EQ(r.ReadString("FolderPath"), (Install() / "rec2").string());
}

TEST_F(Wcenv, SystemCalendarAndSchedule) {
  WebRun set = Run(Request("SysEnvSet", {"[Calender]", "WeekDay=1,0,0,0,0,0,1", "20240101=1", "[Schedule]",
                                         "0=1,1,1,1,1,1,1"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  // The calendar is kept twice, for the installation and for its service, and both copies have to
  // be equal.
  EXPECT_EQ(ReadFileBytes(Install() / "lib" / "calender" / "calgrp.000"),
            ReadFileBytes(Install() / "service" / "lib" / "calender" / "calgrp.000"));
  // An empty WeekDay or schedule hour 0 stores nothing, whatever else the section says.
  const std::string calBytes = ReadFileBytes(Install() / "lib" / "calender" / "calgrp.000");
  const std::string schBytes = ReadFileBytes(Install() / "lib" / "schedule" / "schgrp.000");
  // The date and hour 1 are valid by themselves; they are dropped because the leading WeekDay and
  // hour 0 are empty. The request still ends with 0.
  ASSERT_EQ(Run(Request("SysEnvSet", {"[Calender]", "WeekDay=", "20240505=1", "[Schedule]", "0=", "1=1,1,1,1,1,1,1"}))
                .exitCode,
            0);
  EXPECT_EQ(ReadFileBytes(Install() / "lib" / "calender" / "calgrp.000"), calBytes);
  EXPECT_EQ(ReadFileBytes(Install() / "lib" / "schedule" / "schgrp.000"), schBytes);
  WebRun cal = Run(Request("SCList"));
  ASSERT_EQ(cal.exitCode, 0);
  const auto sys = Section(Text(cal.Reply()), "SYSTEM");
  EXPECT_TRUE(Has(sys, "20240101=1")) << ::testing::PrintToString(sys);
  EXPECT_EQ(cal.logLines.back(), "システムカレンダー情報の取得が完了しました");
  WebRun sch = Run(Request("SSList"));
  ASSERT_EQ(sch.exitCode, 0);
  EXPECT_FALSE(Section(Text(sch.Reply()), "SYSTEM").empty());
  // Without the file the request fails with its path.
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/calender/calgrp.000"));
  WebRun none = Run(Request("SCList"));
  EXPECT_EQ(none.exitCode, 255);
  // Unlike a refused SysEnvSet, which sends its reason, this failure leaves no reply.
  EXPECT_TRUE(none.replies.empty());
  EXPECT_EQ(none.logLines.back(), kFailed);
}

TEST_F(Wcenv, FrameRows) {
  // Request codes are matched with their case: "sysenv" is not SysEnv.
  WebRun lower = Run(Request("sysenv"));
  EXPECT_EQ(lower.exitCode, 255);
  EXPECT_TRUE(lower.Logged("パラメタが誤っています。パラメタ[sysenv]"));
  EXPECT_FALSE(fs::exists(lower.requestPath));
  // Switched on after the first run, whose request file is expected to be gone; from here on a
  // failed request is kept.
  korv::test::SetWebDebug(true);
  // Both secrets stand ahead of [Modem-COM0], the section that makes the request fail, so a kept
  // copy has them to hide.
  WebRun kept = Run(Request("SysEnvSet", {"[Common]", "MasterID=4711", "[NIFTY]", "Password=pagersecret",
                                          "[Modem-COM0]"}));
  EXPECT_EQ(kept.exitCode, 255);
  ASSERT_TRUE(fs::exists(kept.requestPath));
  // Kept for inspection, without the clear secrets.
  const std::string request = ReadFileBytes(kept.requestPath);
  EXPECT_FALSE(korv::test::HoldsNumber(request, "4711"));
  EXPECT_EQ(request.find("pagersecret"), std::string::npos);
  // The line itself stays, with the mask in place of the value, and the sections without secrets
  // remain readable.
  EXPECT_NE(request.find("MasterID=********\r\n"), std::string::npos);
  EXPECT_NE(request.find("[Modem-COM0]"), std::string::npos);
  // Nor is a secret in the debug log.
  const std::string log = ReadFileBytes(korv::test::WebDebugLog(Install()));
  EXPECT_FALSE(korv::test::HoldsNumber(log, "4711"));
  EXPECT_EQ(log.find("pagersecret"), std::string::npos);
}

// SIGKILL at each step: the registry and network.dat are each old or new.
TEST_F(Wcenv, KilledSysEnvSetLeavesOldOrNew) {
  // The state for the "save" step, which therefore has to come first: after the next step the new
  // values are stored. The last step starts with NotifyAdminCycle already at 4.
  const std::string reg = Registry();
  const std::string net = ReadFileBytes(NetworkDat());
  for (const char* step : {"save", "calender", "schedule"}) {
    SCOPED_TRACE(step);
    // The child inherits the variable; it is removed right after the run so that no later run is
    // killed.
    setenv("KORV_WCENV_KILL_AT", step, 1);
    WebRun run = Run(Request("SysEnvSet", {"[Common]", "NotifyAdminCycle=4"}));
    unsetenv("KORV_WCENV_KILL_AT");
    // 128 plus the number of SIGKILL, as a shell reports it.
    EXPECT_EQ(run.exitCode, 128 + 9);
    EXPECT_TRUE(run.replies.empty());
    TKorvOption o;
    o.Load();
    // The kill at "save" comes before anything is stored. The two other steps come after the
    // registry and network.dat are written, so there both have to be new and complete.
    if (std::string(step) == "save") {
      EXPECT_EQ(Registry(), reg);
      EXPECT_EQ(o.NotifyAdminCycle, 1);
      EXPECT_EQ(ReadFileBytes(NetworkDat()), net);
    } else {
      // The new registry values and the whole new network.dat.
      EXPECT_EQ(o.NotifyAdminCycle, 4);
      ASSERT_EQ(o.MailSrvDat->Count(), 1);
      EXPECT_EQ(o.MailSrvDat->Get(0)->SMTPPort, 2525);
      EXPECT_NE(ReadFileBytes(NetworkDat()).find("RecvMailAddrEntryCount=0\r\n"), std::string::npos);
    }
  }
}

TEST_F(Wcenv, RequestsLeaveTheObjectsFolderAsTheyFoundIt) {
  // Each run takes named mutexes for the files it reads and writes (one
  // per path); it must leave the objects folder as it found it.
  const std::string before = ObjectFiles();
  // Several runs with different file names: an object left behind for a request or reply path
  // would show up as a new name in the folder.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // A name of its own for every request and reply, as the agent gives them.
    const std::string name = "r" + std::to_string(i) + ".txt";
    const std::string request = korv::test::WebRequestText(
        {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
         "_%Korvane_WEBCONSOLE_REQUEST: SysEnv",
         "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_" + std::to_string(i),
         "_%Korvane_WEBCONSOLE_RECEIVE: " + name},
        {});
    korv::test::WebRun run = korv::test::RunWebProgram(Install(), "wcenv", request, "wcreq" + name);
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_NE(run.Reply().find("[Common]"), std::string::npos);
    // Compared with the state before the first run, so leftovers of any earlier run count as well.
    EXPECT_EQ(ObjectFiles(), before);
  }
}

}  // namespace
