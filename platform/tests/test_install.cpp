// The default installation's standard message files of the mail monitor:
// registry entries naming files that an independent decoder reads as CP932,
// and a repeated installation that keeps what the operator changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/install.h"
#include "korv/install_desktop.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"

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

// The command mails' header is the one the senders write (mailsendcmd -c,
// the file monitor): without it every command mail is refused.
TEST_F(InstallTest, CommandMailHeaderIsTheSendersOne) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\mail\\Config", k), korv::reg::Status::Ok);
  std::string v;
  EXPECT_EQ(k->GetString("CommandString", v), korv::reg::Status::Ok);
  EXPECT_EQ(v, "_$Command_Execution");
}

}  // namespace

namespace {

// The standard message files every notifying program reads, with the
// variables its sender fills in. A file must exist for each (a monitor that
// reads a missing entry ends, or sends an empty notice), be CP932 with CR LF
// lines, and name only variables someone replaces.
struct ReaderKinds {
  const char* reader;
  std::vector<const char*> kinds;
  std::set<std::string> variables;
};

const std::set<std::string> kCommonVariables = {"~ComputerName~", "~IPaddress~", "~date~", "~time~",
                                                "~date1~", "~time1~", "~KorvInstPath~"};

const ReaderKinds kReaders[] = {
    {"drvmonsvc",
     {"DrvmonMAIL", "DrvmonTEL", "DrvmonAGENT", "DrvmonFAX1", "DrvmonFAX2", "DrvmonMsnger"},
     {"~DrvMethod~", "~DriverID~", "~DriverName~"}},
    {"procmonsvc", {"PrmonMAIL", "PrmonTEL", "PrmonAGENT", "PrmonFAX1", "PrmonFAX2"}, {"~ProcessName~", "~UserInformation~"}},
    {"msgmonsvc text logs",
     {"MsgmonMAIL", "MsgmonTEL", "MsgmonAGENT", "MsgmonFAX1", "MsgmonFAX2", "MsgmonMsnger"},
     {"~MsgMonFileName~", "~MsgMonFindLine~", "~MsgMonFindString~", "~FMonFilePath~"}},
    {"msgmonsvc journal",
     {"EvlmonMAIL", "EvlmonTEL", "EvlmonAGENT", "EvlmonFAX1", "EvlmonFAX2", "EvlmonMsnger"},
     {"~EventLogKind~", "~EventLogMessage~", "~EventLogMessageStr~", "~EventLogFindString~", "~EventLogSource~",
      "~EventLogType~", "~EventLogID~", "~EventLogDate~", "~EventLogTime~", "~EventLogComputer~", "~EventLogUser~",
      "~EventLogCategory~"}},
    {"filemonsvc",
     {"FlmonMAIL", "FlmonTEL", "FlmonAGENT", "FlmonFAX1", "FlmonFAX2", "FlmonMsnger"},
     {"~FMonMethod~", "~FMonFilePath~", "~FMonFile~", "~FMonFileExt~", "~FMonFileName~", "~FMonFileContent~"}},
    {"filemonsvc backup request",
     {"FlmonZsave"},
     {"~DateTime~", "~FMonFilePath~", "~FMonFile~", "~FMonFileFolder~", "~FMonFileFolder2~", "~FMonMethod~",
      "~$CabFileName~", "~$CabBase64FileContent~", "~OwnPort~", "~$AttFileSaveDirRequestCommand~",
      "~$ReplyDelFileCommand~", "~$ReplySharedPathNameCommand~", "~KorvaneAgentPassword~"}},
    {"diskmonsvc",
     {"DiskcapMonMsg", "DiskcapMonTel", "DiskcapMonSpeech", "DiskcapMonBoard", "DiskcapMonFAX", "DiskcapMonMsnger"},
     {"~DiskcapMethod~", "~DiskcapMonBy~", "~DiskcapLevel~", "~DiskcapLevelValue~", "~DiskcapDetectValue~",
      "~DiskcapDetectReason~", "~DiskcapValueUnit~", "~DiskcapReachCount~", "~DiskcapDiskDriveName~",
      "~DiskcapVolTotal~", "~DiskcapRateCrtUsed~", "~DiskcapRateCrtFree~", "~DiskcapVolCrtUsedMB~",
      "~DiskcapVolMaxUsedMB~", "~DiskcapVolCrtFreeMB~", "~DiskcapPreComparity~", "~DiskcapDiskDriveFsys~",
      "~DiskcapDiskDriveLabel~", "~DiskcapExplanation~", "~DiskcapExplanation1~", "~DiskcapMonGroupName~"}},
    {"trapmonsvc",
     {"snmpMonMsg", "snmpMonTel", "snmpMonSpeech", "snmpMonBoard", "snmpMonFAX", "snmpMonMsnger", "snmpMonSrvStop"},
     {"~snmptrap_GroupName~", "~snmptrap_enterprise~", "~snmptrap_agentAddress~", "~snmptrap_sourceAddress~",
      "~snmptrap_community~", "~snmptrap_genericTrap~", "~snmptrap_specificTrap~", "~valiableBindings~",
      "~variableBindings~"}},
    {"mailactlib net mail", {"MmonMAIL", "MmonMailML"},
     {"~MailSenderName~", "~MailSenderAddr~", "~MailSubject~", "~ReceivedMail~", "~RecievedMail~"}},
    {"mdnmonsvc reply",
     {"MConfReplyMail"},
     {"~MConf-ID~", "~MConf-AcceptID~", "~MConf-SendTime~", "~MConf-ConfirmTime~", "~MConf-Subject~",
      "~MConf-UserName~", "~MConf-ConfirmAddr~", "~MConf-LastConfirmAddr~", "~MConf-LastConfirmDate~"}},
    {"linedaemon letters", {"LetterMail", "LetterFax", "LetterFax1", "LetterHarbor", "BrowserMsg"},
     {"~notifynumber~", "~UserName~", "~UserExplanation~", "~NotifyGroupID~", "~CatchHeader~", "~faxfile~",
      "~date2~", "~node~", "~node1~", "~node2~", "~id1~", "~id2~", "~UserInformation~"}},
    {"msgidlib", {"CallmeMail", "CallmeMsger"},
     {"~KorvaneMessage1~", "~KorvaneMessage11~", "~KorvaneMessage3~", "~KorvaneMessage31~", "~KorvaneMessageID~",
      "~AlterMessage~", "~KorvaneMessage2~", "~KorvaneMessage21~", "~SystemInformation~"}},
};

// A mail's text: a Subject line with a text of its own, an empty line, a body.
bool IsMailKind(const std::string& kind) {
  for (const char* tail : {"MAIL", "Msg", "Mail", "MailML", "SrvStop"})
    if (kind.size() > std::strlen(tail) && kind.compare(kind.size() - std::strlen(tail), std::string::npos, tail) == 0)
      return true;
  return false;
}

TEST_F(InstallTest, EveryReadersStandardMessageFilesAreInstalled) {
  static const std::regex var("~[$A-Za-z0-9:_-]+~");
  std::set<uint32_t> indexes;
  for (const ReaderKinds& r : kReaders)
    for (const char* kind : r.kinds) {
      SCOPED_TRACE(std::string(r.reader) + " " + kind);
      ASSERT_TRUE(Value(kind, "CustomFileName"));
      EXPECT_FALSE(Value(kind, "DispName").value_or("").empty());
      {
        std::unique_ptr<korv::reg::Key> k;
        ASSERT_EQ(korv::reg::Key::Open(EntryKey(kind), k), korv::reg::Status::Ok);
        uint32_t index = 0;
        ASSERT_EQ(k->GetDword("Index", index), korv::reg::Status::Ok);
        EXPECT_TRUE(indexes.insert(index).second) << "index " << index << " given twice";
      }
      const fs::path file = FileOf(kind);
      ASSERT_TRUE(fs::is_regular_file(file)) << file;
      // The service reads its own copy (some programs only that one).
      const fs::path service = Install() / "service" / fs::relative(file, Install());
      ASSERT_TRUE(fs::is_regular_file(service)) << service;
      EXPECT_EQ(ReadFileBytes(service), ReadFileBytes(file));
      const std::string bytes = ReadFileBytes(file);
      for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
      const auto text = Iconv(file);
      ASSERT_TRUE(text) << "not CP932: " << file;
      const std::string k(kind);
      EXPECT_EQ(file.extension() == ".tp", k.find("TEL") != std::string::npos || k.find("Tel") != std::string::npos)
          << file;
      for (auto it = std::sregex_iterator(text->begin(), text->end(), var); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(r.variables.count(it->str()) || kCommonVariables.count(it->str())) << it->str();
      // A v1 or v2c agent's community is its password: the installed texts never send it.
      EXPECT_EQ(text->find("~snmptrap_community~"), std::string::npos) << *text;
      if (IsMailKind(k)) {
        const std::string head = text->substr(0, text->find("\r\n"));
        EXPECT_EQ(head.rfind("Subject: ", 0), 0u) << *text;
        EXPECT_GT(head.size(), std::strlen("Subject: ")) << *text;
        const size_t blank = text->find("\r\n\r\n");
        ASSERT_NE(blank, std::string::npos) << *text;
        EXPECT_GT(text->size(), blank + 4) << "no body: " << *text;
      } else if (k != "FlmonZsave") {
        EXPECT_EQ(text->rfind("Subject:", 0), std::string::npos) << *text;  // sent or spoken as it stands
      }
    }
}

}  // namespace

namespace {

std::vector<std::string> CsvLines(const fs::path& file) {
  std::vector<std::string> out;
  std::string line;
  for (char c : korv::codec::TextFromCp932(ReadFileBytes(file))) {
    if (c == '\r') continue;
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

namespace {

// The group the installation's files get: the product's when it exists.
gid_t GroupOfTree() { return korv::KorvaneGid() >= 0 ? static_cast<gid_t>(korv::KorvaneGid()) : ::getegid(); }

// The mutexes every request command and every start of the service take by
// fixed name have their files from the installation, by the mode rule, and
// no mutex: a file is no holder. Taken and let go, or made again by a
// second run, each is the same file.
TEST_F(InstallTest, TheFixedNameMutexFilesAreMadeOnceAndStay) {
  const auto& names = korv::install::MutexNamesThatStay();
  ASSERT_FALSE(names.empty());
  std::vector<ino_t> inodes;
  auto fileOf = [](const std::string& name) { return korv::ObjectsDir() / ("mutex." + korv::ObjectFileName(name)); };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::lstat(fileOf(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, GroupOfTree());
    EXPECT_FALSE(korv::NamedMutex::Exists(name));
    {
      auto m = korv::NamedMutex::Create(name, true);
      ASSERT_TRUE(m);
      EXPECT_TRUE(m->Unlock());
    }
    inodes.push_back(st.st_ino);
  }
  // A program holding one, killed with SIGKILL: the mutex existed while it
  // lived, not after; its file stays.
  const fs::path work = korv::SysRoot() / "work";
  fs::create_directories(work);
  auto holder = korv::Process::Spawn(
      {korv::test::BuiltProgram("korv_sync_child").string(), "hold", names[0], "0", "1", work.string()});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(work / "ready"); }));
  EXPECT_TRUE(korv::NamedMutex::Exists(names[0]));
  holder->Kill(SIGKILL);
  EXPECT_EQ(korv::test::EndCode(*holder, 10000), 128 + SIGKILL);
  EXPECT_FALSE(korv::NamedMutex::Exists(names[0]));
  EXPECT_EQ(korv::NamedMutex::Open(names[0]), nullptr);
  korv::install::CreateDefault(Install());
  for (size_t i = 0; i < names.size(); ++i) {
    struct stat st {};
    ASSERT_EQ(::lstat(fileOf(names[i]).c_str(), &st), 0) << names[i];
    EXPECT_EQ(st.st_ino, inodes[i]) << names[i];
  }
}

// The IP telephone service's call-out script: the settings name a folder
// holding the first BOX, every BOX a statement goes to exists, every
// guidance text a statement names is CP932 text in the guidance folder (with
// its English variant), and the files keep the mode rule.
TEST_F(InstallTest, IpCalloutScriptIsComplete) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
  std::string folder;
  uint32_t first = 0;
  ASSERT_EQ(k->GetString("ScriptPath_IPTelCallout", folder), korv::reg::Status::Ok);
  ASSERT_EQ(k->GetDword("Script_IPTelCallout", first), korv::reg::Status::Ok);
  const fs::path base = Install() / "data" / "SCRIPT" / "IpTelScript2";
  EXPECT_EQ(fs::path(folder), base / "CALLOUT_IPTELDEFAULT");
  const fs::path guidance = base / "guidance";
  std::set<std::string> boxes{std::to_string(first)}, texts;
  for (const auto& e : fs::directory_iterator(folder)) {
    const auto text = Iconv(e.path());
    ASSERT_TRUE(text) << e.path();
    for (const std::string& line : CsvLines(e.path())) {
      std::vector<std::string> f;
      for (size_t b = 0, c;; b = c + 1) {
        c = line.find(',', b);
        f.push_back(line.substr(b, c - b));
        if (c == std::string::npos) break;
      }
      for (size_t i = 1; i < f.size(); ++i) {
        if (f[i].size() > 4 && f[i].compare(f[i].size() - 4, 4, ".txt") == 0) texts.insert(f[i]);
        // Numbers are BOXes (a push-button key field counts too: a stricter check, no looser).
        else if (!f[i].empty() && std::all_of(f[i].begin(), f[i].end(), ::isdigit)) boxes.insert(f[i]);
      }
    }
  }
  for (const std::string& b : boxes) EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / b)) << "BOX " << b;
  ASSERT_FALSE(texts.empty());
  for (const std::string& t : texts) {
    const std::string en = t.substr(0, t.size() - 4) + ".en.txt";
    for (const std::string& name : {t, en}) {
      SCOPED_TRACE(name);
      const auto text = Iconv(guidance / name);
      ASSERT_TRUE(text);
      EXPECT_GT(text->size(), 2u);
      const std::string bytes = ReadFileBytes(guidance / name);
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
      }
    }
  }
  for (const std::string& bad :
       korv::test::ModeRuleViolations(inst_->SysRoot(), Install(), ::geteuid(), GroupOfTree(), false))
    if (bad.find("/data/SCRIPT") != std::string::npos) ADD_FAILURE() << bad;
}

}  // namespace
