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

}  // namespace
