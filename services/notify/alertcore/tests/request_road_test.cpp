// The request road on an installation korvinit made, across real processes:
// dialcmd hands a request to korvanesvc and alertcore, the real line daemon
// without a line mails it to an SMTP sink (aiosmtpd), and the mails are read
// back with Python's email package. Every request dialcmd takes either
// reaches its medium or the operation log (Message.log) says why; what the
// service would refuse, dialcmd refuses first with its exit code.
#include <gtest/gtest.h>

#include "dialreqlib.h"
#include "kobjlib.h"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvstore.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/dialcmd.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "netdat.h"
#include "notifystacklib.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

namespace {

struct Mail {
  std::string to, subject;
  std::vector<std::string> body;  // decoded text lines
  std::vector<std::string> faults;
};

class RequestRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink");
    ASSERT_TRUE(sink_);
    // Tests run side by side: the agent and the mail server on ports of
    // their own.
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    sink_.reset();
    inst_.reset();
  }

  const fs::path& Install() const { return inst_->Install(); }
  fs::path Program(const std::string& name) const { return Install() / "program" / name; }
  static std::string Read(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log" / "Message.log"); }
  static std::string DialLog() { return Read(korv::logcore::LogFilePath("System", "dial.log")); }
  static std::string CommandLog() { return Read(korv::logcore::LogFilePath("Dialcmd", "")); }
  std::string Logs() const {
    return "--- Message.log\n" + MessageLog() + "--- smain.log (tail)\n" + Tail(SmainLog()) + "--- smodem1.log (tail)\n" +
           Tail(Read(Install() / "log" / "smodem1.log")) + "--- svc.out\n" + Read(inst_->Base() / "svc.out");
  }
  static std::string Tail(const std::string& s, size_t n = 6000) { return s.size() > n ? s.substr(s.size() - n) : s; }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // korvanesvc as its unit starts it (argv: a user to run as, or none).
  void StartService(const std::vector<std::string>& runAs = {}) {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.env = {{"HOME", inst_->SysRoot().string()}};
    std::vector<std::string> argv = runAs;
    argv.push_back(Program("korvanesvc").string());
    argv.push_back("001");
    korv::SpawnError err;
    svc_ = korv::Process::Spawn(argv, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; }, 180s)) << Logs();
  }

  // dialcmd with these words; its exit code as a shell shows it.
  int Dial(const std::vector<std::string>& args, const std::vector<std::string>& runAs = {},
           const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return korv::test::RunDialcmd(Program("dialcmd"), args, runAs, env);
  }

  // A message file in the installation's temp folder.
  fs::path MessageFile(const std::string& name, const std::string& utf8) {
    return korv::test::MessageFile(Install(), name, utf8);
  }

  // The mails at the sink in arrival order, each read by Python's email
  // package once.
  std::vector<Mail> Mails() const {
    std::vector<Mail> out;
    for (const fs::path& eml : sink_->Messages(0, 0)) {
      auto known = read_.find(eml);
      if (known == read_.end()) {
        Mail m;
        for (const std::string& line : korv::test::PyReadMail(eml)) {
          if (line.rfind("H Subject: ", 0) == 0) m.subject = line.substr(11);
          if (line.rfind("H To: ", 0) == 0) m.to = line.substr(6);
          if (line.rfind("B ", 0) == 0) m.body.push_back(line.substr(2));
        }
        m.faults = korv::test::StrictMailFaults(eml);
        known = read_.emplace(eml, std::move(m)).first;
      }
      out.push_back(known->second);
    }
    return out;
  }
  // Polls pred a few times a second (each look may read new mails).
  static bool Within(const std::function<bool()>& pred, std::chrono::seconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return pred();
      std::this_thread::sleep_for(250ms);
    }
    return true;
  }
  std::vector<Mail> MailsWith(const std::string& subject) const {
    std::vector<Mail> out;
    for (Mail& m : Mails())
      if (m.subject == subject) out.push_back(std::move(m));
    return out;
  }
  bool MailArrives(const std::string& subject, std::chrono::seconds wait = 120s) const {
    return Within([&] { return !MailsWith(subject).empty(); }, wait);
  }
  std::string MailsText() const {
    std::string s;
    for (const Mail& m : Mails()) {
      s += "To: " + m.to + " Subject: " + m.subject + "\n";
      for (const auto& b : m.body) s += "  " + b + "\n";
    }
    return s.empty() ? "(no mail)\n" : s;
  }

  // Entries in the stack store now.
  static size_t StoredEntries() {
    int32_t cursor = 0;
    NstkRecord r{};
    size_t n = 0;
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) ++n;
    return n;
  }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
  mutable std::map<fs::path, Mail> read_;
};

// A text over several lines keeps its meaning on both roads: for every text
// option and every kind of line break, the request is mailed with its
// message file, and the user information (shown by the mail text's
// variable) arrives whole, its lines apart.
TEST_F(RequestRoad, TextsWithLineBreaksArriveWhole) {
  StartService();
  struct Option {
    const char* name;
    bool shown;  // the mail text shows it
    bool direct;  // taken on the direct road
  };
  const Option options[] = {{"-u", true, true},  {"-uz", true, true}, {"-v", false, true},
                            {"-m", false, true}, {"-im", false, false}, {"-s1", false, true}};
  const std::pair<const char*, std::string> breaks[] = {{"CR", "\r"}, {"LF", "\n"}, {"CR LF", "\r\n"}};
  struct Sent {
    std::string subject, what;
    bool shown;
  };
  std::vector<Sent> sent;
  int n = 0;
  for (const bool direct : {false, true}) {
    for (const Option& o : options) {
      if (direct && !o.direct) continue;
      for (const auto& [label, brk] : breaks) {
        const std::string subject = "case " + std::to_string(++n);
        const std::string what = std::string(direct ? "direct " : "net ") + o.name + " " + label;
        const fs::path msg = MessageFile("lines" + std::to_string(n) + ".txt",
                                         "Subject: " + subject + "\n\ninfo: ~UserInformation~\nend of " + subject + "\n");
        std::vector<std::string> args = direct ? std::vector<std::string>{"-e", "lines@localhost"}
                                               : std::vector<std::string>{"-ni", "001/0001"};
        // -uz takes the words after it, here the one text.
        args.insert(args.end(), {"-fm", msg.string(), o.name, "line1" + brk + "line2"});
        EXPECT_EQ(Dial(args), 0) << what << "\n" << Tail(DialLog());
        sent.push_back({subject, what, o.shown});
      }
    }
  }
  EXPECT_GE(sink_->Messages(sent.size(), 300000).size(), sent.size()) << Logs();
  for (const Sent& s : sent) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(MailArrives(s.subject, 10s)) << MailsText() << Logs();
    const auto mails = MailsWith(s.subject);
    ASSERT_EQ(mails.size(), 1u);
    const Mail& m = mails[0];
    EXPECT_TRUE(m.faults.empty()) << ::testing::PrintToString(m.faults);
    // The message file itself, not the net's default text.
    ASSERT_FALSE(m.body.empty());
    EXPECT_EQ(m.body.back(), "end of " + s.subject);
    if (s.shown) {
      const auto at = std::find(m.body.begin(), m.body.end(), "info: line1");
      ASSERT_NE(at, m.body.end()) << ::testing::PrintToString(m.body);
      ASSERT_NE(at + 1, m.body.end());
      EXPECT_EQ(*(at + 1), "line2");
    }
  }
  EXPECT_TRUE(WaitFor([] { return StoredEntries() == 0; }, 60s)) << Logs();
  EXPECT_EQ(MessageLog().find("保存できなかった"), std::string::npos) << MessageLog();
}

// The relay road on the installed mail boxes: the OutBox's FolderName
// "OutBox" is a folder below MsgBoxPath, where the request mail lands.
TEST_F(RequestRoad, RelayRoadWritesTheRequestMailIntoTheInstalledOutBox) {
  // A relaying product (model 2 relays what names -to) with its own address.
  ASSERT_TRUE(korv::test::UseProductModel(2));
  ASSERT_TRUE(korv::test::OwnNetworkAddress(Install(), "192.0.2.1"));
  // The request command reads the service's copy of the settings, made at
  // the service's start; the service is not running here, so nothing takes
  // the mail out of the box before it is looked at.
  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  const fs::path msg = MessageFile("relay.txt", "Subject: relayed\n\nto another installation\n");
  ASSERT_EQ(Dial({"-to", "peer#192.0.2.5", "-ni", "001/0001", "-fm", msg.string()}), 0) << DialLog();
  std::vector<fs::path> mails;
  for (const auto& e : fs::directory_iterator(Install() / "mail" / "OutBox"))
    if (e.path().extension() == ".txt") mails.push_back(e.path());
  ASSERT_EQ(mails.size(), 1u) << DialLog();
  const std::string text = Read(mails[0]);
  EXPECT_NE(text.find("Subject: _!dialcmd Request from 192.0.2.1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("to another installation"), std::string::npos) << text;
  EXPECT_EQ(DialLog().find("Create Temp File Error."), std::string::npos);
}

// The packaged layout: the service as the korvane account, an operator of
// the group korvane (a uid with no other rights) runs dialcmd; the files
// dialcmd makes for the service (the -nif copy, the -ev snapshot) take the
// installation's mode, so the service reads them and both requests are
// mailed, the snapshot's variable filled in.
TEST_F(RequestRoad, NotifyInfoAndEnvironmentFilesOfAnOperatorAreMailed) {
  if (::geteuid() != 0 || korv::KorvaneUid() < 0 || korv::KorvaneGid() < 0)
    GTEST_SKIP() << "needs root and the korvane account";
  // Made again by korvinit as root: handed over to the account, as the
  // package's set-up does it.
  sink_.reset();
  read_.clear();
  inst_.reset();
  inst_ = std::make_unique<korv::test::TempInstallation>(false);
  ::chmod(inst_->Base().c_str(), 0711);  // the accounts pass through the temporary base
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink");
  ASSERT_TRUE(sink_);
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
  StartService({"setpriv", "--reuid=korvane", "--regid=korvane", "--init-groups"});
  constexpr uid_t kOperator = 64995;
  const std::vector<std::string> asOperator = {"setpriv", "--reuid=" + std::to_string(kOperator), "--regid=65534",
                                               "--groups=" + std::to_string(korv::KorvaneGid()), "--"};

  const fs::path nifMsg = MessageFile("nif.txt", "Subject: by file\n\nnotify-information request\n");
  const fs::path nif = MessageFile("op.nif", "; the operator's list\nmail,op@localhost\n");
  EXPECT_EQ(Dial({"-nif", "~KorvInstPath~/temp/op.nif", "-nfd", "-fm", nifMsg.string()}, asOperator), 0)
      << Tail(DialLog());
  const fs::path envMsg = MessageFile("env.txt", "Subject: with environment\n\nmark: %DIALCMD_ROAD_MARK%\n");
  EXPECT_EQ(Dial({"-ni", "001/0001", "-ev", "-fm", envMsg.string()}, asOperator, {{"DIALCMD_ROAD_MARK", "m-4711"}}), 0)
      << Tail(DialLog());

  ASSERT_TRUE(MailArrives("by file")) << MailsText() << Logs();
  EXPECT_EQ(MailsWith("by file")[0].to, "op@localhost");
  ASSERT_TRUE(MailArrives("with environment")) << MailsText() << Logs();
  const auto env = MailsWith("with environment");
  EXPECT_NE(std::find(env[0].body.begin(), env[0].body.end(), "mark: m-4711"), env[0].body.end())
      << ::testing::PrintToString(env[0].body);
  EXPECT_FALSE(fs::exists(nif));
  EXPECT_EQ(Count(SmainLog(), "errno=13"), 0u) << Tail(SmainLog());
}

// A parallel request on the default net (one mail item, no telephone item)
// is mailed once, in both parallel modes; with -np 2 dialcmd waits for the
// answer at the end of the notification.
TEST_F(RequestRoad, ParallelRequestsOnTheDefaultNetAreMailedOnce) {
  StartService();
  for (const char* mode : {"1", "2"}) {
    SCOPED_TRACE(mode);
    const std::string subject = std::string("parallel ") + mode;
    const fs::path msg = MessageFile(std::string("np") + mode + ".txt", "Subject: " + subject + "\n\nside by side\n");
    EXPECT_EQ(Dial({"-np", mode, "-ni", "001/0001", "-fm", msg.string()}), 0) << Tail(DialLog());
    ASSERT_TRUE(MailArrives(subject)) << MailsText() << Logs();
    EXPECT_EQ(MailsWith(subject)[0].to, "demo@localhost");
  }
  EXPECT_TRUE(WaitFor([] { return StoredEntries() == 0; }, 60s)) << Logs();
  std::this_thread::sleep_for(5s);
  for (const char* mode : {"1", "2"}) EXPECT_EQ(MailsWith(std::string("parallel ") + mode).size(), 1u);
}

// A net whose middle item line cannot be read: the items around it are
// mailed, the operation log names the item once, and the entry leaves the
// stack instead of being taken again at every pass.
TEST_F(RequestRoad, AnUnreadableItemOfANetIsPassedOverAndSaid) {
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                       "[demo]\nMailAddress1=demo@localhost\n[u2]\nMailAddress1=u2@localhost\n"
                                       "[u3]\nMailAddress1=u3@localhost\n"));
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                       "[Settings]\nTitle=demo\n[0001]\nCount=1\nEntry0=demo,2\n"
                                       "[0003]\nCount=3\nEntry0=u2,2\nEntry1=justname\nEntry2=u3,2\n"));
  // The next item of a net follows at once, not after the installed five
  // minutes, so the walk over the net takes seconds.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Notify", 0u));
  StartService();
  const fs::path msg = MessageFile("damaged.txt", "Subject: damaged net\n\nthree items, one unreadable\n");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Dial({"-ni", "001/0003", "-fm", msg.string()}), 0) << Tail(DialLog());
  ASSERT_TRUE(Within([&] { return MailsWith("damaged net").size() >= 2; }, 180s)) << MailsText() << Logs();
  std::vector<std::string> to;
  for (const Mail& m : MailsWith("damaged net")) to.push_back(m.to);
  EXPECT_EQ(to, (std::vector<std::string>{"u2@localhost", "u3@localhost"}));
  // Gone within one RepeatTime (installed: five minutes).
  EXPECT_TRUE(WaitFor([] { return StoredEntries() == 0; }, 300s)) << Logs();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 300s);
  std::printf("damaged net: both mailed and the entry gone after %.1f s\n",
              std::chrono::duration<double>(took).count());
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "ネットの通知先[Entry1]を読み込めないため、この通知先を飛ばしました。"), 1u) << log;
  const size_t errors = Count(SmainLog(), "KORGetGroupEntryN() error.");
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(Count(SmainLog(), "KORGetGroupEntryN() error."), errors) << "walked again after the entry ended";
  EXPECT_LE(errors, 6u);
}

// A start with no line but the line-less daemon asks the operator to check
// the lines only when a net holds an item that needs one: the default
// installation mails, and its start says nothing of lines; a fax item added
// through the net editor's class makes the next start say it.
TEST_F(RequestRoad, TheNoLineMessageIsWrittenOnlyWhereANetNeedsALine) {
  const std::string noLine = "通知可能な回線がありません。回線の設定を確認してください。";
  StartService();
  const fs::path msg = MessageFile("mailonly.txt", "Subject: mail only\n\nthe default net\n");
  ASSERT_EQ(Dial({"-ni", "001/0001", "-fm", msg.string()}), 0) << Tail(DialLog());
  ASSERT_TRUE(Within([&] { return !MailsWith("mail only").empty(); }, 120s)) << MailsText() << Logs();
  const std::string first = MessageLog();
  EXPECT_NE(first.find("Korvaneサービスを開始しました。"), std::string::npos) << first;
  EXPECT_EQ(first.find(noLine), std::string::npos) << first;
  ASSERT_TRUE(svc_->Terminate(60000, SIGTERM).has_value());
  svc_.reset();

  {
    TKorvStoreTurn turn370(kNetRecord);  // loaded and saved as one writer
    TKorvNet net("001");
    net.Load((Install() / "lib/group/group.001").string(), "0001");
    auto fax = TKorvNet::CreateItem(3);  // FAX to a user
    fax->Name = "demo";
    fax->KindCode = 3;
    net.Add(std::move(fax));
    net.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Count(SmainLog(), "main loop start.") >= 2; }, 180s)) << Logs();
  const std::string second = MessageLog().substr(first.size());
  EXPECT_EQ(Count(second, noLine), 1u) << second << ReadFileBytes(Install() / "lib/group/group.001");
}

// A message or attachment file outside the folders the service takes files
// from: refused by dialcmd with exit code 1 and its message; nothing is
// queued, stored or mailed, and the file is left as it is.
TEST_F(RequestRoad, FilesOutsideTheAllowedFoldersAreRefusedByDialcmd) {
  StartService();
  const fs::path key = inst_->SysRoot() / "strcipher.key";
  const std::string keyBefore = ReadFileBytes(key);
  const fs::path inside = MessageFile("inside.txt", "Subject: never sent\n\nnot to be mailed\n");
  struct Case {
    std::vector<std::string> args;
    std::string refused;
  };
  const Case cases[] = {
      {{"-e", "x@localhost", "-fm", "/etc/hostname"}, "/etc/hostname"},
      {{"-e", "x@localhost", "-fm", inside.string(), "-fa", key.string(), "-d"}, key.string()},
      {{"-ni", "001/0001", "-fm", inside.string(), "-fa", key.string()}, key.string()},
  };
  const std::string messagesBefore = MessageLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    EXPECT_EQ(Dial(c.args), 1);
    EXPECT_NE(DialLog().find("File Not In Temp Folder. [" + c.refused + "]"), std::string::npos) << Tail(DialLog());
  }
  EXPECT_EQ(Count(CommandLog(), "通知要求のオプションが正しくありません。"), 3u) << CommandLog();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(StoredEntries(), 0u);
  EXPECT_TRUE(Mails().empty()) << MailsText();
  EXPECT_EQ(MessageLog(), messagesBefore);
  EXPECT_EQ(ReadFileBytes(key), keyBefore);
  EXPECT_TRUE(fs::exists("/etc/hostname"));
}

// dialcmd refuses a message file that is not there before the service has
// the request, naming the option and the file on the terminal; the operation
// log names the cause of a failure the service meets: a message file that is
// gone when the line daemon mails (handed over by a program that calls the
// request library itself), a medium for which the installation has no line.
TEST_F(RequestRoad, MessageLogNamesAMissingMessageFileAndAMediumWithoutALine) {
  StartService();
  const fs::path gone = Install() / "temp" / "gone.txt";
  const fs::path said = Install().parent_path() / "dialcmd.out";
  EXPECT_EQ(korv::test::RunDialcmd(Program("dialcmd"), {"-e", "miss@localhost", "-fm", gone.string()}, {}, {}, said), 1);
  EXPECT_NE(ReadFileBytes(said).find("dialcmd: -fm: ファイルがありません [" + gone.string() + "]"), std::string::npos)
      << ReadFileBytes(said);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(StoredEntries(), 0u);
  const std::string file = gone.string();
  KorvRequestPair pairs[] = {{"MailFile", 0, file.c_str()}};
  ASSERT_EQ(KorvDialReqMail("miss@localhost", 1, pairs), 1) << KorvGetLastError();
  EXPECT_TRUE(WaitFor([&] { return MessageLog().find("(メッセージファイルがありません)") != std::string::npos; }, 120s))
      << Logs();
  const fs::path voice = MessageFile("tel.txt", "Subject: call\n\nhello\n");
  EXPECT_EQ(Dial({"-p", "0312345678", "-v", "hello", "-fm", voice.string()}), 0) << Tail(DialLog());
  EXPECT_TRUE(
      WaitFor([&] { return MessageLog().find("(この媒体で通知できる回線がありません)") != std::string::npos; }, 120s))
      << Logs();
  const std::string log = MessageLog();
  for (const char* wrong : {"(メッセージが長すぎます)", "(通知先が正しくありません)"})
    EXPECT_EQ(log.find(wrong), std::string::npos) << log;
}

}  // namespace
