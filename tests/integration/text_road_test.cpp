// Texts from Linux on their whole road: dialcmd on an installation korvinit
// made hands in requests whose texts hold Japanese and characters CP932
// lacks, korvanesvc runs alertcore, whose line daemon mails them to an SMTP
// sink (aiosmtpd); Python's email package reads what arrived. The table at
// the end takes one text (é € 😀 髙 ① and 260 あ) through every door to
// the media that carry it whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Dskmondat.h"
#include "Kormsgmon.h"
#include "Kvfilemon.h"
#include "SnmpMonDat.h"
#include "korv/codec.h"
#include "korv/codecreplace.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/monitorroad.h"
#include "korv/test/nondefault.h"
#include "korv/test/readwatch.h"
#include "korv/test/serviceroad.h"
#include "envdata/option.h"
#include "korvstats/recordwriter.h"
#include "korvstore.h"
#include "korvuser.h"
#include "netdat.h"
#include "NetMonDat.h"
#include "korvdat.h"
#include "korv/profile.h"
#include "dialreqlib.h"
#include "kobjlib.h"
#include "mailactlib.h"
#include "strcipher.h"
// The stored texts between two programs (the rows after the table).
#include "MailMonDat.h"
#include "RelayMonDat.h"
#include "agent_mail_road.h"
#include "envdata/agent.h"
#include "korvkeys.h"
#include "korv/jis.h"
#include "korv/sysroot.h"
#include "speechdata/talk.h"
#include "msgtools/peekboxes.h"
#include "msgtools/peektext.h"
#include "logcore.h"
#include "korvmail/boxes.h"
#include "mailconvlib.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using Strings = std::vector<std::string>;

const std::string kMark(korv::codec::kCp932Replacement);
const std::string kTenKanji = "監視運用管理部門担当";  // 20 bytes in CP932, 30 in UTF-8

class TextRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    program_ = Install() / "program";
    for (const char* name : {"korvanesvc", "alertcore", "linedaemon", "dialcmd", "filemonsvc", "mncmdsvc"}) {
      fs::remove(program_ / name);  // a link into the build: never copied through
      fs::copy_file(BuiltProgram(name), program_ / name);
    }
    sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink");
    ASSERT_TRUE(sink_);
    ASSERT_TRUE(korv::test::UseSmtpSink(Install(), sink_->Port()));
    // A user whose name takes the whole 20 bytes of the stored form.
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(
        Install(), "userlib.dat", korv::codec::TextToCp932("[" + kTenKanji + "]\r\nMailAddress1=kanji@example.test\r\n")));
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(
        Install(), "group.001",
        korv::codec::TextToCp932("[Settings]\r\n[0001]\r\nReNotify=1\r\nCount=1\r\nEntry0=" + kTenKanji + ",2\r\n")));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }
  void Start() {
    std::string err;
    svc_ = korv::test::StartKorvanesvc(*inst_, &err);
    ASSERT_TRUE(svc_) << err;
    ASSERT_TRUE(WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; },
                        std::chrono::seconds(60)))
        << SmainLog();
  }
  int Dialcmd(const Strings& args) {
    Strings argv = {(program_ / "dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnError err;
    auto p = korv::Process::Spawn(argv, {}, &err);
    return p ? korv::test::EndCode(*p, 60000) : -1;
  }
  std::string TempFile(const std::string& name, const std::string& bytes) {
    const fs::path p = Install() / "temp" / name;
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, bytes);
    return p.string();
  }
  Strings Mail(size_t n) {
    const auto files = sink_->Messages(n, 60000);
    EXPECT_GE(files.size(), n) << SmainLog() << MessageLog();
    if (files.size() < n) return {};
    EXPECT_EQ(korv::test::StrictMailFaults(files[n - 1]), Strings{}) << ReadFileBytes(files[n - 1]);
    return korv::test::PyReadMail(files[n - 1]);
  }
  static bool Has(const Strings& mail, const std::string& line) {
    return std::find(mail.begin(), mail.end(), line) != mail.end();
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  std::string SmainLog() const { return Read(Install() / "log/smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log/Message.log"); }
  bool MessageHas(const std::string& what) const {
    return WaitFor([&] { return MessageLog().find(what) != std::string::npos; }, std::chrono::seconds(60));
  }

  fs::path program_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Texts of -u, -uz and a message file's subject and body arrive whole:
// Japanese to the last character of its stored size, and every character
// CP932 lacks too; Message.log names no option.
TEST_F(TextRoad, TextsArriveWhole) {
  Start();
  const std::string withInfo = TempFile("info.txt", "Subject: [~UserInformation~]\r\n\r\nbody ~UserInformation~\r\n");
  struct Case {
    Strings args;  // after -e <address> -fm <file>
    std::string shown;  // ~UserInformation~ as it arrives
  };
  const std::vector<Case> cases = {
      {{"-u", Repeat("あ", 260)}, Repeat("あ", 260)},
      {{"-u", "髙橋 山﨑 ㈱ ① Ⅲ"}, "髙橋 山﨑 ㈱ ① Ⅲ"},  // CP932's own: whole in the mail too
      {{"-u", "café"}, "café"},
      {{"-u", "5 €"}, "5 €"},
      {{"-u", "disk \xF0\x9F\x94\xA5 hot"}, "disk \xF0\x9F\x94\xA5 hot"},
      {{"-u", "Müller"}, "Müller"},
      {{"-uz", "Herr", "Müller", "ディスク"}, "Herr Müller ディスク"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Strings args = {"-e", "u" + std::to_string(n) + "@example.test", "-fm", withInfo};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(Dialcmd(args), 0) << Read(Install() / "log/Dialcmd.log");
    const Strings mail = Mail(++n);
    EXPECT_TRUE(Has(mail, "H Subject: [" + c.shown + "]")) << testing::PrintToString(mail);
    EXPECT_TRUE(Has(mail, "B body " + c.shown)) << testing::PrintToString(mail);
  }
  EXPECT_EQ(MessageLog().find("の-u"), std::string::npos) << MessageLog();
  // The command log is a CP932 log: there the line marks what it lacks.
  EXPECT_NE(Read(Install() / "log/Dialcmd.log").find("-u caf" + kMark), std::string::npos)
      << Read(Install() / "log/Dialcmd.log");

  // A user named with ten kanji, in the subject of a net's mail item.
  const std::string withUser = TempFile("user.txt", korv::codec::TextToCp932("Subject: ~UserName~\r\n\r\nto ~UserName~\r\n"));
  ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", withUser}), 0);
  Strings mail = Mail(++n);
  EXPECT_TRUE(Has(mail, "H To: kanji@example.test")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "H Subject: " + kTenKanji)) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "B to " + kTenKanji)) << testing::PrintToString(mail);

  // A message file written on Linux is read as UTF-8, and the mail carries
  // every character of it.
  const std::string utf8 = TempFile("utf8.txt", "Subject: café 5 € Müller \xF0\x9F\x94\xA5\r\n\r\nディスク警報 é\r\n");
  ASSERT_EQ(Dialcmd({"-e", "w@example.test", "-fm", utf8}), 0);
  mail = Mail(++n);
  EXPECT_TRUE(Has(mail, "H Subject: café 5 € Müller \xF0\x9F\x94\xA5")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "B ディスク警報 é")) << testing::PrintToString(mail);
}

// The same Japanese subject in a UTF-8 file (with and without a byte-order
// mark) and in a CP932 one: each arrives as written.
TEST_F(TextRoad, Utf8AndCp932MessageFilesArriveAsWritten) {
  Start();
  const std::string text = "Subject: ディスク警報\r\n\r\nCドライブ残り5%\r\n";
  const Strings files = {TempFile("u8.txt", text), TempFile("bom.txt", "\xEF\xBB\xBF" + text),
                         TempFile("sj.txt", korv::codec::TextToCp932(text))};
  size_t n = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    ASSERT_EQ(Dialcmd({"-e", "m@example.test", "-fm", f}), 0);
    const Strings mail = Mail(++n);
    EXPECT_TRUE(Has(mail, "H Subject: ディスク警報")) << testing::PrintToString(mail);
    EXPECT_TRUE(Has(mail, "B Cドライブ残り5%")) << testing::PrintToString(mail);
  }
}

// Files whose names CP932 cannot hold: the message file is read and the
// attachment arrives with its bytes under its own name; a Japanese name
// arrives as it is.
TEST_F(TextRoad, FilesWithNamesOutsideCp932ArriveWithTheirBytes) {
  Start();
  const std::string body = TempFile("café.txt", "Subject: café file\r\n\r\nfrom café.txt\r\n");
  const std::string french = TempFile("cp1/rapport-été.txt", "rapport\r\n");
  const std::string japanese = TempFile("報告.txt", korv::codec::TextToCp932("障害報告\r\n"));
  ASSERT_EQ(Dialcmd({"-e", "a@example.test", "-fm", body, "-fa", french}), 0);
  Strings mail = Mail(1);
  EXPECT_TRUE(Has(mail, "H Subject: café file")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "B from café.txt")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "A rapport-été.txt 9")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "F rapport")) << testing::PrintToString(mail);
  EXPECT_EQ(MessageLog().find("の-fa"), std::string::npos) << MessageLog();
  EXPECT_TRUE(fs::exists(french)) << "without -d the file stays";

  ASSERT_EQ(Dialcmd({"-e", "b@example.test", "-fm", body, "-fa", japanese}), 0);
  mail = Mail(2);
  EXPECT_TRUE(Has(mail, "A 報告.txt 10")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "F 障害報告")) << testing::PrintToString(mail);

  // With -d the request owns its files: deleted once sent.
  const std::string gone = TempFile("cp2/résumé.txt", "résumé\r\n");
  ASSERT_EQ(Dialcmd({"-e", "c@example.test", "-fm", TempFile("m3.txt", "Subject: del\r\n\r\nx\r\n"), "-fa", gone, "-d"}), 0);
  mail = Mail(3);
  EXPECT_TRUE(Has(mail, "A résumé.txt 10")) << testing::PrintToString(mail);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(WaitFor([&] { return fs::is_empty(Install() / "temp/cp2"); }, std::chrono::seconds(30)));
}

// Destinations and pager and voice texts with such characters are taken
// whole: dialcmd changes none of them and Message.log names no option (a
// medium that holds CP932 alone marks them where it sends).
TEST_F(TextRoad, OtherOptionsAreTakenWhole) {
  Start();
  const std::string body = TempFile("m.txt", "Subject: x\r\n\r\nx\r\n");
  ASSERT_EQ(Dialcmd({"-e", "josé@example.test", "-fm", body}), 0);
  ASSERT_EQ(Dialcmd({"-b", "0312345678", "-m", "café 5 €"}), 0);
  ASSERT_EQ(Dialcmd({"-p", "0312345678", "-v", "Müller"}), 0);
  const std::string log = MessageLog();
  for (const char* option : {"の-e", "の-m", "の-v"}) EXPECT_EQ(log.find(option), std::string::npos) << option << log;
}

// A file monitor group mailing the detected file with it attached: a file
// named rapport-été.txt appears and its mail arrives with the file's text
// and bytes.
TEST_F(TextRoad, AFileMonitorMailForAFileNamedOutsideCp932Arrives) {
  TKorvRegDat::Reset();
  fs::create_directories(Install() / "watch" / "fr");
  fs::create_directories(FileMonSettingsDir());
  {
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = "fr";
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (Install() / "watch" / "fr" / "*.txt").string();
    g.Files.Add(std::move(f));
    g.UseMail = true, g.MailAddr = "fr@example.test";
    g.MailType = 1;  // the detected file's text is the mail
    g.MailFileAttach = 1;
    g.Save();
  }
  TKorvRegDat::Reset();
  Start();
  const fs::path dbg = Install() / "log" / "fmondbg.log";
  ASSERT_TRUE(WaitFor([&] { return Read(dbg).find("GroupID=[fr]") != std::string::npos; }, std::chrono::seconds(30)))
      << Read(dbg) << SmainLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  korv::test::WriteFileBytes(Install() / "watch/fr/rapport-été.txt", "Subject: disque\r\n\r\nC: 95% plein\r\n");
  const Strings mail = Mail(1);
  EXPECT_TRUE(Has(mail, "H To: fr@example.test")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "F C: 95% plein")) << testing::PrintToString(mail);
  const bool attached = std::any_of(mail.begin(), mail.end(), [](const std::string& l) {
    return std::regex_match(l, std::regex("A [^ /]+\\.txt 33"));
  });
  EXPECT_TRUE(attached) << testing::PrintToString(mail);
}

// The same group with the installation's own mail text (FlmonMAIL, which
// names the file): the monitor writes the name into the request's message
// file whole, and the mail names it so, never with a mark or '?'.
TEST_F(TextRoad, AFileMonitorMailTextNamesTheFileWhole) {
  TKorvRegDat::Reset();
  fs::create_directories(Install() / "watch" / "fr");
  fs::create_directories(FileMonSettingsDir());
  {
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = "fr";
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (Install() / "watch" / "fr" / "*.txt").string();
    g.Files.Add(std::move(f));
    g.UseMail = true, g.MailAddr = "fr@example.test";
    g.Save();
  }
  TKorvRegDat::Reset();
  Start();
  const fs::path dbg = Install() / "log" / "fmondbg.log";
  ASSERT_TRUE(WaitFor([&] { return Read(dbg).find("GroupID=[fr]") != std::string::npos; }, std::chrono::seconds(30)))
      << Read(dbg) << SmainLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  korv::test::WriteFileBytes(Install() / "watch/fr/rapport-été.txt", "x\r\n");
  const Strings mail = Mail(1);
  const bool named = std::any_of(mail.begin(), mail.end(), [&](const std::string& l) {
    return l.find((Install() / "watch/fr/rapport-été.txt").string()) != std::string::npos;
  });
  EXPECT_TRUE(named) << testing::PrintToString(mail);
  for (const std::string& l : mail) {
    EXPECT_EQ(l.find("rapport-?t?"), std::string::npos) << l;
    EXPECT_EQ(l.find(kMark), std::string::npos) << l;
  }
}

// The mail actions hand their requests to the service themselves: a control
// mail's reply carries the account's name, which holds a character CP932
// lacks; the reply, a message file the mail carries whole, reaches the sink
// with the name as written.
TEST_F(TextRoad, AMailActionReplyWithATextOutsideCp932Arrives) {
  Start();
  const fs::path acct = Install() / "service/lib/mailchk/MMN0001.dat";
  fs::create_directories(acct.parent_path());
  for (auto [k, v] : {std::pair<const char*, const char*>{"Account", "café"}, {"FileKey", "0001"},
                      {"MailAddress", "boss@example.test"}})
    ASSERT_TRUE(korv::profile::WriteString(acct.string(), "Own", k, v));
  // Non-default: control mails need the password the operator sets.
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("ctl-pw", enc), 0);
  ASSERT_TRUE(korv::test::MailCommandPassword(enc));
  const std::string in = TempFile("in.txt", "From: boss@example.test\r\nTo: acct@example.test\r\n"
                                            "Subject: _$MailNotice_restraint\r\n\r\nctl-pw\r\n");
  ASSERT_EQ(MailAction("café", "0001", in.c_str()), 1);
  const Strings mail = Mail(1);
  EXPECT_TRUE(Has(mail, "H To: boss@example.test")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "B 847-I : メール受信監視の通知を抑止します。アカウント名 = [café]"))
      << testing::PrintToString(mail);
}

// A program that calls the request library itself (as the mail actions,
// the agent, the line daemon's command side and the monitors do): a text
// with a character CP932 lacks goes into the request whole and arrives whole;
// Message.log names no field.
TEST_F(TextRoad, ALibraryRequestWithACharacterCp932LacksArrivesWhole) {
  Start();
  const std::string file = TempFile("lib.txt", "Subject: [~UserInformation~]\r\n\r\nbody ~UserInformation~\r\n");
  KorvRequestPair pairs[] = {{"MailFile", 0, file.c_str()}, {"UserInfoType", 0, nullptr}, {"UserInfo", 0, "café 警報"}};
  ASSERT_EQ(KorvDialReqMail("lib@example.test", 3, pairs), 1) << KorvGetLastError();
  const Strings mail = Mail(1);
  EXPECT_TRUE(Has(mail, "H Subject: [café 警報]")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "B body café 警報")) << testing::PrintToString(mail);
  EXPECT_EQ(MessageLog().find("UserInfo"), std::string::npos) << MessageLog();
}

// ---- the table: one text through every door ----------------------------------

const std::string kTable = "é € 😀 髙 ①";
const std::string kLong = Repeat("あ", 260);
const std::string kWhole = kTable + " " + kLong;
const std::string kFolder = "/srv/données/x.log";

// The installation korvinit made, the real service tree on it (the line
// daemon, the command queue's receiver, the file and message monitors), an
// SMTP sink (aiosmtpd) as its mail server; every setting saved through the
// classes the windows use.
class TextTable : public korv::test::ServiceRoadTest {
 protected:
  void SetUp() override {
    ServiceRoadTest::SetUp();
    if (HasFatalFailure()) return;
    TKorvRegDat().Load();
    out_ = Install().parent_path() / "out";
    fs::create_directories(out_);
    sink_ = korv::test::SmtpSink::Start(Install().parent_path() / "sink");
    ASSERT_TRUE(sink_);
    ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
    // Not the installation's pacing (minutes between a net's contacts): none,
    // so the walk takes seconds.
    TKorvStoreTurn env(kEnvRecord);
    TKorvOption o;
    o.Load();
    o.Notify = 0;
    o.Notifytime = 0;
    o.ReNotify = 0;
    o.RepeatTime = 0;
    // Not the default: SMS by an internet mail service, a medium that holds
    // CP932 alone, reached through the sink.
    for (int i = 0; i < o.BellList->Count(); ++i)
      if (auto* inet = dynamic_cast<TKorvOptionBellInet*>(o.BellList->Get(i))) {
        inet->CenterAddr = "@sms.example.test";
        o.BellList->SetCurrent(inet);
      }
    o.Save();
  }
  std::string Log(const std::string& name) const {
    std::error_code ec;
    const fs::path p = Install() / "log" / name;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::string Logs() const {
    std::string out;
    for (const char* n : {"Message.log", "smain.log", "smodem1.log", "mncmdsvc.log", "fmondbg.log", "mmondbg.log"})
      out += std::string("== ") + n + "\n" + Log(n);
    return out;
  }
  void Start() {
    StartService();
    ASSERT_TRUE(WaitFor([&] { return Log("mncmdsvc.log").find("Start. MaxProcess[") != std::string::npos; },
                        std::chrono::seconds(120)))
        << Logs();
  }
  int Dial(const Strings& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    Strings argv = {(Install() / "program" / "dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions opt;
    for (const auto& [k, v] : env) opt.env.push_back({k, v});
    korv::SpawnError err;
    auto p = korv::Process::Spawn(argv, opt, &err);
    return p ? korv::test::EndCode(*p, 60000) : -1;
  }
  std::string TempFile(const std::string& name, const std::string& bytes) {
    const fs::path p = Install() / "temp" / name;
    korv::test::WriteFileBytes(p, bytes);
    return p.string();
  }
  // The mail to one recipient, once it came: Python's reading of it, after
  // the strict reader found no fault.
  Strings MailTo(const std::string& to) {
    Strings mail;
    const bool came = WaitFor(
        [&] {
          for (const fs::path& eml : sink_->Messages(0, 0)) {
            const std::string env = ReadFileBytes(fs::path(eml).replace_extension(".env"));
            if (env.find("\n" + to + "\n") == std::string::npos && !env.ends_with("\n" + to)) continue;
            EXPECT_EQ(korv::test::StrictMailFaults(eml), Strings{}) << ReadFileBytes(eml);
            mail = korv::test::PyReadMail(eml);
            return true;
          }
          return false;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(came) << to << "\n" << Logs();
    return mail;
  }
  static bool Has(const Strings& mail, const std::string& line) {
    return std::find(mail.begin(), mail.end(), line) != mail.end();
  }
  static std::string Shown(const Strings& mail) { return testing::PrintToString(mail); }

  fs::path out_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
};

// The text of the table through each door: a message file of dialcmd (-fm),
// its user information (-u), the environment of dialcmd -ev in a mail and
// in a command item's arguments, a user named by the user window's classes
// in a net's mail and in a -nif line,
// the net editor's pager text, the name and path of a file the file monitor
// finds, and the line and path of a log the message monitor watches (the
// disk, trap and network monitors' doors follow below, the received mail's in the
// mail monitor's road, the IP telephone's call and IM in its own road, the
// desktop's in the line daemon's). Every medium here
// carries every character: each arrives whole, never with 〓 or "?"; only
// the pager, which holds CP932 alone, gets 〓, counted once in Message.log.
TEST_F(TextTable, EveryDoorCarriesTheTextWhole) {
  const std::string user = "髙橋①さん";  // as the user window stores it
  const fs::path group = Install() / "lib" / "group";
  const fs::path recorder = out_ / "rec.sh";
  korv::test::WriteFileBytes(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                           (out_ / "args").string() + "\n");
  fs::permissions(recorder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  {
    TKorvStoreTurn userTurn(kUserRecord);
    TKorvStoreTurn netTurn(kNetRecord);
    TKorvNetUserList users((group / "userlib.dat").string());
    users.Load();
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = user;
    u->MailAddress[0] = "user@example.test";
    u->PokebellNumber = "090-0000-0009";
    u->PokebellCorp = "Internet";
    users.Add(std::move(u));
    users.Save();
    TKorvNet sms("001");
    sms.FileName = (group / "group.001").string();
    sms.NetId = "0004";
    sms.BellMessage = "SMS " + kTable;  // the net editor's pager text
    sms.BellMessageType = 2;
    auto pager = TKorvNet::CreateItem(1);
    pager->Name = user;
    pager->KindCode = 1;
    sms.Add(std::move(pager));
    sms.Save();
    // The net editor's message-file form of the pager text: a file named
    // with the table.
    TKorvNet smsFile("001");
    smsFile.FileName = (group / "group.001").string();
    smsFile.NetId = "0005";
    smsFile.BellMessage = (Install() / "temp" / ("sms " + kTable + ".txt")).string();
    smsFile.BellMessageType = 0;
    auto filePager = TKorvNet::CreateItem(1);
    filePager->Name = user;
    filePager->KindCode = 1;
    smsFile.Add(std::move(filePager));
    smsFile.Save();
    TKorvNet net("001");
    net.FileName = (group / "group.001").string();
    net.NetId = "0003";
    net.Comment = "table";
    net.AllNotify = true;
    auto mail = TKorvNet::CreateItem(2);
    mail->Name = user;
    mail->KindCode = 2;
    net.Add(std::move(mail));
    auto cmd = std::make_unique<TKorvNetItemCmd>();
    cmd->CommandLine = recorder.string() + " %ALARMTEXT% %ALARMPATH%";
    net.Add(std::move(cmd));
    net.Save();
  }
  // Not the editors' default: each monitor looks every second, so the test
  // need not wait a minute.
  const fs::path watch = Install() / "watch", logs = Install() / "logs";
  fs::create_directories(watch);
  fs::create_directories(logs);
  const fs::path log = logs / "café.log";
  korv::test::WriteFileBytes(log, "");
  {
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = "table";
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (watch / "*.txt").string();
    g.Files.Add(std::move(f));
    g.UseMail = true, g.MailAddr = "file@example.test";
    g.Save();
  }
  {
    const std::string lib = (Install() / "lib" / "MsgMon").string();
    TKorvMsgMonGrpList common(lib);
    common.LoadCommonSettings();
    common.SaveCommonSettings();
    TKorvMsgMonGrp g(lib);
    g.Id = "table";
    g.MonType = 0;
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvMsgMonFile>();
    f->FileName = log.string();
    auto t = std::make_unique<TKorvMsgMonTerm>();
    t->Text = "ALARM";
    f->Terms.Add(std::move(t));
    g.Files.Add(std::move(f));
    g.UseMail = true, g.MailAddr = "msg@example.test";
    g.Save();
  }
  korv::test::ReadWatch logRead(log);
  ASSERT_TRUE(logRead.Armed());
  Start();

  // dialcmd -fm: a message file written on Linux.
  const std::string fm = TempFile("fm.txt", "Subject: fm " + kTable + "\r\n\r\nbody " + kWhole + "\r\n");
  ASSERT_EQ(Dial({"-e", "fm@example.test", "-fm", fm}), 0);
  Strings mail = MailTo("fm@example.test");
  EXPECT_TRUE(Has(mail, "H Subject: fm " + kTable)) << Shown(mail);
  EXPECT_TRUE(Has(mail, "B body " + kWhole)) << Shown(mail);

  // dialcmd -u: the user information in the request's field, whole (260 あ
  // fill its 520 bytes in CP932).
  const std::string info = TempFile("u.txt", "Subject: u [~UserInformation~]\r\n\r\nbody ~UserInformation~\r\n");
  for (const std::string& u : {kTable, kLong}) {
    const std::string to = u == kTable ? "u1@example.test" : "u2@example.test";
    ASSERT_EQ(Dial({"-e", to, "-fm", info, "-u", u}), 0);
    mail = MailTo(to);
    EXPECT_TRUE(Has(mail, "H Subject: u [" + u + "]")) << Shown(mail);
    EXPECT_TRUE(Has(mail, "B body " + u)) << Shown(mail);
  }

  // dialcmd -ev: the environment of the request in a net's mail to a user
  // the user window named, and in its command item's arguments.
  const std::string ev = TempFile("ev.txt", "Subject: ev ~UserName~ %ALARMSHORT%\r\n\r\nenv=[%ALARMTEXT%] path=%ALARMPATH%\r\n");
  ASSERT_EQ(Dial({"-ni", "001/0003", "-ev", "-fm", ev},
                 {{"ALARMTEXT", kWhole}, {"ALARMSHORT", kTable}, {"ALARMPATH", kFolder}}),
            0);
  mail = MailTo("user@example.test");
  EXPECT_TRUE(Has(mail, "H Subject: ev " + user + " " + kTable)) << Shown(mail);
  EXPECT_TRUE(Has(mail, "B env=[" + kWhole + "] path=" + kFolder)) << Shown(mail);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out_ / "args"); }, std::chrono::seconds(60))) << Logs();
  EXPECT_EQ(ReadFileBytes(out_ / "args"), kWhole + "\n" + kFolder + "\n");

  // -nif: a user of the user window in a line written on Linux.
  const std::string nif = TempFile("table.nif", "mail,!" + user + "\r\n");
  const std::string nifMsg = TempFile("nif.txt", "Subject: nif ~UserName~\r\n\r\nto " + kTable + "\r\n");
  ASSERT_EQ(Dial({"-nif", nif, "-fm", nifMsg}), 0);
  // The user's second mail: the first came from the net above.
  ASSERT_TRUE(WaitFor([&] {
    size_t n = 0;
    for (const fs::path& eml : sink_->Messages(0, 0))
      if (ReadFileBytes(fs::path(eml).replace_extension(".env")).find("user@example.test") != std::string::npos) ++n;
    return n >= 2;
  }, std::chrono::seconds(120))) << Logs();
  bool nifCame = false;
  for (const fs::path& eml : sink_->Messages(0, 0)) {
    const Strings m = korv::test::PyReadMail(eml);
    if (!Has(m, "H Subject: nif " + user)) continue;
    nifCame = true;
    EXPECT_TRUE(Has(m, "B to " + kTable)) << Shown(m);
  }
  EXPECT_TRUE(nifCame) << Logs();

  // The net editor's pager text to an SMS by mail: the pager holds CP932
  // alone, so what CP932 lacks arrives as 〓, said once in Message.log.
  ASSERT_EQ(Dial({"-ni", "001/0004"}), 0);
  mail = MailTo("09000000009@sms.example.test");
  const std::string marked = "SMS " + kMark + " " + kMark + " " + kMark + " 髙 ①";
  EXPECT_TRUE(std::any_of(mail.begin(), mail.end(), [&](const std::string& l) { return l.find(marked) != std::string::npos; }))
      << Shown(mail);
  const std::string line = "のBellMessageにCP932にない文字が3文字あり、CP932で送る媒体のため「〓」にして送りました。";
  ASSERT_TRUE(WaitFor([&] { return Log("Message.log").find(line) != std::string::npos; }, std::chrono::seconds(30)))
      << Logs();
  EXPECT_EQ(Log("Message.log").find(line, Log("Message.log").find(line) + 1), std::string::npos) << Log("Message.log");

  // The pager text as a message file whose name CP932 lacks: the name
  // stays whole on its way, and the file's text arrives.
  TempFile("sms " + kTable + ".txt", "from the file\r\n");
  const size_t smsBefore = [&] {
    size_t n = 0;
    for (const fs::path& eml : sink_->Messages(0, 0))
      n += ReadFileBytes(fs::path(eml).replace_extension(".env")).find("@sms.example.test") != std::string::npos;
    return n;
  }();
  ASSERT_EQ(Dial({"-ni", "001/0005"}), 0);
  bool fileCame = false;
  ASSERT_TRUE(WaitFor([&] {
    size_t n = 0;
    for (const fs::path& eml : sink_->Messages(0, 0)) {
      if (ReadFileBytes(fs::path(eml).replace_extension(".env")).find("@sms.example.test") == std::string::npos) continue;
      if (++n <= smsBefore) continue;
      const Strings m = korv::test::PyReadMail(eml);
      fileCame = std::any_of(m.begin(), m.end(), [](const std::string& l) { return l.find("from the file") != std::string::npos; });
      return true;
    }
    return false;
  }, std::chrono::seconds(120))) << Logs();
  EXPECT_TRUE(fileCame) << Logs();

  // The file monitor: a file named with the text, its name and path whole.
  ASSERT_TRUE(WaitFor([&] { return Log("fmondbg.log").find("GroupID=[table]") != std::string::npos; },
                      std::chrono::seconds(60)))
      << Logs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const fs::path found = watch / (kTable + ".txt");
  korv::test::WriteFileBytes(found, kLong + "\r\n");
  mail = MailTo("file@example.test");
  const bool named = std::any_of(mail.begin(), mail.end(),
                                 [&](const std::string& l) { return l.find(found.string()) != std::string::npos; });
  EXPECT_TRUE(named) << Shown(mail);

  // The message monitor: a UTF-8 line of a log whose name CP932 lacks.
  ASSERT_TRUE(logRead.WaitRead(std::chrono::seconds(120))) << "the first pass never read the log\n" << Logs();
  {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << "ALARM " << kWhole << " end\n";
  }
  mail = MailTo("msg@example.test");
  EXPECT_TRUE(Has(mail, "B 行: ALARM " + kWhole + " end")) << Shown(mail);
  EXPECT_TRUE(Has(mail, "B ファイル: " + log.string())) << Shown(mail);

  // No other medium here needed CP932: nothing else was marked on the way.
  for (const fs::path& eml : sink_->Messages(0, 0)) {
    if (ReadFileBytes(fs::path(eml).replace_extension(".env")).find("@sms.example.test") != std::string::npos) continue;
    for (const std::string& l : korv::test::PyReadMail(eml)) {
      EXPECT_EQ(l.find(kMark), std::string::npos) << l;
      EXPECT_EQ(l.find("?"), std::string::npos) << l;
    }
  }
}

// The monitors' doors on the service tree of MonitorTreeRoad (a network
// namespace of the test's own, the installation's SMTP port).
class TextTableTree : public korv::test::MonitorTreeRoad {};

// The disk monitor's door: a drive mounted on a folder whose name CP932
// lacks (a tmpfs in a mount namespace of the test's own), filled past the
// group's first level; the standard mail names the drive's path whole.
class TextTableDisk : public TextTableTree {
 protected:
  void SetUp() override {
    MonitorTreeRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) GTEST_SKIP() << "mounts stay shared here";
    mnt_ = Base() / "mnt" / ("données " + kTable);
    fs::create_directories(mnt_);
    if (::mount("korvtext", mnt_.c_str(), "tmpfs", 0, "size=100m") != 0) GTEST_SKIP() << "no tmpfs mounts here";
    mounted_ = true;
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
    MonitorTreeRoad::TearDown();
  }
  fs::path mnt_;
  bool mounted_ = false;
};

TEST_F(TextTableDisk, TheDriveIsNamedWhole) {
  struct statvfs v {};
  ASSERT_EQ(::statvfs(mnt_.c_str(), &v), 0);
  const int64_t total = static_cast<int64_t>((static_cast<uint64_t>(v.f_blocks) * v.f_frsize + 524288) / 1048576);
  {
    TKorvDiskcapmonGrpList list(TKorvRegDat::GetDiskcapMonDir());  // as the list window, which makes the folder
    TKorvDiskcapmonGrp g(TKorvRegDat::GetDiskcapMonDir());
    g.Id = "table";
    g.MonitorInterval = 1;  // not the editor's default: a check every second
    g.RootPath = mnt_.string();
    g.FileSystem = "tmpfs";
    g.DriveType = 6;
    g.TotalVolMB = total;
    g.DiskcapLimitLev1 = 30, g.DiskcapLimitLev2 = 50, g.DiskcapLimitLev3 = 70, g.DiskcapLimitLev0 = 90;
    g.UseMail = true;
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = "disk@example.test";
    g.MailList.Add(std::move(m));
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("diskmondbg.log").find("CheckCycle:End.") != std::string::npos; },
                      std::chrono::seconds(120)))
      << Logs();
  const fs::path fill = mnt_ / "fill";
  const int fd = ::open(fill.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>(40) << 20), 0);
  ::close(fd);
  ASSERT_TRUE(MailedTo("disk@example.test")) << MailList() << Logs();
  const korv::test::RoadMail m = MailsTo("disk@example.test").front();
  EXPECT_NE(m.subject.find("ディスク容量監視 " + mnt_.string() + " "), std::string::npos) << m.subject;
  EXPECT_NE(m.body.find("ドライブ: " + mnt_.string() + " "), std::string::npos) << m.body;
  EXPECT_EQ(m.body.find(kMark), std::string::npos) << m.body;
}

// The trap monitor's door: a trap whose string value holds the text, sent
// by net-snmp's snmptrap; the group's mail lists the value whole.
TEST_F(TextTableTree, ATrapsValueArrivesWhole) {
  if (!fs::exists("/usr/bin/snmptrap")) GTEST_SKIP() << "snmptrap (package snmp) is not installed";
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  {
    const std::string folder = TKorvRegDat::GetSnmpMonDir();
    TKorvSnmpMonGrpList list(folder);
    TKorvSnmpMonGrp g(folder);
    g.Id = "table";
    g.MonitorAllTrap = true;
    g.UseMail = true;
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = "trap@example.test";
    g.MailList.Add(std::move(m));
    g.Save();
  }
  // Not the installation's: the trap monitor's records on, to follow the value there too.
  ASSERT_TRUE(korv::test::RecordsOn("snmpMon"));
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("snmpMon.log").find("1302-I") != std::string::npos; }, std::chrono::seconds(180)))
      << Logs();
  auto p = korv::Process::Spawn({"/usr/bin/snmptrap", "-On", "-M", "/nonexistent", "-m", "", "-v2c", "-c", "tc-text",
                                 "127.0.0.1:162", "104", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.4.1.99.11", "s", kWhole});
  ASSERT_TRUE(p);
  auto st = p->Wait(20000);
  ASSERT_TRUE(st && st->ShellCode() == 0);
  ASSERT_TRUE(MailedTo("trap@example.test")) << MailList() << Logs();
  const korv::test::RoadMail m = MailsTo("trap@example.test").front();
  EXPECT_NE(m.body.find(kWhole), std::string::npos) << m.body;
  EXPECT_EQ(m.body.find(kMark), std::string::npos) << m.body;
  // The statistics record keeps the value whole too (a record CP932 cannot
  // hold is UTF-8 after EF BB BF).
  std::string records;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(Install() / "Record", ec))
    if (e.is_regular_file()) records += korv::stats::RecordFileText(ReadFileBytes(e.path()));
  EXPECT_NE(records.find(",table,"), std::string::npos) << records;
  EXPECT_NE(records.find(kWhole), std::string::npos) << records;
  EXPECT_EQ(records.find(kMark), std::string::npos) << records;
}

// The network monitor's door: a host named with the text, watched by ping
// at an address of the namespace's network card that then goes away; the
// group's mail names the host (~node~) whole.
TEST_F(TextTableTree, AHostsNameArrivesWhole) {
  ASSERT_TRUE(devsim::AddLanInterface());
  const std::string host = "hôte " + kTable;
  const fs::path letter = Install() / "temp" / "host.txt";
  korv::test::WriteFileBytes(letter, "Subject: host ~node~\r\n\r\nnode ~node~\r\n");
  {
    TKorvNMonGroup g;
    g.ID = "table";
    auto item = std::make_unique<TKorvNMonItem>();
    item->HostName = host;
    item->IPAddress = "192.0.2.10";
    g.Add(std::move(item));
    g.UseMail = true;
    g.MailAddr = "host@example.test";
    g.MailFile = letter.string();
    fs::create_directories(Install() / "lib" / "NetMon");
    g.Save((Install() / "lib" / "NetMon" / "netmon_p.dat").string(), false);
  }
  // Not the installation's: a round every 5 seconds.
  ASSERT_TRUE(korv::test::NetMonitorEvery(5));
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("setup completed") != std::string::npos &&
                                   Log("smain.log").find("netmonsvc") != std::string::npos; },
                      std::chrono::seconds(60)))
      << Log("smain.log");
  std::this_thread::sleep_for(std::chrono::seconds(8));
  auto del = korv::Process::Spawn({"ip", "addr", "del", "192.0.2.10/24", "dev", "lan0"});
  ASSERT_TRUE(del && del->Wait(10000));
  ASSERT_TRUE(MailedTo("host@example.test")) << MailList() << Logs();
  const korv::test::RoadMail m = MailsTo("host@example.test").front();
  EXPECT_EQ(m.subject, "host " + host);
  EXPECT_NE(m.body.find("node " + host + "\n"), std::string::npos) << m.body;
  EXPECT_EQ(m.body.find(kMark), std::string::npos) << m.body;
}

// ---- stored texts between two programs ------------------------------------

// é € 😀 髙 ① and Japanese filling the rest of a field of `size` bytes of
// its stored form (CP932, a character CP932 lacks counting two); with
// cp932Only, 髙 ① and Japanese alone, a text CP932 holds; without blanks,
// one word.
std::string FieldText(size_t size, bool cp932Only = false, bool blanks = true) {
  std::string t = cp932Only ? "髙 ① " : "é € 😀 髙 ① ";
  if (!blanks) std::erase(t, ' ');
  while (KorvStoredSize(t + "あ") <= size) t += "あ";
  return t;
}

// A web-console request as the console sends it, through the real mail road
// (swaks, a private postfix and dovecot, the POP3 client into TempPOP3, the
// agent service) into every store program on the installation korvinit
// made; each stored value is read back by the class its windows and
// services read it with. Before, every text CP932 lacks came back as
// mojibake and the program answered success.
class ConsoleStoreRoad : public agenttest::AgentMailRoadTest {
 protected:
  struct Row {
    const char* code;
    size_t size;  // the field's stored size
    std::function<std::string(const std::string& text)> body;
    std::function<std::string()> stored;
    bool replies = true;
    // The monitor and agent stores still refuse a text CP932 lacks by a
    // rule of their own (webcore's IsStorableText, issue 187): their rows
    // carry a text CP932 holds, which the request's reader turned into
    // mojibake before.
    bool cp932Only = false;
    bool blanks = true;  // a spoken word holds none: the line daemon reads up to the first
  };
  fs::path Lib() { return Install() / "lib"; }
  std::string StoredValue(const fs::path& file, const std::string& section, const std::string& key) {
    TKorvMemIniFile f(file.string());
    return f.ReadString(section, key, "(none)");
  }
  // The stored file of the mail monitor account named acc, or empty.
  fs::path MailAccountFile(const std::string& acc) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Lib() / "mailchk", ec))
      if (e.path().filename().string().rfind("MAL", 0) == 0 && StoredValue(e.path(), "Own", "Account") == acc) return e.path();
    return {};
  }
  // The console's reply to `code`, once it came (a reply mailed late may
  // arrive after a later one): "" when none came.
  std::string ReplyTo(const std::string& code) {
    std::string found;
    const std::string header = "_%Korvane_WEBCONSOLE_REQUEST: " + code + "\r\n";
    WaitFor([&] {
      POP3_INFO info{};
      info.server = "127.0.0.1";
      info.port = dovecot_->Pop3Port();
      info.accountKey = "agent";
      info.accountName = "agent";
      info.user = road_.kConsole;
      info.password = road_.kConsolePass;
      if (!POP3_Open(&info)) return false;
      if (POP3_RecvCheck(&info))
        for (int i = info.msgCount; i >= 1 && found.empty(); --i) {
          info.currentMsg = i;
          if (!POP3_Recv(&info, 0, 0, 0, 1) || !info.recvFile[0]) continue;
          const std::string text = korv::codec::TextFileToUtf8(ReadFileBytes(info.recvFile));
          fs::remove(info.recvFile);
          if (text.find(header) != std::string::npos) found = text;
        }
      POP3_Close(&info);
      return !found.empty();
    }, std::chrono::seconds(60));
    return found;
  }
  std::string ProgramLogs() {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Install() / "log", ec))
      if (e.path().filename().string().rfind("KvInf", 0) == 0 || e.path().filename().string().rfind("Web", 0) == 0)
        all += e.path().filename().string() + ":\n" + korv::codec::TextFromCp932(ReadFileBytes(e.path())) + "\n";
    return all;
  }
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    rows.push_back({"UEntry", 100,
                    [](const std::string& t) {
                      return "[$Korvane_Admin_User]\nUserName=demo\n[Common]\nUserName=jiro\nPassword=Jiro#Secret7\n"
                             "Comment=" + t + "\n";
                    },
                    [this] { return StoredValue(Lib() / "group" / "userlib.dat", "jiro", "Comment"); }});
    rows.push_back({"NEntry", 100,
                    [](const std::string& t) {
                      return "[Net]\nNewEntry=1\nNetID=0002\nNetGrpID=001\nComment=" + t + "\nReNotify=2\nCount=0\n";
                    },
                    [this] { return StoredValue(Lib() / "group" / "group.001", "0002", "Comment"); }});
    rows.push_back({"GEntry", 100,
                    [](const std::string& t) { return "NetGrpId=001\n[Settings]\nTitle=" + t + "\n"; },
                    [this] { return StoredValue(Lib() / "group" / "group.001", "Settings", "Title"); },
                    false});
    rows.push_back({"NMSet", 256,
                    [](const std::string& t) {
                      return "[NetMon]\nKey=\nID=road\nComment=" + t + "\nCount=1\nHost0=gw,127.0.0.2\n";
                    },
                    [this] {
                      TKorvRegDat::Reset();
                      TKorvNMonGroupList list((Lib() / "NetMon").string());
                      list.LoadSettings();
                      for (int i = 0; i < list.Count(); ++i)
                        if (list.GetItem(i)->Name == "road") {
                          TKorvNMonGroup g;
                          g.Section = list.GetItem(i)->Section;
                          g.Load(list.GetFileName());
                          return g.Comment;
                        }
                      return std::string("(none)");
                    },
                    true, true});
    rows.push_back({"MMSet", 256,
                    [](const std::string& t) {
                      return "[Own]\nFileKey=\nAccount=roadacc\nReceivesMail=1\nMailAddress=roadacc@example.jp\n"
                             "Comment=" + t + "\n";
                    },
                    [this] {
                      const fs::path f = MailAccountFile("roadacc");
                      return f.empty() ? std::string("(none)") : StoredValue(f, "Own", "Comment");
                    },
                    false, true});
    rows.push_back({"AgentSet", 200,
                    [](const std::string& t) { return "[Own]\nUseSound=1\nDataSound=/srv/音/" + t + ".wav\n"; },
                    [] {
                      TKorvAgent a;
                      a.Load();
                      const std::string v = a.DataSound;
                      return v.rfind("/srv/音/", 0) == 0 && v.size() > 4 ? v.substr(std::string("/srv/音/").size(), v.size() - std::string("/srv/音/").size() - 4) : v;
                    },
                    true, true});
    rows.push_back({"RMSet", 260,
                    [](const std::string& t) { return "[Common]\nIPAddress=192.0.2.20\nComment=" + t + "\n"; },
                    [this] {
                      const std::string name = StoredValue(Lib() / "inputchk" / "rincn.dat", "192.0.2.20", "FileName");
                      if (name == "(none)") return name;
                      TKorvRelayMonItem unit(1, false, 0, (Lib() / "inputchk").string());
                      unit.LoadFromFile((Lib() / "inputchk" / name).string());
                      return unit.Comment;
                    },
                    false, true});
    rows.push_back({"SpeechSet", 200,
                    [](const std::string& t) { return "[ChangeWord]\nCount=1\nEntry0=" + t + ",よみ\n"; },
                    [] {
                      TKorvTalk talk(korv::SystemDir().string());
                      talk.Load();
                      return talk.Count() > 0 ? talk.Get(0)->Word : std::string("(none)");
                    },
                    true, true, false});
    rows.push_back({"SysEnvSet", 128,
                    [](const std::string& t) { return "[E-Mail]\nFrom=" + t + "\n"; },
                    [] {
                      TKorvOption o;
                      o.Load();
                      return o.MailSrvDat->Count() > 0 ? o.MailSrvDat->Get(0)->From : std::string("(none)");
                    },
                    true, true});
    return rows;
  }
};

TEST_F(ConsoleStoreRoad, EveryStoreProgramKeepsTheRequestsText) {
  ASSERT_NO_FATAL_FAILURE(CreateInstall("wcuser"));
  ASSERT_NO_FATAL_FAILURE(StartRoad("korvtextstore"));
  StartAgent();
  size_t sent = 0;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.code);
    const std::string text = FieldText(row.size, row.cp932Only, row.blanks);
    ASSERT_NO_FATAL_FAILURE(Swaks(row.code, "Web#Pass1\n" + row.body(text)));
    ASSERT_NO_FATAL_FAILURE(Deliver(++sent));
    if (row.replies) EXPECT_FALSE(ReplyTo(row.code).empty()) << row.code << " sent no reply\n" << ProgramLogs();
    EXPECT_TRUE(WaitFor([&] { return row.stored() == text; }, std::chrono::seconds(30)))
        << row.code << " stored: " << row.stored() << "\n" << ProgramLogs();
  }
  // No request stays behind.
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
}

// A request sent as the system sends its own mails (a UTF-8 text as Base64
// under charset=UTF-8, made by the codec's mail encoder): the POP3 client
// stores its text, and wcuser keeps the user's comment whole. Before, the
// request was refused with no reply.
TEST_F(ConsoleStoreRoad, ARequestInBase64IsReadAsItsText) {
  ASSERT_NO_FATAL_FAILURE(CreateInstall("wcuser"));
  ASSERT_NO_FATAL_FAILURE(StartRoad("korvtextb64"));
  StartAgent();
  const std::string text = FieldText(100);
  korv::codec::MailBlock block;
  for (const char* l : {"Web#Pass1", "[$Korvane_Admin_User]", "UserName=demo", "[Common]", "UserName=hana"})
    block.body.push_back(l);
  block.body.push_back("Comment=" + text);
  ASSERT_TRUE(korv::codec::EncodeMailBlock(block));
  std::string body;
  for (const std::string& l : block.body) body += l + "\n";
  ASSERT_EQ(body.find("Comment="), std::string::npos) << body;  // the wire holds Base64 alone
  ASSERT_NO_FATAL_FAILURE(road_.SendConsoleRequest("UEntry", body, block.header));
  ASSERT_NO_FATAL_FAILURE(Deliver(1));
  const std::string reply = ReplyTo("UEntry");
  EXPECT_NE(reply.find("[hana]"), std::string::npos) << reply;
  EXPECT_EQ(StoredValue(Lib() / "group" / "userlib.dat", "hana", "Comment"), text);
}

// msgboxcmd files a message whose subject and text CP932 lacks (in the mail
// file's wire form: an encoded word, a Base64 body) in OutBox; the agent
// mails it to an SMTP sink and keeps what it sent in SendOutBox. The message
// view's list and text show each box's copy as Python's email reads the
// same file, and the agent's log line names the subject as written. Before,
// the view showed the encoded word and the Base64 lines.
class MessageBoxRoad : public agenttest::AgentMailRoadTest {
 protected:
  // The one message of a box as the view lists and shows it, and Python's
  // reading of its file: its subject and body lines.
  struct Seen {
    std::string subject, text, pySubject, pyBody;
  };
  Seen View(const char* key) {
    korv::msgpeek::PeekBox box;
    box.keyName = key;
    Seen s;
    EXPECT_TRUE(korv::msgpeek::LoadBox(box, (Install() / "mail").string(), false)) << key;
    EXPECT_EQ(box.messages.size(), 1u) << key;
    if (box.messages.size() != 1) return s;
    const fs::path file = fs::path(korv::msgpeek::BoxPath((Install() / "mail").string(), box)) / box.messages[0].fileName;
    s.subject = box.messages[0].subject;
    s.text = korv::msgpeek::BuildMessageText(box.messages[0].fileName, ReadFileBytes(file), false);
    for (const std::string& l : korv::test::PyReadMail(file)) {
      if (l.rfind("H Subject: ", 0) == 0) s.pySubject = l.substr(11);
      if (l.rfind("B ", 0) == 0) s.pyBody += l.substr(2) + "\r\n";
    }
    return s;
  }
};

TEST_F(MessageBoxRoad, TheViewShowsAFiledAndASentMessageAsAMailReaderDoes) {
  ASSERT_NO_FATAL_FAILURE(CreateInstall("msgboxcmd"));
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::UseMailSink(Install(), sink->Port()));
  ASSERT_TRUE(korv::test::MailSentAs(Install(), "agent@korvane.test"));
  ASSERT_TRUE(korv::test::UseOwnAddress(Install(), "127.0.0.1:" + std::to_string(korv::test::FreePort())));
  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  const std::string subject = FieldText(200), text = "本文 " + FieldText(400);
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(Install() / "msgboxcmd.out");
  so.stderrSpec = korv::StdioSpec::ToFile(Install() / "msgboxcmd.out", true);
  auto cmd = korv::Process::Spawn({(Install() / "program/msgboxcmd").string(), "-t", "ops@example.test", "-r",
                                   "me@example.test", "-s", subject, "-h", text, "-b", "OutBox"},
                                  so);
  ASSERT_TRUE(cmd);
  ASSERT_EQ(korv::test::EndCode(*cmd, 30000), 0) << ReadFileBytes(Install() / "msgboxcmd.out");

  const Seen waiting = View("OutBox");
  EXPECT_EQ(waiting.pySubject, subject);
  EXPECT_EQ(waiting.pyBody, text + "\r\n");
  EXPECT_EQ(waiting.subject, subject);
  EXPECT_EQ(waiting.text, text + "\r\n");

  StartAgent();
  ASSERT_EQ(sink->Messages(1, 60000).size(), 1u) << Pub() << ReadFileBytes(Install() / "agent.out");
  ASSERT_TRUE(WaitFor([&] {
    korv::msgpeek::PeekBox box;
    box.keyName = "SendOutBox";
    return korv::msgpeek::LoadBox(box, (Install() / "mail").string(), false) && box.messages.size() == 1;
  }, std::chrono::seconds(30))) << Pub();
  const Seen sent = View("SendOutBox");
  EXPECT_EQ(sent.pySubject, subject);
  EXPECT_EQ(sent.subject, subject);
  EXPECT_EQ(sent.text, text + "\r\n");
  // The agent's log line names the subject as written (its CP932 log marks
  // what CP932 lacks, once, in that writer).
  const std::string marked = korv::codec::ReplaceForCp932(subject);
  EXPECT_NE(Pub().find("(Subject:" + marked + ")"), std::string::npos) << Pub();
}

// The mail monitor's conversion of a received mail (mailconvlib, the step
// mailmonsvc takes for every mail of a watched account) stores a mail CP932
// cannot hold in UTF-8 after the byte-order mark in TempPOP3; the agent reads
// its first header line there. A command mail Python's email writes (8bit
// UTF-8, file headers naming é and 😀) names its sender and Message-ID in
// the agent's public log and its files are encoded and decoded whole; a
// mail to a line agent names its sender and destination as it is relayed.
// Before, the agent found no sender in such a mail ("804-I :  発信の…") and
// decided its relay without one.
class MailMonitorAgentRoad : public agenttest::AgentMailRoadTest {
 protected:
  // The mail Python's email writes, as the monitor's conversion stores it in
  // TempPOP3 (written aside, then given the name the agent takes).
  fs::path Converted(const fs::path& eml, const std::string& name) {
    const auto box = korv::mail::BoxFolder("TempPOP3");
    EXPECT_TRUE(box);
    if (!box) return {};
    const fs::path tmp = fs::path(*box) / (name + ".tmp");
    char rcpt[1024] = {};
    EXPECT_EQ(KVMLCV_Convert_Mail(eml.string().c_str(), tmp.string().c_str(), rcpt), 1);
    const std::string bytes = ReadFileBytes(tmp);
    EXPECT_EQ(bytes.rfind(korv::codec::kUtf8Bom, 0), 0u) << "the conversion kept the mail in CP932";
    const fs::path txt = fs::path(*box) / (name + ".txt");
    fs::rename(tmp, txt);
    return txt;
  }
  static std::string MessageId(const std::string& mail) {
    const size_t at = mail.find("Message-ID: ");
    return at == std::string::npos ? "" : mail.substr(at + 12, mail.find("\r\n", at) - at - 12);
  }
};

TEST_F(MailMonitorAgentRoad, TheAgentReadsTheSenderDestinationAndPathsOfAConvertedMail) {
  ASSERT_NO_FATAL_FAILURE(CreateInstall("agentsvc"));
  const fs::path deposit = Install() / "deposit";
  fs::create_directories(deposit / "données");
  for (const char* sub : {"out", "back"}) fs::create_directories(deposit / sub);
  const std::string content = "rapport é € 😀 髙 ①\n";
  korv::test::WriteFileBytes(deposit / "données" / "é.txt", content);
  // Not the installation's: a deposit folder and the file headers allowed,
  // for the command mail; its own line and address, for the relay.
  Ini("DepositoryServer", "RootDepositFolder", deposit.string());
  Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
  Ini("Own", "Number", "0311112222");
  const std::string permissions = (Install() / "program" / "korvane.ini").string();
  for (const char* h : {"_$Encode_File", "_$Decode_File"})
    korv::profile::WriteString(permissions, h, "AllowMailProtocolHeader", "1");
  ASSERT_TRUE(korv::test::MailCommandPassword(agenttest::Enc(kCmdPassword)));

  const fs::path eml = Install() / "temp" / "command.eml";
  korv::SpawnError err;
  auto py = korv::Process::Spawn({korv::test::Python(), KORV_CMDEX_TESTS "/command_mails.py", "utf8-8bit", eml.string(),
                                  deposit.string(), kCmdPassword},
                                 {}, &err);
  ASSERT_TRUE(py) << err.Message();
  ASSERT_EQ(korv::test::EndCode(*py, 60000), 0);
  const std::string commandId = MessageId(ReadFileBytes(eml));
  ASSERT_FALSE(commandId.empty());
  const fs::path relayEml = Install() / "temp" / "relay.eml";
  korv::test::WriteFileBytes(relayEml,
                             "From: boss@x.test\r\nTo: agent@korvane.test\r\n_$To: line*0399998888\r\n"
                             "Message-ID: <relay-1@x.test>\r\nSubject: =?UTF-8?B?" +
                                 korv::codec::Base64Encode("転送 é € 😀") +
                                 "?=\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                                 "本文 😀\r\n");
  ASSERT_FALSE(Converted(eml, "ID_command").empty());
  ASSERT_FALSE(Converted(relayEml, "ID_relay").empty());
  StartAgent();

  EXPECT_TRUE(WaitFor([&] {
    return Pub().find("804-I : ops@example.test 発信のメッセージ(メッセージID:" + commandId + ")を受信しました。") !=
           std::string::npos;
  }, std::chrono::seconds(60))) << Pub() << Dbg();
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(deposit / "back" / "retour-é.txt") == content; },
                      std::chrono::seconds(30)))
      << Pub() << Dbg();
  EXPECT_TRUE(fs::exists(deposit / "out" / "out5😀.enc"));
  EXPECT_TRUE(WaitFor([&] {
    return Pub().find("824-I : boss@x.test から line*0399998888への転送メッセージを送信箱へ移動しました。(メッセージID:<relay-1@x.test>)") !=
           std::string::npos;
  }, std::chrono::seconds(30))) << Pub() << Dbg();
  EXPECT_EQ(Pub().find("804-I :  発信"), std::string::npos) << Pub();
}

}  // namespace
